#include "store.h"

#include "names.h"

#include <cstring>

namespace keywright::registry {
namespace {

// Marks a database as a Keywright store ("KWRG"), and the layout it has
// (version 2: triggers keep listing generations and last-write times).
constexpr std::int64_t application_id = 0x4B575247;
constexpr std::int64_t schema_version = 2;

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
INSERT INTO keys(id, parent, name, fold) VALUES
    (1, 0, 'HKEY_CLASSES_ROOT', 'hkey_classes_root'),
    (2, 0, 'HKEY_CURRENT_USER', 'hkey_current_user'),
    (3, 0, 'HKEY_LOCAL_MACHINE', 'hkey_local_machine'),
    (4, 0, 'HKEY_USERS', 'hkey_users'),
    (5, 0, 'HKEY_CURRENT_CONFIG', 'hkey_current_config');
CREATE TABLE vals(
    key INTEGER NOT NULL,
    name TEXT NOT NULL,
    fold TEXT NOT NULL,
    type INTEGER NOT NULL,
    data BLOB NOT NULL
);
CREATE UNIQUE INDEX vals_by_key ON vals(key, fold);
-- Nothing is added below a key that is gone.
CREATE TRIGGER vals_need_key BEFORE INSERT ON vals
    WHEN NOT EXISTS (SELECT 1 FROM keys WHERE id = NEW.key)
    BEGIN SELECT RAISE(ABORT, 'key deleted'); END;
CREATE TRIGGER keys_need_parent BEFORE INSERT ON keys
    WHEN NOT EXISTS (SELECT 1 FROM keys WHERE id = NEW.parent)
    BEGIN SELECT RAISE(ABORT, 'key deleted'); END;
-- Every change below a key bumps its listing generation and its last-write
-- time (FILETIME: 100-nanosecond steps since 1601, the Julian day 2305813.5).
CREATE TRIGGER vals_inserted AFTER INSERT ON vals BEGIN
    UPDATE keys SET gen = gen + 1, mtime = CAST((julianday('now') - 2305813.5) * 864000000000 AS INTEGER)
        WHERE id = NEW.key;
END;
CREATE TRIGGER vals_updated AFTER UPDATE ON vals BEGIN
    UPDATE keys SET gen = gen + 1, mtime = CAST((julianday('now') - 2305813.5) * 864000000000 AS INTEGER)
        WHERE id = NEW.key;
END;
CREATE TRIGGER vals_deleted AFTER DELETE ON vals BEGIN
    UPDATE keys SET gen = gen + 1, mtime = CAST((julianday('now') - 2305813.5) * 864000000000 AS INTEGER)
        WHERE id = OLD.key;
END;
CREATE TRIGGER keys_inserted AFTER INSERT ON keys BEGIN
    UPDATE keys SET mtime = CAST((julianday('now') - 2305813.5) * 864000000000 AS INTEGER) WHERE id = NEW.id;
    UPDATE keys SET gen = gen + 1, mtime = CAST((julianday('now') - 2305813.5) * 864000000000 AS INTEGER)
        WHERE id = NEW.parent;
END;
CREATE TRIGGER keys_deleted AFTER DELETE ON keys BEGIN
    DELETE FROM vals WHERE key = OLD.id;
    UPDATE keys SET gen = gen + 1, mtime = CAST((julianday('now') - 2305813.5) * 864000000000 AS INTEGER)
        WHERE id = OLD.parent;
END;
PRAGMA application_id = 1264013895;
PRAGMA user_version = 2;
)sql";

static_assert(application_id == 1264013895, "the schema text spells the application id out");

// Values up to this size are kept in the read cache; larger ones are read
// through each time.
constexpr std::size_t cacheable_value_size = std::size_t{64} * 1024;
// The cache is emptied when it holds this many entries.
constexpr std::size_t cache_capacity = 65536;
// A listing window holds up to this many entries, and stops early once it
// holds this much data.
constexpr std::size_t window_entries = 64;
constexpr std::size_t window_bytes = std::size_t{256} * 1024;

// Cache keys: a key id and a folded name.
std::string cache_key(KeyId key, std::string_view folded)
{
    std::string joined(sizeof key, '\0');
    std::memcpy(joined.data(), &key, sizeof key);
    joined.append(folded);
    return joined;
}

Entry entry_from(const sqlite::Statement& row)
{
    Entry entry;
    entry.name = std::string(row.text(0));
    entry.fold = std::string(row.text(1));
    entry.number = row.int64(2);
    if (const unsigned char* data = row.blob(3))
        entry.data.assign(reinterpret_cast<const char*>(data), row.bytes(3));
    return entry;
}

}  // namespace

LONG Store::fail(int sqlite_code)
{
    switch (sqlite_code & 0xff) {
    case SQLITE_NOMEM:
        return ERROR_OUTOFMEMORY;
    case SQLITE_TOOBIG:
        return ERROR_INVALID_PARAMETER;
    case SQLITE_CONSTRAINT:
        // Only the triggers' refusal to add below a deleted key raises one.
        return ERROR_KEY_DELETED;
    case SQLITE_READONLY:
        return ERROR_ACCESS_DENIED;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        return ERROR_REGISTRY_CORRUPT;
    default:
        return ERROR_REGISTRY_IO_FAILED;
    }
}

bool Store::read_only() const
{
    return db_ && sqlite3_db_readonly(db_.get(), "main") == 1;
}

LONG Store::open(const std::string& path)
{
    in_batch_ = false;
    commits_.stop();
    forget_cache();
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
        return status;
    }
    // An in-memory store is this connection's alone: only its own writes
    // change it, and they empty the cache themselves.
    cache_enabled_ = path == ":memory:" || commits_.watch(db_.get());
    return ERROR_SUCCESS;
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
        // so first or the file is some other program's database. Its page
        // size comes first (it only applies to a file still empty): every
        // commit writes each page it changes whole to the WAL, a value write
        // changes three, and small pages make that cheap.
        if ((rc = sqlite::exec(db, "PRAGMA page_size = 1024")) != SQLITE_OK ||
            (rc = sqlite::exec(db, "BEGIN IMMEDIATE")) != SQLITE_OK)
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
    // A read in WAL mode makes sure the WAL index ("-shm") exists to be watched.
    if ((rc = read_pragma("SELECT count(*) FROM keys WHERE id = 1", objects)) != SQLITE_OK)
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
        {&read_key_, "SELECT gen, parent FROM keys WHERE id = ?1"},
        {&find_child_, "SELECT id FROM keys WHERE parent = ?1 AND fold = ?2"},
        {&insert_key_, "INSERT INTO keys(parent, name, fold) VALUES (?1, ?2, ?3)"},
        {&has_subkeys_, "SELECT 1 FROM keys WHERE parent = ?1 LIMIT 1"},
        {&delete_key_, "DELETE FROM keys WHERE id = ?1"},
        {&query_value_,
         "SELECT v.name, v.fold, v.type, v.data FROM keys k LEFT JOIN vals v ON v.key = k.id AND v.fold = ?2 "
         "WHERE k.id = ?1"},
        {&upsert_value_, "INSERT INTO vals(key, name, fold, type, data) VALUES (?1, ?2, ?3, ?4, ?5) "
                         "ON CONFLICT(key, fold) DO UPDATE SET type = excluded.type, data = excluded.data"},
        {&delete_value_, "DELETE FROM vals WHERE key = ?1 AND fold = ?2"},
        {&subkey_listing_.by_offset,
         "SELECT name, fold, mtime, NULL FROM keys WHERE parent = ?1 ORDER BY fold LIMIT ?3 OFFSET ?2"},
        {&subkey_listing_.by_seek,
         "SELECT name, fold, mtime, NULL FROM keys WHERE parent = ?1 AND fold > ?2 ORDER BY fold LIMIT ?3"},
        {&value_listing_.by_offset,
         "SELECT name, fold, type, data FROM vals WHERE key = ?1 ORDER BY fold LIMIT ?3 OFFSET ?2"},
        {&value_listing_.by_seek,
         "SELECT name, fold, type, data FROM vals WHERE key = ?1 AND fold > ?2 ORDER BY fold LIMIT ?3"},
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

LONG Store::step_status(int rc, LONG when_no_row)
{
    if (rc == SQLITE_ROW)
        return ERROR_SUCCESS;
    return rc == SQLITE_DONE ? when_no_row : fail(rc);
}

void Store::forget_cache()
{
    children_.clear();
    keys_.clear();
    values_.clear();
    ++epoch_;
}

void Store::revalidate()
{
    // Emptied when it is off or full, and when another process has committed.
    if (!cache_enabled_ || children_.size() + keys_.size() + values_.size() > cache_capacity ||
        (commits_.is_watching() && commits_.changed()))
        forget_cache();
}

LONG Store::after_write(int rc)
{
    forget_cache();
    return rc == SQLITE_DONE ? ERROR_SUCCESS : fail(rc);
}

template <class Body>
LONG Store::write_transaction(Body&& body)
{
    // Inside a batch each write is a savepoint, so that a failed write is
    // undone alone and the batch decides about the rest.
    const bool nested = in_batch_;
    if (const int rc = run(nested ? savepoint_ : begin_); rc != SQLITE_DONE)
        return fail(rc);
    // Holding the write lock now: whatever was committed before is visible,
    // and the cache must not hide it.
    revalidate();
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
    forget_cache();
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
    forget_cache();
    if (commit) {
        if (const int rc = run(commit_); rc == SQLITE_DONE)
            return ERROR_SUCCESS;
        else if (sqlite3_get_autocommit(db_.get()))
            return fail(rc);
    }
    run(rollback_);
    return commit ? ERROR_REGISTRY_IO_FAILED : ERROR_SUCCESS;
}

LONG Store::read_key(KeyId key, KeyRow& row)
{
    if (const auto cached = keys_.find(key); cached != keys_.end()) {
        if (!cached->second)
            return ERROR_KEY_DELETED;
        row = *cached->second;
        return ERROR_SUCCESS;
    }
    sqlite::StatementUse use(read_key_);
    use->bind(1, key);
    const LONG status = step_status(use->step(), ERROR_KEY_DELETED);
    if (status == ERROR_SUCCESS) {
        row = KeyRow{use->int64(0), use->int64(1)};
        keys_[key] = row;
    } else if (status == ERROR_KEY_DELETED) {
        keys_[key] = std::nullopt;
    }
    return status;
}

LONG Store::check_alive(KeyId key)
{
    revalidate();
    KeyRow ignored;
    return read_key(key, ignored);
}

LONG Store::find_child(KeyId parent, std::string_view folded, KeyId& child)
{
    std::string cache = cache_key(parent, folded);
    if (const auto cached = children_.find(cache); cached != children_.end()) {
        if (cached->second == 0)
            return ERROR_FILE_NOT_FOUND;
        child = cached->second;
        return ERROR_SUCCESS;
    }
    sqlite::StatementUse use(find_child_);
    use->bind(1, parent);
    use->bind_text(2, folded);
    const LONG status = step_status(use->step(), ERROR_FILE_NOT_FOUND);
    if (status == ERROR_SUCCESS)
        child = use->int64(0);
    if (status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND)
        children_.emplace(std::move(cache), status == ERROR_SUCCESS ? child : 0);
    return status;
}

LONG Store::find_key(KeyId start, const std::vector<std::string_view>& path, KeyId& found)
{
    revalidate();
    KeyId current = start;
    for (const auto component : path) {
        const LONG status = find_child(current, fold(component), current);
        if (status == ERROR_FILE_NOT_FOUND && current == start) {
            // Nothing below a deleted key can be found; say which it is.
            KeyRow ignored;
            const LONG alive = read_key(start, ignored);
            return alive == ERROR_SUCCESS ? ERROR_FILE_NOT_FOUND : alive;
        }
        if (status != ERROR_SUCCESS)
            return status;
    }
    // A found child proves its parents alive; an empty path proves nothing.
    if (path.empty()) {
        KeyRow ignored;
        if (const LONG alive = read_key(start, ignored); alive != ERROR_SUCCESS)
            return alive;
    }
    found = current;
    return ERROR_SUCCESS;
}

LONG Store::create_key(KeyId start, const std::vector<std::string_view>& path, KeyId& created)
{
    // Most creates open a key that exists: that needs no write.
    if (find_key(start, path, created) == ERROR_SUCCESS)
        return ERROR_SUCCESS;
    return write_transaction([&]() -> LONG {
        KeyRow ignored;
        if (const LONG alive = read_key(start, ignored); alive != ERROR_SUCCESS)
            return alive;
        KeyId current = start;
        for (const auto component : path) {
            const std::string folded = fold(component);
            const LONG status = find_child(current, folded, current);
            if (status == ERROR_FILE_NOT_FOUND) {
                sqlite::StatementUse insert(insert_key_);
                insert->bind(1, current);
                insert->bind_text(2, component);
                insert->bind_text(3, folded);
                if (const int rc = insert->step(); rc != SQLITE_DONE)
                    return fail(rc);
                current = sqlite3_last_insert_rowid(db_.get());
            } else if (status != ERROR_SUCCESS) {
                return status;
            }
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
        KeyRow row;
        if (const LONG status = read_key(target, row); status != ERROR_SUCCESS)
            return status;
        if (row.parent == 0)
            return ERROR_ACCESS_DENIED;  // a root cannot be deleted
        {
            sqlite::StatementUse use(has_subkeys_);
            use->bind(1, target);
            const int rc = use->step();
            if (rc == SQLITE_ROW)
                return ERROR_ACCESS_DENIED;  // it has subkeys
            if (rc != SQLITE_DONE)
                return fail(rc);
        }
        // The key's values and its parent's generation follow by trigger.
        sqlite::StatementUse use(delete_key_);
        use->bind(1, target);
        const int rc = use->step();
        return rc == SQLITE_DONE ? ERROR_SUCCESS : fail(rc);
    });
}

LONG Store::query_value(KeyId key, std::string_view folded, const Entry*& value)
{
    revalidate();
    std::string cache = cache_key(key, folded);
    if (const auto cached = values_.find(cache); cached != values_.end()) {
        if (!cached->second)
            return ERROR_FILE_NOT_FOUND;
        value = &*cached->second;
        return ERROR_SUCCESS;
    }
    sqlite::StatementUse use(query_value_);
    use->bind(1, key);
    use->bind_text(2, folded);
    if (const LONG status = step_status(use->step(), ERROR_KEY_DELETED); status != ERROR_SUCCESS)
        return status;
    if (use->text(1).data() == nullptr) {
        values_.emplace(std::move(cache), std::nullopt);  // the key exists, the value does not
        return ERROR_FILE_NOT_FOUND;
    }
    Entry entry = entry_from(*use.operator->());
    if (entry.data.size() > cacheable_value_size) {
        uncached_ = std::move(entry);
        value = &uncached_;
    } else {
        value = &*values_.emplace(std::move(cache), std::move(entry)).first->second;
    }
    return ERROR_SUCCESS;
}

LONG Store::set_value(KeyId key, std::string_view name, DWORD type, const unsigned char* data, std::size_t size)
{
    // One statement, atomic by itself; the key's generation and last-write
    // time follow by trigger, and a deleted key refuses the row.
    const std::string folded = fold(name);
    sqlite::StatementUse upsert(upsert_value_);
    upsert->bind(1, key);
    upsert->bind_text(2, name);
    upsert->bind_text(3, folded);
    upsert->bind(4, static_cast<std::int64_t>(type));
    upsert->bind_blob(5, data, size);
    return after_write(upsert->step());
}

LONG Store::delete_value(KeyId key, std::string_view folded)
{
    int rc = SQLITE_DONE;
    {
        sqlite::StatementUse use(delete_value_);
        use->bind(1, key);
        use->bind_text(2, folded);
        rc = use->step();
    }
    const bool deleted = rc == SQLITE_DONE && sqlite3_changes(db_.get()) > 0;
    if (const LONG status = after_write(rc); status != ERROR_SUCCESS || deleted)
        return status;
    KeyRow ignored;
    const LONG alive = read_key(key, ignored);
    return alive == ERROR_SUCCESS ? ERROR_FILE_NOT_FOUND : alive;
}

LONG Store::fill_window(KeyId key, DWORD index, ListingCursor& cursor, ListingStatements& statements)
{
    KeyRow row;
    if (const LONG status = read_key(key, row); status != ERROR_SUCCESS)
        return status;
    // Continuing where the window ended, over entries that have not changed
    // since, is one index seek; anything else counts from the start.
    const bool continues =
        cursor.generation == row.generation && !cursor.window.empty() && index == cursor.first + cursor.window.size();
    const std::string last = continues ? cursor.window.back().fold : std::string();
    sqlite::StatementUse use(continues ? statements.by_seek : statements.by_offset);
    use->bind(1, key);
    if (continues)
        use->bind_text(2, last);
    else
        use->bind(2, static_cast<std::int64_t>(index));
    // Without a cache there is no telling whether a window still holds at the
    // next step, so it holds one entry.
    const std::size_t limit = cache_enabled_ ? window_entries : 1;
    use->bind(3, static_cast<std::int64_t>(limit));

    cursor.window.clear();
    cursor.first = index;
    cursor.generation = row.generation;
    cursor.epoch = epoch_;
    std::size_t bytes = 0;
    int rc = SQLITE_ROW;
    while (bytes < window_bytes && (rc = use->step()) == SQLITE_ROW) {
        cursor.window.push_back(entry_from(*use.operator->()));
        bytes += cursor.window.back().data.size() + cursor.window.back().name.size();
    }
    // A window cut short by its row limit says nothing about the end.
    cursor.reaches_end = rc == SQLITE_DONE && cursor.window.size() < limit;
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        cursor.window.clear();
        cursor.epoch = 0;
        return fail(rc);
    }
    return ERROR_SUCCESS;
}

LONG Store::entry_at(KeyId key, DWORD index, ListingCursor& cursor, ListingStatements& statements, const Entry*& entry)
{
    revalidate();
    const bool window_current = cursor.epoch == epoch_;
    const bool in_window = index >= cursor.first && index - cursor.first < cursor.window.size();
    if (!(window_current && in_window)) {
        if (window_current && cursor.reaches_end && index >= cursor.first)
            return ERROR_NO_MORE_ITEMS;
        if (const LONG status = fill_window(key, index, cursor, statements); status != ERROR_SUCCESS)
            return status;
        if (cursor.window.empty())
            return ERROR_NO_MORE_ITEMS;
    }
    entry = &cursor.window[index - cursor.first];
    return ERROR_SUCCESS;
}

LONG Store::subkey_at(KeyId key, DWORD index, ListingCursor& cursor, const Entry*& entry)
{
    return entry_at(key, index, cursor, subkey_listing_, entry);
}

LONG Store::value_at(KeyId key, DWORD index, ListingCursor& cursor, const Entry*& entry)
{
    return entry_at(key, index, cursor, value_listing_, entry);
}

}  // namespace keywright::registry
