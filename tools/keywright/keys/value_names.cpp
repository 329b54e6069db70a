/*
 * Lists a key's values by index into one packed buffer, asking the store for each name and type
 * but no data, and growing the name buffer when a name does not fit. A failing status stops the
 * listing, is stored in the error code, and leaves the entries already packed.
 */
#include "keys/value_names.h"

#include <algorithm>

namespace keywright::tool {

ValueNames::ValueNames(keywright::key_view key, std::error_code& ec)
{
    // Cleared first, so a listing that ends normally leaves no earlier status behind.
    ec.clear();
    std::string name(keywright::detail::first_buffer_size, '\0');
    for (DWORD index = 0;; ++index) {
        LONG status = ERROR_SUCCESS;
        DWORD length = 0;
        DWORD type = REG_NONE;
        do {
            length = keywright::detail::capacity(name.size());
            // No data buffer: the listing answers the name and type alone,
            // without reading a large value's data.
            status = RegEnumValueA(key.get(), index, name.data(), &length, nullptr, &type, nullptr, nullptr);
        } while (status == ERROR_MORE_DATA && keywright::detail::grow_name_buffer(name));
        if (status == ERROR_NO_MORE_ITEMS)
            return;
        if (status != ERROR_SUCCESS) {
            ec = keywright::status_code(status);
            return;
        }
        packed_.append(reinterpret_cast<const char*>(&type), sizeof type);
        packed_.append(name.data(), std::min<std::size_t>(length, name.size())).push_back('\0');
    }
}

}  // namespace keywright::tool
