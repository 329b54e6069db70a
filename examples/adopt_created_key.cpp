// Creates a key with the static CreateKey, hands it to an object with
// Attatch, and lets the object release it.
//
// CreateKey returns a key that the caller owns (null on failure, without
// raising). Attatch makes the object its owner: the caller must not release
// it afterwards. The typed GetValue raises CXException when the value is
// missing; the exception carries the file, line and function that raised it.

#include "Keywright.h"

#include <cstdio>
#include <string>
#include <vector>

int main()
{
    HKEY created = CKeywright::CreateKey(HKEY_CURRENT_USER, "Software\\KeywrightExamples\\Adopted");
    if (created == nullptr) {
        std::fprintf(stderr, "cannot create the key\n");
        return 1;
    }
    CKeywright key;
    key.Attatch(created);  // from here on, `key` releases it
    key.SetValue("Greeting", std::string("hello"));

    std::vector<char> text(64);  // the typed form needs room for the whole value
    unsigned long type = 0;
    key.GetValue("Greeting", text.data(), &type);
    std::printf("Greeting = %s (type %lu)\n", text.data(), type);

    try {
        key.GetValue("Missing", text.data(), &type);
    } catch (const CXException& e) {
        std::printf("%s: %s (code %d)\n", e.GetFunction().c_str(), e.what(), e.GetCode());
    }
    key.DeleteValue("Greeting");
    return 0;
}
