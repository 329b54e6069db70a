/*
 * Reads a registry file's bytes from a ByteSource into raw_, decodes them to UTF-8 in text_, and
 * hands out lines, or pieces of long lines, from the front of text_. The constructor chooses the
 * decoder once, from the file's first bytes. After that, next() and rest() both go through
 * piece(), which looks for a line break, calls fill() to read and decode more when it finds none,
 * and calls take() to give out a span and move taken_ past it. next() works only between lines and
 * rest() only inside one. Once error_ is set, both return false from then on.
 */
#include "regfile/reg_lines.h"

#include <algorithm>

namespace keywright::tool {
namespace {

// The number of bytes asked of the source per read; read_raw() holds a buffer of this size on the
// stack.
constexpr std::size_t chunk_size = std::size_t{64} * 1024;
// How far into a file without a byte-order mark its first line is looked for.
constexpr std::size_t header_search_limit = std::size_t{1024} * 1024;

// A file without a mark whose first word after blanks starts with this is decoded in the code page
// instead of UTF-8.
constexpr std::string_view version4_header = "REGEDIT4";

// Line breaks count as blanks too, so a file that opens with empty lines is still recognised by
// its first word.
bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

}  // namespace

// The encoding is settled here, before any line is asked for.
RegLines::RegLines(ByteSource& source, int codepage) : source_(source), codepage_(codepage)
{
    choose_encoding();
}

// A read that gives zero bytes marks the end of the source.
bool RegLines::read_raw()
{
    char buffer[chunk_size];
    const std::size_t got = source_.read(buffer, sizeof buffer);
    raw_.append(buffer, got);
    source_ended_ = got == 0;
    return got > 0;
}

void RegLines::choose_encoding()
{
    // Enough of the file to see a mark, or the first word of its first line.
    for (;;) {
        const auto first = std::find_if_not(raw_.begin(), raw_.end(), is_blank);
        const auto seen = static_cast<std::size_t>(raw_.end() - first);
        // The loop stops once at least eight bytes are seen from the first non-blank, after 1 MiB,
        // or at the end. For example, "\r\n\r\nREGEDIT4" stops with first at 4 and seen equal to
        // 8.
        if ((first != raw_.end() && seen >= version4_header.size()) || raw_.size() >= header_search_limit ||
            !read_raw())
            break;
    }
    encoding_name_ = "UTF-8";
    if (raw_.compare(0, 2, "\xFF\xFE") == 0) {
        raw_.erase(0, 2);
        encoding_name_ = "UTF-16";
        decoder_ = std::make_unique<Converter>("UTF-8", "UTF-16LE");
        return;
    }
    // A UTF-8 mark is dropped, and the file is then decoded as UTF-8 below.
    if (raw_.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        raw_.erase(0, 3);
    } else {
        const auto first = raw_.find_first_not_of(" \t\r\n");
        if (first != std::string::npos && raw_.compare(first, version4_header.size(), version4_header) == 0) {
            encoding_name_ = "code page " + std::to_string(codepage_);
            decoder_ = Converter::from_codepage(codepage_);
            return;
        }
    }
    // Even UTF-8 goes through a converter, so it is checked by the same convert() path as the
    // other encodings.
    decoder_ = std::make_unique<Converter>("UTF-8", "UTF-8");
}

bool RegLines::fill()
{
    if (invalid_text_ || (source_ended_ && raw_.empty()))
        return false;
    if (raw_.empty() || !source_ended_)
        read_raw();
    // Text before taken_ is erased only once it is at least half of text_, so the cost of erasing
    // is spread over many lines. For example, with 100 bytes and taken_ at 60, 60 bytes go and
    // scanned_ moves from 70 to 10.
    if (taken_ > 0 && taken_ >= text_.size() / 2) {
        text_.erase(0, taken_);
        scanned_ -= taken_;
        taken_ = 0;
    }
    const auto result = decoder_->convert(raw_, text_, !source_ended_);
    // Only the bytes that convert() consumed are dropped; the rest stay in raw_ to be decoded with
    // later bytes.
    raw_.erase(0, result.consumed);
    invalid_text_ = result.invalid;
    return true;
}

bool RegLines::next(std::string_view& line, bool& complete, std::size_t most)
{
    if (error_ || in_line_)
        return false;
    return piece(line, complete, most);
}

bool RegLines::rest(std::string_view& part, bool& complete, std::size_t most)
{
    if (error_ || !in_line_)
        return false;
    return piece(part, complete, most);
}

bool RegLines::piece(std::string_view& part, bool& complete, std::size_t most)
{
    for (;;) {
        // The search starts from scanned_, so bytes already searched are not searched again.
        const std::size_t end = text_.find_first_of("\r\n", scanned_);
        // A CR at the end of what is decoded may be the first half of CR LF.
        const bool cr_undecided =
            end != std::string::npos && end + 1 == text_.size() && text_[end] == '\r' && !source_ended_;
        const bool line_ends = end != std::string::npos && !cr_undecided;
        if (line_ends && end - taken_ <= most)
            return take(part, end, end + (text_.compare(end, 2, "\r\n") == 0 ? 2 : 1), complete);
        scanned_ = end == std::string::npos ? text_.size() : end;
        // No break lies within `most` bytes, so the first `most` bytes come out as a piece, with
        // next_start equal to end and so not complete. A 25-byte line with most 10 comes as pieces
        // of 10, 10 and then 5.
        if (scanned_ - taken_ > most)
            return take(part, taken_ + most, taken_ + most, complete);
        if (fill())
            continue;
        if (invalid_text_) {
            error_ =
                RegFileError{in_line_ ? number_ : number_ + 1, "this line is not valid " + encoding_name_ + " text"};
            return false;
        }
        if (taken_ == text_.size()) {
            if (!in_line_)
                return false;
            part = {};  // a line that ended with the file just after its last piece
            complete = true;
            in_line_ = false;
            return true;
        }
        return take(part, text_.size(), text_.size(), complete);  // the last line, with no line break after it
    }
}

bool RegLines::take(std::string_view& part, std::size_t end, std::size_t next_start, bool& complete)
{
    part = std::string_view(text_).substr(taken_, end - taken_);
    if (!in_line_)
        ++number_;
    // A line is complete only when a break was skipped, or when it reaches the end of the decoded
    // text.
    complete = next_start != end || end == text_.size();
    in_line_ = !complete;
    taken_ = scanned_ = next_start;
    if (part.find('\0') == std::string_view::npos)
        return true;
    // taken_ has already moved past the line, but error_ stops all further reading.
    error_ = RegFileError{number_, "a NUL character stands in this line"};
    return false;
}

}  // namespace keywright::tool
