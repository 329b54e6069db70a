// Listings by range-for: order, entries, sizes beyond any fixed buffer,
// temporaries, access, keys deleted underneath and entries deleted while
// they are listed.

#include "scenario.h"

#include <algorithm>
#include <iterator>
#include <string>
#include <utility>

namespace layer_scenario {
namespace {

using keywright::key;

// Four subkeys of mixed case and one leading underscore, and three values of three types, remade
// on each call by fresh().
key listed()
{
    auto list = fresh("List");
    for (const char* name : {"beta", "Alpha", "_under", "Gamma"})
        list.create(name);
    list.set_string("Name", "x");
    list.set_dword("Count", 3);
    list.set_binary("Blob", {1, 2});
    return list;
}

// As a function that hands out a key it will not let be changed.
const key listed_const()
{
    // The const return makes the returned temporary a const key, the case tested by "a const
    // temporary key lives as long as its listing".
    return listed();
}

// Takes the range by forwarding reference, so both a named range and a temporary range can be
// passed.
template <class Range>
std::string names_of(Range&& range)
{
    std::vector<std::string> names;
    for (const auto& name : range)
        names.push_back(name);
    return join(names);
}

// What a listing through a key opened with `access` gives: the error raised
// by the throwing form, and the status and count of the other.
std::string listing_without_the_right(REGSAM access, bool values)
{
    // Rebuilt first so the listing under test has three values and four subkeys to find.
    listed();
    const key limited = scratch().open("List", access);
    std::error_code ec;
    // Measures from begin() to a default-constructed end iterator; with ec the failing listing is
    // expected to give 0 entries and keep its status.
    const auto count =
        values ? std::distance(limited.values(ec).begin(), {}) : std::distance(limited.subkeys(ec).begin(), {});
    // Calling begin() alone is enough for the throwing form to raise its error.
    const auto thrown = raised([&] {
        if (values)
            limited.values().begin();
        else
            limited.subkeys().begin();
    });
    return thrown + "; " + status(ec) + ", " + std::to_string(count) + " listed";
}

}  // namespace

std::vector<Case> listing_cases()
{
    return {
        {"subkeys, in the registry's order", "[_under,Alpha,beta,Gamma]", [] { return names_of(listed().subkeys()); }},
        {"values with name, type and data", "Blob 3 0102, Count 4 03000000, Name 1 7800",
         [] {
             std::string text;
             // Types come out as numbers: 1 for the string, 4 for the DWORD, whose data 03000000
             // is little-endian, and 3 for the binary.
             for (const auto& [name, value] : listed().values())
                 text +=
                     (text.empty() ? "" : ", ") + name + " " + std::to_string(value.type()) + " " + hex(value.data());
             return text;
         }},
        {"large and small values in turn, each whole", "a 100000 x 1, b 1 x 2, c 3000 x 3, d 100000 x 4",
         [] {
             const auto mixed = fresh("Mixed");
             // Sizes alternate between large and small, so a listing that reuses one buffer from
             // entry to entry must both grow it and take the smaller sizes whole.
             const std::pair<const char*, std::size_t> sizes[] = {{"a", 100000}, {"b", 1}, {"c", 3000}, {"d", 100000}};
             BYTE fill = 0;
             for (const auto& [name, size] : sizes)
                 mixed.set_binary(name, std::vector<BYTE>(size, ++fill));
             std::string text;
             for (const auto& [name, value] : mixed.values()) {
                 const auto& data = value.data();
                 // Reports "x N" only when every byte equals the first one.
                 const bool uniform = std::all_of(data.begin(), data.end(), [&](BYTE b) { return b == data.front(); });
                 text += (text.empty() ? "" : ", ") + name + " " + std::to_string(data.size()) +
                         (uniform ? " x " + std::to_string(data.front()) : " mixed");
             }
             return text;
         }},
        {"an empty key lists nothing", "[] []",
         [] {
             const auto empty = fresh("Empty");
             std::vector<std::string> names;
             for (const auto& entry : empty.values())
                 names.push_back(entry.name);
             return names_of(empty.subkeys()) + " " + join(names);
         }},
        {"long names and large data in listings", "subkey 255, value name 3000, data 5000",
         [] {
             const auto big = fresh("Big");
             big.create(std::string(255, 'k'));
             big.set_binary(std::string(3000, 'v'), std::vector<BYTE>(5000, 7));
             // Dereferences begin() without a check against end(), since the key was just made
             // with exactly one subkey and one value.
             const auto subkey = *big.subkeys().begin();
             const auto entry = *big.values().begin();
             return "subkey " + std::to_string(subkey.size()) + ", value name " + std::to_string(entry.name.size()) +
                    ", data " + std::to_string(entry.value.data().size());
         }},
        {"a temporary key lives as long as its listing", "[_under,Alpha,beta,Gamma]",
         [] {
             listed();
             // The temporary key from open() lasts until the end of this full expression, and so
             // through the whole of names_of.
             return names_of(scratch().open("List").subkeys());
         }},
        {"a const temporary key lives as long as its listing", "[_under,Alpha,beta,Gamma] [Blob,Count,Name]",
         [] {
             std::vector<std::string> subkeys, values;
             // The key made by listed_const() is a temporary inside the range expression; before
             // C++23 only the range returned by subkeys() stays alive through the loop, so the
             // listing itself must keep the key usable.
             for (const auto& name : listed_const().subkeys())
                 subkeys.push_back(name);
             for (const auto& entry : listed_const().values())
                 values.push_back(entry.name);
             return join(subkeys) + " " + join(values);
         }},
        {"a listing into a vector", "4 subkeys, 3 values",
         [] {
             const auto list = listed();
             const auto subkeys = list.subkeys();
             // Builds the vectors from begin/end iterator pairs, the form standard containers
             // accept.
             const std::vector<std::string> names(subkeys.begin(), subkeys.end());
             const auto values = list.values();
             const std::vector<keywright::value_entry> entries(values.begin(), values.end());
             return std::to_string(names.size()) + " subkeys, " + std::to_string(entries.size()) + " values";
         }},
        {"subkeys through a key that may only set values",
         "registry_error 5: list subkeys: access denied; status 5, 0 listed",
         [] { return listing_without_the_right(KEY_SET_VALUE, false); }},
        {"values through a key that may only set values",
         "registry_error 5: list values: access denied; status 5, 0 listed",
         [] { return listing_without_the_right(KEY_SET_VALUE, true); }},
        {"values through a key that may only query values", "no error; status 0, 3 listed",
         [] { return listing_without_the_right(KEY_QUERY_VALUE, true); }},
        {"listing a key deleted through another handle", "registry_error 1018: list subkeys: the key has been deleted",
         [] {
             // `doomed` keeps an open handle while its key is deleted through the scratch key.
             const auto doomed = fresh("Doomed");
             scratch().delete_tree("Doomed");
             return raised([&] { doomed.subkeys().begin(); });
         }},
        {"deleting each subkey as it is listed skips the next, and ends", "listed [k0,k2], left [k1,k3]",
         [] {
             const auto list = fresh("Shrinking");
             for (const char* name : {"k0", "k1", "k2", "k3"})
                 list.create(name);
             std::vector<std::string> seen;
             // Deleting the current entry moves the rest down one place, so the next step lands
             // one further on: k0 is listed and deleted, k1 moves to the first place, and the
             // second place now holds k2, so k1 and k3 are skipped.
             for (const auto& name : list.subkeys()) {
                 seen.push_back(name);
                 list.delete_subkey(name);
             }
             return "listed " + join(seen) + ", left " + names_of(list.subkeys());
         }},
    };
}

}  // namespace layer_scenario
