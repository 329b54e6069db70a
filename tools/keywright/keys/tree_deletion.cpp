#include "keys/tree_deletion.h"

#include "keys/key_tree.h"
#include "keys/subkey_names.h"

namespace keywright::tool {

bool delete_tree(keywright::key_view parent, std::string_view path, Progress& progress, std::error_code& ec)
{
    // Most keys of a tree have no subkeys: deleting one is a single call.
    // The registry refuses to delete a key that has subkeys (access denied):
    // those are emptied first.
    if (parent.delete_subkey(path, ec)) {
        progress.step();
        return true;
    }
    if (!ec)
        return false;  // not there
    if (ec != keywright::errc::access_denied)
        return false;
    ec.clear();
    const keywright::key opened = parent.open(path, KEY_ENUMERATE_SUB_KEYS, ec);
    if (ec) {
        if (key_gone(ec))
            ec.clear();
        return false;
    }
    const SubkeyNames subkeys(opened, ec);
    if (ec)
        return false;
    for (const std::string_view subkey : subkeys) {
        if (!delete_tree(opened, subkey, progress, ec) && ec)
            return false;
    }
    const bool deleted = parent.delete_subkey(path, ec);
    progress.step();
    return deleted;
}

}  // namespace keywright::tool
