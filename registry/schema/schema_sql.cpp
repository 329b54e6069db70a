#include "schema/schema_sql.h"

#include "base/names.h"
#include "base/sqlite.h"
#include "schema/schema.h"

#include <utility>
#include <vector>

namespace keywright::registry::schema_sql {

// Every change below a key that alters what its listings hold bumps the key's
// listing generation (gen). A key's last-write time is the latest of its own
// (set when it is made, and when a subkey or value is added or removed below
// it) and its values' (each value row carries the time it was written), so
// that overwriting a value writes that value's row alone (and a key without
// values, value_count 0, needs no look at its values for it). Names are kept
// as given; `fold` is the form they compare and sort in (names.h). The
// measures of what the key holds follow (measure_columns).
std::string keys_table(std::string_view name)
{
    return "CREATE TABLE " + std::string(name) +
           "(\n"
           "    id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
           "    parent INTEGER NOT NULL,\n"
           "    name TEXT NOT NULL,\n"
           "    fold BLOB NOT NULL,\n"
           "    gen INTEGER NOT NULL DEFAULT 0,\n"
           "    mtime INTEGER NOT NULL DEFAULT 0,\n"
           "    value_count INTEGER NOT NULL DEFAULT 0" +
           [] {
               std::string columns;
               for (const std::string_view column : measure_columns)
                   columns.append(",\n    ").append(column);
               return columns;
           }() +
           "\n);\n";
}

// The time comes before the data, so that reading it never walks a large
// value's overflow pages.
std::string values_table(std::string_view name)
{
    return "CREATE TABLE " + std::string(name) +
           "(\n"
           "    key INTEGER NOT NULL,\n"
           "    name TEXT NOT NULL,\n"
           "    fold BLOB NOT NULL,\n"
           "    type INTEGER NOT NULL,\n"
           "    mtime INTEGER NOT NULL DEFAULT 0,\n"
           "    data BLOB NOT NULL\n"
           ");\n";
}

std::string insert_key()
{
    return "INSERT INTO keys(id, parent, name, fold, mtime) VALUES (?4, ?1, ?2, ?3, " + std::string(now) + ")";
}

std::string data_size(std::string_view row)
{
    // Comparisons rather than IN (...): SQLite builds a temporary table for
    // an IN list at each run of the statement, which triggers would pay at
    // every write.
    const std::string type = std::string(row) + ".type = ", data = std::string(row) + ".data";
    return "CASE WHEN " + type + std::to_string(REG_SZ) + " OR " + type + std::to_string(REG_EXPAND_SZ) + " OR " +
           type + std::to_string(REG_MULTI_SZ) + " THEN " + std::string(utf16_size_function) + "(" + data +
           ") ELSE length(" + data + ") END";
}

namespace {

// The SQL function data_size() calls: 2 bytes per UTF-16 code unit of the text.
void utf16_size(sqlite3_context* context, int /*count*/, sqlite3_value** arguments)
{
    const auto* bytes = static_cast<const char*>(sqlite3_value_blob(arguments[0]));
    const auto size = static_cast<std::size_t>(sqlite3_value_bytes(arguments[0]));
    const std::size_t units = utf16_length(std::string_view(bytes ? bytes : "", size));
    sqlite3_result_int64(context, 2 * static_cast<sqlite3_int64>(units));
}

}  // namespace

int add_functions(sqlite3* db)
{
    return sqlite3_create_function(db, std::string(utf16_size_function).c_str(), 1,
                                   SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr, utf16_size, nullptr,
                                   nullptr);
}

// The measures a key row keeps follow each change in the same transaction,
// and cost a write of the key row only where a count changes or a longest
// length grows: an overwrite that grows nothing writes the value's row alone.
// When the longest item may have gone (deleted, or overwritten shorter), the
// measure becomes unknown (NULL) rather than counted again here: counting is a
// walk of the key, and deleting a large key's values one by one would walk it
// at each step. Whoever asks then walks, and the measure stays unknown (max()
// of NULL is NULL) until the key is emptied or measured again.
std::string triggers()
{
    const std::string time(now), new_size = data_size("NEW"), old_size = data_size("OLD");
    return R"sql(
-- Nothing is added below a key that is gone.
CREATE TRIGGER vals_need_key BEFORE INSERT ON vals
    WHEN NOT EXISTS (SELECT 1 FROM keys WHERE id = NEW.key)
    BEGIN SELECT RAISE(ABORT, 'key deleted'); END;
CREATE TRIGGER keys_need_parent BEFORE INSERT ON keys
    WHEN NOT EXISTS (SELECT 1 FROM keys WHERE id = NEW.parent)
    BEGIN SELECT RAISE(ABORT, 'key deleted'); END;
CREATE TRIGGER vals_inserted AFTER INSERT ON vals BEGIN
    UPDATE keys SET gen = gen + 1, value_count = value_count + 1,
        longest_value_name = max(longest_value_name, length(NEW.fold) / 2),
        longest_data = max(longest_data, )sql" +
           new_size + R"sql()
    WHERE id = NEW.key;
END;
CREATE TRIGGER vals_rewritten AFTER UPDATE OF data ON vals BEGIN
    UPDATE keys SET longest_data = CASE WHEN )sql" +
           new_size + R"sql( >= longest_data THEN )sql" + new_size + R"sql( END
    WHERE id = NEW.key AND (longest_data < )sql" +
           new_size + R"sql( OR (longest_data = )sql" + old_size + R"sql( AND )sql" + new_size +
           R"sql( < longest_data));
END;
CREATE TRIGGER vals_deleted AFTER DELETE ON vals BEGIN
    UPDATE keys SET gen = gen + 1, value_count = value_count - 1, mtime = )sql" +
           time + R"sql(,
        longest_value_name = CASE WHEN value_count = 1 THEN 0
            WHEN length(OLD.fold) / 2 < longest_value_name THEN longest_value_name END,
        longest_data = CASE WHEN value_count = 1 THEN 0 WHEN )sql" +
           old_size + R"sql( < longest_data THEN longest_data END
    WHERE id = OLD.key;
END;
CREATE TRIGGER keys_inserted AFTER INSERT ON keys BEGIN
    UPDATE keys SET mtime = )sql" +
           time + R"sql( WHERE id = NEW.id;
    UPDATE keys SET gen = gen + 1, mtime = )sql" +
           time + R"sql(, subkey_count = subkey_count + 1,
        longest_subkey = max(longest_subkey, length(NEW.fold) / 2)
    WHERE id = NEW.parent;
END;
CREATE TRIGGER keys_deleted AFTER DELETE ON keys BEGIN
    DELETE FROM vals WHERE key = OLD.id;
    UPDATE keys SET gen = gen + 1, mtime = )sql" +
           time + R"sql(, subkey_count = subkey_count - 1,
        longest_subkey = CASE WHEN subkey_count = 1 THEN 0
            WHEN length(OLD.fold) / 2 < longest_subkey THEN longest_subkey END
    WHERE id = OLD.parent;
END;
)sql";
}

std::vector<std::pair<std::string_view, std::string>> measure_walks(std::string_view key)
{
    const std::string id(key);
    return {
        {"subkey_count", "(SELECT count(*) FROM keys c WHERE c.parent = " + id + ")"},
        {"longest_subkey", "(SELECT ifnull(max(length(c.fold)), 0) / 2 FROM keys c WHERE c.parent = " + id + ")"},
        {"longest_value_name", "(SELECT ifnull(max(length(v.fold)), 0) / 2 FROM vals v WHERE v.key = " + id + ")"},
        {"longest_data", "(SELECT ifnull(max(" + data_size("v") + "), 0) FROM vals v WHERE v.key = " + id + ")"},
    };
}

std::string measure_keys(std::string_view which)
{
    std::string sql = "UPDATE keys SET ";
    for (const auto& [column, walk] : measure_walks("keys.id"))
        sql.append(sql.back() == ' ' ? "" : ", ").append(column).append(" = ").append(walk);
    return sql.append(which).append(";\n");
}

std::string measure_unknown()
{
    // ifnull() walks for a column only when it is NULL.
    std::string set, unknown;
    for (const auto& [column, walk] : measure_walks("keys.id")) {
        set.append(set.empty() ? "" : ", ").append(column).append(" = ifnull(").append(column).append(", ");
        set.append(walk).append(")");
        unknown.append(unknown.empty() ? "" : " OR ").append(column).append(" IS NULL");
    }
    return "UPDATE keys SET " + set + " WHERE id = ?1 AND (" + unknown + ")";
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

namespace {

// The child of `parent` called `name` (0 when it is missing and not `create`d).
int find_child(sqlite3* db, KeyId parent, std::string_view name, bool create, KeyId& id)
{
    const std::string folded = fold(name);
    sqlite::Statement find;
    int rc = find.prepare(db, schema_sql::select_child);
    if (rc != SQLITE_OK)
        return rc;
    find.bind(1, parent);
    find.bind_blob(2, folded);
    id = 0;
    if ((rc = find.step()) == SQLITE_ROW)
        id = find.int64(0);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE)
        return rc;
    if (id != 0 || !create)
        return SQLITE_OK;
    sqlite::Statement insert;
    rc = insert.prepare(db, insert_key());
    if (rc != SQLITE_OK)
        return rc;
    insert.bind(1, parent);
    insert.bind_text(2, name);
    insert.bind_blob(3, folded);
    if ((rc = insert.execute()) == SQLITE_OK)
        id = sqlite3_last_insert_rowid(db);
    return rc;
}

}  // namespace

int find_path(sqlite3* db, KeyId root, std::string_view path, bool create, KeyId& id)
{
    const std::string text(path);
    std::vector<std::string_view> components;
    split_key_path(text.c_str(), components);
    id = root;
    for (const std::string_view component : components) {
        if (const int rc = find_child(db, id, component, create, id); rc != SQLITE_OK || id == 0)
            return rc;
    }
    return SQLITE_OK;
}

int make_standard_keys(sqlite3* db)
{
    for (const StandardKey& standard : standard_keys) {
        KeyId key = 0;
        if (const int rc = find_path(db, standard.root, standard.path, true, key); rc != SQLITE_OK)
            return rc;
    }
    return SQLITE_OK;
}

std::string key_path(sqlite3* db, KeyId key)
{
    std::vector<std::string> names;  // from the key up
    sqlite::Statement row;
    if (row.prepare(db, "SELECT parent, name FROM keys WHERE id = ?1") != SQLITE_OK)
        return "?";
    // Deep enough for any real key, and an end to a cycle in a damaged store.
    for (std::size_t depth = 0; key != 0 && depth < 2 * max_key_depth; ++depth) {
        row.bind(1, key);
        if (row.step() != SQLITE_ROW) {
            names.emplace_back("?");
            break;
        }
        names.emplace_back(row.text(1));
        key = row.int64(0);
        row.reset();
    }
    std::string path;
    for (auto name = names.rbegin(); name != names.rend(); ++name)
        path.append(path.empty() ? "" : "\\").append(*name);
    return path;
}

}  // namespace keywright::registry::schema_sql
