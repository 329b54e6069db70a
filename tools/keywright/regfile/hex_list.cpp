/*
 * Turns comma-separated hex text into bytes appended to the caller's string. add splits each piece
 * at commas and passes every finished item to item, which reads one or two hex digits as a byte.
 * Text after the last comma waits in pending_ until the next add or end_line. end_line reads that
 * text, treats a trailing '\' as continuation, and notes a list ending in a bare comma.
 */
#include "regfile/hex_list.h"

#include "common/hex.h"
#include "regfile/reg_text.h"

namespace keywright::tool {
namespace {

std::string bad_byte(std::string_view item)
{
    return "bad hex byte '" + std::string(item.substr(0, 16)) + "'";
}

}  // namespace

std::optional<std::string> HexList::add(std::string_view text)
{
    for (auto comma = text.find(','); comma != std::string_view::npos; comma = text.find(',')) {
        // A non-empty pending_ holds an item split across pieces, and this comma completes it.
        auto error = pending_.empty() ? item(text.substr(0, comma)) : item(pending_.append(text.substr(0, comma)));
        if (error)
            return error;
        pending_.clear();
        after_comma_ = true;
        text.remove_prefix(comma + 1);
    }
    pending_ += text;
    if (trim(pending_).size() > 3)  // no item is that long, nor an item and its '\'
        return bad_byte(pending_);
    return std::nullopt;
}

std::optional<std::string> HexList::end_line(bool& continued)
{
    std::string_view last = trim(pending_);
    continued = !last.empty() && last.back() == '\\';
    if (continued)
        last = trim(last.substr(0, last.size() - 1));
    std::optional<std::string> error;
    if (!last.empty()) {
        error = item(last);
        after_comma_ = false;
    } else {
        // For example, "01,02," sets this, while "01,\" leaves after_comma_ set for the next line.
        ended_with_comma_ = after_comma_ && !continued;
    }
    pending_.clear();
    return error;
}

// One or two hex digits.
std::optional<std::string> HexList::item(std::string_view text)
{
    const std::string_view item = trim(text);
    // For example, "7" gives byte 0x07 and "7f" gives 0x7f.
    const int high = item.size() == 2 ? hex::digit_value(item[0]) : 0;
    const int low = item.empty() ? -1 : hex::digit_value(item.back());
    if (item.empty() || item.size() > 2 || high < 0 || low < 0)
        return bad_byte(item);
    bytes_.push_back(static_cast<char>(high << 4 | low));
    return std::nullopt;
}

}  // namespace keywright::tool
