// Opening and closing a store's connection: a file store read-write, or
// read-only when this process may not write the file; the layout prepared
// (schema.h); the standard keys found; and a connection inherited through
// fork() given up for one of the child's own.

#include "names.h"
#include "schema.h"
#include "status.h"
#include "store.h"
#include "store_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace keywright::registry {
namespace {

// Connections given up in a forked child while the parent was inside a
// transaction: closing one there would roll back the parent's transaction in
// the memory they share, so they are left as they are (and stay reachable).
std::vector<std::pair<sqlite3*, Statements*>>& abandoned_connections()
{
    static std::vector<std::pair<sqlite3*, Statements*>> abandoned;
    return abandoned;
}

}  // namespace

LONG Store::open(const std::string& path)
{
    close();
    path_ = path;
    open_error_.clear();
    upgrade_notes_.clear();
    return open_connection();
}

LONG Store::open_connection()
{
    const bool memory = path_ == ":memory:";
    if (lost_to_fork_ && !memory) {
        open_error_ = "this process was forked while its parent had a batch of writes open, and cannot use a "
                      "store file it inherited";
        return ERROR_REGISTRY_IO_FAILED;
    }
    StoreFileAccess access;
    if (memory) {
        access.name = path_;
        access.flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    } else if (const LONG status = choose_store_file_access(path_, access, open_error_); status != ERROR_SUCCESS) {
        return status;
    }
    read_only_ = access.read_only();
    sqlite3* raw = nullptr;
    const int opened = sqlite3_open_v2(access.name.c_str(), &raw, access.flags, nullptr);
    sqlite::Connection db(raw);
    if (opened != SQLITE_OK) {
        open_error_ = raw ? sqlite3_errmsg(raw) : sqlite3_errstr(opened);
        return fail(opened);
    }
    sqlite3_extended_result_codes(raw, 1);
    // No waiting inside SQLite: a store locked by another process gives
    // status_store_busy, and the service waits without holding its own lock.
    sqlite3_busy_timeout(raw, 0);

    auto statements = std::make_unique<Statements>();
    LONG status = prepare_schema(raw, read_only_, open_error_, upgrade_notes_);
    int rc = SQLITE_OK;
    // Write-ahead logging lets readers and a writer in other processes work
    // at once. NORMAL synchronisation in WAL mode keeps every committed write
    // through the death of the process (the operating system holds it); like
    // the Windows registry, it leaves flushing to disk to the system.
    if (status == ERROR_SUCCESS && !read_only_) {
        if ((rc = sqlite::exec(raw, "PRAGMA journal_mode = WAL")) == SQLITE_OK)
            rc = sqlite::exec(raw, "PRAGMA synchronous = NORMAL");
    }
    // A read makes sure the WAL index exists to be watched.
    if (status == ERROR_SUCCESS && rc == SQLITE_OK)
        rc = sqlite::exec(raw, "SELECT count(*) FROM keys WHERE id = 1");
    if (status == ERROR_SUCCESS && rc == SQLITE_OK)
        rc = statements->prepare(raw);
    if (status == ERROR_SUCCESS && rc == SQLITE_OK)
        rc = commits_.watch(raw, memory       ? CommitWatch::Through::nothing
                                 : read_only_ ? CommitWatch::Through::sqlite
                                              : CommitWatch::Through::wal_index);
    if (status == ERROR_SUCCESS && rc != SQLITE_OK)
        status = fail(rc);
    if (status != ERROR_SUCCESS) {
        if (open_error_.empty())
            open_error_ = sqlite3_errmsg(raw);
        commits_.stop();
        return status;
    }
    statements_ = std::move(statements);
    db_ = std::move(db);
    access_ = std::move(access);
    owner_ = getpid();
    forget_cache();
    if (const LONG found = find_standard_keys(); found != ERROR_SUCCESS) {
        open_error_ = "the store lacks its standard keys";
        close();
        return found == ERROR_FILE_NOT_FOUND ? ERROR_REGISTRY_CORRUPT : found;
    }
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
        // The connection is new: there is nothing to look again at.
        if (const LONG status = follow_path(standard.root, path, key); status != ERROR_SUCCESS)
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
    if (!db_)
        return;
    commits_.stop();
    if (owner_ != getpid()) {
        // A connection inherited through fork() holds none of the locks its
        // SQLite state says it holds. Closed, it must not fold or delete the
        // WAL, which others may be using (or have left, full of commits).
        if (sqlite3_get_autocommit(db_.get())) {
            sqlite3_db_config(db_.get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        } else {
            // Inside the parent's transaction: SQLite's state in this process
            // says that transaction is ours, so no connection to a store file
            // can be trusted here any more.
            abandoned_connections().emplace_back(db_.release(), statements_.release());
            lost_to_fork_ = true;
        }
    }
    statements_.reset();  // before the connection, which they would keep open
    db_.reset();
    in_batch_ = false;
    batch_failure_ = ERROR_SUCCESS;
    forget_cache();
}

LONG Store::follow_new_writer()
{
    if (!store_file_changed(path_, access_))
        return ERROR_SUCCESS;
    // Someone has written the store, or writes it now: read it afresh.
    close();
    return open_connection();
}

bool Store::opened_by_another_process() const
{
    return db_ && owner_ != getpid();
}

}  // namespace keywright::registry
