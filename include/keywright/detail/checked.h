// The throwing forms of the layer's operations, made from the forms that
// store the status in a std::error_code.
#pragma once

#include "../error.h"

#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>

namespace keywright::detail {

// `read value "Retries"`: what failed, for registry_error's message. A NUL
// in the name (which the layer refuses) shows as \0 and does not end the message.
inline std::string operation_on(std::string_view operation, std::string_view name)
{
    std::string text(operation);
    text.append(" \"");
    for (const char c : name) {
        if (c == '\0')
            text.append("\\0");
        else
            text.push_back(c);
    }
    return text.append("\"");
}

// Runs `operation(ec)`; raises registry_error("<operation> \"<name>\"") when
// it stored a status, and otherwise answers what it answered.
template <class Operation>
auto checked(std::string_view operation, std::string_view name, Operation&& run)
{
    std::error_code ec;
    if constexpr (std::is_void_v<decltype(run(ec))>) {
        run(ec);
        if (ec)
            throw registry_error(ec, operation_on(operation, name));
    } else {
        auto result = run(ec);
        if (ec)
            throw registry_error(ec, operation_on(operation, name));
        return result;
    }
}

}  // namespace keywright::detail
