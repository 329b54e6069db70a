// Moving the keys that a user's store holds below HKEY_LOCAL_MACHINE of its
// own (made before there was a machine store, which now hides them) into the
// machine store.
#pragma once

#include <cstddef>
#include <string>

namespace keywright::tool {

struct MovedKeys {
    std::size_t keys = 0;    // below HKEY_LOCAL_MACHINE, beyond the standard keys
    std::size_t values = 0;  // in those keys and in the standard ones
};

// Copies the user's own keys and values below HKEY_LOCAL_MACHINE into the
// machine store (in one batch: what is there already under the same names is
// overwritten), then deletes them from the user's store (in one batch). Opens
// the stores itself, and leaves them so; raises Failure, naming what failed,
// when the machine store cannot be written (only its owner may).
MovedKeys move_machine_keys(const std::string& user_store, const std::string& machine_store);

}  // namespace keywright::tool
