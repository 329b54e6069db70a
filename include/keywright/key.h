// The keywright layer: registry keys for C++17, header-only, beside the
// CKeywright class. Include this one header.
//
//   keywright::key      owns an open key and closes it once; move-only.
//   keywright::key_view names a key that someone else owns (a predefined
//                       root, CKeywright::GetKey(), key::get()); copyable.
//
// Both have the same operations (value_operations.h, subkey_operations.h):
// typed reads and writes, contains_value / contains_subkey, delete_value /
// delete_subkey / delete_tree, range-for over values() and subkeys(), and
// info(): the numbers of subkeys and values, longest names and data, and the
// last-write time (key_info.h).
// Each operation raises registry_error on failure, or, given a trailing
// std::error_code&, stores the registry status there instead (error.h).
//
// The layer calls only the registry functions of registry.h (and, for
// watches here, watch_key and its companions of posix/registry_store.h), so
// it runs on the Windows registry and on our registry service alike. An object is
// used by one thread at a time; the registry itself may be used from any.
#pragma once

#include "error.h"
#include "listing.h"
#include "registry.h"
#include "subkey_operations.h"
#include "value.h"

#include <system_error>
#include <utility>

namespace keywright {

class key;

class key_view : public subkey_operations<key_view, key> {
public:
    // Names no key.
    key_view() noexcept = default;
    // Names `handle` without owning it: the owner closes it, after this view's last use.
    key_view(HKEY handle) noexcept : handle_(handle) {}

    static constexpr bool owns_its_key = false;

    HKEY get() const noexcept { return handle_; }
    explicit operator bool() const noexcept { return handle_ != nullptr; }

private:
    HKEY handle_ = nullptr;
};

class key : public subkey_operations<key, key> {
public:
    // Holds no key.
    key() noexcept = default;
    // Adopts `handle` (from RegOpenKeyExA, RegCreateKeyA, CKeywright::CreateKey
    // or another key's release()): this object closes it.
    explicit key(HKEY handle) noexcept : handle_(handle) {}

    static constexpr bool owns_its_key = true;

    key(key&& other) noexcept : handle_(other.release()) {}
    key& operator=(key&& other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    key(const key&) = delete;
    key& operator=(const key&) = delete;
    ~key() { reset(); }

    HKEY get() const noexcept { return handle_; }
    explicit operator bool() const noexcept { return handle_ != nullptr; }
    // A view of a named key. A temporary key closes its handle at the end of
    // the statement, so a view of one would outlive it: that does not
    // compile. Name the key first (`const auto child = parent.open("A");`)
    // and pass `child` where a key_view is taken; a temporary's own
    // operations (`parent.open("A").subkeys()`) need no view.
    key_view view() const& noexcept { return handle_; }
    key_view view() const&& = delete;
    operator key_view() const& noexcept { return handle_; }
    operator key_view() const&& = delete;

    // Hands the key out: the caller (or CKeywright::Attatch) closes it now.
    HKEY release() noexcept { return std::exchange(handle_, nullptr); }

    // Closes the held key, unless it is `handle`, and adopts `handle`. A
    // failure to close is not reported; close() reports it.
    void reset(HKEY handle = nullptr) noexcept
    {
        const HKEY previous = std::exchange(handle_, handle);
        if (previous != nullptr && previous != handle)
            RegCloseKey(previous);
    }

    // Closes the held key, if any, and reports the registry's answer. The
    // object holds no key afterwards, whatever the answer.
    void close(std::error_code& ec) noexcept
    {
        const HKEY previous = release();
        ec = previous != nullptr ? status_code(RegCloseKey(previous)) : std::error_code();
    }
    void close()
    {
        std::error_code ec;
        close(ec);
        if (ec)
            throw registry_error(ec, "close key");
    }

private:
    HKEY handle_ = nullptr;
};

// The same as key_view(parent).open(...) and .create(...), for a parent that
// is a predefined root: keywright::open(HKEY_CURRENT_USER, "Software\\Example").
inline key open(key_view parent, std::string_view path, REGSAM access, std::error_code& ec)
{
    return parent.open(path, access, ec);
}
inline key open(key_view parent, std::string_view path, REGSAM access = KEY_READ)
{
    return parent.open(path, access);
}
inline key create(key_view parent, std::string_view path, std::error_code& ec)
{
    return parent.create(path, ec);
}
inline key create(key_view parent, std::string_view path)
{
    return parent.create(path);
}

}  // namespace keywright
