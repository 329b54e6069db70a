// Choosing the store that this process's registry service works on. Our own
// extension: the Windows registry has one store and no such call.
#pragma once

#include "registry.h"

#include <string>
#include <vector>

namespace keywright::registry {

// Switches this process to the store at `path` (":memory:" for a private
// in-memory one), closing every handle opened so far. Without a call, the
// service opens default_store_path() on first use.
KEYWRIGHT_REGISTRY_API LONG use_store(const std::string& path);

// The store a process uses when it chooses none: the file named by
// KEYWRIGHT_REGISTRY, or else $XDG_DATA_HOME/keywright/registry.db, falling
// back to ~/.local/share/keywright/registry.db.
KEYWRIGHT_REGISTRY_API std::string default_store_path();

// The path of the store in use, or of the one that will be opened on first use.
KEYWRIGHT_REGISTRY_API std::string store_path();

// Groups this process's writes from begin_batch to end_batch into one
// transaction: either all of them are applied (end_batch(true) returning
// ERROR_SUCCESS) or none (end_batch(false), a failed commit, or the process
// dying first). A write that fails inside a batch is undone alone and reports
// its status as usual, unless its failure (a full disk, an I/O error) lost
// the whole transaction: then every later write of the batch fails with that
// status and end_batch(true) reports it. Other processes' writes wait until
// the batch ends. A process forked while a batch is open cannot use the store.
KEYWRIGHT_REGISTRY_API LONG begin_batch();
KEYWRIGHT_REGISTRY_API LONG end_batch(bool commit);

// What opening the store had to tell people: when it upgraded a store of an
// older layout and had to rename names that compare alike now, a line for
// each. Empty otherwise (and once another store is opened).
KEYWRIGHT_REGISTRY_API std::vector<std::string> store_notes();

// Why the store could not be opened, for people; empty when it is open.
KEYWRIGHT_REGISTRY_API std::string store_error();

// True when the store is open but its file may only be read (its
// permissions say so): reads work, writes give ERROR_ACCESS_DENIED.
KEYWRIGHT_REGISTRY_API bool store_is_read_only();

}  // namespace keywright::registry
