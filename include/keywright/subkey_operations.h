// What a key does with its subkeys: open, create, test, delete (one key or a
// whole tree), the subkey listing, and what it holds (info); and, from value_operations, with its
// values. The base of key_view and key (Derived has get(), the handle; Key is
// the owning key type that open and create answer).
//
// Paths are relative to the key and may name several levels ("A\\B"); the
// empty path names the key itself. A path holding a NUL is refused with
// errc::invalid_parameter.
#pragma once

#include "detail/calls.h"
#include "detail/checked.h"
#include "error.h"
#include "key_info.h"
#include "listing.h"
#include "value_operations.h"

#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace keywright {

template <class Derived, class Key>
class subkey_operations : public value_operations<Derived> {
protected:
    using detail::key_access<Derived>::handle;

public:
    // Opens an existing subkey with the access mask `access`. Missing:
    // errc::not_found, and the key answered holds none. The empty path names
    // the key itself: on a predefined root the registry hands back the root's
    // own value (closing it is harmless), elsewhere a new handle.
    Key open(std::string_view path, REGSAM access, std::error_code& ec) const
    {
        HKEY opened = nullptr;
        std::string c_path;
        if (detail::c_name(path, c_path, ec))
            ec = status_code(RegOpenKeyExA(handle(), c_path.c_str(), 0, access, &opened));
        return Key(ec ? nullptr : opened);
    }
    Key open(std::string_view path, REGSAM access = KEY_READ) const
    {
        return detail::checked("open key", path, [&](std::error_code& ec) { return open(path, access, ec); });
    }

    // Opens the subkey, creating it and any missing levels first, with all
    // the access the caller has. The empty path names the key itself, and
    // gives a new handle to it, a predefined root's included.
    Key create(std::string_view path, std::error_code& ec) const
    {
        HKEY created = nullptr;
        std::string c_path;
        if (detail::c_name(path, c_path, ec))
            ec = status_code(RegCreateKeyA(handle(), c_path.c_str(), &created));
        return Key(ec ? nullptr : created);
    }
    Key create(std::string_view path) const
    {
        return detail::checked("create key", path, [&](std::error_code& ec) { return create(path, ec); });
    }

    // Whether the subkey exists.
    bool contains_subkey(std::string_view path, std::error_code& ec) const
    {
        // Opening with no access asks for nothing but the key's existence.
        return detail::succeeded_or_missing(path, ec, [&](const char* c_path) {
            HKEY opened = nullptr;
            const LONG status = RegOpenKeyExA(handle(), c_path, 0, 0, &opened);
            Key closes(status == ERROR_SUCCESS ? opened : nullptr);
            return status;
        });
    }
    bool contains_subkey(std::string_view path) const
    {
        return detail::checked("look for key", path, [&](std::error_code& ec) { return contains_subkey(path, ec); });
    }

    // Deletes the subkey, which must have no subkeys of its own (the
    // registry refuses with errc::access_denied). True when it was there,
    // false (and no error) when there was none. An empty path is refused
    // (errc::invalid_parameter): to the registry it names the key itself,
    // which an empty variable should never delete; delete a key through its
    // parent.
    bool delete_subkey(std::string_view path, std::error_code& ec) const
    {
        if (path.empty()) {
            ec = make_error_code(errc::invalid_parameter);
            return false;
        }
        return detail::succeeded_or_missing(path, ec,
                                            [&](const char* c_path) { return RegDeleteKeyA(handle(), c_path); });
    }
    bool delete_subkey(std::string_view path) const
    {
        return detail::checked("delete key", path, [&](std::error_code& ec) { return delete_subkey(path, ec); });
    }

    // Deletes the subkey with everything below it, the deepest keys first.
    // True when it was there, false (and no error) when there was none. On
    // a failure it stops with what it had not reached still in place.
    // Each key's deletion is a durable commit of its own; on Linux, a caller
    // who may hold other writers off meanwhile makes the whole tree one
    // transaction, all of it or none and many times faster, by calling it
    // between keywright::registry::begin_batch() and end_batch()
    // (posix/registry_store.h).
    // An empty path is refused, as for delete_subkey.
    bool delete_tree(std::string_view path, std::error_code& ec) const
    {
        if (path.empty()) {
            ec = make_error_code(errc::invalid_parameter);
            return false;
        }
        std::string c_path;
        return detail::c_name(path, c_path, ec) && delete_tree_below(handle(), c_path.c_str(), ec);
    }
    bool delete_tree(std::string_view path) const
    {
        return detail::checked("delete tree", path, [&](std::error_code& ec) { return delete_tree(path, ec); });
    }

    // What the key holds: how many subkeys and values, their longest names
    // and data, and when it was last written (key_info.h). Any access will do.
    key_info info(std::error_code& ec) const
    {
        key_info answer;
        ec = status_code(detail::query_info(handle(), answer));
        return answer;
    }
    key_info info() const
    {
        std::error_code ec;
        key_info answer = info(ec);
        if (ec)
            throw registry_error(ec, "query key information");
        return answer;
    }

    // The names of the key's subkeys, in the registry's order (see listing.h).
    // Listing a temporary key keeps it open until the listing ends.
    auto subkeys() const& { return this->template listing<detail::subkey_listing>(nullptr); }
    auto subkeys() && { return std::move(*this).template listing<detail::subkey_listing>(nullptr); }
    auto subkeys(std::error_code& ec) const& { return this->template listing<detail::subkey_listing>(&ec); }
    auto subkeys(std::error_code& ec) && { return std::move(*this).template listing<detail::subkey_listing>(&ec); }
    auto subkeys() const&& { return std::move(*this).template listing<detail::subkey_listing>(nullptr); }
    auto subkeys(std::error_code& ec) const&& { return std::move(*this).template listing<detail::subkey_listing>(&ec); }

private:
    // A status that says the key is not there (any more).
    static bool gone(LONG status) { return status == ERROR_FILE_NOT_FOUND || status == ERROR_KEY_DELETED; }

    // True when the key was there to begin with and is gone now, whether
    // deleted here or by another thread or process meanwhile.
    static bool delete_tree_below(HKEY parent, const char* path, std::error_code& ec)
    {
        HKEY opened = nullptr;
        const LONG status = RegOpenKeyExA(parent, path, 0, KEY_ENUMERATE_SUB_KEYS, &opened);
        ec = gone(status) ? std::error_code() : status_code(status);
        if (status != ERROR_SUCCESS)
            return false;
        if (!delete_subkeys(Key(opened).get(), ec))  // closed before the key itself is deleted
            return false;
        const LONG deleted = RegDeleteKeyA(parent, path);
        ec = gone(deleted) ? std::error_code() : status_code(deleted);
        return !ec;
    }

    // Deletes every subkey of `key`, always the first one listed. A subkey
    // that is gone before it can be opened was deleted meanwhile, and those
    // after it moved up: the same place is listed again. A name that is
    // listed but never opens is passed over the second time, so that it
    // cannot keep this going for ever; the key's own deletion then fails.
    static bool delete_subkeys(HKEY key, std::error_code& ec)
    {
        std::string name, vanished;
        DWORD index = 0;
        LONG status = ERROR_SUCCESS;
        while ((status = detail::subkey_at(key, index, name)) == ERROR_SUCCESS) {
            if (delete_tree_below(key, name.c_str(), ec)) {
                vanished.clear();
                continue;
            }
            if (ec)
                return false;
            if (name == vanished) {
                ++index;
                vanished.clear();
            } else {
                vanished = name;
            }
        }
        // The key itself deleted meanwhile has nothing left below it.
        ec = status == ERROR_NO_MORE_ITEMS || gone(status) ? std::error_code() : status_code(status);
        return !ec;
    }
};

}  // namespace keywright
