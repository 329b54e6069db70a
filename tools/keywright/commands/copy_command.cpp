#include "commands/arguments.h"
#include "commands/commands.h"
#include "files/progress.h"
#include "keys/key_tree.h"
#include "keys/open_key.h"
#include "keys/registry_failure.h"
#include "keys/write_batch.h"
#include "keys/write_value.h"
#include "posix/registry_store.h"
#include "text/printable.h"

#include <algorithm>

namespace keywright::tool {
namespace {

// The names of a key's path from its own root, folded as the registry
// compares names, so that two spellings of one key give the same.
std::vector<std::u16string> folded_path(const KeyName& name)
{
    std::vector<std::u16string> path;
    for (const std::string_view part : key_path_names(name.path))
        path.push_back(keywright::registry::folded_name(part));
    return path;
}

// True when `inner` is `outer` or a key below it, however either is named.
bool within(const KeyName& inner, const KeyName& outer)
{
    const KeyName real_inner = inner.canonical(), real_outer = outer.canonical();
    if (real_inner.root != real_outer.root)
        return false;
    const auto inner_path = folded_path(real_inner), outer_path = folded_path(real_outer);
    return inner_path.size() >= outer_path.size() &&
           std::equal(outer_path.begin(), outer_path.end(), inner_path.begin());
}

// A copy never reads what it has written: the two trees must not overlap.
void refuse_overlap(const KeyName& source, const KeyName& destination)
{
    const std::string from = printable(source.full()), to = printable(destination.full());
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
    TreeCopy(const KeyName& from, const KeyName& to, keywright::key_view destination)
        : from_(from), to_(to), destination_(destination), progress_("copying keys", 0)
    {
    }

    bool enter(const KeyName& name, keywright::key_view, std::size_t depth) override
    {
        progress_.step();
        if (depth == 0) {
            targets_.emplace_back();
            return true;
        }
        std::error_code ec;
        keywright::key created = target().create(name.leaf(), ec);
        if (ec)
            refuse(name, static_cast<LONG>(ec.value()));
        targets_.push_back(std::move(created));
        return true;
    }

    void value(const KeyName& name, const ValueView& value) override
    {
        try {
            write_value(target(), std::string(value.name), value.type, value.data);
        } catch (const keywright::registry_error& e) {
            refuse(name, e.status());
        }
    }

    void leave(const KeyName&) override { targets_.pop_back(); }

    void unreadable(const KeyName& name, LONG status) override { refuse(name, status); }

private:
    // The key being copied into: the destination itself at first.
    keywright::key_view target() const { return targets_.back() ? targets_.back().view() : destination_; }

    // Names the source key `name` and its place below the destination.
    [[noreturn]] void refuse(const KeyName& name, LONG status) const
    {
        std::string below = name.path.substr(from_.path.size());
        if (!below.empty() && below.front() == '\\')
            below.erase(0, 1);
        const KeyName to = below.empty() ? to_ : to_.child(below);
        fail("cannot copy " + printable(name.full()) + " to " + printable(to.full()) + " (nothing was copied)", status);
    }

    KeyName from_, to_;
    keywright::key_view destination_;
    std::vector<keywright::key> targets_;  // for each key entered; none for the destination itself
    Progress progress_;
};

bool exists(const KeyName& name)
{
    std::error_code ec;
    const bool found = keywright::key_view(name.root).contains_subkey(name.path, ec);
    if (ec)
        fail("cannot open " + printable(name.full()), static_cast<LONG>(ec.value()));
    return found;
}

int run(const Arguments& arguments)
{
    if (arguments.positional.size() != 2)
        throw UsageError("copy takes a source key and a destination key");
    const KeyName source_name = key_argument(arguments.positional[0]);
    require_utf8(arguments.positional[1], "the destination key");
    const KeyName destination_name = key_argument(arguments.positional[1]);
    refuse_overlap(source_name, destination_name);

    const keywright::key source = open_key(source_name, KEY_READ);
    WriteBatch batch;  // from here on, no other process writes until the copy is done
    if (!arguments.has("force") && exists(destination_name))
        fail(printable(destination_name.full()) + " already exists; use --force to copy into it");
    std::error_code ec;
    const keywright::key destination = keywright::create(destination_name.root, destination_name.path, ec);
    if (ec)
        fail("cannot create " + printable(destination_name.full()), static_cast<LONG>(ec.value()));
    TreeCopy copy(source_name, destination_name, destination);
    walk_tree(source_name, source, copy);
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
