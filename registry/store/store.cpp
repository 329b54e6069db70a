// Reading and writing a store: keys and values, through the cache for reads
// and through the writing connection (or the calling thread's batch) for
// writes.

#include "store/store.h"

#include "base/names.h"
#include "base/status.h"
#include "store/follow_path.h"
#include "store/store_wait.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace keywright::registry {
namespace {

// Room for a folded name, reused by each thread so that most calls allocate nothing.
std::string& scratch()
{
    thread_local std::string folded;
    return folded;
}

// Runs `body` in an immediate transaction: committed when it returns
// ERROR_SUCCESS, rolled back otherwise (exceptions included).
template <class Body>
LONG in_transaction(StoreConnection& connection, Body&& body)
{
    if (const LONG status = connection.begin(); status != ERROR_SUCCESS)
        return status;
    struct Undo {
        StoreConnection& connection;
        bool committed = false;
        ~Undo()
        {
            if (!committed)
                connection.rollback();
        }
    } undo{connection};
    LONG status = body();
    if (status == ERROR_SUCCESS) {
        status = connection.commit();
        undo.committed = status == ERROR_SUCCESS;
    }
    return status;
}

}  // namespace

bool Store::revalidate()
{
    const CommitWatch::Mark now = watch_.now();
    if (now == seen_)
        return true;
    if (writes_in_flight_ > 0)
        return false;
    // Other processes' commits: what they changed, when the log knows.
    if (!log_.replay(seen_, now, cache_))
        cache_.forget_everything();
    seen_ = now;
    return true;
}

template <class Lookup, class Read, class Remember>
LONG Store::read_through_cache(KeyId key, LONG absent, bool together, Lookup&& lookup, Read&& read, Remember&& remember)
{
    ReadCache::Ticket ticket;
    {
        std::lock_guard<std::mutex> state(state_mutex_);
        if (revalidate()) {
            switch (lookup()) {
            case ReadCache::Lookup::found:
                return ERROR_SUCCESS;
            case ReadCache::Lookup::absent:
                return absent;
            case ReadCache::Lookup::miss:
                break;
            }
            ticket = cache_.ticket(key);
        }
    }
    const Reading reading(*this, together);
    const LONG status = read();
    if (status == ERROR_SUCCESS || status == absent) {
        std::lock_guard<std::mutex> state(state_mutex_);
        remember(ticket, status == ERROR_SUCCESS);
    }
    return status;
}

LONG Store::key_row(KeyId key, KeyRow& row)
{
    return read_through_cache(
        key, ERROR_KEY_DELETED, false, [&] { return cache_.key(key, row); }, [&] { return reader_.read_key(key, row); },
        [&](const ReadCache::Ticket& ticket, bool found) {
            cache_.remember_key(ticket, key, found ? std::optional<KeyRow>(row) : std::nullopt);
        });
}

LONG Store::child_of(KeyId parent, std::string_view folded, KeyId& child)
{
    return read_through_cache(
        parent, ERROR_FILE_NOT_FOUND, false, [&] { return cache_.child(parent, folded, child); },
        [&] { return reader_.find_child(parent, folded, child); },
        [&](const ReadCache::Ticket& ticket, bool found) {
            cache_.remember_child(ticket, parent, folded, found ? std::optional<KeyId>(child) : std::nullopt);
        });
}

// The key row holds the counts and, mostly, the longest lengths; the time, or
// a longest length the row does not know, takes a walk of the key, long for a
// large key: what was read is kept in the cache until something changes the
// key. An answer kept without the time does not serve a call that asks for it.
// A longest length the row does not know is measured into the row where that
// can be done (keep_measures), and read from there; else walked for.
LONG Store::key_info(KeyId key, KeyInfo& info, bool with_time)
{
    Batch* batch = nullptr;
    switch (batch_state(batch)) {
    case BatchState::open:
        return batch->connection->read_key_info(key, info, with_time);
    case BatchState::lost:
        return ERROR_REGISTRY_IO_FAILED;
    case BatchState::none:
        break;
    }
    // A read that finds a length the row does not know, where it may be
    // measured into the row, is not kept: the measuring commits (outside the
    // read, which could not see it), and the question is read again.
    const bool may_measure = !read_only_;
    bool unmeasured = false;
    const auto ask = [&](bool walk_unknown) {
        return read_through_cache(
            key, ERROR_KEY_DELETED, true,
            [&] {
                const ReadCache::Lookup found = cache_.key_info(key, info);
                return found == ReadCache::Lookup::found && with_time && !info.timed ? ReadCache::Lookup::miss : found;
            },
            [&] {
                const LONG read = reader_.read_key_info(key, info, with_time, walk_unknown);
                unmeasured = read == ERROR_SUCCESS && info.unknown && !walk_unknown;
                return unmeasured ? ERROR_MORE_DATA : read;
            },
            [&](const ReadCache::Ticket& ticket, bool found) {
                cache_.remember_key_info(ticket, key, found ? std::optional<KeyInfo>(info) : std::nullopt);
            });
    };
    const LONG status = ask(!may_measure);
    if (!unmeasured)
        return status;
    keep_measures(key);
    return ask(true);
}

// Measures the longest lengths the key row does not know into the row, so
// that this question and the next ones read them there. The write measures
// under the write lock, so that whatever was committed since the row was read
// counts; it changes neither the key's time nor its listing generation, nor
// anything a watch compares. It is made only where it can be at once: not on
// a store open for reading only, not while a batch of this process holds the
// write lock (nor in the batch, whose rollback would undo it), not while
// another thread writes, and not while another process holds the lock (a
// store file's connections do not wait for it). Whatever happens, the answer
// stands: where the row is left unknown, the question walks.
void Store::keep_measures(KeyId key) noexcept
{
    if (read_only_)
        return;
    try {
        {
            std::lock_guard<std::mutex> batches(batches_mutex_);
            if (!batches_.empty())
                return;
        }
        std::unique_lock<std::mutex> writing(writer_mutex_, std::try_to_lock);
        if (!writing.owns_lock())
            return;
        // The answer the cache keeps stays true: nothing to forget.
        write_alone(
            [&](StoreConnection& connection) {
                return in_transaction(connection, [&] { return connection.measure_unknown(key); });
            },
            [](ChangeSet& /*changes*/) {});
    } catch (...) {
    }
}

LONG Store::find_key(KeyId start, const std::vector<std::string_view>& path, KeyId& found)
{
    Batch* batch = nullptr;
    if (batch_state(batch) == BatchState::open)
        return batch->connection->follow_path(start, path, found);
    return follow_path(
        start, path, scratch(),
        [this](KeyId parent, std::string_view folded, KeyId& child) { return child_of(parent, folded, child); },
        [this](KeyId key, KeyRow& row) { return key_row(key, row); }, found);
}

LONG Store::query_value(KeyId key, std::string_view folded, FunctionRef<void(const StoredValue&)> use)
{
    Batch* batch = nullptr;
    if (batch_state(batch) == BatchState::open)
        return batch->connection->query_value(key, folded, use);
    ReadCache::Ticket ticket;
    KeyRow row;
    bool row_known = false;
    {
        std::lock_guard<std::mutex> state(state_mutex_);
        if (revalidate()) {
            const StoredValue* cached = nullptr;
            switch (cache_.value(key, folded, cached)) {
            case ReadCache::Lookup::found:
                use(*cached);
                return ERROR_SUCCESS;
            case ReadCache::Lookup::absent:
                return ERROR_FILE_NOT_FOUND;
            case ReadCache::Lookup::miss:
                break;
            }
            ticket = cache_.ticket(key);
            row_known = cache_.key(key, row) == ReadCache::Lookup::found;
        }
    }
    // A key of few values is read whole at its second miss since anything
    // was committed: a value it lacks is then known to be missing, as cheaply
    // as a value it has is found. The first miss reads the value asked for
    // and the key's row (how many values it has) in one statement, so that a
    // program that reads one value after each commit of another process reads
    // no more than that.
    const Reading reading(*this, false);
    if (ticket.epoch != 0 && row_known && row.values <= ReadCache::whole_key_values) {
        bool read = false;
        if (const LONG status = read_whole_key(key, row, ticket, folded, use, read); read)
            return status;
    }
    return read_one_value(key, folded, ticket, use, ticket.epoch != 0 && !row_known);
}

LONG Store::read_one_value(KeyId key, std::string_view folded, const ReadCache::Ticket& ticket,
                           FunctionRef<void(const StoredValue&)> use, bool with_row)
{
    KeyRow row;
    const LONG status = reader_.query_value(
        key, folded,
        [&](const StoredValue& view) {
            use(view);
            std::lock_guard<std::mutex> state(state_mutex_);
            cache_.remember_value(ticket, key, folded, view);
        },
        with_row ? &row : nullptr);
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND && status != ERROR_KEY_DELETED)
        return status;
    std::lock_guard<std::mutex> state(state_mutex_);
    if (with_row)
        cache_.remember_key(ticket, key, status != ERROR_KEY_DELETED ? std::optional<KeyRow>(row) : std::nullopt);
    if (status == ERROR_FILE_NOT_FOUND)
        cache_.remember_value(ticket, key, folded, std::nullopt);
    return status;
}

LONG Store::read_whole_key(KeyId key, const KeyRow& row, const ReadCache::Ticket& ticket, std::string_view folded,
                           FunctionRef<void(const StoredValue&)> use, bool& read)
{
    read = false;
    ListingWindow window;
    RefillPlan plan;
    plan.max_entries = ReadCache::whole_key_values + 1;
    plan.with_folds = true;
    if (reader_.fill_window(true, key, plan, row.generation, SIZE_MAX, window) != ERROR_SUCCESS || !window.reaches_end)
        return ERROR_SUCCESS;
    const auto all_read =
        std::all_of(window.entries.begin(), window.entries.end(), [](const Entry& entry) { return entry.has_data; });
    if (!all_read)
        return ERROR_SUCCESS;
    read = true;
    std::lock_guard<std::mutex> state(state_mutex_);
    for (const Entry& entry : window.entries)
        cache_.remember_value(ticket, key, entry.fold, StoredValue{entry.type, entry.data});
    cache_.remember_whole_key(ticket, key);
    const auto found = std::find_if(window.entries.begin(), window.entries.end(),
                                    [&](const Entry& entry) { return entry.fold == folded; });
    if (found == window.entries.end())
        return ERROR_FILE_NOT_FOUND;
    use(StoredValue{found->type, found->data});
    return ERROR_SUCCESS;
}

template <class Body, class Forget>
LONG Store::write(Body&& body, Forget&& forget)
{
    if (read_only_)
        return ERROR_ACCESS_DENIED;
    Batch* batch = nullptr;
    switch (batch_state(batch)) {
    case BatchState::open: {
        // What the batch changed is not committed: the cache, which holds
        // committed data, only has stale entries dropped and listings touched.
        const LONG status = write_in_batch(*batch, body);
        if (status == ERROR_SUCCESS) {
            std::lock_guard<std::mutex> state(state_mutex_);
            tell_cache(forget, true);
        }
        return status;
    }
    case BatchState::lost:
        return ERROR_REGISTRY_IO_FAILED;
    case BatchState::none:
        break;
    }
    std::lock_guard<std::mutex> writing(writer_mutex_);
    const LONG status = write_alone(body, forget);
    if (status == status_store_busy)
        note_busy_store(path_);
    return status;
}

template <class Body, class Forget>
LONG Store::write_alone(Body&& body, Forget&& forget)
{
    CommitWatch::Mark before;
    {
        std::lock_guard<std::mutex> state(state_mutex_);
        revalidate();
        before = seen_;
        ++writes_in_flight_;
    }
    end_kept_reading_if_free();
    const std::int64_t changes_before = writer_.changes();
    LONG status = ERROR_REGISTRY_IO_FAILED;
    try {
        status = body(writer_);
    } catch (...) {
        account_for_commit(before, changes_before, forget);
        throw;
    }
    account_for_commit(before, changes_before, forget);
    return status;
}

template <class Body>
LONG Store::write_in_batch(Batch& batch, Body&& body)
{
    if (batch.failure != ERROR_SUCCESS)
        return batch.failure;
    StoreConnection& connection = *batch.connection;
    // Each write is a savepoint, so that a failed write is undone alone and
    // the batch decides about the rest.
    if (const LONG status = connection.savepoint(); status != ERROR_SUCCESS)
        return status;
    LONG status = ERROR_REGISTRY_IO_FAILED;
    try {
        status = body(connection);
    } catch (...) {
        connection.rollback_to_savepoint();
        throw;
    }
    if (status == ERROR_SUCCESS)
        status = connection.release_savepoint();
    if (status != ERROR_SUCCESS)
        connection.rollback_to_savepoint();
    // After some failures (a full disk, an I/O error) SQLite rolls back the
    // whole transaction by itself: the batch is lost, and none of its later
    // writes may commit on their own.
    if (status != ERROR_SUCCESS && !connection.in_transaction())
        batch.failure = status == status_store_busy ? ERROR_REGISTRY_IO_FAILED : status;
    return status;
}

template <class Forget>
void Store::account_for_commit(const CommitWatch::Mark& before, std::int64_t changes_before, Forget& forget) noexcept
{
    const bool committed = writer_.changes() != changes_before && !writer_.in_transaction();
    std::lock_guard<std::mutex> state(state_mutex_);
    --writes_in_flight_;
    if (!committed)
        return;
    const CommitWatch::Mark now = watch_.now();
    // The commit was this write's alone when the store moved on by exactly
    // one commit since the write began; else someone else's came between.
    const bool ours_alone = seen_ == before && watch_.one_commit_between(before, now);
    const ChangeSet changes = tell_cache(forget, ours_alone);
    if (ours_alone)
        log_.record(before, now, changes);
    seen_ = now;
}

template <class Forget>
ChangeSet Store::tell_cache(Forget& forget, bool ours_alone) noexcept
{
    ChangeSet changes;
    try {
        if (ours_alone)
            forget(changes);
        else
            changes.forget_everything();
    } catch (...) {
        changes.forget_everything();
    }
    try {
        changes.apply(cache_);
    } catch (...) {
        cache_.forget_everything();
    }
    return changes;
}

LONG Store::create_key(KeyId start, const std::vector<std::string_view>& path, KeyId& created)
{
    // Most creates open a key that exists: that needs no write.
    if (find_key(start, path, created) == ERROR_SUCCESS)
        return ERROR_SUCCESS;
    std::vector<std::pair<KeyId, std::string>> made;  // the parent and folded name of each key made
    return write(
        [&](StoreConnection& connection) {
            made.clear();
            if (connection.in_transaction())
                return make_path(connection, start, path, created, made);
            return in_transaction(connection, [&] { return make_path(connection, start, path, created, made); });
        },
        [&](ChangeSet& changes) {
            for (const auto& [parent, folded] : made) {
                changes.forget_child(parent, folded);
                changes.forget_key(parent);
            }
        });
}

LONG Store::make_path(StoreConnection& connection, KeyId start, const std::vector<std::string_view>& path,
                      KeyId& created, std::vector<std::pair<KeyId, std::string>>& made)
{
    std::size_t depth = 0;
    if (const LONG alive = connection.depth_of(start, depth); alive != ERROR_SUCCESS)
        return alive;
    KeyId current = start;
    for (const auto component : path) {
        const std::string& folded = fold(component, scratch());
        const LONG status = connection.find_child(current, folded, current);
        if (status == ERROR_FILE_NOT_FOUND && depth >= max_key_depth)
            return ERROR_INVALID_PARAMETER;
        ++depth;
        if (status == ERROR_FILE_NOT_FOUND) {
            made.emplace_back(current, folded);
            if (const LONG inserted = connection.insert_key(current, component, folded, current);
                inserted != ERROR_SUCCESS)
                return inserted;
        } else if (status != ERROR_SUCCESS) {
            return status;
        }
    }
    // The key that gained the first new subkey shows a new last-write time
    // in its parent's listing.
    if (!made.empty()) {
        KeyRow row;
        if (connection.read_key(made.front().first, row) == ERROR_SUCCESS && row.parent != 0)
            made.emplace_back(row.parent, std::string());
    }
    created = current;
    return ERROR_SUCCESS;
}

LONG Store::delete_key(KeyId start, const std::vector<std::string_view>& path)
{
    KeyId parent = 0;
    return write(
        [&](StoreConnection& connection) {
            if (connection.in_transaction())
                return remove_key(connection, start, path, parent);
            return in_transaction(connection, [&] { return remove_key(connection, start, path, parent); });
        },
        // The key's values may be cached under its id: everything goes.
        [&](ChangeSet& changes) {
            changes.forget_everything();
            changes.touch(parent);
        });
}

LONG Store::remove_key(StoreConnection& connection, KeyId start, const std::vector<std::string_view>& path,
                       KeyId& parent)
{
    KeyId target = 0;
    if (const LONG status = connection.follow_path(start, path, target); status != ERROR_SUCCESS)
        return status;
    KeyRow row;
    if (const LONG status = connection.read_key(target, row); status != ERROR_SUCCESS)
        return status;
    if (row.parent == 0 || is_standard_key(target))
        return ERROR_ACCESS_DENIED;  // roots and standard keys stay
    bool has_subkeys = false;
    if (const LONG status = connection.has_subkeys(target, has_subkeys); status != ERROR_SUCCESS)
        return status;
    if (has_subkeys)
        return ERROR_ACCESS_DENIED;
    parent = row.parent;
    return connection.delete_key(target);
}

LONG Store::parent_of(KeyId key, KeyId& parent)
{
    Batch* batch = nullptr;
    KeyRow row;
    const LONG status =
        batch_state(batch) == BatchState::open ? batch->connection->read_key(key, row) : key_row(key, row);
    parent = row.parent;
    return status;
}

LONG Store::set_value(KeyId key, std::string_view name, DWORD type, const unsigned char* data, std::size_t size)
{
    // The key's parent lists the key with its last-write time, which this write changes.
    KeyId parent = 0;
    if (const LONG alive = parent_of(key, parent); alive != ERROR_SUCCESS)
        return alive;
    const std::string& folded = fold(name, scratch());
    return write(
        [&](StoreConnection& connection) { return connection.write_value(key, name, folded, type, data, size); },
        [&](ChangeSet& changes) {
            changes.forget_value(key, folded);
            changes.forget_key(key);
            changes.touch(parent);
        });
}

LONG Store::delete_value(KeyId key, std::string_view folded)
{
    KeyId parent = 0;
    if (const LONG alive = parent_of(key, parent); alive != ERROR_SUCCESS)
        return alive;
    bool deleted = false;
    const LONG status =
        write([&](StoreConnection& connection) { return connection.delete_value(key, folded, deleted); },
              [&](ChangeSet& changes) {
                  changes.forget_value(key, folded);
                  changes.forget_key(key);
                  changes.touch(parent);
              });
    if (status != ERROR_SUCCESS || deleted)
        return status;
    // Nothing was deleted: the value is missing, or the key is gone meanwhile.
    KeyId ignored = 0;
    const LONG alive = parent_of(key, ignored);
    return alive == ERROR_SUCCESS ? ERROR_FILE_NOT_FOUND : alive;
}

}  // namespace keywright::registry
