// Value types and data as people read and write them on the command line.
#pragma once

#include "registry.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace keywright::tool {

// A type as the tool shows it: its name, "REG_SZ" (the layer's), or for a
// type without one its number, "0x1234".
std::string shown_type(DWORD type);

// REG_SZ, REG_EXPAND_SZ and REG_MULTI_SZ: the types whose data is text.
bool is_text_type(DWORD type);

// The type a name stands for (case-insensitive), of those the tool can write.
std::optional<DWORD> parse_type_name(std::string_view name);

// The data of a value as a listing shows it: text as text, a list of strings
// joined by "\0" (every one of them, empty ones too), numbers in
// hexadecimal, anything else as hex bytes.
// It is handed to `write` in pieces, so that a large value is not copied whole.
void show_data(DWORD type, std::string_view data, const std::function<void(std::string_view)>& write);

// The strings of REG_MULTI_SZ data: each ends with a NUL, and one more NUL
// ends the list; empty strings inside it are kept.
std::vector<std::string_view> list_strings(std::string_view data);

// How a list of strings is written by default: the two characters \0.
inline constexpr std::string_view default_separator = "\\0";

// The bytes to store for `text` given on the command line as data of `type`:
// text with its NUL; a list of strings separated by `separator` (one more
// at the end is allowed); decimal or 0x-hex numbers; hex digits for bytes.
// Without text: empty text, zero, or no bytes.
// On bad input, nothing, and `error` says why.
std::optional<std::string> parse_data(DWORD type, std::optional<std::string_view> text, std::string_view separator,
                                      std::string& error);

// The bytes to store for the contents of a file as data of `type`: UTF-8
// text for the text types (a list split at `separator` as above), and the
// bytes as they are for the others: exactly four for REG_DWORD and eight for
// REG_QWORD, little-endian. On bad contents, nothing, and `error` says why.
// `contents` is taken, so that a large file is not held twice.
std::optional<std::string> file_data(DWORD type, std::string contents, std::string_view separator, std::string& error);

// The number that bytes stand for, least significant first.
std::uint64_t little_endian(std::string_view data);

// The value of a hex digit, or -1 for another character.
int hex_digit(char c);

// Bytes as lower-case hex pairs joined by `separator` ("" for none).
std::string hex_bytes(std::string_view data, std::string_view separator, bool upper = false);

}  // namespace keywright::tool
