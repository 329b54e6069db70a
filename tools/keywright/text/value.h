// A value as the tool handles it: one it holds (Value), and one held
// elsewhere (ValueView): read from the store, or from a registry file.
#pragma once

#include "keywright/key.h"

#include <string>
#include <string_view>

namespace keywright::tool {

struct Value {
    std::string name;
    DWORD type = REG_NONE;
    std::string data;
};

struct ValueView {
    std::string_view name;
    DWORD type = REG_NONE;
    std::string_view data;

    ValueView() = default;
    ValueView(std::string_view value_name, DWORD value_type, std::string_view value_data)
        : name(value_name), type(value_type), data(value_data)
    {
    }
    ValueView(std::string_view value_name, const keywright::value& value)
        : name(value_name), type(value.type()),
          data(reinterpret_cast<const char*>(value.data().data()), value.data().size())
    {
    }
    ValueView(const Value& value) : name(value.name), type(value.type), data(value.data) {}  // NOLINT: a view of it
    ValueView(const keywright::value_entry& entry) : ValueView(entry.name, entry.value) {}   // NOLINT: a view of it
};

}  // namespace keywright::tool
