// The registry calls behind the layer, with the sizes learnt from the
// registry instead of fixed buffers. Each answers the registry status.
#pragma once

#include "../error.h"
#include "../value.h"
#include "registry.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace keywright::detail {

// Registry sizes are DWORDs: 32-bit.
inline constexpr std::size_t max_registry_size = 0xFFFFFFFFu;

// Buffers start at this size and grow to what the registry says it needs.
inline constexpr std::size_t first_buffer_size = 256;

// A name buffer grows by doubling (a listing does not say how long a name
// is) up to this many bytes: a value name of 16383 UTF-16 units, at up to
// three bytes each, fits.
inline constexpr std::size_t max_name_buffer = std::size_t{1} << 16;

// A name as the registry takes it: a C string. A name with a NUL inside
// would name something else, so it is refused.
inline bool c_name(std::string_view name, std::string& out, std::error_code& ec)
{
    if (name.find('\0') != std::string_view::npos) {
        ec = make_error_code(errc::invalid_parameter);
        return false;
    }
    out.assign(name);
    ec.clear();
    return true;
}

// Runs a call on a name that answers ERROR_FILE_NOT_FOUND when the name is
// missing: true when it succeeded, false for a missing name (no error), and
// any other status kept in `ec`.
template <class Call>
bool succeeded_or_missing(std::string_view name, std::error_code& ec, Call&& call)
{
    std::string terminated;
    if (!c_name(name, terminated, ec))
        return false;
    const LONG status = call(terminated.c_str());
    ec = status == ERROR_FILE_NOT_FOUND ? std::error_code() : status_code(status);
    return status == ERROR_SUCCESS;
}

inline DWORD capacity(std::size_t size)
{
    return static_cast<DWORD>(size);
}

// Reads a whole value: first into a buffer on the stack, which most values
// fit, then into one of the size the registry answered. A value that grows
// between two calls is read again at the size the registry gave last.
inline LONG query_value(HKEY key, const char* name, value& out)
{
    std::array<BYTE, first_buffer_size> small;  // written by the registry before it is read
    DWORD type = REG_NONE;
    DWORD size = capacity(small.size());
    LONG status = RegQueryValueExA(key, name, nullptr, &type, small.data(), &size);
    std::vector<BYTE> data;
    if (status == ERROR_SUCCESS)
        data.assign(small.begin(), small.begin() + std::min<std::size_t>(size, small.size()));
    while (status == ERROR_MORE_DATA && size > data.size()) {
        data.resize(size);
        status = RegQueryValueExA(key, name, nullptr, &type, data.data(), &size);
        if (status == ERROR_SUCCESS)
            data.resize(std::min<std::size_t>(size, data.size()));
    }
    if (status == ERROR_SUCCESS)
        out = value(type, std::move(data));
    return status;
}

inline LONG set_value(HKEY key, const char* name, const value& data)
{
    if (data.data().size() > max_registry_size)
        return ERROR_INVALID_PARAMETER;
    return RegSetValueExA(key, name, 0, data.type(), data.data().data(), capacity(data.data().size()));
}

// A listing does not say how long a name is: its buffer doubles until the
// name fits, within max_name_buffer.
inline bool grow_name_buffer(std::string& buffer)
{
    if (buffer.size() >= max_name_buffer)
        return false;
    buffer.resize(buffer.size() * 2);
    return true;
}

// The name of the subkey at `index`.
inline LONG subkey_at(HKEY key, DWORD index, std::string& name)
{
    name.assign(first_buffer_size, '\0');
    LONG status = ERROR_SUCCESS;
    DWORD length = 0;
    do {
        length = capacity(name.size());
        status = RegEnumKeyExA(key, index, name.data(), &length, nullptr, nullptr, nullptr, nullptr);
    } while (status == ERROR_MORE_DATA && grow_name_buffer(name));
    name.resize(status == ERROR_SUCCESS ? std::min<std::size_t>(length, name.size()) : 0);
    return status;
}

// The name and value at `index`. ERROR_MORE_DATA does not say which buffer
// was short: the data's was when the size written back exceeds it, and
// otherwise the name's. What `out` held is let go first, so that a listing
// holds one value at a time, however large. Data larger than the first
// buffer is read only when `wanted(type)` says so; otherwise `out` holds the
// type and no data, and the large data is never read.
template <class Wanted>
LONG value_at(HKEY key, DWORD index, std::string& name, value& out, Wanted&& wanted)
{
    out = value();
    name.assign(first_buffer_size, '\0');
    std::vector<BYTE> data(first_buffer_size);
    bool with_data = true;
    LONG status = ERROR_SUCCESS;
    DWORD length = 0;
    DWORD type = REG_NONE;
    DWORD size = 0;
    do {
        if (with_data && size > data.size()) {
            with_data = wanted(type);
            data.assign(with_data ? size : 0, 0);
        } else if (status == ERROR_MORE_DATA && !grow_name_buffer(name)) {
            break;
        }
        length = capacity(name.size());
        size = capacity(data.size());
        status = RegEnumValueA(key, index, name.data(), &length, nullptr, &type, with_data ? data.data() : nullptr,
                               with_data ? &size : nullptr);
    } while (status == ERROR_MORE_DATA);
    name.resize(status == ERROR_SUCCESS ? std::min<std::size_t>(length, name.size()) : 0);
    if (status == ERROR_SUCCESS) {
        data.resize(with_data ? std::min<std::size_t>(size, data.size()) : 0);
        out = value(type, std::move(data));
    }
    return status;
}

inline LONG value_at(HKEY key, DWORD index, std::string& name, value& out)
{
    return value_at(key, index, name, out, [](DWORD) { return true; });
}

}  // namespace keywright::detail
