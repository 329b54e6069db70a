// Typed data made into registry values, as the registry stores them. Data
// that the type cannot hold is refused (errc::invalid_parameter) rather than
// cut short.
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

inline value refused(std::error_code& ec)
{
    ec = make_error_code(errc::invalid_parameter);
    return {};
}

inline std::vector<BYTE> bytes_of(std::string_view text)
{
    return {text.begin(), text.end()};
}

// The text and its terminating NUL. A NUL inside would end it early for
// every reader.
inline value text_value(std::string_view text, DWORD type, std::error_code& ec)
{
    if (text.find('\0') != std::string_view::npos)
        return refused(ec);
    ec.clear();
    std::vector<BYTE> data = bytes_of(text);
    data.push_back(0);
    return {type, std::move(data)};
}

// Each string and its NUL, then one more NUL; no strings is a single NUL.
// An empty string would end the list early, so it is refused like a NUL inside one.
inline value multi_string_value(const std::vector<std::string>& strings, std::error_code& ec)
{
    std::vector<BYTE> data;
    for (const auto& text : strings) {
        if (text.empty() || text.find('\0') != std::string::npos)
            return refused(ec);
        data.insert(data.end(), text.begin(), text.end());
        data.push_back(0);
    }
    data.push_back(0);
    ec.clear();
    return {REG_MULTI_SZ, std::move(data)};
}

// `width` bytes, lowest first.
inline value number_value(std::uint64_t number, std::size_t width, DWORD type)
{
    std::vector<BYTE> data(width);
    for (auto& byte : data) {
        byte = static_cast<BYTE>(number & 0xFF);
        number >>= 8;
    }
    return {type, std::move(data)};
}

inline value dword_value(DWORD number, std::error_code& ec)
{
    ec.clear();
    return number_value(number, 4, REG_DWORD);
}

}  // namespace keywright::detail
