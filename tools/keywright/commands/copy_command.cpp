/*
 * Implements the copy command: it checks that the two keys do not overlap, opens the source for
 * reading, and then takes a WriteBatch that keeps other writers out. Only after the batch is held
 * does it check the destination and create it. A TreeCopy visitor then follows walk_tree through
 * the source, keeping a stack of created keys that mirrors the depth of the walk, and writes each
 * value into the current top. Any failure throws before batch.commit(), which is why its messages
 * say nothing was copied.
 */
#include "commands/arguments.h"
#include "commands/commands.h"
#include "files/progress.h"
#include "keys/key_tree.h"
#include "keys/key_within.h"
#include "keys/open_key.h"
#include "keys/registry_failure.h"
#include "keys/write_batch.h"
#include "keys/write_value.h"
#include "posix/registry_store.h"
#include "text/printable.h"

namespace keywright::tool {
namespace {

// A copy never reads what it has written: the two trees must not overlap.
void refuse_overlap(const KeyName& source, const KeyName& destination)
{
    const std::string from = printable(source.full()), to = printable(destination.full());
    // within() is tested both ways. When both hold, the two names are the same key, and that case
    // must be caught before the one-sided cases below.
    const bool destination_below = within(destination, source), source_below = within(source, destination);
    if (destination_below && source_below)
        fail("cannot copy " + from + " to " + to + ": they are the same key");
    if (destination_below)
        fail("cannot copy " + from + " into its own subtree (" + to + ")");
    if (source_below)
        fail("cannot copy " + from + " over " + to + ", a key above it: the copy would change what it reads");
}

// Copies the values of each key of the source tree into the key of the same
// path below the destination, creating it.
class TreeCopy : public TreeVisitor {
public:
    // The progress total is 0 because the number of keys is not counted beforehand.
    TreeCopy(const KeyName& from, const KeyName& to, keywright::key_view destination)
        : from_(from), to_(to), destination_(destination), progress_("copying keys", 0)
    {
    }

    // Each source key's values are all listed before the first is copied.
    bool writes() const override { return true; }

    bool enter(const KeyName& name, keywright::key_view, std::size_t depth) override
    {
        progress_.step();
        // Depth 0 is the source key itself, whose values go into the destination already created
        // by run. The empty key pushed here makes target() fall back to destination_, and it keeps
        // the stack paired with the pop in leave.
        if (depth == 0) {
            targets_.emplace_back();
            return true;
        }
        std::error_code ec;
        // The subkey is created under the key currently on top of the stack, so each level lands
        // below its parent's copy.
        keywright::key created = target().create(name.leaf(), ec);
        if (ec)
            refuse(name, refusal_reason(static_cast<LONG>(ec.value()), destination_of(name)));
        targets_.push_back(std::move(created));
        return true;
    }

    void value(const KeyName& name, const ValueView& value) override
    {
        try {
            // A failed write is reported with the value's name and size and the place it was going
            // to below the destination.
            write_value(target(), std::string(value.name), value.type, value.data);
        } catch (const keywright::registry_error& e) {
            refuse(name, refusal_reason(e.status(), destination_of(name), value.name, value.data.size()));
        }
    }

    // Every enter pushes exactly one entry, the empty one included, so this pop restores the
    // parent as the target.
    void leave(const KeyName&) override { targets_.pop_back(); }

    void unreadable(const KeyName& name, LONG status) override { refuse(name, status_reason(status)); }

private:
    // The key being copied into: the destination itself at first.
    keywright::key_view target() const { return targets_.back() ? targets_.back().view() : destination_; }

    // The place of the source key `name` below the destination.
    KeyName destination_of(const KeyName& name) const
    {
        // The source root's path is cut off the front. For example, from_ "Software\A" and name
        // "Software\A\B\C" give "\B\C", then "B\C", and so to_.child("B\C"). When from_ is a whole
        // root, its path is empty and nothing is cut.
        std::string below = name.path.substr(from_.path.size());
        if (!below.empty() && below.front() == '\\')
            below.erase(0, 1);
        return below.empty() ? to_ : to_.child(below);
    }

    // Names the source key `name` and its place below the destination.
    [[noreturn]] void refuse(const KeyName& name, const std::string& why) const
    {
        fail("cannot copy " + printable(name.full()) + " to " + printable(destination_of(name).full()) +
             " (nothing was copied): " + why);
    }

    KeyName from_, to_;
    keywright::key_view destination_;
    // The back of this stack is always the target for values. It is empty only between keys at the
    // top level.
    std::vector<keywright::key> targets_;  // for each key entered; none for the destination itself
    Progress progress_;
};

int run(const Arguments& arguments)
{
    if (arguments.positional.size() != 2)
        throw UsageError("copy takes a source key and a destination key");
    const KeyName source_name = key_argument(arguments.positional[0]);
    // Only the destination name, the one that gets created, is required to be UTF-8. The source
    // only has to be opened.
    require_utf8(arguments.positional[1], "the destination key");
    const KeyName destination_name = key_argument(arguments.positional[1]);
    refuse_overlap(source_name, destination_name);

    // The source is opened before the batch is taken, so a missing or unreadable source fails
    // before any writers are held back.
    const keywright::key source = open_key(source_name, KEY_READ);
    WriteBatch batch;  // from here on, no other process writes until the copy is done
    // Existence is checked while the batch is held, so no other process can create the destination
    // between this check and the create below.
    if (!arguments.has("force") && key_exists(destination_name))
        fail(printable(destination_name.full()) + " already exists; use --force to copy into it");
    std::error_code ec;
    const keywright::key destination = keywright::create(destination_name.root, destination_name.path, ec);
    if (ec)
        fail("cannot create " + shortened(destination_name.full()) + ": " +
             refusal_reason(static_cast<LONG>(ec.value()), destination_name));
    TreeCopy copy(source_name, destination_name, destination);
    walk_tree(source_name, source, copy);
    // Nothing reaches the store unless the whole walk succeeds. Any fail() above leaves the batch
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
