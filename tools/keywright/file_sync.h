// Making a file's arrival in its directory durable.
#pragma once

#include <string>

namespace keywright::tool {

// The directory a path is in ("." for a bare name).
std::string directory_of(const std::string& path);

// Syncs the directory that `path` is in, so that a rename into it survives a
// crash. Raises Failure naming `shown`.
void sync_directory_of(const std::string& path, const std::string& shown);

}  // namespace keywright::tool
