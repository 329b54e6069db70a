/*
 * Implements the find command: it walks a key tree and prints one tab-separated line for each key
 * name, value name or text data that matches a NameMatch pattern. A Scope taken from --keys,
 * --values and --data limits what is searched. When none of these flags is given, all three are
 * searched. Search counts whether anything was printed, and run turns that into exit status 0 or
 * 1, as grep does.
 */
#include "commands/arguments.h"
#include "commands/commands.h"
#include "files/progress.h"
#include "files/standard_streams.h"
#include "keys/key_tree.h"
#include "keys/name_match.h"
#include "keys/open_key.h"
#include "text/excerpt.h"
#include "text/printable.h"
#include "text/value_text.h"

#include <optional>

namespace keywright::tool {
namespace {

// What a search looks at.
struct Scope {
    // Key names, searched through descend.
    bool keys;
    // Value names, searched in value().
    bool values;
    // The text of the string types, searched through matching_text.
    bool data;
};

bool is_text(DWORD type)
{
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

// The text of the data that matches: the string, or the first string of a
// list that does.
std::optional<std::string_view> matching_text(const NameMatch& match, DWORD type, std::string_view data)
{
    if (type == REG_SZ || type == REG_EXPAND_SZ) {
        // A string is cut at its first NUL, so "abc\0" with trailing NULs is matched as "abc".
        // With no NUL, npos keeps the whole string.
        const std::string_view text = data.substr(0, data.find('\0'));
        if (match.matches(text))
            return text;
    }
    if (type == REG_MULTI_SZ) {
        // Each string of the list is matched on its own. The first one that matches is returned,
        // even if later ones match too.
        for (const std::string_view text : list_strings(data)) {
            if (match.matches(text))
                return text;
        }
    }
    return std::nullopt;
}

// Searches the values of each key, and the names of the keys below it.
class Search : public TreeVisitor {
public:
    Search(Output& out, NameMatch match, Scope scope)
        : out_(out), match_(std::move(match)), scope_(scope), progress_("searching keys", 0, true)
    {
    }

    bool enter(const KeyName&, keywright::key_view, std::size_t) override
    {
        progress_.step();
        return true;
    }

    // Only the text of the text types is searched: other data is never read.
    bool wants_data(DWORD type) const override { return scope_.data && is_text(type); }

    // A line for the name and one for the data, when each matches.
    void value(const KeyName& key, const ValueView& value) override
    {
        // With --data but not --values, a matching value name alone prints nothing.
        const bool name_matches = scope_.values && match_.matches(value.name);
        // When text data was not read because wants_data said no, data here holds nothing to
        // match.
        const auto text = scope_.data ? matching_text(match_, value.type, value.data) : std::nullopt;
        if (!name_matches && !text)
            return;
        const std::string where =
            printable(key.full()) + "\t" + (value.name.empty() ? "(Default)" : printable(value.name));
        if (name_matches)
            hit("value\t" + where);
        if (text)
            hit("data\t" + where + "\t" + printable_excerpt(*text));
    }

    // Key names are matched when the parent offers the subkey, so KEY's own name is never matched.
    // The walk always continues, so matches at any depth are found.
    bool descend(const KeyName& parent, const std::string& subkey) override
    {
        if (scope_.keys && match_.matches(subkey))
            hit("key\t" + printable(parent.child(subkey).full()));
        return true;
    }

    bool found() const { return found_; }

private:
    // Names in `line` are escaped, so that a hit is one line.
    void hit(const std::string& line)
    {
        // found_ is set on any printed line, whatever kind of hit it is.
        found_ = true;
        out_.write(line + "\n");
    }

    Output& out_;
    NameMatch match_;
    Scope scope_;
    Progress progress_;
    bool found_ = false;
};

int run(const Arguments& arguments)
{
    if (arguments.positional.size() != 2)
        throw UsageError("find takes a key and a pattern");
    const KeyName name = key_argument(arguments.positional[0]);
    Scope scope{arguments.has("keys"), arguments.has("values"), arguments.has("data")};
    // Giving none of the three flags is the same as giving all three.
    if (!scope.keys && !scope.values && !scope.data)
        scope = Scope{true, true, true};
    const keywright::key key = open_key(name, KEY_READ);
    Search search(standard_output(),
                  NameMatch(arguments.positional[1], arguments.has("match-case"), arguments.has("exact")), scope);
    walk_tree(name, key, search);
    // Nothing found is exit status 1. Failures use the command's exit_usage status instead.
    return search.found() ? exit_success : 1;
}

}  // namespace

Command find_command()
{
    return {"find",
            "search a key and everything below it for a name or text",
            "usage: keywright find KEY PATTERN [--keys] [--values] [--data] [--match-case] [--exact]\n\n"
            "Searches the values of KEY and every key below it for PATTERN: in the names of\n"
            "the keys below KEY, in value names, and in the text of REG_SZ, REG_EXPAND_SZ and\n"
            "REG_MULTI_SZ data (each string of a list on its own). PATTERN is found inside a\n"
            "name or text, without regard to case as the registry compares names. With\n"
            "--keys, --values or --data, only the names or text they choose are searched.\n\n"
            "Prints a line for each hit, its fields separated by tabs, the first saying what\n"
            "matched:\n"
            "  key    KEYPATH                       a key's name\n"
            "  value  KEYPATH  NAME                 a value's name\n"
            "  data   KEYPATH  NAME  TEXT           a value's text: TEXT is the text that\n"
            "                                       matched (the string of a list), cut to\n"
            "                                       200 bytes (\"...\" marks the cut)\n"
            "KEYPATH is the key's full path and NAME the value's ((Default) for the default\n"
            "value); a value whose name and text both match has both lines. Line breaks,\n"
            "tabs and bytes that are not UTF-8 are shown escaped (\\n, \\t, \\xNN), so that\n"
            "each hit is one line.\n\n"
            "Exit status, as grep's: 0 when something was found, 1 when nothing was, 2 on\n"
            "trouble (bad usage, a key that cannot be read).\n",
            {
                {"keys", nullptr, "search key names"},
                {"values", nullptr, "search value names"},
                {"data", nullptr, "search text data"},
                {"match-case", nullptr, "match upper and lower case exactly"},
                {"exact", nullptr, "match the whole name or text, not a part of it"},
            },
            "KEY PATTERN",
            run,
            exit_usage,
            StoreUse::reads};
}

}  // namespace keywright::tool
