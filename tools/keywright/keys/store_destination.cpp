#include "keys/store_destination.h"

#include "files/file_errors.h"
#include "files/file_sync.h"
#include "keys/store_choice.h"
#include "text/printable.h"

#include <cstdlib>
#include <string_view>
#include <sys/stat.h>

namespace keywright::tool {
namespace {

// `path` with its directory made absolute and free of symbolic links, so that
// two names of one place compare equal whether the file exists or not; empty
// when its directory cannot be found.
std::string place_of(const std::string& path)
{
    char* directory = realpath(directory_of(path).c_str(), nullptr);
    if (directory == nullptr)
        return {};
    std::string place(directory);
    std::free(directory);
    const auto slash = path.rfind('/');
    return place.append("/").append(slash == std::string::npos ? path : path.substr(slash + 1));
}

bool same_file(const std::string& a, const std::string& b)
{
    struct stat first {
    }, second{};
    if (stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0)
        return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
    const std::string place = place_of(a);
    return !place.empty() && place == place_of(b);
}

}  // namespace

void refuse_store_as_destination(const std::string& path)
{
    const std::string store = chosen_store();
    if (path == "-" || store == ":memory:")
        return;
    const std::string shown = printable(path);
    const ResolvedPath resolved = resolve_path(path, shown);
    for (const std::string& candidate : {path, resolved.path}) {
        if (candidate.empty())
            continue;
        // SQLite takes the companion files for its own, and deletes them, whether they exist yet or not.
        for (const char* suffix : {"", "-wal", "-shm", "-journal", "-changes"}) {
            if (!same_file(candidate, store + suffix))
                continue;
            if (suffix[0] == '\0')
                cannot_write(shown, "it is the registry store itself");
            cannot_write(shown,
                         std::string("it is the registry store's own ") + suffix + " file, which " +
                             (suffix == std::string_view("-changes") ? "the registry writes" : "SQLite would delete"));
        }
    }
}

}  // namespace keywright::tool
