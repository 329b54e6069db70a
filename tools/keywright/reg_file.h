// Registry files (.reg): what one asks for, read from its bytes or written.
//
// Two formats: "Windows Registry Editor Version 5.00" (usually UTF-16LE with a
// byte-order mark, sometimes UTF-8) and "REGEDIT4" (8-bit text). In version
// 5 files the hex data of text types (hex(1), hex(2), hex(7)) is UTF-16LE;
// the store keeps text as UTF-8, so it is converted both ways.
#pragma once

#include "key_name.h"
#include "key_tree.h"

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
    Value value;       // set_value: name, type, data; delete_value: name
    std::size_t line;  // where it stands in the file, from 1
};

struct RegFileError {
    std::size_t line;  // 0 when the file as a whole is wrong
    std::string message;
};

struct ParsedRegFile {
    std::vector<RegChange> changes;
    std::optional<RegFileError> error;  // set when the file cannot be used
};

// Reads a whole file; on the first bad line stops with its error.
ParsedRegFile parse_reg_file(std::string_view bytes);

enum class RegEncoding { utf16le, utf8 };

// Writes a version 5 registry file, one key section at a time.
class RegFileWriter {
public:
    explicit RegFileWriter(RegEncoding encoding) : encoding_(encoding) {}

    // Both return false, writing nothing, when a name or text is not valid
    // UTF-8 and so has no place in a registry file.
    bool key(const std::string& full_name);
    bool value(const Value& value);
    // The file's bytes, in its encoding.
    std::string finish() const;

private:
    RegEncoding encoding_;
    std::string text_ = "Windows Registry Editor Version 5.00\r\n";
};

}  // namespace keywright::tool
