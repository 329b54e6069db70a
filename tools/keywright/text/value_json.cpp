#include "text/value_json.h"

#include "common/hex.h"
#include "common/little_endian.h"
#include "common/utf8.h"
#include "text/type_name.h"
#include "text/value_text.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>

namespace keywright::tool {
namespace {

bool is_utf8(std::string_view text)
{
    return utf8::valid_prefix(text) == text.size();
}

// The data as the type reads, or nothing when it does not fit the type.
std::optional<nlohmann::ordered_json> typed_data(DWORD type, std::string_view data)
{
    switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ: {
        // The text before its final NUL. A NUL before that would end the text
        // for its readers, and a JSON string would hide it: such data is hex.
        std::string_view text = data;
        if (!text.empty() && text.back() == '\0')
            text.remove_suffix(1);
        if (text.find('\0') == std::string_view::npos && is_utf8(text))
            return nlohmann::ordered_json(std::string(text));
        return std::nullopt;
    }
    case REG_MULTI_SZ: {
        const auto strings = list_strings(data);
        if (!std::all_of(strings.begin(), strings.end(), is_utf8))
            return std::nullopt;
        auto list = nlohmann::ordered_json::array();
        for (const std::string_view text : strings)
            list.push_back(std::string(text));
        return list;
    }
    case REG_DWORD:
    case REG_QWORD:
        if (data.size() == (type == REG_DWORD ? 4u : 8u))
            return nlohmann::ordered_json(little_endian::number(data));
        return std::nullopt;
    default:
        return nlohmann::ordered_json(hex::bytes(data, hex::Letters::lower));
    }
}

}  // namespace

nlohmann::ordered_json value_json(const ValueView& value)
{
    nlohmann::ordered_json json;
    json["name"] = std::string(value.name);
    json["type"] = shown_type(value.type);
    if (auto data = typed_data(value.type, value.data)) {
        json["data"] = std::move(*data);
        // A 64-bit number goes past what readers that hold numbers as doubles
        // keep exact (2^53): its decimal digits stand beside it as text.
        if (value.type == REG_QWORD)
            json["data_string"] = std::to_string(little_endian::number(value.data));
    } else {
        json["data"] = hex::bytes(value.data, hex::Letters::lower);
        json["encoding"] = "hex";
    }
    return json;
}

}  // namespace keywright::tool
