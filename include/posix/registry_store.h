// Choosing the store that this process's registry service works on, and
// looking after it. Our own extension: the Windows registry has one store
// and no such calls.
#pragma once

#include "registry.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace keywright::registry {

// How use_store opens a store file.
enum class StoreOpening {
    // Makes the file where there is none, and a store in a file that is
    // empty: what a process gets on first use.
    make_as_needed,
    // Makes the file and its store only where no file is; a file that is
    // there must hold a store, and one that does not (an empty file, a
    // database without tables) is refused and left as it is.
    existing_or_new,
    // Opens an existing store for reading only: nothing is made, writes give
    // ERROR_ACCESS_DENIED, and a file that holds no store is refused. A store
    // of an older layout that this process may write is still upgraded.
    read_only,
};

// Switches this process to the store at `path` (":memory:" for a private
// in-memory one, which is always made new), closing every handle opened so
// far, opening it as `opening` says (and opening it again so, when it has to).
// Without a call, the service opens default_store_path() on first use.
KEYWRIGHT_REGISTRY_API LONG use_store(const std::string& path);
KEYWRIGHT_REGISTRY_API LONG use_store(const std::string& path, StoreOpening opening);

// The store a process uses when it chooses none: the file named by
// KEYWRIGHT_REGISTRY, or else $XDG_DATA_HOME/keywright/registry.db, falling
// back to ~/.local/share/keywright/registry.db.
KEYWRIGHT_REGISTRY_API std::string default_store_path();

// The path of the store in use, or of the one that will be opened on first use.
KEYWRIGHT_REGISTRY_API std::string store_path();

// The machine store: HKEY_LOCAL_MACHINE, and HKEY_CLASSES_ROOT and
// HKEY_CURRENT_CONFIG below it, for every user of the machine. While its file
// is not there, those roots are in the user's store as well (and always when
// the user's store is ":memory:"); once it is, they are served from it,
// whatever the user's store holds below them. A process that may not write
// its file (the file's owner, an administrator, may) opens it for reading
// only: its keys open with KEY_READ, and opening or creating one with any
// right that writes (KEY_SET_VALUE, KEY_CREATE_SUB_KEY, DELETE, KEY_WRITE,
// KEY_ALL_ACCESS, ...) or deleting one gives ERROR_ACCESS_DENIED, as Windows
// answers a standard user. A batch holds a transaction on each store that the
// process writes, and end_batch commits the machine store's first.

// The machine store a process uses when it chooses none: the file named by
// KEYWRIGHT_MACHINE_REGISTRY, or else /var/lib/keywright/machine.db.
KEYWRIGHT_REGISTRY_API std::string default_machine_store_path();

// Switches this process to the machine store at `path` (which need not be
// there: then HKEY_LOCAL_MACHINE is in the user's store), closing every
// handle opened so far; the stores are opened again by the next call (or
// use_store, which keeps this choice).
KEYWRIGHT_REGISTRY_API LONG use_machine_store(const std::string& path);

// The path of the machine store, whether or not it is there.
KEYWRIGHT_REGISTRY_API std::string machine_store_path();

// True when HKEY_LOCAL_MACHINE is served from the machine store (opening the
// stores first, when they are not open yet).
KEYWRIGHT_REGISTRY_API bool machine_store_in_use();

// True when the machine store is in use and open for reading only.
KEYWRIGHT_REGISTRY_API bool machine_store_is_read_only();

// Makes a machine store at `path`, where no file is: the missing directories
// (mode 0755) and the file (mode 0644, never through a symbolic link), so
// that every user may read it and its owner alone write it. A file that is
// there, or a link, is refused (ERROR_ALREADY_EXISTS is not a registry
// status: ERROR_REGISTRY_IO_FAILED, with `error` saying so); a directory
// this process may not write gives ERROR_ACCESS_DENIED, and so does a path
// where someone else could put files in the store's place: through a
// symbolic link, a directory of another user than root or the caller, one
// that others may write without the sticky bit, or (the store's own) one
// that others may write at all. A process serves no machine store file that
// another user could have put in place (untrusted_machine_store): its keys
// fail with ERROR_ACCESS_DENIED, and store_error() says why.
KEYWRIGHT_REGISTRY_API LONG make_machine_store(const std::string& path, std::string& error);

// Why the machine store file at `path` is not to be used, empty when it may
// be: one that a user other than root and this process's own owns, or could
// have put in place (through a directory or link of theirs, or one they may
// write), or whose WAL and index others than its writers could plant beside
// it; or one that cannot be looked at along the way. The path is judged as
// the kernel follows it, through every link and directory. The tool's store
// tasks ask it too before they open the machine store.
KEYWRIGHT_REGISTRY_API std::string untrusted_machine_store(const std::string& path);

// Once for each machine store: when the user's store at `user_store` holds
// keys or values of its own below HKEY_LOCAL_MACHINE (beyond the standard
// keys), which the machine store at `machine_store` now hides, `note` says so
// for people, and the telling is recorded in the user's store (a store this
// process may not write is never told of). Empty otherwise.
KEYWRIGHT_REGISTRY_API LONG machine_keys_note(const std::string& user_store, const std::string& machine_store,
                                              std::string& note, std::string& error);

// Groups the calling thread's writes from begin_batch to end_batch into one
// transaction: either all of them are applied (end_batch(true) returning
// ERROR_SUCCESS) or none (end_batch(false), a failed commit, the thread
// ending first, or the process dying first). A write that fails inside a
// batch is undone alone and reports its status as usual, unless its failure
// (a full disk, an I/O error) lost the whole transaction: then every later
// write of the batch fails with that status and end_batch(true) reports it.
// The batch is the thread's own: other threads' and other processes' writes
// neither join it nor see it before it commits; they wait until it ends.
// A batch that writes both the machine store and the user's is committed
// store by store, the machine store's first: a program that exits while
// another thread ends it waits for both commits (or, once exit has begun,
// has it rolled back), but a process killed between the two commits keeps
// the machine store's part alone.
// A process forked while a batch is open cannot use that store (others, it may).
KEYWRIGHT_REGISTRY_API LONG begin_batch();
KEYWRIGHT_REGISTRY_API LONG end_batch(bool commit);

// Watching a key for changes, by this or any other process using the store,
// with a file descriptor that poll(), select() or epoll wait on.
//
// watch_key arms a watch on the key that `key` (an open handle with
// KEY_NOTIFY, else ERROR_ACCESS_DENIED) stands for, and of its subtree with
// `subtree`: `descriptor` becomes readable once the key has changed as
// `filter` says (REG_NOTIFY_CHANGE_NAME: a subkey added or deleted;
// REG_NOTIFY_CHANGE_LAST_SET: a value set to other data or another type, or
// deleted; the other bits never fire here, as attributes and security are
// not kept), or once the watch is over. One readiness may stand for several
// changes. The watch belongs to the key, not the handle: closing the handle
// leaves it armed.
//
// rearm_key_watch clears the readiness and arms the watch again on the key
// as it is now: read what changed after it returns, and no change after that
// is missed. It answers ERROR_SUCCESS while the watch goes on; when the watch
// is over, it stays readable and answers why: ERROR_KEY_DELETED (the key was
// deleted, whatever the filter), ERROR_INVALID_HANDLE (no watch of this
// process: the store was switched, or it was inherited through fork(), a
// child's watches being its parent's). end_key_watch ends a watch and
// closes its descriptor (ERROR_INVALID_HANDLE for one that is not a watch).
// End a watch with end_key_watch, never with close(): the service keeps a
// descriptor of its own beside the one it gives, so a descriptor closed by
// mistake is never written to (nor its number, taken by another file, read
// or closed), but the watch then lasts until the store is given up.
// watch_key gives ERROR_OUTOFMEMORY when the system allows no more
// descriptors or inotify watches (fs.inotify.max_user_instances and
// max_user_watches; a process takes one of each, however many it watches).
//
// How changes are seen, and what it costs: every commit to a store file
// writes its WAL, which an inotify watch on the store's directory hears; a
// thread of the service, started by the first watch, then reads again, in
// one read transaction on a connection of its own, the state of each armed
// watch's key (once per key and filter, however many watch it): the ids of
// its subkeys (for a subtree, of every key in it), and a digest of its
// values' names, types and data (for a subtree, of every value in it). A
// commit thus costs each watching process one read of that state, in
// proportion to the key's values (or the subtree's keys and values), on that
// thread; idle, the thread sleeps. A write costs the writing process one
// eventfd write while it has watches armed, and nothing more when it has
// none. An in-memory store (":memory:") is read again by the writing thread,
// before its write returns.
KEYWRIGHT_REGISTRY_API LONG watch_key(HKEY key, bool subtree, DWORD filter, int& descriptor);
KEYWRIGHT_REGISTRY_API LONG rearm_key_watch(int descriptor);
KEYWRIGHT_REGISTRY_API LONG end_key_watch(int descriptor);

// What opening the store had to tell people: when it upgraded a store of an
// older layout and had to rename names that compare alike now, a line for
// each. Empty otherwise (and once another store is opened).
KEYWRIGHT_REGISTRY_API std::vector<std::string> store_notes();

// Why the store could not be opened, for people; empty when it is open.
KEYWRIGHT_REGISTRY_API std::string store_error();

// True when the store is open for reading only (its file's permissions say
// so, or it was opened StoreOpening::read_only): reads work, writes give
// ERROR_ACCESS_DENIED.
KEYWRIGHT_REGISTRY_API bool store_is_read_only();

// How long a call waits for a store that another process holds locked (its
// write, its batch): 30 seconds unless set, zero for not at all. A registry
// call that waited so long fails with ERROR_REGISTRY_IO_FAILED, and so do the
// calls below that look after a store. For the whole process, from the next
// call on.
KEYWRIGHT_REGISTRY_API void set_store_wait(std::chrono::milliseconds longest);
KEYWRIGHT_REGISTRY_API std::chrono::milliseconds store_wait();

// What a notice set with set_store_wait_notice hears, on the waiting thread.
enum class StoreWaitEvent {
    waiting,  // a call has waited half a second for another process's lock, and waits on
    gave_up,  // a call waited as long as set_store_wait allows, and is failing for it
};
// Sets (or, with an empty function, removes) what is told of waits for a
// locked store, so that a program can tell people why it stands still, and
// tell a store that stayed busy from one that failed. It is called with
// nothing of the store held, and what it throws is ignored.
KEYWRIGHT_REGISTRY_API void set_store_wait_notice(std::function<void(StoreWaitEvent)> notice);

// The store file (as opened, links resolved) that the calling thread last
// found locked by another process: after StoreWaitEvent::gave_up, the one
// the call gave up on, the machine store's or the user's. Empty while none was.
KEYWRIGHT_REGISTRY_API std::string busy_store_path();

// The most bytes of data one value holds in the store (SQLite's limit on one
// stored value, about 1 GB). A value's name, stored beside its data in one
// row, takes from that too: data just short of it may still be refused
// (ERROR_INVALID_PARAMETER).
KEYWRIGHT_REGISTRY_API std::size_t largest_value_size();

// A name as the registry compares it: its UTF-16 code units, folded so that
// two names are one name when their folded forms are equal (a byte that is
// not UTF-8 stands as the code unit 0xDC00 + byte). For searching names the
// way the registry matches them: a folded needle found in a folded name.
KEYWRIGHT_REGISTRY_API std::u16string folded_name(std::string_view name);

// Looking after a store file. These work on the store at `path` through a
// connection of their own, while this and other processes go on using it;
// they wait for another process's write lock as set_store_wait says. Each returns a
// registry status and, on failure, says why in `error`.

struct StoreInfo {
    std::string path;
    std::uint64_t bytes = 0;  // the file and, while it is in use, its WAL
    std::int64_t layout = 0;  // the layout version
    std::uint64_t keys = 0;   // the roots included
    std::uint64_t values = 0;
    bool read_only = false;  // as the service would open it now: writes would be refused
};
KEYWRIGHT_REGISTRY_API LONG store_info(const std::string& path, StoreInfo& info, std::string& error);

// The store file's size and its WAL's, apart (StoreInfo::bytes is their sum);
// a file that is not there counts 0.
struct StoreFileSizes {
    std::uint64_t file_bytes = 0;
    std::uint64_t wal_bytes = 0;
};
KEYWRIGHT_REGISTRY_API StoreFileSizes store_file_sizes(const std::string& path);

// SQLite's integrity check and the store's own rules (every key below a root,
// names and their folded forms in step, the standard keys present, ...):
// `problems` gets a line per fault found, and stays empty for a sound store.
KEYWRIGHT_REGISTRY_API LONG check_store(const std::string& path, std::vector<std::string>& problems,
                                        std::string& error);

// Copies the store, as it stands at one moment, to `destination` (a new file,
// made private to the user), which then opens as a store. `progress`, when
// given, is told the pages copied and the pages in all, now and then.
KEYWRIGHT_REGISTRY_API LONG backup_store(const std::string& path, const std::string& destination, std::string& error,
                                         const std::function<void(std::uint64_t, std::uint64_t)>& progress = {});

// Folds the WAL into the store and rebuilds the file without free space.
KEYWRIGHT_REGISTRY_API LONG compact_store(const std::string& path, std::string& error);

}  // namespace keywright::registry
