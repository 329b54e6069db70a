// Value types and data as people read and write them on the command line.
#pragma once

#include "registry.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace keywright::tool {

// "REG_SZ" and so on; a type without a name prints as its number, "0x1234".
std::string type_name(DWORD type);

// REG_SZ, REG_EXPAND_SZ and REG_MULTI_SZ: the types whose data is text.
bool is_text_type(DWORD type);

// The type a name stands for (case-insensitive), of those the tool can write.
std::optional<DWORD> parse_type_name(std::string_view name);

// The data of a value as a listing shows it: text as text, a list of strings
// joined by "\0" (every one of them, empty ones too), numbers in
// hexadecimal, anything else as hex bytes.
// It is handed to `write` in pieces, so that a large value is not copied whole.
void show_data(DWORD type, std::string_view data, const std::function<void(std::string_view)>& write);

// The bytes to store for `text` given on the command line as data of `type`:
// text with its NUL; a list of strings separated by "\0"; decimal or 0x-hex
// numbers; hex digits for bytes. Without text: empty text, zero, or no bytes.
// On bad input, nothing, and `error` says why.
std::optional<std::string> parse_data(DWORD type, std::optional<std::string_view> text, std::string& error);

// The value of a hex digit, or -1 for another character.
int hex_digit(char c);

// Bytes as lower-case hex pairs joined by `separator` ("" for none).
std::string hex_bytes(std::string_view data, std::string_view separator, bool upper = false);

}  // namespace keywright::tool
