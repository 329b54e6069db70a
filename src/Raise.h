// The one way the library raises a failure: a CXException built from the
// raise site's own source file and line, the function text and the message,
// with code 2. The file and line are taken where Raise is called.
#pragma once

#include "XException.h"

namespace keywright {

inline constexpr int failure_code = 2;

[[noreturn]] inline void Raise(const char* function, const char* message, const char* file = __builtin_FILE(),
                               int line = __builtin_LINE())
{
    throw CXException(file, line, function, message, failure_code);
}

}  // namespace keywright
