#include "commands.h"
#include "key_tree.h"
#include "progress.h"
#include "reg_file.h"

#include <cstdio>
#include <fstream>
#include <iostream>

namespace keywright::tool {
namespace {

void export_tree(const KeyName& name, CKeywright& key, RegFileWriter& writer, Progress& progress)
{
    if (!writer.key(name.full()))
        fail("the key name " + name.full() + " is not valid UTF-8 and cannot be written to a registry file");
    for (const Value& value : values_of(key)) {
        if (!writer.value(value))
            fail("the value '" + value.name + "' of " + name.full() +
                 " is not valid UTF-8 text and cannot be written to a registry file");
    }
    progress.step();
    for (const std::string& sub : subkey_names(key)) {
        CKeywright child(key.GetKey(), sub, KEY_READ);
        export_tree(name.child(sub), child, writer, progress);
    }
}

// Writes beside the target and renames, so a failed export leaves no half file.
void write_file(const std::string& path, const std::string& bytes)
{
    if (path == "-") {
        std::cout.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        std::cout.flush();
        if (!std::cout)
            fail("cannot write to standard output");
        return;
    }
    const std::string temporary = path + ".partial";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.close();
        if (!out) {
            std::remove(temporary.c_str());
            fail("cannot write " + path);
        }
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        fail("cannot write " + path);
    }
}

}  // namespace

int export_command(const std::vector<std::string>& args)
{
    const Arguments arguments = parse_arguments(args, {{"encoding", true}});
    if (arguments.positional.size() != 2)
        throw UsageError("export takes a key and a file");
    const KeyName name = key_argument(arguments.positional[0]);
    const std::string encoding = arguments.value("encoding").value_or("utf-16");
    if (encoding != "utf-16" && encoding != "utf-8")
        throw UsageError("--encoding is utf-16 or utf-8");

    const auto key = open_key(name, KEY_READ);
    RegFileWriter writer(encoding == "utf-8" ? RegEncoding::utf8 : RegEncoding::utf16le);
    {
        Progress progress("exporting keys", 0);
        export_tree(name, *key, writer, progress);
    }
    write_file(arguments.positional[1], writer.finish());
    return exit_success;
}

}  // namespace keywright::tool
