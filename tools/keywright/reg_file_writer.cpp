#include "reg_file.h"
#include "text_encoding.h"
#include "value_text.h"

#include <cstdio>

namespace keywright::tool {
namespace {

// Hex data wraps so that no line is longer than this, its closing ",\" included.
constexpr std::size_t line_width = 80;

bool is_valid_utf8(std::string_view text)
{
    return utf8_to_utf16le(text).has_value();
}

std::string quoted(std::string_view text)
{
    std::string out = "\"";
    for (const char c : text) {
        if (c == '\\' || c == '"')
            out += '\\';
        out += c;
    }
    return out + '"';
}

// Text that a quoted string can carry: one NUL at the end and no other
// control character, so that it reads back byte for byte.
bool is_plain_text(std::string_view data)
{
    if (data.empty() || data.back() != '\0')
        return false;
    data.remove_suffix(1);
    for (const char c : data) {
        if (static_cast<unsigned char>(c) < 0x20)
            return false;
    }
    return true;
}

bool is_text_type(DWORD type)
{
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

// "hex:01,02,..." wrapped onto continuation lines indented by two spaces.
std::string hex_lines(std::string line, std::string_view data)
{
    std::string out;
    for (std::size_t i = 0; i < data.size(); ++i) {
        const bool last = i + 1 == data.size();
        const std::string item = hex_bytes(data.substr(i, 1), "") + (last ? "" : ",");
        if (line.size() + item.size() + (last ? 0 : 1) > line_width && line.size() > 2) {
            out += line + "\\\r\n";
            line = "  ";
        }
        line += item;
    }
    return out + line + "\r\n";
}

}  // namespace

bool RegFileWriter::key(const std::string& full_name)
{
    if (!is_valid_utf8(full_name))
        return false;
    text_ += "\r\n[" + full_name + "]\r\n";
    return true;
}

bool RegFileWriter::value(const Value& value)
{
    if (!is_valid_utf8(value.name))
        return false;
    const std::string name = value.name.empty() ? "@" : quoted(value.name);
    if (value.type == REG_SZ && is_plain_text(value.data)) {
        const std::string_view text(value.data.data(), value.data.size() - 1);
        if (!is_valid_utf8(text))
            return false;
        text_ += name + "=" + quoted(text) + "\r\n";
        return true;
    }
    if (value.type == REG_DWORD && value.data.size() == 4) {
        char number[16];
        std::snprintf(number, sizeof number, "%02x%02x%02x%02x", static_cast<unsigned char>(value.data[3]),
                      static_cast<unsigned char>(value.data[2]), static_cast<unsigned char>(value.data[1]),
                      static_cast<unsigned char>(value.data[0]));
        text_ += name + "=dword:" + number + "\r\n";
        return true;
    }
    std::string data = value.data;
    if (is_text_type(value.type)) {
        auto wide = utf8_to_utf16le(value.data);
        if (!wide)
            return false;
        data = std::move(*wide);
    }
    char prefix[32];
    if (value.type == REG_BINARY)
        std::snprintf(prefix, sizeof prefix, "=hex:");
    else
        std::snprintf(prefix, sizeof prefix, "=hex(%lx):", static_cast<unsigned long>(value.type));
    text_ += hex_lines(name + prefix, data);
    return true;
}

std::string RegFileWriter::finish() const
{
    std::string text = text_ + "\r\n";
    if (encoding_ == RegEncoding::utf8)
        return text;
    // Every piece was checked as it was added, so the conversion succeeds.
    return "\xFF\xFE" + utf8_to_utf16le(text).value_or(std::string());
}

}  // namespace keywright::tool
