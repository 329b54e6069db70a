// The state that watches on keys compare, read for them.

#include "store/store.h"

namespace keywright::registry {

LONG Store::watch_state(KeyId key, bool subtree, DWORD filter, WatchState& state)
{
    std::lock_guard<std::mutex> reading(reader_mutex_);
    if (!watch_statements_)
        watch_statements_ = std::make_unique<WatchStatements>();
    return watch_statements_->read(reader_.get(), key, subtree, filter, state);
}

}  // namespace keywright::registry
