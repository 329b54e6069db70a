#include "schema.h"

#include "sqlite.h"
#include "status.h"

#include <string_view>

namespace keywright::registry {
namespace {

// Marks a database as a Keywright store ("KWRG").
constexpr std::int64_t application_id = 0x4B575247;

// Every change below a key that alters what its listings hold bumps the key's
// listing generation (gen). Times are FILETIMEs: 100-nanosecond steps since
// 1601, the Julian day 2305813.5. A key's last-write time is the latest of its
// own (set when it is made, and when a subkey or value is added or removed
// below it) and its values' (each value row carries the time it was written),
// so that overwriting a value writes that value's row alone.

constexpr std::string_view keys_table = R"sql(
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
)sql";

// The value table, under a name of the caller's choice. The time comes before
// the data, so that reading it never walks a large value's overflow pages.
std::string values_table(std::string_view name)
{
    return "CREATE TABLE " + std::string(name) +
           "(\n"
           "    key INTEGER NOT NULL,\n"
           "    name TEXT NOT NULL,\n"
           "    fold TEXT NOT NULL,\n"
           "    type INTEGER NOT NULL,\n"
           "    mtime INTEGER NOT NULL DEFAULT 0,\n"
           "    data BLOB NOT NULL\n"
           ");\n";
}

constexpr std::string_view values_index = "CREATE UNIQUE INDEX vals_by_key ON vals(key, fold);\n";

// The triggers that keep the tables consistent.
std::string triggers()
{
    const std::string now = "CAST((julianday('now') - 2305813.5) * 864000000000 AS INTEGER)";
    return R"sql(
-- Nothing is added below a key that is gone.
CREATE TRIGGER vals_need_key BEFORE INSERT ON vals
    WHEN NOT EXISTS (SELECT 1 FROM keys WHERE id = NEW.key)
    BEGIN SELECT RAISE(ABORT, 'key deleted'); END;
CREATE TRIGGER keys_need_parent BEFORE INSERT ON keys
    WHEN NOT EXISTS (SELECT 1 FROM keys WHERE id = NEW.parent)
    BEGIN SELECT RAISE(ABORT, 'key deleted'); END;
CREATE TRIGGER vals_inserted AFTER INSERT ON vals BEGIN
    UPDATE keys SET gen = gen + 1 WHERE id = NEW.key;
END;
CREATE TRIGGER vals_deleted AFTER DELETE ON vals BEGIN
    UPDATE keys SET gen = gen + 1, mtime = )sql" +
           now + R"sql( WHERE id = OLD.key;
END;
CREATE TRIGGER keys_inserted AFTER INSERT ON keys BEGIN
    UPDATE keys SET mtime = )sql" +
           now + R"sql( WHERE id = NEW.id;
    UPDATE keys SET gen = gen + 1, mtime = )sql" +
           now + R"sql( WHERE id = NEW.parent;
END;
CREATE TRIGGER keys_deleted AFTER DELETE ON keys BEGIN
    DELETE FROM vals WHERE key = OLD.id;
    UPDATE keys SET gen = gen + 1, mtime = )sql" +
           now + R"sql( WHERE id = OLD.parent;
END;
)sql";
}

int read_number(sqlite3* db, std::string_view sql, std::int64_t& out)
{
    sqlite::Statement statement;
    int rc = statement.prepare(db, sql);
    if (rc == SQLITE_OK && (rc = statement.step()) == SQLITE_ROW) {
        out = statement.int64(0);
        rc = SQLITE_OK;
    }
    return rc;
}

int set_layout(sqlite3* db, std::int64_t layout)
{
    return sqlite::exec(db, "PRAGMA user_version = " + std::to_string(layout));
}

// Drops every trigger, so that a step may rebuild the tables they name; the
// current ones are made again once the last step is done.
int drop_triggers(sqlite3* db)
{
    std::string drops;
    {
        sqlite::Statement names;
        int rc = names.prepare(db, "SELECT name FROM sqlite_master WHERE type = 'trigger'");
        if (rc != SQLITE_OK)
            return rc;
        while ((rc = names.step()) == SQLITE_ROW)
            drops += "DROP TRIGGER \"" + std::string(names.text(0)) + "\";";
        if (rc != SQLITE_DONE)
            return rc;
    }
    return sqlite::exec(db, drops);
}

// Layout 2 to 3: each value row gets its own last-write time (its key's time
// until now), placed before the data; a value's overwrite no longer touches
// its key's row.
int upgrade_from_2(sqlite3* db)
{
    return sqlite::exec(db, values_table("vals_3") +
                                "INSERT INTO vals_3(key, name, fold, type, mtime, data)\n"
                                "    SELECT v.key, v.name, v.fold, v.type, k.mtime, v.data\n"
                                "    FROM vals v JOIN keys k ON k.id = v.key;\n"
                                "DROP TABLE vals;\n"
                                "ALTER TABLE vals_3 RENAME TO vals;\n" +
                                std::string(values_index));
}

struct UpgradeStep {
    std::int64_t from;
    int (*apply)(sqlite3*);
};
constexpr UpgradeStep upgrade_steps[] = {
    {2, upgrade_from_2},
};
constexpr std::int64_t oldest_upgradable = 2;

// Runs every step from `layout` to the current one, and makes the current
// triggers. Inside the caller's transaction.
int upgrade(sqlite3* db, std::int64_t layout)
{
    int rc = drop_triggers(db);
    for (const UpgradeStep& step : upgrade_steps) {
        if (rc == SQLITE_OK && step.from >= layout)
            rc = step.apply(db);
    }
    if (rc == SQLITE_OK)
        rc = sqlite::exec(db, triggers());
    if (rc == SQLITE_OK)
        rc = set_layout(db, store_layout);
    return rc;
}

int create(sqlite3* db)
{
    int rc = sqlite::exec(db, std::string(keys_table) + values_table("vals") + std::string(values_index) + triggers());
    if (rc == SQLITE_OK)
        rc = sqlite::exec(db, "PRAGMA application_id = " + std::to_string(application_id));
    if (rc == SQLITE_OK)
        rc = set_layout(db, store_layout);
    return rc;
}

// Runs `body` in an immediate transaction: committed when it returns
// SQLITE_OK, rolled back otherwise.
template <class Body>
int in_transaction(sqlite3* db, Body&& body)
{
    int rc = sqlite::exec(db, "BEGIN IMMEDIATE");
    if (rc != SQLITE_OK)
        return rc;
    rc = body();
    const int end = sqlite::exec(db, rc == SQLITE_OK ? "COMMIT" : "ROLLBACK");
    return rc == SQLITE_OK ? end : rc;
}

constexpr const char* not_a_store = "the file is a database, but not a Keywright registry store";

}  // namespace

LONG prepare_schema(sqlite3* db, bool read_only, std::string& error)
{
    // Reading the header is the first access to the file: a file that is not
    // a database fails here, before anything has been written to it.
    std::int64_t app = 0, layout = 0;
    if (const int rc = read_number(db, "PRAGMA application_id", app); rc != SQLITE_OK)
        return status_from_sqlite(rc);
    if (app == 0 && !read_only) {
        // Possibly a new file: create the store, unless another process did
        // so first or the file is some other program's database. The page
        // size comes first (it applies only to a file still empty): a commit
        // writes each page it changes whole, and small pages make that cheap.
        std::int64_t objects = 0;
        int rc = sqlite::exec(db, "PRAGMA page_size = 1024");
        if (rc == SQLITE_OK) {
            rc = in_transaction(db, [&] {
                int step = read_number(db, "SELECT count(*) FROM sqlite_master", objects);
                if (step == SQLITE_OK)
                    step = read_number(db, "PRAGMA application_id", app);
                if (step == SQLITE_OK && app == 0 && objects == 0) {
                    step = create(db);
                    app = application_id;
                }
                return step;
            });
        }
        if (rc != SQLITE_OK)
            return status_from_sqlite(rc);
    }
    if (app != application_id) {
        error = app == 0 && read_only ? "the file is read-only and holds no registry store" : not_a_store;
        return ERROR_REGISTRY_CORRUPT;
    }
    if (const int rc = read_number(db, "PRAGMA user_version", layout); rc != SQLITE_OK)
        return status_from_sqlite(rc);
    if (layout == store_layout)
        return ERROR_SUCCESS;
    if (layout > store_layout || layout < oldest_upgradable) {
        error = "the store has layout version " + std::to_string(layout) + ", which this build (layout " +
                std::to_string(store_layout) + ") cannot read";
        return ERROR_REGISTRY_CORRUPT;
    }
    if (read_only) {
        error = "the store has the older layout version " + std::to_string(layout) +
                " and is read-only; open it once with write access to upgrade it";
        return ERROR_ACCESS_DENIED;
    }
    const int rc = in_transaction(db, [&] {
        // Another process may have upgraded it meanwhile.
        int step = read_number(db, "PRAGMA user_version", layout);
        if (step == SQLITE_OK && layout < store_layout)
            step = upgrade(db, layout);
        return step;
    });
    if (rc != SQLITE_OK) {
        error = std::string("upgrading the store from layout version ") + std::to_string(layout) +
                " failed: " + sqlite3_errmsg(db);
        return status_from_sqlite(rc);
    }
    return ERROR_SUCCESS;
}

}  // namespace keywright::registry
