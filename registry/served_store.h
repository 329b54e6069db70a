// One store that the service serves keys from, with what goes with it: the
// file it was chosen as, how it is opened, why it could not be, and the
// watches on its keys with the listener that hears its commits. The service
// has two: the user's store, and the machine store that holds
// HKEY_LOCAL_MACHINE once an administrator has made one.
//
// Not locked: the service opens and closes it while it passes the call gate
// alone, and every call reads it.
#pragma once

#include "posix/registry_store.h"
#include "store/store.h"
#include "watch/key_watches.h"
#include "watch/store_listener.h"

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace keywright::registry {

class ServedStore {
public:
    // `heard` runs on the listener's thread once a commit to the file was heard.
    explicit ServedStore(std::function<void()> heard) : listener_(std::move(heard)) {}

    // Chooses the file (made absolute), and how it is opened; nothing opens yet.
    // A store that `makes_file` makes its file where there is none (the
    // user's); else the file must be there (the machine's, which an
    // administrator makes).
    void choose(const std::string& path, StoreOpening opening, bool makes_file);
    const std::string& path() const { return path_; }

    // Opens the chosen file (closing whatever was open): a registry status,
    // and error() says why on failure.
    LONG open();
    bool needs_open() const { return !store_.is_open() || store_.changed_on_disk(); }
    const std::string& error() const { return error_; }

    Store& store() { return store_; }
    const Store& store() const { return store_; }
    KeyWatches& watches() { return watches_; }
    StoreListener& listener() { return listener_; }
    bool in_memory() const { return store_.path() == ":memory:"; }

    // Has commits to the store file heard, from before the state a watch
    // is armed on is read; an in-memory store is looked at by its writers.
    LONG listen() { return in_memory() ? ERROR_SUCCESS : listener_.listen(store_.path()); }

    // In the child of a fork, before it runs anything else.
    void note_fork()
    {
        watches_.note_fork();
        listener_.note_fork();
    }

private:
    Store store_;
    std::string path_;
    StoreOpening opening_ = StoreOpening::make_as_needed;
    bool makes_file_ = true;
    std::optional<std::pair<dev_t, ino_t>> made_file_;  // the store file this process made
    std::string error_;
    KeyWatches watches_;
    StoreListener listener_;
};

}  // namespace keywright::registry
