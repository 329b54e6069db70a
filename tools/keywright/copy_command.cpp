/*
 * Implements the copy command. It refuses a source and destination that overlap, opens the source,
 * and takes a WriteBatch so the whole copy is committed at once. It refuses an existing
 * destination unless --force is given, creates the destination, and copies recursively with
 * TreeCopy. The overlap test compares canonical roots and case-folded path components, so aliases
 * such as HKCR and different spellings of one key are caught. Every error goes through fail before
 * batch.commit is reached, which is why the messages can say nothing was copied.
 */
#include "commands.h"
#include "key_tree.h"
#include "posix/registry_store.h"
#include "printable.h"
#include "progress.h"

#include <algorithm>

namespace keywright::tool {
namespace {

// The names of a key's path from its own root, folded as the registry
// compares names, so that two spellings of one key give the same.
std::vector<std::u16string> folded_path(const KeyName& name)
{
    std::vector<std::u16string> path;
    std::string_view rest = name.path;
    // Splits on backslashes and skips empty components. "Software\\Foo\" gives the folded forms of
    // "Software" and "Foo": the doubled and trailing backslashes add nothing.
    while (!rest.empty()) {
        const auto separator = rest.find('\\');
        if (separator != 0)
            path.push_back(keywright::registry::folded_name(rest.substr(0, separator)));
        if (separator == std::string_view::npos)
            break;
        rest.remove_prefix(separator + 1);
    }
    return path;
}

// True when `inner` is `outer` or a key below it, however either is named.
bool within(const KeyName& inner, const KeyName& outer)
{
    // The canonical() forms are compared, so an alias root such as HKCR, which the help text
    // places under HKLM\SOFTWARE\Classes, matches the real root it names.
    const KeyName real_inner = inner.canonical(), real_outer = outer.canonical();
    if (real_inner.root != real_outer.root)
        return false;
    const auto inner_path = folded_path(real_inner), outer_path = folded_path(real_outer);
    // A prefix test over whole components, so [software] contains [software, x] but a key Foo does
    // not contain FooBar.
    return inner_path.size() >= outer_path.size() &&
           std::equal(outer_path.begin(), outer_path.end(), inner_path.begin());
}

// A copy never reads what it has written: the two trees must not overlap.
void refuse_overlap(const KeyName& source, const KeyName& destination)
{
    const std::string from = printable(source.full()), to = printable(destination.full());
    // Both tests are true only when the two names are the same key; that case is checked first so
    // it gets its own message.
    const bool destination_below = within(destination, source), source_below = within(source, destination);
    if (destination_below && source_below)
        fail("cannot copy " + from + " to " + to + ": they are the same key");
    if (destination_below)
        fail("cannot copy " + from + " into its own subtree (" + to + ")");
    if (source_below)
        fail("cannot copy " + from + " over " + to + ", a key above it: the copy would change what it reads");
}

class TreeCopy {
public:
    TreeCopy() : progress_("copying keys", 0) {}

    // Copies the values of `from` and every key below it into `to`.
    void copy(const KeyName& from_name, const RegistryKey& from, const KeyName& to_name, const RegistryKey& to)
    {
        // A RegistryError from reading the source or from writing to the destination becomes a
        // failure naming both keys. Values are copied before the subkey names are read.
        std::vector<std::string> subkeys;
        try {
            ValueReader values(from);
            while (const auto value = values.next())
                to.set_value(std::string(value->name), value->type, value->data);
            subkeys = subkey_names(from);
        } catch (const RegistryError& e) {
            refuse(from_name, to_name, e.status);
        }
        progress_.step();
        for (const std::string& sub : subkeys) {
            const KeyName from_child = from_name.child(sub), to_child = to_name.child(sub);
            std::optional<RegistryKey> source, target;
            try {
                // Each child is opened read-only under the source handle and created under the
                // target handle; with --force, the help text says existing keys are merged.
                source.emplace(RegistryKey::open(from.handle(), sub, KEY_READ));
                target.emplace(RegistryKey::create(to.handle(), sub));
            } catch (const RegistryError& e) {
                refuse(from_child, to_child, e.status);
            }
            // Both optionals are engaged here, because refuse never returns.
            copy(from_child, *source, to_child, *target);
        }
    }

private:
    [[noreturn]] static void refuse(const KeyName& from, const KeyName& to, LONG status)
    {
        fail("cannot copy " + printable(from.full()) + " to " + printable(to.full()) + " (nothing was copied)", status);
    }

    Progress progress_;
};

bool exists(const KeyName& name)
{
    // Only ERROR_FILE_NOT_FOUND counts as absent. Any other error, such as a denied access, fails
    // rather than being mistaken for a free destination.
    try {
        RegistryKey::open(name.root, name.path, KEY_READ);
        return true;
    } catch (const RegistryError& e) {
        if (e.status == ERROR_FILE_NOT_FOUND)
            return false;
        fail("cannot open " + printable(name.full()), e.status);
    }
}

int run(const Arguments& arguments)
{
    if (arguments.positional.size() != 2)
        throw UsageError("copy takes a source key and a destination key");
    const KeyName source_name = key_argument(arguments.positional[0]);
    require_utf8(arguments.positional[1], "the destination key");
    const KeyName destination_name = key_argument(arguments.positional[1]);
    // The overlap check runs on the names alone, before anything is opened or written.
    refuse_overlap(source_name, destination_name);

    const RegistryKey source = open_key(source_name, KEY_READ);
    WriteBatch batch;  // from here on, no other process writes until the copy is done
    // Existence is checked after the batch is taken, so no other process can create the
    // destination between this check and the create below.
    if (!arguments.has("force") && exists(destination_name))
        fail(printable(destination_name.full()) + " already exists; use --force to copy into it");
    // An immediately called lambda lets the key be const while its creation error is turned into a
    // failure.
    const RegistryKey destination = [&] {
        try {
            return RegistryKey::create(destination_name.root, destination_name.path);
        } catch (const RegistryError& e) {
            fail("cannot create " + printable(destination_name.full()), e.status);
        }
    }();
    TreeCopy().copy(source_name, source, destination_name, destination);
    // Reached only after the whole tree has copied; an earlier failure leaves the batch
    // uncommitted.
    batch.commit();
    return exit_success;
}

}  // namespace

Command copy_command()
{
    return {"copy",
            "copy a key, its values and everything below it to another key",
            "usage: keywright copy SRC DEST [--force]\n\n"
            "Copies SRC, its values and every key below it to DEST, creating DEST and any\n"
            "missing keys above it, in one transaction: all of it or nothing. An existing\n"
            "DEST is refused unless --force is given; then the copied values overwrite the\n"
            "values of the same names, and the keys are merged: keys and values that SRC\n"
            "does not have stay as they were. The two keys must not overlap: a copy into\n"
            "SRC's own subtree, or over a key above SRC, is refused, whichever roots name\n"
            "them (HKCR is HKLM\\SOFTWARE\\Classes, HKCC is\n"
            "HKLM\\SYSTEM\\CurrentControlSet\\Hardware Profiles\\Current). Other processes\n"
            "wait to write to the store until the copy is done.\n",
            {
                {"force", nullptr, "copy into a DEST that exists, merging into it"},
            },
            "KEY KEY",
            run};
}

}  // namespace keywright::tool
