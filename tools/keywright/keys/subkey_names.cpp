/*
 * Fills the packed buffer, appending each listed subkey name and its ending NUL.
 */
#include "keys/subkey_names.h"

namespace keywright::tool {

SubkeyNames::SubkeyNames(keywright::key_view key, std::error_code& ec)
{
    for (const std::string& name : key.subkeys(ec))
        names_.append(name).push_back('\0');
}

}  // namespace keywright::tool
