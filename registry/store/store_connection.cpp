#include "store/store_connection.h"

#include "base/names.h"
#include "base/status.h"
#include "schema/schema.h"
#include "schema/schema_sql.h"
#include "store/follow_path.h"

#include <unistd.h>

#include <chrono>
#include <thread>
#include <utility>

namespace keywright::registry {
namespace {

// Connections given up in a forked child while the parent was inside a write
// transaction: closing one there would roll back the parent's transaction in
// the memory they share, so they are left as they are (and stay reachable).
struct Abandoned {
    sqlite::Connection db;
    std::unique_ptr<Statements> statements;
};
std::vector<Abandoned>& abandoned_connections()
{
    // Never destroyed: what it holds must outlive every other static object.
    static auto& abandoned = *std::make_unique<std::vector<Abandoned>>().release();
    return abandoned;
}

// An in-memory store's connections lock one another out for the moment a
// statement runs: a connection that finds the lock taken tries again for a
// while before it reports the store busy (and the service waits and calls
// again, without holding anything).
int retry_briefly(void* /*unused*/, int tries)
{
    constexpr int yields = 100, sleeps = 2000;
    if (tries < yields)
        std::this_thread::yield();
    else if (tries < yields + sleeps)
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    else
        return 0;
    return 1;
}

int run(sqlite::Statement& statement)
{
    sqlite::StatementUse use(statement);
    return use->step();
}

LONG done_or_status(int rc)
{
    return rc == SQLITE_DONE ? ERROR_SUCCESS : status_from_sqlite(rc);
}

}  // namespace

LONG StoreConnection::open(const StoreFileAccess& access, bool prepare_layout, std::string& error,
                           std::vector<std::string>& notes)
{
    close();
    const bool memory = access.mode == StoreFileAccess::Mode::memory;
    sqlite3* raw = nullptr;
    const int opened = sqlite3_open_v2(access.name.c_str(), &raw, access.flags, nullptr);
    sqlite::Connection db(raw);
    if (opened != SQLITE_OK) {
        error = sqlite::error_message(raw, opened);
        return status_from_sqlite(opened);
    }
    sqlite3_extended_result_codes(raw, 1);
    if (const int rc = schema_sql::add_functions(raw); rc != SQLITE_OK) {
        error = sqlite::error_message(raw, rc);
        return status_from_sqlite(rc);
    }
    // No waiting inside SQLite for a file store: a store locked by another
    // connection gives status_store_busy, and the service waits without
    // holding anything of its own.
    if (memory)
        sqlite3_busy_handler(raw, retry_briefly, nullptr);
    else
        sqlite3_busy_timeout(raw, 0);

    LONG status = ERROR_SUCCESS;
    if (prepare_layout)
        status = prepare_schema(raw, access.may_write_file(), access.may_initialise, error, notes);
    int rc = SQLITE_OK;
    if (status == ERROR_SUCCESS && access.mode == StoreFileAccess::Mode::write) {
        // Write-ahead logging lets readers and a writer work at once. NORMAL
        // synchronisation in WAL mode keeps every committed write through the
        // death of the process (the operating system holds it); like the
        // Windows registry, it leaves flushing to disk to the system.
        if (prepare_layout)
            rc = sqlite::exec(raw, "PRAGMA journal_mode = WAL");
        if (rc == SQLITE_OK)
            rc = sqlite::exec(raw, "PRAGMA synchronous = NORMAL");
    }
    // SQLite drops its whole page cache whenever another connection has
    // committed, page by page: a small cache keeps that drop short, and the
    // pages it re-reads come from the operating system's cache. (Mapping the
    // file instead costs more: the drop unmaps it, in time that grows with
    // the store.)
    if (status == ERROR_SUCCESS && rc == SQLITE_OK)
        rc = sqlite::exec(raw, "PRAGMA cache_size = -256");
    // A read makes sure the WAL index exists to be watched.
    if (status == ERROR_SUCCESS && rc == SQLITE_OK)
        rc = sqlite::exec(raw, "SELECT count(*) FROM keys WHERE id = 1");
    auto statements = std::make_unique<Statements>();
    if (status == ERROR_SUCCESS && rc == SQLITE_OK)
        rc = statements->prepare(raw);
    if (status == ERROR_SUCCESS && rc != SQLITE_OK)
        status = status_from_sqlite(rc);
    if (status != ERROR_SUCCESS) {
        if (error.empty())
            error = sqlite::error_message(raw, sqlite3_errcode(raw));
        return status;
    }
    statements_ = std::move(statements);
    db_ = std::move(db);
    owner_ = getpid();
    return ERROR_SUCCESS;
}

bool StoreConnection::close()
{
    if (!db_)
        return true;
    bool trusted = true;
    if (inherited()) {
        // A connection inherited through fork() holds none of the locks its
        // SQLite state says it holds. Closed, it must not fold or delete the
        // WAL, which others may be using (or have left, full of commits).
        // One inside a read transaction may close too: ending it gives back
        // a read lock that only the parent holds, which the child's unlock
        // leaves to the parent (a POSIX lock belongs to its process), and
        // writes nothing.
        if (!in_write_transaction()) {
            sqlite3_db_config(db_.get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        } else {
            abandoned_connections().push_back(Abandoned{std::move(db_), std::move(statements_)});
            trusted = false;
        }
    }
    statements_.reset();  // before the connection, which they would keep open
    db_.reset();
    return trusted;
}

bool StoreConnection::inherited() const
{
    return db_ && owner_ != getpid();
}

bool StoreConnection::in_transaction() const
{
    return db_ && !sqlite3_get_autocommit(db_.get());
}

bool StoreConnection::in_write_transaction() const
{
    return db_ && sqlite3_txn_state(db_.get(), nullptr) == SQLITE_TXN_WRITE;
}

std::int64_t StoreConnection::changes() const
{
    return sqlite3_total_changes64(db_.get());
}

LONG StoreConnection::read_key(KeyId key, KeyRow& row)
{
    sqlite::StatementUse use(statements_->read_key);
    use->bind(1, key);
    const int rc = use->step();
    if (rc == SQLITE_ROW) {
        row = KeyRow{use->int64(0), use->int64(1), static_cast<std::size_t>(use->int64(2))};
        return ERROR_SUCCESS;
    }
    return rc == SQLITE_DONE ? ERROR_KEY_DELETED : status_from_sqlite(rc);
}

LONG StoreConnection::find_child(KeyId parent, std::string_view folded, KeyId& child)
{
    sqlite::StatementUse use(statements_->find_child);
    use->bind(1, parent);
    use->bind_blob(2, folded);
    const int rc = use->step();
    if (rc == SQLITE_ROW) {
        child = use->int64(0);
        return ERROR_SUCCESS;
    }
    return rc == SQLITE_DONE ? ERROR_FILE_NOT_FOUND : status_from_sqlite(rc);
}

LONG StoreConnection::follow_path(KeyId start, const std::vector<std::string_view>& path, KeyId& found)
{
    thread_local std::string folded;
    return registry::follow_path(
        start, path, folded,
        [this](KeyId parent, std::string_view name, KeyId& child) { return find_child(parent, name, child); },
        [this](KeyId key, KeyRow& row) { return read_key(key, row); }, found);
}

LONG StoreConnection::depth_of(KeyId key, std::size_t& depth)
{
    // A damaged store might hold a loop of keys: past any real depth, it is one.
    for (depth = 0; depth <= 2 * max_key_depth; ++depth) {
        KeyRow row;
        if (const LONG status = read_key(key, row); status != ERROR_SUCCESS)
            return status;
        if (row.parent == 0)
            return ERROR_SUCCESS;
        key = row.parent;
    }
    return ERROR_REGISTRY_CORRUPT;
}

LONG StoreConnection::query_value(KeyId key, std::string_view folded, FunctionRef<void(const StoredValue&)> use,
                                  KeyRow* row)
{
    // The row's columns cost each read a little: read only when asked for.
    sqlite::StatementUse query(row ? statements_->query_value_and_key : statements_->query_value);
    query->bind(1, key);
    query->bind_blob(2, folded);
    const int rc = query->step();
    if (rc != SQLITE_ROW)
        return rc == SQLITE_DONE ? ERROR_KEY_DELETED : status_from_sqlite(rc);
    if (row)
        *row = KeyRow{query->int64(2), query->int64(3), static_cast<std::size_t>(query->int64(4))};
    if (query->is_null(0))
        return ERROR_FILE_NOT_FOUND;  // the key exists, the value does not
    use(StoredValue{static_cast<DWORD>(query->int64(0)), query->blob_bytes(1)});
    return ERROR_SUCCESS;
}

LONG StoreConnection::fill_window(bool values, KeyId key, const RefillPlan& plan, std::int64_t generation,
                                  std::size_t max_bytes, ListingWindow& window)
{
    ListingStatements& statements = values ? statements_->value_listing : statements_->subkey_listing;
    return done_or_status(registry::fill_window(statements, key, plan, generation, max_bytes, window));
}

LONG StoreConnection::begin()
{
    return done_or_status(run(statements_->begin));
}

LONG StoreConnection::begin_reading()
{
    // A read transaction whose end failed (SQLite out of memory) would hold
    // every later read to what it saw: it ends here, late.
    rollback();
    return done_or_status(run(statements_->begin_reading));
}

LONG StoreConnection::commit()
{
    // A store in memory may have a reader inside a statement for a moment:
    // the commit waits for it rather than fail a transaction that stands.
    for (int attempt = 0;; ++attempt) {
        const int rc = run(statements_->commit);
        if (rc == SQLITE_DONE)
            return ERROR_SUCCESS;
        if ((rc & 0xff) != SQLITE_BUSY || !in_transaction() || attempt == 100)
            return final_status_from_sqlite(rc);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void StoreConnection::rollback()
{
    if (in_transaction())
        run(statements_->rollback);
}

LONG StoreConnection::savepoint()
{
    return done_or_status(run(statements_->savepoint));
}

LONG StoreConnection::release_savepoint()
{
    return done_or_status(run(statements_->release));
}

void StoreConnection::rollback_to_savepoint()
{
    run(statements_->rollback_to);
    run(statements_->release);
}

LONG StoreConnection::insert_key(KeyId parent, std::string_view name, std::string_view folded, KeyId& id)
{
    sqlite::StatementUse insert(statements_->insert_key);
    insert->bind(1, parent);
    insert->bind_text(2, name);
    insert->bind_blob(3, folded);
    const int rc = insert->step();
    if (rc != SQLITE_DONE)
        return status_from_sqlite(rc);
    id = sqlite3_last_insert_rowid(db_.get());
    return ERROR_SUCCESS;
}

LONG StoreConnection::has_subkeys(KeyId key, bool& has)
{
    sqlite::StatementUse use(statements_->has_subkeys);
    use->bind(1, key);
    const int rc = use->step();
    has = rc == SQLITE_ROW;
    return rc == SQLITE_ROW || rc == SQLITE_DONE ? ERROR_SUCCESS : status_from_sqlite(rc);
}

LONG StoreConnection::delete_key(KeyId key)
{
    sqlite::StatementUse use(statements_->delete_key);
    use->bind(1, key);
    return done_or_status(use->step());
}

LONG StoreConnection::write_value(KeyId key, std::string_view name, std::string_view folded, DWORD type,
                                  const unsigned char* data, std::size_t size)
{
    // Most writes overwrite a value: a plain update of the value's own row
    // does that (its trigger writes the key's row too only when the data
    // becomes the key's longest, or was and shrinks). A new value takes the
    // insert, whose trigger refuses a row below a deleted key (and which
    // updates instead should the value have been made meanwhile).
    {
        sqlite::StatementUse update(statements_->update_value);
        update->bind(1, key);
        update->bind_blob(2, folded);
        update->bind(3, static_cast<std::int64_t>(type));
        // Data larger than SQLite holds in one value would be bound as NULL.
        if (const int bound = update->bind_blob(5, data, size); bound != SQLITE_OK)
            return status_from_sqlite(bound);
        const int rc = update->step();
        if (rc != SQLITE_DONE)
            return status_from_sqlite(rc);
        if (sqlite3_changes(db_.get()) > 0)
            return ERROR_SUCCESS;
    }
    sqlite::StatementUse upsert(statements_->upsert_value);
    upsert->bind(1, key);
    upsert->bind_text(2, name);
    upsert->bind_blob(3, folded);
    upsert->bind(4, static_cast<std::int64_t>(type));
    if (const int bound = upsert->bind_blob(6, data, size); bound != SQLITE_OK)
        return status_from_sqlite(bound);
    return done_or_status(upsert->step());
}

LONG StoreConnection::delete_value(KeyId key, std::string_view folded, bool& deleted)
{
    sqlite::StatementUse use(statements_->delete_value);
    use->bind(1, key);
    use->bind_blob(2, folded);
    const int rc = use->step();
    deleted = rc == SQLITE_DONE && sqlite3_changes(db_.get()) > 0;
    return done_or_status(rc);
}

}  // namespace keywright::registry
