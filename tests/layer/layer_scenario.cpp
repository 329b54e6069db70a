// The keywright layer's cases: one table, run on our registry service
// natively and on the Windows registry (under wine64) when built for Windows.
// Each case prints "<situation>: <outcome>" and carries the outcome it must
// have; a case with another one is marked "(expected: ...)" and the program
// exits with 1. The Windows test also compares both outputs line for line.

#include "scenario.h"

#include "common/hex.h"

#include <cstdio>

namespace layer_scenario {
namespace {

const char* const scratch_path = "Software\\KeywrightLayerTest";
keywright::key scratch_key;

}  // namespace

keywright::key_view scratch()
{
    return scratch_key;
}

keywright::key fresh(std::string_view name)
{
    scratch().delete_tree(name);
    return scratch().create(name);
}

std::string status(const std::error_code& ec)
{
    return "status " + std::to_string(ec.value());
}

std::string hex(const std::vector<BYTE>& bytes)
{
    const std::string text = keywright::hex::bytes({reinterpret_cast<const char*>(bytes.data()), bytes.size()},
                                                   keywright::hex::Letters::lower);
    return text.empty() ? "(empty)" : text;
}

std::string join(const std::vector<std::string>& strings)
{
    std::string text = "[";
    for (const auto& one : strings)
        text += (text.size() > 1 ? "," : "") + one;
    return text + "]";
}

std::vector<BYTE> bytes(std::string_view text)
{
    return {text.begin(), text.end()};
}

std::string yes_no(bool answer)
{
    return answer ? "yes" : "no";
}

}  // namespace layer_scenario

int main()
{
    using namespace layer_scenario;
    const keywright::key_view user(HKEY_CURRENT_USER);
    std::error_code ec;
    user.delete_tree(scratch_path, ec);  // left behind by an earlier run
    scratch_key = user.create(scratch_path, ec);
    if (ec) {
        std::printf("cannot create HKEY_CURRENT_USER\\%s: %s\n", scratch_path, ec.message().c_str());
        return 1;
    }

    int failures = 0;
    for (const auto& group :
         {owning_cases(), value_cases(), listing_cases(), tree_cases(), info_cases(), watch_cases()}) {
        for (const auto& one : group) {
            std::string outcome;
            try {
                outcome = one.run();
            } catch (const std::exception& e) {
                outcome = std::string("unexpected exception: ") + e.what();
            }
            const bool as_expected = outcome == one.expected;
            std::printf("%s: %s%s%s\n", one.situation.c_str(), outcome.c_str(),
                        as_expected ? "" : " (expected: ", as_expected ? "" : (one.expected + ")").c_str());
            failures += as_expected ? 0 : 1;
        }
    }

    scratch_key.reset();
    user.delete_tree(scratch_path, ec);
    if (ec || user.contains_subkey(scratch_path, ec)) {
        std::printf("cannot delete HKEY_CURRENT_USER\\%s\n", scratch_path);
        ++failures;
    }
    if (failures > 0)
        std::printf("%d cases differ from what they must answer\n", failures);
    return failures > 0 ? 1 : 0;
}
