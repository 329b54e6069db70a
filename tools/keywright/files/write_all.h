// Writing bytes to a descriptor whole.
#pragma once

#include <string_view>

namespace keywright::tool {

// Writes all of `bytes` to `descriptor`, again after a signal interrupts a
// write; 0, or the errno value of the write that failed (EIO for one that
// wrote nothing).
int write_all(int descriptor, std::string_view bytes);

}  // namespace keywright::tool
