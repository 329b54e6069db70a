#include "keys/store_busy.h"

#include "files/standard_streams.h"
#include "posix/registry_store.h"

#include <unistd.h>

#include <filesystem>
#include <system_error>
#include <utility>

namespace keywright::tool {
namespace {

using keywright::registry::StoreWaitEvent;

bool gave_up = false;
bool told_waiting = false;

// "30 s", "0.5 s".
std::string seconds_text(std::chrono::milliseconds wait)
{
    const auto ms = wait.count();
    std::string text = std::to_string(ms / 1000);
    if (ms % 1000 != 0) {
        std::string fraction = std::to_string(1000 + ms % 1000).substr(1);
        fraction.erase(fraction.find_last_not_of('0') + 1);
        text += "." + fraction;
    }
    return text + " s";
}

void notice(StoreWaitEvent event)
{
    if (event == StoreWaitEvent::gave_up) {
        gave_up = true;
        return;
    }
    // Once a run: a command makes several calls, each of which may wait.
    if (told_waiting || !isatty(STDERR_FILENO))
        return;
    told_waiting = true;
    write_standard_error("keywright: the registry store is busy (another process holds it); waiting up to " +
                         seconds_text(keywright::registry::store_wait()) + "\n");
}

}  // namespace

void wait_for_busy_store(std::chrono::milliseconds longest)
{
    keywright::registry::set_store_wait(longest);
    keywright::registry::set_store_wait_notice(notice);
}

bool store_stayed_busy()
{
    // Taken once: a later failure of another kind is not blamed on this wait.
    return std::exchange(gave_up, false);
}

std::string store_busy_reason()
{
    // Which store: a reader of the machine store may hold it too, and only
    // its owner can say who.
    const std::string busy = keywright::registry::busy_store_path();
    std::error_code unknown;
    const std::string which =
        !busy.empty() && std::filesystem::equivalent(busy, keywright::registry::machine_store_path(), unknown)
            ? "the machine store " + busy + " is busy"
            : "the registry store is busy";
    return which + ": another process held it for " + seconds_text(keywright::registry::store_wait()) +
           " (keywright --wait SECONDS waits longer)";
}

}  // namespace keywright::tool
