// Whether a store file is sound: SQLite's integrity check, then the store's
// own rules (roots, parents, loops, counts, names, standard keys, triggers).

#include "base/names.h"
#include "base/status.h"
#include "maintenance/maintenance_connection.h"
#include "posix/registry_store.h"
#include "schema/schema.h"
#include "schema/schema_sql.h"

#include <algorithm>
#include <set>

namespace keywright::registry {
namespace {

// The most faults of one kind that a check lists by name.
constexpr int listed_faults = 20;

// Adds a line per row of `sql` (an id and a name) to `problems`, as
// `describe` words it; at most `listed_faults`, then a count.
template <class Describe>
int list_faults(sqlite3* db, std::string_view sql, std::vector<std::string>& problems, Describe describe)
{
    sqlite::Statement rows;
    int found = 0;
    int rc = rows.prepare(db, sql);
    if (rc == SQLITE_OK)
        rc = rows.each_row([&](const sqlite::Statement& row) {
            // found counts every faulty row, not only the listed ones, so the closing line is
            // exact: 25 rows give 20 described lines and then "... and 5 more like it".
            if (++found <= listed_faults)
                problems.push_back(describe(row.int64(0), std::string(row.text(1))));
        });
    if (found > listed_faults)
        problems.push_back("... and " + std::to_string(found - listed_faults) + " more like it");
    // Faults go into problems, not into the result: rc reports only SQLite failures, so a store
    // full of faults still returns SQLITE_OK.
    return rc;
}

// The store's own rules, beyond what SQLite checks.
int check_rules(sqlite3* db, std::vector<std::string>& problems)
{
    // Describes a key by its id, its name and its whole path as schema_sql::key_path spells it;
    // most of the rules below word their lines with it.
    auto key = [db](std::int64_t id, const std::string& name) {
        return "key " + std::to_string(id) + " '" + name + "' (" + schema_sql::key_path(db, id) + ")";
    };
    // Each of the three roots must sit at the top (parent 0). A missing one is a problem, but a
    // failing count returns at once.
    for (const KeyId root : {current_user_key, local_machine_key, users_key}) {
        std::int64_t found = 0;
        if (const int rc = schema_sql::read_number(
                db, "SELECT count(*) FROM keys WHERE parent = 0 AND id = " + std::to_string(root), found);
            rc != SQLITE_OK)
            return rc;
        if (found == 0)
            problems.push_back("the root key " + std::to_string(root) + " is missing");
    }
    // From here each rule runs only while rc is SQLITE_OK, so the first SQLite failure skips the
    // rest and is handed back to check_store.
    int rc =
        list_faults(db,
                    "SELECT id, name FROM keys WHERE parent = 0 AND id NOT IN (" + std::to_string(current_user_key) +
                        ", " + std::to_string(local_machine_key) + ", " + std::to_string(users_key) + ")",
                    problems, [&](auto id, const auto& name) { return key(id, name) + " is a root of its own"; });
    if (rc == SQLITE_OK)
        rc = list_faults(db, "SELECT id, name FROM keys WHERE parent <> 0 AND parent NOT IN (SELECT id FROM keys)",
                         problems, [&](auto id, const auto& name) { return key(id, name) + " has no parent key"; });
    // These are keys whose parent exists but that no root reaches. Keys with a missing parent were
    // caught just above, so what is left can only lie on a loop. UNION, not UNION ALL, lets the
    // recursion end even where keys form a loop.
    if (rc == SQLITE_OK)
        rc = list_faults(db,
                         "WITH RECURSIVE reached(id) AS (SELECT id FROM keys WHERE parent = 0 UNION SELECT k.id "
                         "FROM keys k JOIN reached r ON k.parent = r.id) "
                         "SELECT id, name FROM keys WHERE parent <> 0 AND parent IN (SELECT id FROM keys) "
                         "AND id NOT IN (SELECT id FROM reached)",
                         problems, [&](auto id, const auto& name) {
                             return "key " + std::to_string(id) + " '" + name + "' is in a loop of keys below no root";
                         });
    // A key's value_count must equal the number of its rows in vals.
    if (rc == SQLITE_OK)
        rc = list_faults(db,
                         "SELECT id, name FROM keys k WHERE value_count <> (SELECT count(*) FROM vals v WHERE v.key = "
                         "k.id)",
                         problems, [&](auto id, const auto& name) { return key(id, name) + " miscounts its values"; });
    // A longest length may be unknown (NULL), never wrong.
    std::string misstated = "SELECT id, name FROM keys k WHERE 0";
    // Builds "WHERE 0 OR col <> walk OR ...". The leading 0 lets every measure be added the same
    // way, and with no measures the query selects nothing. A NULL column makes <> yield NULL,
    // never true, so an unknown length is not flagged.
    for (const auto& [column, walk] : schema_sql::measure_walks("k.id"))
        misstated.append(" OR ").append(column).append(" <> ").append(walk);
    if (rc == SQLITE_OK)
        rc = list_faults(db, misstated, problems, [&](auto id, const auto& name) {
            return key(id, name) + " misstates what it holds (its subkeys, or its longest names or data)";
        });
    if (rc == SQLITE_OK)
        rc = list_faults(db, "SELECT key, name FROM vals WHERE key NOT IN (SELECT id FROM keys)", problems,
                         [](auto id, const auto& name) {
                             return "the value '" + name + "' belongs to key " + std::to_string(id) +
                                    ", which does not exist";
                         });
    // Names and their folded forms in step, and within the limits.
    struct NameRule {
        const char* sql;
        const char* kind;
        std::size_t limit;
    };
    // Column 0 is the owning key's id in both queries, and column 2 is the stored fold, compared
    // byte for byte with fold(name). Root keys (parent 0) are left out.
    for (const NameRule& rule : {NameRule{"SELECT id, name, fold FROM keys WHERE parent <> 0", "key", max_key_name},
                                 NameRule{"SELECT key, name, fold FROM vals", "value", max_value_name}}) {
        sqlite::Statement rows;
        int found = 0;
        if (rc == SQLITE_OK)
            rc = rows.prepare(db, rule.sql);
        if (rc == SQLITE_OK)
            rc = rows.each_row([&](const sqlite::Statement& row) {
                const std::string_view name = row.text(1);
                const bool folded_right = fold(name) == row.blob_bytes(2);
                const bool within = within_limit(name, rule.limit);
                // Only faulty rows are counted. A name that is both too long and misfolded is
                // reported as misfolded, since folded_right decides the wording.
                if ((!folded_right || !within) && ++found <= listed_faults)
                    problems.push_back(
                        std::string("the ") + rule.kind + " '" + std::string(name) + "' of key " +
                        std::to_string(row.int64(0)) +
                        (folded_right ? " is longer than names may be" : " has a folded form out of step"));
            });
        // This is the same closing line as list_faults gives, for names beyond the first 20.
        if (found > listed_faults)
            problems.push_back("... and " + std::to_string(found - listed_faults) + " more like it");
    }
    // The standard keys, and the triggers that keep the tables consistent.
    for (const StandardKey& standard : standard_keys) {
        KeyId found = 0;
        if (rc == SQLITE_OK)
            rc = schema_sql::find_path(db, standard.root, standard.path, false, found);
        // The check relies on found staying 0 when find_path reaches no such key. Lookup failures
        // instead end the loop's work through rc.
        if (rc == SQLITE_OK && found == 0)
            problems.push_back("the standard key " + schema_sql::key_path(db, standard.root) + "\\" +
                               std::string(standard.path) + " is missing");
    }
    // Every name in schema_sql::trigger_names must be among the store's triggers. Triggers the
    // store has beyond those are not reported.
    std::set<std::string> triggers;
    sqlite::Statement names;
    if (rc == SQLITE_OK)
        rc = names.prepare(db, "SELECT name FROM sqlite_master WHERE type = 'trigger'");
    if (rc == SQLITE_OK)
        rc = names.each_row([&](const sqlite::Statement& row) { triggers.emplace(row.text(0)); });
    if (rc == SQLITE_OK) {
        for (const std::string_view expected : schema_sql::trigger_names) {
            if (triggers.count(std::string(expected)) == 0)
                problems.push_back("the trigger " + std::string(expected) + " is missing");
        }
    }
    return rc;
}

}  // namespace

LONG check_store(const std::string& path, std::vector<std::string>& problems, std::string& error)
{
    return guarded(
        [&]() -> LONG {
            // Problems from an earlier call are cleared before the store is even opened, so a
            // failed open leaves the list empty.
            problems.clear();
            sqlite::Connection db;
            if (const LONG status = open_store_file(path, false, db, error); status != ERROR_SUCCESS)
                return status;
            // One snapshot for every look, while other processes write on.
            int rc = sqlite::exec(db.get(), "BEGIN");
            sqlite::Statement integrity;
            if (rc == SQLITE_OK)
                rc = integrity.prepare(db.get(), "PRAGMA integrity_check");
            if (rc == SQLITE_OK)
                rc = integrity.each_row([&](const sqlite::Statement& row) {
                    // One row may hold several faults, a line each.
                    std::string_view text = row.text(0);
                    // A lone "ok" row is SQLite's way of saying it found nothing.
                    if (text == "ok")
                        return;
                    while (!text.empty()) {
                        // If there is no newline, find gives npos and min turns it into the text's
                        // size, so the last line is taken whole. Empty lines (end 0) are skipped.
                        const std::size_t end = std::min(text.find('\n'), text.size());
                        if (end > 0)
                            problems.emplace_back(text.substr(0, end));
                        // Without the min, the last piece, which has no newline after it, would
                        // ask remove_prefix to go one past the end.
                        text.remove_prefix(std::min(end + 1, text.size()));
                    }
                });
            // The store's own rules run only when SQLite's integrity check reported nothing.
            if (rc == SQLITE_OK && problems.empty())
                rc = check_rules(db.get(), problems);
            // The read snapshot is ended whatever rc is. COMMIT's own result is ignored, so the
            // outcome reflects rc alone.
            sqlite::exec(db.get(), "COMMIT");
            // Problems found still give ERROR_SUCCESS. Only a SQLite failure turns into another
            // status, with its message in error.
            return sqlite_outcome(rc, path, db.get(), error);
        },
        error);
}

}  // namespace keywright::registry
