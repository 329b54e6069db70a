#include "regfile/reg_file_reader.h"
#include "common/hex.h"
#include "common/little_endian.h"
#include "common/utf8.h"
#include "regfile/hex_list.h"
#include "regfile/reg_text.h"
#include "text/type_name.h"

#include <cstdint>

namespace keywright::tool {
namespace {

constexpr std::string_view version5_header = "Windows Registry Editor Version 5.00";
constexpr std::string_view version4_header = "REGEDIT4";

// Lines longer than this are read in pieces of it: the hex data of a large
// value is read as it comes, without holding its whole line.
constexpr std::size_t line_piece = std::size_t{1024} * 1024;

// The number that hex `digits` stand for; nothing when one is not a hex
// digit, and `bad` is that character.
std::optional<std::uint32_t> hex_value(std::string_view digits, char& bad)
{
    std::uint32_t number = 0;
    for (const char c : digits) {
        const int digit = hex::digit_value(c);
        if (digit < 0) {
            bad = c;
            return std::nullopt;
        }
        number = number << 4 | static_cast<std::uint32_t>(digit);
    }
    return number;
}

}  // namespace

RegFileReader::RegFileReader(ByteSource& source, int codepage) : lines_(source, codepage), codepage_(codepage) {}

std::nullopt_t RegFileReader::fail_at(std::size_t line, std::string message)
{
    if (!error_)
        error_ = RegFileError{line, std::move(message)};
    return std::nullopt;
}

void RegFileReader::warn(std::size_t line, std::string message)
{
    if (warn_)
        warn_(RegFileError{line, std::move(message)});
}

RegChange RegFileReader::change(RegChange::Kind kind, Value value) const
{
    return RegChange{kind, key_.value_or(KeyName{}), std::move(value), entry_line_};
}

bool RegFileReader::read_header()
{
    std::string_view line;
    bool complete = true;
    while (lines_.next(line, complete, line_piece)) {
        const std::string_view header = trim(line);
        if (header.empty() && complete)
            continue;
        version4_ = header == version4_header;
        if (complete && (version4_ || header == version5_header))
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
    bool complete = true;
    while (lines_.next(raw, complete, line_piece)) {
        std::string_view line = trim(raw);
        if (line.empty() && complete)
            continue;
        if (!line.empty() && line.front() == ';') {
            if (!skip_rest_of_line(complete))
                return std::nullopt;
            continue;
        }
        entry_line_ = lines_.number();
        if (!line.empty() && (line.front() == '"' || line.front() == '@')) {
            // Windows passes over a value outside any key; it must still be a
            // value line, so that the lines after it are read as they were meant.
            const char* outside = !key_ ? "before any [key] line" : key_deleted_ ? "after a [-key] line" : nullptr;
            auto value = read_value(line, complete);
            if (!value || outside == nullptr)
                return value;
            warn(entry_line_, std::string("a value ") + outside + " is ignored");
            continue;
        }
        if (!complete) {
            if (!whole_line(line, complete))
                return std::nullopt;
            line = trim(long_line_);
        }
        if (line.empty())
            continue;
        if (line.front() == '[')
            return read_key(line);
        return fail("expected a [key] or a \"name\"=value line");
    }
    if (lines_.error())
        error_ = lines_.error();
    return std::nullopt;
}

bool RegFileReader::whole_line(std::string_view first, bool& complete)
{
    long_line_.assign(first);
    std::string_view part;
    while (!complete) {
        if (!lines_.rest(part, complete, line_piece)) {
            error_ = lines_.error();
            return false;
        }
        long_line_ += part;
    }
    return true;
}

bool RegFileReader::skip_rest_of_line(bool& complete)
{
    std::string_view part;
    while (!complete) {
        if (!lines_.rest(part, complete, line_piece)) {
            error_ = lines_.error();
            return false;
        }
    }
    return true;
}

// "[KEY]" or "[-KEY]", and perhaps a comment. A name may hold ']' itself:
// the line's last ']' ends it, or else the last one that a comment follows.
std::optional<RegChange> RegFileReader::read_key(std::string_view line)
{
    std::size_t close = line.back() == ']' ? line.size() - 1 : std::string_view::npos;
    for (auto at = line.rfind(']'); close == std::string_view::npos && at != std::string_view::npos && at > 0;
         at = line.rfind(']', at - 1)) {
        const std::string_view after = trim(line.substr(at + 1));
        if (!after.empty() && after.front() == ';')
            close = at;
    }
    if (close == std::string_view::npos) {
        // Windows takes the name up to the line's last ']' and ignores the rest.
        close = line.rfind(']');
        if (close == std::string_view::npos)
            return fail("a key line must end with ']' (or with ']' and a ; comment)");
        warn(lines_.number(), "the text after the key's closing ']' is ignored");
    }
    std::string_view name = line.substr(1, close - 1);
    const bool remove = !name.empty() && name.front() == '-';
    if (remove)
        name.remove_prefix(1);
    const auto key = parse_key_name(name);
    if (!key)
        return fail("unknown root key in [" + std::string(name) + "]");
    if (remove && key->path.empty())
        return fail("a registry file cannot delete a whole root key ([-" + std::string(name) + "])");
    key_ = *key;
    key_deleted_ = remove;
    return change(remove ? RegChange::Kind::delete_key : RegChange::Kind::create_key, {});
}

std::optional<RegChange> RegFileReader::read_value(std::string_view line, bool complete)
{
    if (!complete && line.front() == '"' && quoted_end(line, 1) == std::string_view::npos) {
        if (!whole_line(line, complete))  // a name longer than a piece
            return std::nullopt;
        line = long_line_;
    }
    Value value;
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
    std::string_view data = trim(rest.substr(1));
    // Hex data is read as it comes; anything else, or a piece that ends
    // before the hex data begins, is read whole.
    if (!complete && (data.substr(0, 3) != "hex" || data.find(':') == std::string_view::npos)) {
        if (!whole_line(data, complete))
            return std::nullopt;
        data = trim(long_line_);
    }
    if (data.substr(0, 3) == "hex")
        return read_hex(data.substr(3), complete, value);
    return read_data(data, value);
}

// A quoted string starting at line[pos - 1]; pos ends past the closing quote.
// The escapes are those Windows writes: \\, \", and \n and \r for line breaks.
std::optional<std::string> RegFileReader::read_quoted(std::string_view line, std::size_t& pos)
{
    std::string text;
    const std::size_t end = quoted_end(line, pos);
    if (end != std::string_view::npos)
        text.reserve(end - pos);  // the text, its NUL and no more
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
                fail("bad escape sequence \\" + std::string(utf8::character_at(line, pos)) +
                     " (known: \\\\, \\\", \\n and \\r)");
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
    if (without_comment(data) == "-")
        return change(RegChange::Kind::delete_value, std::move(value));
    if (!data.empty() && data.front() == '"') {
        std::size_t pos = 1;
        auto text = read_quoted(data, pos);
        if (!text)
            return std::nullopt;
        if (!is_comment_or_nothing(data.substr(pos)))
            return fail("unexpected text after the closing quote");
        std::string().swap(long_line_);  // done with: a long text is not held twice
        value.type = REG_SZ;
        value.data = std::move(*text);
        value.data.push_back('\0');
        return change(RegChange::Kind::set_value, std::move(value));
    }
    if (data.substr(0, 6) == "dword:")
        return read_dword(without_comment(data.substr(6)), value);
    return fail("unknown value data: expected \"text\", dword:, hex: or hex(type):");
}

std::optional<RegChange> RegFileReader::read_dword(std::string_view digits, Value& value)
{
    if (digits.empty() || digits.size() > 8)
        return fail("dword: needs one to eight hex digits");
    char bad = 0;
    const auto number = hex_value(digits, bad);
    if (!number)
        return fail("bad hex digit '" + std::string(1, bad) + "' in dword:");
    value.type = REG_DWORD;
    value.data = little_endian::bytes(*number, 4);
    return change(RegChange::Kind::set_value, std::move(value));
}

// After "hex": "(type):" or ":", then bytes, continued over lines ending in
// '\'. A comment may follow the bytes or the '\', and comment lines may stand
// between the continuation lines.
std::optional<RegChange> RegFileReader::read_hex(std::string_view rest, bool complete, Value& value)
{
    value.type = REG_BINARY;
    if (!rest.empty() && rest.front() == '(') {
        const auto close = rest.find(')');
        if (close == std::string_view::npos || close == 1 || close > 9)
            return fail("hex(type): needs a type of one to eight hex digits");
        char bad = 0;
        const auto type = hex_value(rest.substr(1, close - 1), bad);
        if (!type)
            return fail("bad hex digit '" + std::string(1, bad) + "' in hex(type):");
        value.type = *type;
        rest.remove_prefix(close + 1);
    }
    if (rest.empty() || rest.front() != ':')
        return fail("expected ':' after hex");
    HexList list(value.data);
    std::string_view text = rest.substr(1);
    for (;;) {
        // One line of the list, perhaps in pieces; a comment ends it.
        bool comment = false;
        for (;;) {
            if (!comment) {
                const auto semicolon = text.find(';');
                comment = semicolon != std::string_view::npos;
                if (auto error = list.add(text.substr(0, semicolon)))
                    return fail(*error);
            }
            if (complete)
                break;
            if (!lines_.rest(text, complete, line_piece)) {
                error_ = lines_.error();
                return std::nullopt;
            }
        }
        bool continued = false;
        if (auto error = list.end_line(continued))
            return fail(*error);
        if (!continued)
            break;
        const std::size_t continued_line = lines_.number();
        bool ended = false;
        if (!next_continuation(text, complete, ended))
            return std::nullopt;
        if (ended) {
            warn(continued_line, "the file ends after a hex line ending in '\\': the list ends there");
            break;
        }
    }
    if (list.ended_with_comma())
        warn(lines_.number(), "a hex list ends with ',': the bytes before it are kept");
    if (is_text_type(value.type) && !decode_text_data(value.data))
        return std::nullopt;
    return change(RegChange::Kind::set_value, std::move(value));
}

// The line that continues a hex list, past comment lines. Only blank lines
// and comments before the end of the file are taken as the list's end, as
// Windows takes them; a blank line before more entries is an error.
bool RegFileReader::next_continuation(std::string_view& text, bool& complete, bool& ended)
{
    std::size_t blank_line = 0;  // the first blank line met, if any
    for (;;) {
        if (!lines_.next(text, complete, line_piece)) {
            if (lines_.error()) {
                error_ = lines_.error();
                return false;
            }
            ended = true;
            return true;
        }
        const std::string_view line = trim(text);
        if (line.empty() && complete) {
            blank_line = blank_line == 0 ? lines_.number() : blank_line;
            continue;
        }
        if (!line.empty() && line.front() == ';') {
            if (!skip_rest_of_line(complete))
                return false;
            continue;
        }
        if (blank_line != 0) {
            fail_at(blank_line, "a hex line ending in '\\' has no continuation line");
            return false;
        }
        return true;
    }
}

// The text of hex(1), hex(2) and hex(7) data as the store keeps it: UTF-8.
bool RegFileReader::decode_text_data(std::string& bytes)
{
    if (!text_data_decoder_)
        text_data_decoder_ =
            version4_ ? Converter::from_codepage(codepage_) : std::make_unique<Converter>("UTF-8", "UTF-16LE");
    std::string text;
    if ((!version4_ && bytes.size() % 2 != 0) || text_data_decoder_->convert(bytes, text).invalid) {
        fail_at(entry_line_, version4_ ? "the text of this value is not valid in code page " + std::to_string(codepage_)
                                       : "the text of this value is not valid UTF-16");
        return false;
    }
    bytes = std::move(text);
    return true;
}

ParsedRegFile parse_reg_file(std::string_view bytes, int codepage)
{
    StringSource source(bytes);
    RegFileReader reader(source, codepage);
    ParsedRegFile parsed;
    reader.on_warning([&parsed](const RegFileError& warning) { parsed.warnings.push_back(warning); });
    while (auto change = reader.next())
        parsed.changes.push_back(std::move(*change));
    parsed.error = reader.error();
    if (parsed.error)
        parsed.changes.clear();
    return parsed;
}

}  // namespace keywright::tool
