#include "schema/upgrade.h"

#include "base/names.h"
#include "base/sqlite.h"
#include "schema/schema.h"
#include "schema/schema_sql.h"

#include <string_view>
#include <utility>

namespace keywright::registry {
namespace {

using schema_sql::read_number;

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
        rc = names.each_row(
            [&](const sqlite::Statement& row) { drops += "DROP TRIGGER \"" + std::string(row.text(0)) + "\";"; });
        if (rc != SQLITE_OK)
            return rc;
    }
    return sqlite::exec(db, drops);
}

// Layout 2 to 3: each value row gets its own last-write time (its key's time
// until now), placed before the data; a value's overwrite no longer touches
// its key's row.
int upgrade_from_2(sqlite3* db, std::vector<std::string>& /*notes*/)
{
    return sqlite::exec(db, schema_sql::values_table("vals_3") +
                                "INSERT INTO vals_3(key, name, fold, type, mtime, data)\n"
                                "    SELECT v.key, v.name, v.fold, v.type, k.mtime, v.data\n"
                                "    FROM vals v JOIN keys k ON k.id = v.key;\n"
                                "DROP TABLE vals;\n"
                                "ALTER TABLE vals_3 RENAME TO vals;\n" +
                                std::string(schema_sql::values_index));
}

// Layout 3 to 4, in SQL: the names' fold as an SQL function.
void fold_function(sqlite3_context* context, int /*count*/, sqlite3_value** arguments)
{
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(arguments[0]));
    const std::string folded = fold(text ? std::string_view(text, sqlite3_value_bytes(arguments[0])) : "");
    sqlite3_result_blob64(context, folded.data(), folded.size(), SQLITE_TRANSIENT);
}

// `name` cut short, at a character boundary, so that `suffix` fits after it
// within `limit` UTF-16 code units.
std::string with_suffix(std::string name, const std::string& suffix, std::size_t limit)
{
    const std::size_t suffix_units = utf16_length(suffix);
    std::size_t units = utf16_length(name);
    while (!name.empty() && units + suffix_units > limit) {
        std::size_t cut = name.size() - 1;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
            --cut;
        units -= utf16_length(std::string_view(name).substr(cut));
        name.resize(cut);
    }
    return name + suffix;
}

// Names of one kind (keys below a parent, or values of a key) that fold
// alike: all but the first made are renamed "NAME (renamed N)".
struct ClashTable {
    const char* kind;     // for the notes: "key" or "value"
    const char* groups;   // owner and fold of each group of two or more
    const char* members;  // id and name of a group's members (?1 owner, ?2 fold), first made first
    const char* taken;    // whether a fold is taken below an owner
    const char* rename;   // ?1 id, ?2 name, ?3 fold
    std::size_t limit;    // longest name, in UTF-16 code units
};

constexpr ClashTable key_clashes = {
    "key",
    "SELECT parent, fold FROM keys GROUP BY parent, fold HAVING count(*) > 1",
    "SELECT id, name FROM keys WHERE parent = ?1 AND fold = ?2 ORDER BY id",
    "SELECT 1 FROM keys WHERE parent = ?1 AND fold = ?2",
    "UPDATE keys SET name = ?2, fold = ?3 WHERE id = ?1",
    max_key_name,
};
constexpr ClashTable value_clashes = {
    "value",
    "SELECT key, fold FROM vals GROUP BY key, fold HAVING count(*) > 1",
    "SELECT rowid, name FROM vals WHERE key = ?1 AND fold = ?2 ORDER BY rowid",
    "SELECT 1 FROM vals WHERE key = ?1 AND fold = ?2",
    "UPDATE vals SET name = ?2, fold = ?3 WHERE rowid = ?1",
    max_value_name,
};

int rename_clashes(sqlite3* db, const ClashTable& table, std::vector<std::string>& notes)
{
    std::vector<std::pair<KeyId, std::string>> groups;
    {
        sqlite::Statement statement;
        int rc = statement.prepare(db, table.groups);
        if (rc != SQLITE_OK)
            return rc;
        rc = statement.each_row(
            [&](const sqlite::Statement& row) { groups.emplace_back(row.int64(0), std::string(row.blob_bytes(1))); });
        if (rc != SQLITE_OK)
            return rc;
    }
    sqlite::Statement members, taken, rename;
    int rc = SQLITE_OK;
    if ((rc = members.prepare(db, table.members)) != SQLITE_OK || (rc = taken.prepare(db, table.taken)) != SQLITE_OK ||
        (rc = rename.prepare(db, table.rename)) != SQLITE_OK)
        return rc;
    for (const auto& [owner, folded] : groups) {
        std::vector<std::pair<std::int64_t, std::string>> names;
        members.bind(1, owner);
        members.bind_blob(2, folded);
        rc = members.each_row(
            [&](const sqlite::Statement& row) { names.emplace_back(row.int64(0), std::string(row.text(1))); });
        members.reset();
        if (rc != SQLITE_OK)
            return rc;
        int number = 0;
        for (std::size_t i = 1; i < names.size(); ++i) {
            std::string renamed, renamed_fold;
            for (bool free = false; !free;) {
                renamed = with_suffix(names[i].second, " (renamed " + std::to_string(++number) + ")", table.limit);
                renamed_fold = fold(renamed);
                taken.bind(1, owner);
                taken.bind_blob(2, renamed_fold);
                rc = taken.step();
                taken.reset();
                if (rc != SQLITE_ROW && rc != SQLITE_DONE)
                    return rc;
                free = rc == SQLITE_DONE;
            }
            rename.bind(1, names[i].first);
            rename.bind_text(2, renamed);
            rename.bind_blob(3, renamed_fold);
            if ((rc = rename.execute()) != SQLITE_OK)
                return rc;
            std::string note = "the ";
            note.append(table.kind).append(" '").append(names[i].second).append("' of ");
            note.append(schema_sql::key_path(db, owner)).append(" is now called '").append(renamed);
            note.append("': its name is the same as '").append(names[0].second);
            note.append("' now that names compare as the Windows registry compares them (letters beyond ASCII "
                        "without regard to case, HKEY_CLASSES_ROOT and HKEY_CURRENT_CONFIG as keys below "
                        "HKEY_LOCAL_MACHINE)");
            notes.push_back(std::move(note));
        }
    }
    return SQLITE_OK;
}

// Layout 3 to 4: names compare as the Windows registry compares them (folds
// of UTF-16 code units, kept as blobs); keys count their values; every store
// holds the standard keys;
// HKEY_CLASSES_ROOT and HKEY_CURRENT_CONFIG become other names for keys below
// HKEY_LOCAL_MACHINE, their contents moved there.
int upgrade_from_3(sqlite3* db, std::vector<std::string>& notes)
{
    std::int64_t sequence = 0;
    int rc = read_number(db, "SELECT ifnull(max(seq), 0) FROM sqlite_sequence WHERE name = 'keys'", sequence);
    if (rc == SQLITE_OK)
        rc = sqlite3_create_function(db, "keywright_fold", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                     fold_function, nullptr, nullptr);
    if (rc == SQLITE_OK) {
        rc = sqlite::exec(db, schema_sql::keys_table("keys_4") +
                                  "INSERT INTO keys_4(id, parent, name, fold, gen, mtime)\n"
                                  "    SELECT id, parent, name, keywright_fold(name), gen, mtime FROM keys;\n"
                                  "DROP TABLE keys;\n"
                                  "ALTER TABLE keys_4 RENAME TO keys;\n" +
                                  schema_sql::values_table("vals_4") +
                                  "INSERT INTO vals_4(key, name, fold, type, mtime, data)\n"
                                  "    SELECT key, name, keywright_fold(name), type, mtime, data FROM vals;\n"
                                  "DROP TABLE vals;\n"
                                  "ALTER TABLE vals_4 RENAME TO vals;\n"
                                  // Key ids stay never reused.
                                  "UPDATE sqlite_sequence SET seq = max(seq, " +
                                  std::to_string(sequence) +
                                  ") WHERE name = 'keys';\n"
                                  "CREATE INDEX upgrading_keys ON keys(parent, fold);\n"
                                  "CREATE INDEX upgrading_vals ON vals(key, fold);\n");
        sqlite3_create_function(db, "keywright_fold", 1, SQLITE_UTF8, nullptr, nullptr, nullptr, nullptr);
    }
    if (rc == SQLITE_OK)
        rc = schema_sql::make_standard_keys(db);
    // The old roots of HKEY_CLASSES_ROOT (1) and HKEY_CURRENT_CONFIG (5).
    for (const auto& [old_root, path] : {std::pair<KeyId, std::string_view>{1, classes_root_path},
                                         std::pair<KeyId, std::string_view>{5, current_config_path}}) {
        if (rc != SQLITE_OK)
            break;
        KeyId target = 0;
        if ((rc = schema_sql::find_path(db, local_machine_key, path, true, target)) != SQLITE_OK)
            break;
        for (const char* move :
             {"UPDATE keys SET parent = ?2 WHERE parent = ?1", "UPDATE vals SET key = ?2 WHERE key = ?1",
              "DELETE FROM keys WHERE id = ?1 AND parent = 0"}) {
            sqlite::Statement statement;
            if (rc == SQLITE_OK)
                rc = statement.prepare(db, move);
            if (rc == SQLITE_OK) {
                statement.bind(1, old_root);
                statement.bind(2, target);
                rc = statement.execute();
            }
        }
    }
    if (rc == SQLITE_OK)
        rc = sqlite::exec(db, "UPDATE keys SET value_count = (SELECT count(*) FROM vals WHERE vals.key = keys.id);");
    if (rc == SQLITE_OK)
        rc = rename_clashes(db, key_clashes, notes);
    if (rc == SQLITE_OK)
        rc = rename_clashes(db, value_clashes, notes);
    if (rc == SQLITE_OK)
        rc = sqlite::exec(db, "DROP INDEX upgrading_keys;\nDROP INDEX upgrading_vals;\n" +
                                  std::string(schema_sql::keys_index) + std::string(schema_sql::values_index));
    return rc;
}

// Layout 4 to 5: each key row keeps the measures of what it holds
// (schema_sql::measure_columns), measured here for every key. A store that
// came from an older layout has them already from the keys table the step
// from 3 made; they are measured all the same.
int upgrade_from_4(sqlite3* db, std::vector<std::string>& /*notes*/)
{
    std::string add;
    for (const std::string_view column : schema_sql::measure_columns) {
        const std::string name(column.substr(0, column.find(' ')));
        std::int64_t present = 0;
        if (const int rc =
                read_number(db, "SELECT count(*) FROM pragma_table_info('keys') WHERE name = '" + name + "'", present);
            rc != SQLITE_OK)
            return rc;
        if (present == 0)
            add.append("ALTER TABLE keys ADD COLUMN ").append(column).append(";\n");
    }
    return sqlite::exec(db, add + schema_sql::measure_keys());
}

struct UpgradeStep {
    std::int64_t from;
    int (*apply)(sqlite3*, std::vector<std::string>&);
};
constexpr UpgradeStep upgrade_steps[] = {
    {2, upgrade_from_2},
    {3, upgrade_from_3},
    {4, upgrade_from_4},
};

// What each upgrade had to rename, kept in the store.
int keep_notes(sqlite3* db, std::int64_t from, const std::vector<std::string>& notes)
{
    int rc = sqlite::exec(db, "CREATE TABLE IF NOT EXISTS upgrade_notes(\n"
                              "    from_layout INTEGER NOT NULL,\n"
                              "    to_layout INTEGER NOT NULL,\n"
                              "    note TEXT NOT NULL\n"
                              ");");
    sqlite::Statement insert;
    if (rc == SQLITE_OK && !notes.empty())
        rc = insert.prepare(db, "INSERT INTO upgrade_notes VALUES (?1, ?2, ?3)");
    for (const std::string& note : notes) {
        if (rc != SQLITE_OK)
            break;
        insert.bind(1, from);
        insert.bind(2, store_layout);
        insert.bind_text(3, note);
        rc = insert.execute();
    }
    return rc;
}

}  // namespace

int upgrade_layout(sqlite3* db, std::int64_t layout, std::vector<std::string>& notes)
{
    int rc = drop_triggers(db);
    for (const UpgradeStep& step : upgrade_steps) {
        if (rc == SQLITE_OK && step.from >= layout)
            rc = step.apply(db, notes);
    }
    if (rc == SQLITE_OK)
        rc = sqlite::exec(db, schema_sql::triggers());
    if (rc == SQLITE_OK)
        rc = keep_notes(db, layout, notes);
    if (rc == SQLITE_OK)
        rc = sqlite::exec(db, "PRAGMA user_version = " + std::to_string(store_layout));
    return rc;
}

}  // namespace keywright::registry
