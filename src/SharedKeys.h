// Keys that more than one CKeywright holds after copy assignment.
//
// The class has one data member, the handle, so the count of holders lives
// here, keyed by handle. A key that was never shared has no entry: its one
// holder releases it. Objects in different threads may share keys, so the
// table is locked.
#pragma once

#include "registry.h"

namespace keywright {

// Records one more holder of `key`.
void add_key_holder(HKEY key);

// Records that a holder lets go of `key`; true when it was the last holder
// and must release the key.
bool remove_key_holder(HKEY key);

}  // namespace keywright
