// The fixture of tests on store files: a private temporary directory, removed
// afterwards, and the path of a store in it. The test process itself starts on
// a private in-memory store, so that it holds no connection to a file store
// unless a test opens one.
#pragma once

#include "posix/registry_store.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace keywright::testing {

class FileStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(keywright::registry::use_store(":memory:"), ERROR_SUCCESS);
        char pattern[] = "/tmp/keywright-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        path = (dir / "registry.db").string();
    }
    void TearDown() override
    {
        keywright::registry::use_store(":memory:");
        std::filesystem::remove_all(dir);
    }

    std::filesystem::path dir;
    std::string path;
};

}  // namespace keywright::testing
