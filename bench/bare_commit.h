// What every registry write costs at least: one row of one table changed and
// committed, straight through SQLite, with the store's settings (write-ahead
// log, synchronous=NORMAL, 4 KiB pages). The comparison prints it beside the
// registry's own writes.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <stdexcept>
#include <string>

namespace keywright::bench {

class BareCommit {
public:
    explicit BareCommit(const std::string& path)
    {
        if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK ||
            sqlite3_exec(db_,
                         "PRAGMA page_size = 4096; PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;"
                         "CREATE TABLE IF NOT EXISTS t(id INTEGER PRIMARY KEY, v BLOB NOT NULL);"
                         "INSERT OR REPLACE INTO t VALUES (1, x'00000000');",
                         nullptr, nullptr, nullptr) != SQLITE_OK ||
            sqlite3_prepare_v2(db_, "UPDATE t SET v = ?1 WHERE id = 1", -1, &update_, nullptr) != SQLITE_OK)
            throw std::runtime_error(std::string("bare SQLite commit: ") + sqlite3_errmsg(db_));
    }
    ~BareCommit()
    {
        sqlite3_finalize(update_);
        sqlite3_close(db_);
    }
    BareCommit(const BareCommit&) = delete;
    BareCommit& operator=(const BareCommit&) = delete;

    // One commit of four bytes that differ from the last.
    unsigned long step()
    {
        ++count_;
        sqlite3_bind_blob(update_, 1, &count_, sizeof count_, SQLITE_STATIC);
        sqlite3_step(update_);
        sqlite3_reset(update_);
        return 1;
    }

private:
    sqlite3* db_ = nullptr;
    sqlite3_stmt* update_ = nullptr;
    std::uint32_t count_ = 0;
};

}  // namespace keywright::bench
