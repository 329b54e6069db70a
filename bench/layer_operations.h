// The operations of the header-only layer that the benchmarks time, each
// beside the raw registry calls that do the same work (from operations.h).
// The registry calls are the same or fewer (a read is one call where the
// size is not asked first); the layer's share is what it adds: name copies,
// buffers, typed checks.
#pragma once

#include "keywright/key.h"
#include "operations.h"

namespace keywright::bench {

namespace layer {

inline unsigned long open_close(Workspace& w)
{
    const keywright::key opened = keywright::key_view(w.raw).open("Key");
    return 1;
}

inline unsigned long get_dword(Workspace& w)
{
    keywright::key_view(w.raw).get_dword("Number");
    return 1;
}

inline unsigned long get_string(Workspace& w)
{
    keywright::key_view(w.raw).get_string("Text");
    return 1;
}

inline unsigned long set_dword(Workspace& w)
{
    keywright::key_view(w.raw).set_dword("Written", ++w.writes);
    return 1;
}

inline unsigned long set_string(Workspace& w)
{
    keywright::key_view(w.raw).set_string("WrittenText", detail::changing_text(w));
    return 1;
}

inline unsigned long list_values(Workspace& w)
{
    unsigned long steps = 0;
    for (const auto& entry : keywright::key_view(w.raw_listing).values())
        steps += entry.name.empty() ? 0 : 1;
    return steps;
}

inline unsigned long list_subkeys(Workspace& w)
{
    unsigned long steps = 0;
    for (const auto& name : keywright::key_view(w.raw_listing).subkeys())
        steps += name.empty() ? 0 : 1;
    return steps;
}

}  // namespace layer

// Each layer operation (as Operation::through_class) with the raw calls.
inline const std::vector<Operation>& layer_operations()
{
    static const std::vector<Operation> all = {
        {"open + close", layer::open_close, detail::open_close_raw},
        {"get_dword", layer::get_dword, detail::number_raw},
        {"get_string", layer::get_string, detail::typed_raw},
        {"set_dword", layer::set_dword, detail::set_number_raw},
        {"set_string", layer::set_string, detail::set_text_raw},
        {"values() step", layer::list_values, detail::list_values_raw},
        {"subkeys() step", layer::list_subkeys, detail::list_subkeys_raw},
    };
    return all;
}

}  // namespace keywright::bench
