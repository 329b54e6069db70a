/*
 * Decides from stat and access checks how this process opens a store file, and keeps a stamp of
 * that file. choose_store_file_access fills the StoreFileAccess that is later handed to
 * sqlite3_open_v2. store_file_changed and store_file_replaced compare a fresh stat against that
 * stamp.
 */
#include "store/store_file.h"

#include "common/hex.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace keywright::registry {
namespace {

bool may_write(const std::string& path)
{
    // AT_EACCESS checks with the effective ids, the ones the open itself is judged by.
    return faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
}

bool exists(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

FileStamp stamp_of(const struct stat& info)
{
    return FileStamp{info.st_dev, info.st_ino, info.st_size, info.st_mtim};
}

// An absolute file path as an SQLite URI: an empty authority, then the path
// with the characters that mean something in a URI escaped.
std::string file_uri(std::string_view path)
{
    std::string uri = "file://";
    for (const char c : path) {
        if (c == '%' || c == '?' || c == '#') {
            uri += '%';
            hex::append_byte(uri, static_cast<unsigned char>(c), hex::Letters::upper);
        } else {
            uri += c;
        }
    }
    return uri;
}

}  // namespace

bool FileStamp::operator==(const FileStamp& other) const
{
    // Equal only when it is the same file with the same size and the same modification time, to
    // the nanosecond.
    return same_file(other) && size == other.size && modified.tv_sec == other.modified.tv_sec &&
           modified.tv_nsec == other.modified.tv_nsec;
}

bool may_write_store_file(const std::string& path)
{
    // Keeps everything up to and including the last '/': "/srv/reg/s.db" gives "/srv/reg/". With
    // no '/', npos + 1 wraps to 0, and the empty result falls back to ".".
    const std::string directory = path.substr(0, path.rfind('/') + 1);
    // An existing WAL means SQLite need create nothing in the directory, so the directory's write
    // permission no longer matters.
    return may_write(path) && (exists(path + "-wal") || may_write(directory.empty() ? "." : directory));
}

LONG choose_store_file_access(const std::string& path, StoreFileAccess& access, std::string& error, bool reads_only)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return errno == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_REGISTRY_IO_FAILED;
    }
    if (!S_ISREG(info.st_mode)) {
        error = path + " is not a regular file, so it cannot be a registry store";
        return ERROR_REGISTRY_IO_FAILED;
    }
    access.stamp = stamp_of(info);
    if (may_write_store_file(path)) {
        // Read only by choice, SQLite still works on the file as usual (its
        // WAL folded in when the last connection closes); the store refuses
        // every write.
        access.mode = reads_only ? StoreFileAccess::Mode::read_by_choice : StoreFileAccess::Mode::write;
        access.name = path;
        access.flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
        return ERROR_SUCCESS;
    }
    // From here the file is read only. A WAL beside it means a writer may be active, so SQLite
    // reads through that writer's index without writing it; without one the file is opened
    // immutable.
    const bool wal_present = exists(path + "-wal");
    access.mode = wal_present ? StoreFileAccess::Mode::read_through_wal : StoreFileAccess::Mode::read_without_locks;
    access.name = file_uri(path) + (wal_present ? "?mode=ro&readonly_shm=1" : "?immutable=1");
    access.flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
    access.wal = path + "-wal";
    return ERROR_SUCCESS;
}

bool store_file_changed(const std::string& path, const StoreFileAccess& access)
{
    // Only an immutable open needs this look; in the other modes SQLite itself follows other
    // writers.
    if (access.mode != StoreFileAccess::Mode::read_without_locks)
        return false;
    struct stat info {};
    return ::stat(path.c_str(), &info) != 0 || !(stamp_of(info) == access.stamp) || exists(access.wal);
}

bool store_file_replaced(const std::string& path, const StoreFileAccess& access)
{
    if (access.mode == StoreFileAccess::Mode::memory)
        return false;
    struct stat info {};
    // Device and inode only: a store written in place is still the same file.
    return ::stat(path.c_str(), &info) != 0 || !stamp_of(info).same_file(access.stamp);
}

}  // namespace keywright::registry
