// A program of its own that links the library and catches, in its own module,
// exceptions thrown inside the library, in every way a caller may.

#include "Keywright.h"
#include "posix/registry_store.h"

#include <gtest/gtest.h>

// Catching by value is among the cases under test.
#pragma GCC diagnostic ignored "-Wcatch-value"

namespace {

// Raises "Open key error" from inside the library.
void fail_inside_library()
{
    CKeywright key(HKEY_CURRENT_USER, "Does\\Not\\Exist", KEY_READ);
}

class ExceptionBoundary : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(keywright::registry::use_store(":memory:"), ERROR_SUCCESS); }
};

TEST_F(ExceptionBoundary, CaughtAsTheClassByReference)
{
    try {
        fail_inside_library();
        FAIL();
    } catch (CXException& e) {
        EXPECT_STREQ(e.what(), "Open key error");
        EXPECT_EQ(e.GetFunction(), "CKeywright::Open");
        EXPECT_EQ(e.GetCode(), 2);
    }
}

TEST_F(ExceptionBoundary, CaughtAsTheClassByValue)
{
    try {
        fail_inside_library();
        FAIL();
    } catch (CXException e) {
        EXPECT_STREQ(e.what(), "Open key error");
        EXPECT_EQ(e.GetCode(), 2);
    }
}

TEST_F(ExceptionBoundary, CaughtAsStdExceptionByReference)
{
    try {
        fail_inside_library();
        FAIL();
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Open key error");
        EXPECT_NE(dynamic_cast<const CXException*>(&e), nullptr);
    }
}

TEST_F(ExceptionBoundary, CaughtAsStdExceptionByValueIsSliced)
{
    try {
        fail_inside_library();
        FAIL();
    } catch (std::exception e) {
        EXPECT_STRNE(e.what(), "Open key error");
    }
}

TEST_F(ExceptionBoundary, CaughtByCatchAll)
{
    bool caught = false;
    try {
        fail_inside_library();
    } catch (...) {
        caught = true;
    }
    EXPECT_TRUE(caught);
}

}  // namespace
