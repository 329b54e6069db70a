// The tool's commands, and what they share.
#pragma once

#include "cli.h"
#include "key_name.h"
#include "keywright/key.h"
#include "value_view.h"

#include <optional>
#include <string>
#include <vector>

namespace keywright::tool {

// How a command uses the store.
enum class StoreUse {
    writes,  // opens it, and makes it where there is none
    reads,   // opens it; one named by --store or KEYWRIGHT_REGISTRY must exist
             // (the user's own is made on first use, as for any command)
    upkeep,  // works on the file itself (require_store), and never makes it
    none,
};

// A command: what --help says of it, its options, and what runs it. It reads
// its parsed arguments and returns an exit status; it raises UsageError or
// Failure instead of printing its own errors, and writes its output to
// standard_output().
struct Command {
    const char* name;
    const char* summary;  // one line, for the list of commands
    const char* help;     // the usage and what it does; --help adds the options
    std::vector<OptionSpec> options;
    // The words after the command, for completion: KEY (a key name), FILE, a
    // list of choices a|b|c, or another name for anything.
    const char* operands;
    int (*run)(const Arguments& arguments);
    // The exit status of a failure: 2 for the commands whose 1 is an answer.
    int failure_status = exit_failure;
    StoreUse store_use = StoreUse::writes;
};

// Every command, in the order --help lists them.
const std::vector<Command>& commands();

// The commands, each from its own file.
Command query_command();
Command add_command();
Command delete_command();
Command copy_command();
Command compare_command();
Command find_command();
Command export_command();
Command import_command();
Command store_command();
Command completion_command();

// Shared by the commands.

// The store the tool works on: the one --store chose, or else the default
// (KEYWRIGHT_REGISTRY, or the user's own).
void choose_store(const std::string& path);
std::string chosen_store();
// True when the store was named, by --store or KEYWRIGHT_REGISTRY, rather
// than being the user's own.
bool store_was_named();
// Raises Failure when there is no store file at `path`.
void require_store(const std::string& path);

// Raises Failure when `path`, or the file at the end of its symbolic links,
// is the store in use or one of its companion files (-wal, -shm, -journal),
// whether they exist or not: writing there would lose the registry, or what
// was written.
void refuse_store_as_destination(const std::string& path);

// The name of a file a command reads or writes; raises UsageError for an
// empty one, which names no file.
const std::string& file_argument(const std::string& text);

// The key name of a command line; raises UsageError for an unknown root.
KeyName key_argument(const std::string& text);

// The code page of --codepage N, or the default; raises UsageError for one
// this system cannot convert.
int codepage_argument(const Arguments& arguments);

// Raises UsageError when an argument that becomes a name or text in the
// store is not valid UTF-8, naming the argument.
void require_utf8(std::string_view argument, const char* what);

// Opens a key; raises Failure saying which key could not be opened and why.
keywright::key open_key(const KeyName& name, REGSAM access);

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

// A registry status in words (the layer's), or that the store is read-only.
std::string status_reason(LONG status);

// Raises Failure: "WHAT: WHY", WHY the registry status in words; the store's
// own complaint instead when it has one.
[[noreturn]] void fail(const std::string& what, LONG status);
[[noreturn]] void fail(const std::string& message);

}  // namespace keywright::tool
