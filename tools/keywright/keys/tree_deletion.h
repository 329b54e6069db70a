// Deleting a key and everything below it, for the delete command.
#pragma once

#include "files/progress.h"
#include "keywright/key.h"

#include <string_view>
#include <system_error>

namespace keywright::tool {

// Deletes the key `path` below `parent` and every key below it, deepest
// first, one step of `progress` for each key. Each key's subkeys are listed
// once, before the first of them is deleted: deleting one never sends the
// listing back to its start. True when the key was there and is gone; false
// when it was not there, or on a failure, whose status goes to `ec` (call it
// inside a batch, so that a failure leaves the tree whole).
bool delete_tree(keywright::key_view parent, std::string_view path, Progress& progress, std::error_code& ec);

}  // namespace keywright::tool
