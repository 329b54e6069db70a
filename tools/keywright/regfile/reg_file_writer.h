// Writing registry files (.reg), a key and a value at a time, in either
// format the reader takes (see reg_file_reader.h).
#pragma once

#include "text/output.h"
#include "text/text_encoding.h"
#include "text/value.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace keywright::tool {

enum class RegFormat {
    utf16le,   // version 5, UTF-16LE with a byte-order mark, as Windows writes it
    utf8,      // version 5, UTF-8 without a byte-order mark
    regedit4,  // REGEDIT4, in an ANSI code page
};

// A name or text that the file being written cannot hold; nothing of it was
// written. what() says why, without naming the key or value.
struct Unwritable : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Writes a registry file to an output as it goes. Long hex data wraps as
// Windows wraps it: lines of at most 80 characters, counted as UTF-16 units,
// with the first byte always on the name's line.
class RegFileWriter {
public:
    RegFileWriter(Output& output, RegFormat format, int codepage = default_codepage);

    // Both raise Unwritable.
    void key(std::string_view full_name);
    void value(const ValueView& value);
    // Ends the file and writes all that is buffered.
    void finish();

private:
    void text(std::string_view utf8, const char* what);
    void ascii(std::string_view text);
    void hex_value(const std::string& name_part, const ValueView& value);
    void flush_if_full();

    Output& output_;
    RegFormat format_;
    int codepage_;
    // From UTF-8 to UTF-16LE, or to the code page of a REGEDIT4 file: the
    // encoding of the bytes of hex(1), hex(2) and hex(7) data, and of the
    // file's text unless the file is in UTF-8.
    std::unique_ptr<Converter> encoder_;
    std::string pending_;  // encoded, not yet written
};

}  // namespace keywright::tool
