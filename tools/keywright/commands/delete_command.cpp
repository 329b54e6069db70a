/*
 * Implements the delete command, which has three modes chosen by the options: one value (--value
 * or --default), every value of a key, or the key with its whole subtree. A whole-tree deletion is
 * refused for roots and for keys that standard_key_refusal names. It then either asks on a
 * terminal, after counting the keys, or runs under --force. Every store change happens inside a
 * WriteBatch that is committed only after success.
 */
#include "commands/arguments.h"
#include "commands/commands.h"
#include "files/progress.h"
#include "files/standard_streams.h"
#include "keys/key_tree.h"
#include "keys/open_key.h"
#include "keys/registry_failure.h"
#include "keys/standard_keys.h"
#include "keys/tree_deletion.h"
#include "keys/write_batch.h"
#include "text/printable.h"

#include <iostream>
#include <unistd.h>
#include <vector>

namespace keywright::tool {
namespace {

// Asks on the terminal; false when the answer is not yes.
bool confirm(const std::string& question)
{
    // The prompt goes to standard error so that standard output carries nothing but the command's
    // own output.
    write_standard_error(question + " [y/N] ");
    std::string answer;
    std::getline(std::cin, answer);
    // Only these four spellings mean yes. An empty line, or end of input leaving answer empty,
    // means no.
    return answer == "y" || answer == "Y" || answer == "yes" || answer == "Yes";
}

// keys_below excludes the key itself. For example, 0 gives "Delete K?", and 3 gives "Delete K and
// the 3 keys below it?".
std::string deletion_question(const KeyName& name, std::size_t keys_below)
{
    const std::string shown = printable(name.full());
    if (keys_below == 0)
        return "Delete " + shown + "?";
    if (keys_below == 1)
        return "Delete " + shown + " and the key below it?";
    return "Delete " + shown + " and the " + std::to_string(keys_below) + " keys below it?";
}

void delete_key_tree(const KeyName& name, bool force)
{
    // An empty path means the name is a bare root such as HKCU.
    if (name.path.empty())
        fail("a root key cannot be deleted");
    if (const auto refusal = standard_key_refusal(name))
        fail("cannot delete " + printable(name.full()) + ": " + *refusal);
    // A missing key is said to be missing before anything else is asked or refused.
    if (!key_exists(name))
        fail("cannot delete " + printable(name.full()) + ": no such key");
    std::size_t keys = 0;  // unknown under --force, which counts nothing beforehand
    if (!force) {
        if (!isatty(STDIN_FILENO))
            fail("not deleting " + printable(name.full()) +
                 " and everything below it without --force (standard input is not a terminal to ask on)");
        const keywright::key tree = open_key(name, KEY_READ);
        keys = count_keys(name, tree);
        // count_keys includes the key itself. A key with two subkeys counts 3, and the question
        // asks about "the 2 keys below it".
        if (!confirm(deletion_question(name, keys - 1)))
            fail("nothing deleted");
    }
    // The batch is taken only after the user has answered, so other writers are not held back
    // while the prompt waits.
    WriteBatch batch;  // all or nothing
    std::error_code ec;
    bool deleted = false;
    {
        // The braces end the progress display before any failure is reported or the batch is
        // committed.
        Progress progress("deleting keys", keys);
        deleted = delete_tree(keywright::key_view(name.root), name.path, progress, ec);
    }
    if (ec)
        fail("cannot delete " + printable(name.full()) + " (nothing was deleted)", static_cast<LONG>(ec.value()));
    // The key existed at the key_exists check above but may be gone by now. A false result is
    // reported as missing, and nothing is committed.
    if (!deleted)
        fail("cannot delete " + printable(name.full()) + ": no such key");
    batch.commit();
}

int run(const Arguments& arguments)
{
    if (arguments.positional.size() != 1)
        throw UsageError("delete takes one key");
    // --value, --default and --all-values choose different modes, so at most one of them may be
    // given.
    at_most_one_of(arguments, {"value", "default", "all-values"});
    const KeyName name = key_argument(arguments.positional[0]);

    if (const auto value_name = value_argument(arguments)) {
        const keywright::key key = open_key(name, KEY_QUERY_VALUE | KEY_SET_VALUE);
        bool deleted = false;
        try {
            // A false result means the key has no value by that name. It is not an error from the
            // store.
            deleted = key.delete_value(*value_name);
        } catch (const keywright::registry_error& e) {
            fail("cannot delete the " + value_label(*value_name) + " of " + printable(name.full()), e.status());
        }
        if (!deleted)
            fail(printable(name.full()) + " has no " + value_label(*value_name));
    } else if (arguments.has("all-values")) {
        const keywright::key key = open_key(name, KEY_QUERY_VALUE | KEY_SET_VALUE);
        WriteBatch batch;
        try {
            // All names are collected before any value is deleted, so the listing is not changed
            // while it is being read.
            std::vector<std::string> names;
            for (const auto& entry : key.values())
                names.push_back(entry.name);
            for (const std::string& value_name : names)
                key.delete_value(value_name);
        } catch (const keywright::registry_error& e) {
            fail("cannot delete the values of " + printable(name.full()) + " (nothing was deleted)", e.status());
        }
        batch.commit();
    } else {
        // --force only matters here; the value modes never ask.
        delete_key_tree(name, arguments.has("force"));
    }
    return exit_success;
}

}  // namespace

Command delete_command()
{
    return {"delete",
            "delete a value, all values, or a key with everything below it",
            "usage: keywright delete KEY [--value NAME | --default | --all-values] [--force]\n\n"
            "Without an option, deletes KEY and every key and value below it, after asking\n"
            "for confirmation on the terminal. When standard input is not a terminal it does\n"
            "not ask but refuses, unless --force is given. The deletion is all or nothing.\n",
            {
                {"value", "NAME", "delete only the value NAME"},
                {"default", nullptr, "delete only the key's default value"},
                {"all-values", nullptr, "delete every value of KEY, keeping its subkeys"},
                {"force", nullptr, "delete a key tree without asking"},
            },
            "KEY",
            run};
}

}  // namespace keywright::tool
