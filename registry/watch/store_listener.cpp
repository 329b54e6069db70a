#include "watch/store_listener.h"

#include "base/signals_blocked.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <thread>

namespace keywright::registry {
namespace {

// The WAL index's lock bytes start here; the first is the write lock.
constexpr off_t write_lock_byte = 120;

constexpr std::uint32_t events = IN_MODIFY | IN_CREATE | IN_MOVED_TO | IN_DELETE;

struct flock write_lock(short type)
{
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = write_lock_byte;
    lock.l_len = 1;
    return lock;
}

// Whether `descriptor` is open on the file at `path`.
bool same_file(int descriptor, const std::string& path)
{
    struct stat open {
    }, named{};
    return descriptor >= 0 && ::fstat(descriptor, &open) == 0 && ::stat(path.c_str(), &named) == 0 &&
           open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

LONG status_of_errno()
{
    return errno == ENOMEM || errno == ENOSPC || errno == EMFILE ? ERROR_OUTOFMEMORY : ERROR_REGISTRY_IO_FAILED;
}

}  // namespace

LONG StoreListener::listen(const std::string& path)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (inotify_ >= 0 && path == path_)
        return ERROR_SUCCESS;
    if (inotify_ < 0) {
        const int inotify = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        if (inotify < 0)
            return status_of_errno();
        const int poke = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (poke < 0) {
            const LONG status = status_of_errno();
            ::close(inotify);
            return status;
        }
        // Never joined: it runs as long as the process, as the service does.
        try {
            const SignalsBlocked blocked;  // the program's threads take them, as before
            std::thread([this, inotify, poke] { run(inotify, poke); }).detach();
        } catch (...) {
            ::close(inotify);
            ::close(poke);
            throw;
        }
        inotify_ = inotify;
        poke_ = poke;
    }
    if (watch_ >= 0)
        ::inotify_rm_watch(inotify_, watch_);
    // The descriptor of a store listened to before stays open: the thread
    // may be using it, and a lock of this process may still be on the file.
    if (shm_ >= 0)
        retired_.push_back(shm_);
    shm_ = ::open((path + "-shm").c_str(), O_RDONLY | O_CLOEXEC);
    const std::string::size_type slash = path.rfind('/');
    const std::string directory = slash == 0 ? "/" : path.substr(0, slash);
    watch_ = ::inotify_add_watch(inotify_, directory.c_str(), events);
    if (watch_ < 0) {
        path_.clear();
        return status_of_errno();
    }
    path_ = path;
    file_ = path.substr(slash + 1);
    wal_ = file_ + "-wal";
    return ERROR_SUCCESS;
}

void StoreListener::poke()
{
    const int poke = poke_.load(std::memory_order_acquire);
    if (poke < 0)
        return;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(poke, &one, sizeof one);
}

void StoreListener::note_fork()
{
    mutex_.unlock();  // taken by before_fork()
    // close() is all a child may do before it runs on: the instance and the
    // eventfd stay the parent's, and the parent's thread goes on reading them.
    for (const int descriptor : {inotify_, poke_.load(), shm_})
        if (descriptor >= 0)
            ::close(descriptor);  // a child holds no locks of its parent's
    for (const int retired : retired_)
        ::close(retired);
    retired_.clear();
    inotify_ = -1;
    poke_ = -1;
    watch_ = -1;
    shm_ = -1;
    path_.clear();
}

bool StoreListener::concerns(int watch, const char* name)
{
    std::lock_guard<std::mutex> lock(mutex_);
    return watch == watch_ && (file_ == name || wal_ == name);
}

void StoreListener::wait_for_other_writer()
{
    int shm = -1;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (path_.empty())
            return;
        // The index may be another file than the one opened: a store read
        // without its WAL has none at first, and the last connection to
        // close a store deletes it, the next one to open makes it anew.
        // The old file is nobody's any more: closing it drops no lock.
        const std::string index = path_ + "-shm";
        if (!same_file(shm_, index)) {
            if (shm_ >= 0)
                ::close(shm_);
            shm_ = ::open(index.c_str(), O_RDONLY | O_CLOEXEC);
        }
        shm = shm_;
    }
    if (shm < 0)
        return;
    // F_GETLK names the process of a lock of SQLite's (not of an open file description).
    struct flock held = write_lock(F_RDLCK);
    if (::fcntl(shm, F_OFD_GETLK, &held) != 0 || held.l_type == F_UNLCK || held.l_pid == ::getpid())
        return;
    struct flock lock = write_lock(F_RDLCK);
    while (::fcntl(shm, F_OFD_SETLKW, &lock) != 0)
        if (errno != EINTR)
            return;
    lock = write_lock(F_UNLCK);
    ::fcntl(shm, F_OFD_SETLK, &lock);
}

void StoreListener::run(int inotify, int poke)
{
    alignas(inotify_event) char buffer[16384];
    pollfd waiting[] = {{inotify, POLLIN, 0}, {poke, POLLIN, 0}};
    for (;;) {
        if (::poll(waiting, 2, -1) < 0 && errno != EINTR)
            return;
        std::uint64_t pokes = 0;
        bool heard = ::read(poke, &pokes, sizeof pokes) == sizeof pokes;
        bool commit_heard = false;
        for (;;) {
            const ssize_t got = ::read(inotify, buffer, sizeof buffer);
            if (got <= 0)
                break;
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->len > 0 && concerns(event->wd, event->name))
                    commit_heard = true;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        if (commit_heard)
            wait_for_other_writer();
        if (heard || commit_heard)
            heard_();
    }
}

}  // namespace keywright::registry
