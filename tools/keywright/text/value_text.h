// Value data as people read and write it on the command line.
#pragma once

#include "registry.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace keywright::tool {

// The data of a value as a listing shows it: text as text, a list of strings
// joined by "\0" (every one of them, empty ones too), numbers as 0x and
// lower-case hex digits, anything else as upper-case hex digit pairs.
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

}  // namespace keywright::tool
