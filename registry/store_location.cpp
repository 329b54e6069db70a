#include "store_location.h"

#include "common/store_variable.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <string_view>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace keywright::registry {
namespace {

constexpr const char* store_relative_path = "keywright/registry.db";

std::string home_directory()
{
    if (const char* home = std::getenv("HOME"); home && *home)
        return home;
    if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir)
        return entry->pw_dir;
    return ".";
}

std::string data_home()
{
    // The XDG rules ignore a relative XDG_DATA_HOME.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/')
        return xdg;
    return home_directory() + "/.local/share";
}

bool is_default_location(const std::string& path)
{
    return store_named_by_environment() == nullptr && path == data_home() + "/" + store_relative_path;
}

// mkdir -p, each new level private to the user.
bool make_directories(const std::string& dir, std::string& error)
{
    std::string partial;
    std::size_t pos = 0;
    while (pos != std::string::npos) {
        pos = dir.find('/', pos + 1);
        partial = dir.substr(0, pos);
        if (partial.empty())
            continue;
        if (mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
            error = "cannot create directory " + partial + ": " + std::strerror(errno);
            return false;
        }
    }
    return true;
}

}  // namespace

std::string absolute_store_path(const std::string& path)
{
    if (path == ":memory:" || path.empty() || path.front() == '/')
        return path;
    std::string directory(PATH_MAX, '\0');
    if (getcwd(directory.data(), directory.size()) == nullptr)
        return path;
    directory.resize(std::strlen(directory.c_str()));
    return directory + "/" + path;
}

std::string default_store_path()
{
    if (const char* named = store_named_by_environment())
        return named;
    return data_home() + "/" + store_relative_path;
}

LONG prepare_store_file(const std::string& path, bool& made, std::string& error)
{
    made = false;
    if (path == ":memory:")
        return ERROR_SUCCESS;
    if (is_default_location(path)) {
        const auto slash = path.rfind('/');
        if (!make_directories(path.substr(0, slash), error))
            return ERROR_REGISTRY_IO_FAILED;
    }
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::close(fd);
        made = true;
        return ERROR_SUCCESS;
    }
    if (errno == EEXIST) {
        struct stat info {};
        if (::stat(path.c_str(), &info) == 0) {
            if (S_ISDIR(info.st_mode)) {
                error = path + " is a directory, not a registry store";
                return ERROR_REGISTRY_IO_FAILED;
            }
            return ERROR_SUCCESS;  // what else is not a store is said when it is opened
        }
        // A symlink to a file that is not there yet: its target is made,
        // private to the user as a store of our own making always is.
        const int target = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (target >= 0) {
            ::close(target);
            made = true;
            return ERROR_SUCCESS;
        }
    }
    error = "cannot create " + path + ": " + std::strerror(errno);
    return ERROR_REGISTRY_IO_FAILED;
}

bool store_may_be_in_the_making(const std::string& path)
{
    constexpr auto quiet = std::chrono::seconds(2);
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return false;
    // A store being made is an empty file or already an SQLite database;
    // anything else is refused at once, however recently it changed.
    if (info.st_size > 0) {
        constexpr std::string_view sqlite_header("SQLite format 3\0", 16);
        char header[16] = {};
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        const bool read = fd >= 0 && ::read(fd, header, sizeof header) == static_cast<ssize_t>(sizeof header);
        if (fd >= 0)
            ::close(fd);
        if (!read || std::string_view(header, sizeof header) != sqlite_header)
            return false;
    }
    // The status change time: a write of the data changes it too.
    const auto changed = [](const struct stat& of) {
        return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(of.st_ctim.tv_sec) + std::chrono::nanoseconds(of.st_ctim.tv_nsec)));
    };
    auto last_change = changed(info);
    struct stat wal {};
    if (::stat((path + "-wal").c_str(), &wal) == 0)
        last_change = std::max(last_change, changed(wal));
    if (std::chrono::system_clock::now() - last_change > quiet)
        return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return true;
}

}  // namespace keywright::registry
