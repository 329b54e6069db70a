// The exported members take unsigned long where the registry takes a DWORD.
// On Windows the two are one type, and the caller's variable goes to the
// registry as it is. Where unsigned long is wider (64-bit Linux), the registry
// gets a DWORD of its own, and what it writes there is copied back.
#pragma once

#include "registry.h"

#include <limits>
#include <type_traits>

namespace keywright {

// True when `value` reaches the registry as a DWORD without losing bits.
inline bool fits_dword(unsigned long value)
{
    return value <= std::numeric_limits<DWORD>::max();
}

// An in-out DWORD argument standing for a caller's unsigned long; a null
// pointer stays null. A value too wide for a DWORD goes in as the largest
// DWORD (a capacity, which the caller's buffer holds at least). The caller's
// variable changes when the registry wrote something new, or when the call
// succeeded and so wrote it (mark_written): an output equal to what went in
// still replaces a value too wide to have gone in.
template <class Caller = unsigned long>
class DwordInOut {
public:
    explicit DwordInOut(Caller* caller) : caller_(caller)
    {
        if constexpr (!std::is_same_v<Caller, DWORD>) {
            if (caller_)
                value_ = initial_ =
                    fits_dword(*caller_) ? static_cast<DWORD>(*caller_) : std::numeric_limits<DWORD>::max();
        }
    }
    ~DwordInOut()
    {
        if constexpr (!std::is_same_v<Caller, DWORD>) {
            if (caller_ && (written_ || value_ != initial_))
                *caller_ = value_;
        }
    }
    DwordInOut(const DwordInOut&) = delete;
    DwordInOut& operator=(const DwordInOut&) = delete;

    void mark_written() { written_ = true; }

    DWORD* get()
    {
        if constexpr (std::is_same_v<Caller, DWORD>)
            return caller_;
        else
            return caller_ ? &value_ : nullptr;
    }

private:
    Caller* caller_;
    DWORD value_ = 0;
    DWORD initial_ = 0;
    bool written_ = false;
};

}  // namespace keywright
