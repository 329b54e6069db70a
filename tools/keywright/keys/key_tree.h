// One walk over a key and every key below it, for every command that reads
// a whole tree: export, query --recursive, find, compare, copy, and the count
// that delete asks about.
#pragma once

#include "keywright/key.h"
#include "text/key_name.h"
#include "text/value.h"

#include <cstddef>
#include <string>

namespace keywright::tool {

// What a walk meets, as it meets it. For each key: enter, then each of its
// values, values_end, then for each subkey descend and, when that answers
// true, the walk below that subkey; leave last.
class TreeVisitor {
public:
    virtual ~TreeVisitor() = default;

    // A key reached; `depth` is 0 for the key the walk began at. False passes
    // over the key: its values, its subkeys and leave.
    virtual bool enter(const KeyName& name, keywright::key_view key, std::size_t depth) = 0;
    // True for a visitor that writes to the store as it goes: the walk then
    // lists all of a key's value names before it reads the first value, and
    // reads each by name, so that those writes cannot change the listing
    // under it.
    virtual bool writes() const { return false; }
    // Whether value() needs the data of a value of `type`: the walk reads a
    // large value's data only then, and otherwise hands value() the name and
    // type, and no data. A visitor that writes always gets the data.
    virtual bool wants_data(DWORD /*type*/) const { return true; }
    virtual void value(const KeyName& /*key*/, const ValueView& /*value*/) {}
    virtual void values_end(const KeyName& /*key*/) {}
    // Before a subkey of `parent`, in listing order: whether to walk below it.
    virtual bool descend(const KeyName& /*parent*/, const std::string& /*subkey*/) { return true; }
    virtual void leave(const KeyName& /*key*/) {}

    // A key that cannot be read for another reason than that it is gone.
    // Raises: by default a Failure, "cannot read KEY: why".
    [[noreturn]] virtual void unreadable(const KeyName& name, LONG status);
};

// Walks `key`, named `name`, and every key below it, depth first in listing
// order. A key below `key` that another process deletes meanwhile, before it
// is opened or while it is read, is passed over from there on: it is not
// there any more. Every other failure, and any failure of `key` itself, goes
// to visitor.unreadable.
void walk_tree(const KeyName& name, keywright::key_view key, TreeVisitor& visitor);

// True for the status of a key deleted by another process: gone before it
// was opened, or while it was read.
bool key_gone(const std::error_code& ec);

// How many keys there are below a key, the key itself included.
std::size_t count_keys(const KeyName& name, keywright::key_view key);

}  // namespace keywright::tool
