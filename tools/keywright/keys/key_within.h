// Whether one key lies within another, however either is named: a root's
// other name (HKEY_CLASSES_ROOT for HKEY_LOCAL_MACHINE\SOFTWARE\Classes) or
// another spelling of a name, as the registry compares names.
#pragma once

#include "text/key_name.h"

namespace keywright::tool {

// True when `inner` is `outer` or a key below it.
bool within(const KeyName& inner, const KeyName& outer);

}  // namespace keywright::tool
