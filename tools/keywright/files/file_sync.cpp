/*
 * Finds where a written path finally leads and makes the files beside it durable. resolve_path
 * follows symbolic links one at a time, stopping early at a path that names one of this process's
 * descriptors. directory_of and hidden_prefix_beside derive the names beside a target, and
 * create_beside makes the file with mkostemp. sync_file and sync_directory_of flush a file's data
 * and a directory's entries with fsync. Each failure raises Failure through cannot_write, naming
 * the caller's shown string.
 */
#include "files/file_sync.h"

#include "files/file_errors.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace keywright::tool {
namespace {

// As the kernel limits a chain of symbolic links.
constexpr int most_links = 40;

// The descriptor a path stands for: /dev/stdout, /dev/fd/N, /proc/self/fd/N
// and this process's /proc/PID/fd/N. Written through the descriptor itself,
// they keep the shell's redirection as it is, appending included.
std::optional<int> descriptor_named_by(const std::string& path)
{
    // Standard input's own name maps to descriptor 0 like the others.
    if (path == "/dev/stdin")
        return 0;
    if (path == "/dev/stdout")
        return 1;
    if (path == "/dev/stderr")
        return 2;
    // The /proc/PID prefix is built with this process's own pid, so another process's descriptors
    // are not matched.
    for (const std::string& prefix :
         {std::string("/dev/fd/"), std::string("/proc/self/fd/"), std::string("/proc/thread-self/fd/"),
          "/proc/" + std::to_string(getpid()) + "/fd/"}) {
        // A path that is only a prefix, such as "/dev/fd/", names no descriptor; the next prefix
        // is tried.
        if (path.compare(0, prefix.size(), prefix) != 0 || path.size() == prefix.size())
            continue;
        const std::string number = path.substr(prefix.size());
        // A matching prefix followed by anything but digits is no descriptor; at most nine digits
        // keeps atoi within int, since 999999999 fits.
        if (number.find_first_not_of("0123456789") != std::string::npos || number.size() > 9)
            return std::nullopt;
        return std::atoi(number.c_str());
    }
    return std::nullopt;
}

std::string read_link(const std::string& path, const std::string& shown)
{
    // readlink neither ends the text with NUL nor reports truncation. A length equal to the buffer
    // may be cut short, so the buffer doubles, 256 then 512 and so on, until the length is
    // smaller.
    std::vector<char> target(256);
    for (;;) {
        const ssize_t length = readlink(path.c_str(), target.data(), target.size());
        if (length < 0)
            cannot_write(shown, errno);
        if (static_cast<std::size_t>(length) < target.size())
            return std::string(target.data(), static_cast<std::size_t>(length));
        target.resize(target.size() * 2);
    }
}

}  // namespace

ResolvedPath resolve_path(const std::string& path, const std::string& shown)
{
    std::string current = path;
    // links runs from 0 through 40, so a chain of up to 40 links is followed.
    for (int links = 0; links <= most_links; ++links) {
        if (const auto descriptor = descriptor_named_by(current))
            return {descriptor, {}};
        struct stat status {};
        // A path that cannot be examined, such as one that does not exist yet, ends the chain just
        // as a non-link does.
        if (lstat(current.c_str(), &status) != 0 || !S_ISLNK(status.st_mode))
            return {std::nullopt, current};
        const std::string target = read_link(current, shown);
        // A relative target is taken from the link's directory: "/a/b/link" pointing to "x"
        // becomes "/a/b/x".
        current = target.front() == '/' ? target : directory_of(current).append("/").append(target);
    }
    cannot_write(shown, ELOOP);
}

std::string directory_of(const std::string& path)
{
    // "a" gives ".", "/a" gives "/", "d/a" gives "d".
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string hidden_prefix_beside(const std::string& target)
{
    // "d/a" gives "d/.a." and a bare "a" gives ".a.".
    const auto slash = target.rfind('/');
    std::string path = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    return path.append(".").append(slash == std::string::npos ? target : target.substr(slash + 1)).append(".");
}

int try_create_beside(const std::string& target, std::string& path)
{
    path = hidden_prefix_beside(target) + "XXXXXX";
    // mkostemp replaces the six Xs in place in `path` and creates the file with mode 0600.
    return mkostemp(path.data(), O_CLOEXEC);
}

int create_beside(const std::string& target, std::string& path, const std::string& shown)
{
    const int descriptor = try_create_beside(target, path);
    if (descriptor < 0)
        cannot_write(shown, errno);
    return descriptor;
}

void sync_file(const std::string& path, const std::string& shown)
{
    // Reopened by path; a read-only descriptor is enough for fsync.
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        cannot_write(shown, errno);
    const int synced = fsync(descriptor);
    // errno is saved before close can change it.
    const int error = errno;
    close(descriptor);
    if (synced != 0)
        cannot_write(shown, error);
}

void sync_directory_of(const std::string& path, const std::string& shown)
{
    const int directory = ::open(directory_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0)
        cannot_write(shown, errno);
    const int synced = fsync(directory);
    // errno is saved before close can change it.
    const int error = errno;
    close(directory);
    if (synced != 0 && error != EINVAL)  // EINVAL: a file system that cannot sync a directory
        cannot_write(shown, error);
}

}  // namespace keywright::tool
