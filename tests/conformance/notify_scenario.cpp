// The notification scenario: which changes wake a watch on a key
// (RegNotifyChangeKeyValue on Windows, watch_key on our service), what the
// synchronous form returns when another thread changes or deletes the key,
// and the statuses of arming. Like the conformance scenario it prints one
// line per case, must print the same on both platforms, and is checked
// against notify_expected.txt beside it on Linux.
//
// Deliberately left out: a watch whose filter lacks REG_NOTIFY_CHANGE_NAME
// on a key that is deleted, which the Windows registry keeps armed for ever
// and our service ends (the native tests check that).

#include "armed_watch.h"
#include "keywright/key.h"
#include "registry.h"
#include "support/made_up_handle.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <system_error>
#include <thread>

namespace {

using keywright::testing::ArmedWatch;

const char* const scratch_path = "Software\\KeywrightNotify";

// BOOL arguments (TRUE and FALSE are macros of the Windows headers alone).
constexpr BOOL no = 0;
constexpr BOOL yes = 1;

HKEY open_scratch(const char* path, REGSAM access = KEY_ALL_ACCESS)
{
    HKEY scratch = nullptr;
    RegCreateKeyA(HKEY_CURRENT_USER, scratch_path, &scratch);
    HKEY key = nullptr;
    RegOpenKeyExA(scratch, path, 0, access, &key);
    RegCloseKey(scratch);
    return key;
}

LONG set(HKEY key, const char* name, DWORD type, const std::string& data)
{
    return RegSetValueExA(key, name, 0, type, reinterpret_cast<const BYTE*>(data.data()),
                          static_cast<DWORD>(data.size() + 1));
}

void create(HKEY parent, const char* path)
{
    HKEY key = nullptr;
    if (RegCreateKeyA(parent, path, &key) == ERROR_SUCCESS)
        RegCloseKey(key);
}

// Deletes a key and all below it, if it is there (the layer's walk, on both platforms).
void delete_tree(HKEY parent, const char* path)
{
    std::error_code ignored;
    keywright::key_view(parent).delete_tree(path, ignored);
}

// The watched key: Watched, with the subkeys Existing and Child (which holds
// a value and the subkey Grand), and the values same and gone.
void make_fixture()
{
    delete_tree(HKEY_CURRENT_USER, scratch_path);
    HKEY scratch = nullptr;
    RegCreateKeyA(HKEY_CURRENT_USER, scratch_path, &scratch);
    HKEY watched = nullptr;
    RegCreateKeyA(scratch, "Watched", &watched);
    create(watched, "Existing");
    create(watched, "Child\\Grand");
    HKEY child = open_scratch("Watched\\Child");
    set(child, "deep", REG_SZ, "a");
    RegCloseKey(child);
    set(watched, "same", REG_SZ, "x");
    set(watched, "gone", REG_SZ, "x");
    RegCloseKey(watched);
    RegCloseKey(scratch);
}

// Runs `change` on the key at `path` below the scratch key.
template <class Change>
void on(const char* path, Change&& change)
{
    HKEY key = open_scratch(path);
    change(key);
    RegCloseKey(key);
}

struct Case {
    const char* change;
    void (*make)();
    DWORD filters;  // the filters asked about
};

constexpr DWORD every_filter =
    REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_ATTRIBUTES | REG_NOTIFY_CHANGE_LAST_SET | REG_NOTIFY_CHANGE_SECURITY;

const Case cases[] = {
    {"subkey added", [] { on("Watched", [](HKEY key) { create(key, "New"); }); }, every_filter},
    {"subkey deleted", [] { on("Watched", [](HKEY key) { RegDeleteKeyA(key, "Existing"); }); }, every_filter},
    {"existing subkey created again", [] { on("Watched", [](HKEY key) { create(key, "Existing"); }); }, every_filter},
    {"value added", [] { on("Watched", [](HKEY key) { set(key, "new", REG_SZ, "y"); }); }, every_filter},
    {"value set to other data", [] { on("Watched", [](HKEY key) { set(key, "same", REG_SZ, "y"); }); }, every_filter},
    {"value set to the same data", [] { on("Watched", [](HKEY key) { set(key, "same", REG_SZ, "x"); }); },
     every_filter},
    {"value set to the same data as another type",
     [] { on("Watched", [](HKEY key) { set(key, "same", REG_BINARY, "x"); }); }, every_filter},
    {"value deleted", [] { on("Watched", [](HKEY key) { RegDeleteValueA(key, "gone"); }); }, every_filter},
    {"missing value deleted", [] { on("Watched", [](HKEY key) { RegDeleteValueA(key, "missing"); }); }, every_filter},
    {"value read",
     [] { on("Watched", [](HKEY key) { RegQueryValueExA(key, "same", nullptr, nullptr, nullptr, nullptr); }); },
     every_filter},
    {"watched key deleted", [] { on("", [](HKEY key) { delete_tree(key, "Watched"); }); }, REG_NOTIFY_CHANGE_NAME},
    {"value set one level deeper", [] { on("Watched\\Child", [](HKEY key) { set(key, "deep", REG_SZ, "b"); }); },
     every_filter},
    {"subkey added one level deeper", [] { on("Watched\\Child", [](HKEY key) { create(key, "Other"); }); },
     every_filter},
    {"subkey deleted one level deeper", [] { on("Watched\\Child", [](HKEY key) { RegDeleteKeyA(key, "Grand"); }); },
     every_filter},
    {"subkey with a value deleted", [] { on("Watched", [](HKEY key) { delete_tree(key, "Child"); }); }, every_filter},
    {"value added two levels deeper",
     [] { on("Watched\\Child\\Grand", [](HKEY key) { set(key, "deeper", REG_SZ, "c"); }); }, every_filter},
};

const char* filter_name(DWORD filter)
{
    switch (filter) {
    case REG_NOTIFY_CHANGE_NAME:
        return "name";
    case REG_NOTIFY_CHANGE_ATTRIBUTES:
        return "attributes";
    case REG_NOTIFY_CHANGE_LAST_SET:
        return "last-set";
    default:
        return "security";
    }
}

// Which of the case's filters a watch of the key Watched fires for.
void filter_cases()
{
    for (const Case& c : cases) {
        for (const bool subtree : {false, true}) {
            std::string fired;
            for (DWORD filter = REG_NOTIFY_CHANGE_NAME; filter <= REG_NOTIFY_CHANGE_SECURITY; filter <<= 1) {
                if (!(c.filters & filter))
                    continue;
                make_fixture();
                HKEY watched = open_scratch("Watched", KEY_NOTIFY);
                ArmedWatch watch(watched, subtree, filter);
                c.make();
                if (watch.status() != ERROR_SUCCESS)
                    fired += std::string(" (arming: status ") + std::to_string(watch.status()) + ")";
                else if (watch.fired())
                    fired += std::string(" ") + filter_name(filter);
                RegCloseKey(watched);
            }
            std::printf("%s, watching %s: fires for%s\n", c.change, subtree ? "the subtree" : "the key alone",
                        fired.empty() ? " nothing" : fired.c_str());
        }
    }
}

// What arming answers.
void arming_cases()
{
    make_fixture();
    const struct {
        const char* situation;
        REGSAM access;
        DWORD filter;
    } armings[] = {
        {"a handle without KEY_NOTIFY", KEY_QUERY_VALUE | KEY_SET_VALUE, REG_NOTIFY_CHANGE_LAST_SET},
        {"filter 0", KEY_NOTIFY, 0},
        {"filter 0x100", KEY_NOTIFY, 0x100},
        {"filter 0x80000000", KEY_NOTIFY, 0x80000000},
        {"filter REG_NOTIFY_THREAD_AGNOSTIC alone", KEY_NOTIFY, REG_NOTIFY_THREAD_AGNOSTIC},
    };
    for (const auto& arming : armings) {
        HKEY key = open_scratch("Watched", arming.access);
        ArmedWatch watch(key, false, arming.filter);
        on("Watched", [](HKEY changed) { set(changed, "new", REG_SZ, "y"); });
        std::printf("arming with %s: status %ld, %s\n", arming.situation, static_cast<long>(watch.status()),
                    watch.fired() ? "fires at a value set" : "quiet at a value set");
        RegCloseKey(key);
    }
    ArmedWatch made_up(keywright::testing::made_up_handle(), false, REG_NOTIFY_CHANGE_NAME);
    std::printf("arming on a made-up handle: status %ld\n", static_cast<long>(made_up.status()));
    HKEY watched = open_scratch("Watched", KEY_NOTIFY);
    std::printf("asynchronous without an event: status %ld\n",
                static_cast<long>(RegNotifyChangeKeyValue(watched, no, REG_NOTIFY_CHANGE_NAME, nullptr, yes)));
    on("", [](HKEY scratch) { delete_tree(scratch, "Watched"); });
    std::printf("synchronous on a deleted key: status %ld\n",
                static_cast<long>(RegNotifyChangeKeyValue(watched, no, REG_NOTIFY_CHANGE_NAME, nullptr, no)));
    RegCloseKey(watched);
}

// Deletes the key Watched and all below it: a status.
LONG delete_watched()
{
    std::error_code error;
    HKEY scratch = open_scratch("");
    keywright::key_view(scratch).delete_tree("Watched", error);
    RegCloseKey(scratch);
    return error.value();
}

// The synchronous form waits for another thread's change, deletion or
// closing of the handle.
void synchronous_cases()
{
    make_fixture();
    {
        HKEY watched = open_scratch("Watched", KEY_NOTIFY);
        // Values are set until the wait returns: the first may come before it begins.
        std::atomic<bool> returned{false};
        std::thread writer([&returned] {
            for (int n = 0; !returned; ++n) {
                on("Watched", [n](HKEY key) { set(key, "counter", REG_SZ, std::to_string(n)); });
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
        const LONG status = RegNotifyChangeKeyValue(watched, no, REG_NOTIFY_CHANGE_LAST_SET, nullptr, no);
        returned = true;
        writer.join();
        std::printf("synchronous wait, values set by another thread: status %ld\n", static_cast<long>(status));
        RegCloseKey(watched);
    }
    // What ends a wait happens once: it comes once the wait has surely begun.
    const struct {
        const char* ending;
        const char* watched;
        BOOL subtree;
        LONG (*end)(HKEY watched);
    } endings[] = {
        {"watched key deleted by another thread", "Watched", no, [](HKEY) { return delete_watched(); }},
        {"parent of the watched key deleted by another thread, watching the subtree", "Watched\\Child", yes,
         [](HKEY) { return delete_watched(); }},
        {"its handle closed by another thread", "Watched", no, [](HKEY watched) { return RegCloseKey(watched); }},
    };
    for (const auto& ending : endings) {
        make_fixture();
        HKEY watched = open_scratch(ending.watched, KEY_NOTIFY);
        LONG ended = -1;
        std::thread ender([&ending, &ended, watched] {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            ended = ending.end(watched);
        });
        const LONG status = RegNotifyChangeKeyValue(watched, ending.subtree, REG_NOTIFY_CHANGE_NAME, nullptr, no);
        ender.join();
        std::printf("synchronous wait, %s (status %ld): status %ld; the waited handle closed after it: status %ld\n",
                    ending.ending, static_cast<long>(ended), static_cast<long>(status),
                    static_cast<long>(RegCloseKey(watched)));
    }
}

}  // namespace

int main()
{
    filter_cases();
    arming_cases();
    synchronous_cases();
    delete_tree(HKEY_CURRENT_USER, scratch_path);
    return 0;
}
