/*
 * Turns registry value data into the text a listing shows, and turns command-line or file input
 * back into the bytes to store. show_data renders stored bytes by type and relies on list_strings
 * for string lists. parse_data goes the other way, through parse_number for numbers and list_data
 * for lists. file_data checks file contents and, for the text types, hands them on to parse_data
 * with the same separator rules.
 */
#include "text/value_text.h"

#include "common/hex.h"
#include "common/little_endian.h"
#include "common/utf8.h"
#include "text/printable.h"
#include "text/type_name.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <functional>

namespace keywright::tool {
namespace {

std::optional<std::uint64_t> parse_number(std::string_view text, std::uint64_t max)
{
    // strtoull would itself skip a leading space and accept a sign, wrapping "-1" to the largest
    // number, so these are refused here.
    if (text.empty() || text.front() == '-' || text.front() == '+' || text.front() == ' ')
        return std::nullopt;
    // strtoull needs a NUL-terminated string, which a string_view does not promise.
    const std::string copy(text);
    // The prefix counts only with something after it: "0x" alone is read as decimal and fails at
    // the 'x'.
    const bool hex = copy.size() > 2 && copy[0] == '0' && (copy[1] == 'x' || copy[1] == 'X');
    char* end = nullptr;
    errno = 0;
    const unsigned long long number = std::strtoull(copy.c_str(), &end, hex ? 16 : 10);
    // ERANGE marks overflow past 64 bits. A non-NUL end means trailing characters, as in "12k".
    // `max` caps a DWORD, so "0x100000000" fails for 32 bits.
    if (errno != 0 || *end != '\0' || number > max)
        return std::nullopt;
    return number;
}

// Strings separated by `separator`, each stored with its NUL, and one more
// NUL to end the list. A separator at the very end ends the last string, as
// a final line break ends the last line.
std::optional<std::string> list_data(std::string_view text, std::string_view separator, std::string& error)
{
    std::string bytes;
    if (!text.empty()) {
        // Only one trailing separator is dropped. With "\0", "a\0b\0" gives a, NUL, b, NUL, NUL,
        // while "a\0b\0\0" leaves an empty last piece and fails.
        if (text.size() >= separator.size() && text.substr(text.size() - separator.size()) == separator)
            text.remove_suffix(separator.size());
        // The <= lets the last piece, which runs to the end of the text, be read; start then
        // passes the end by the separator's length and the loop stops.
        for (std::size_t start = 0; start <= text.size();) {
            const std::size_t end = std::min(text.find(separator, start), text.size());
            const std::string_view piece = text.substr(start, end - start);
            if (piece.empty()) {
                error = "a list of strings cannot hold an empty string";
                return std::nullopt;
            }
            if (piece.find('\0') != std::string_view::npos) {
                error = "a string of a list cannot hold a NUL character";
                return std::nullopt;
            }
            bytes.append(piece);
            bytes.push_back('\0');
            start = end + separator.size();
        }
    }
    // This is the list's closing NUL; empty text yields just this one byte, an empty list.
    bytes.push_back('\0');
    return bytes;
}

}  // namespace

void show_data(DWORD type, std::string_view data, const std::function<void(std::string_view)>& write)
{
    switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ:
        // Stops at the first NUL, or shows all of the data when it holds none.
        write(data.substr(0, data.find('\0')));
        return;
    case REG_MULTI_SZ: {
        const auto strings = list_strings(data);
        for (std::size_t i = 0; i < strings.size(); ++i) {
            if (i > 0)
                write("\\0");
            write(strings[i]);
        }
        return;
    }
    case REG_DWORD:
    case REG_QWORD:
        // Data of another size than the type's is not read as a number and falls through to the
        // hex digits below.
        if (data.size() == (type == REG_DWORD ? 4u : 8u)) {
            write(hex::number(little_endian::number(data)));
            return;
        }
        break;
    case REG_DWORD_BIG_ENDIAN:
        if (data.size() == 4) {
            // Reversed so that the little-endian reader yields the big-endian number.
            const std::string reversed(data.rbegin(), data.rend());
            write(hex::number(little_endian::number(reversed)));
            return;
        }
        break;
    default:
        break;
    }
    // Each call covers 32 KiB of bytes, so each piece of text is 64 KiB.
    constexpr std::size_t piece = std::size_t{32} * 1024;
    for (std::size_t at = 0; at < data.size(); at += piece)
        write(hex::bytes(data.substr(at, piece), hex::Letters::upper));
}

std::vector<std::string_view> list_strings(std::string_view data)
{
    // Up to two trailing NULs go, the last string's and the list's: "a\0b\0\0" gives a and b,
    // "a\0\0\0" gives a and an empty string, and "\0\0" gives no strings.
    if (!data.empty() && data.back() == '\0')
        data.remove_suffix(1);
    if (!data.empty() && data.back() == '\0')
        data.remove_suffix(1);
    std::vector<std::string_view> strings;
    if (data.empty())
        return strings;
    for (auto nul = data.find('\0'); nul != std::string_view::npos; nul = data.find('\0')) {
        strings.push_back(data.substr(0, nul));
        data.remove_prefix(nul + 1);
    }
    // The rest after the last NUL is a string, even when it is empty.
    strings.push_back(data);
    return strings;
}

std::optional<std::string> parse_data(DWORD type, std::optional<std::string_view> given, std::string_view separator,
                                      std::string& error)
{
    // Missing data reads as empty: one NUL for text, a lone closing NUL for a list, and no bytes
    // for hex.
    const std::string_view text = given.value_or("");
    switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ:
        if (text.find('\0') != std::string_view::npos) {
            error = "text data cannot hold a NUL character";
            return std::nullopt;
        }
        return std::string(text) + '\0';
    case REG_MULTI_SZ:
        return list_data(text, separator, error);
    case REG_DWORD:
    case REG_QWORD: {
        const bool dword = type == REG_DWORD;
        const std::size_t width = dword ? 4 : 8;
        if (!given)
            return std::string(width, '\0');  // no --data: zero
        const auto number = parse_number(text, dword ? 0xFFFFFFFFull : ~0ull);
        if (!number) {
            error = "'" + std::string(text) + "' is not a " + (dword ? "32" : "64") +
                    "-bit number (decimal, or hexadecimal after 0x)";
            return std::nullopt;
        }
        return little_endian::bytes(*number, width);
    }
    default: {
        // Every character is checked before the length, so that the error names the first non-hex
        // character.
        const auto bad = std::find_if(text.begin(), text.end(), [](char c) { return hex::digit_value(c) < 0; });
        if (bad != text.end()) {
            error = "'" + std::string(text) + "' is not hex data: '" + std::string(1, *bad) + "' is not a hex digit";
            return std::nullopt;
        }
        if (text.size() % 2 != 0) {
            error = "hex data needs two digits for each byte; '" + std::string(text) + "' has an odd number";
            return std::nullopt;
        }
        std::string bytes;
        for (std::size_t i = 0; i < text.size(); i += 2)
            bytes.push_back(static_cast<char>(hex::digit_value(text[i]) << 4 | hex::digit_value(text[i + 1])));
        return bytes;
    }
    }
}

std::optional<std::string> file_data(DWORD type, std::string contents, std::string_view separator, std::string& error)
{
    if (is_text_type(type)) {
        // The error names the first byte past the valid UTF-8 prefix, and its offset.
        const std::size_t valid = utf8::valid_prefix(contents);
        if (valid < contents.size()) {
            error = "not valid UTF-8 text (the byte " + printable(std::string_view(contents).substr(valid, 1)) +
                    " at offset " + std::to_string(valid) + ")";
            return std::nullopt;
        }
        // The contents still pass parse_data's checks, so a file with a NUL in text data is
        // refused.
        return parse_data(type, contents, separator, error);
    }
    // Other types, REG_DWORD_BIG_ENDIAN among them, have no fixed width here and are stored as
    // read.
    const std::size_t width = type == REG_DWORD ? 4 : type == REG_QWORD ? 8 : 0;
    if (width != 0 && contents.size() != width) {
        error = "it holds " + std::to_string(contents.size()) + " bytes, and a " + shown_type(type) +
                " from a file is its " + std::to_string(width) + " bytes, little-endian";
        return std::nullopt;
    }
    return contents;
}

}  // namespace keywright::tool
