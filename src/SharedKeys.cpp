#include "SharedKeys.h"

#include <mutex>
#include <unordered_map>

namespace keywright {
namespace {

struct SharedKeyTable {
    std::mutex mutex;
    // Holders beyond the first, per shared key.
    std::unordered_map<HKEY, unsigned long> extra_holders;
};

// At namespace scope, so that it outlives the static objects of the programs
// that use the library: their destructors may still release shared keys.
SharedKeyTable shared_keys;

SharedKeyTable& table()
{
    return shared_keys;
}

}  // namespace

void add_key_holder(HKEY key)
{
    auto& shared = table();
    std::lock_guard<std::mutex> lock(shared.mutex);
    ++shared.extra_holders[key];
}

bool remove_key_holder(HKEY key)
{
    auto& shared = table();
    std::lock_guard<std::mutex> lock(shared.mutex);
    const auto it = shared.extra_holders.find(key);
    if (it == shared.extra_holders.end())
        return true;
    if (--it->second == 0)
        shared.extra_holders.erase(it);
    return false;
}

}  // namespace keywright
