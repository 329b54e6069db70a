#include "commands/arguments.h"
#include "commands/commands.h"
#include "files/standard_streams.h"
#include "keys/key_tree.h"
#include "keys/last_write.h"
#include "keys/name_match.h"
#include "keys/open_key.h"
#include "keys/registry_failure.h"
#include "text/json_writer.h"
#include "text/printable.h"
#include "text/type_name.h"
#include "text/value_json.h"
#include "text/value_text.h"

#include <nlohmann/json.hpp>

namespace keywright::tool {
namespace {

void print_value(Output& out, const ValueView& value)
{
    out.write("    ");
    out.write(value.name.empty() ? "(Default)" : value.name);
    out.write("    " + shown_type(value.type) + "    ");
    show_data(value.type, value.data, [&out](std::string_view piece) { out.write(piece); });
    out.write("\n");
}

// Under --verbose, the last-write time of the key that a walk entered last.
class KeyTime {
public:
    explicit KeyTime(bool verbose) : verbose_(verbose) {}

    // Reads the time of a key entered at `depth`: false for a key below the
    // first one that is gone meanwhile, which the walk then passes over.
    bool read(const KeyName& name, keywright::key_view key, std::size_t depth)
    {
        if (verbose_)
            time_ = last_write_time(name, key, depth > 0);
        return !verbose_ || time_;
    }
    // A key's name line, and under --verbose its time on the next.
    void write_name(Output& out, const KeyName& name) const
    {
        out.write(name.full() + "\n");
        if (verbose_)
            out.write("    last write time: " + *time_ + "\n");
    }
    // The "last_write_time" member of a key's object.
    void write_member(JsonWriter& json) const
    {
        if (verbose_) {
            json.member("last_write_time");
            json.item(*time_);
        }
    }
    // The same, in a line of compact JSON.
    std::string compact_member() const { return verbose_ ? ",\"last_write_time\":" + compact_json(*time_) : ""; }

private:
    bool verbose_;
    std::optional<std::string> time_;
};

// Each key's name and values, and a blank line; then the names of its
// subkeys, or (recursive) each subkey in the same way.
class TextListing : public TreeVisitor {
public:
    TextListing(Output& out, bool recursive, bool verbose) : out_(out), recursive_(recursive), time_(verbose) {}

    bool enter(const KeyName& name, keywright::key_view key, std::size_t depth) override
    {
        if (!time_.read(name, key, depth))
            return false;
        time_.write_name(out_, name);
        return true;
    }
    void value(const KeyName&, const ValueView& value) override { print_value(out_, value); }
    void values_end(const KeyName&) override { out_.write("\n"); }
    bool descend(const KeyName& parent, const std::string& subkey) override
    {
        if (!recursive_)
            out_.write(parent.child(subkey).full() + "\n");
        return recursive_;
    }

private:
    Output& out_;
    bool recursive_;
    KeyTime time_;
};

// The keys of a tree that have the value `name` (as the registry matches
// names): each key's name, that value, and a blank line.
class TextValueSearch : public TreeVisitor {
public:
    TextValueSearch(Output& out, std::string_view name, bool verbose)
        : out_(out), wanted_(name, false, true), time_(verbose)
    {
    }

    bool enter(const KeyName& name, keywright::key_view key, std::size_t depth) override
    {
        return time_.read(name, key, depth);
    }
    void value(const KeyName& key, const ValueView& value) override
    {
        if (!wanted_.matches(value.name))
            return;
        time_.write_name(out_, key);
        print_value(out_, value);
        out_.write("\n");
        ++found_;
    }
    std::size_t found() const { return found_; }

private:
    Output& out_;
    NameMatch wanted_;
    KeyTime time_;
    std::size_t found_ = 0;
};

// The members of each key's object after its name and path: its values (or
// only the one `wanted`), and its subkeys (each with its own values and
// subkeys when `recursive`).
class JsonListing : public TreeVisitor {
public:
    JsonListing(JsonWriter& json, bool recursive, bool verbose, std::optional<NameMatch> wanted = std::nullopt)
        : json_(json), recursive_(recursive), time_(verbose), wanted_(std::move(wanted))
    {
    }

    bool enter(const KeyName& name, keywright::key_view key, std::size_t depth) override
    {
        if (!time_.read(name, key, depth))
            return false;
        ++open_;
        if (depth > 0) {
            json_.begin_object();
            json_.member("name");
            json_.item(name.leaf());
            json_.member("path");
            json_.item(name.full());
        }
        time_.write_member(json_);
        json_.member("values");
        json_.begin_array();
        return true;
    }
    void value(const KeyName&, const ValueView& value) override
    {
        if (wanted_ && !wanted_->matches(value.name))
            return;
        json_.item_written([&value](Output& out) { write_value_json(out, value); });
        ++found_;
    }
    void values_end(const KeyName&) override
    {
        json_.end_array();
        json_.member("subkeys");
        json_.begin_array();
    }
    bool descend(const KeyName& parent, const std::string& subkey) override
    {
        if (!recursive_)
            json_.item(nlohmann::ordered_json{{"name", subkey}, {"path", parent.child(subkey).full()}});
        return recursive_;
    }
    void leave(const KeyName&) override
    {
        json_.end_array();
        if (--open_ > 0)
            json_.end_object();  // the object of a subkey; the caller closes the first key's
    }

    std::size_t found() const { return found_; }

private:
    JsonWriter& json_;
    bool recursive_;
    KeyTime time_;
    std::optional<NameMatch> wanted_;
    std::size_t open_ = 0;  // keys entered and not yet left
    std::size_t found_ = 0;
};

// A line of JSON for each key: {"path", "values"}, each key before the keys
// below it. Under `recursive` a key's line is written before the walk goes
// below it, so that only one key's values are held at a time and a reader
// needs no nesting to read the deepest tree; otherwise the key's one line also
// names its subkeys, as the json form does.
class JsonLinesListing : public TreeVisitor {
public:
    JsonLinesListing(Output& out, bool recursive, bool verbose, std::optional<NameMatch> wanted = std::nullopt)
        : out_(out), recursive_(recursive), time_(verbose), wanted_(std::move(wanted))
    {
    }

    bool enter(const KeyName& name, keywright::key_view key, std::size_t depth) override
    {
        if (!time_.read(name, key, depth))
            return false;
        path_ = name.full();
        opened_ = false;
        if (!wanted_)
            open_line();
        return true;
    }
    // Each value is written as it comes: a line holds no value in memory.
    // Under `wanted`, a key's line begins at its first value that is wanted.
    void value(const KeyName&, const ValueView& value) override
    {
        if (wanted_ && !wanted_->matches(value.name))
            return;
        if (!opened_)
            open_line();
        out_.write(separator_);
        separator_ = ",";
        write_value_json(out_, value);
        ++found_;
    }
    void values_end(const KeyName&) override
    {
        if (recursive_) {
            if (opened_)
                out_.write("]}\n");
            return;
        }
        out_.write("],\"subkeys\":[");
        separator_ = "";
    }
    bool descend(const KeyName& parent, const std::string& subkey) override
    {
        if (!recursive_) {
            out_.write(separator_);
            separator_ = ",";
            out_.write("{\"name\":" + compact_json(subkey) + ",\"path\":" + compact_json(parent.child(subkey).full()) +
                       "}");
        }
        return recursive_;
    }
    void leave(const KeyName&) override
    {
        if (!recursive_)
            out_.write("]}\n");
    }

    std::size_t found() const { return found_; }

private:
    void open_line()
    {
        out_.write("{\"path\":" + compact_json(path_) + time_.compact_member() + ",\"values\":[");
        separator_ = "";
        opened_ = true;
    }

    Output& out_;
    bool recursive_;
    KeyTime time_;
    std::optional<NameMatch> wanted_;  // only this value, and only the keys that have it
    std::string path_;                 // of the key entered last
    bool opened_ = false;              // its line has begun
    const char* separator_ = "";       // before the next element of the open array
    std::size_t found_ = 0;
};

// The value `value_name` of the key; raises Failure when it has none.
keywright::value named_value(const KeyName& name, keywright::key_view key, const std::string& value_name)
{
    std::error_code ec;
    keywright::value found = key.get_value(value_name, ec);
    if (ec == keywright::errc::not_found)
        fail(printable(name.full()) + " has no " + value_label(value_name));
    if (ec)
        fail("cannot read " + printable(name.full()), static_cast<LONG>(ec.value()));
    return found;
}

// A search for the value `value_name`, as the registry matches value names.
std::optional<NameMatch> wanted_value(const std::optional<std::string>& value_name)
{
    if (!value_name)
        return std::nullopt;
    return NameMatch(*value_name, false, true);
}

// Raises Failure when a search of the tree below `name` for a value found none.
void require_found(std::size_t found, const KeyName& name, const std::string& value_name)
{
    if (found == 0)
        fail("neither " + printable(name.full()) + " nor a key below it has a " + value_label(value_name));
}

// What the command line asks to be shown.
struct Shown {
    std::optional<std::string> value_name;  // only this value (--value, --default)
    bool recursive = false;
    bool verbose = false;  // each key's last-write time too
};

void print_text(const KeyName& name, keywright::key_view key, const Shown& shown)
{
    Output& out = standard_output();
    if (shown.value_name && shown.recursive) {
        TextValueSearch search(out, *shown.value_name, shown.verbose);
        walk_tree(name, key, search);
        require_found(search.found(), name, *shown.value_name);
        return;
    }
    if (shown.value_name) {
        const keywright::value value = named_value(name, key, *shown.value_name);
        KeyTime time(shown.verbose);
        time.read(name, key, 0);
        time.write_name(out, name);
        print_value(out, ValueView(*shown.value_name, value));
        return;
    }
    TextListing listing(out, shown.recursive, shown.verbose);
    walk_tree(name, key, listing);
}

void print_json_lines(const KeyName& name, keywright::key_view key, const Shown& shown)
{
    if (shown.value_name && !shown.recursive) {
        const keywright::value value = named_value(name, key, *shown.value_name);
        KeyTime time(shown.verbose);
        time.read(name, key, 0);
        Output& out = standard_output();
        out.write("{\"path\":" + compact_json(name.full()) + time.compact_member() + ",\"values\":[");
        write_value_json(out, ValueView(*shown.value_name, value));
        out.write("]}\n");
        return;
    }
    JsonLinesListing listing(standard_output(), shown.recursive, shown.verbose, wanted_value(shown.value_name));
    walk_tree(name, key, listing);
    if (shown.value_name)
        require_found(listing.found(), name, *shown.value_name);
}

void print_json(const KeyName& name, keywright::key_view key, const Shown& shown)
{
    std::optional<keywright::value> value;
    KeyTime time(shown.verbose);
    if (shown.value_name && !shown.recursive) {
        value = named_value(name, key, *shown.value_name);
        time.read(name, key, 0);
    }
    std::size_t found = 0;  // under --recursive --value, the keys that have the value
    JsonWriter json(standard_output());
    json.begin_object();
    json.member("path");
    json.item(name.full());
    if (value) {
        time.write_member(json);
        json.member("values");
        json.begin_array();
        const ValueView one(*shown.value_name, *value);
        json.item_written([&one](Output& out) { write_value_json(out, one); });
        json.end_array();
    } else {
        JsonListing listing(json, shown.recursive, shown.verbose, wanted_value(shown.value_name));
        walk_tree(name, key, listing);
        found = listing.found();
    }
    json.end_object();
    json.finish();
    if (shown.value_name && shown.recursive)
        require_found(found, name, *shown.value_name);
}

int run(const Arguments& arguments)
{
    if (arguments.positional.size() != 1)
        throw UsageError("query takes one key");
    const KeyName name = key_argument(arguments.positional[0]);
    const Shown shown{value_argument(arguments), arguments.has("recursive"), arguments.has("verbose")};
    const std::string format = output_format(arguments);

    const keywright::key key = open_key(name, KEY_READ);
    if (format == "json")
        print_json(name, key, shown);
    else if (format == "jsonl")
        print_json_lines(name, key, shown);
    else
        print_text(name, key, shown);
    return exit_success;
}

}  // namespace

Command query_command()
{
    return {"query",
            "show a key's values and subkeys",
            "usage: keywright query KEY [--value NAME | --default] [--recursive] [--verbose]\n"
            "                       [--format text|json|jsonl]\n\n"
            "Shows the values of KEY (name, type, data) and then the names of its subkeys.\n"
            "With --value NAME (or --default) and --recursive, shows that value in KEY and in\n"
            "every key below it that has it, each key's name before it; none is a failure.\n\n"
            "With --format json, one JSON document: {\"path\": KEY, \"values\": [...], \"subkeys\": [...]}.\n"
            "Each value is {\"name\", \"type\", \"data\"}: the type by name (REG_SZ, ...), the data as\n"
            "text for REG_SZ and REG_EXPAND_SZ, an array of texts for REG_MULTI_SZ, a number for\n"
            "REG_DWORD and REG_QWORD, and hex digits for the other types. Data that cannot be shown\n"
            "so (text that is not UTF-8 or holds a NUL before its end, a number of another size) is\n"
            "hex digits, and the value has \"encoding\": \"hex\". A REG_QWORD value also has\n"
            "\"data_string\": its number in decimal digits as a JSON string, exact in any reader\n"
            "(readers that hold numbers as doubles round those above 2^53). The default value's\n"
            "name is \"\".\n"
            "Each subkey is {\"name\", \"path\"}, and under --recursive also has its own \"values\"\n"
            "(with --value, only that value, where the key has it) and \"subkeys\". In names that\n"
            "are not UTF-8, each bad byte shows as U+FFFD.\n\n"
            "With --format jsonl, one JSON object a line for each key, with no nesting that a\n"
            "reader must follow however deep the tree: {\"path\": KEY, \"values\": [...]}, values\n"
            "as above, each key before the keys below it. Under --recursive every key below KEY\n"
            "has its line, written as the tree is read (with --value, each key that has it);\n"
            "otherwise KEY's line also has \"subkeys\": [{\"name\", \"path\"}, ...].\n\n"
            "With --verbose, each key shown with its values (KEY, and under --recursive every key\n"
            "below it) also shows when it or one of its values was last written, in UTC to the\n"
            "second (2026-12-13T09:15:02Z, which sorts as text in time order): a line\n"
            "\"    last write time: TIME\" after the key's name, or a \"last_write_time\" member\n"
            "after its \"path\" in json and jsonl. A change below one of its subkeys does not\n"
            "count. The subkeys only named are shown without it.\n",
            {
                {"value", "NAME", "show only the value NAME"},
                {"default", nullptr, "show only the key's default value, shown as (Default)"},
                {"recursive", nullptr,
                 "show every key below KEY too, each with its values (or with --value,\n"
                 "each key that has that value)"},
                {"verbose", nullptr, "show each key's last-write time too, in UTC"},
                {"format", "FORMAT", "text (the default), json (one document) or jsonl (a line per key)",
                 "text json jsonl"},
            },
            "KEY",
            run,
            exit_failure,
            StoreUse::reads};
}

}  // namespace keywright::tool
