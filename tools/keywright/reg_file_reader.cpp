#include "reg_file.h"
#include "text_encoding.h"
#include "value_text.h"

namespace keywright::tool {
namespace {

constexpr std::string_view version5_header = "Windows Registry Editor Version 5.00";
constexpr std::string_view version4_header = "REGEDIT4";

// The file as UTF-8 text (or 8-bit text for REGEDIT4), without its byte-order mark.
std::optional<std::string> decode(std::string_view bytes)
{
    if (bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE')
        return utf16le_to_utf8(bytes.substr(2));
    if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF")
        return std::string(bytes.substr(3));
    return std::string(bytes);
}

std::vector<std::string_view> split_lines(std::string_view text)
{
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

std::string_view trim(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// Reads a file line by line; each parse step either succeeds or sets `error`.
class Parser {
public:
    explicit Parser(std::string_view text) : lines_(split_lines(text)) {}

    ParsedRegFile run()
    {
        ParsedRegFile result;
        if (!read_header()) {
            result.error = RegFileError{0, "not a registry file: it must begin with \"" + std::string(version5_header) +
                                               "\" or \"" + std::string(version4_header) + "\""};
            return result;
        }
        for (; index_ < lines_.size() && !error_; ++index_) {
            const std::string_view line = trim(lines_[index_]);
            if (line.empty() || line.front() == ';')
                continue;
            entry_line_ = line_number();
            if (line.front() == '[')
                read_key(line);
            else if (line.front() == '"' || line.front() == '@')
                read_value(line);
            else
                fail("expected a [key] or a \"name\"=value line");
        }
        if (error_)
            result.error = error_;
        else
            result.changes = std::move(changes_);
        return result;
    }

private:
    std::size_t line_number() const { return index_ + 1; }

    void fail(std::string message)
    {
        if (!error_)
            error_ = RegFileError{line_number(), std::move(message)};
    }

    bool read_header()
    {
        while (index_ < lines_.size() && trim(lines_[index_]).empty())
            ++index_;
        if (index_ == lines_.size())
            return false;
        const std::string_view header = trim(lines_[index_]);
        unicode_ = header == version5_header;
        ++index_;
        return unicode_ || header == version4_header;
    }

    void read_key(std::string_view line)
    {
        if (line.back() != ']') {
            fail("a key line must end with ']'");
            return;
        }
        std::string_view name = line.substr(1, line.size() - 2);
        const bool remove = !name.empty() && name.front() == '-';
        if (remove)
            name.remove_prefix(1);
        const auto key = parse_key_name(name);
        if (!key) {
            fail("unknown root key in [" + std::string(name) + "]");
            return;
        }
        if (key->path.empty()) {
            fail("a registry file cannot " + std::string(remove ? "delete" : "name") + " a root key on its own");
            return;
        }
        key_ = *key;
        key_deleted_ = remove;
        add(remove ? RegChange::Kind::delete_key : RegChange::Kind::create_key, {});
    }

    void read_value(std::string_view line)
    {
        if (!key_ || key_deleted_) {
            fail(key_ ? "a value cannot follow a key deletion" : "a value before any [key] line");
            return;
        }
        Value value;
        std::size_t pos = 1;
        if (line.front() == '"') {
            auto name = read_quoted(line, pos);
            if (!name)
                return;
            value.name = std::move(*name);
        }
        const std::string_view rest = trim(line.substr(pos));
        if (rest.empty() || rest.front() != '=') {
            fail("expected '=' after the value name");
            return;
        }
        read_data(trim(rest.substr(1)), value);
    }

    // A quoted string starting at line[pos - 1]; pos ends past the closing quote.
    std::optional<std::string> read_quoted(std::string_view line, std::size_t& pos)
    {
        std::string text;
        for (; pos < line.size(); ++pos) {
            const char c = line[pos];
            if (c == '"') {
                ++pos;
                return text;
            }
            if (c == '\\') {
                if (++pos == line.size())
                    break;
                if (line[pos] != '\\' && line[pos] != '"') {
                    fail(std::string("bad escape sequence \\") + line[pos] + " (only \\\\ and \\\" are known)");
                    return std::nullopt;
                }
            }
            text += line[pos];
        }
        fail("a quoted string is not closed on its line");
        return std::nullopt;
    }

    void read_data(std::string_view data, Value& value)
    {
        if (data == "-") {
            add(RegChange::Kind::delete_value, std::move(value));
        } else if (!data.empty() && data.front() == '"') {
            std::size_t pos = 1;
            auto text = read_quoted(data, pos);
            if (!text)
                return;
            if (!trim(data.substr(pos)).empty()) {
                fail("unexpected text after the closing quote");
                return;
            }
            value.type = REG_SZ;
            value.data = std::move(*text) + '\0';
            add(RegChange::Kind::set_value, std::move(value));
        } else if (data.substr(0, 6) == "dword:") {
            read_dword(data.substr(6), value);
        } else if (data.substr(0, 3) == "hex") {
            read_hex(data.substr(3), value);
        } else {
            fail("unknown value data: expected \"text\", dword:, hex: or hex(type):");
        }
    }

    void read_dword(std::string_view digits, Value& value)
    {
        if (digits.empty() || digits.size() > 8) {
            fail("dword: needs one to eight hex digits");
            return;
        }
        unsigned long number = 0;
        for (const char c : digits) {
            const int digit = hex_digit(c);
            if (digit < 0) {
                fail("bad hex digit '" + std::string(1, c) + "' in dword:");
                return;
            }
            number = number << 4 | static_cast<unsigned long>(digit);
        }
        value.type = REG_DWORD;
        for (int i = 0; i < 4; ++i)
            value.data.push_back(static_cast<char>((number >> (8 * i)) & 0xff));
        add(RegChange::Kind::set_value, std::move(value));
    }

    // After "hex": "(type):" or ":", then bytes, continued over lines ending in '\'.
    void read_hex(std::string_view spec, Value& value)
    {
        value.type = REG_BINARY;
        if (!spec.empty() && spec.front() == '(') {
            const auto close = spec.find(')');
            if (close == std::string_view::npos || close == 1 || close > 9) {
                fail("hex(type): needs a type of one to eight hex digits");
                return;
            }
            value.type = 0;
            for (const char c : spec.substr(1, close - 1)) {
                const int digit = hex_digit(c);
                if (digit < 0) {
                    fail("bad hex digit '" + std::string(1, c) + "' in hex(type):");
                    return;
                }
                value.type = value.type << 4 | static_cast<DWORD>(digit);
            }
            spec.remove_prefix(close + 1);
        }
        if (spec.empty() || spec.front() != ':') {
            fail("expected ':' after hex");
            return;
        }
        std::string list(trim(spec.substr(1)));
        while (!list.empty() && list.back() == '\\') {
            list.pop_back();
            if (++index_ == lines_.size() || trim(lines_[index_]).empty()) {
                fail("a hex line ending in '\\' has no continuation line");
                return;
            }
            list += trim(lines_[index_]);
        }
        std::string bytes;
        if (!parse_hex_list(list, bytes))
            return;
        const bool text_type = value.type == REG_SZ || value.type == REG_EXPAND_SZ || value.type == REG_MULTI_SZ;
        if (unicode_ && text_type) {
            auto narrow = bytes.size() % 2 == 0 ? utf16le_to_utf8(bytes) : std::nullopt;
            if (!narrow) {
                fail("the text of this value is not valid UTF-16");
                return;
            }
            bytes = std::move(*narrow);
        }
        value.data = std::move(bytes);
        add(RegChange::Kind::set_value, std::move(value));
    }

    bool parse_hex_list(std::string_view list, std::string& bytes)
    {
        std::size_t pos = 0;
        while (pos < list.size()) {
            const auto comma = std::min(list.find(',', pos), list.size());
            const std::string_view item = trim(list.substr(pos, comma - pos));
            const int high = item.size() == 2 ? hex_digit(item[0]) : 0;
            const int low = item.empty() ? -1 : hex_digit(item.back());
            if (item.empty() || item.size() > 2 || high < 0 || low < 0) {
                fail("bad hex byte '" + std::string(item) + "'");
                return false;
            }
            bytes.push_back(static_cast<char>(high << 4 | low));
            pos = comma + 1;
            if (comma + 1 == list.size()) {
                fail("a hex list cannot end with ','");
                return false;
            }
        }
        return true;
    }

    void add(RegChange::Kind kind, Value value)
    {
        changes_.push_back(RegChange{kind, *key_, std::move(value), entry_line_});
    }

    std::vector<std::string_view> lines_;
    std::size_t index_ = 0;
    std::size_t entry_line_ = 0;  // where the entry being read begins
    bool unicode_ = false;
    std::optional<KeyName> key_;
    bool key_deleted_ = false;
    std::vector<RegChange> changes_;
    std::optional<RegFileError> error_;
};

}  // namespace

ParsedRegFile parse_reg_file(std::string_view bytes)
{
    const auto text = decode(bytes);
    if (!text)
        return ParsedRegFile{{}, RegFileError{0, "the file begins with a UTF-16 mark but is not valid UTF-16"}};
    return Parser(*text).run();
}

}  // namespace keywright::tool
