// Thin RAII wrappers over the SQLite C API: a connection and a prepared
// statement, each released exactly once. Errors are reported as SQLite result
// codes; translating them into registry statuses is the store's job.
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace keywright::sqlite {

struct ConnectionCloser {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Connection = std::unique_ptr<sqlite3, ConnectionCloser>;

// A prepared statement, reset and cleared of bindings by each `Use` scope so
// that the next user starts fresh.
class Statement {
public:
    Statement() = default;
    int prepare(sqlite3* db, std::string_view sql);

    // Binds by position, starting at 1.
    void bind(int index, std::int64_t value) { sqlite3_bind_int64(stmt_.get(), index, value); }
    void bind_text(int index, std::string_view text);
    // SQLITE_OK, or SQLITE_TOOBIG for more than SQLite holds in one value.
    int bind_blob(int index, const void* data, std::size_t size);
    int bind_blob(int index, std::string_view bytes) { return bind_blob(index, bytes.data(), bytes.size()); }

    // SQLITE_ROW, SQLITE_DONE or an error code.
    int step() { return sqlite3_step(stmt_.get()); }
    void reset();
    // Steps through every row left, handing the statement to `use` at each:
    // SQLITE_OK, or the error code that stopped it.
    template <class Use>
    int each_row(Use&& use)
    {
        int rc = SQLITE_OK;
        while ((rc = step()) == SQLITE_ROW)
            use(*this);
        return rc == SQLITE_DONE ? SQLITE_OK : rc;
    }
    // Runs a statement that returns no rows, and resets it: SQLITE_OK or an error code.
    int execute()
    {
        const int rc = step();
        reset();
        return rc == SQLITE_DONE ? SQLITE_OK : rc;
    }

    std::int64_t int64(int column) const { return sqlite3_column_int64(stmt_.get(), column); }
    std::string_view text(int column) const;
    // Blob columns: the pointer stays valid until the next step or reset.
    const unsigned char* blob(int column) const;
    // A blob column's bytes (empty for NULL), valid until the next step or reset.
    std::string_view blob_bytes(int column) const
    {
        const auto* data = reinterpret_cast<const char*>(blob(column));
        return data ? std::string_view(data, bytes(column)) : std::string_view();
    }
    bool is_null(int column) const { return sqlite3_column_type(stmt_.get(), column) == SQLITE_NULL; }
    bool is_integer(int column) const { return sqlite3_column_type(stmt_.get(), column) == SQLITE_INTEGER; }
    std::size_t bytes(int column) const { return static_cast<std::size_t>(sqlite3_column_bytes(stmt_.get(), column)); }

private:
    struct Finalizer {
        void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
    };
    std::unique_ptr<sqlite3_stmt, Finalizer> stmt_;
};

// Resets a statement when the scope that used it ends, on every path out.
// Column values read through it stay valid until then, so a row can be handed
// to the caller without copying its data.
class StatementUse {
public:
    StatementUse() = default;
    explicit StatementUse(Statement& stmt) : stmt_(&stmt) {}
    ~StatementUse() { release(); }
    StatementUse(StatementUse&& other) noexcept : stmt_(other.stmt_) { other.stmt_ = nullptr; }
    StatementUse& operator=(StatementUse&& other) noexcept
    {
        if (this != &other) {
            release();
            stmt_ = other.stmt_;
            other.stmt_ = nullptr;
        }
        return *this;
    }
    StatementUse(const StatementUse&) = delete;
    StatementUse& operator=(const StatementUse&) = delete;

    Statement* operator->() const { return stmt_; }

private:
    void release()
    {
        if (stmt_)
            stmt_->reset();
        stmt_ = nullptr;
    }
    Statement* stmt_ = nullptr;
};

// Runs SQL that returns no rows (schema, pragmas, transaction control).
int exec(sqlite3* db, std::string_view sql);

// What went wrong with `rc` on `db` (which may be null, when opening failed
// before there was one): SQLite's message, and for a file that could not be
// opened or read, the system's reason ("Permission denied"), which SQLite's
// message leaves out.
std::string error_message(sqlite3* db, int rc);

// The most bytes SQLite holds in one string, blob or row on a connection that
// sets no limit of its own, as the store's connections do not.
std::size_t length_limit();

}  // namespace keywright::sqlite
