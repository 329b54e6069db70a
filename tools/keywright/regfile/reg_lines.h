// The lines of a registry file as UTF-8 text, read a piece at a time.
//
// The encoding is read from the file: a UTF-16LE or UTF-8 byte-order mark
// says it; without one, a "REGEDIT4" file is in an ANSI code page and any
// other is UTF-8. A line ends at CR LF, LF or a lone CR. Text that is not
// valid in its encoding, and a NUL character, stop the reading with an error
// on their line.
#pragma once

#include "files/input_file.h"
#include "text/text_encoding.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace keywright::tool {

struct RegFileError {
    std::size_t line;  // 0 when the file as a whole is wrong
    std::string message;
};

class RegLines {
public:
    RegLines(ByteSource& source, int codepage);

    // The next line, without its line break, valid until the next call;
    // false at the end of the file or at an error. A line longer than `most`
    // bytes comes in pieces: this gives the first, with `complete` false,
    // and rest() the others, the last with `complete` true.
    bool next(std::string_view& line, bool& complete, std::size_t most = std::string::npos);
    bool rest(std::string_view& part, bool& complete, std::size_t most = std::string::npos);
    // The number of the line last returned, from 1.
    std::size_t number() const { return number_; }
    const std::optional<RegFileError>& error() const { return error_; }

private:
    void choose_encoding();
    bool fill();
    bool read_raw();
    bool piece(std::string_view& part, bool& complete, std::size_t most);
    // Gives text_[taken_, end); what follows starts at next_start.
    bool take(std::string_view& part, std::size_t end, std::size_t next_start, bool& complete);

    ByteSource& source_;
    int codepage_;
    std::string encoding_name_;  // for messages: "UTF-8", "UTF-16", "code page 1252"
    std::unique_ptr<Converter> decoder_;
    std::string raw_;  // bytes read and not yet decoded
    bool source_ended_ = false;
    bool invalid_text_ = false;  // decoding stopped at text not valid in the encoding
    std::string text_;           // decoded text; lines are taken from its front
    std::size_t taken_ = 0;      // text_ before this is done with
    std::size_t scanned_ = 0;    // text_ before this holds no line break past taken_
    std::size_t number_ = 0;
    bool in_line_ = false;  // a piece of a line was given, not yet its end
    std::optional<RegFileError> error_;
};

}  // namespace keywright::tool
