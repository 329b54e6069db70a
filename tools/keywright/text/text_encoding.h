// Text encodings: the UTF-8 that the store holds, the UTF-16LE of version 5
// registry files, and the ANSI code pages of REGEDIT4 files.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace keywright::tool {

// Windows-1252: the ANSI code page of the systems that write REGEDIT4 files.
inline constexpr int default_codepage = 1252;

// The character set iconv knows a Windows code page by ("CP1252"; 65001 is
// "UTF-8"), or nothing when this system cannot convert from and to it.
std::optional<std::string> codepage_charset(int codepage);

// One direction of conversion between two character sets, kept open for many
// calls. Raises std::runtime_error when the system does not know the pair.
class Converter {
public:
    Converter(const char* to, const char* from);
    ~Converter();
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    // From the text of Windows code page `codepage` to UTF-8, or back (one
    // that codepage_charset() knows). The bytes that the system's tables leave
    // without a character and Windows reads as the C1 control characters of
    // the same numbers (in code page 1252: 0x81, 0x8D, 0x8F, 0x90 and 0x9D, as
    // U+0081 and so on; likewise in 874 and 1250 to 1258) convert so, both ways.
    static std::unique_ptr<Converter> from_codepage(int codepage);
    static std::unique_ptr<Converter> to_codepage(int codepage);

    struct Result {
        std::size_t consumed;  // input bytes converted
        bool invalid;          // stopped at input[consumed], which has no conversion
    };
    // Appends the conversion of `input` to `output`. A sequence cut short at
    // the end is left unconsumed when `more_follows`, and is invalid otherwise.
    Result convert(std::string_view input, std::string& output, bool more_follows = false);

private:
    Result convert_by_tables(std::string_view input, std::string& output, bool more_follows);
    // The length of the C1 byte, or the UTF-8 of a C1 character, at input[at]; 0 for anything else.
    std::size_t c1_at(std::string_view input, std::size_t at) const;

    void* handle_;
    std::string_view c1_bytes_;  // of the code page converted from or to
    bool from_codepage_ = false;
};

// UTF-8 to UTF-16LE bytes; nothing when the text is not valid UTF-8.
std::optional<std::string> utf8_to_utf16le(std::string_view utf8);

}  // namespace keywright::tool
