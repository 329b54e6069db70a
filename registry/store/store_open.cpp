// Opening and closing a store: its connections (one that writes, unless this
// process may only read the file, and one that reads), the layout prepared
// (schema.h), the standard keys found; and, in a process forked from the one
// that opened them, connections given up for ones of the child's own.

#include "base/names.h"
#include "base/status.h"
#include "schema/schema.h"
#include "store/store.h"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <memory>

namespace keywright::registry {
namespace {

// A private in-memory store: a database of SQLite's "memdb" file system
// under a name of its own, which every connection of this store opens.
StoreFileAccess memory_access()
{
    static std::atomic<unsigned> stores{0};
    StoreFileAccess access;
    access.mode = StoreFileAccess::Mode::memory;
    access.name = "file:/keywright-memory-" + std::to_string(getpid()) + "-" + std::to_string(++stores) + "?vfs=memdb";
    access.flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
    return access;
}

// The file a path names, through any symbolic links: SQLite keeps the WAL
// beside the file itself, and whether the file may be written is decided
// there too. The path as it is when it names nothing (yet).
std::string resolved(const std::string& path)
{
    std::unique_ptr<char, decltype(&std::free)> real(realpath(path.c_str(), nullptr), &std::free);
    return real ? std::string(real.get()) : path;
}

}  // namespace

LONG Store::open(const std::string& path, bool reads_only, bool may_initialise)
{
    close();
    path_ = path == ":memory:" ? path : resolved(path);
    named_path_ =
        path == ":memory:" || path.empty() || path.front() == '/' ? path : std::filesystem::absolute(path).string();
    reads_only_ = reads_only;
    may_initialise_ = may_initialise;
    open_error_.clear();
    upgrade_notes_.clear();
    return open_connections();
}

LONG Store::open_connections()
{
    const bool memory = path_ == ":memory:";
    StoreFileAccess access;
    if (memory)
        access = memory_access();
    else if (const LONG status = choose_store_file_access(path_, access, open_error_, reads_only_);
             status != ERROR_SUCCESS)
        return status;
    else
        access.may_initialise = may_initialise_;
    const auto inherited = [&](const FileStamp& lost) { return lost.same_file(access.stamp); };
    if (!memory && std::any_of(lost_to_fork_.begin(), lost_to_fork_.end(), inherited)) {
        open_error_ = "this process was forked while its parent had a batch of writes open, and cannot use a "
                      "store file it inherited";
        return ERROR_REGISTRY_IO_FAILED;
    }
    read_only_ = access.read_only();
    LONG status = ERROR_SUCCESS;
    if (!read_only_)
        status = writer_.open(access, true, open_error_, upgrade_notes_);
    if (status == ERROR_SUCCESS) {
        std::vector<std::string> notes;
        status = reader_.open(access, read_only_, open_error_, read_only_ ? upgrade_notes_ : notes);
    }
    if (status == ERROR_SUCCESS) {
        const auto through = memory       ? CommitWatch::Through::nothing
                             : read_only_ ? CommitWatch::Through::sqlite
                                          : CommitWatch::Through::wal_index;
        if (const int rc = watch_.watch(reader_.get(), through, access.name, access.flags); rc != SQLITE_OK) {
            open_error_ = sqlite3_errstr(rc);
            status = status_from_sqlite(rc);
        }
    }
    if (status == ERROR_SUCCESS) {
        if (const LONG found = find_standard_keys(); found != ERROR_SUCCESS) {
            open_error_ = "the store lacks its standard keys";
            status = found == ERROR_FILE_NOT_FOUND ? ERROR_REGISTRY_CORRUPT : found;
        }
    }
    if (status != ERROR_SUCCESS) {
        close();
        return status;
    }
    if (watch_.watches_index())
        log_.open(path_);
    access_ = std::move(access);
    replaced_.store(false, std::memory_order_relaxed);
    look_at_path_next();
    keeps_reading_ = watch_.watches_index();
    {
        std::lock_guard<std::mutex> state(state_mutex_);
        cache_.forget_everything();
        seen_ = watch_.now();
    }
    ++generation_;
    open_.store(true, std::memory_order_release);
    return ERROR_SUCCESS;
}

LONG Store::find_standard_keys()
{
    standard_keys_.clear();
    for (const StandardKey& standard : standard_keys) {
        const std::string text(standard.path);
        std::vector<std::string_view> path;
        split_key_path(text.c_str(), path);
        KeyId key = 0;
        if (const LONG status = reader_.follow_path(standard.root, path, key); status != ERROR_SUCCESS)
            return status;
        standard_keys_.push_back(key);
        if (standard.path == classes_root_path)
            roots_[0] = key;
        else if (standard.path == current_config_path)
            roots_[4] = key;
    }
    roots_[1] = current_user_key;
    roots_[2] = local_machine_key;
    roots_[3] = users_key;
    return ERROR_SUCCESS;
}

bool Store::is_standard_key(KeyId key) const
{
    return std::find(standard_keys_.begin(), standard_keys_.end(), key) != standard_keys_.end();
}

void Store::close()
{
    open_.store(false, std::memory_order_release);
    ++generation_;  // the batches of threads are lost from here on
    keeps_reading_ = false;
    if (idle_ && idle_owner_ != getpid())
        IdleTimer::abandon(idle_);  // the parent's, inherited through fork()
    watch_.stop();
    log_.close();
    // A connection that was inside a transaction of the parent of a forked
    // process cannot be closed in the child, nor can any other connection to
    // that store file be trusted there.
    bool trusted = true;
    {
        std::lock_guard<std::mutex> batches(batches_mutex_);
        for (const auto& batch : batches_)
            trusted = batch->connection->close() && trusted;
        batches_.clear();
        spare_connections_.clear();
    }
    trusted = writer_.close() && trusted;
    trusted = reader_.close() && trusted;
    {
        std::lock_guard<std::recursive_mutex> reading(watch_mutex_);
        watch_statements_.reset();
        if (watch_reader_)
            trusted = watch_reader_->close() && trusted;
        watch_reader_.reset();
    }
    if (!trusted)
        lost_to_fork_.push_back(access_.stamp);
    std::lock_guard<std::mutex> state(state_mutex_);
    listings_.clear();
    cache_.clear();
}

bool Store::changed_on_disk() const
{
    if (access_.mode == StoreFileAccess::Mode::memory)
        return false;
    if (store_file_changed(path_, access_) || replaced_.load(std::memory_order_relaxed))
        return true;
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    const std::int64_t at = std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
    std::int64_t due = next_path_look_.load(std::memory_order_relaxed);
    // One thread looks; the others go on meanwhile.
    if (at < due || !next_path_look_.compare_exchange_strong(due, at + replaced_look_interval_ns))
        return false;
    if (!store_file_replaced(named_path_, access_))
        return false;
    replaced_.store(true, std::memory_order_relaxed);
    return true;
}

}  // namespace keywright::registry
