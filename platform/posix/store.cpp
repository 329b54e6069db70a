#include "store.h"

#include "names.h"

#include <chrono>

namespace keywright::registry {
namespace {

// Marks a database as a Keywright store ("KWRG"), and the layout it has.
constexpr std::int64_t application_id = 0x4B575247;
constexpr std::int64_t schema_version = 1;

// A writer that finds the database locked by another process waits this long
// before it gives up.
constexpr int busy_timeout_ms = 30000;

constexpr std::string_view schema = R"sql(
CREATE TABLE keys(
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    parent INTEGER NOT NULL,
    name TEXT NOT NULL,
    fold TEXT NOT NULL,
    gen INTEGER NOT NULL DEFAULT 0,
    mtime INTEGER NOT NULL DEFAULT 0
);
CREATE UNIQUE INDEX keys_by_parent ON keys(parent, fold);
CREATE TABLE vals(
    key INTEGER NOT NULL,
    name TEXT NOT NULL,
    fold TEXT NOT NULL,
    type INTEGER NOT NULL,
    data BLOB NOT NULL
);
CREATE UNIQUE INDEX vals_by_key ON vals(key, fold);
INSERT INTO keys(id, parent, name, fold) VALUES
    (1, 0, 'HKEY_CLASSES_ROOT', 'hkey_classes_root'),
    (2, 0, 'HKEY_CURRENT_USER', 'hkey_current_user'),
    (3, 0, 'HKEY_LOCAL_MACHINE', 'hkey_local_machine'),
    (4, 0, 'HKEY_USERS', 'hkey_users'),
    (5, 0, 'HKEY_CURRENT_CONFIG', 'hkey_current_config');
PRAGMA application_id = 1264013895;
PRAGMA user_version = 1;
)sql";

static_assert(application_id == 1264013895, "the schema text spells the application id out");

// The last-write time as Windows counts it: 100-nanosecond steps since 1601.
std::int64_t filetime_now()
{
    using namespace std::chrono;
    constexpr std::int64_t unix_epoch_in_filetime = 116444736000000000;
    const auto since_unix = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
    return unix_epoch_in_filetime + since_unix / 100;
}

// The least folded name that sorts after `fold`: names hold no NUL byte, so
// appending one gives a bound strictly above `fold` and below all its successors.
std::string successor_bound(const std::string& fold)
{
    return fold + '\0';
}

}  // namespace

LONG Store::fail(int sqlite_code)
{
    switch (sqlite_code & 0xff) {
    case SQLITE_NOMEM:
        return ERROR_OUTOFMEMORY;
    case SQLITE_TOOBIG:
        return ERROR_INVALID_PARAMETER;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        return ERROR_REGISTRY_CORRUPT;
    default:
        return ERROR_REGISTRY_IO_FAILED;
    }
}

LONG Store::open(const std::string& path)
{
    in_batch_ = false;
    db_.reset();
    open_error_.clear();
    sqlite3* raw = nullptr;
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    const int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
    sqlite::Connection db(raw);
    if (rc != SQLITE_OK) {
        open_error_ = raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
        return fail(rc);
    }
    sqlite3_extended_result_codes(raw, 1);
    sqlite3_busy_timeout(raw, busy_timeout_ms);
    db_ = std::move(db);

    LONG status = initialise_schema();
    if (status == ERROR_SUCCESS)
        status = prepare_statements();
    if (status != ERROR_SUCCESS) {
        if (open_error_.empty())
            open_error_ = sqlite3_errmsg(db_.get());
        db_.reset();
    }
    return status;
}

LONG Store::initialise_schema()
{
    sqlite3* db = db_.get();
    // Reading the header is the first access to the file: a file that is not
    // a database fails here, before anything has been written to it.
    auto read_pragma = [db](const char* sql, std::int64_t& out) {
        sqlite::Statement stmt;
        int rc = stmt.prepare(db, sql);
        if (rc == SQLITE_OK) {
            rc = stmt.step();
            out = stmt.int64(0);
        }
        return rc == SQLITE_ROW ? SQLITE_OK : rc;
    };
    std::int64_t app = 0, version = 0, objects = 0;
    int rc = read_pragma("PRAGMA application_id", app);
    if (rc != SQLITE_OK)
        return fail(rc);

    if (app == 0) {
        // Possibly a new file: create the schema, unless another process did
        // so first or the file is some other program's database.
        if ((rc = sqlite::exec(db, "BEGIN IMMEDIATE")) != SQLITE_OK)
            return fail(rc);
        rc = read_pragma("SELECT count(*) FROM sqlite_master", objects);
        if (rc == SQLITE_OK)
            rc = read_pragma("PRAGMA application_id", app);
        if (rc == SQLITE_OK && app == 0 && objects == 0)
            rc = sqlite::exec(db, schema);
        const int end = sqlite::exec(db, rc == SQLITE_OK ? "COMMIT" : "ROLLBACK");
        if (rc == SQLITE_OK)
            rc = end;
        if (rc != SQLITE_OK)
            return fail(rc);
        if (app == 0 && objects != 0) {
            open_error_ = "the file is a database, but not a Keywright registry store";
            return ERROR_REGISTRY_CORRUPT;
        }
        app = application_id;
    }
    if (app != application_id) {
        open_error_ = "the file is a database, but not a Keywright registry store";
        return ERROR_REGISTRY_CORRUPT;
    }
    if ((rc = read_pragma("PRAGMA user_version", version)) != SQLITE_OK)
        return fail(rc);
    if (version != schema_version) {
        open_error_ = "the store has layout version " + std::to_string(version) + "; this build reads version " +
                      std::to_string(schema_version);
        return ERROR_REGISTRY_CORRUPT;
    }
    // Write-ahead logging lets readers and a writer in other processes work at
    // once. NORMAL synchronisation in WAL mode keeps every committed write
    // through the death of the process (the operating system holds it); like
    // the Windows registry, it leaves flushing to disk to the system.
    if ((rc = sqlite::exec(db, "PRAGMA journal_mode = WAL")) != SQLITE_OK)
        return fail(rc);
    if ((rc = sqlite::exec(db, "PRAGMA synchronous = NORMAL")) != SQLITE_OK)
        return fail(rc);
    return ERROR_SUCCESS;
}

LONG Store::prepare_statements()
{
    sqlite3* db = db_.get();
    const std::pair<sqlite::Statement*, std::string_view> statements[] = {
        {&begin_, "BEGIN IMMEDIATE"},
        {&commit_, "COMMIT"},
        {&rollback_, "ROLLBACK"},
        {&savepoint_, "SAVEPOINT write"},
        {&release_, "RELEASE write"},
        {&rollback_to_, "ROLLBACK TO write"},
        {&key_generation_, "SELECT gen, parent FROM keys WHERE id = ?1"},
        {&find_child_, "SELECT id FROM keys WHERE parent = ?1 AND fold = ?2"},
        {&insert_key_, "INSERT INTO keys(parent, name, fold, mtime) VALUES (?1, ?2, ?3, ?4)"},
        {&touch_key_, "UPDATE keys SET mtime = ?2, gen = gen + ?3 WHERE id = ?1"},
        {&has_subkeys_, "SELECT 1 FROM keys WHERE parent = ?1 LIMIT 1"},
        {&delete_key_values_, "DELETE FROM vals WHERE key = ?1"},
        {&delete_key_, "DELETE FROM keys WHERE id = ?1"},
        {&query_value_,
         "SELECT v.name, v.fold, v.type, v.data FROM keys k LEFT JOIN vals v ON v.key = k.id AND v.fold = ?2 "
         "WHERE k.id = ?1"},
        {&update_value_, "UPDATE vals SET type = ?3, data = ?4 WHERE key = ?1 AND fold = ?2"},
        {&insert_value_, "INSERT INTO vals(key, name, fold, type, data) VALUES (?1, ?2, ?3, ?4, ?5)"},
        {&delete_value_, "DELETE FROM vals WHERE key = ?1 AND fold = ?2"},
        {&subkey_listing_.by_offset,
         "SELECT name, fold, mtime FROM keys WHERE parent = ?1 ORDER BY fold LIMIT 1 OFFSET ?2"},
        {&subkey_listing_.by_seek,
         "SELECT name, fold, mtime FROM keys WHERE parent = ?1 AND fold >= ?2 ORDER BY fold LIMIT 1"},
        {&value_listing_.by_offset,
         "SELECT name, fold, type, data FROM vals WHERE key = ?1 ORDER BY fold LIMIT 1 OFFSET ?2"},
        {&value_listing_.by_seek,
         "SELECT name, fold, type, data FROM vals WHERE key = ?1 AND fold >= ?2 ORDER BY fold LIMIT 1"},
    };
    for (const auto& [stmt, sql] : statements) {
        if (const int rc = stmt->prepare(db, sql); rc != SQLITE_OK)
            return fail(rc);
    }
    return ERROR_SUCCESS;
}

int Store::run(sqlite::Statement& statement)
{
    sqlite::StatementUse use(statement);
    return use->step();
}

template <class Body>
LONG Store::write_transaction(Body&& body)
{
    // Inside a batch each write is a savepoint, so that a failed write is
    // undone alone and the batch decides about the rest.
    const bool nested = in_batch_;
    if (const int rc = run(nested ? savepoint_ : begin_); rc != SQLITE_DONE)
        return fail(rc);
    LONG status = body();
    if (status == ERROR_SUCCESS) {
        if (const int rc = run(nested ? release_ : commit_); rc != SQLITE_DONE)
            status = fail(rc);
    }
    if (status != ERROR_SUCCESS) {
        if (nested) {
            run(rollback_to_);
            run(release_);
        } else if (!sqlite3_get_autocommit(db_.get())) {
            run(rollback_);
        }
    }
    return status;
}

LONG Store::begin_batch()
{
    if (in_batch_)
        return ERROR_INVALID_PARAMETER;
    if (const int rc = run(begin_); rc != SQLITE_DONE)
        return fail(rc);
    in_batch_ = true;
    return ERROR_SUCCESS;
}

LONG Store::end_batch(bool commit)
{
    if (!in_batch_)
        return ERROR_INVALID_PARAMETER;
    in_batch_ = false;
    if (commit) {
        if (const int rc = run(commit_); rc == SQLITE_DONE)
            return ERROR_SUCCESS;
        else if (sqlite3_get_autocommit(db_.get()))
            return fail(rc);
    }
    run(rollback_);
    return commit ? ERROR_REGISTRY_IO_FAILED : ERROR_SUCCESS;
}

LONG Store::step_status(int rc, LONG when_no_row)
{
    if (rc == SQLITE_ROW)
        return ERROR_SUCCESS;
    return rc == SQLITE_DONE ? when_no_row : fail(rc);
}

LONG Store::read_key(KeyId key, std::int64_t* gen, KeyId* parent)
{
    sqlite::StatementUse use(key_generation_);
    use->bind(1, key);
    const LONG status = step_status(use->step(), ERROR_KEY_DELETED);
    if (status == ERROR_SUCCESS) {
        if (gen)
            *gen = use->int64(0);
        if (parent)
            *parent = use->int64(1);
    }
    return status;
}

LONG Store::check_alive(KeyId key)
{
    return read_key(key, nullptr, nullptr);
}

LONG Store::find_child(KeyId parent, std::string_view folded, KeyId& child)
{
    sqlite::StatementUse use(find_child_);
    use->bind(1, parent);
    use->bind_text(2, folded);
    const LONG status = step_status(use->step(), ERROR_FILE_NOT_FOUND);
    if (status == ERROR_SUCCESS)
        child = use->int64(0);
    return status;
}

LONG Store::find_key(KeyId start, const std::vector<std::string_view>& path, KeyId& found)
{
    KeyId current = start;
    for (const auto component : path) {
        const LONG status = find_child(current, fold(component), current);
        if (status == ERROR_FILE_NOT_FOUND && current == start) {
            // Nothing below a deleted key can be found; say which it is.
            const LONG alive = check_alive(start);
            return alive == ERROR_SUCCESS ? ERROR_FILE_NOT_FOUND : alive;
        }
        if (status != ERROR_SUCCESS)
            return status;
    }
    // A found child proves its parents alive; an empty path proves nothing.
    if (path.empty()) {
        if (const LONG alive = check_alive(start); alive != ERROR_SUCCESS)
            return alive;
    }
    found = current;
    return ERROR_SUCCESS;
}

LONG Store::touch(KeyId key, bool entries_changed)
{
    sqlite::StatementUse use(touch_key_);
    use->bind(1, key);
    use->bind(2, filetime_now());
    use->bind(3, entries_changed ? 1 : 0);
    const int rc = use->step();
    if (rc != SQLITE_DONE)
        return fail(rc);
    return sqlite3_changes(db_.get()) == 0 ? ERROR_KEY_DELETED : ERROR_SUCCESS;
}

LONG Store::create_key(KeyId start, const std::vector<std::string_view>& path, KeyId& created)
{
    return write_transaction([&]() -> LONG {
        if (const LONG alive = check_alive(start); alive != ERROR_SUCCESS)
            return alive;
        KeyId current = start;
        for (const auto component : path) {
            const std::string folded = fold(component);
            LONG status = find_child(current, folded, current);
            if (status == ERROR_FILE_NOT_FOUND) {
                sqlite::StatementUse insert(insert_key_);
                insert->bind(1, current);
                insert->bind_text(2, component);
                insert->bind_text(3, folded);
                insert->bind(4, filetime_now());
                if (const int rc = insert->step(); rc != SQLITE_DONE)
                    return fail(rc);
                const KeyId parent = current;
                current = sqlite3_last_insert_rowid(db_.get());
                status = touch(parent, true);
            }
            if (status != ERROR_SUCCESS)
                return status;
        }
        created = current;
        return ERROR_SUCCESS;
    });
}

LONG Store::delete_key(KeyId start, const std::vector<std::string_view>& path)
{
    return write_transaction([&]() -> LONG {
        KeyId target = 0;
        if (const LONG status = find_key(start, path, target); status != ERROR_SUCCESS)
            return status;
        KeyId parent = 0;
        if (const LONG status = read_key(target, nullptr, &parent); status != ERROR_SUCCESS)
            return status;
        if (parent == 0)
            return ERROR_ACCESS_DENIED;  // a root cannot be deleted
        {
            sqlite::StatementUse use(has_subkeys_);
            use->bind(1, target);
            const int rc = use->step();
            if (rc == SQLITE_ROW)
                return ERROR_ACCESS_DENIED;
            if (rc != SQLITE_DONE)
                return fail(rc);
        }
        for (sqlite::Statement* stmt : {&delete_key_values_, &delete_key_}) {
            sqlite::StatementUse use(*stmt);
            use->bind(1, target);
            if (const int rc = use->step(); rc != SQLITE_DONE)
                return fail(rc);
        }
        return touch(parent, true);
    });
}

LONG Store::query_value(KeyId key, std::string_view folded, Row& row)
{
    Row use(query_value_);
    use->bind(1, key);
    use->bind_text(2, folded);
    if (const LONG status = step_status(use->step(), ERROR_KEY_DELETED); status != ERROR_SUCCESS)
        return status;
    if (use->text(1).data() == nullptr)
        return ERROR_FILE_NOT_FOUND;  // the key exists, the value does not
    row = std::move(use);
    return ERROR_SUCCESS;
}

LONG Store::set_value(KeyId key, std::string_view name, DWORD type, const unsigned char* data, std::size_t size)
{
    const std::string folded = fold(name);
    return write_transaction([&]() -> LONG {
        bool inserted = false;
        {
            sqlite::StatementUse update(update_value_);
            update->bind(1, key);
            update->bind_text(2, folded);
            update->bind(3, static_cast<std::int64_t>(type));
            update->bind_blob(4, data, size);
            if (const int rc = update->step(); rc != SQLITE_DONE)
                return fail(rc);
        }
        if (sqlite3_changes(db_.get()) == 0) {
            sqlite::StatementUse insert(insert_value_);
            insert->bind(1, key);
            insert->bind_text(2, name);
            insert->bind_text(3, folded);
            insert->bind(4, static_cast<std::int64_t>(type));
            insert->bind_blob(5, data, size);
            if (const int rc = insert->step(); rc != SQLITE_DONE)
                return fail(rc);
            inserted = true;
        }
        // Also the check that the key still exists: if it does not, the
        // transaction is rolled back with the orphan row in it.
        return touch(key, inserted);
    });
}

LONG Store::delete_value(KeyId key, std::string_view folded)
{
    return write_transaction([&]() -> LONG {
        {
            sqlite::StatementUse use(delete_value_);
            use->bind(1, key);
            use->bind_text(2, folded);
            if (const int rc = use->step(); rc != SQLITE_DONE)
                return fail(rc);
        }
        if (sqlite3_changes(db_.get()) == 0) {
            const LONG alive = check_alive(key);
            return alive == ERROR_SUCCESS ? ERROR_FILE_NOT_FOUND : alive;
        }
        return touch(key, true);
    });
}

LONG Store::entry_at(KeyId key, DWORD index, ListingCursor& cursor, ListingStatements& statements, Row& row)
{
    std::int64_t gen = 0;
    if (const LONG status = read_key(key, &gen, nullptr); status != ERROR_SUCCESS)
        return status;

    Row use;
    std::string bound;  // bound without a copy: must outlive the step
    if (cursor.generation == gen && (index == cursor.index || index == cursor.index + 1)) {
        bound = index == cursor.index ? cursor.fold : successor_bound(cursor.fold);
        use = Row(statements.by_seek);
        use->bind(1, key);
        use->bind_text(2, bound);
    } else {
        use = Row(statements.by_offset);
        use->bind(1, key);
        use->bind(2, static_cast<std::int64_t>(index));
    }
    if (const LONG status = step_status(use->step(), ERROR_NO_MORE_ITEMS); status != ERROR_SUCCESS)
        return status;
    cursor.generation = gen;
    cursor.index = index;
    cursor.fold = std::string(use->text(1));
    row = std::move(use);
    return ERROR_SUCCESS;
}

LONG Store::subkey_at(KeyId key, DWORD index, ListingCursor& cursor, Row& row)
{
    return entry_at(key, index, cursor, subkey_listing_, row);
}

LONG Store::value_at(KeyId key, DWORD index, ListingCursor& cursor, Row& row)
{
    return entry_at(key, index, cursor, value_listing_, row);
}

}  // namespace keywright::registry
