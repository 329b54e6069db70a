#include "schema/schema.h"

#include "base/names.h"
#include "base/sqlite.h"
#include "base/status.h"
#include "schema/schema_sql.h"
#include "schema/upgrade.h"

#include <utility>

namespace keywright::registry {
namespace {

using schema_sql::read_number;

// The tables, the roots that are keys of their own and the standard keys; the
// triggers come last, as the roots have no parent for them to find, and so the
// keys are measured once they are made.
int create(sqlite3* db)
{
    int rc = sqlite::exec(db, schema_sql::keys_table("keys") + std::string(schema_sql::keys_index) +
                                  schema_sql::values_table("vals") + std::string(schema_sql::values_index));
    sqlite::Statement root;
    if (rc == SQLITE_OK)
        rc = root.prepare(db, schema_sql::insert_key());
    for (const auto& [id, name] : {std::pair<KeyId, std::string_view>{current_user_key, "HKEY_CURRENT_USER"},
                                   std::pair<KeyId, std::string_view>{local_machine_key, "HKEY_LOCAL_MACHINE"},
                                   std::pair<KeyId, std::string_view>{users_key, "HKEY_USERS"}}) {
        if (rc != SQLITE_OK)
            break;
        const std::string folded = fold(name);
        root.bind(1, KeyId{0});  // a root has no parent
        root.bind_text(2, name);
        root.bind_blob(3, folded);
        root.bind(4, id);
        rc = root.execute();
    }
    if (rc == SQLITE_OK)
        rc = schema_sql::make_standard_keys(db);
    if (rc == SQLITE_OK)
        rc = sqlite::exec(db, schema_sql::triggers());
    if (rc == SQLITE_OK)
        rc = sqlite::exec(db, schema_sql::measure_keys());
    if (rc == SQLITE_OK)
        rc = sqlite::exec(db, "PRAGMA application_id = " + std::to_string(schema_sql::application_id));
    if (rc == SQLITE_OK)
        rc = sqlite::exec(db, "PRAGMA user_version = " + std::to_string(store_layout));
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

// Why a file without a store's mark is refused.
std::string no_store_reason(sqlite3* db, bool may_write)
{
    if (!may_write)
        return "the file is read-only and holds no registry store";
    std::int64_t objects = 0;
    if (read_number(db, "SELECT count(*) FROM sqlite_master", objects) == SQLITE_OK && objects == 0)
        return "the file is not a Keywright registry store (it is empty, or a database without tables); "
               "it was left as it is (remove it, if it is yours to remove, and a new store is made there)";
    return not_a_store;
}

}  // namespace

LONG prepare_schema(sqlite3* db, bool may_write, bool may_initialise, std::string& error,
                    std::vector<std::string>& notes)
{
    // Reading the header is the first access to the file: a file that is not
    // a database fails here, before anything has been written to it.
    std::int64_t app = 0, layout = 0;
    if (const int rc = read_number(db, "PRAGMA application_id", app); rc != SQLITE_OK)
        return status_from_sqlite(rc);
    if (app == 0 && may_write && may_initialise) {
        // Possibly a new file: create the store, unless another process did
        // so first or the file is some other program's database. The page
        // size comes first (it applies only to a file still empty): pages of
        // the system's size make the B-trees shallow and let a listing read
        // few pages, and keep rows of up to 4 KB on one page, for a commit
        // that writes each page it changes whole (a one-value write costs
        // about 6% more than with 1 KiB pages).
        std::int64_t objects = 0;
        int rc = sqlite::exec(db, "PRAGMA page_size = 4096");
        if (rc == SQLITE_OK) {
            rc = in_transaction(db, [&] {
                int step = read_number(db, "SELECT count(*) FROM sqlite_master", objects);
                if (step == SQLITE_OK)
                    step = read_number(db, "PRAGMA application_id", app);
                if (step == SQLITE_OK && app == 0 && objects == 0) {
                    step = create(db);
                    app = schema_sql::application_id;
                }
                return step;
            });
        }
        if (rc != SQLITE_OK)
            return status_from_sqlite(rc);
    }
    if (app != schema_sql::application_id) {
        error = app == 0 ? no_store_reason(db, may_write) : not_a_store;
        return ERROR_REGISTRY_CORRUPT;
    }
    if (const int rc = read_number(db, "PRAGMA user_version", layout); rc != SQLITE_OK)
        return status_from_sqlite(rc);
    if (layout == store_layout)
        return ERROR_SUCCESS;
    if (layout > store_layout || layout < oldest_upgradable_layout) {
        error = "the store has layout version " + std::to_string(layout) + ", which this build (layout " +
                std::to_string(store_layout) + ") cannot read";
        return ERROR_REGISTRY_CORRUPT;
    }
    if (!may_write) {
        error = "the store has the older layout version " + std::to_string(layout) +
                " and is read-only; open it once with write access to upgrade it";
        return ERROR_ACCESS_DENIED;
    }
    const int rc = in_transaction(db, [&] {
        // Another process may have upgraded it meanwhile.
        notes.clear();
        int step = read_number(db, "PRAGMA user_version", layout);
        if (step == SQLITE_OK && layout < store_layout)
            step = upgrade_layout(db, layout, notes);
        return step;
    });
    if (rc != SQLITE_OK) {
        notes.clear();
        error = std::string("upgrading the store from layout version ") + std::to_string(layout) +
                " failed: " + sqlite::error_message(db, rc);
        return status_from_sqlite(rc);
    }
    return ERROR_SUCCESS;
}

}  // namespace keywright::registry
