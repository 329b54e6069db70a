// How this process opens a store file, decided from what the file system
// allows it: for writing; or, where it may not write the file (or may not
// make the files SQLite keeps beside a store that is written), for reading
// only: through the WAL of whoever writes it, or without locks while nobody
// does (SQLite would otherwise create the WAL and its index, which a reader
// must not). Used by the service and by the maintenance calls alike.
#pragma once

#include "registry.h"

#include <sys/types.h>

#include <ctime>
#include <string>

namespace keywright::registry {

// What a file looked like, to tell when someone has changed it.
struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};

    bool operator==(const FileStamp& other) const;
    // The same file, whatever was written to it since: device and inode.
    bool same_file(const FileStamp& other) const { return device == other.device && inode == other.inode; }
};

struct StoreFileAccess {
    // A file store opened for writing or for reading only; a file this
    // process may write, opened as for writing but only read, because it was
    // asked to; or a private store in this process's memory.
    enum class Mode { write, read_through_wal, read_without_locks, read_by_choice, memory };
    Mode mode = Mode::write;
    bool may_initialise = true;  // an empty file may be made a store
    std::string name;            // the file name or URI to open
    int flags = 0;               // the sqlite3_open_v2 flags (SQLITE_OPEN_NOMUTEX included)
    FileStamp stamp;             // a file store: the file when it was chosen
    std::string wal;             // read_without_locks: the WAL beside it that a writer would make

    // Writes are refused (a store read only by choice included).
    bool read_only() const { return mode != Mode::write && mode != Mode::memory; }
    // SQLite may write the file (fold its WAL in, upgrade its layout).
    bool may_write_file() const { return mode == Mode::write || mode == Mode::read_by_choice || mode == Mode::memory; }
};

// Whether this process may write the store file at `path` (absolute): the
// file itself, and its directory for the WAL and its index unless a WAL is
// there already. Where it may not, the store is opened for reading only.
bool may_write_store_file(const std::string& path);

// The way to open the existing store file at `path` (absolute), for reading
// only when `reads_only`. Anything but a regular file (a FIFO, a device, a
// directory) is refused with `error` saying so, before anything opens it.
LONG choose_store_file_access(const std::string& path, StoreFileAccess& access, std::string& error,
                              bool reads_only = false);

// Whether a store read without locks has changed since `access` was chosen:
// written, or in use by a writer now (a WAL beside it).
bool store_file_changed(const std::string& path, const StoreFileAccess& access);

// Whether `path` no longer names the file that `access` was chosen on: it was
// deleted (and perhaps made again), or another file was put in its place.
// Whoever still reads and writes the file opened reaches nobody else. (The
// file stays open, so no new file can be given its device and inode.)
bool store_file_replaced(const std::string& path, const StoreFileAccess& access);

}  // namespace keywright::registry
