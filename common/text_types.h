// Which value types hold text: the registry ends their data with a NUL, and
// the tool shows and reads their data as text.
#pragma once

#include "registry.h"

namespace keywright {

inline bool is_text_type(DWORD type)
{
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

}  // namespace keywright
