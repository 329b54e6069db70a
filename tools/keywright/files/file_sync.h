// Putting a file the tool writes in place of another, safely and durably:
// where a path finally leads, a new file beside it, the syncs that make its
// arrival survive a crash, and the one message when any of it fails.
#pragma once

#include <optional>
#include <string>

namespace keywright::tool {

// What a path finally names: a descriptor (/dev/stdout, /dev/fd/N,
// /proc/self/fd/N), or the path at the end of its chain of symbolic links,
// which need not exist yet. Raises Failure naming `shown` for a chain that
// loops or cannot be read.
struct ResolvedPath {
    std::optional<int> descriptor;
    std::string path;
};
ResolvedPath resolve_path(const std::string& path, const std::string& shown);

// The directory a path is in ("." for a bare name).
std::string directory_of(const std::string& path);

// The start of the names of files beside `target`: DIRECTORY/.NAME.
std::string hidden_prefix_beside(const std::string& target);

// Makes a new file beside `target`, named .NAME.XXXXXX after it, private to
// the user: its path in `path`, and its descriptor open for writing. Raises
// Failure naming `shown`; try_create_beside returns -1 with errno instead.
int create_beside(const std::string& target, std::string& path, const std::string& shown);
int try_create_beside(const std::string& target, std::string& path);

// Syncs a file's data, or the directory that `path` is in (so that a rename
// into it survives a crash). Raise Failure naming `shown`.
void sync_file(const std::string& path, const std::string& shown);
void sync_directory_of(const std::string& path, const std::string& shown);

}  // namespace keywright::tool
