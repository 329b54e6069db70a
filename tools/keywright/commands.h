// The tool's commands. Each reads its own arguments (after the command name)
// and returns an exit status; it raises UsageError or Failure instead of
// printing its own errors.
#pragma once

#include "Keywright.h"
#include "cli.h"
#include "key_name.h"

#include <memory>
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

// Opens a key; raises Failure saying which key could not be opened.
std::unique_ptr<CKeywright> open_key(const KeyName& name, unsigned long access);

// The value a command names with --value NAME or --default, if any.
std::optional<std::string> value_argument(const Arguments& arguments);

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

// Raises Failure, with the store's own complaint when it has one.
[[noreturn]] void fail(const std::string& message);

}  // namespace keywright::tool
