// Writes a small tree of keys and values, then lists it back by index.
//
// EnumSubKey and EnumValue take an index from 0 and answer false past the
// last entry; their buffers must hold 1024 characters (and 1024 data bytes).

#include "Keywright.h"

#include <cstdio>
#include <string>

namespace {

void list(HKEY parent, const std::string& path, int depth)
{
    CKeywright key(parent, path, KEY_READ);
    char name[1024];
    char data[1024];
    unsigned long type = 0;
    for (unsigned long i = 0; key.EnumValue(i, name, data, &type); ++i) {
        const char* shown = type == REG_SZ ? data : "(not text)";
        std::printf("%*s%s = %s\n", depth * 2 + 2, "", name, shown);
    }
    for (unsigned long i = 0; key.EnumSubKey(i, name); ++i) {
        std::printf("%*s[%s]\n", depth * 2 + 2, "", name);
        list(key.GetKey(), name, depth + 1);
    }
}

}  // namespace

int main()
{
    const char* const colours[] = {"red", "green", "blue"};
    CKeywright palette;
    palette.Attatch(CKeywright::CreateKey(HKEY_CURRENT_USER, "Software\\KeywrightExamples\\Palette"));
    for (const char* colour : colours) {
        CKeywright entry;
        entry.Attatch(CKeywright::CreateKey(palette.GetKey(), colour));
        entry.SetValue("Name", std::string(colour));
        entry.SetValue("Description", "the colour " + std::string(colour));
    }
    palette.SetValue("Owner", std::string("examples"));

    std::printf("[Software\\KeywrightExamples\\Palette]\n");
    list(HKEY_CURRENT_USER, "Software\\KeywrightExamples\\Palette", 0);
    return 0;
}
