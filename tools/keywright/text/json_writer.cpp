#include "text/json_writer.h"

#include <nlohmann/json.hpp>

#include <string_view>
#include <utility>

namespace keywright::tool {

namespace {

// The characters that some line readers take for a line break although JSON
// does not (NEL, LINE SEPARATOR, PARAGRAPH SEPARATOR), in UTF-8 and escaped.
constexpr std::pair<std::string_view, std::string_view> line_breaking[] = {
    {"\xC2\x85", "\\u0085"}, {"\xE2\x80\xA8", "\\u2028"}, {"\xE2\x80\xA9", "\\u2029"}};

}  // namespace

// JSON text as UTF-8, with the characters above escaped, so that one line
// of output stays one line to a reader that splits at any Unicode line
// break. They can stand only inside strings, where the escape means them.
std::string compact_json(const nlohmann::ordered_json& value)
{
    std::string text = value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    for (const auto& [raw, escaped] : line_breaking)
        for (auto at = text.find(raw); at != std::string::npos; at = text.find(raw, at + escaped.size()))
            text.replace(at, raw.size(), escaped);
    return text;
}

void JsonWriter::separate()
{
    if (after_member_) {
        after_member_ = false;
        return;
    }
    if (empty_.empty())
        return;
    if (!empty_.back())
        out_.write(",");
    empty_.back() = false;
    out_.write("\n");
    out_.write(std::string(2 * empty_.size(), ' '));
}

void JsonWriter::begin(char bracket)
{
    separate();
    out_.write(std::string_view(&bracket, 1));
    empty_.push_back(true);
}

void JsonWriter::end(char bracket)
{
    const bool was_empty = empty_.back();
    empty_.pop_back();
    if (!was_empty) {
        out_.write("\n");
        out_.write(std::string(2 * empty_.size(), ' '));
    }
    out_.write(std::string_view(&bracket, 1));
}

void JsonWriter::member(std::string_view name)
{
    separate();
    out_.write(compact_json(std::string(name)));
    out_.write(": ");
    after_member_ = true;
}

void JsonWriter::item(const nlohmann::ordered_json& value)
{
    separate();
    out_.write(compact_json(value));
}

void JsonWriter::item_written(const std::function<void(Output&)>& write)
{
    separate();
    write(out_);
}

}  // namespace keywright::tool
