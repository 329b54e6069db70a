// The fixture of tests on store files: a private temporary directory, removed
// afterwards, and the path of a store in it. The test process itself starts on
// a private in-memory store, so that it holds no connection to a file store
// unless a test opens one.
#pragma once

#include "posix/registry_store.h"
#include "support/temporary_directory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace keywright::testing {

class FileStoreTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(keywright::registry::use_store(":memory:"), ERROR_SUCCESS); }
    // The store is let go before the directory goes.
    void TearDown() override { keywright::registry::use_store(":memory:"); }

    TemporaryDirectory temporary;
    std::filesystem::path dir = temporary.path();
    std::string path = (dir / "registry.db").string();
};

}  // namespace keywright::testing
