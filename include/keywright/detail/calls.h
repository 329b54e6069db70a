// The registry calls behind the layer, with the sizes learnt from the
// registry instead of fixed buffers. Each answers the registry status.
#pragma once

#include "../error.h"
#include "../value.h"
#include "registry.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace keywright::detail {

// Registry sizes are 32-bit, whatever the width of DWORD.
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

// Reads a whole value. A value that grows between two calls is read again
// at the size the registry gave last.
inline LONG query_value(HKEY key, const char* name, value& out)
{
    std::vector<BYTE> data(first_buffer_size);
    for (;;) {
        DWORD type = REG_NONE;
        DWORD size = capacity(data.size());
        const LONG status = RegQueryValueExA(key, name, nullptr, &type, data.data(), &size);
        if (status == ERROR_MORE_DATA && size > data.size()) {
            data.resize(size);
            continue;
        }
        if (status != ERROR_SUCCESS)
            return status;
        data.resize(std::min<std::size_t>(size, data.size()));
        out = value(type, std::move(data));
        return ERROR_SUCCESS;
    }
}

inline LONG set_value(HKEY key, const char* name, const value& data)
{
    if (data.data().size() > max_registry_size)
        return ERROR_INVALID_PARAMETER;
    return RegSetValueExA(key, name, 0, data.type(), data.data().data(), capacity(data.data().size()));
}

// The name of the subkey at `index`.
inline LONG subkey_at(HKEY key, DWORD index, std::string& name)
{
    std::string buffer(first_buffer_size, '\0');
    for (;;) {
        DWORD length = capacity(buffer.size());
        const LONG status = RegEnumKeyExA(key, index, buffer.data(), &length, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_MORE_DATA && buffer.size() < max_name_buffer) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (status != ERROR_SUCCESS)
            return status;
        buffer.resize(std::min<std::size_t>(length, buffer.size()));
        name = std::move(buffer);
        return ERROR_SUCCESS;
    }
}

// The name and value at `index`. ERROR_MORE_DATA does not say which buffer
// was short: the data's was when the size written back exceeds it, and
// otherwise the name's.
inline LONG value_at(HKEY key, DWORD index, std::string& name, value& out)
{
    std::string name_buffer(first_buffer_size, '\0');
    std::vector<BYTE> data(first_buffer_size);
    for (;;) {
        DWORD name_length = capacity(name_buffer.size());
        DWORD type = REG_NONE;
        DWORD size = capacity(data.size());
        const LONG status =
            RegEnumValueA(key, index, name_buffer.data(), &name_length, nullptr, &type, data.data(), &size);
        if (status == ERROR_MORE_DATA && size > data.size()) {
            data.resize(size);
            continue;
        }
        if (status == ERROR_MORE_DATA && name_buffer.size() < max_name_buffer) {
            name_buffer.resize(name_buffer.size() * 2);
            continue;
        }
        if (status != ERROR_SUCCESS)
            return status;
        name_buffer.resize(std::min<std::size_t>(name_length, name_buffer.size()));
        data.resize(std::min<std::size_t>(size, data.size()));
        name = std::move(name_buffer);
        out = value(type, std::move(data));
        return ERROR_SUCCESS;
    }
}

}  // namespace keywright::detail
