// What a key holds: the counts and longest lengths its row keeps, and the
// walks for what the row does not know (a longest length made unknown by a
// deletion, and the latest time among its values).

#include "base/status.h"
#include "store/store_connection.h"

#include <algorithm>

namespace keywright::registry {

namespace {

// One number from a statement of one row.
int read_one(sqlite::Statement& statement, KeyId key, std::int64_t& number)
{
    sqlite::StatementUse use(statement);
    use->bind(1, key);
    const int rc = use->step();
    if (rc == SQLITE_ROW)
        number = use->is_null(0) ? 0 : use->int64(0);
    return rc;
}

}  // namespace

LONG StoreConnection::read_key_info(KeyId key, KeyInfo& info, bool with_time, bool walk_unknown)
{
    info = KeyInfo{};
    bool subkey_known = false, values_known = false;
    {
        sqlite::StatementUse row(statements_->key_measures);
        row->bind(1, key);
        const int rc = row->step();
        if (rc != SQLITE_ROW)
            return rc == SQLITE_DONE ? ERROR_KEY_DELETED : status_from_sqlite(rc);
        info.last_write = row->int64(0);
        info.values = static_cast<std::size_t>(row->int64(1));
        info.subkeys = static_cast<std::size_t>(row->int64(2));
        subkey_known = !row->is_null(3);
        values_known = !row->is_null(4) && !row->is_null(5);
        info.longest_subkey_name = static_cast<std::size_t>(row->int64(3));
        info.longest_value_name = static_cast<std::size_t>(row->int64(4));
        info.longest_data = static_cast<std::size_t>(row->int64(5));
    }
    info.unknown = !subkey_known || (!values_known && info.values > 0);
    if (info.unknown && !walk_unknown)
        return ERROR_SUCCESS;
    if (!subkey_known) {
        std::int64_t longest = 0;
        if (const int rc = read_one(statements_->longest_subkey, key, longest); rc != SQLITE_ROW)
            return status_from_sqlite(rc);
        info.longest_subkey_name = static_cast<std::size_t>(longest);
    }
    // A key without values has its own time alone.
    info.timed = with_time || info.values == 0;
    if (info.values == 0)
        return ERROR_SUCCESS;
    std::int64_t latest = 0;
    if (values_known) {
        if (with_time) {
            if (const int rc = read_one(statements_->value_times, key, latest); rc != SQLITE_ROW)
                return status_from_sqlite(rc);
        }
    } else {
        sqlite::StatementUse values(statements_->value_measures);
        values->bind(1, key);
        const int rc = values->step();
        if (rc != SQLITE_ROW)
            return status_from_sqlite(rc);
        info.longest_value_name = static_cast<std::size_t>(values->int64(0));
        info.longest_data = static_cast<std::size_t>(values->int64(1));
        latest = values->int64(2);
        info.timed = true;
    }
    info.last_write = std::max(info.last_write, latest);
    return ERROR_SUCCESS;
}

LONG StoreConnection::measure_unknown(KeyId key)
{
    sqlite::StatementUse use(statements_->measure_unknown);
    use->bind(1, key);
    const int rc = use->step();
    return rc == SQLITE_DONE ? ERROR_SUCCESS : status_from_sqlite(rc);
}

}  // namespace keywright::registry
