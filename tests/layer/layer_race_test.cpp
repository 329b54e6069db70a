// The layer's reads when a value changes between the registry calls of one
// read: the recording registry (tests/recording_registry.h) runs a change
// right after the first call, on the real registry service.

#include "keywright/key.h"
#include "posix/registry_store.h"
#include "support/recording_registry.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>

using keywright::testing::RegistryCall;
using keywright::testing::RegistryRecorder;

namespace {

// The first call of a read finds a value of 300 bytes, more than the first
// buffer holds; then the value becomes `size_after` bytes, or goes.
struct Change {
    const char* situation;
    std::optional<std::size_t> size_after;  // none: deleted
};

void PrintTo(const Change& change, std::ostream* out)
{
    *out << change.situation;
}

const Change changes[] = {
    {"grows", 5000},
    {"grows a little", 301},
    {"shrinks", 10},
    {"is deleted", std::nullopt},
};

class LayerRace : public ::testing::TestWithParam<Change> {
protected:
    void SetUp() override
    {
        ASSERT_EQ(keywright::registry::use_store(":memory:"), ERROR_SUCCESS);
        key = keywright::create(HKEY_CURRENT_USER, "Race");
        key.set_binary("V", std::vector<BYTE>(300, 1));
        recorder().clear();
        recorder().after_call = [this](const RegistryCall& call) {
            if (changed || (call.function != "RegQueryValueExA" && call.function != "RegEnumValueA"))
                return;
            changed = true;
            const auto& size_after = GetParam().size_after;
            if (size_after)
                key.set_binary("V", std::vector<BYTE>(*size_after, 2));
            else
                key.delete_value("V");
        };
    }
    void TearDown() override { recorder().after_call = nullptr; }

    static RegistryRecorder& recorder() { return RegistryRecorder::instance(); }

    keywright::key key;
    bool changed = false;
};

TEST_P(LayerRace, ReadGivesTheValueAsItIsNow)
{
    std::error_code ec;
    const auto data = key.get_binary("V", ec);
    ASSERT_TRUE(changed);
    if (GetParam().size_after) {
        EXPECT_FALSE(ec) << ec.message();
        EXPECT_EQ(data, std::vector<BYTE>(*GetParam().size_after, 2));
    } else {
        EXPECT_EQ(ec, keywright::errc::not_found);
    }
}

TEST_P(LayerRace, ListingGivesTheValueAsItIsNow)
{
    std::vector<keywright::value_entry> entries;
    for (const auto& entry : key.values())
        entries.push_back(entry);
    ASSERT_TRUE(changed);
    if (GetParam().size_after) {
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].name, "V");
        EXPECT_EQ(entries[0].value, keywright::value(REG_BINARY, std::vector<BYTE>(*GetParam().size_after, 2)));
    } else {
        EXPECT_TRUE(entries.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(ValueChangedMeanwhile, LayerRace, ::testing::ValuesIn(changes), [](const auto& info) {
    std::string name = info.param.situation;
    for (auto& c : name)
        c = c == ' ' ? '_' : c;
    return name;
});

}  // namespace
