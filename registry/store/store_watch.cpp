// The state that watches on keys compare, read for them through a
// connection of their own.

#include "store/store.h"

#include "base/status.h"

namespace keywright::registry {

// Opens the watch connection on the first call and keeps it; a failed open keeps nothing, so the
// next call tries again. The mutex is recursive, so this may be called while a WatchReading of the
// same thread holds it.
LONG Store::watch_state(KeyId key, bool subtree, DWORD filter, WatchState& state)
{
    std::lock_guard<std::recursive_mutex> reading(watch_mutex_);
    if (!watch_reader_) {
        auto connection = std::make_unique<StoreConnection>();
        std::string error;
        std::vector<std::string> notes;
        if (const LONG status = connection->open(access_, false, error, notes); status != ERROR_SUCCESS)
            return status;
        watch_reader_ = std::move(connection);
        watch_statements_ = std::make_unique<WatchStatements>();
    }
    return watch_statements_->read(watch_reader_->get(), key, subtree, filter, state);
}

Store::WatchReading::WatchReading(Store& store) : store_(store), lock_(store.watch_mutex_)
{
    // A transaction is begun only when the connection exists; WatchStatements::read then finds it
    // open and uses it, so every read made meanwhile sees one commit.
    began_ = store_.watch_reader_ && store_.watch_reader_->begin_reading() == ERROR_SUCCESS;
}

Store::WatchReading::~WatchReading()
{
    if (began_ && store_.watch_reader_)
        store_.watch_reader_->rollback();
}

}  // namespace keywright::registry
