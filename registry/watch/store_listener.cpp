#include "watch/store_listener.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace keywright::registry {
namespace {

// The WAL index's lock bytes start here; the first is the write lock.
constexpr off_t write_lock_byte = 120;

constexpr std::uint32_t events = IN_MODIFY | IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_CLOSE_WRITE;

}  // namespace

LONG StoreListener::listen(const std::string& path)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (inotify_ >= 0 && path == path_)
        return ERROR_SUCCESS;
    if (inotify_ < 0) {
        inotify_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        if (inotify_ < 0)
            return errno == ENOMEM ? ERROR_OUTOFMEMORY : ERROR_REGISTRY_IO_FAILED;
        // Never joined: it runs as long as the process, as the service does.
        std::thread([this, descriptor = inotify_] { run(descriptor); }).detach();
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
        return errno == ENOMEM || errno == ENOSPC ? ERROR_OUTOFMEMORY : ERROR_REGISTRY_IO_FAILED;
    }
    path_ = path;
    file_ = path.substr(slash + 1);
    wal_ = file_ + "-wal";
    return ERROR_SUCCESS;
}

void StoreListener::note_fork()
{
    mutex_.unlock();  // taken by before_fork()
    // close() is all a child may do before it runs on: the instance stays
    // the parent's, and the parent's thread goes on reading it there.
    if (inotify_ >= 0)
        ::close(inotify_);
    if (shm_ >= 0)
        ::close(shm_);  // a child holds no locks of its parent's
    for (const int retired : retired_)
        ::close(retired);
    retired_.clear();
    inotify_ = -1;
    watch_ = -1;
    shm_ = -1;
    path_.clear();
}

bool StoreListener::concerns(int watch, const char* name)
{
    std::lock_guard<std::mutex> lock(mutex_);
    return watch == watch_ && (file_ == name || wal_ == name);
}

void StoreListener::wait_for_writer()
{
    int shm = -1;
    {
        // A store read without its WAL has no index at first: a writer
        // that came since made one.
        std::lock_guard<std::mutex> lock(mutex_);
        if (shm_ < 0 && !path_.empty())
            shm_ = ::open((path_ + "-shm").c_str(), O_RDONLY | O_CLOEXEC);
        shm = shm_;
    }
    if (shm < 0)
        return;
    struct flock lock {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = write_lock_byte;
    lock.l_len = 1;
    if (::fcntl(shm, F_OFD_GETLK, &lock) != 0 || lock.l_type == F_UNLCK)
        return;
    lock = {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = write_lock_byte;
    lock.l_len = 1;
    while (::fcntl(shm, F_OFD_SETLKW, &lock) != 0)
        if (errno != EINTR)
            return;
    lock.l_type = F_UNLCK;
    ::fcntl(shm, F_OFD_SETLK, &lock);
}

void StoreListener::run(int descriptor)
{
    alignas(inotify_event) char buffer[16384];
    pollfd waiting{descriptor, POLLIN, 0};
    for (;;) {
        if (::poll(&waiting, 1, -1) < 0 && errno != EINTR)
            return;
        bool heard = false;
        for (;;) {
            const ssize_t got = ::read(descriptor, buffer, sizeof buffer);
            if (got <= 0)
                break;
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->len > 0 && concerns(event->wd, event->name))
                    heard = true;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        if (heard) {
            wait_for_writer();
            heard_();
        }
    }
}

}  // namespace keywright::registry
