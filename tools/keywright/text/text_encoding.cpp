/*
 * Wraps iconv for converting between Windows code pages, UTF-8 and UTF-16LE. A Converter owns one
 * open iconv handle for its whole life. convert runs iconv through convert_by_tables, and when
 * iconv stops at input its tables reject, c1_at checks that input against the code page's C1 list
 * and converts it by hand before iconv resumes after it. codepage_charset probes both directions,
 * and a code page it cannot find falls back to CP1252.
 */
#include "text/text_encoding.h"

#include <iconv.h>

#include <cerrno>
#include <stdexcept>

namespace keywright::tool {
namespace {

iconv_t as_iconv(void* handle)
{
    // handle_ is held as void* because the header does not include iconv.h; this turns it back
    // into iconv's type.
    return static_cast<iconv_t>(handle);
}

// The bytes of the single-byte code pages that glibc's tables leave without a
// character and Windows reads as the C1 control characters of the same
// numbers (as MultiByteToWideChar answers under wine64; the others that
// Windows refuses stay refused).
std::string_view c1_bytes_of(int codepage)
{
    // Each string lists single bytes. A code page not listed gets an empty view, so its rejected
    // bytes stay invalid. String literals outlive every Converter that views them.
    switch (codepage) {
    case 874:
        return "\x81\x82\x83\x84\x86\x87\x88\x89\x8A\x8B\x8C\x8D\x8E\x8F\x90\x98\x99\x9A\x9B\x9C\x9D\x9E\x9F";
    case 1250:
        return "\x81\x83\x88\x90\x98";
    case 1251:
        return "\x98";
    case 1252:
        return "\x81\x8D\x8F\x90\x9D";
    case 1253:
        return "\x81\x88\x8A\x8C\x8D\x8E\x8F\x90\x98\x9A\x9C\x9D\x9E\x9F";
    case 1254:
        return "\x81\x8D\x8E\x8F\x90\x9D\x9E";
    case 1255:
        return "\x81\x8A\x8C\x8D\x8E\x8F\x90\x9A\x9C\x9D\x9E\x9F";
    case 1257:
        return "\x81\x83\x88\x8A\x8C\x90\x98\x9A\x9C\x9F";
    case 1258:
        return "\x81\x8A\x8D\x8E\x8F\x90\x9A\x9D\x9E";
    default:
        return {};
    }
}

}  // namespace

std::optional<std::string> codepage_charset(int codepage)
{
    // 65001 is named "UTF-8", not "CP65001".
    const std::string name = codepage == 65001 ? "UTF-8" : "CP" + std::to_string(codepage);
    // A charset that can be read but not written, or the reverse, yields nothing.
    for (const auto& [to, from] : {std::pair{"UTF-8", name.c_str()}, std::pair{name.c_str(), "UTF-8"}}) {
        iconv_t probe = iconv_open(to, from);
        if (probe == reinterpret_cast<iconv_t>(-1))
            return std::nullopt;
        iconv_close(probe);
    }
    return name;
}

Converter::Converter(const char* to, const char* from) : handle_(iconv_open(to, from))
{
    // Failure throws, so no Converter ever holds the failed handle, and the destructor always
    // closes an open one.
    if (handle_ == reinterpret_cast<void*>(-1))
        throw std::runtime_error(std::string("this system cannot convert text from ") + from + " to " + to);
}

Converter::~Converter()
{
    iconv_close(as_iconv(handle_));
}

std::unique_ptr<Converter> Converter::from_codepage(int codepage)
{
    // Falls back to CP1252 for an unknown code page, while c1_bytes_ still comes from the code
    // page asked for.
    auto converter = std::make_unique<Converter>("UTF-8", codepage_charset(codepage).value_or("CP1252").c_str());
    converter->c1_bytes_ = c1_bytes_of(codepage);
    // Decides which side c1_at inspects: the code page byte, or its UTF-8 form.
    converter->from_codepage_ = true;
    return converter;
}

std::unique_ptr<Converter> Converter::to_codepage(int codepage)
{
    auto converter = std::make_unique<Converter>(codepage_charset(codepage).value_or("CP1252").c_str(), "UTF-8");
    converter->c1_bytes_ = c1_bytes_of(codepage);
    return converter;
}

std::size_t Converter::c1_at(std::string_view input, std::size_t at) const
{
    // From a code page, the C1 character is the byte itself.
    if (from_codepage_)
        return c1_bytes_.find(input[at]) != std::string_view::npos ? 1 : 0;
    // U+0080 to U+009F in UTF-8: 0xC2 and the byte itself.
    const bool c1 =
        input.size() - at >= 2 && input[at] == '\xC2' && c1_bytes_.find(input[at + 1]) != std::string_view::npos;
    return c1 ? 2 : 0;
}

Converter::Result Converter::convert(std::string_view input, std::string& output, bool more_follows)
{
    std::size_t done = 0;
    for (;;) {
        const Result part = convert_by_tables(input.substr(done), output, more_follows);
        done += part.consumed;
        // Only an invalid stop is checked for C1. A sequence cut short while more_follows returns
        // as it stands.
        const std::size_t c1 = part.invalid ? c1_at(input, done) : 0;
        if (c1 == 0)
            return {done, part.invalid};
        // With code page 1252, byte 0x81 becomes C2 81 in UTF-8, and C2 81 becomes byte 0x81 going
        // back.
        if (from_codepage_)
            output.append("\xC2").push_back(input[done]);
        else
            output.push_back(input[done + 1]);
        done += c1;
    }
}

Converter::Result Converter::convert_by_tables(std::string_view input, std::string& output, bool more_follows)
{
    // iconv's prototype takes char**, even for input.
    char* in = const_cast<char*>(input.data());  // iconv does not write through it
    std::size_t in_left = input.size();
    // Output is gathered 16 KiB at a time. E2BIG only means the buffer filled, so its contents are
    // appended and the loop goes on.
    char buffer[16384];
    while (in_left > 0) {
        char* out = buffer;
        std::size_t out_left = sizeof buffer;
        const std::size_t rc = iconv(as_iconv(handle_), &in, &in_left, &out, &out_left);
        // Saved before append, which may change errno.
        const int error = errno;
        output.append(buffer, static_cast<std::size_t>(out - buffer));
        if (rc != static_cast<std::size_t>(-1) || error == E2BIG)
            continue;
        const std::size_t consumed = input.size() - in_left;
        // EINVAL is a sequence cut short at the end; the caller passes it again with the rest.
        // Without more_follows it counts as invalid, as EILSEQ does.
        if (error == EINVAL && more_follows)
            return {consumed, false};
        // Resets the shift state so that conversion after a rejected byte starts clean.
        iconv(as_iconv(handle_), nullptr, nullptr, nullptr, nullptr);  // back to the initial state
        return {consumed, true};
    }
    return {input.size(), false};
}

std::optional<std::string> utf8_to_utf16le(std::string_view utf8)
{
    // A new handle for each call; throws when the system cannot convert to UTF-16LE.
    Converter converter("UTF-16LE", "UTF-8");
    std::string utf16;
    // Any invalid stop, including text cut short at the end (more_follows is false), gives
    // nothing, never part of the text.
    if (converter.convert(utf8, utf16).invalid)
        return std::nullopt;
    return utf16;
}

}  // namespace keywright::tool
