// Whether a machine store file may be served, and whether a directory may
// hold a new one: every user's processes read HKEY_LOCAL_MACHINE from it, so
// it must be a file that only its writers can have put there, reached by a
// path that only they (or root) can change.

#include "posix/registry_store.h"
#include "store_location.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace keywright::registry {
namespace {

// How many symbolic links a path may pass through, as the kernel allows.
constexpr int most_links = 40;

std::string octal_mode(mode_t mode)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

std::deque<std::string> components(std::string_view path)
{
    std::deque<std::string> parts;
    while (!path.empty()) {
        const std::size_t slash = path.find('/');
        const std::string_view part = path.substr(0, slash);
        if (!part.empty() && part != ".")
            parts.emplace_back(part);
        if (slash == std::string_view::npos)
            break;
        path.remove_prefix(slash + 1);
    }
    return parts;
}

std::string parent_of(const std::string& dir)
{
    const std::size_t slash = dir.rfind('/');
    return slash == 0 || slash == std::string::npos ? "/" : dir.substr(0, slash);
}

std::string joined(const std::string& dir, const std::string& name)
{
    return dir == "/" ? "/" + name : dir + "/" + name;
}

bool read_link(const std::string& path, std::string& target)
{
    std::vector<char> buffer(256);
    for (;;) {
        const ssize_t size = ::readlink(path.c_str(), buffer.data(), buffer.size());
        if (size < 0)
            return false;
        if (static_cast<std::size_t>(size) < buffer.size()) {
            target.assign(buffer.data(), static_cast<std::size_t>(size));
            return true;
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::string cannot_look(const std::string& path)
{
    return "cannot look at " + path + ": " + std::strerror(errno);
}

// Walks the path the way the kernel resolves it, link by link, and judges
// each directory it passes and each entry it takes from one. The users
// trusted are root and this process's own: a store another user owns, or a
// path through their directories, is theirs to change. A directory that
// others than its owner may write is trusted only with the sticky bit (others
// may then add names, never move what is not theirs), or when it is the
// store's group that may write it and that group writes the store anyway;
// either way an entry taken from it must be root's or this user's. Anything
// that cannot be looked at on the way is distrusted: it may be moved away and
// back between the look and the open.
class TrustWalk {
public:
    explicit TrustWalk(const struct stat& file) : file_(file) {}

    // Empty when the path leads to the file through trusted places alone.
    std::string walk(const std::string& absolute)
    {
        std::deque<std::string> left = components(absolute);
        std::string at = "/";
        struct stat here {};
        if (::stat("/", &here) != 0)
            return cannot_look("/");
        if (std::string why = directory_fault("/", here); !why.empty())
            return why;
        int links = 0;
        while (!left.empty()) {
            const std::string name = left.front();
            left.pop_front();
            if (name == "..") {
                at = parent_of(at);
                if (::stat(at.c_str(), &here) != 0)
                    return cannot_look(at);
                continue;
            }
            const std::string next = joined(at, name);
            struct stat entry {};
            if (::lstat(next.c_str(), &entry) != 0)
                return cannot_look(next);
            if (std::string why = entry_fault(at, here, next, entry); !why.empty())
                return why;
            if (S_ISLNK(entry.st_mode)) {
                std::string target;
                if (++links > most_links || !read_link(next, target))
                    return "the path to it passes through too many symbolic links, or one that cannot be read";
                std::deque<std::string> followed = components(target);
                left.insert(left.begin(), followed.begin(), followed.end());
                if (!target.empty() && target.front() == '/') {
                    at = "/";
                    if (::stat("/", &here) != 0)
                        return cannot_look("/");
                }
                continue;
            }
            if (left.empty())
                return entry.st_dev == file_.st_dev && entry.st_ino == file_.st_ino
                           ? own_directory_fault(at, here)
                           : "it was changed while it was being looked at";
            if (!S_ISDIR(entry.st_mode))
                return next + " is not a directory";
            if (std::string why = directory_fault(next, entry); !why.empty())
                return why;
            at = next;
            here = entry;
        }
        return "it is not a file";
    }

private:
    static bool trusted(uid_t user) { return user == 0 || user == ::geteuid(); }
    // The group that a directory's group-write lets in writes the store anyway.
    bool group_writes_store(const struct stat& directory) const
    {
        return directory.st_gid == file_.st_gid && (file_.st_mode & S_IWGRP) != 0;
    }

    // A directory on the way: who may put other things under its name.
    std::string directory_fault(const std::string& path, const struct stat& directory) const
    {
        if (!trusted(directory.st_uid))
            return "the path to it goes through " + path + ", which belongs to user " +
                   std::to_string(directory.st_uid);
        if ((directory.st_mode & S_ISVTX) != 0)
            return {};
        if ((directory.st_mode & S_IWOTH) != 0)
            return "the path to it goes through " + path + ", which every user may write (mode " +
                   octal_mode(directory.st_mode) + ")";
        if ((directory.st_mode & S_IWGRP) != 0 && !group_writes_store(directory))
            return "the path to it goes through " + path + ", which its group may write (mode " +
                   octal_mode(directory.st_mode) + ") though that group may not write the store";
        return {};
    }

    // An entry taken from a directory that others than its owner may write:
    // anyone of them may have made it.
    static std::string entry_fault(const std::string& dir, const struct stat& directory, const std::string& path,
                                   const struct stat& entry)
    {
        if ((directory.st_mode & (S_IWOTH | S_IWGRP)) != 0 && !trusted(entry.st_uid))
            return "the path to it goes through " + path + ", which user " + std::to_string(entry.st_uid) +
                   " made in " + dir + ", a directory others may write";
        return {};
    }

    // The store's own directory also holds its WAL and index, which readers
    // trust as they trust the store: nobody but its writers may add files there.
    std::string own_directory_fault(const std::string& dir, const struct stat& directory) const
    {
        if ((directory.st_mode & S_IWOTH) != 0)
            return "it lies in " + dir + ", which every user may write, so the file may be anyone's";
        if ((directory.st_mode & S_IWGRP) != 0 && !group_writes_store(directory))
            return "it lies in " + dir + ", which its group may write (mode " + octal_mode(directory.st_mode) +
                   ") though that group may not write the store";
        if (!trusted(file_.st_uid))
            return "it belongs to user " + std::to_string(file_.st_uid) + ", neither root nor this user";
        return {};
    }

    struct stat file_;
};

}  // namespace

std::string untrusted_machine_store(const std::string& path)
{
    const std::string absolute = absolute_store_path(path);
    struct stat file {};
    std::string why;
    if (::stat(absolute.c_str(), &file) != 0)
        why = cannot_look(absolute);
    else if (!S_ISREG(file.st_mode))
        why = "it is not a file";
    else
        why = TrustWalk(file).walk(absolute);
    return why.empty() ? why : absolute + " is not used as the machine store: " + why;
}

// Each directory on the way to where a machine store is made must be a
// directory (not a link), root's or the maker's, and written by its owner
// alone, or (above the store's own) have the sticky bit, which keeps others
// from moving what they do not own.
std::string unsafe_machine_store_directory(const std::string& dir)
{
    const uid_t maker = ::geteuid();
    for (std::size_t end = 1;; end = dir.find('/', end + 1)) {
        const std::string partial = dir.substr(0, end);
        const bool own = end == std::string::npos || end >= dir.size();  // the store's own directory
        struct stat info {};
        if (::lstat(partial.c_str(), &info) != 0)
            return cannot_look(partial);
        if (S_ISLNK(info.st_mode))
            return partial + " is a symbolic link: name the machine store by a path without links";
        if (!S_ISDIR(info.st_mode))
            return partial + " is not a directory";
        if (info.st_uid != 0 && info.st_uid != maker)
            return partial + " belongs to another user (uid " + std::to_string(info.st_uid) +
                   "): a machine store is made only in directories of root or of its maker";
        const bool others_write = (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
        if (others_write && own)
            return partial + " may be written by others than its owner (mode " + octal_mode(info.st_mode) +
                   "): they could put files of their own in the machine store's place or beside it";
        if (others_write && (info.st_mode & S_ISVTX) == 0)
            return partial + " may be written by others than its owner, without the sticky bit (mode " +
                   octal_mode(info.st_mode) + "): they could move the directories below it";
        if (own)
            return {};
    }
}

}  // namespace keywright::registry
