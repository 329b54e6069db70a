// keywright::value: one registry value as the registry stores it (its type
// code and its data), and the typed readings of it.
//
// A typed reading checks the type first: reading a REG_SZ as a number is the
// error errc::unsupported_type, and a REG_DWORD whose data is not four bytes
// (the registry stores any size under any type) is errc::datatype_mismatch.
#pragma once

#include "error.h"
#include "registry.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace keywright {

namespace detail {

// The name the registry API gives a type code ("REG_SZ"), or nullptr for a
// code without one.
inline const char* find_type_name(DWORD type) noexcept
{
    static constexpr std::pair<DWORD, const char*> names[] = {
        {REG_NONE, "REG_NONE"},
        {REG_SZ, "REG_SZ"},
        {REG_EXPAND_SZ, "REG_EXPAND_SZ"},
        {REG_BINARY, "REG_BINARY"},
        {REG_DWORD, "REG_DWORD"},
        {REG_DWORD_BIG_ENDIAN, "REG_DWORD_BIG_ENDIAN"},
        {REG_LINK, "REG_LINK"},
        {REG_MULTI_SZ, "REG_MULTI_SZ"},
        {REG_RESOURCE_LIST, "REG_RESOURCE_LIST"},
        {REG_FULL_RESOURCE_DESCRIPTOR, "REG_FULL_RESOURCE_DESCRIPTOR"},
        {REG_RESOURCE_REQUIREMENTS_LIST, "REG_RESOURCE_REQUIREMENTS_LIST"},
        {REG_QWORD, "REG_QWORD"},
    };
    for (const auto& [code, name] : names) {
        if (code == type)
            return name;
    }
    return nullptr;
}

}  // namespace detail

// The name the registry API gives a type code ("REG_SZ"), or "type N".
inline std::string type_name(DWORD type)
{
    const char* name = detail::find_type_name(type);
    return name != nullptr ? name : "type " + std::to_string(type);
}

class value {
public:
    // REG_NONE with no data.
    value() = default;
    value(DWORD type, std::vector<BYTE> data) : type_(type), data_(std::move(data)) {}

    DWORD type() const noexcept { return type_; }
    const std::vector<BYTE>& data() const noexcept { return data_; }

    // A REG_SZ or REG_EXPAND_SZ (not expanded) as text: the characters before
    // the first NUL, or all of them when the data holds none.
    std::string as_string(std::error_code& ec) const
    {
        if (!has_type(REG_SZ, REG_EXPAND_SZ, ec))
            return {};
        const std::string_view text = chars();
        return std::string(text.substr(0, text.find('\0')));
    }

    // A REG_MULTI_SZ as its strings. The list ends at an empty string (two
    // NULs in a row) or at the end of the data, whichever comes first.
    std::vector<std::string> as_multi_string(std::error_code& ec) const
    {
        std::vector<std::string> strings;
        if (!has_type(REG_MULTI_SZ, REG_MULTI_SZ, ec))
            return strings;
        const std::string_view text = chars();
        for (std::size_t start = 0; start < text.size() && text[start] != '\0';) {
            const std::size_t end = std::min(text.find('\0', start), text.size());
            strings.emplace_back(text.substr(start, end - start));
            start = end + 1;
        }
        return strings;
    }

    // A REG_DWORD (four bytes, lowest first) as its number.
    DWORD as_dword(std::error_code& ec) const
    {
        return has_type(REG_DWORD, REG_DWORD, ec) && has_size(4, ec) ? static_cast<DWORD>(little_endian()) : 0;
    }

    // A REG_QWORD (eight bytes, lowest first) as its number.
    std::uint64_t as_qword(std::error_code& ec) const
    {
        return has_type(REG_QWORD, REG_QWORD, ec) && has_size(8, ec) ? little_endian() : 0;
    }

    // A REG_BINARY as its bytes.
    std::vector<BYTE> as_binary(std::error_code& ec) const
    {
        return has_type(REG_BINARY, REG_BINARY, ec) ? data_ : std::vector<BYTE>();
    }

    // The same readings, raising registry_error where the forms above store a status.
    std::string as_string() const { return checked(&value::as_string, "REG_SZ"); }
    std::vector<std::string> as_multi_string() const { return checked(&value::as_multi_string, "REG_MULTI_SZ"); }
    DWORD as_dword() const { return checked(&value::as_dword, "REG_DWORD"); }
    std::uint64_t as_qword() const { return checked(&value::as_qword, "REG_QWORD"); }
    std::vector<BYTE> as_binary() const { return checked(&value::as_binary, "REG_BINARY"); }

    friend bool operator==(const value& a, const value& b) { return a.type_ == b.type_ && a.data_ == b.data_; }
    friend bool operator!=(const value& a, const value& b) { return !(a == b); }

private:
    bool has_type(DWORD wanted, DWORD also_wanted, std::error_code& ec) const
    {
        ec = type_ == wanted || type_ == also_wanted ? std::error_code() : make_error_code(errc::unsupported_type);
        return !ec;
    }

    bool has_size(std::size_t wanted, std::error_code& ec) const
    {
        ec = data_.size() == wanted ? std::error_code() : make_error_code(errc::datatype_mismatch);
        return !ec;
    }

    std::string_view chars() const { return {reinterpret_cast<const char*>(data_.data()), data_.size()}; }

    std::uint64_t little_endian() const
    {
        std::uint64_t number = 0;
        for (auto byte = data_.rbegin(); byte != data_.rend(); ++byte)
            number = number << 8 | *byte;
        return number;
    }

    template <class T>
    T checked(T (value::*reading)(std::error_code&) const, const char* wanted) const
    {
        std::error_code ec;
        T result = (this->*reading)(ec);
        if (ec)
            throw registry_error(ec, "read " + type_name(type_) + " data as " + wanted);
        return result;
    }

    DWORD type_ = REG_NONE;
    std::vector<BYTE> data_;
};

}  // namespace keywright
