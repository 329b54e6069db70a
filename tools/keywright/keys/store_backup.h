// A backup of the store in a file of its own.
#pragma once

#include <string>

namespace keywright::tool {

// Writes a consistent copy of the store at `store`, as it stands at one
// moment while other processes go on using it, to `path`. The copy is made
// beside `path` under a temporary name and put in place whole, so that no
// half-made copy is ever found there; it is private to the user. An existing
// `path` is refused unless `replace` (a symbolic link is followed and its
// target replaced), and so is a path beside which a store's write-ahead log
// or journal holds something, which SQLite would apply to the copy. Raises
// Failure.
void back_up_store(const std::string& store, const std::string& path, bool replace);

}  // namespace keywright::tool
