/*
 * Turns command-line words into the values commands take, raising UsageError that quotes the
 * offending word through printable when it is unfit. Each function reads only its own argument or
 * the parsed Arguments, and none keeps state.
 */
#include "commands/arguments.h"

#include "common/utf8.h"
#include "text/printable.h"
#include "text/text_encoding.h"

#include <cstdlib>

namespace keywright::tool {

const std::string& file_argument(const std::string& text)
{
    if (text.empty())
        throw UsageError("an empty file name names no file (- is standard output or input)");
    return text;
}

KeyName key_argument(const std::string& text)
{
    auto name = parse_key_name(text);
    // root_choices lists the root keys accepted, for the message.
    if (!name)
        throw UsageError("'" + printable(text) + "' does not begin with a root key (" + root_choices() + ")");
    return *name;
}

int codepage_argument(const Arguments& arguments)
{
    const auto text = arguments.value("codepage");
    if (!text)
        return default_codepage;
    const bool digits =
        !text->empty() && text->size() <= 5 && text->find_first_not_of("0123456789") == std::string::npos;
    const int codepage = digits ? std::atoi(text->c_str()) : 0;
    if (codepage == 0 || !codepage_charset(codepage))
        throw UsageError("--codepage '" + printable(*text) +
                         "' is not a code page this system can convert (for example 1252, 1251, 1250, 932, 65001)");
    return codepage;
}

std::chrono::milliseconds seconds_argument(std::string_view text, std::string_view what)
{
    // Whole seconds and at most three decimals: a millisecond is as fine as a wait goes.
    const std::size_t point = text.find('.');
    const std::string_view whole = text.substr(0, point);
    const std::string_view decimals = point == std::string_view::npos ? "" : text.substr(point + 1);
    const auto digits = [](std::string_view part) {
        return part.find_first_not_of("0123456789") == std::string_view::npos;
    };
    // Refused: ".5" (no whole part), "1." (a point without decimals), "0.1234" (four decimals),
    // "1000000" (seven digits), and signs or spaces.
    if (whole.empty() || whole.size() > 6 || decimals.size() > 3 || !digits(whole) || !digits(decimals) ||
        (point != std::string_view::npos && decimals.empty()))
        throw UsageError(std::string(what) + " takes a number of seconds (30, 0.5, up to 999999), not '" +
                         printable(text) + "'");
    // Whole seconds are at most 999999, so ms is at most 999999999, well within long long.
    long long ms = std::atoll(std::string(whole).c_str()) * 1000;
    std::string fraction(decimals);
    // Padding on the right gives the decimals as milliseconds: "0.5" becomes "500", so 500 ms, and
    // "2.25" gives 2000 + 250 = 2250 ms.
    fraction.resize(3, '0');
    ms += std::atoll(fraction.c_str());
    return std::chrono::milliseconds(ms);
}

void require_utf8(std::string_view argument, const char* what)
{
    const std::size_t valid = utf8::valid_prefix(argument);
    if (valid < argument.size())
        throw UsageError(std::string(what) + " '" + printable(argument) + "' is not valid UTF-8 text (the byte " +
                         printable(argument.substr(valid, 1)) + ")");
}

std::optional<std::string> value_argument(const Arguments& arguments)
{
    at_most_one_of(arguments, {"value", "default"});
    if (arguments.has("default"))
        return std::string();
    return arguments.value("value");
}

std::string output_format(const Arguments& arguments)
{
    // Without --format, "text".
    std::string format = arguments.value("format").value_or("text");
    if (format != "text" && format != "json" && format != "jsonl")
        throw UsageError("--format is text, json or jsonl");
    return format;
}

std::string value_label(std::string_view name)
{
    // An empty name is the default value; any other is shown through shortened.
    return name.empty() ? "default value" : "value '" + shortened(name) + "'";
}

}  // namespace keywright::tool
