/*
 * Implements delete, which removes one value (--value, or --default for the unnamed one), all
 * values of a key (--all-values), or, with neither, the key and everything below it. Deleting a
 * tree asks for confirmation on the terminal unless --force is given, then deletes through the
 * parent key inside a WriteBatch. Both the all-values and the tree deletions commit only when
 * every step succeeded.
 */
#include "commands.h"
#include "key_tree.h"

#include <cstdio>
#include <iostream>
#include <unistd.h>

namespace keywright::tool {
namespace {

// Asks on the terminal; false when the answer is not yes.
bool confirm(const std::string& question)
{
    std::fprintf(stderr, "%s [y/N] ", question.c_str());
    std::fflush(stderr);
    std::string answer;
    std::getline(std::cin, answer);
    // Only these four answers count as yes; an empty line or end of input is a no.
    return answer == "y" || answer == "Y" || answer == "yes" || answer == "Yes";
}

void delete_key_tree(const KeyName& name, bool force)
{
    if (name.path.empty())
        fail("a root key cannot be deleted");
    const auto key = open_key(name, KEY_READ);
    if (!force) {
        // With no terminal there is no one to ask, so the key is kept rather than deleted unasked.
        if (!isatty(STDIN_FILENO))
            fail("not deleting " + name.full() +
                 " and everything below it without --force (standard input is not a terminal to ask on)");
        const std::size_t keys = count_keys(*key);
        const std::string question =
            "Delete " + name.full() + (keys > 1 ? " and the " + std::to_string(keys - 1) + " keys below it?" : "?");
        if (!confirm(question))
            fail("nothing deleted");
    }
    // The key was opened only to prove it exists and to count it; it is closed before its tree is
    // deleted through the parent.
    key->Close();

    const auto parent = open_key(name.parent(), KEY_READ);
    WriteBatch batch;
    try {
        delete_tree(*parent, name.leaf());
    } catch (const CXException&) {
        fail("cannot delete " + name.full() + "; nothing was deleted");
    }
    batch.commit();
}

}  // namespace

int delete_command(const std::vector<std::string>& args)
{
    const Arguments arguments =
        parse_arguments(args, {{"value", true}, {"default", false}, {"all-values", false}, {"force", false}});
    if (arguments.positional.size() != 1)
        throw UsageError("delete takes one key");
    at_most_one_of(arguments, {"value", "default", "all-values"});
    const KeyName name = key_argument(arguments.positional[0]);

    if (const auto value_name = value_argument(arguments)) {
        const auto key = open_key(name, KEY_QUERY_VALUE | KEY_SET_VALUE);
        try {
            key->DeleteValue(*value_name);
        } catch (const CXException&) {
            // An empty value name is the key's default value, shown as (Default). Any failure to
            // delete is reported as a missing value.
            fail(name.full() + " has no value " + (value_name->empty() ? "(Default)" : "'" + *value_name + "'"));
        }
    } else if (arguments.has("all-values")) {
        const auto key = open_key(name, KEY_QUERY_VALUE | KEY_SET_VALUE);
        WriteBatch batch;
        try {
            // Every value is deleted under one batch; a failure partway fails before commit, so
            // none is removed.
            for (const Value& value : values_of(*key))
                key->DeleteValue(value.name);
        } catch (const CXException&) {
            fail("cannot delete the values of " + name.full() + "; nothing was deleted");
        }
        batch.commit();
    } else {
        delete_key_tree(name, arguments.has("force"));
    }
    return exit_success;
}

}  // namespace keywright::tool
