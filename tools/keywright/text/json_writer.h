// One JSON document written as it goes, so that a listing of a large tree
// holds no more than one value: containers open and close around values that
// are each made whole and written on a line of their own.
#pragma once

#include "text/output.h"

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace keywright::tool {

// A value as compact JSON on one line. Text that is not UTF-8 has each bad
// byte replaced by U+FFFD.
std::string compact_json(const nlohmann::ordered_json& value);

class JsonWriter {
public:
    explicit JsonWriter(Output& out) : out_(out) {}

    // An object or array as the next element, or as the value of member().
    void begin_object() { begin('{'); }
    void begin_array() { begin('['); }
    void end_object() { end('}'); }
    void end_array() { end(']'); }
    // Names the member of the open object whose value comes next.
    void member(std::string_view name);
    // A whole value as the next element, or as the value of member(). Text
    // that is not UTF-8 has each bad byte replaced by U+FFFD.
    void item(const nlohmann::ordered_json& value);
    // A value that `write` writes itself, in one line: for one too large to
    // be made whole first.
    void item_written(const std::function<void(Output&)>& write);
    // Ends the document with a line break.
    void finish() { out_.write("\n"); }

private:
    void begin(char bracket);
    void end(char bracket);
    // The comma and line break before an element.
    void separate();

    Output& out_;
    std::vector<bool> empty_;  // for each open container: nothing in it yet
    bool after_member_ = false;
};

}  // namespace keywright::tool
