#include "regfile/reg_file_writer.h"
#include "common/hex.h"
#include "common/little_endian.h"
#include "common/utf8.h"
#include "text/printable.h"
#include "text/type_name.h"

#include <cstdio>

namespace keywright::tool {
namespace {

// Output is handed on in pieces of about this size, and long text converted
// in pieces of it, so that no more than one value is held whole.
constexpr std::size_t piece_size = std::size_t{64} * 1024;

// Hex data wraps as Windows wraps it: a line goes on past this many
// characters only with the first byte of a value.
constexpr std::size_t line_width = 80;

// Text that a quoted string carries: one NUL at the end and no other, so
// that it reads back byte for byte. Other control characters go in it too.
bool is_one_string(std::string_view data)
{
    return !data.empty() && data.find('\0') == data.size() - 1;
}

// Appends text as the inside of a quoted string: \ and " escaped, and line
// breaks as \n and \r, as Windows writes them; a tab and any other
// character as it is.
void append_escaped(std::string_view text, std::string& out)
{
    for (const char c : text) {
        if (c == '\n' || c == '\r') {
            out += c == '\n' ? "\\n" : "\\r";
            continue;
        }
        if (c == '\\' || c == '"')
            out += '\\';
        out += c;
    }
}

std::string quoted_name(std::string_view name)
{
    std::string out = "\"";
    append_escaped(name, out);
    return out + '"';
}

// How much of `text` from `at` makes a piece that does not end inside a
// UTF-8 sequence.
std::size_t piece_at(std::string_view text, std::size_t at)
{
    std::size_t end = std::min(text.size(), at + piece_size);
    while (end > at + 1 && end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return end - at;
}

// Appends UTF-8 text to `out` in the encoding `converter` makes (as it is
// without one). Raises Unwritable, `what` naming the text.
void encode(Converter* converter, int codepage, std::string_view utf8, const char* what, std::string& out)
{
    const std::size_t valid = utf8::valid_prefix(utf8);
    if (valid < utf8.size())
        throw Unwritable(std::string(what) + " is not valid UTF-8 text (it holds the byte " +
                         printable(utf8::character_at(utf8, valid)) + ")");
    if (converter == nullptr) {
        out += utf8;
        return;
    }
    const auto result = converter->convert(utf8, out);
    if (result.invalid)
        throw Unwritable(std::string(what) + " holds '" + std::string(utf8::character_at(utf8, result.consumed)) +
                         "', which code page " + std::to_string(codepage) +
                         " has no character for (--encoding utf-16 or utf-8 can hold any)");
}

// Hex bytes, comma-separated and wrapped onto continuation lines indented by
// two spaces. `column` counts the line's characters so far.
class HexLines {
public:
    explicit HexLines(std::size_t column) : column_(column) {}

    void add(std::string_view bytes, std::string& out)
    {
        for (const char c : bytes) {
            if (!first_) {
                // Wrap when the comma, the next byte and its comma would pass the width with the '\'.
                if (column_ + 1 + 3 + 1 > line_width) {
                    out += ",\\\r\n  ";
                    column_ = 2;
                } else {
                    out += ',';
                    ++column_;
                }
            }
            hex::append_byte(out, static_cast<unsigned char>(c), hex::Letters::lower);
            column_ += 2;
            first_ = false;
        }
    }

private:
    std::size_t column_;
    bool first_ = true;
};

}  // namespace

RegFileWriter::RegFileWriter(Output& output, RegFormat format, int codepage)
    : output_(output), format_(format), codepage_(codepage)
{
    encoder_ = format_ == RegFormat::regedit4 ? Converter::to_codepage(codepage_)
                                              : std::make_unique<Converter>("UTF-16LE", "UTF-8");
    if (format_ == RegFormat::utf16le)
        pending_ = "\xFF\xFE";
    ascii(format_ == RegFormat::regedit4 ? "REGEDIT4\r\n" : "Windows Registry Editor Version 5.00\r\n");
}

void RegFileWriter::ascii(std::string_view text)
{
    if (format_ != RegFormat::utf16le) {
        pending_ += text;
        return;
    }
    for (const char c : text) {
        pending_ += c;
        pending_ += '\0';
    }
}

void RegFileWriter::text(std::string_view utf8, const char* what)
{
    encode(format_ == RegFormat::utf8 ? nullptr : encoder_.get(), codepage_, utf8, what, pending_);
}

void RegFileWriter::flush_if_full()
{
    if (pending_.size() < piece_size)
        return;
    output_.write(pending_);
    pending_.clear();
}

void RegFileWriter::key(std::string_view full_name)
{
    if (full_name.find_first_of("\r\n") != std::string_view::npos)
        throw Unwritable("a key name cannot hold a line break in a registry file (this one holds " +
                         printable(full_name.substr(full_name.find_first_of("\r\n"), 1)) + ")");
    ascii("\r\n[");
    text(full_name, "the key name");
    ascii("]\r\n");
    flush_if_full();
}

void RegFileWriter::value(const ValueView& value)
{
    const std::string name = value.name.empty() ? "@" : quoted_name(value.name);
    if (value.type == REG_SZ && is_one_string(value.data)) {
        const std::string_view data = value.data.substr(0, value.data.size() - 1);
        text(name, "the name");
        ascii("=\"");
        for (std::size_t at = 0; at < data.size();) {
            const std::size_t length = piece_at(data, at);
            std::string piece;
            append_escaped(data.substr(at, length), piece);
            text(piece, "the text");
            flush_if_full();
            at += length;
        }
        ascii("\"\r\n");
    } else if (value.type == REG_DWORD && value.data.size() == 4) {
        char number[24];
        std::snprintf(number, sizeof number, "=dword:%08x\r\n",
                      static_cast<unsigned>(little_endian::number(value.data)));
        text(name, "the name");
        ascii(number);
    } else {
        hex_value(name, value);
    }
    flush_if_full();
}

void RegFileWriter::hex_value(const std::string& name, const ValueView& value)
{
    char prefix[24];
    if (value.type == REG_BINARY)
        std::snprintf(prefix, sizeof prefix, "=hex:");
    else
        std::snprintf(prefix, sizeof prefix, "=hex(%x):", static_cast<unsigned>(value.type));
    text(name, "the name");
    ascii(prefix);
    HexLines lines(utf8::utf16_length(name) + std::string_view(prefix).size());
    std::string hex;
    std::string encoded;
    for (std::size_t at = 0; at < value.data.size();) {
        const std::size_t length =
            is_text_type(value.type) ? piece_at(value.data, at) : std::min(piece_size, value.data.size() - at);
        std::string_view bytes = value.data.substr(at, length);
        if (is_text_type(value.type)) {
            // The bytes of the text in the file's encoding for text data: UTF-16LE, or the code page.
            encoded.clear();
            encode(encoder_.get(), codepage_, bytes, "the text", encoded);
            bytes = encoded;
        }
        hex.clear();
        lines.add(bytes, hex);
        ascii(hex);
        flush_if_full();
        at += length;
    }
    ascii("\r\n");
}

void RegFileWriter::finish()
{
    ascii("\r\n");
    output_.write(pending_);
    pending_.clear();
}

}  // namespace keywright::tool
