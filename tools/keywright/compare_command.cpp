/*
 * Implements the compare command, which walks two keys side by side and prints a line for each
 * difference in their values and subkey names. Values and subkey names are matched by a merge of
 * two lists ordered by folded name: a name only one side has is reported, and names both sides
 * have are compared. With --recursive, each subkey both keys have is opened under its parent and
 * compared in the same way, to any depth. Read failures go to fail with the registry status. run
 * returns 1 when any difference was reported, and exit_success otherwise.
 */
#include "commands.h"
#include "key_tree.h"
#include "posix/registry_store.h"
#include "printable.h"
#include "progress.h"
#include "standard_streams.h"
#include "value_text.h"

namespace keywright::tool {
namespace {

using keywright::registry::folded_name;

// -1, 0 or 1 as the registry orders names: by their folded forms.
int order_of(const std::u16string& first, const std::u16string& second)
{
    // The strings are compared by code unit. For example, u"abc" against u"abd" gives -1, and
    // equal strings give 0.
    return first < second ? -1 : second < first ? 1 : 0;
}

// Compares two keys and prints each difference on a line of its own, paths
// relative to the keys compared.
class Comparison {
public:
    // progress_ steps once for each pair of keys compared.
    Comparison(Output& out, bool recursive) : out_(out), recursive_(recursive), progress_("comparing keys", 0, true) {}

    // `path` leads from the keys compared to these two (empty for those).
    void keys(const std::string& path, const KeyName& first_name, const RegistryKey& first, const KeyName& second_name,
              const RegistryKey& second)
    {
        // The values of both keys are compared before the subkey names are listed, so a key's
        // value lines come before the lines about its subkeys.
        std::vector<std::string> first_subkeys, second_subkeys;
        try {
            values(path, first, second);
            first_subkeys = subkey_names(first);
        } catch (const RegistryError& e) {
            fail("cannot read " + printable(first_name.full()), e.status);
        }
        try {
            second_subkeys = subkey_names(second);
        } catch (const RegistryError& e) {
            fail("cannot read " + printable(second_name.full()), e.status);
        }
        progress_.step();
        // The merge relies on both subkey lists coming in folded-name order; otherwise names both
        // keys have would be reported as only in one of them.
        std::size_t a = 0, b = 0;
        while (a < first_subkeys.size() || b < second_subkeys.size()) {
            // Once one list is used up, every name left in the other is reported as only there.
            // For example, [A, C] against [B, C] gives "only in first: key A", then "only in
            // second: key B", and then a match on C.
            const int order = a == first_subkeys.size() ? 1
                              : b == second_subkeys.size()
                                  ? -1
                                  : order_of(folded_name(first_subkeys[a]), folded_name(second_subkeys[b]));
            if (order < 0) {
                report("only in first: key " + printable(below(path, first_subkeys[a++])));
            } else if (order > 0) {
                report("only in second: key " + printable(below(path, second_subkeys[b++])));
            } else {
                // Names that match by folded form are recursed into only with --recursive. The
                // path is built from the first key's spelling of the name.
                if (recursive_)
                    subkeys(below(path, first_subkeys[a]), first_name.child(first_subkeys[a]), first,
                            second_name.child(second_subkeys[b]), second);
                ++a;
                ++b;
            }
        }
    }

    bool found_differences() const { return found_; }

private:
    // For example, "" and "Sub" give "Sub", and "A" and "Sub" give "A\Sub".
    static std::string below(const std::string& path, const std::string& name)
    {
        return path.empty() ? name : path + '\\' + name;
    }

    void subkeys(const std::string& path, const KeyName& first_name, const RegistryKey& first_parent,
                 const KeyName& second_name, const RegistryKey& second_parent)
    {
        // Each child is opened relative to its parent's handle by leaf name, into an optional,
        // because it is made inside a try block and used after it.
        std::optional<RegistryKey> first, second;
        try {
            first.emplace(RegistryKey::open(first_parent.handle(), first_name.leaf(), KEY_READ));
        } catch (const RegistryError& e) {
            fail("cannot read " + printable(first_name.full()), e.status);
        }
        try {
            second.emplace(RegistryKey::open(second_parent.handle(), second_name.leaf(), KEY_READ));
        } catch (const RegistryError& e) {
            fail("cannot read " + printable(second_name.full()), e.status);
        }
        keys(path, first_name, *first, second_name, *second);
    }

    // Both keys' values, in listing order side by side.
    void values(const std::string& path, const RegistryKey& first, const RegistryKey& second)
    {
        // The keys that were named themselves have an empty path, so their value lines carry no "
        // in PATH".
        const std::string where = path.empty() ? "" : " in " + printable(path);
        ValueReader first_values(first), second_values(second);
        auto a = first_values.next();
        auto b = second_values.next();
        // Folded names are cached so that each is computed once. An exhausted reader leaves an
        // empty string, which is never compared, because the order checks !a and !b first.
        std::u16string a_fold = a ? folded_name(a->name) : u"", b_fold = b ? folded_name(b->name) : u"";
        const auto next_a = [&] {
            a = first_values.next();
            a_fold = a ? folded_name(a->name) : u"";
        };
        const auto next_b = [&] {
            b = second_values.next();
            b_fold = b ? folded_name(b->name) : u"";
        };
        while (a || b) {
            const int order = !a ? 1 : !b ? -1 : order_of(a_fold, b_fold);
            if (order < 0) {
                report("only in first: " + value_label(a->name) + where);
                next_a();
            } else if (order > 0) {
                report("only in second: " + value_label(b->name) + where);
                next_b();
            } else {
                // A difference in type is reported in place of a difference in data; the data is
                // compared only when the types agree.
                if (a->type != b->type)
                    report("differs in type: " + value_label(a->name) + where + " (" + type_name(a->type) +
                           " in first, " + type_name(b->type) + " in second)");
                else if (a->data != b->data)
                    report("differs in data: " + value_label(a->name) + where);
                next_a();
                next_b();
            }
        }
    }

    void report(const std::string& line)
    {
        // Any reported line marks the comparison as differing, which decides the exit status in
        // run.
        found_ = true;
        out_.write(line + "\n");
    }

    Output& out_;
    bool recursive_;
    bool found_ = false;
    Progress progress_;
};

int run(const Arguments& arguments)
{
    if (arguments.positional.size() != 2)
        throw UsageError("compare takes two keys");
    const KeyName first_name = key_argument(arguments.positional[0]);
    const KeyName second_name = key_argument(arguments.positional[1]);
    const RegistryKey first = open_key(first_name, KEY_READ);
    const RegistryKey second = open_key(second_name, KEY_READ);
    Comparison comparison(standard_output(), arguments.has("recursive"));
    comparison.keys("", first_name, first, second_name, second);
    // The exit status follows diff: 1 when any difference was printed.
    return comparison.found_differences() ? 1 : exit_success;
}

}  // namespace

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
            "(without \"in PATH\" for the values of KEY1 and KEY2 themselves). Without\n"
            "--recursive, only the two keys' values and the names of their subkeys are\n"
            "compared.\n\n"
            "Exit status, as diff's: 0 when the keys are the same, 1 when they differ, 2 on\n"
            "trouble (bad usage, a key that cannot be read).\n",
            {
                {"recursive", nullptr, "compare the subkeys both have too, and everything below them"},
            },
            "KEY KEY",
            run,
            exit_usage};
}

}  // namespace keywright::tool
