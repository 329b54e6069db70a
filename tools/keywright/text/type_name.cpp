#include "text/type_name.h"

#include "common/hex.h"
#include "keywright/value.h"

#include <strings.h>

namespace keywright::tool {
namespace {

// The types `add --type` writes, by their names.
constexpr DWORD writable_types[] = {REG_NONE, REG_SZ, REG_EXPAND_SZ, REG_BINARY, REG_DWORD, REG_MULTI_SZ, REG_QWORD};

}  // namespace

std::string shown_type(DWORD type)
{
    // The layer calls a type without a name "type N"; the tool shows its number in hex.
    std::string name = keywright::type_name(type);
    return name.compare(0, 4, "REG_") == 0 ? name : hex::number(type);
}

std::optional<DWORD> parse_type_name(std::string_view name)
{
    const std::string text(name);
    for (const DWORD type : writable_types) {
        if (strcasecmp(text.c_str(), keywright::type_name(type).c_str()) == 0)
            return type;
    }
    return std::nullopt;
}

}  // namespace keywright::tool
