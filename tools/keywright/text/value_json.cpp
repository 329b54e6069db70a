#include "text/value_json.h"

#include "common/hex.h"
#include "common/little_endian.h"
#include "common/utf8.h"
#include "text/json_writer.h"
#include "text/type_name.h"
#include "text/value_text.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>

namespace keywright::tool {
namespace {

// How much of a large value is turned into JSON at a time.
constexpr std::size_t piece_size = std::size_t{64} * 1024;

bool is_utf8(std::string_view text)
{
    return utf8::valid_prefix(text) == text.size();
}

// REG_SZ and REG_EXPAND_SZ: the text before its final NUL.
std::string_view text_of(std::string_view data)
{
    if (!data.empty() && data.back() == '\0')
        data.remove_suffix(1);
    return data;
}

// True when the data reads as its type says (else it is shown as hex). A
// NUL inside text would end the text for its readers, and a JSON string
// would hide it.
bool fits_type(DWORD type, std::string_view data)
{
    switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ: {
        const std::string_view text = text_of(data);
        return text.find('\0') == std::string_view::npos && is_utf8(text);
    }
    case REG_MULTI_SZ: {
        const auto strings = list_strings(data);
        return std::all_of(strings.begin(), strings.end(), is_utf8);
    }
    case REG_DWORD:
    case REG_QWORD:
        return data.size() == (type == REG_DWORD ? 4u : 8u);
    default:
        return true;
    }
}

// A JSON string of valid UTF-8 text, escaped a piece at a time; pieces end
// on whole characters.
void write_string(Output& out, std::string_view text)
{
    out.write("\"");
    while (!text.empty()) {
        std::size_t end = std::min(text.size(), piece_size);
        while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
            ++end;  // not inside a character
        const std::string quoted = compact_json(std::string(text.substr(0, end)));
        out.write(std::string_view(quoted).substr(1, quoted.size() - 2));
        text.remove_prefix(end);
    }
    out.write("\"");
}

void write_hex(Output& out, std::string_view data)
{
    out.write("\"");
    for (std::size_t at = 0; at < data.size(); at += piece_size)
        out.write(hex::bytes(data.substr(at, piece_size), hex::Letters::lower));
    out.write("\"");
}

// The data as its type reads; fits_type must hold.
void write_typed(Output& out, DWORD type, std::string_view data)
{
    switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ:
        write_string(out, text_of(data));
        return;
    case REG_MULTI_SZ: {
        out.write("[");
        const char* separator = "";
        for (const std::string_view text : list_strings(data)) {
            out.write(separator);
            write_string(out, text);
            separator = ",";
        }
        out.write("]");
        return;
    }
    case REG_DWORD:
    case REG_QWORD:
        out.write(std::to_string(little_endian::number(data)));
        return;
    default:
        write_hex(out, data);
    }
}

}  // namespace

void write_value_json(Output& out, const ValueView& value)
{
    out.write("{\"name\":");
    out.write(compact_json(std::string(value.name)));
    out.write(",\"type\":");
    out.write(compact_json(shown_type(value.type)));
    out.write(",\"data\":");
    if (fits_type(value.type, value.data)) {
        write_typed(out, value.type, value.data);
        // A 64-bit number goes past what readers that hold numbers as doubles
        // keep exact (2^53): its decimal digits stand beside it as text.
        if (value.type == REG_QWORD)
            out.write(",\"data_string\":\"" + std::to_string(little_endian::number(value.data)) + "\"");
    } else {
        write_hex(out, value.data);
        out.write(",\"encoding\":\"hex\"");
    }
    out.write("}");
}

}  // namespace keywright::tool
