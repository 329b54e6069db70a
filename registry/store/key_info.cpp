// What a key holds, counted and measured by walking its subkeys and values:
// their numbers, longest names and data, and the key's last-write time.

#include "base/names.h"
#include "base/status.h"
#include "common/text_types.h"
#include "store/store_connection.h"

#include <algorithm>

namespace keywright::registry {

LONG StoreConnection::read_key_info(KeyId key, KeyInfo& info)
{
    info = KeyInfo{};
    {
        sqlite::StatementUse time(statements_->key_time);
        time->bind(1, key);
        const int rc = time->step();
        if (rc != SQLITE_ROW)
            return rc == SQLITE_DONE ? ERROR_KEY_DELETED : status_from_sqlite(rc);
        info.last_write = time->int64(0);
    }
    {
        sqlite::StatementUse subkeys(statements_->subkey_summary);
        subkeys->bind(1, key);
        const int rc = subkeys->step();
        if (rc != SQLITE_ROW)
            return status_from_sqlite(rc);
        info.subkeys = static_cast<std::size_t>(subkeys->int64(0));
        info.longest_subkey_name = static_cast<std::size_t>(subkeys->int64(1));
    }
    sqlite::StatementUse values(statements_->value_measures);
    values->bind(1, key);
    const int rc = values->each_row([&](const sqlite::Statement& row) {
        ++info.values;
        info.longest_value_name = std::max(info.longest_value_name, static_cast<std::size_t>(row.int64(0)));
        // Text is kept by the Windows registry in UTF-16.
        const std::size_t size =
            row.is_null(3) ? static_cast<std::size_t>(row.int64(1)) : 2 * utf16_length(row.blob_bytes(3));
        info.longest_data = std::max(info.longest_data, size);
        info.last_write = std::max(info.last_write, row.int64(2));
    });
    return rc == SQLITE_OK ? ERROR_SUCCESS : status_from_sqlite(rc);
}

}  // namespace keywright::registry
