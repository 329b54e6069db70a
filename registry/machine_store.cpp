// The machine store, which holds HKEY_LOCAL_MACHINE for every user of the
// machine: where it is, and how an administrator makes it.

#include "common/store_variable.h"
#include "posix/registry_store.h"
#include "store/store.h"
#include "store_location.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

namespace keywright::registry {
namespace {

constexpr const char* machine_store_default = "/var/lib/keywright/machine.db";

// mkdir -p, each level made readable by everyone (the store's readers must
// reach it) and writable by its maker alone, whatever the umask. `made`
// gets the directories it made, outermost first.
LONG make_public_directories(const std::string& dir, std::vector<std::string>& made, std::string& error)
{
    for (std::size_t pos = dir.find('/', 1);; pos = dir.find('/', pos + 1)) {
        const std::string partial = dir.substr(0, pos);
        if (::mkdir(partial.c_str(), 0755) == 0) {
            made.push_back(partial);
            if (::chmod(partial.c_str(), 0755) != 0) {
                error = "cannot set the mode of " + partial + ": " + std::strerror(errno);
                return ERROR_REGISTRY_IO_FAILED;
            }
        } else if (errno != EEXIST) {
            error = "cannot create directory " + partial + ": " + std::strerror(errno);
            return errno == EACCES || errno == EPERM ? ERROR_ACCESS_DENIED : ERROR_REGISTRY_IO_FAILED;
        }
        if (pos == std::string::npos)
            return ERROR_SUCCESS;
    }
}

// Makes the file itself, new: never through a symbolic link, never over a
// file that is there; readable by everyone, writable by its owner alone.
LONG make_public_file(const std::string& path, std::string& error)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = errno == EEXIST ? path + " is there already: a machine store is made only where no file is"
                                : "cannot create " + path + ": " + std::strerror(errno);
        return errno == EACCES || errno == EPERM ? ERROR_ACCESS_DENIED : ERROR_REGISTRY_IO_FAILED;
    }
    const bool moded = ::fchmod(fd, 0644) == 0;
    const int failure = errno;
    ::close(fd);
    if (!moded) {
        ::unlink(path.c_str());
        error = "cannot set the mode of " + path + ": " + std::strerror(failure);
        return ERROR_REGISTRY_IO_FAILED;
    }
    return ERROR_SUCCESS;
}

}  // namespace

std::string default_machine_store_path()
{
    if (const char* named = machine_store_named_by_environment())
        return named;
    return machine_store_default;
}

bool machine_store_exists(const std::string& path)
{
    if (path == ":memory:" || path.empty())
        return false;
    // A file that this user may not even look at, or a path that cannot name
    // one (through a file, or with a slash at its end), is there all the
    // same: its keys fail and say why, rather than HKEY_LOCAL_MACHINE quietly
    // being the user's own.
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 || errno != ENOENT;
}

LONG make_machine_store(const std::string& path, std::string& error)
{
    const std::string absolute = absolute_store_path(path);
    if (absolute == ":memory:" || absolute.empty()) {
        error = "a machine store is a file";
        return ERROR_INVALID_PARAMETER;
    }
    const auto slash = absolute.rfind('/');
    const std::string dir = slash > 0 ? absolute.substr(0, slash) : "/";
    // What it made is taken away again when no store comes of it (rmdir
    // removes only what stayed empty).
    std::vector<std::string> made;
    const auto give_up = [&made](LONG status) {
        for (auto at = made.rbegin(); at != made.rend(); ++at)
            ::rmdir(at->c_str());
        return status;
    };
    if (slash > 0) {
        if (const LONG status = make_public_directories(dir, made, error); status != ERROR_SUCCESS)
            return give_up(status);
    }
    // Looked at once made: a directory someone else made meanwhile is theirs.
    if (std::string unsafe = unsafe_machine_store_directory(dir); !unsafe.empty()) {
        error = std::move(unsafe);
        return give_up(ERROR_ACCESS_DENIED);
    }
    if (const LONG status = make_public_file(absolute, error); status != ERROR_SUCCESS)
        return give_up(status);
    Store store;
    const LONG status = store.open(absolute, false, true);
    if (status != ERROR_SUCCESS) {
        error = absolute + ": " + store.open_error();
        ::unlink(absolute.c_str());
        return give_up(status);
    }
    return status;
}

}  // namespace keywright::registry
