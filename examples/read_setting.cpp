// Reads a setting, with a default for when it has never been written.
//
// The number form of GetValue leaves the caller's number as it was when the
// value is missing, so the default goes in first. Opening a key that does not
// exist raises CXException: that too means "use the default".

#include "Keywright.h"

#include <cstdio>

namespace {

unsigned long read_retries(unsigned long fallback)
{
    unsigned long retries = fallback;
    try {
        CKeywright settings(HKEY_CURRENT_USER, "Software\\KeywrightExamples\\Settings", KEY_READ);
        settings.GetValue("Retries", retries);
    } catch (const CXException& e) {
        std::printf("no settings yet (%s), using the default\n", e.what());
    }
    return retries;
}

}  // namespace

int main()
{
    std::printf("retries: %lu\n", read_retries(3));

    // Store a setting of our own, then read it again.
    CKeywright settings;
    settings.Attatch(CKeywright::CreateKey(HKEY_CURRENT_USER, "Software\\KeywrightExamples\\Settings"));
    const unsigned char five[4] = {5, 0, 0, 0};  // a REG_DWORD is four bytes, lowest first
    settings.SetValue("Retries", five, sizeof five, REG_DWORD);
    std::printf("retries: %lu\n", read_retries(3));
    return 0;
}
