// Reading and writing a store: keys, values and listings, each write in a
// transaction of its own or in the batch that is open.

#include "store.h"

#include "names.h"
#include "status.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace keywright::registry {
namespace {

// A listing window holds up to this many entries, and stops early once it
// holds this much (and less when the cache's budget is taken).
constexpr std::size_t window_entries = 64;
constexpr std::size_t window_bytes = std::size_t{64} * 1024;

// The time now as a FILETIME: 100-nanosecond steps since 1601.
std::int64_t filetime_now()
{
    constexpr std::int64_t unix_epoch_as_filetime = 116444736000000000;
    const auto since_1970 = std::chrono::system_clock::now().time_since_epoch();
    return unix_epoch_as_filetime + std::chrono::duration_cast<std::chrono::nanoseconds>(since_1970).count() / 100;
}

int run(sqlite::Statement& statement)
{
    sqlite::StatementUse use(statement);
    return use->step();
}

}  // namespace

LONG Store::fail(int rc)
{
    return status_from_sqlite(rc);
}

void Store::forget_cache()
{
    cache_.clear();
    ++epoch_;
}

LONG Store::revalidate()
{
    if (const LONG status = follow_new_writer(); status != ERROR_SUCCESS)
        return status;
    if (commits_.changed())
        forget_cache();
    return ERROR_SUCCESS;
}

LONG Store::after_write(int rc)
{
    forget_cache();
    if (rc == SQLITE_DONE)
        return ERROR_SUCCESS;
    const LONG status = fail(rc);
    check_batch_survived(status);
    return status;
}

void Store::check_batch_survived(LONG failure)
{
    // After some failures (a full disk, an I/O error) SQLite rolls back the
    // whole transaction by itself: the batch is lost, and none of its later
    // writes may commit on their own.
    if (in_batch_ && sqlite3_get_autocommit(db_.get()) && batch_failure_ == ERROR_SUCCESS)
        batch_failure_ = failure == status_store_busy ? ERROR_REGISTRY_IO_FAILED : failure;
}

template <class Body>
LONG Store::write_transaction(Body&& body)
{
    if (read_only_)
        return ERROR_ACCESS_DENIED;
    if (batch_failure_ != ERROR_SUCCESS)
        return batch_failure_;
    // Inside a batch each write is a savepoint, so that a failed write is
    // undone alone and the batch decides about the rest.
    const bool nested = in_batch_;
    if (const int rc = run(nested ? statements_->savepoint : statements_->begin); rc != SQLITE_DONE)
        return fail(rc);
    // Undoes the transaction on every way out but a commit, exceptions included.
    struct Undo {
        Store& store;
        bool nested;
        bool committed = false;
        ~Undo()
        {
            if (!committed) {
                if (nested) {
                    run(store.statements_->rollback_to);
                    run(store.statements_->release);
                } else if (!sqlite3_get_autocommit(store.db_.get())) {
                    run(store.statements_->rollback);
                }
            }
            store.forget_cache();
        }
    } undo{*this, nested};
    // Holding the write lock now: whatever was committed before is visible,
    // and the cache must not hide it.
    if (commits_.changed())
        forget_cache();
    LONG status = body();
    if (status == ERROR_SUCCESS) {
        if (const int rc = run(nested ? statements_->release : statements_->commit); rc == SQLITE_DONE)
            undo.committed = true;
        else
            status = final_status_from_sqlite(rc);
    }
    if (status != ERROR_SUCCESS)
        check_batch_survived(status);
    return status;
}

LONG Store::begin_batch()
{
    if (read_only_)
        return ERROR_ACCESS_DENIED;
    if (in_batch_)
        return ERROR_INVALID_PARAMETER;
    if (const int rc = run(statements_->begin); rc != SQLITE_DONE)
        return fail(rc);
    in_batch_ = true;
    batch_failure_ = ERROR_SUCCESS;
    forget_cache();
    return ERROR_SUCCESS;
}

LONG Store::end_batch(bool commit)
{
    if (!in_batch_)
        return ERROR_INVALID_PARAMETER;
    in_batch_ = false;
    const LONG lost = std::exchange(batch_failure_, ERROR_SUCCESS);
    forget_cache();
    if (commit && lost == ERROR_SUCCESS) {
        const int rc = run(statements_->commit);
        if (rc == SQLITE_DONE)
            return ERROR_SUCCESS;
        if (sqlite3_get_autocommit(db_.get()))
            return final_status_from_sqlite(rc);
    }
    if (!sqlite3_get_autocommit(db_.get()))
        run(statements_->rollback);
    if (!commit)
        return ERROR_SUCCESS;
    return lost != ERROR_SUCCESS ? lost : ERROR_REGISTRY_IO_FAILED;
}

LONG Store::read_key(KeyId key, KeyRow& row)
{
    switch (cache_.key(key, row)) {
    case ReadCache::Lookup::found:
        return ERROR_SUCCESS;
    case ReadCache::Lookup::absent:
        return ERROR_KEY_DELETED;
    case ReadCache::Lookup::miss:
        break;
    }
    sqlite::StatementUse use(statements_->read_key);
    use->bind(1, key);
    const int rc = use->step();
    if (rc == SQLITE_ROW) {
        row = KeyRow{use->int64(0), use->int64(1)};
        cache_.remember_key(key, row);
        return ERROR_SUCCESS;
    }
    if (rc != SQLITE_DONE)
        return fail(rc);
    cache_.remember_key(key, std::nullopt);
    return ERROR_KEY_DELETED;
}

LONG Store::depth_of(KeyId key, std::size_t& depth)
{
    // A damaged store might hold a loop of keys: past any real depth, it is one.
    for (depth = 0; depth <= 2 * max_key_depth; ++depth) {
        KeyRow row;
        if (const LONG status = read_key(key, row); status != ERROR_SUCCESS)
            return status;
        if (row.parent == 0)
            return ERROR_SUCCESS;
        key = row.parent;
    }
    return ERROR_REGISTRY_CORRUPT;
}

LONG Store::find_child(KeyId parent, std::string_view folded, KeyId& child)
{
    switch (cache_.child(parent, folded, child)) {
    case ReadCache::Lookup::found:
        return ERROR_SUCCESS;
    case ReadCache::Lookup::absent:
        return ERROR_FILE_NOT_FOUND;
    case ReadCache::Lookup::miss:
        break;
    }
    sqlite::StatementUse use(statements_->find_child);
    use->bind(1, parent);
    use->bind_blob(2, folded);
    const int rc = use->step();
    if (rc == SQLITE_ROW) {
        child = use->int64(0);
        cache_.remember_child(parent, folded, child);
        return ERROR_SUCCESS;
    }
    if (rc != SQLITE_DONE)
        return fail(rc);
    cache_.remember_child(parent, folded, std::nullopt);
    return ERROR_FILE_NOT_FOUND;
}

LONG Store::find_key(KeyId start, const std::vector<std::string_view>& path, KeyId& found)
{
    if (const LONG status = revalidate(); status != ERROR_SUCCESS)
        return status;
    return follow_path(start, path, found);
}

LONG Store::follow_path(KeyId start, const std::vector<std::string_view>& path, KeyId& found)
{
    KeyId current = start;
    for (const auto component : path) {
        const LONG status = find_child(current, fold(component, folded_), current);
        if (status == ERROR_FILE_NOT_FOUND && current == start) {
            // Nothing below a deleted key can be found; say which it is.
            KeyRow ignored;
            const LONG alive = read_key(start, ignored);
            return alive == ERROR_SUCCESS ? ERROR_FILE_NOT_FOUND : alive;
        }
        if (status != ERROR_SUCCESS)
            return status;
    }
    // A found child proves its parents alive; an empty path proves nothing.
    if (path.empty()) {
        KeyRow ignored;
        if (const LONG alive = read_key(start, ignored); alive != ERROR_SUCCESS)
            return alive;
    }
    found = current;
    return ERROR_SUCCESS;
}

LONG Store::create_key(KeyId start, const std::vector<std::string_view>& path, KeyId& created)
{
    // Most creates open a key that exists: that needs no write.
    if (find_key(start, path, created) == ERROR_SUCCESS)
        return ERROR_SUCCESS;
    return write_transaction([&]() -> LONG {
        std::size_t depth = 0;
        if (const LONG alive = depth_of(start, depth); alive != ERROR_SUCCESS)
            return alive;
        KeyId current = start;
        for (const auto component : path) {
            const std::string& folded = fold(component, folded_);
            const LONG status = find_child(current, folded, current);
            if (status == ERROR_FILE_NOT_FOUND && depth >= max_key_depth)
                return ERROR_INVALID_PARAMETER;
            ++depth;
            if (status == ERROR_FILE_NOT_FOUND) {
                sqlite::StatementUse insert(statements_->insert_key);
                insert->bind(1, current);
                insert->bind_text(2, component);
                insert->bind_blob(3, folded);
                if (const int rc = insert->step(); rc != SQLITE_DONE)
                    return fail(rc);
                current = sqlite3_last_insert_rowid(db_.get());
            } else if (status != ERROR_SUCCESS) {
                return status;
            }
        }
        created = current;
        return ERROR_SUCCESS;
    });
}

LONG Store::delete_key(KeyId start, const std::vector<std::string_view>& path)
{
    return write_transaction([&]() -> LONG {
        KeyId target = 0;
        if (const LONG status = find_key(start, path, target); status != ERROR_SUCCESS)
            return status;
        KeyRow row;
        if (const LONG status = read_key(target, row); status != ERROR_SUCCESS)
            return status;
        if (row.parent == 0 || is_standard_key(target))
            return ERROR_ACCESS_DENIED;  // roots and standard keys stay
        {
            sqlite::StatementUse use(statements_->has_subkeys);
            use->bind(1, target);
            const int rc = use->step();
            if (rc == SQLITE_ROW)
                return ERROR_ACCESS_DENIED;  // it has subkeys
            if (rc != SQLITE_DONE)
                return fail(rc);
        }
        // The key's values and its parent's generation follow by trigger.
        sqlite::StatementUse use(statements_->delete_key);
        use->bind(1, target);
        const int rc = use->step();
        return rc == SQLITE_DONE ? ERROR_SUCCESS : fail(rc);
    });
}

LONG Store::query_value(KeyId key, std::string_view folded, FunctionRef<void(const ValueView&)> use)
{
    if (const LONG status = revalidate(); status != ERROR_SUCCESS)
        return status;
    const ValueView* cached = nullptr;
    switch (cache_.value(key, folded, cached)) {
    case ReadCache::Lookup::found:
        use(*cached);
        return ERROR_SUCCESS;
    case ReadCache::Lookup::absent:
        return ERROR_FILE_NOT_FOUND;
    case ReadCache::Lookup::miss:
        break;
    }
    sqlite::StatementUse query(statements_->query_value);
    query->bind(1, key);
    query->bind_blob(2, folded);
    const int rc = query->step();
    if (rc != SQLITE_ROW)
        return rc == SQLITE_DONE ? ERROR_KEY_DELETED : fail(rc);
    if (query->is_null(0)) {
        cache_.remember_value(key, folded, std::nullopt);  // the key exists, the value does not
        return ERROR_FILE_NOT_FOUND;
    }
    const ValueView view{static_cast<DWORD>(query->int64(0)), query->blob_bytes(1)};
    cache_.remember_value(key, folded, view);
    use(view);
    return ERROR_SUCCESS;
}

LONG Store::set_value(KeyId key, std::string_view name, DWORD type, const unsigned char* data, std::size_t size)
{
    if (read_only_)
        return ERROR_ACCESS_DENIED;
    if (batch_failure_ != ERROR_SUCCESS)
        return batch_failure_;
    // One statement, atomic by itself, that writes the value's own row. Most
    // writes overwrite a value: a plain update does that, with no trigger to
    // run. A new value takes the insert, whose trigger refuses a row below a
    // deleted key (and which updates instead should the value have been made
    // meanwhile).
    const std::string& folded = fold(name, folded_);
    const std::int64_t written = filetime_now();
    {
        sqlite::StatementUse update(statements_->update_value);
        update->bind(1, key);
        update->bind_blob(2, folded);
        update->bind(3, static_cast<std::int64_t>(type));
        update->bind(4, written);
        // Data larger than SQLite holds in one value would be bound as NULL.
        if (const int bound = update->bind_blob(5, data, size); bound != SQLITE_OK)
            return fail(bound);
        const int rc = update->step();
        if (rc != SQLITE_DONE || sqlite3_changes(db_.get()) > 0)
            return after_write(rc);
    }
    sqlite::StatementUse upsert(statements_->upsert_value);
    upsert->bind(1, key);
    upsert->bind_text(2, name);
    upsert->bind_blob(3, folded);
    upsert->bind(4, static_cast<std::int64_t>(type));
    upsert->bind(5, written);
    if (const int bound = upsert->bind_blob(6, data, size); bound != SQLITE_OK)
        return fail(bound);
    return after_write(upsert->step());
}

LONG Store::delete_value(KeyId key, std::string_view folded)
{
    if (read_only_)
        return ERROR_ACCESS_DENIED;
    if (batch_failure_ != ERROR_SUCCESS)
        return batch_failure_;
    int rc = SQLITE_DONE;
    {
        sqlite::StatementUse use(statements_->delete_value);
        use->bind(1, key);
        use->bind_blob(2, folded);
        rc = use->step();
    }
    const bool deleted = rc == SQLITE_DONE && sqlite3_changes(db_.get()) > 0;
    if (const LONG status = after_write(rc); status != ERROR_SUCCESS || deleted)
        return status;
    KeyRow ignored;
    const LONG alive = read_key(key, ignored);
    return alive == ERROR_SUCCESS ? ERROR_FILE_NOT_FOUND : alive;
}

LONG Store::entry_at(KeyId key, DWORD index, ListingCursor& cursor, ListingStatements& statements, const Entry*& entry)
{
    if (const LONG status = revalidate(); status != ERROR_SUCCESS)
        return status;
    const bool current = cursor.epoch == epoch_;
    const bool in_window = index >= cursor.first && index - cursor.first < cursor.window.size();
    if (!(current && in_window)) {
        if (current && cursor.reaches_end && index >= cursor.first)
            return ERROR_NO_MORE_ITEMS;
        KeyRow row;
        if (const LONG status = read_key(key, row); status != ERROR_SUCCESS)
            return status;
        const std::size_t bytes = std::min(window_bytes, cache_.window_allowance());
        if (const int rc = fill_window(statements, key, index, row.generation, window_entries, bytes, cache_, cursor);
            rc != SQLITE_DONE)
            return fail(rc);
        cursor.epoch = epoch_;
        if (cursor.window.empty())
            return ERROR_NO_MORE_ITEMS;
    }
    entry = &cursor.window[index - cursor.first];
    return ERROR_SUCCESS;
}

LONG Store::subkey_at(KeyId key, DWORD index, ListingCursor& cursor, const Entry*& entry)
{
    return entry_at(key, index, cursor, statements_->subkey_listing, entry);
}

LONG Store::value_at(KeyId key, DWORD index, ListingCursor& cursor, const Entry*& entry)
{
    return entry_at(key, index, cursor, statements_->value_listing, entry);
}

}  // namespace keywright::registry
