#include "SharedKeys.h"

#include <atomic>
#include <memory>
#ifndef _WIN32
#include <pthread.h>
#endif
#include <mutex>
#include <unordered_map>

namespace keywright {
namespace {

struct SharedKeyTable {
    SharedKeyTable();

    std::mutex mutex;
    // Holders beyond the first, per shared key.
    std::unordered_map<HKEY, unsigned long> extra_holders;
    // How many keys are shared: while none is, a release needs no lock.
    std::atomic<std::size_t> shared = 0;
};

// Never destroyed: the destructors of the programs' static objects, and
// threads still running while the process exits, may release shared keys.
SharedKeyTable& shared_keys = *std::make_unique<SharedKeyTable>().release();

#ifndef _WIN32
// A fork while another thread holds the lock would leave the child a lock
// that nobody in it can release: the fork waits for the holder to let go.
SharedKeyTable::SharedKeyTable()
{
    pthread_atfork([] { shared_keys.mutex.lock(); }, [] { shared_keys.mutex.unlock(); },
                   [] { shared_keys.mutex.unlock(); });
}
#else
SharedKeyTable::SharedKeyTable() = default;
#endif

SharedKeyTable& table()
{
    return shared_keys;
}

}  // namespace

void add_key_holder(HKEY key)
{
    auto& shared = table();
    std::lock_guard<std::mutex> lock(shared.mutex);
    if (shared.extra_holders[key]++ == 0)
        shared.shared.fetch_add(1, std::memory_order_release);
}

bool remove_key_holder(HKEY key)
{
    auto& shared = table();
    // A key is shared only through objects that the caller hands between
    // threads with synchronisation of its own, so this load sees the share.
    if (shared.shared.load(std::memory_order_acquire) == 0)
        return true;
    std::lock_guard<std::mutex> lock(shared.mutex);
    const auto it = shared.extra_holders.find(key);
    if (it == shared.extra_holders.end())
        return true;
    if (--it->second == 0) {
        shared.extra_holders.erase(it);
        shared.shared.fetch_sub(1, std::memory_order_release);
    }
    return false;
}

}  // namespace keywright
