// Where the store lives: the file named by KEYWRIGHT_REGISTRY, or one per user
// under the XDG data directory. The file and the directory made for it are
// private to the user.
#pragma once

#include "posix/registry_store.h"

#include <string>

namespace keywright::registry {

// `path` made absolute against the current directory, so that a process that
// changes its directory (a daemon) goes on using the same file.
std::string absolute_store_path(const std::string& path);

// Makes sure the file at `path` exists, creating it with mode 0600 (and, for
// the default location, its directory with mode 0700); `made` says whether
// this call made it. An existing file is not touched. On failure `error` says
// why.
LONG prepare_store_file(const std::string& path, bool& made, std::string& error);

// Whether the file at `path`, found holding no store, may be one that another
// process made a moment ago and is still initialising: after a short pause,
// true while it is empty or an SQLite database, and it or its WAL changed
// less than two seconds ago. A caller opens it again while this holds (for a
// bounded time), and refuses it once the file is quiet.
bool store_may_be_in_the_making(const std::string& path);

// Why a machine store may not be made in `dir` (absolute), where someone
// other than root or its maker could put a file in its place or files beside
// it (SQLite's WAL and index, which readers trust as they trust the store);
// empty when it may.
std::string unsafe_machine_store_directory(const std::string& dir);

// Whether a machine store is there at `path` (a file of any kind: one that
// holds no store is refused when it is opened).
bool machine_store_exists(const std::string& path);

}  // namespace keywright::registry
