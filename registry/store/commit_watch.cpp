#include "store/commit_watch.h"

#include <atomic>
#include <cstring>

namespace keywright::registry {
namespace {

// How often a look reads the header again when it finds it torn.
constexpr int torn_header_retries = 100;

// The first region of the WAL index, as SQLite maps it.
constexpr int index_region_size = 32768;

// Where the header keeps its count of commits (iChange): the third 32-bit word.
constexpr std::size_t commit_count_offset = 8;
// Where it keeps the number of valid frames in the WAL (mxFrame): the fifth.
constexpr std::size_t frame_count_offset = 16;
// The checkpoint's record (WalCkptInfo) follows the header's two copies; it
// starts with the number of frames copied into the store (nBackfill).
constexpr std::size_t checkpointed_frames_word = 96 / sizeof(std::uint32_t);

std::uint32_t word_at(const CommitWatch::Mark& mark, std::size_t offset)
{
    std::uint32_t word = 0;
    std::memcpy(&word, reinterpret_cast<const unsigned char*>(mark.header.data()) + offset, sizeof word);
    return word;
}

const volatile std::uint64_t* mapped_index(sqlite3* db)
{
    sqlite3_file* file = nullptr;
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || file == nullptr ||
        file->pMethods == nullptr || file->pMethods->iVersion < 2 || file->pMethods->xShmMap == nullptr)
        return nullptr;
    void volatile* region = nullptr;
    if (file->pMethods->xShmMap(file, 0, index_region_size, 0, &region) != SQLITE_OK || region == nullptr)
        return nullptr;
    return static_cast<const volatile std::uint64_t*>(region);
}

}  // namespace

std::uint32_t CommitWatch::Mark::commits() const
{
    return word_at(*this, commit_count_offset);
}

std::uint32_t CommitWatch::Mark::frames() const
{
    return word_at(*this, frame_count_offset);
}

void CommitWatch::stop()
{
    through_ = Through::nothing;
    header_ = nullptr;
    data_version_ = sqlite::Statement();
    own_.reset();
}

int CommitWatch::watch(sqlite3* db, Through through, const std::string& name, int flags)
{
    stop();
    if (through == Through::wal_index) {
        header_ = mapped_index(db);
        if (header_) {
            through_ = through;
            return SQLITE_OK;
        }
        through = Through::sqlite;  // no index to map: ask SQLite instead
    }
    if (through == Through::sqlite) {
        sqlite3* raw = nullptr;
        int rc = sqlite3_open_v2(name.c_str(), &raw, flags, nullptr);
        own_.reset(raw);
        if (rc == SQLITE_OK)
            rc = data_version_.prepare(raw, "PRAGMA data_version");
        if (rc != SQLITE_OK) {
            stop();
            return rc;
        }
    }
    through_ = through;
    return SQLITE_OK;
}

CommitWatch::Mark CommitWatch::now()
{
    Mark mark;
    if (header_) {
        // SQLite writes the header's second copy, then the first: a first
        // copy read before a second that equals it is whole, not torn by a
        // commit writing it meanwhile (SQLite's own readers check the same).
        // A commit stopped half-way through the copies is not waited for: a
        // torn header only ever looks like a change.
        for (int attempt = 0; attempt < torn_header_retries; ++attempt) {
            std::atomic_thread_fence(std::memory_order_acquire);
            for (std::size_t i = 0; i < Mark::words; ++i)
                mark.header[i] = header_[i];
            std::atomic_thread_fence(std::memory_order_acquire);
            bool whole = true;
            for (std::size_t i = 0; i < Mark::words; ++i)
                whole = whole && header_[Mark::words + i] == mark.header[i];
            if (whole)
                break;
        }
    } else if (through_ == Through::sqlite) {
        sqlite::StatementUse use(data_version_);
        // A failed look is a change that nobody can have seen before.
        mark.version = use->step() == SQLITE_ROW ? use->int64(0) : -2;
    }
    return mark;
}

std::uint32_t CommitWatch::checkpointed_frames() const
{
    if (!header_)
        return 0;
    std::atomic_thread_fence(std::memory_order_acquire);
    return reinterpret_cast<const volatile std::uint32_t*>(header_)[checkpointed_frames_word];
}

bool CommitWatch::one_commit_between(const Mark& before, const Mark& now) const
{
    if (through_ == Through::nothing)
        return true;
    return header_ != nullptr && now.commits() == before.commits() + 1;
}

}  // namespace keywright::registry
