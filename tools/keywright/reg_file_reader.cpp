/*
 * Turns the lines of a registry file into RegChanges, one per call to RegFileReader::next(). The
 * header is read once, on the first call. Each [key] line sets the key that later value lines
 * apply to, and each value line is parsed into its name and data. The first error is kept and ends
 * the reading, so every later call returns nothing. parse_reg_file collects the changes and drops
 * them all when an error was found.
 */
#include "reg_file.h"
#include "value_text.h"

#include <cstdint>

namespace keywright::tool {
namespace {

constexpr std::string_view version5_header = "Windows Registry Editor Version 5.00";
constexpr std::string_view version4_header = "REGEDIT4";

std::string_view trim(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// Text outside quotes, without a ';' comment after it.
std::string_view without_comment(std::string_view text)
{
    return trim(text.substr(0, text.find(';')));
}

bool is_comment_or_nothing(std::string_view text)
{
    text = trim(text);
    return text.empty() || text.front() == ';';
}

bool is_text_type(DWORD type)
{
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

}  // namespace

RegFileReader::RegFileReader(ByteSource& source, int codepage) : lines_(source, codepage), codepage_(codepage) {}

// Only the first error is kept, so a message from a later step never replaces the one that stopped
// the reading.
std::nullopt_t RegFileReader::fail_at(std::size_t line, std::string message)
{
    if (!error_)
        error_ = RegFileError{line, std::move(message)};
    return std::nullopt;
}

// Every change carries the current section's key and the line its entry began on; key_ is set
// whenever this is reached, by read_key or after read_value's check.
RegChange RegFileReader::change(RegChange::Kind kind, Value value) const
{
    return RegChange{kind, *key_, std::move(value), entry_line_};
}

bool RegFileReader::read_header()
{
    std::string_view line;
    while (lines_.next(line)) {
        const std::string_view header = trim(line);
        if (header.empty())
            continue;
        // The first line with text decides: REGEDIT4 marks an 8-bit file, the version 5 header a
        // Unicode one, and anything else is not a registry file.
        version4_ = header == version4_header;
        if (version4_ || header == version5_header)
            return true;
        break;
    }
    if (lines_.error() && lines_.error()->line > 1) {
        error_ = lines_.error();
        return false;
    }
    fail_at(0, "not a registry file: it must begin with \"" + std::string(version5_header) + "\" or \"" +
                   std::string(version4_header) + "\"");
    return false;
}

std::optional<RegChange> RegFileReader::next()
{
    if (error_)
        return std::nullopt;
    if (!started_) {
        if (!read_header())
            return std::nullopt;
        started_ = true;
    }
    std::string_view raw;
    while (lines_.next(raw)) {
        const std::string_view line = trim(raw);
        if (line.empty() || line.front() == ';')
            continue;
        // Remembered before parsing, so the change points to the line its entry began on, even
        // after hex continuation lines.
        entry_line_ = lines_.number();
        if (line.front() == '[')
            return read_key(line);
        if (line.front() == '"' || line.front() == '@')
            return read_value(line);
        return fail("expected a [key] or a \"name\"=value line");
    }
    if (lines_.error())
        error_ = lines_.error();
    return std::nullopt;
}

// "[KEY]" or "[-KEY]", and perhaps a comment. A name may hold ']' itself:
// the line's last ']' ends it, or else the last one that a comment follows.
std::optional<RegChange> RegFileReader::read_key(std::string_view line)
{
    // Example: in "[K\a]b]" the last character closes the name "K\a]b"; in "[K\a]b] ; c" the
    // backward search finds the last ']', which a comment follows.
    std::size_t close = line.back() == ']' ? line.size() - 1 : std::string_view::npos;
    for (auto at = line.rfind(']'); close == std::string_view::npos && at != std::string_view::npos && at > 0;
         at = line.rfind(']', at - 1)) {
        const std::string_view after = trim(line.substr(at + 1));
        if (!after.empty() && after.front() == ';')
            close = at;
    }
    if (close == std::string_view::npos)
        return fail("a key line must end with ']' (or with ']' and a ; comment)");
    std::string_view name = line.substr(1, close - 1);
    const bool remove = !name.empty() && name.front() == '-';
    if (remove)
        name.remove_prefix(1);
    const auto key = parse_key_name(name);
    if (!key)
        return fail("unknown root key in [" + std::string(name) + "]");
    // A name that is only a root key parses with an empty path, and deleting it is refused.
    if (remove && key->path.empty())
        return fail("a registry file cannot delete a whole root key ([-" + std::string(name) + "])");
    key_ = *key;
    // Remembered so that value lines after a [-KEY] line are refused instead of applied to the
    // deleted key.
    key_deleted_ = remove;
    return change(remove ? RegChange::Kind::delete_key : RegChange::Kind::create_key, {});
}

std::optional<RegChange> RegFileReader::read_value(std::string_view line)
{
    if (!key_ || key_deleted_)
        return fail(key_ ? "a value cannot follow a key deletion" : "a value before any [key] line");
    Value value;
    // pos starts past the opening quote; for '@' (the default value) the name stays empty and '='
    // is looked for after the '@'.
    std::size_t pos = 1;
    if (line.front() == '"') {
        auto name = read_quoted(line, pos);
        if (!name)
            return std::nullopt;
        value.name = std::move(*name);
    }
    const std::string_view rest = trim(line.substr(pos));
    if (rest.empty() || rest.front() != '=')
        return fail("expected '=' after the value name");
    return read_data(trim(rest.substr(1)), value);
}

// A quoted string starting at line[pos - 1]; pos ends past the closing quote.
// The escapes are those Windows writes: \\, \", and \n and \r for line breaks.
std::optional<std::string> RegFileReader::read_quoted(std::string_view line, std::size_t& pos)
{
    std::string text;
    // For the line "a\"b"=1 read from pos 1, the result is a"b, and pos ends at 6, on the '='.
    for (; pos < line.size(); ++pos) {
        char c = line[pos];
        if (c == '"') {
            ++pos;
            return text;
        }
        if (c == '\\') {
            if (++pos == line.size())
                break;
            c = line[pos];
            if (c == 'n' || c == 'r') {
                c = c == 'n' ? '\n' : '\r';
            } else if (c != '\\' && c != '"') {
                fail(std::string("bad escape sequence \\") + c + " (known: \\\\, \\\", \\n and \\r)");
                return std::nullopt;
            }
        }
        text += c;
    }
    fail("a quoted string is not closed on its line");
    return std::nullopt;
}

std::optional<RegChange> RegFileReader::read_data(std::string_view data, Value& value)
{
    // "name"=- deletes the value; the comment is cut off first, so "-  ; old" counts too.
    if (without_comment(data) == "-")
        return change(RegChange::Kind::delete_value, std::move(value));
    if (!data.empty() && data.front() == '"') {
        std::size_t pos = 1;
        auto text = read_quoted(data, pos);
        if (!text)
            return std::nullopt;
        if (!is_comment_or_nothing(data.substr(pos)))
            return fail("unexpected text after the closing quote");
        value.type = REG_SZ;
        // A NUL is appended to the text, so "ab" becomes the three bytes a, b, NUL.
        value.data = std::move(*text) + '\0';
        return change(RegChange::Kind::set_value, std::move(value));
    }
    if (data.substr(0, 6) == "dword:")
        return read_dword(without_comment(data.substr(6)), value);
    if (data.substr(0, 3) == "hex")
        return read_hex(data.substr(3), value);
    return fail("unknown value data: expected \"text\", dword:, hex: or hex(type):");
}

std::optional<RegChange> RegFileReader::read_dword(std::string_view digits, Value& value)
{
    if (digits.empty() || digits.size() > 8)
        return fail("dword: needs one to eight hex digits");
    std::uint32_t number = 0;
    for (const char c : digits) {
        const int digit = hex_digit(c);
        if (digit < 0)
            return fail("bad hex digit '" + std::string(1, c) + "' in dword:");
        // Digits are read most significant first and the number is stored as four little-endian
        // bytes: dword:0000002a gives 42, stored as 2a 00 00 00.
        number = number << 4 | static_cast<std::uint32_t>(digit);
    }
    value.type = REG_DWORD;
    for (int i = 0; i < 4; ++i)
        value.data.push_back(static_cast<char>((number >> (8 * i)) & 0xff));
    return change(RegChange::Kind::set_value, std::move(value));
}

// After "hex": "(type):" or ":", then bytes, continued over lines ending in
// '\'. A comment may follow the bytes or the '\', and comment lines may stand
// between the continuation lines.
std::optional<RegChange> RegFileReader::read_hex(std::string_view rest, Value& value)
{
    value.type = REG_BINARY;
    if (!rest.empty() && rest.front() == '(') {
        const auto close = rest.find(')');
        // close is the index of ')' with '(' at 0, so 1 means "()" with no digits and more than 9
        // means over eight digits; hex(7): gives close 2 and type 7.
        if (close == std::string_view::npos || close == 1 || close > 9)
            return fail("hex(type): needs a type of one to eight hex digits");
        value.type = 0;
        for (const char c : rest.substr(1, close - 1)) {
            const int digit = hex_digit(c);
            if (digit < 0)
                return fail("bad hex digit '" + std::string(1, c) + "' in hex(type):");
            value.type = value.type << 4 | static_cast<DWORD>(digit);
        }
        rest.remove_prefix(close + 1);
    }
    if (rest.empty() || rest.front() != ':')
        return fail("expected ':' after hex");
    std::string_view items = without_comment(rest.substr(1));
    for (;;) {
        // A trailing backslash, once any comment is cut off, means the bytes go on in the next
        // line that is not a comment line.
        const bool continued = !items.empty() && items.back() == '\\';
        if (continued)
            items = trim(items.substr(0, items.size() - 1));
        if (!read_hex_items(items, continued, value.data))
            return std::nullopt;
        if (!continued)
            break;
        std::string_view line;
        do {
            if (!lines_.next(line)) {
                if (lines_.error())
                    error_ = lines_.error();
                // The file ended during a continuation, so the error points to the line after the
                // last one read. An error of the line source itself is stored first, and fail_at
                // keeps only that one.
                return fail_at(lines_.number() + 1, "a hex line ending in '\\' has no continuation line");
            }
            // A blank line cannot continue a hex list, while comment lines between continuation
            // lines are skipped by the loop.
            if (trim(line).empty())
                return fail("a hex line ending in '\\' has no continuation line");
        } while (trim(line).front() == ';');
        items = without_comment(line);
    }
    // Text data is converted to UTF-8 only once all its lines are joined, since a character's
    // bytes may be split across lines.
    if (is_text_type(value.type) && !decode_text_data(value.data))
        return std::nullopt;
    return change(RegChange::Kind::set_value, std::move(value));
}

// Comma-separated bytes of one or two hex digits; a final comma only before
// a continuation.
bool RegFileReader::read_hex_items(std::string_view items, bool continued, std::string& bytes)
{
    std::size_t pos = 0;
    while (pos < items.size()) {
        const auto comma = std::min(items.find(',', pos), items.size());
        const std::string_view item = trim(items.substr(pos, comma - pos));
        // An item of one digit has high 0, so "a" gives 0x0a and "4f" gives 0x4f; an empty item,
        // as between two commas, is a bad byte.
        const int high = item.size() == 2 ? hex_digit(item[0]) : 0;
        const int low = item.empty() ? -1 : hex_digit(item.back());
        if (item.empty() || item.size() > 2 || high < 0 || low < 0) {
            fail("bad hex byte '" + std::string(item) + "'");
            return false;
        }
        bytes.push_back(static_cast<char>(high << 4 | low));
        pos = comma + 1;
        // A comma as the last character is allowed only when a continuation follows: "01,02,\" is
        // fine, but "01,02," on its own is not.
        if (comma + 1 == items.size() && !continued) {
            fail("a hex list cannot end with ','");
            return false;
        }
    }
    return true;
}

// The text of hex(1), hex(2) and hex(7) data as the store keeps it: UTF-8.
bool RegFileReader::decode_text_data(std::string& bytes)
{
    if (version4_) {
        // A REGEDIT4 file's text is in the reader's code page, with CP1252 used when
        // codepage_charset gives none.
        Converter from_codepage("UTF-8", codepage_charset(codepage_).value_or("CP1252").c_str());
        std::string text;
        if (from_codepage.convert(bytes, text).invalid) {
            fail_at(entry_line_, "the text of this value is not valid in code page " + std::to_string(codepage_));
            return false;
        }
        bytes = std::move(text);
        return true;
    }
    // Version 5 text data is UTF-16LE, so an odd byte count is refused before conversion.
    auto text = bytes.size() % 2 == 0 ? utf16le_to_utf8(bytes) : std::nullopt;
    if (!text) {
        fail_at(entry_line_, "the text of this value is not valid UTF-16");
        return false;
    }
    bytes = std::move(*text);
    return true;
}

ParsedRegFile parse_reg_file(std::string_view bytes, int codepage)
{
    StringSource source(bytes);
    RegFileReader reader(source, codepage);
    ParsedRegFile parsed;
    while (auto change = reader.next())
        parsed.changes.push_back(std::move(*change));
    parsed.error = reader.error();
    // A file with an error yields no changes at all, so a caller never gets part of a bad file.
    if (parsed.error)
        parsed.changes.clear();
    return parsed;
}

}  // namespace keywright::tool
