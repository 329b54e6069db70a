// A program of its own that links the library and catches, in its own module,
// an exception thrown inside the library, in every way a caller may. It runs
// on Linux and, built for Windows, under wine. Exit status 0 when every way
// behaves; each case prints one line.

#include "Keywright.h"

#include <cstdio>
#include <cstring>

// Catching by value is among the cases under test.
#pragma GCC diagnostic ignored "-Wcatch-value"

namespace {

int failures = 0;

void check(const char* how, bool ok)
{
    std::printf("%s %s\n", ok ? "ok  " : "FAIL", how);
    failures += ok ? 0 : 1;
}

// Raises "Open key error" from inside the library.
void fail_inside_library()
{
    CKeywright key(HKEY_CURRENT_USER, "Keywright\\Does\\Not\\Exist", KEY_READ);
}

bool is_the_failure(const CXException& e)
{
    return std::strcmp(e.what(), "Open key error") == 0 && e.GetFunction() == "CKeywright::Open" && e.GetCode() == 2 &&
           e.GetLine() > 0;
}

}  // namespace

int main()
{
    try {
        fail_inside_library();
        check("caught as CXException&", false);
    } catch (CXException& e) {
        check("caught as CXException&", is_the_failure(e));
    }

    try {
        fail_inside_library();
        check("caught as CXException by value", false);
    } catch (CXException e) {
        check("caught as CXException by value", is_the_failure(e));
    }

    try {
        fail_inside_library();
        check("caught as std::exception&", false);
    } catch (const std::exception& e) {
        const auto* full = dynamic_cast<const CXException*>(&e);
        check("caught as std::exception&",
              std::strcmp(e.what(), "Open key error") == 0 && full && is_the_failure(*full));
    }

    try {
        fail_inside_library();
        check("caught as std::exception by value (sliced)", false);
    } catch (std::exception e) {
        check("caught as std::exception by value (sliced)", std::strcmp(e.what(), "Open key error") != 0);
    }

    bool caught = false;
    try {
        fail_inside_library();
    } catch (...) {
        caught = true;
    }
    check("caught by catch (...)", caught);

    std::printf("%d passed, %d failed\n", 5 - failures, failures);
    return failures == 0 ? 0 : 1;
}
