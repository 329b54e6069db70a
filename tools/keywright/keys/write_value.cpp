/*
 * Writes a value's bytes to a key straight from the caller's buffer, raising a registry_error that
 * names the value when the store refuses.
 */
#include "keys/write_value.h"

namespace keywright::tool {

void write_value(keywright::key_view key, const std::string& name, DWORD type, std::string_view data)
{
    const LONG status = RegSetValueExA(key.get(), name.c_str(), 0, type, reinterpret_cast<const BYTE*>(data.data()),
                                       static_cast<DWORD>(data.size()));
    if (status != ERROR_SUCCESS)
        throw keywright::registry_error(keywright::status_code(status), "write value \"" + name + "\"");
}

}  // namespace keywright::tool
