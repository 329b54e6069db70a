// A key handle that no registry call has handed out. Built on both platforms
// (the conformance scenario uses it against the Windows registry too), so it
// needs nothing but the registry's own types.
#pragma once

#include "registry.h"

#include <cstdint>

namespace keywright::testing {

inline HKEY made_up_handle()
{
    return reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x7ffe1230));
}

}  // namespace keywright::testing
