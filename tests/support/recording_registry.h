// A recording layer over the real registry service, for tests that must see
// the exact calls an operation makes. Linked into a test program, it defines
// nine of the registry functions itself; the dynamic linker binds the library's
// calls to them, and each records its arguments and forwards to the service.
#pragma once

#include "registry.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace keywright::testing {

struct RegistryCall {
    std::string function;
    HKEY key = nullptr;
    std::optional<std::string> name;    // the subkey or value name, unless null
    DWORD number = 0;                   // options (open), index (listings), reserved (set)
    DWORD code = 0;                     // access mask (open), type (set)
    const void* out = nullptr;          // handle out (open, create), type out (query, value listing)
    const void* data = nullptr;         // data buffer (query, set, value listing)
    const void* name_buffer = nullptr;  // name buffer (listings)
    const void* size = nullptr;         // size variable (query), name capacity (listings)
    DWORD size_in = 0;                  // *size on entry; the byte count of a set
    DWORD data_size_in = 0;             // value listing: data capacity on entry
    bool data_size_given = false;       // value listing: a data capacity was passed
    bool extra_pointers_null = true;    // reserved, class and class size are all null
    bool last_write_given = false;      // subkey listing: a FILETIME was passed
    std::string bytes;                  // set: the bytes passed
    LONG status = 0;
};

class RegistryRecorder {
public:
    static RegistryRecorder& instance();

    void clear() { calls_.clear(); }
    const std::vector<RegistryCall>& calls() const { return calls_; }
    // The names of the functions called, in order.
    std::vector<std::string> functions() const;

    // Runs after every recorded call (null for none), e.g. to change the
    // registry between two calls of one operation.
    std::function<void(const RegistryCall&)> after_call;

    void record(RegistryCall call);

    // While it lives, the calls made (by a test's own checks) are left out
    // of the record.
    class Unrecorded {
    public:
        Unrecorded() : kept_(instance().calls_.size()) {}
        ~Unrecorded() { instance().calls_.resize(kept_); }
        Unrecorded(const Unrecorded&) = delete;
        Unrecorded& operator=(const Unrecorded&) = delete;

    private:
        std::size_t kept_;
    };

private:
    std::vector<RegistryCall> calls_;
};

}  // namespace keywright::testing
