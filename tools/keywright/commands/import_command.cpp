#include "commands/arguments.h"
#include "commands/commands.h"
#include "files/input_file.h"
#include "files/progress.h"
#include "keys/registry_failure.h"
#include "keys/standard_keys.h"
#include "keys/write_batch.h"
#include "keys/write_value.h"
#include "posix/registry_store.h"
#include "regfile/reg_file_reader.h"
#include "text/printable.h"

namespace keywright::tool {
namespace {

// Applies a file's changes in order. The key that values go to stays open
// from one change to the next, since a file names it once for many values.
class Applier {
public:
    // Raises keywright::registry_error.
    void apply(const RegChange& change)
    {
        switch (change.kind) {
        case RegChange::Kind::create_key:
            current_.reset();
            current_ = keywright::create(change.key.root, change.key.path);
            break;
        case RegChange::Kind::delete_key:
            // Deleting a key that is not there is no error in a registry file.
            current_.reset();
            keywright::key_view(change.key.root).delete_tree(change.key.path);
            break;
        case RegChange::Kind::set_value:
            write_value(current_, change.value.name, change.value.type, change.value.data);
            break;
        case RegChange::Kind::delete_value:
            current_.delete_value(change.value.name);  // nor is deleting a value that is not there
            break;
        }
    }

private:
    keywright::key current_;
};

// A failure of the store as a whole (a full disk, a damaged or read-only
// store), which no line of the file is to blame for.
bool is_store_failure(LONG status)
{
    switch (status) {
    case ERROR_OUTOFMEMORY:
    case ERROR_DISK_FULL:
    case ERROR_REGISTRY_CORRUPT:
    case ERROR_REGISTRY_IO_FAILED:
        return true;
    case ERROR_ACCESS_DENIED:
        return keywright::registry::store_is_read_only();
    default:
        return false;
    }
}

// What a change that the registry refused was to do.
std::string refused_change(const RegChange& change)
{
    const std::string key = shortened(change.key.full());
    switch (change.kind) {
    case RegChange::Kind::create_key:
        return "cannot create " + key;
    case RegChange::Kind::delete_key:
        return "cannot delete " + key;
    case RegChange::Kind::set_value:
        return "cannot set the " + value_label(change.value.name) + " in " + key;
    case RegChange::Kind::delete_value:
        break;
    }
    return "cannot delete the " + value_label(change.value.name) + " of " + key;
}

// Why the registry refused a change: the limit a name or data broke, or the
// standard key a deletion would take away.
std::string refusal(const RegChange& change, LONG status)
{
    if (change.kind == RegChange::Kind::set_value || change.kind == RegChange::Kind::delete_value)
        return refusal_reason(status, change.key, change.value.name, change.value.data.size());
    if (change.kind == RegChange::Kind::delete_key && status == ERROR_ACCESS_DENIED) {
        if (const auto standard = standard_key_refusal(change.key))
            return *standard;
    }
    return refusal_reason(status, change.key);
}

std::string where(const InputFile& file, std::size_t line)
{
    return file.shown() + (line > 0 ? ":" + std::to_string(line) : "") + ": ";
}

[[noreturn]] void refuse(const InputFile& file, const RegFileError& error)
{
    throw Failure(where(file, error.line) + printable(error.message) + "; nothing was imported");
}

// Reads the whole file once; raises Failure at its first bad line, and warns
// of each line that is read as Windows reads it though it is not as Windows
// writes it. Returns how many changes it asks for.
std::size_t check_file(InputFile& file, int codepage)
{
    RegFileReader reader(file, codepage);
    std::size_t changes = 0;
    Progress progress("checking", 0);
    reader.on_warning([&](const RegFileError& warning) {
        progress.note("keywright: " + where(file, warning.line) + "warning: " + printable(warning.message) +
                      " (as Windows reads it)\n");
    });
    while (reader.next()) {
        ++changes;
        progress.step();
    }
    if (reader.error())
        refuse(file, *reader.error());
    return changes;
}

int run(const Arguments& arguments)
{
    if (arguments.positional.size() != 1)
        throw UsageError("import takes one file");
    const int codepage = codepage_argument(arguments);
    InputFile file(file_argument(arguments.positional[0]));

    // Checked whole first, then applied in a second reading: a file that
    // cannot be used changes nothing, and no more than one change is held.
    const std::size_t total = check_file(file, codepage);
    file.rewind();
    RegFileReader reader(file, codepage);
    WriteBatch batch;
    Applier applier;
    Progress progress("importing", total);
    while (const auto change = reader.next()) {
        try {
            applier.apply(*change);
        } catch (const keywright::registry_error& e) {
            if (is_store_failure(e.status()))
                fail("importing " + file.shown() + " failed at line " + std::to_string(change->line) + ": " +
                     status_reason(e.status()) + "; nothing was imported");
            fail(where(file, change->line) + refused_change(*change) + ": " + refusal(*change, e.status()) +
                 "; nothing was imported");
        }
        progress.step();
    }
    if (reader.error())  // the file changed since it was checked
        refuse(file, *reader.error());
    batch.commit();
    return exit_success;
}

}  // namespace

Command import_command()
{
    return {"import",
            "apply a .reg file to the store",
            "usage: keywright import FILE [--codepage N]\n\n"
            "Applies FILE (- for standard input): a \"Windows Registry Editor Version 5.00\" file\n"
            "in UTF-16LE or UTF-8, or a \"REGEDIT4\" file in an ANSI code page. [KEY] creates a\n"
            "key (a whole root too, [HKEY_CURRENT_USER]), [-KEY] deletes it with everything\n"
            "below it, \"NAME\"=DATA and @=DATA set values, \"NAME\"=- deletes one; ; starts a\n"
            "comment. The whole file is checked first: if any line is wrong, nothing is\n"
            "changed and the error names the line. The changes are then applied as one: all\n"
            "of them or none.\n\n"
            "Lines that Windows accepts though it never writes them are read as Windows reads\n"
            "them, each with a warning on standard error naming its line: a hex list ending\n"
            "in ',' (the bytes before it are kept) or in '\\' on the file's last line, a value\n"
            "before the first [KEY] or after a [-KEY] (ignored), and text after a key's ']'\n"
            "(ignored).\n",
            {
                {"codepage", "N",
                 "the code page of a REGEDIT4 file's text: 1252 (the default, Western\n"
                 "European), 1250 Central European, 1251 Cyrillic, 932 Japanese, ..."},
            },
            "FILE",
            run};
}

}  // namespace keywright::tool
