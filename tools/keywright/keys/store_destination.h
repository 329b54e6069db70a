// Keeping the tool from writing a file over the store it uses.
#pragma once

#include <string>

namespace keywright::tool {

// Raises Failure when `path`, or the file at the end of its symbolic links,
// is the store in use or one of its companion files (-wal, -shm, -journal,
// -changes),
// whether they exist or not: writing there would lose the registry, or what
// was written.
void refuse_store_as_destination(const std::string& path);

}  // namespace keywright::tool
