#include "commit_watch.h"

#include <atomic>

namespace keywright::registry {
namespace {

// The first region of the WAL index, as SQLite maps it.
constexpr int index_region_size = 32768;

const volatile std::uint64_t* mapped_index(sqlite3* db)
{
    sqlite3_file* file = nullptr;
    // Null when the VFS lacks version-2 shared-memory methods or region 0 cannot be mapped.
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || file == nullptr ||
        file->pMethods == nullptr || file->pMethods->iVersion < 2 || file->pMethods->xShmMap == nullptr)
        return nullptr;
    void volatile* region = nullptr;
    if (file->pMethods->xShmMap(file, 0, index_region_size, 0, &region) != SQLITE_OK || region == nullptr)
        return nullptr;
    return static_cast<const volatile std::uint64_t*>(region);
}

}  // namespace

void CommitWatch::stop()
{
    watching_ = false;
    header_ = nullptr;
    seen_valid_ = false;
    data_version_ = sqlite::Statement();
    seen_version_ = -1;
}

int CommitWatch::watch(sqlite3* db, Through through)
{
    stop();
    if (through == Through::nothing)
        return SQLITE_OK;
    watching_ = true;
    header_ = through == Through::wal_index ? mapped_index(db) : nullptr;
    // A wal_index request whose mapping failed falls back to the data_version statement.
    return header_ ? SQLITE_OK : data_version_.prepare(db, "PRAGMA data_version");
}

bool CommitWatch::changed()
{
    if (!watching_)
        return false;
    return header_ ? header_changed() : version_changed();
}

bool CommitWatch::header_changed()
{
    std::atomic_thread_fence(std::memory_order_acquire);
    // Right after watch, seen_valid_ is false, so the first look reports a change.
    bool same = seen_valid_;
    for (std::size_t i = 0; i < header_words; ++i) {
        const std::uint64_t word = header_[i];
        // Every word is still copied after a mismatch, so seen_ ends up holding the whole header.
        same = same && word == seen_[i];
        seen_[i] = word;
    }
    std::atomic_thread_fence(std::memory_order_acquire);
    seen_valid_ = true;
    return !same;
}

bool CommitWatch::version_changed()
{
    sqlite::StatementUse use(data_version_);
    // A step that yields no row counts as a change.
    if (use->step() != SQLITE_ROW)
        return true;
    const std::int64_t version = use->int64(0);
    // The -1 left by stop makes the first look report a change.
    const bool same = version == seen_version_;
    seen_version_ = version;
    return !same;
}

}  // namespace keywright::registry
