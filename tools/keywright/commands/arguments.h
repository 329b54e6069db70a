// The words of a command line as the commands take them: file names, key
// names, code pages, value names, and text bound for the store.
#pragma once

#include "cli/options.h"
#include "text/key_name.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace keywright::tool {

// The name of a file a command reads or writes; raises UsageError for an
// empty one, which names no file.
const std::string& file_argument(const std::string& text);

// The key name of a command line; raises UsageError for an unknown root.
KeyName key_argument(const std::string& text);

// The code page of --codepage N, or the default; raises UsageError for one
// this system cannot convert.
int codepage_argument(const Arguments& arguments);

// A number of seconds ("30", "0.5"), as `what` names it in the message when
// it is none; raises UsageError.
std::chrono::milliseconds seconds_argument(std::string_view text, std::string_view what);

// Raises UsageError when an argument that becomes a name or text in the
// store is not valid UTF-8, naming the argument.
void require_utf8(std::string_view argument, const char* what);

// The value a command names with --value NAME or --default, if any.
std::optional<std::string> value_argument(const Arguments& arguments);

// The output format of --format: "text" (the default), "json" or "jsonl";
// raises UsageError for any other.
std::string output_format(const Arguments& arguments);

// "value 'NAME'", or "default value", for messages.
std::string value_label(std::string_view name);

}  // namespace keywright::tool
