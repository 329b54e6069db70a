#include "base/sqlite.h"

#include <cstring>

namespace keywright::sqlite {

int Statement::prepare(sqlite3* db, std::string_view sql)
{
    sqlite3_stmt* raw = nullptr;
    const int rc =
        sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &raw, nullptr);
    stmt_.reset(raw);
    return rc;
}

void Statement::bind_text(int index, std::string_view text)
{
    sqlite3_bind_text(stmt_.get(), index, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
}

int Statement::bind_blob(int index, const void* data, std::size_t size)
{
    // A zero-length blob still binds as a blob (not NULL), so empty data stays empty data.
    static const unsigned char empty = 0;
    return sqlite3_bind_blob64(stmt_.get(), index, size ? data : &empty, size, SQLITE_STATIC);
}

void Statement::reset()
{
    sqlite3_reset(stmt_.get());
    sqlite3_clear_bindings(stmt_.get());
}

std::string_view Statement::text(int column) const
{
    const auto* chars = reinterpret_cast<const char*>(sqlite3_column_text(stmt_.get(), column));
    return chars ? std::string_view(chars, bytes(column)) : std::string_view();
}

const unsigned char* Statement::blob(int column) const
{
    return static_cast<const unsigned char*>(sqlite3_column_blob(stmt_.get(), column));
}

int exec(sqlite3* db, std::string_view sql)
{
    return sqlite3_exec(db, std::string(sql).c_str(), nullptr, nullptr, nullptr);
}

std::string error_message(sqlite3* db, int rc)
{
    std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    const int primary = rc & 0xff;
    if (const int system = db ? sqlite3_system_errno(db) : 0;
        system != 0 && (primary == SQLITE_CANTOPEN || primary == SQLITE_IOERR))
        message.append(" (").append(std::strerror(system)).append(")");
    return message;
}

namespace {

// SQLite's own default, should no connection open to tell.
constexpr int default_length_limit = 1000000000;

}  // namespace

std::size_t length_limit()
{
    // A connection's limit starts at the library's own; a private in-memory
    // database asks it without touching any store.
    static const std::size_t limit = [] {
        sqlite3* raw = nullptr;
        const int opened = sqlite3_open_v2(":memory:", &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_MEMORY, nullptr);
        const int length = opened == SQLITE_OK ? sqlite3_limit(raw, SQLITE_LIMIT_LENGTH, -1) : default_length_limit;
        sqlite3_close(raw);
        return static_cast<std::size_t>(length);
    }();
    return limit;
}

}  // namespace keywright::sqlite
