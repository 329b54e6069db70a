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

namespace keywright::registry {
namespace {

constexpr const char* machine_store_default = "/var/lib/keywright/machine.db";

// mkdir -p, each level made readable by everyone (the store's readers must
// reach it) and writable by its maker alone, whatever the umask.
LONG make_public_directories(const std::string& dir, std::string& error)
{
    for (std::size_t pos = dir.find('/', 1);; pos = dir.find('/', pos + 1)) {
        const std::string partial = dir.substr(0, pos);
        if (::mkdir(partial.c_str(), 0755) == 0) {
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
    struct stat info {};
    return path != ":memory:" && !path.empty() && ::stat(path.c_str(), &info) == 0;
}

LONG make_machine_store(const std::string& path, std::string& error)
{
    const std::string absolute = absolute_store_path(path);
    if (absolute == ":memory:" || absolute.empty()) {
        error = "a machine store is a file";
        return ERROR_INVALID_PARAMETER;
    }
    if (const auto slash = absolute.rfind('/'); slash > 0) {
        if (const LONG status = make_public_directories(absolute.substr(0, slash), error); status != ERROR_SUCCESS)
            return status;
    }
    if (const LONG status = make_public_file(absolute, error); status != ERROR_SUCCESS)
        return status;
    Store store;
    const LONG status = store.open(absolute, false, true);
    if (status != ERROR_SUCCESS) {
        error = absolute + ": " + store.open_error();
        ::unlink(absolute.c_str());
    }
    return status;
}

}  // namespace keywright::registry
