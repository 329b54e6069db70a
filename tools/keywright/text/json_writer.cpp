#include "text/json_writer.h"

#include <nlohmann/json.hpp>

namespace keywright::tool {
namespace {

std::string dump(const nlohmann::ordered_json& value)
{
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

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
    out_.write(dump(std::string(name)));
    out_.write(": ");
    after_member_ = true;
}

void JsonWriter::item(const nlohmann::ordered_json& value)
{
    separate();
    out_.write(dump(value));
}

}  // namespace keywright::tool
