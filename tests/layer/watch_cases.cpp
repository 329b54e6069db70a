// Watching keys: which changes end a wait, a change made before the wait,
// the watch armed again after each, the end of a watch at the key's
// deletion, the descriptor (or event) an event loop waits on, and the
// watcher's thread. (A watcher told of its key's deletion by another
// process: layer_watch_test.cpp.)

#include "keywright/watch.h"
#include "scenario.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#ifndef _WIN32
#include <poll.h>
#endif

namespace layer_scenario {
namespace {

using namespace std::chrono_literals;

// Long enough for a change to be seen on a loaded machine, and only ever
// waited out when a case expects no change: those wait `quiet`.
constexpr auto seen = 10s;
// Cases that expect no change wait only this long, so a change arriving later would not be seen by
// them.
constexpr auto quiet = 200ms;

std::string waited(keywright::watch& watch, std::chrono::milliseconds timeout)
{
    std::error_code ec;
    // An error, such as the watched key being deleted, is reported as its status rather than as
    // changed or no change.
    const bool changed = watch.wait_for(timeout, ec);
    if (ec)
        return status(ec);
    return changed ? "changed" : "no change";
}

// A watch armed on a fresh key, `change` made to it, and what a wait saw.
std::string after(DWORD filter, keywright::watch_scope scope, void (*change)(keywright::key_view),
                  std::chrono::milliseconds timeout)
{
    const auto watched = fresh("Watched");
    // `Below` with a value gives set_value_below something to change one level down.
    watched.create("Below").set_dword("Deep", 1);
    // The watch is armed before `change` runs, so a change made before the wait still ends it.
    keywright::watch watch(watched, filter, scope);
    change(watched);
    return waited(watch, timeout);
}

void set_value(keywright::key_view key)
{
    key.set_dword("Size", 7);
}
void add_subkey(keywright::key_view key)
{
    key.create("Added");
}
void set_value_below(keywright::key_view key)
{
    // KEY_SET_VALUE is the only right that setting the value needs.
    key.open("Below", KEY_SET_VALUE).set_dword("Deep", 2);
}

constexpr DWORD names = keywright::watch_names;
constexpr DWORD values = keywright::watch_values;
constexpr auto key_only = keywright::watch_scope::key;
constexpr auto subtree = keywright::watch_scope::subtree;

bool ready(keywright::watch::native_handle_type handle)
{
#ifdef _WIN32
    // `seen.count()` is 10 seconds, so both waits allow 10000 ms; the handle is waited on without
    // a wait_for call.
    return WaitForSingleObject(handle, static_cast<DWORD>(seen.count() * 1000)) == WAIT_OBJECT_0;
#else
    pollfd readable{handle, POLLIN, 0};
    // poll returns 1 when the one descriptor turns readable within the time.
    return ::poll(&readable, 1, static_cast<int>(seen.count() * 1000)) == 1;
#endif
}

}  // namespace

std::vector<Case> watch_cases()
{
    return {
        {"watch values, a value set before the wait", "changed",
         [] { return after(values, key_only, set_value, seen); }},
        {"watch names, a value set", "no change", [] { return after(names, key_only, set_value, quiet); }},
        {"watch names, a subkey added", "changed", [] { return after(names, key_only, add_subkey, seen); }},
        {"watch values, a subkey added", "no change", [] { return after(values, key_only, add_subkey, quiet); }},
        {"watch the key, a value set one level below", "no change",
         [] { return after(names | values, key_only, set_value_below, quiet); }},
        {"watch the subtree, a value set one level below", "changed",
         [] { return after(names | values, subtree, set_value_below, seen); }},
        {"nothing changed", "no change",
         [] {
             return after(
                 names | values, key_only, [](keywright::key_view) {}, quiet);
         }},
        {"armed again by each wait: one change, then another, then none", "changed, changed, no change",
         [] {
             const auto watched = fresh("Watched");
             keywright::watch watch(watched, values);
             watched.set_dword("Size", 1);
             std::string seen_first = waited(watch, seen);
             watched.set_dword("Size", 2);
             // A second change seen after the first wait shows that the watch was armed again.
             const std::string seen_second = waited(watch, seen);
             // The third wait has nothing new to see and waits only `quiet`.
             return seen_first + ", " + seen_second + ", " + waited(watch, quiet);
         }},
        {"the watched key deleted with its subkeys, its handle closed first", "status 1018",
         [] {
             keywright::watch watch;
             {
                 const auto watched = fresh("Watched");
                 watched.create("Child");
                 // The watch is made inside the block, so the key's own handle ends before
                 // delete_tree runs; the Child subkey makes that deletion recurse.
                 watch = keywright::watch(watched, names | values);
             }
             scratch().delete_tree("Watched");
             return waited(watch, seen);
         }},
        {"a handle without KEY_NOTIFY", "status 0",
         [] {
             fresh("Watched");
             std::error_code ec;
             const auto setter = scratch().open("Watched", KEY_SET_VALUE);
             // The error-code constructor reports no error even though the handle lacks
             // KEY_NOTIFY.
             keywright::watch watch(setter, values, key_only, ec);
             return status(ec);
         }},
        {"the native handle is ready after a change, and taken by a wait", "ready, changed, no change",
         [] {
             const auto watched = fresh("Watched");
             keywright::watch watch(watched, values);
             watched.set_string("Name", "text");
             const std::string signalled = ready(watch.native_handle()) ? "ready" : "not ready";
             // The native handle was only looked at, not waited on through the watch, so a
             // zero-length wait still takes the change; the wait after it then sees none.
             const std::string taken = waited(watch, 0ms);
             return signalled + ", " + taken + ", " + waited(watch, quiet);
         }},
        {"a watcher calls back on its thread until stopped", "called, status 0, stopped",
         [] {
             const auto watched = fresh("Watched");
             std::mutex lock;
             std::condition_variable called;
             std::vector<std::error_code> calls;
             // The callback runs on the watcher's thread, so it records each status under the lock
             // and wakes the test thread.
             keywright::watcher watcher(watched, values, key_only, [&](const std::error_code& ec) {
                 const std::lock_guard<std::mutex> hold(lock);
                 calls.push_back(ec);
                 called.notify_all();
             });
             watched.set_dword("Size", 1);
             std::unique_lock<std::mutex> hold(lock);
             // The predicate covers both a callback that came before the wait started and any
             // spurious wake-up.
             const bool in_time = called.wait_for(hold, seen, [&] { return !calls.empty(); });
             // The first status is read while the lock is still held.
             const std::string first = in_time ? "called, " + status(calls.front()) : "not called";
             // The lock is released before stop(), so a callback that is still running can take it
             // and finish.
             hold.unlock();
             watcher.stop();
             return first + ", stopped";
         }},
    };
}

}  // namespace layer_scenario
