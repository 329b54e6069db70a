// The layer's table of cases, shared by the files that fill it and the
// program that runs it (layer_scenario.cpp).
#pragma once

#include "keywright/key.h"

#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace layer_scenario {

struct Case {
    std::string situation;
    std::string expected;  // what run() must answer, on every platform
    std::function<std::string()> run;
};

std::vector<Case> owning_cases();
std::vector<Case> value_cases();
std::vector<Case> listing_cases();
std::vector<Case> tree_cases();
std::vector<Case> info_cases();
std::vector<Case> watch_cases();

// The scratch key below HKEY_CURRENT_USER that every case works under.
keywright::key_view scratch();

// The subkey `name` of the scratch key, emptied (made when missing).
keywright::key fresh(std::string_view name);

// "status N" for a stored status, "status 0" for none.
std::string status(const std::error_code& ec);

// "registry_error N: what()" for what `operation` raised, or "no error".
template <class Operation>
std::string raised(Operation&& operation)
{
    try {
        operation();
        return "no error";
    } catch (const keywright::registry_error& e) {
        return "registry_error " + std::to_string(e.status()) + ": " + e.what();
    }
}

std::string hex(const std::vector<BYTE>& bytes);
std::string join(const std::vector<std::string>& strings);
std::vector<BYTE> bytes(std::string_view text);
std::string yes_no(bool answer);

}  // namespace layer_scenario
