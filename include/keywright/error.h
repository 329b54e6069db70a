// Errors of the keywright layer: the registry's own status, kept.
//
// Every operation of the layer comes in two forms. The throwing form raises
// registry_error, a std::system_error whose code() is the registry status (in
// registry_category()) and whose what() names the operation and says the
// status in words. The form with a trailing std::error_code& raises nothing
// for a registry failure (only std::bad_alloc, as std::filesystem does): it
// stores the status there, or clears it on success.
//
// A missing key or value is `ec == keywright::errc::not_found` (it also
// compares equal to std::errc::no_such_file_or_directory). The messages come
// from one table below, so they read the same on Windows and on Linux.
#pragma once

#include "registry.h"

#include <cstdint>
#include <string>
#include <system_error>
#include <type_traits>

namespace keywright {

// The registry statuses the layer meets, numbered as Windows numbers them.
enum class errc : std::int32_t {
    not_found = 2,
    access_denied = 5,
    invalid_handle = 6,
    not_enough_memory = 8,  // as Windows answers when memory runs out
    out_of_memory = 14,     // as our registry service answers
    invalid_parameter = 87,
    disk_full = 112,
    bad_pathname = 161,
    more_data = 234,
    no_more_items = 259,
    no_access = 998,
    registry_corrupt = 1015,
    registry_io_failed = 1016,
    key_deleted = 1018,
    // Decided by this layer, not by the registry: a typed read of a value
    // whose data does not have the size its type needs, or whose type is
    // another (Windows' own typed reads answer the same two statuses).
    datatype_mismatch = 1629,
    unsupported_type = 1630,
};

namespace detail {

struct status_words {
    errc status;
    std::errc condition;  // std::errc{} where no portable condition fits
    const char* words;
};

inline constexpr status_words status_table[] = {
    {errc::not_found, std::errc::no_such_file_or_directory, "no such key or value"},
    {errc::access_denied, std::errc::permission_denied, "access denied"},
    {errc::invalid_handle, std::errc::bad_file_descriptor, "not an open key"},
    {errc::not_enough_memory, std::errc::not_enough_memory, "not enough memory"},
    {errc::out_of_memory, std::errc::not_enough_memory, "not enough memory"},
    {errc::invalid_parameter, std::errc::invalid_argument, "invalid parameter"},
    {errc::disk_full, std::errc::no_space_on_device, "the disk is full"},
    {errc::bad_pathname, std::errc::invalid_argument, "bad key path"},
    {errc::more_data, std::errc::value_too_large, "more data than the buffer holds"},
    {errc::no_more_items, std::errc{}, "no more entries"},
    {errc::no_access, std::errc::bad_address, "invalid buffer"},
    {errc::registry_corrupt, std::errc::io_error, "the registry store is corrupt"},
    {errc::registry_io_failed, std::errc::io_error, "the registry store could not be read or written"},
    {errc::key_deleted, std::errc{}, "the key has been deleted"},
    {errc::datatype_mismatch, std::errc{}, "the data has the wrong size for its type"},
    {errc::unsupported_type, std::errc{}, "the value has another type"},
};

inline const status_words* find_status(int status) noexcept
{
    for (const auto& entry : status_table) {
        if (static_cast<int>(entry.status) == status)
            return &entry;
    }
    return nullptr;
}

class registry_category_type final : public std::error_category {
public:
    const char* name() const noexcept override { return "keywright registry"; }

    std::string message(int status) const override
    {
        if (status == 0)
            return "success";
        const auto* entry = find_status(status);
        return entry != nullptr ? entry->words : "registry status " + std::to_string(status);
    }

    std::error_condition default_error_condition(int status) const noexcept override
    {
        const auto* entry = find_status(status);
        if (entry != nullptr && entry->condition != std::errc{})
            return entry->condition;
        return {status, *this};
    }
};

}  // namespace detail

// The category of registry statuses. One object per program module: codes
// compare equal within the module that made them.
inline const std::error_category& registry_category() noexcept
{
    static const detail::registry_category_type category;
    return category;
}

inline std::error_code make_error_code(errc status) noexcept
{
    return {static_cast<int>(status), registry_category()};
}

// A status as the registry calls return it; success is the empty code.
inline std::error_code status_code(LONG status) noexcept
{
    if (status == ERROR_SUCCESS)
        return {};
    return {static_cast<int>(status), registry_category()};
}

// What the throwing forms raise. code() is the registry status; what() is
// "<operation>: <status in words>".
class registry_error : public std::system_error {
public:
    registry_error(std::error_code code, const std::string& operation) : std::system_error(code, operation) {}

    // The status as the registry calls return it.
    LONG status() const noexcept { return static_cast<LONG>(code().value()); }
};

}  // namespace keywright

namespace std {
template <>
struct is_error_code_enum<keywright::errc> : true_type {
};
}  // namespace std
