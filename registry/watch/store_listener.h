// Hears every commit to a store file, by any process, without polling.
//
// Every commit writes the store's WAL file (and a checkpoint, or a store
// used without a WAL, writes the store file itself), so an inotify watch on
// the store's directory, for those two names, wakes at each of them. One
// thread per process waits on it, from the first time a listener is asked
// for, and calls `heard` once the events that were waiting are read: one call
// may stand for several commits, and a call may come with no commit (a
// checkpoint, the WAL made or removed). Idle, the thread sleeps in poll().
//
// An event may come while the commit that writes it is still under way: its
// frames are in the WAL before the WAL index shows them. A writer holds the
// WAL's write lock (a byte of the "-shm" file, the documented format's first
// lock byte) from before its first frame until its index is updated, so
// before telling, the thread looks at that byte:
//  - free: every commit heard is complete;
//  - held by another process: the thread asks for the byte's lock for
//    reading (an open-file-description lock, on a descriptor of its own),
//    which it gets once the writer is done, and gives it back at once; a
//    writer that tries to lock the byte in that moment finds the store busy
//    and waits as for any writer;
//  - held by this process: it tells at once, and this process's writer
//    pokes it (poke()) once its call is done, which tells again.
// The descriptor is never closed while the store is in use: closing any
// descriptor of a file drops the process's POSIX locks on it, SQLite's too.
//
// The inotify watch is in place when listen() returns: a commit after that
// is heard, so a state read after listen() returned is never newer than what
// the next call of `heard` reports on.
//
// A child of fork has no such thread: its first listen() starts its own
// (after note_fork(), which gives up the inherited inotify instance without
// reading it: the parent still reads it).
#pragma once

#include "registry.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace keywright::registry {

class StoreListener {
public:
    // `heard` runs on the listener's thread.
    explicit StoreListener(std::function<void()> heard) : heard_(std::move(heard)) {}
    StoreListener(const StoreListener&) = delete;
    StoreListener& operator=(const StoreListener&) = delete;

    // Listens for commits to the store file at `path` (and no longer to the
    // one before), starting the thread at the first call: ERROR_SUCCESS, or
    // a status when the directory cannot be watched.
    LONG listen(const std::string& path);
    // Has `heard` called soon, by a writer of this process whose call is
    // done. Nothing when the thread is not running.
    void poke();
    // Around fork(): the listener's lock is held across it, so that the
    // child does not inherit it taken by the thread it lacks.
    void before_fork() { mutex_.lock(); }
    void after_fork_in_parent() { mutex_.unlock(); }
    // In the child of a fork, before it runs anything else.
    void note_fork();

private:
    void run(int inotify, int poke);
    bool concerns(int watch, const char* name);
    // Returns once no other process's writer holds the store's write lock.
    void wait_for_other_writer();

    std::function<void()> heard_;
    std::mutex mutex_;
    int inotify_ = -1;
    std::atomic<int> poke_{-1};  // an eventfd the thread waits on too
    int watch_ = -1;
    int shm_ = -1;              // the store's WAL index, for its write lock
    std::vector<int> retired_;  // the WAL indexes of stores listened to before
    std::string path_;          // the store file listened for
    std::string file_;          // its name in its directory
    std::string wal_;           // its WAL's name
};

}  // namespace keywright::registry
