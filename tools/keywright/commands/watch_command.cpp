/*
 * Implements the watch command, which prints each change made to a key, or to its whole subtree,
 * as it is seen. A watch is armed on the opened key, and then a first snapshot of the tree is
 * taken. Each wake-up of the watch leads to a new snapshot. The changes between the kept snapshot
 * and the new one go through ChangePrinter, the output is flushed, and the new snapshot becomes
 * the one kept. The loop ends with a final "watched key deleted" line and exit_success in three
 * cases: the key is deleted, the key can no longer be read, or the store file is gone.
 */
#include "commands/arguments.h"
#include "commands/commands.h"
#include "files/standard_streams.h"
#include "keys/open_key.h"
#include "keys/registry_failure.h"
#include "keys/store_choice.h"
#include "keys/tree_snapshot.h"
#include "keywright/watch.h"
#include "posix/registry_store.h"
#include "text/json_writer.h"
#include "text/printable.h"
#include "text/type_name.h"
#include "text/value_json.h"
#include "text/value_text.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <unistd.h>

namespace keywright::tool {
namespace {

using Kind = TreeChange::Kind;

// How a change is told: in words (text), and as the "change" member (JSON).
struct KindNames {
    const char* words;
    const char* member;
};

// Kind::value_deleted, and any value the switch does not list, falls out of the switch to the last
// return, so it is told as a deleted value.
KindNames names_of(Kind kind)
{
    switch (kind) {
    case Kind::key_added:
        return {"key added", "key_added"};
    case Kind::key_deleted:
        return {"key deleted", "key_deleted"};
    case Kind::value_set:
        return {"value set", "value_set"};
    case Kind::value_deleted:
        break;
    }
    return {"value deleted", "value_deleted"};
}

// Only value changes have a value name, which the printers add after the key; key changes are told
// by the key alone.
bool about_a_value(Kind kind)
{
    return kind == Kind::value_set || kind == Kind::value_deleted;
}

// Values of up to this size are told with the data the snapshot read; larger
// ones are read again when told.
constexpr std::size_t data_kept = std::size_t{64} * 1024;

// The data of a value that was set: as the snapshot found it, or as it is
// now; none when it has gone again before it could be read.
std::optional<Value> data_of(const TreeChange& change)
{
    // Data is taken from the snapshot when the snapshot kept it. Otherwise the key and value are
    // read afresh. If either read fails, for example because the value was deleted after the
    // wake-up, nothing is returned and the change is printed without data.
    if (change.value && change.value->data)
        return Value{change.value_name, change.value->type, *change.value->data};
    std::error_code ec;
    // The key is opened from its root by path with only query rights, because only one value is
    // read.
    const keywright::key key = keywright::key_view(change.key.root).open(change.key.path, KEY_QUERY_VALUE, ec);
    if (ec)
        return std::nullopt;
    const keywright::value value = key.get_value(change.value_name, ec);
    if (ec)
        return std::nullopt;
    // ValueView splits the raw value that was read into its type and its data, which are copied
    // into the returned Value.
    const ValueView view(change.value_name, value);
    return Value{change.value_name, view.type, std::string(view.data)};
}

// Prints each change on a line of its own.
class ChangePrinter {
public:
    // The printer keeps a reference to `out`, so the Output must outlive it.
    ChangePrinter(Output& out, bool json, bool with_data) : out_(out), json_(json), with_data_(with_data) {}

    void print(const TreeChange& change)
    {
        // Data is fetched only for value_set changes when --data was given. In every other case it
        // stays empty, so no registry read is made.
        const std::optional<Value> data = with_data_ && change.kind == Kind::value_set ? data_of(change) : std::nullopt;
        if (json_)
            print_json(change, data);
        else
            print_text(change, data);
    }

    // This is the last line printed before run returns, once the watched key or its store is gone.
    void print_end(const KeyName& key)
    {
        if (json_)
            out_.write(compact_json({{"change", "watched_key_deleted"}, {"key", key.full()}}) + "\n");
        else
            out_.write("watched key deleted: " + printable(key.full()) + "\n");
    }

private:
    void print_text(const TreeChange& change, const std::optional<Value>& data)
    {
        // For example, a value named Name set under K gives "value set: K 'Name'", and the unnamed
        // value gives "value set: K (Default)".
        out_.write(std::string(names_of(change.kind).words) + ": " + printable(change.key.full()));
        if (about_a_value(change.kind))
            out_.write(change.value_name.empty() ? " (Default)" : " '" + printable(change.value_name) + "'");
        if (data) {
            // The type and the data each follow four spaces. show_data writes the data in pieces
            // straight to the output instead of building one string.
            out_.write("    " + shown_type(data->type) + "    ");
            show_data(data->type, data->data, [this](std::string_view piece) { out_.write(piece); });
        }
        out_.write("\n");
    }

    void print_json(const TreeChange& change, const std::optional<Value>& data)
    {
        std::string line = compact_json({{"change", names_of(change.kind).member}, {"key", change.key.full()}});
        line.pop_back();  // the closing brace: members follow
        out_.write(line);
        if (data) {
            out_.write(",\"value\":");
            write_value_json(out_, *data);
        } else if (about_a_value(change.kind)) {
            out_.write(",\"value\":" + compact_json({{"name", change.value_name}}));
        }
        out_.write("}\n");
    }

    Output& out_;
    bool json_;
    bool with_data_;
};

// Exactly one positional argument, the key, is accepted; anything else is a usage error.
int run(const Arguments& arguments)
{
    if (arguments.positional.size() != 1)
        throw UsageError("watch takes one key");
    const KeyName name = key_argument(arguments.positional[0]);
    const bool recursive = arguments.has("recursive");
    const std::string format = output_format(arguments);

    // An in-memory store belongs to this process alone, so no other process could ever wake the
    // watch.
    if (keywright::registry::store_path() == ":memory:")
        throw UsageError("watch needs a store file: an in-memory store is this process's alone, and nothing "
                         "else can change it");
    const keywright::key key = open_key(name, KEY_READ);
    // Armed before the first look, so that a change made meanwhile is seen.
    keywright::watch watch(key, keywright::watch_names | keywright::watch_values,
                           recursive ? keywright::watch_scope::subtree : keywright::watch_scope::key);
    // Without --data, keep_data is 0, and the snapshots are taken with a limit of zero.
    const std::size_t keep_data = arguments.has("data") ? data_kept : 0;
    TreeSnapshot seen = take_snapshot(name, key, recursive, keep_data);
    // The hint about Ctrl-C is written only when standard error is a terminal, so redirected error
    // output does not get it.
    if (isatty(STDERR_FILENO) != 0)
        write_standard_error("keywright: watching " + printable(name.full()) + "; Ctrl-C ends\n");

    DescriptorOutput& out = standard_output();
    // Both json and jsonl are anything but "text", so they print the same JSON lines.
    ChangePrinter printer(out, format != "text", arguments.has("data"));
    // The key went with its store when the store file was deleted (a store
    // made at the path afterwards holds other keys).
    const std::string watched_store = keywright::registry::store_path();
    const auto store_gone = [&watched_store] { return !store_exists(watched_store); };
    for (;;) {
        std::error_code ec;
        // This blocks until the watch reports a change or fails; a failure is left in ec instead
        // of being thrown.
        watch.wait(ec);
        std::optional<TreeSnapshot> now;
        if (!ec) {
            try {
                // A failed snapshot means the watch has ended only when the store file is gone or
                // the key no longer exists. Any other failure is rethrown, and in the ending case
                // `now` stays empty.
                now = take_snapshot(name, key, recursive, keep_data);
            } catch (const Failure&) {
                if (!store_gone() && key_exists(name))
                    throw;
            }
        }
        // The watch ends in three cases: the watch itself reports the key deleted; the snapshot
        // failed because the key or store went away; or the wait failed and the store file is
        // gone.
        if (ec == keywright::errc::key_deleted || (!ec && !now) || (ec && store_gone())) {
            printer.print_end(name);
            out.flush();
            return exit_success;
        }
        // Any other error from the wait is fatal, and the error's value is passed on as the
        // status.
        if (ec)
            fail("cannot watch " + name.full(), static_cast<LONG>(ec.value()));
        // Every change between the two snapshots is printed in the order changes_between gives
        // them. A value set several times between wake-ups therefore appears only once.
        for (const TreeChange& change : changes_between(seen, *now))
            printer.print(change);
        out.flush();
        // The new snapshot becomes the baseline, so the next round reports only what changed after
        // this one.
        seen = std::move(*now);
    }
}

}  // namespace

Command watch_command()
{
    return {
        "watch",
        "print each change of a key as it happens",
        "usage: keywright watch KEY [--recursive] [--data] [--format text|json|jsonl]\n\n"
        "Watches KEY and prints a line for each change that any process makes to it,\n"
        "until interrupted or until KEY is deleted, or the store file that holds it\n"
        "(then the last line says so, and the exit status is 0):\n"
        "  key added: KEY\\Sub\n"
        "  key deleted: KEY\\Sub\n"
        "  value set: KEY 'Name'\n"
        "  value deleted: KEY (Default)\n"
        "  watched key deleted: KEY\n"
        "Without --recursive, the changes are KEY's values and its subkeys coming and\n"
        "going; with it, every key below KEY and their values too. A value set to the\n"
        "data and type it had is no change. Changes are found by comparing the tree with\n"
        "what it held when last read, after each wake-up: changes that come quickly one\n"
        "after another are told together, in key order, and a value set several times\n"
        "in between is told once (with --data, with its newest data).\n"
        "With --data, a value set is followed by its type and data as query shows them,\n"
        "as they were found (a value of more than 64 KiB: as they are when it is told). A\n"
        "value deleted again before it could be read is told without them; its deletion\n"
        "follows.\n\n"
        "With --format json or jsonl, each line is a JSON object:\n"
        "  {\"change\": \"value_set\", \"key\": KEY, \"value\": {\"name\": NAME}}\n"
        "with \"change\" one of key_added, key_deleted, value_set, value_deleted and\n"
        "watched_key_deleted; with --data, \"value\" also has \"type\" and \"data\", as query\n"
        "--format json writes them. Each line is written as soon as its change is seen.\n",
        {
            {"recursive", nullptr, "watch every key below KEY too"},
            {"data", nullptr, "show the type and data of each value set"},
            {"format", "FORMAT", "text (the default), json or jsonl (both: a JSON object a line)", "text json jsonl"},
        },
        "KEY",
        run,
        exit_failure,
        StoreUse::reads};
}

}  // namespace keywright::tool
