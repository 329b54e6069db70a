/*
 * Implements "compare": walk_tree goes through the first key's tree, and a Comparison visitor
 * keeps a stack of Levels, one for the matching key of the second tree at each depth. Each key's
 * values, then its subkey names, are merged against the second's by folded name, as two sorted
 * lists are merged, and every mismatch is written to standard output. The visitor assumes that for
 * each key it gets enter, a value call per value, values_end, a descend per subkey (followed by
 * that subkey's enter when descend returns true), and leave; descend leaves the second tree's
 * spelling in pending_ for the enter that follows. The exit status is 1 when any difference was
 * reported and exit_success otherwise.
 */
#include "commands/arguments.h"
#include "commands/commands.h"
#include "files/progress.h"
#include "files/standard_streams.h"
#include "keys/key_tree.h"
#include "keys/open_key.h"
#include "keys/subkey_names.h"
#include "posix/registry_store.h"
#include "text/excerpt.h"
#include "text/printable.h"
#include "text/type_name.h"

#include <deque>

namespace keywright::tool {
namespace {

using keywright::registry::folded_name;

// Compares two trees and prints each difference on a line of its own, paths
// relative to the keys compared. The walk goes through the first tree; for
// each key it reaches, the key of the same name in the second is read beside
// it, both listings in the registry's order (by folded names), each name
// folded once.
class Comparison : public TreeVisitor {
public:
    Comparison(Output& out, bool recursive, const KeyName& second_name, keywright::key_view second)
        : out_(out), recursive_(recursive), top_name_(second_name), top_(second), progress_("comparing keys", 0, true)
    {
    }

    bool enter(const KeyName& first_name, keywright::key_view, std::size_t depth) override
    {
        // One step for each key of the first tree entered.
        progress_.step();
        if (depth == 0) {
            // The second top key is held by the caller, so its Level owns no key and its path is
            // empty.
            push(top_name_, {}, top_, "");
            return true;
        }
        const Level& parent = levels_.back();
        const std::string path = key_path_below(parent.path, first_name.leaf());  // as the first tree spells it
        std::error_code ec;
        // The subkey is opened by pending_, the second tree's own spelling that descend matched,
        // which may differ in case from the first's.
        keywright::key second = parent.key.open(pending_, KEY_READ, ec);
        const KeyName second_name = parent.name.child(pending_);
        // A subkey gone since its name was listed is reported and not descended into.
        if (key_gone(ec)) {
            report("only in first: key " + printable(path));  // it went from the second meanwhile
            return false;
        }
        // Any other error goes to unreadable.
        if (ec)
            unreadable(second_name, static_cast<LONG>(ec.value()));
        // The view is taken before `second` is moved into the Level.
        const keywright::key_view view = second;
        push(second_name, std::move(second), view, path);
        return true;
    }

    // The first tree's values come one at a time, in listing order; the
    // second's are read beside them.
    void value(const KeyName&, const ValueView& first) override
    {
        Level& level = levels_.back();
        const std::u16string folded = folded_name(first.name);
        // Merge step: with the first listing a, c and the second b, c, at "a" the second's b does
        // not sort before it and does not match, so a is only in first; at "c", b sorts before and
        // is reported only in second, then c matches.
        while (second_value_before(level, folded))
            next_second_value(level, true);
        // The second cursor is not advanced here, since its current value may match a later value
        // of the first.
        if (level.value == ValueCursor() || level.value_folded != folded) {
            report("only in first: " + value_label(first.name) + where(level));
            return;
        }
        const ValueView second(*level.value);
        // A type difference is reported in preference to a data difference; data is compared only
        // when the types agree.
        if (first.type != second.type)
            report_values("differs in type: " + value_label(first.name) + where(level) + " (" + shown_type(first.type) +
                              " in first, " + shown_type(second.type) + " in second)",
                          first, second);
        else if (first.data != second.data)
            report_values("differs in data: " + value_label(first.name) + where(level), first, second);
        // The matched value of the second is passed over without a report.
        next_second_value(level, false);
    }

    void values_end(const KeyName&) override
    {
        Level& level = levels_.back();
        // Whatever remains in the second listing after the first's values end is only in second.
        while (level.value != ValueCursor())
            next_second_value(level, true);
        std::error_code ec;
        // Subkey names are read only once the values are done, and a key of the second tree that
        // went meanwhile lists none.
        level.subkeys = SubkeyNames(level.key, ec);
        check(level, ec);
        level.subkey = level.subkeys.begin();
        fold_next_subkey(level);
    }

    bool descend(const KeyName&, const std::string& subkey) override
    {
        Level& level = levels_.back();
        const std::u16string folded = folded_name(subkey);
        // The same merge as for values, by folded subkey name.
        while (level.subkey != level.subkeys.end() && level.subkey_folded < folded)
            next_second_subkey(level, true);
        if (level.subkey == level.subkeys.end() || level.subkey_folded != folded) {
            report("only in first: key " + printable(key_path_below(level.path, subkey)));
            return false;
        }
        pending_ = *level.subkey;
        next_second_subkey(level, false);
        // Without --recursive the subkey's name is matched but it is not entered.
        return recursive_;
    }

    void leave(const KeyName&) override
    {
        Level& level = levels_.back();
        // Subkeys left in the second listing are only in second; the level is popped after them.
        while (level.subkey != level.subkeys.end())
            next_second_subkey(level, true);
        levels_.pop_back();
    }

    bool found_differences() const { return found_; }

private:
    using ValueCursor = decltype(keywright::key_view().values().begin());

    // A key of the second tree, and where its listings stand.
    struct Level {
        KeyName name;
        keywright::key owned;  // none for the second key compared, which the caller holds
        keywright::key_view key;
        std::string path;  // from the keys compared
        std::error_code values_status;
        ValueCursor value;
        std::u16string value_folded;
        SubkeyNames subkeys;
        SubkeyNames::const_iterator subkey{{}, 0};
        std::u16string subkey_folded;
    };

    void push(const KeyName& name, keywright::key owned, keywright::key_view key, const std::string& path)
    {
        // A deque, so that a level stays where it is: its cursors point into it.
        Level& level = levels_.emplace_back();
        level.name = name;
        level.owned = std::move(owned);
        level.key = key;
        level.path = path;
        // The listing's errors land in values_status and are checked after each step of the
        // cursor.
        level.value = level.key.values(level.values_status).begin();
        check(level, level.values_status);
        fold_next_value(level);
    }

    // A key of the second tree that went meanwhile has nothing more to list.
    void check(Level& level, const std::error_code& ec)
    {
        // An error is passed over only below the top level and only for a key that has gone;
        // anything else, including the top key going, goes to unreadable.
        if (ec && !(levels_.size() > 1 && key_gone(ec)))
            unreadable(level.name, static_cast<LONG>(ec.value()));
    }

    bool second_value_before(const Level& level, const std::u16string& folded) const
    {
        // A default-constructed ValueCursor is the end of the listing.
        return level.value != ValueCursor() && level.value_folded < folded;
    }

    void next_second_value(Level& level, bool unmatched)
    {
        if (unmatched)
            report("only in second: " + value_label(level.value->name) + where(level));
        ++level.value;
        check(level, level.values_status);
        fold_next_value(level);
    }

    static void fold_next_value(Level& level)
    {
        if (level.value != ValueCursor())
            level.value_folded = folded_name(level.value->name);
    }

    void next_second_subkey(Level& level, bool unmatched)
    {
        if (unmatched)
            report("only in second: key " + printable(key_path_below(level.path, *level.subkey)));
        ++level.subkey;
        fold_next_subkey(level);
    }

    static void fold_next_subkey(Level& level)
    {
        if (level.subkey != level.subkeys.end())
            level.subkey_folded = folded_name(*level.subkey);
    }

    static std::string where(const Level& level) { return level.path.empty() ? "" : " in " + printable(level.path); }

    // A value that differs, then each side's data on a line of its own.
    void report_values(const std::string& line, const ValueView& first, const ValueView& second)
    {
        // differing_excerpts gives both sides' data as text for the two lines under the report.
        const auto [first_shown, second_shown] = differing_excerpts(first.type, first.data, second.type, second.data);
        report(line + "\n    first:  " + first_shown + "\n    second: " + second_shown);
    }

    void report(const std::string& line)
    {
        // Every report sets found_, which turns the exit status to 1.
        found_ = true;
        out_.write(line + "\n");
    }

    Output& out_;
    bool recursive_;
    KeyName top_name_;
    keywright::key_view top_;
    std::deque<Level> levels_;
    std::string pending_;  // the second tree's spelling of the subkey descended into
    bool found_ = false;
    Progress progress_;
};

int run(const Arguments& arguments)
{
    // Exactly two keys.
    if (arguments.positional.size() != 2)
        throw UsageError("compare takes two keys");
    const KeyName first_name = key_argument(arguments.positional[0]);
    const KeyName second_name = key_argument(arguments.positional[1]);
    const keywright::key first = open_key(first_name, KEY_READ);
    // Both keys are opened for reading before the walk; open_key raises Failure for either one
    // that cannot be opened.
    const keywright::key second = open_key(second_name, KEY_READ);
    Comparison comparison(standard_output(), arguments.has("recursive"), second_name, second);
    walk_tree(first_name, first, comparison);
    return comparison.found_differences() ? 1 : exit_success;
}

}  // namespace

// The failure status is exit_usage, so trouble is told apart from the 1 of keys that differ, and
// StoreUse::reads makes a named store required to exist.
Command compare_command()
{
    return {"compare",
            "compare the values and subkeys of two keys",
            "usage: keywright compare KEY1 KEY2 [--recursive]\n\n"
            "Compares KEY1 (the first) with KEY2 (the second) and prints each difference on a\n"
            "line of its own, key paths relative to KEY1 and KEY2, names as the registry\n"
            "matches them (case-insensitively):\n"
            "  only in first: key PATH                  a subkey that KEY2 does not have\n"
            "  only in second: value 'NAME' in PATH     a value that KEY1 does not have\n"
            "  differs in type: value 'NAME' in PATH (REG_SZ in first, REG_DWORD in second)\n"
            "  differs in data: default value in PATH\n"
            "(without \"in PATH\" for the values of KEY1 and KEY2 themselves). A value that\n"
            "differs is followed by the data of each side as query shows it, on lines of\n"
            "their own, line breaks escaped and cut to 200 bytes (\"...\" marks the cut):\n"
            "      first:  0x2a\n"
            "      second: 0x2b\n"
            "Where the two would read the same (the difference lies past the cut, or after\n"
            "a NUL inside text), both are shown as hex from just before the first byte that\n"
            "differs: \"hex from byte 592 of 600: ...\".\n"
            "Without --recursive, only the two keys' values and the names of their subkeys\n"
            "are compared.\n\n"
            "Exit status, as diff's: 0 when the keys are the same, 1 when they differ, 2 on\n"
            "trouble (bad usage, a key that cannot be read).\n",
            {
                {"recursive", nullptr, "compare the subkeys both have too, and everything below them"},
            },
            "KEY KEY",
            run,
            exit_usage,
            StoreUse::reads};
}

}  // namespace keywright::tool
