#include "watch/key_watches.h"

#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <cstdint>

namespace keywright::registry {
namespace {

// True when `descriptor` is still the caller's copy of `own`, not a number
// that the caller closed and the system gave to another file since. Where
// the kernel cannot compare the two, an eventfd is told from other files by
// its inode, which all such descriptors share.
bool same_file(int own, int descriptor)
{
#ifdef SYS_kcmp
    constexpr int compare_files = 0;  // KCMP_FILE
    const long compared = ::syscall(SYS_kcmp, ::getpid(), ::getpid(), compare_files, own, descriptor);
    if (compared >= 0)
        return compared == 0;
#endif
    struct stat ours {};
    struct stat theirs {};
    return ::fstat(own, &ours) == 0 && ::fstat(descriptor, &theirs) == 0 && ours.st_dev == theirs.st_dev &&
           ours.st_ino == theirs.st_ino;
}

}  // namespace

KeyWatches::Watch* KeyWatches::find(int descriptor)
{
    const auto found = std::find_if(watches_.begin(), watches_.end(), [descriptor](const Watch& watch) {
        return watch.descriptor == descriptor && same_file(watch.own, descriptor);
    });
    return found == watches_.end() ? nullptr : &*found;
}

void KeyWatches::count_armed()
{
    armed_.store(static_cast<std::size_t>(std::count_if(
                     watches_.begin(), watches_.end(),
                     [](const Watch& watch) { return !watch.signalled && watch.ended == ERROR_SUCCESS; })),
                 std::memory_order_release);
}

void KeyWatches::signal(Watch& watch)
{
    if (watch.signalled)
        return;
    const std::uint64_t one = 1;
    // The counter cannot overflow: it is read back to zero before the watch
    // is signalled again.
    [[maybe_unused]] const ssize_t written = ::write(watch.own, &one, sizeof one);
    watch.signalled = true;
}

void KeyWatches::finish(Watch& watch, LONG status)
{
    watch.ended = status;
    signal(watch);
}

LONG KeyWatches::add(KeyId key, bool subtree, DWORD filter, HKEY waiting_on, ReadState read, int& descriptor)
{
    std::lock_guard<std::mutex> lock(mutex_);
    WatchState state;
    if (const LONG status = read(key, subtree, filter, state); status != ERROR_SUCCESS)
        return status;
    // The caller gets a copy of the descriptor that the service writes to, so
    // that a caller who closes it by mistake never has the service write to
    // whatever file takes its number next.
    const int made = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    const int given = made < 0 ? -1 : ::fcntl(made, F_DUPFD_CLOEXEC, 0);
    if (given < 0) {
        if (made >= 0)
            ::close(made);
        return ERROR_OUTOFMEMORY;
    }
    try {
        watches_.push_back(Watch{given, made, key, subtree, filter, waiting_on, state, false, ERROR_SUCCESS});
    } catch (...) {
        ::close(given);
        ::close(made);
        throw;
    }
    descriptor = given;
    count_armed();
    return ERROR_SUCCESS;
}

LONG KeyWatches::rearm(int descriptor, ReadState read)
{
    std::lock_guard<std::mutex> lock(mutex_);
    Watch* watch = find(descriptor);
    if (watch == nullptr)
        return ERROR_INVALID_HANDLE;
    if (watch->ended != ERROR_SUCCESS)
        return watch->ended;
    // The signal is cleared before the state is read: a change after the
    // read signals it anew.
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t got = ::read(watch->own, &count, sizeof count);
    watch->signalled = false;
    WatchState state;
    const LONG status = read(watch->key, watch->subtree, watch->filter, state);
    if (status == ERROR_KEY_DELETED)
        finish(*watch, status);
    else if (status != ERROR_SUCCESS)
        signal(*watch);  // looked at again at the next re-arming
    else
        watch->armed_on = state;
    count_armed();
    return status;
}

bool KeyWatches::end(int descriptor)
{
    std::lock_guard<std::mutex> lock(mutex_);
    Watch* watch = find(descriptor);
    if (watch == nullptr)
        return false;
    ::close(watch->descriptor);
    ::close(watch->own);
    watches_.erase(watches_.begin() + (watch - watches_.data()));
    count_armed();
    return true;
}

void KeyWatches::check(ReadState read)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Each key, subtree and filter is read once, however many watch it.
    struct Read {
        KeyId key;
        bool subtree;
        DWORD filter;
        LONG status;
        WatchState state;
    };
    std::vector<Read> reads;
    for (Watch& watch : watches_) {
        if (watch.signalled || watch.ended != ERROR_SUCCESS)
            continue;
        auto done = std::find_if(reads.begin(), reads.end(), [&](const Read& r) {
            return r.key == watch.key && r.subtree == watch.subtree && r.filter == watch.filter;
        });
        if (done == reads.end()) {
            Read now{watch.key, watch.subtree, watch.filter, ERROR_SUCCESS, {}};
            now.status = read(watch.key, watch.subtree, watch.filter, now.state);
            done = reads.insert(reads.end(), now);
        }
        if (done->status == ERROR_KEY_DELETED)
            finish(watch, ERROR_KEY_DELETED);
        else if (done->status != ERROR_SUCCESS || watch.armed_on.differs(done->state, watch.filter))
            signal(watch);
    }
    count_armed();
}

void KeyWatches::handle_closed(HKEY handle)
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (Watch& watch : watches_)
        if (watch.waiting_on == handle && watch.ended == ERROR_SUCCESS)
            finish(watch, status_wait_handle_closed);
    count_armed();
}

void KeyWatches::end_all(LONG status)
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (Watch& watch : watches_)
        if (watch.ended == ERROR_SUCCESS)
            finish(watch, status);
    count_armed();
}

void KeyWatches::note_fork()
{
    // The only thread of the child: nothing holds the lock (the fork waited
    // for every call), and nothing is signalled, as the descriptors are the parent's too.
    for (Watch& watch : watches_) {
        watch.ended = ERROR_INVALID_HANDLE;
        watch.signalled = true;
    }
    armed_.store(0, std::memory_order_release);
}

}  // namespace keywright::registry
