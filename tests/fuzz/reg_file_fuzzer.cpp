// Feeds any bytes to the registry-file reader. Besides not crashing, a file it
// accepts must survive a round trip: written back out by the writer, in every
// format that can hold it, it reads as the same changes.

#include "regfile/reg_file_reader.h"
#include "regfile/reg_file_writer.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

using keywright::tool::ParsedRegFile;
using keywright::tool::RegChange;
using keywright::tool::RegFormat;

bool same(const RegChange& a, const RegChange& b)
{
    return a.kind == b.kind && a.key.full() == b.key.full() && a.value.name == b.value.name &&
           a.value.type == b.value.type && a.value.data == b.value.data;
}

// Writes the file's key sections and values again; false when it asks for
// deletions (the writer makes none) or holds what the format cannot carry.
bool rewrite(const ParsedRegFile& parsed, RegFormat format, std::string& bytes)
{
    keywright::tool::StringOutput output;
    keywright::tool::RegFileWriter writer(output, format);
    try {
        for (const auto& change : parsed.changes) {
            if (change.kind == RegChange::Kind::create_key)
                writer.key(change.key.full());
            else if (change.kind == RegChange::Kind::set_value)
                writer.value(change.value);
            else
                return false;
        }
    } catch (const keywright::tool::Unwritable&) {
        return false;
    }
    writer.finish();
    bytes = output.text();
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const ParsedRegFile parsed =
        keywright::tool::parse_reg_file(std::string_view(reinterpret_cast<const char*>(data), size));
    if (parsed.error || parsed.changes.empty())
        return 0;
    for (const auto format : {RegFormat::utf16le, RegFormat::utf8, RegFormat::regedit4}) {
        std::string bytes;
        if (!rewrite(parsed, format, bytes))
            continue;
        const ParsedRegFile again = keywright::tool::parse_reg_file(bytes);
        if (again.error || again.changes.size() != parsed.changes.size())
            std::abort();
        for (std::size_t i = 0; i < again.changes.size(); ++i) {
            if (!same(again.changes[i], parsed.changes[i]))
                std::abort();
        }
    }
    return 0;
}
