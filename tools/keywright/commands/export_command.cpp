/*
 * Implements the export command: it writes a key tree to a .reg file, or to standard output, in
 * one of three formats. A TreeExport visitor passes each key and value to a RegFileWriter and adds
 * the key, and the value, to any Unwritable error it sees. When the Destination writes directly
 * into its target, the whole tree is first exported to a NullOutput as a check, and then exported
 * for real. Destination::commit is reached only after writer.finish(), so a failure leaves a
 * replaceable file untouched.
 */
#include "commands/arguments.h"
#include "commands/commands.h"
#include "files/destination.h"
#include "files/progress.h"
#include "keys/key_tree.h"
#include "keys/open_key.h"
#include "keys/store_destination.h"
#include "regfile/reg_file_writer.h"
#include "text/printable.h"

namespace keywright::tool {
namespace {

// Writes each key and its values. Unwritable names the key and value it is about.
class TreeExport : public TreeVisitor {
public:
    // The progress total is 0 because the number of keys is not known beforehand. `what` tells the
    // check pass from the writing pass.
    TreeExport(RegFileWriter& writer, const char* what) : writer_(writer), progress_(what, 0) {}

    bool enter(const KeyName& name, keywright::key_view, std::size_t) override
    {
        try {
            writer_.key(name.full());
        } catch (const Unwritable& e) {
            // The key's name is added in front of the writer's reason, so the error says where in
            // the tree the failure is.
            throw Unwritable(printable(name.full()) + ": " + e.what());
        }
        progress_.step();
        return true;
    }
    void value(const KeyName& key, const ValueView& value) override
    {
        try {
            writer_.value(value);
        } catch (const Unwritable& e) {
            // The value error names both the key and the value, using value_label.
            throw Unwritable(printable(key.full()) + ", " + value_label(value.name) + ": " + e.what());
        }
    }

private:
    RegFileWriter& writer_;
    Progress progress_;
};

void export_tree(RegFileWriter& writer, const KeyName& name, keywright::key_view key, const char* what)
{
    TreeExport visitor(writer, what);
    walk_tree(name, key, visitor);
}

RegFormat format_argument(const Arguments& arguments)
{
    // Without --encoding the file is UTF-16LE. Any other text than the three names is a usage
    // error.
    const std::string encoding = arguments.value("encoding").value_or("utf-16");
    if (encoding != "utf-16" && encoding != "utf-8" && encoding != "regedit4")
        throw UsageError("--encoding is utf-16, utf-8 or regedit4");
    // --codepage is refused unless --encoding is regedit4.
    if (arguments.has("codepage") && encoding != "regedit4")
        throw UsageError("--codepage goes with --encoding regedit4 (the other encodings hold any text)");
    return encoding == "utf-8" ? RegFormat::utf8 : encoding == "regedit4" ? RegFormat::regedit4 : RegFormat::utf16le;
}

int run(const Arguments& arguments)
{
    if (arguments.positional.size() != 2)
        throw UsageError("export takes a key and a file");
    const KeyName name = key_argument(arguments.positional[0]);
    const RegFormat format = format_argument(arguments);
    const int codepage = codepage_argument(arguments);

    const keywright::key key = open_key(name, KEY_READ);
    const std::string& file = file_argument(arguments.positional[1]);
    // This refuses a FILE that is the store, before anything is opened for writing.
    refuse_store_as_destination(file);
    Destination destination(file);
    // This is checked before any key is walked, so a UTF-16 export to a terminal writes nothing.
    if (format == RegFormat::utf16le && destination.is_terminal())
        throw UsageError(destination.shown() + " is a terminal, where UTF-16 shows as text with NUL bytes: "
                                               "add --encoding utf-8 to read it there (or write it to a file)");
    try {
        // What is written directly cannot be taken back: check the whole tree first.
        if (destination.writes_directly()) {
            NullOutput nowhere;
            // The check pass uses the same format and code page as the real writer, so it throws
            // Unwritable for exactly what the real pass would. Its output is discarded.
            RegFileWriter check(nowhere, format, codepage);
            export_tree(check, name, key, "checking keys");
        }
        RegFileWriter writer(destination.output(), format, codepage);
        export_tree(writer, name, key, "exporting keys");
        // finish() comes after the last key, and commit is reached only if both it and the walk
        // did not throw.
        writer.finish();
    } catch (const Unwritable& e) {
        // A destination written directly was checked whole first, but the
        // tree may have changed between the check and the writing.
        throw Failure("cannot export " + std::string(e.what()) +
                      (destination.started() ? "; " + destination.shown() + " holds the part written before it"
                                             : "; nothing was written to " + destination.shown()));
    }
    destination.commit();
    return exit_success;
}

}  // namespace

Command export_command()
{
    return {"export",
            "write a key and everything below it to a .reg file",
            "usage: keywright export KEY FILE [--encoding utf-16|utf-8|regedit4] [--codepage N]\n\n"
            "Writes KEY, its values and every key below it to FILE (- for standard output)\n"
            "as a \"Windows Registry Editor Version 5.00\" file; KEY may be a whole root\n"
            "(keywright export HKCU backup.reg), and import brings it back.\n\n"
            "A regular FILE is replaced only once the new one is written whole and synced to\n"
            "disk; it keeps its permissions, owner and group, and a symbolic link to it stays\n"
            "a link. Where its owner or group cannot be kept (it belongs to another user) or\n"
            "it has other names (hard links), FILE itself is truncated and written instead,\n"
            "after the whole tree has been checked. A directory where no file can be made, or\n"
            "where a sticky bit keeps another's file from being replaced, is named in the\n"
            "error. Anything else (a FIFO, a device, /dev/stdout) is written into directly,\n"
            "after the whole tree has been checked. Nothing is written when the tree holds\n"
            "what the file cannot: a key name with a line break, or a name or text that is\n"
            "not valid UTF-8 (or has no character in the code page); the error names the key\n"
            "and value. A terminal gets no UTF-16 file, whose NUL bytes it cannot show:\n"
            "export to a terminal takes --encoding utf-8 (or regedit4).\n",
            {
                {"encoding", "ENCODING",
                 "the file's encoding:\n"
                 "utf-16: UTF-16LE with a byte-order mark, as Windows writes it (default)\n"
                 "utf-8: UTF-8 without a byte-order mark\n"
                 "regedit4: a \"REGEDIT4\" file in an ANSI code page",
                 "utf-16 utf-8 regedit4"},
                {"codepage", "N", "the code page of --encoding regedit4 (default 1252)"},
            },
            "KEY FILE",
            run,
            exit_failure,
            StoreUse::reads};
}

}  // namespace keywright::tool
