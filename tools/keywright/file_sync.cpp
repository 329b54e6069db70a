/*
 * Finds the directory part of a path and fsyncs that directory, so that a file renamed into it
 * stays there after a crash. Errors are raised as a Failure naming the shown destination.
 */
#include "file_sync.h"

#include "cli.h"
#include "output.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace keywright::tool {

std::string directory_of(const std::string& path)
{
    // "a/b" gives "a", "/x" gives "/", and "x" gives ".".
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

void sync_directory_of(const std::string& path, const std::string& shown)
{
    const int directory = ::open(directory_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0)
        throw Failure("cannot write " + shown + ": " + system_reason(errno));
    const int synced = fsync(directory);
    // errno is saved before close can overwrite it.
    const int error = errno;
    close(directory);
    if (synced != 0 && error != EINVAL)  // EINVAL: a file system that cannot sync a directory
        throw Failure("cannot write " + shown + ": " + system_reason(error));
}

}  // namespace keywright::tool
