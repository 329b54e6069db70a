// What a first read after another process's commit costs at least: the same
// value read straight through SQLite, on a connection of its own with the
// store's reading settings (its page cache size, no mutex), which ends the
// read transaction it kept from its last read and begins another, as the
// store's reading connection does once anyone has committed. The benchmarks
// print it beside the registry's own first reads.
#pragma once

#include "posix/registry_store.h"

#include <sqlite3.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace keywright::bench {

class BareRead {
public:
    // On the store at `path`, the values of the key called `key_name` (one key of that name in the store).
    BareRead(const std::string& path, const char* key_name)
    {
        sqlite3_stmt* find = nullptr;
        const bool opened =
            sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) == SQLITE_OK &&
            sqlite3_exec(db_, "PRAGMA cache_size = -256", nullptr, nullptr, nullptr) == SQLITE_OK &&
            sqlite3_prepare_v2(db_, "ROLLBACK", -1, &end_, nullptr) == SQLITE_OK &&
            sqlite3_prepare_v2(db_, "BEGIN", -1, &begin_, nullptr) == SQLITE_OK &&
            sqlite3_prepare_v2(db_,
                               "SELECT v.type, v.data FROM keys k LEFT JOIN vals v ON v.key = k.id AND v.fold = ?2 "
                               "WHERE k.id = ?1",
                               -1, &query_, nullptr) == SQLITE_OK &&
            sqlite3_prepare_v2(db_, "SELECT id FROM keys WHERE name = ?1", -1, &find, nullptr) == SQLITE_OK &&
            sqlite3_bind_text(find, 1, key_name, -1, SQLITE_STATIC) == SQLITE_OK && sqlite3_step(find) == SQLITE_ROW;
        if (opened)
            key_ = sqlite3_column_int64(find, 0);
        sqlite3_finalize(find);
        if (!opened)
            throw std::runtime_error(std::string("bare SQLite read: ") + sqlite3_errmsg(db_));
    }
    ~BareRead()
    {
        for (sqlite3_stmt* statement : {end_, begin_, query_})
            sqlite3_finalize(statement);
        sqlite3_close(db_);
    }
    BareRead(const BareRead&) = delete;
    BareRead& operator=(const BareRead&) = delete;

    // Reads the value called `name` in a read transaction begun now; its size.
    std::size_t read(std::string_view name)
    {
        // The store's folded form: UTF-16 code units, high byte first.
        folded_.clear();
        for (const char16_t unit : keywright::registry::folded_name(name)) {
            folded_.push_back(static_cast<char>(unit >> 8));
            folded_.push_back(static_cast<char>(unit & 0xFF));
        }
        for (sqlite3_stmt* statement : {end_, begin_}) {
            sqlite3_step(statement);
            sqlite3_reset(statement);
        }
        sqlite3_bind_int64(query_, 1, key_);
        sqlite3_bind_blob(query_, 2, folded_.data(), static_cast<int>(folded_.size()), SQLITE_STATIC);
        const std::size_t size =
            sqlite3_step(query_) == SQLITE_ROW ? static_cast<std::size_t>(sqlite3_column_bytes(query_, 1)) : 0;
        sqlite3_reset(query_);
        return size;
    }

private:
    sqlite3* db_ = nullptr;
    sqlite3_stmt* end_ = nullptr;
    sqlite3_stmt* begin_ = nullptr;
    sqlite3_stmt* query_ = nullptr;
    std::int64_t key_ = 0;
    std::string folded_;
};

}  // namespace keywright::bench
