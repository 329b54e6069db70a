// The tool's commands. Each reads its own arguments (after the command name)
// and returns an exit status; it raises UsageError or Failure instead of
// printing its own errors, and writes its output to standard_output().
#pragma once

#include "cli.h"
#include "key_name.h"
#include "registry_key.h"

#include <optional>
#include <string>
#include <vector>

namespace keywright::tool {

struct Command {
    const char* name;
    const char* summary;
    const char* help;
    int (*run)(const std::vector<std::string>& args);
};

// Every command, in the order --help lists them.
const std::vector<Command>& commands();

int query_command(const std::vector<std::string>& args);
int add_command(const std::vector<std::string>& args);
int delete_command(const std::vector<std::string>& args);
int export_command(const std::vector<std::string>& args);
int import_command(const std::vector<std::string>& args);

// Shared by the commands.

// The key name of a command line; raises UsageError for an unknown root.
KeyName key_argument(const std::string& text);

// The code page of --codepage N, or the default; raises UsageError for one
// this system cannot convert.
int codepage_argument(const Arguments& arguments);

// Raises UsageError when an argument that becomes a name or text in the
// store is not valid UTF-8, naming the argument.
void require_utf8(std::string_view argument, const char* what);

// Opens a key; raises Failure saying which key could not be opened and why.
RegistryKey open_key(const KeyName& name, REGSAM access);

// The value a command names with --value NAME or --default, if any.
std::optional<std::string> value_argument(const Arguments& arguments);

// "value 'NAME'", or "default value", for messages.
std::string value_label(std::string_view name);

// The writes made while it lives are applied all together on commit(), and
// not at all if it is destroyed first (an error) or the process dies.
class WriteBatch {
public:
    WriteBatch();
    ~WriteBatch();
    WriteBatch(const WriteBatch&) = delete;
    WriteBatch& operator=(const WriteBatch&) = delete;
    void commit();

private:
    bool open_ = false;
};

// A registry status in words, or that the store is read-only.
std::string status_reason(LONG status);

// Raises Failure: "WHAT: WHY", WHY the registry status in words; the store's
// own complaint instead when it has one.
[[noreturn]] void fail(const std::string& what, LONG status);
[[noreturn]] void fail(const std::string& message);

}  // namespace keywright::tool
