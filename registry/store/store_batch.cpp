// Batches of writes, one per thread and store at most: a connection of the batch's own,
// inside an immediate transaction from begin_batch to end_batch.

#include "base/status.h"
#include "store/call_gate.h"
#include "store/store.h"
#include "store/store_wait.h"

#include <array>

namespace keywright::registry {

// The calling thread's batch. A thread that ends with a batch open has it
// rolled back, so that its lock does not outlive it.
struct ThreadBatch {
    Store* store = nullptr;
    std::uint64_t generation = 0;  // the store's when the batch began
    Store::Batch* batch = nullptr;
    bool open = false;

    ThreadBatch() = default;
    ThreadBatch(const ThreadBatch&) = delete;
    ThreadBatch& operator=(const ThreadBatch&) = delete;
    void reset()
    {
        store = nullptr;
        generation = 0;
        batch = nullptr;
        open = false;
    }
    ~ThreadBatch()
    {
        if (open && store) {
            GatePass pass;
            store->discard_batch();
        }
    }
};

namespace {

// A thread may have a batch open on each store that the service serves (the
// user's and the machine's), one at most on each.
thread_local std::array<ThreadBatch, 2> this_thread_batches;

// The calling thread's batch on `store`, open or lost; null when it has none.
ThreadBatch* thread_batch_of(const Store* store)
{
    for (ThreadBatch& batch : this_thread_batches) {
        if (batch.open && batch.store == store)
            return &batch;
    }
    return nullptr;
}

ThreadBatch* unused_thread_batch()
{
    for (ThreadBatch& batch : this_thread_batches) {
        if (!batch.open)
            return &batch;
    }
    return nullptr;
}

}  // namespace

Store::BatchState Store::batch_state(Batch*& batch) const
{
    const ThreadBatch* mine = thread_batch_of(this);
    if (mine == nullptr)
        return BatchState::none;
    if (mine->generation != generation_)
        return BatchState::lost;
    batch = mine->batch;
    return BatchState::open;
}

LONG Store::begin_batch()
{
    if (read_only_)
        return ERROR_ACCESS_DENIED;
    // One batch at a time, and a lost one must be ended first.
    if (thread_batch_of(this) != nullptr)
        return ERROR_INVALID_PARAMETER;
    ThreadBatch* mine = unused_thread_batch();
    if (mine == nullptr)
        return ERROR_INVALID_PARAMETER;
    auto batch = std::make_unique<Batch>();
    {
        std::lock_guard<std::mutex> batches(batches_mutex_);
        if (!spare_connections_.empty()) {
            batch->connection = std::move(spare_connections_.back());
            spare_connections_.pop_back();
        }
        batch->serial = ++batches_begun_;
    }
    if (!batch->connection) {
        batch->connection = std::make_unique<StoreConnection>();
        std::string error;
        std::vector<std::string> notes;
        if (const LONG status = batch->connection->open(access_, false, error, notes); status != ERROR_SUCCESS)
            return status;
    }
    if (const LONG status = batch->connection->begin(); status != ERROR_SUCCESS) {
        if (status == status_store_busy)
            note_busy_store(path_);
        std::lock_guard<std::mutex> batches(batches_mutex_);
        spare_connections_.push_back(std::move(batch->connection));
        return status;
    }
    Batch* begun = batch.get();
    {
        std::lock_guard<std::mutex> batches(batches_mutex_);
        batches_.push_back(std::move(batch));
    }
    mine->store = this;
    mine->generation = generation_;
    mine->batch = begun;
    mine->open = true;
    return ERROR_SUCCESS;
}

LONG Store::end_batch(bool commit)
{
    ThreadBatch* mine = thread_batch_of(this);
    Batch* batch = nullptr;
    const BatchState state = batch_state(batch);
    if (state == BatchState::none)
        return ERROR_INVALID_PARAMETER;
    mine->reset();
    if (state == BatchState::lost)  // rolled back when its store was closed
        return commit ? ERROR_REGISTRY_IO_FAILED : ERROR_SUCCESS;
    return finish_batch(batch, commit);
}

void Store::discard_batch()
{
    ThreadBatch* mine = thread_batch_of(this);
    Batch* batch = nullptr;
    const BatchState state = batch_state(batch);
    if (mine != nullptr)
        mine->reset();
    if (state == BatchState::open)
        finish_batch(batch, false);
}

LONG Store::finish_batch(Batch* batch, bool commit)
{
    StoreConnection& connection = *batch->connection;
    const LONG lost = batch->failure;
    LONG status = ERROR_SUCCESS;
    if (commit && lost == ERROR_SUCCESS) {
        end_kept_reading_if_free();
        // The batch holds the write lock: nobody else commits before it.
        CommitWatch::Mark before;
        {
            std::lock_guard<std::mutex> state(state_mutex_);
            before = watch_.now();
        }
        status = connection.commit();
        if (status == ERROR_SUCCESS) {
            // Nothing the cache holds can be trusted to have stayed the same,
            // here or in the other processes, which the log tells at once
            // rather than leaving them to wait for a record that never comes.
            std::lock_guard<std::mutex> state(state_mutex_);
            cache_.forget_everything();
            const CommitWatch::Mark now = watch_.now();
            if (watch_.one_commit_between(before, now)) {
                ChangeSet everything;
                everything.forget_everything();
                log_.record(before, now, everything);
            }
            seen_ = now;
        }
    }
    connection.rollback();
    if (status == ERROR_SUCCESS && commit && lost != ERROR_SUCCESS)
        status = lost;
    std::lock_guard<std::mutex> batches(batches_mutex_);
    for (auto it = batches_.begin(); it != batches_.end(); ++it) {
        if (it->get() == batch) {
            spare_connections_.push_back(std::move((*it)->connection));
            batches_.erase(it);
            break;
        }
    }
    return status;
}

}  // namespace keywright::registry
