// Opening a key the user named.
#pragma once

#include "keywright/key.h"
#include "text/key_name.h"

namespace keywright::tool {

// Opens a key; raises Failure saying which key could not be opened and why.
keywright::key open_key(const KeyName& name, REGSAM access);

// True when the key is there; raises Failure when that cannot be told.
bool key_exists(const KeyName& name);

}  // namespace keywright::tool
