#include "commit_watch.h"

#include <atomic>

namespace keywright::registry {
namespace {

// The first region of the WAL index, as SQLite maps it.
constexpr int index_region_size = 32768;

}  // namespace

void CommitWatch::stop()
{
    header_ = nullptr;
    seen_valid_ = false;
}

bool CommitWatch::watch(sqlite3* db)
{
    stop();
    sqlite3_file* file = nullptr;
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || file == nullptr ||
        file->pMethods == nullptr || file->pMethods->iVersion < 2 || file->pMethods->xShmMap == nullptr)
        return false;
    void volatile* region = nullptr;
    if (file->pMethods->xShmMap(file, 0, index_region_size, 0, &region) != SQLITE_OK || region == nullptr)
        return false;
    header_ = static_cast<const volatile unsigned char*>(region);
    return true;
}

bool CommitWatch::changed()
{
    if (header_ == nullptr)
        return true;
    std::atomic_thread_fence(std::memory_order_acquire);
    bool same = seen_valid_;
    for (std::size_t i = 0; i < header_size; ++i) {
        const unsigned char byte = header_[i];
        same = same && byte == seen_[i];
        seen_[i] = byte;
    }
    std::atomic_thread_fence(std::memory_order_acquire);
    seen_valid_ = true;
    return !same;
}

}  // namespace keywright::registry
