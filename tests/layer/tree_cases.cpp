// Deleting keys: one key, a whole tree, a missing one, the key itself, and
// the registry's refusal to delete a key that has subkeys.

#include "scenario.h"

#include <string>
#include <thread>

namespace layer_scenario {
namespace {

// A small tree with values at every level.
void plant(std::string_view name)
{
    // The root gets a value of its own, so deleting the tree also has to remove a key that holds
    // data and not only its subkeys.
    const auto root = fresh(name);
    root.set_string("At", "root");
    // Creating "A\\A1\\A11" makes A and A1 on the way, so the root ends up with the subkeys A and
    // B; that is what makes a plain delete_subkey of it refuse.
    for (const char* path : {"A\\A1\\A11", "A\\A2", "B"})
        root.create(path).set_dword("Depth", 1);
}

// `name` is relative to scratch() and may be a path of several levels, such as "Tree\\A\\A1".
std::string outcome_of(bool answer, const std::error_code& ec, std::string_view name)
{
    // Whether the key is there is checked after the call has returned, so the text reads, for
    // example, "no, status 87, still there": the answer, then the status, then what the registry
    // now holds, in the order the expected strings use.
    return yes_no(answer) + ", " + status(ec) + (scratch().contains_subkey(name) ? ", still there" : ", gone");
}

}  // namespace

std::vector<Case> tree_cases()
{
    // Each entry pairs a description, the expected text and a lambda that builds the observed text
    // in the same format.
    return {
        {"delete_subkey of a key with subkeys", "no, status 5, still there",
         [] {
             plant("Tree");
             std::error_code ec;
             return outcome_of(scratch().delete_subkey("Tree", ec), ec, "Tree");
         }},
        {"delete_subkey of a key without subkeys", "yes, status 0, gone",
         [] {
             fresh("Leaf");
             std::error_code ec;
             return outcome_of(scratch().delete_subkey("Leaf", ec), ec, "Leaf");
         }},
        {"delete_tree", "yes, status 0, gone",
         [] {
             plant("Tree");
             std::error_code ec;
             return outcome_of(scratch().delete_tree("Tree", ec), ec, "Tree");
         }},
        {"delete_tree of a missing key", "no, status 0, gone",
         [] {
             std::error_code ec;
             // A missing key answers no while the status stays 0, so a caller can tell "nothing to
             // delete" from a failure.
             return outcome_of(scratch().delete_tree("Missing", ec), ec, "Missing");
         }},
        {"delete_tree of a path of several levels deletes the last", "yes, status 0, gone, A kept",
         [] {
             plant("Tree");
             std::error_code ec;
             // Only A1 and its own subkey A11 are deleted; the check on its sibling A2 shows that
             // the keys above it stay.
             return outcome_of(scratch().delete_tree("Tree\\A\\A1", ec), ec, "Tree\\A\\A1") +
                    (scratch().contains_subkey("Tree\\A\\A2") ? ", A kept" : ", A lost");
         }},
        {"delete_tree and delete_subkey refuse the empty path (it would name the key itself)",
         "no, status 87, still there; no, status 87, still there",
         [] {
             plant("Tree");
             std::error_code tree, subkey;
             // The key is opened so that the empty path can be passed relative to it; from there
             // the empty path names the opened key itself.
             const auto key = scratch().open("Tree");
             return outcome_of(key.delete_tree("", tree), tree, "Tree") + "; " +
                    outcome_of(key.delete_subkey("", subkey), subkey, "Tree");
         }},
        {"delete_tree while another thread deletes every other leaf, or the same tree",
         "yes, status 0, gone, in every round",
         [] {
             // Rounds alternate by parity. In odd rounds both threads delete the whole tree. In
             // even rounds the other thread deletes every second leaf while this thread deletes
             // the tree.
             for (int round = 0; round < 20; ++round) {
                 {
                     // The inner block ends `tree`'s lifetime before the race starts, so the test
                     // holds none of the tree's keys open while it is deleted.
                     const auto tree = fresh("Raced");
                     // Each leaf gets a subkey, so deleting a leaf has to recurse as well. The
                     // names run from Leaf1000 to Leaf1199, all with the same number of digits.
                     for (int leaf = 0; leaf < 200; ++leaf)
                         tree.create("Branch\\Leaf" + std::to_string(1000 + leaf) + "\\Below");
                 }
                 std::error_code others;
                 // It starts as true because even rounds never assign it, so `answer &&
                 // other_answer` then depends on this thread's answer alone.
                 bool other_answer = true;
                 std::thread other([&] {
                     if (round % 2 == 1) {
                         other_answer = scratch().delete_tree("Raced", others);
                         return;
                     }
                     std::error_code ignored;
                     // The leaves 1000, 1002, … 1198 are deleted: 100 deletions that race with the
                     // enumeration inside this thread's delete_tree.
                     for (int leaf = 0; leaf < 200; leaf += 2)
                         scratch().delete_tree("Raced\\Branch\\Leaf" + std::to_string(1000 + leaf), ignored);
                 });
                 std::error_code ec;
                 const bool answer = scratch().delete_tree("Raced", ec);
                 other.join();
                 // Two delete_tree calls on the same tree: one that finds it
                 // already gone rightly answers no, but not both.
                 const bool answered = round % 2 == 1 ? answer || other_answer : answer && other_answer;
                 // Any round that fails stops the case and reports the round number together with
                 // both threads' answers and statuses.
                 if (!answered || ec || others || scratch().contains_subkey("Raced"))
                     return "round " + std::to_string(round) + ": " + outcome_of(answer, ec, "Raced") +
                            "; the other: " + yes_no(other_answer) + ", " + status(others);
             }
             return std::string("yes, status 0, gone, in every round");
         }},
        {"delete_tree through a key opened for reading", "yes, status 0, gone",
         [] {
             plant("Tree");
             std::error_code ec;
             // The handle carries KEY_READ alone, and the case expects delete_tree through it to
             // succeed all the same.
             const auto reader = keywright::open(HKEY_CURRENT_USER, "Software\\KeywrightLayerTest", KEY_READ);
             return outcome_of(reader.delete_tree("Tree", ec), ec, "Tree");
         }},
        {"delete_tree, raising", "registry_error 87: delete tree \"A\\0B\": invalid parameter",
         [] { return raised([] { scratch().delete_tree(std::string_view("A\0B", 3)); }); }},
        {"a registry failure caught as std::system_error keeps the status", "keywright registry 2",
         [] {
             try {
                 // The overload without a std::error_code throws; catching it by the standard base
                 // shows that the status survives there, as value 2 in the "keywright registry"
                 // category.
                 scratch().open("Missing");
                 return std::string("no error");
             } catch (const std::system_error& e) {
                 return std::string(e.code().category().name()) + " " + std::to_string(e.code().value());
             }
         }},
    };
}

}  // namespace layer_scenario
