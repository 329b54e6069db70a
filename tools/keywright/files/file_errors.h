// What the tool says when a file cannot be written or read.
#pragma once

#include <string>
#include <string_view>

namespace keywright::tool {

// "REASON" for an errno value, as the system words it.
std::string system_reason(int error);

// Raise Failure: "cannot write SHOWN: why", why an errno value in the
// system's words, or the tool's own.
[[noreturn]] void cannot_write(const std::string& shown, int error);
[[noreturn]] void cannot_write(const std::string& shown, std::string_view why);

// Raises Failure: "cannot read SHOWN: why", for an errno value.
[[noreturn]] void cannot_read(const std::string& shown, int error);

}  // namespace keywright::tool
