// Opening and closing a store's connection: a file store read-write, or
// read-only when this process may not write the file; the layout prepared
// (schema.h); the standard keys found; and a connection inherited through
// fork() given up for one of the child's own.

#include "names.h"
#include "schema.h"
#include "status.h"
#include "store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace keywright::registry {
namespace {

bool may_write(const std::string& path)
{
    return faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0 || errno == ENOENT;
}

bool exists(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

// A file path as the path of an SQLite URI.
std::string uri_path(std::string_view path)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string uri = "file:";
    for (const char c : path) {
        if (c == '%' || c == '?' || c == '#') {
            uri += '%';
            uri += hex[static_cast<unsigned char>(c) >> 4];
            uri += hex[static_cast<unsigned char>(c) & 0xF];
        } else {
            uri += c;
        }
    }
    return uri;
}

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
    read_only_ = !memory && !may_write(path_);
    // Read-only, a store in use has a WAL beside it, which SQLite reads without
    // writing anything. A store nobody uses has none, and SQLite would create
    // one: such a store is read without locks, until a WAL appears.
    immutable_ = read_only_ && !exists(path_ + "-wal");
    std::string name = path_;
    int flags = SQLITE_OPEN_NOMUTEX;
    if (read_only_) {
        name = uri_path(path_) + (immutable_ ? "?immutable=1" : "?mode=ro&readonly_shm=1");
        flags |= SQLITE_OPEN_READONLY | SQLITE_OPEN_URI;
    } else {
        flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    }
    sqlite3* raw = nullptr;
    const int opened = sqlite3_open_v2(name.c_str(), &raw, flags, nullptr);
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
        if (const LONG status = find_key(standard.root, path, key); status != ERROR_SUCCESS)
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
    if (owner_ != getpid() && !sqlite3_get_autocommit(db_.get()))
        abandoned_connections().emplace_back(db_.release(), statements_.release());
    statements_.reset();  // before the connection, which they would keep open
    db_.reset();
    in_batch_ = false;
    batch_failure_ = ERROR_SUCCESS;
    forget_cache();
}

LONG Store::follow_new_writer()
{
    if (!immutable_ || !exists(path_ + "-wal"))
        return ERROR_SUCCESS;
    // Someone writes the store now: read it as they commit from here on.
    close();
    return open_connection();
}

bool Store::opened_by_another_process() const
{
    return db_ && owner_ != getpid();
}

LONG Store::reopen_after_fork()
{
    if (!sqlite3_get_autocommit(db_.get())) {
        close();
        open_error_ = "this process was forked while its parent had a batch of writes open, and cannot use the "
                      "store it inherited";
        return ERROR_REGISTRY_IO_FAILED;
    }
    close();
    open_error_.clear();
    return open_connection();
}

}  // namespace keywright::registry
