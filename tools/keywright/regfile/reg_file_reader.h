// Reading registry files (.reg): what one asks for, a change at a time.
//
// Two formats: "Windows Registry Editor Version 5.00" (usually UTF-16LE with a
// byte-order mark, sometimes UTF-8) and "REGEDIT4" (text in an ANSI code
// page). The hex data of text types (hex(1), hex(2), hex(7)) is UTF-16LE in
// version 5 files and in the code page in REGEDIT4 files; the store keeps
// text as UTF-8, so it is converted both ways.
#pragma once

#include "files/input_file.h"
#include "regfile/reg_lines.h"
#include "text/key_name.h"
#include "text/text_encoding.h"
#include "text/value.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace keywright::tool {

// One change a registry file asks for.
struct RegChange {
    enum class Kind { create_key, delete_key, set_value, delete_value };
    Kind kind = Kind::create_key;
    KeyName key;
    Value value;           // set_value: name, type, data; delete_value: name
    std::size_t line = 0;  // where it begins in the file, from 1
};

// Reads a registry file one change at a time, holding no more of it than the
// change being read.
class RegFileReader {
public:
    // `codepage` is the ANSI code page of REGEDIT4 text; it must be one that
    // codepage_charset() knows.
    explicit RegFileReader(ByteSource& source, int codepage = default_codepage);

    // The next change; nothing at the end of the file or at its first error.
    std::optional<RegChange> next();
    // Set when reading stopped at an error: the file cannot be used.
    const std::optional<RegFileError>& error() const { return error_; }
    // Called for each line that Windows accepts though it is not as Windows
    // writes it (a hex list ending in ',' or in a '\\' on the file's last
    // line, a value outside any key, text after a key's ']'): the line is
    // read as Windows reads it, and the message says how.
    void on_warning(std::function<void(const RegFileError&)> warn) { warn_ = std::move(warn); }

private:
    bool read_header();
    // The rest of a line that came in pieces: whole into long_line_, or skipped.
    bool whole_line(std::string_view first, bool& complete);
    bool skip_rest_of_line(bool& complete);
    std::optional<RegChange> read_key(std::string_view line);
    std::optional<RegChange> read_value(std::string_view line, bool complete);
    std::optional<RegChange> read_data(std::string_view data, Value& value);
    std::optional<RegChange> read_dword(std::string_view digits, Value& value);
    std::optional<RegChange> read_hex(std::string_view rest, bool complete, Value& value);
    // False at an error; `ended` when the file ends instead.
    bool next_continuation(std::string_view& text, bool& complete, bool& ended);
    bool decode_text_data(std::string& bytes);
    std::optional<std::string> read_quoted(std::string_view line, std::size_t& pos);
    RegChange change(RegChange::Kind kind, Value value) const;
    std::nullopt_t fail(std::string message) { return fail_at(lines_.number(), std::move(message)); }
    std::nullopt_t fail_at(std::size_t line, std::string message);
    void warn(std::size_t line, std::string message);

    RegLines lines_;
    int codepage_;
    bool started_ = false;
    bool version4_ = false;
    std::optional<KeyName> key_;
    bool key_deleted_ = false;
    std::size_t entry_line_ = 0;                    // where the entry being read begins
    std::string long_line_;                         // a line read whole from its pieces
    std::unique_ptr<Converter> text_data_decoder_;  // of hex(1), hex(2), hex(7) data, once there is some
    std::optional<RegFileError> error_;
    std::function<void(const RegFileError&)> warn_;
};

// A whole file read at once, for tests and fuzzing.
struct ParsedRegFile {
    std::vector<RegChange> changes;
    std::optional<RegFileError> error;  // set when the file cannot be used
    std::vector<RegFileError> warnings;
};
ParsedRegFile parse_reg_file(std::string_view bytes, int codepage = default_codepage);

}  // namespace keywright::tool
