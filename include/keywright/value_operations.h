// What a key does with its values: typed reads and writes, tests, deletes
// and the value listing. Part of key_view and key, through subkey_operations
// (Derived has get(), the handle).
//
// Names are key-relative value names; the empty name is the key's default
// value. A name holding a NUL is refused with errc::invalid_parameter.
// Sizes have no fixed limit: reads learn them from the registry, and a value
// that grows while it is read is read again. Names have: a value name may be
// 16,383 UTF-16 code units long (a longer one is refused on writes with
// errc::invalid_parameter, and is errc::not_found on reads and deletes up to
// 32,766 units, errc::invalid_parameter from there on), and each level of a
// key path 255 (errc::invalid_parameter).
#pragma once

#include "detail/calls.h"
#include "detail/checked.h"
#include "detail/encode.h"
#include "detail/key_access.h"
#include "error.h"
#include "listing.h"
#include "value.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace keywright {

template <class Derived>
class value_operations : public detail::key_access<Derived> {
protected:
    using detail::key_access<Derived>::handle;

public:
    // The value as stored: type and data. Missing: errc::not_found.
    value get_value(std::string_view name, std::error_code& ec) const
    {
        std::string c_name;
        value data;
        if (detail::c_name(name, c_name, ec))
            ec = status_code(detail::query_value(handle(), c_name.c_str(), data));
        return data;
    }
    value get_value(std::string_view name) const
    {
        return detail::checked("read value", name, [&](std::error_code& ec) { return get_value(name, ec); });
    }

    // Typed reads. Each checks the type (errc::unsupported_type) and, for the
    // numbers, the size (errc::datatype_mismatch); see value's as_ members.
    // The _or forms answer `fallback` when the value is missing and raise on
    // any other failure, a wrong type included.
    std::string get_string(std::string_view name, std::error_code& ec) const
    {
        return read_as(name, &value::as_string, ec);
    }
    std::string get_string(std::string_view name) const { return read_as(name, &value::as_string, "REG_SZ"); }
    std::string get_string_or(std::string_view name, std::string fallback) const
    {
        return read_as(name, &value::as_string, "REG_SZ", &fallback);
    }

    std::vector<std::string> get_multi_string(std::string_view name, std::error_code& ec) const
    {
        return read_as(name, &value::as_multi_string, ec);
    }
    std::vector<std::string> get_multi_string(std::string_view name) const
    {
        return read_as(name, &value::as_multi_string, "REG_MULTI_SZ");
    }
    std::vector<std::string> get_multi_string_or(std::string_view name, std::vector<std::string> fallback) const
    {
        return read_as(name, &value::as_multi_string, "REG_MULTI_SZ", &fallback);
    }

    DWORD get_dword(std::string_view name, std::error_code& ec) const { return read_as(name, &value::as_dword, ec); }
    DWORD get_dword(std::string_view name) const { return read_as(name, &value::as_dword, "REG_DWORD"); }
    DWORD get_dword_or(std::string_view name, DWORD fallback) const
    {
        return read_as(name, &value::as_dword, "REG_DWORD", &fallback);
    }

    std::uint64_t get_qword(std::string_view name, std::error_code& ec) const
    {
        return read_as(name, &value::as_qword, ec);
    }
    std::uint64_t get_qword(std::string_view name) const { return read_as(name, &value::as_qword, "REG_QWORD"); }
    std::uint64_t get_qword_or(std::string_view name, std::uint64_t fallback) const
    {
        return read_as(name, &value::as_qword, "REG_QWORD", &fallback);
    }

    std::vector<BYTE> get_binary(std::string_view name, std::error_code& ec) const
    {
        return read_as(name, &value::as_binary, ec);
    }
    std::vector<BYTE> get_binary(std::string_view name) const { return read_as(name, &value::as_binary, "REG_BINARY"); }
    std::vector<BYTE> get_binary_or(std::string_view name, std::vector<BYTE> fallback) const
    {
        return read_as(name, &value::as_binary, "REG_BINARY", &fallback);
    }

    // Whether the value exists.
    bool contains_value(std::string_view name, std::error_code& ec) const
    {
        return detail::succeeded_or_missing(name, ec, [&](const char* c_name) {
            return RegQueryValueExA(handle(), c_name, nullptr, nullptr, nullptr, nullptr);
        });
    }
    bool contains_value(std::string_view name) const
    {
        return detail::checked("look for value", name, [&](std::error_code& ec) { return contains_value(name, ec); });
    }

    // The value's type code, without its data.
    DWORD value_type(std::string_view name, std::error_code& ec) const
    {
        DWORD type = REG_NONE;
        std::string c_name;
        if (detail::c_name(name, c_name, ec))
            ec = status_code(RegQueryValueExA(handle(), c_name.c_str(), nullptr, &type, nullptr, nullptr));
        return ec ? REG_NONE : type;
    }
    DWORD value_type(std::string_view name) const
    {
        return detail::checked("read the type of value", name,
                               [&](std::error_code& ec) { return value_type(name, ec); });
    }

    // Writes, creating or replacing the value. set_value stores any type and
    // data unchecked, as the registry takes it: text data (REG_SZ,
    // REG_EXPAND_SZ, REG_MULTI_SZ) that arrives without its final NUL is
    // stored with one added (by Windows and by our service alike). The typed
    // forms store what a typed read gives back.
    void set_value(std::string_view name, const value& data, std::error_code& ec) const
    {
        std::string c_name;
        if (detail::c_name(name, c_name, ec))
            ec = status_code(detail::set_value(handle(), c_name.c_str(), data));
    }
    void set_value(std::string_view name, const value& data) const
    {
        detail::checked("write value", name, [&](std::error_code& ec) { set_value(name, data, ec); });
    }

    // REG_SZ and REG_EXPAND_SZ: the text and a NUL; text holding a NUL is refused.
    void set_string(std::string_view name, std::string_view text, std::error_code& ec) const
    {
        write_encoded(name, detail::text_value(text, REG_SZ, ec), ec);
    }
    void set_string(std::string_view name, std::string_view text) const
    {
        detail::checked("write value", name, [&](std::error_code& ec) { set_string(name, text, ec); });
    }
    void set_expand_string(std::string_view name, std::string_view text, std::error_code& ec) const
    {
        write_encoded(name, detail::text_value(text, REG_EXPAND_SZ, ec), ec);
    }
    void set_expand_string(std::string_view name, std::string_view text) const
    {
        detail::checked("write value", name, [&](std::error_code& ec) { set_expand_string(name, text, ec); });
    }

    // REG_MULTI_SZ: an empty string, or one holding a NUL, cannot be stored
    // in the list and is refused.
    void set_multi_string(std::string_view name, const std::vector<std::string>& strings, std::error_code& ec) const
    {
        write_encoded(name, detail::multi_string_value(strings, ec), ec);
    }
    void set_multi_string(std::string_view name, const std::vector<std::string>& strings) const
    {
        detail::checked("write value", name, [&](std::error_code& ec) { set_multi_string(name, strings, ec); });
    }

    void set_dword(std::string_view name, DWORD number, std::error_code& ec) const
    {
        write_encoded(name, detail::dword_value(number, ec), ec);
    }
    void set_dword(std::string_view name, DWORD number) const
    {
        detail::checked("write value", name, [&](std::error_code& ec) { set_dword(name, number, ec); });
    }

    void set_qword(std::string_view name, std::uint64_t number, std::error_code& ec) const
    {
        set_value(name, detail::number_value(number, 8, REG_QWORD), ec);
    }
    void set_qword(std::string_view name, std::uint64_t number) const
    {
        set_value(name, detail::number_value(number, 8, REG_QWORD));
    }

    void set_binary(std::string_view name, std::vector<BYTE> bytes, std::error_code& ec) const
    {
        set_value(name, value(REG_BINARY, std::move(bytes)), ec);
    }
    void set_binary(std::string_view name, std::vector<BYTE> bytes) const
    {
        set_value(name, value(REG_BINARY, std::move(bytes)));
    }

    // Deletes the value: true when it was there, false (and no error) when
    // there was none.
    bool delete_value(std::string_view name, std::error_code& ec) const
    {
        return detail::succeeded_or_missing(name, ec,
                                            [&](const char* c_name) { return RegDeleteValueA(handle(), c_name); });
    }
    bool delete_value(std::string_view name) const
    {
        return detail::checked("delete value", name, [&](std::error_code& ec) { return delete_value(name, ec); });
    }

    // The key's values, in the registry's order (see listing.h). Listing a
    // temporary key keeps it open until the listing ends.
    auto values() const& { return this->template listing<detail::value_listing>(nullptr); }
    auto values() && { return std::move(*this).template listing<detail::value_listing>(nullptr); }
    auto values(std::error_code& ec) const& { return this->template listing<detail::value_listing>(&ec); }
    auto values(std::error_code& ec) && { return std::move(*this).template listing<detail::value_listing>(&ec); }
    auto values() const&& { return std::move(*this).template listing<detail::value_listing>(nullptr); }
    auto values(std::error_code& ec) const&& { return std::move(*this).template listing<detail::value_listing>(&ec); }

private:
    // A typed write: `data` as encoded, unless encoding it stored a status.
    void write_encoded(std::string_view name, const value& data, std::error_code& ec) const
    {
        if (!ec)
            set_value(name, data, ec);
    }

    template <class T>
    T read_as(std::string_view name, T (value::*reading)(std::error_code&) const, std::error_code& ec) const
    {
        const value data = get_value(name, ec);
        return ec ? T{} : (data.*reading)(ec);
    }

    // The throwing typed read; with a fallback, a missing value answers it.
    template <class T>
    T read_as(std::string_view name, T (value::*reading)(std::error_code&) const, const char* wanted,
              T* fallback = nullptr) const
    {
        std::error_code ec;
        const value data = get_value(name, ec);
        if (fallback != nullptr && ec == errc::not_found)
            return std::move(*fallback);
        if (ec)
            throw registry_error(ec, detail::operation_on("read value", name));
        T result = (data.*reading)(ec);
        if (ec)
            throw registry_error(ec, detail::operation_on("read value", name) + " (" + type_name(data.type()) +
                                         ") as " + wanted);
        return result;
    }
};

}  // namespace keywright
