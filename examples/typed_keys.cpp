// The header-only layer (keywright/key.h) beside the class: a setting read
// with a default, typed values written, a tree listed, errors that keep the
// registry's status, and one key shared with CKeywright.

#include "Keywright.h"
#include "keywright/key.h"

#include <cstdio>
#include <string>

namespace {

const char* const example_path = "Software\\KeywrightExamples\\Layer";

// The default when the key or the value is missing; any other failure (no
// access, a value of another type) raises keywright::registry_error.
DWORD read_retries(DWORD fallback)
{
    std::error_code ec;
    const keywright::key settings = keywright::open(HKEY_CURRENT_USER, example_path, KEY_READ, ec);
    if (ec == keywright::errc::not_found)
        return fallback;
    if (ec)
        throw keywright::registry_error(ec, "open the settings");
    return settings.get_dword_or("Retries", fallback);
}

std::string describe(const keywright::value& value)
{
    switch (value.type()) {
    case REG_SZ:
    case REG_EXPAND_SZ:
        return value.as_string();
    case REG_MULTI_SZ: {
        std::string text;
        for (const auto& one : value.as_multi_string())
            text += (text.empty() ? "" : ", ") + one;
        return "[" + text + "]";
    }
    case REG_DWORD:
        return std::to_string(value.as_dword());
    case REG_QWORD:
        return std::to_string(value.as_qword());
    default:
        return std::to_string(value.data().size()) + " bytes of " + keywright::type_name(value.type());
    }
}

void list(keywright::key_view key, int depth)
{
    for (const auto& [name, value] : key.values())
        std::printf("%*s%s = %s\n", depth * 2 + 2, "", name.c_str(), describe(value).c_str());
    for (const auto& name : key.subkeys()) {
        std::printf("%*s[%s]\n", depth * 2 + 2, "", name.c_str());
        const keywright::key child = key.open(name);
        list(child, depth + 1);
    }
}

}  // namespace

int main()
{
    try {
        std::printf("retries: %lu\n", static_cast<unsigned long>(read_retries(3)));

        const keywright::key app = keywright::create(HKEY_CURRENT_USER, example_path);
        app.set_dword("Retries", 5);
        app.set_string("Name", "example");
        app.set_multi_string("Servers", {"alpha", "beta"});
        app.set_qword("Limit", 1ull << 40);
        app.create("Window").set_binary("Placement", {0x10, 0x20, 0x30});
        std::printf("retries: %lu\n", static_cast<unsigned long>(read_retries(3)));

        // Old and new code on one key: a view does not close CKeywright's key.
        CKeywright legacy(HKEY_CURRENT_USER, example_path, KEY_READ);
        std::printf("name, through CKeywright's key: %s\n",
                    keywright::key_view(legacy.GetKey()).get_string("Name").c_str());

        try {
            app.get_dword("Name");
        } catch (const keywright::registry_error& e) {
            std::printf("%s (status %ld)\n", e.what(), static_cast<long>(e.status()));
        }

        std::printf("[%s]\n", example_path);
        list(app, 0);
        return 0;
    } catch (const keywright::registry_error& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
