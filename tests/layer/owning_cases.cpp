// Owning keys and views: each handle closed once, adopted and handed out,
// and mixed with CKeywright. Opening and creating.

#include "Keywright.h"
#include "scenario.h"

#include <type_traits>
#include <utility>

namespace layer_scenario {
namespace {

using keywright::key;
using keywright::key_view;

// A view of a temporary key would name a handle closed at the end of the
// statement: none can be made, while a named key gives one.
static_assert(!std::is_convertible_v<key, key_view> && !std::is_constructible_v<key_view, key>);
// A const temporary is refused as well, so no view can outlive a key that is about to close.
static_assert(!std::is_convertible_v<const key, key_view> && !std::is_constructible_v<key_view, const key>);
// Named keys, const or not, convert to views.
static_assert(std::is_convertible_v<key&, key_view> && std::is_convertible_v<const key&, key_view>);
// Detection idiom: the specialisation below is chosen only when view() can be called on an
// expression of type Key.
template <typename Key, typename = void>
constexpr bool has_view = false;
template <typename Key>
constexpr bool has_view<Key, std::void_t<decltype(std::declval<Key>().view())>> = true;
// declval of a non-reference type gives an rvalue, so view() must be unavailable on temporary keys
// and available on const lvalues.
static_assert(!has_view<key> && !has_view<const key> && has_view<const key&>);

// A handle made with the registry call itself, that the case then hands on.
HKEY raw_handle(const char* path)
{
    // Stays null if RegCreateKeyA fails; the call opens the key when it already exists.
    HKEY handle = nullptr;
    RegCreateKeyA(scratch().get(), path, &handle);
    return handle;
}

std::string close_status(HKEY handle)
{
    // Reports RegCloseKey's own return value, so a second close shows whether the key had already
    // closed the handle.
    return "status " + std::to_string(RegCloseKey(handle));
}

}  // namespace

std::vector<Case> owning_cases()
{
    return {
        {"a new key holds no handle", "empty", [] { return key() ? "holds one" : "empty"; }},
        {"a key closes its handle when destroyed (closing again)", "status 6",
         [] {
             // The key takes the handle and closes it at the end of the inner block; the expected
             // status 6 comes from closing it again.
             const HKEY handle = raw_handle("Owned");
             {
                 const key owner(handle);
             }
             return close_status(handle);
         }},
        {"a handle handed out with release stays open (closing it)", "status 0",
         [] {
             key owner(raw_handle("Owned"));
             const HKEY handed_out = owner.release();
             // release() both hands out the handle and empties `owner`, so no ", still held" is
             // expected.
             return close_status(handed_out) + (owner ? ", still held" : "");
         }},
        {"a moved key: the source is empty, the target works", "source empty, target sees Owned",
         [] {
             // An empty path opens the scratch key itself, through a new handle the move can
             // carry.
             key source = scratch().open("");
             const key target = std::move(source);
             // NOLINTNEXTLINE(bugprone-use-after-move): what a move leaves behind is under test
             return std::string(source ? "source holds" : "source empty") +
                    (target.contains_subkey("Owned") ? ", target sees Owned" : ", target lost");
         }},
        {"move assignment closes the key it replaces (closing it again)", "status 6",
         [] {
             const HKEY replaced = raw_handle("Owned");
             key owner(replaced);
             // Assigning a new key must close the `replaced` handle, so closing it again is
             // expected to fail with status 6.
             owner = scratch().open("Owned");
             return close_status(replaced);
         }},
        {"reset to the handle already held keeps it open (closing it)", "status 0",
         [] {
             const HKEY handle = raw_handle("Owned");
             key owner(handle);
             // Resetting to the handle already held must not close it; release() then hands it out
             // so it can be closed once, with status 0.
             owner.reset(handle);
             return close_status(owner.release());
         }},
        {"close reports the registry's answer and empties the key", "status 0, empty",
         [] {
             key owner = scratch().open("Owned");
             std::error_code ec;
             owner.close(ec);
             // close() is expected to leave the key empty after reporting status 0.
             return status(ec) + (owner ? ", holds one" : ", empty");
         }},
        {"close of an empty key does nothing", "status 0",
         [] {
             key owner;
             std::error_code ec;
             owner.close(ec);
             return status(ec);
         }},
        {"a view of CKeywright's key leaves it open for CKeywright", "5",
         [] {
             // Attatch is spelled as the class declares it.
             CKeywright legacy;
             legacy.Attatch(CKeywright::CreateKey(scratch().get(), "Legacy"));
             {
                 // The view sets a value and is destroyed at the end of the block without closing
                 // the handle, so the read through `legacy` afterwards still works.
                 key_view(legacy.GetKey()).set_dword("Count", 5);
             }
             unsigned long count = 0;
             legacy.GetValue("Count", count);
             return std::to_string(count);
         }},
        {"CKeywright adopts a released key", "released, hello",
         [] {
             key owner = scratch().create("Legacy");
             CKeywright legacy;
             // Ownership moves to `legacy`, which closes the handle; `owner` must hold nothing
             // afterwards.
             legacy.Attatch(owner.release());
             legacy.SetValue("Text", std::string("hello"));
             return std::string(owner ? "held" : "released") + ", " + scratch().open("Legacy").get_string("Text");
         }},
        {"a key adopts CKeywright::CreateKey's handle", "REG_SZ",
         [] {
             // Relies on the case before having set "Text" in Legacy; the cases share the scratch
             // key and run in table order.
             const key adopted(CKeywright::CreateKey(scratch().get(), "Legacy"));
             return keywright::type_name(adopted.value_type("Text"));
         }},
        {"open a missing key", "registry_error 2: open key \"Missing\": no such key or value",
         [] { return raised([] { scratch().open("Missing"); }); }},
        {"open a missing key, status kept", "status 2, empty",
         [] {
             std::error_code ec;
             const key missing = scratch().open("Missing", KEY_READ, ec);
             return status(ec) + (missing ? ", holds one" : ", empty") +
                    (ec == keywright::errc::not_found ? "" : ", not errc::not_found");
         }},
        {"open through keywright::open from a root", "yes",
         [] {
             const key opened = keywright::open(HKEY_CURRENT_USER, "Software\\KeywrightLayerTest");
             // Relies on Legacy having been made by the cases above.
             return yes_no(opened.contains_subkey("Legacy"));
         }},
        {"create several levels; contains_subkey of one and of a missing one", "yes no",
         [] {
             // Makes all three levels with one call.
             scratch().create("Levels\\A\\B");
             // The lowercase path must find the key, so names are expected to match regardless of
             // case.
             return yes_no(scratch().contains_subkey("levels\\a\\b")) + " " +
                    yes_no(scratch().contains_subkey("Levels\\A\\C"));
         }},
        {"create with a leading separator", "status 161",
         [] {
             std::error_code ec;
             scratch().create("\\Bad", ec);
             return status(ec);
         }},
        {"a path holding a NUL is refused", "status 87, nothing made",
         [] {
             std::error_code ec;
             // The explicit length of 10 keeps the embedded NUL; a plain literal would end at it.
             scratch().create(std::string_view("Nul\0Inside", 10), ec);
             // Checks that not even the part before the NUL was made.
             return status(ec) + (scratch().contains_subkey("Nul") ? ", Nul made" : ", nothing made");
         }},
        {"write through a key opened for reading", "status 5",
         [] {
             std::error_code ec;
             // KEY_READ gives no right to set values, so the write is expected to store status 5;
             // the opened temporary closes at the end of the statement.
             scratch().open("Levels", KEY_READ).set_dword("Denied", 1, ec);
             return status(ec);
         }},
        {"operations on an empty key", "registry_error 6: read value \"Any\": not an open key",
         [] { return raised([] { key().get_string("Any"); }); }},
    };
}

}  // namespace layer_scenario
