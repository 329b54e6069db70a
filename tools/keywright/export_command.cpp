/*
 * Implements export, which writes a key and its subtree to a .reg file in utf-16 (the default),
 * utf-8 or regedit4, through a Destination. export_tree writes each key's header, then its values,
 * then recurses into its subkeys. When the destination is written directly and cannot be rolled
 * back, the tree is first run through a writer on a NullOutput, so any Unwritable value is found
 * before a byte reaches the file. A destination that is the registry store, or one of its -wal,
 * -shm or -journal files, is refused. An Unwritable becomes a Failure that says nothing was
 * written.
 */
#include "commands.h"
#include "destination.h"
#include "key_tree.h"
#include "posix/registry_store.h"
#include "printable.h"
#include "progress.h"
#include "reg_file.h"

#include <sys/stat.h>

namespace keywright::tool {
namespace {

// Writes a key and everything below it. Unwritable names the key and value
// it is about; RegistryError is turned into a Failure naming the key.
void export_tree(RegFileWriter& writer, const KeyName& name, const RegistryKey& key, Progress& progress)
{
    const std::string shown = printable(name.full());
    try {
        writer.key(name.full());
    } catch (const Unwritable& e) {
        // Each Unwritable is prefixed with the key (and the value label below), so the final
        // message says where the tree could not be written.
        throw Unwritable(shown + ": " + e.what());
    }
    std::vector<std::string> subkeys;
    try {
        ValueReader values(key);
        while (const auto value = values.next()) {
            try {
                writer.value(*value);
            } catch (const Unwritable& e) {
                throw Unwritable(shown + ", " + value_label(value->name) + ": " + e.what());
            }
        }
        subkeys = subkey_names(key);
    } catch (const RegistryError& e) {
        fail("cannot read " + shown, e.status);
    }
    progress.step();
    for (const std::string& sub : subkeys) {
        const KeyName child = name.child(sub);
        std::optional<RegistryKey> opened;
        try {
            opened.emplace(RegistryKey::open(key.handle(), sub, KEY_READ));
        } catch (const RegistryError& e) {
            fail("cannot read " + printable(child.full()), e.status);
        }
        export_tree(writer, child, *opened, progress);
    }
}

// A .reg file written over the store would lose the registry.
void refuse_store_as_destination(const std::string& path)
{
    struct stat target {};
    // "-" is standard output, and a path that does not exist cannot be the store. Comparing device
    // and inode catches the store under any name, a link or a relative path included.
    if (path == "-" || stat(path.c_str(), &target) != 0)
        return;
    const std::string store = keywright::registry::store_path();
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        struct stat part {};
        if (stat((store + suffix).c_str(), &part) == 0 && part.st_dev == target.st_dev && part.st_ino == target.st_ino)
            throw Failure("cannot write " + printable(path) + ": it is the registry store itself");
    }
}

RegFormat format_argument(const Arguments& arguments)
{
    const std::string encoding = arguments.value("encoding").value_or("utf-16");
    if (encoding != "utf-16" && encoding != "utf-8" && encoding != "regedit4")
        throw UsageError("--encoding is utf-16, utf-8 or regedit4");
    // The other encodings hold any text, so a codepage is allowed only with regedit4.
    if (arguments.has("codepage") && encoding != "regedit4")
        throw UsageError("--codepage goes with --encoding regedit4 (the other encodings hold any text)");
    return encoding == "utf-8" ? RegFormat::utf8 : encoding == "regedit4" ? RegFormat::regedit4 : RegFormat::utf16le;
}

}  // namespace

int export_command(const std::vector<std::string>& args)
{
    const Arguments arguments = parse_arguments(args, {{"encoding", true}, {"codepage", true}});
    if (arguments.positional.size() != 2)
        throw UsageError("export takes a key and a file");
    const KeyName name = key_argument(arguments.positional[0]);
    const RegFormat format = format_argument(arguments);
    const int codepage = codepage_argument(arguments);

    const RegistryKey key = open_key(name, KEY_READ);
    refuse_store_as_destination(arguments.positional[1]);
    Destination destination(arguments.positional[1]);
    try {
        // What is written directly cannot be taken back: check the whole tree first.
        if (destination.writes_directly()) {
            NullOutput nowhere;
            RegFileWriter check(nowhere, format, codepage);
            Progress progress("checking keys", 0);
            export_tree(check, name, key, progress);
        }
        RegFileWriter writer(destination.output(), format, codepage);
        Progress progress("exporting keys", 0);
        export_tree(writer, name, key, progress);
        writer.finish();
    } catch (const Unwritable& e) {
        throw Failure("cannot export " + std::string(e.what()) + "; nothing was written to " + destination.shown());
    }
    // Reached only after writer.finish, so a failed export never commits the destination.
    destination.commit();
    return exit_success;
}

}  // namespace keywright::tool
