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

// Whether the empty file at `path` may be a store that another process made
// a moment ago and is initialising: it waits while the file is empty and
// less than a second old, and answers whether it came to hold something.
bool store_being_made(const std::string& path);

}  // namespace keywright::registry
