#include "store/change_log.h"

#include "store/read_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace keywright::registry {
namespace {

using Header = std::array<std::uint64_t, CommitWatch::Mark::words>;

// One commit's record. The file holds `slot_count` of them, the commit
// counted N in slot N % slot_count: a slot lasts for that many commits.
struct Slot {
    std::uint64_t checksum;  // of what follows, up to the end of the changes
    std::uint32_t tag;       // which of the tags below
    std::uint32_t length;    // of the changes
    Header before;
    Header after;
    char changes[400];
};
constexpr std::size_t slot_count = 512;
constexpr std::uint32_t changes_tag = 0x314c574b;     // "KWL1": the changes follow
constexpr std::uint32_t everything_tag = 0x414c574b;  // "KWLA": anything may have changed
constexpr std::size_t checked_from = offsetof(Slot, tag);
constexpr std::size_t changes_at = offsetof(Slot, changes);
static_assert(sizeof(Slot) == 512, "a slot is a fixed size, aligned in the file");

// Commits a reader follows at most; past that, forgetting everything is cheaper.
constexpr std::uint32_t most_followed = 64;

// How long a reader waits for the record of a commit that it has seen: the
// writer records it a few microseconds after the commit shows. A commit that
// nobody records (a maintenance task, a writer of an older version, one that
// died just after committing) costs its readers this wait, then everything.
constexpr auto record_wait = std::chrono::microseconds(20);

std::uint64_t checksum_of(const Slot& slot)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(&slot) + checked_from;
    const std::size_t size = changes_at - checked_from + slot.length;
    std::uint64_t sum = 0x9e3779b97f4a7c15u ^ size;
    for (std::size_t i = 0; i < size; ++i) {
        sum = (sum ^ bytes[i]) * 0x100000001b3u;
        sum ^= sum >> 29;
    }
    return sum;
}

off_t offset_of(std::uint32_t commit)
{
    return static_cast<off_t>(commit % slot_count) * static_cast<off_t>(sizeof(Slot));
}

std::uint32_t commits_of(const Header& header)
{
    CommitWatch::Mark mark;
    mark.header = header;
    return mark.commits();
}

// Whether nobody but the store's own writers could have written the log: it
// belongs to the store's owner, this process's user or root, and lets no
// other user, nor a group other than the store's, write it unless the store
// lets them too.
bool trusted(const struct stat& log, const struct stat& store)
{
    if (!S_ISREG(log.st_mode) || log.st_nlink != 1)
        return false;
    if (log.st_uid != store.st_uid && log.st_uid != ::geteuid() && log.st_uid != 0)
        return false;
    if ((log.st_mode & S_IWOTH) && !(store.st_mode & S_IWOTH))
        return false;
    return !(log.st_mode & S_IWGRP) || ((store.st_mode & S_IWGRP) && log.st_gid == store.st_gid);
}

}  // namespace

void ChangeLog::open(const std::string& store_path)
{
    close();
    struct stat store {};
    if (::stat(store_path.c_str(), &store) != 0)
        return;
    const std::string path = path_for(store_path);
    // Not blocking: a FIFO in the log's place would hold up a read-only open
    // until someone opened it for writing (it is then refused: not a file).
    const int flags = O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | flags, 0600);
    if (fd >= 0) {
        // Made here: as the store's own files are, with the store's group.
        if (::fchown(fd, static_cast<uid_t>(-1), store.st_gid) != 0 || ::fchmod(fd, store.st_mode & 0666) != 0)
            ::fchmod(fd, store.st_mode & 0644);
    } else if (errno == EEXIST) {
        fd = ::open(path.c_str(), O_RDWR | flags);
        if (fd < 0 && errno == EACCES)
            fd = ::open(path.c_str(), O_RDONLY | flags);
    }
    if (fd < 0)
        return;
    struct stat log {};
    const int access = ::fcntl(fd, F_GETFL);
    if (::fstat(fd, &log) != 0 || access < 0 || !trusted(log, store)) {
        ::close(fd);
        return;
    }
    fd_ = fd;
    writable_ = (access & O_ACCMODE) == O_RDWR;
}

void ChangeLog::close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    writable_ = false;
}

void ChangeLog::record(const CommitWatch::Mark& before, const CommitWatch::Mark& after, const ChangeSet& changes) const
{
    if (!writable_)
        return;
    const std::string_view encoded = changes.encoded();
    const bool told = !changes.everything() && encoded.size() <= sizeof(Slot::changes);
    Slot slot{};
    slot.tag = told ? changes_tag : everything_tag;
    slot.length = told ? static_cast<std::uint32_t>(encoded.size()) : 0;
    slot.before = before.header;
    slot.after = after.header;
    std::memcpy(slot.changes, encoded.data(), slot.length);
    slot.checksum = checksum_of(slot);
    const std::size_t size = changes_at + slot.length;
    // A write that fails (a full disk) leaves a slot that readers do not use.
    [[maybe_unused]] const ssize_t written = ::pwrite(fd_, &slot, size, offset_of(after.commits()));
}

// Reads the record of the commit counted `commit`, which left the store as
// `after` from `before`: false while there is none (not yet written, torn,
// another commit's); true, with `changes` decoded, or `everything` when the
// writer could not tell what it changed.
bool ChangeLog::read_record(std::uint32_t commit, const Header& before, Header& after, ChangeSet& changes,
                            bool& everything) const
{
    Slot slot{};
    const ssize_t read = ::pread(fd_, &slot, sizeof slot, offset_of(commit));
    if (read < static_cast<ssize_t>(changes_at) || (slot.tag != changes_tag && slot.tag != everything_tag) ||
        slot.length > sizeof(Slot::changes) || static_cast<std::size_t>(read) < changes_at + slot.length ||
        slot.checksum != checksum_of(slot) || slot.before != before || commits_of(slot.after) != commit)
        return false;
    after = slot.after;
    everything = slot.tag == everything_tag;
    return everything || ChangeSet::decode(std::string_view(slot.changes, slot.length), changes);
}

bool ChangeLog::replay(const CommitWatch::Mark& from, const CommitWatch::Mark& to, ReadCache& cache) const
{
    const std::uint32_t count = to.commits() - from.commits();
    if (fd_ < 0 || count == 0 || count > most_followed)
        return false;
    const auto give_up = std::chrono::steady_clock::now() + record_wait;
    std::vector<ChangeSet> commits(count);
    Header reached = from.header;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t commit = from.commits() + i + 1;
        Header next{};
        bool everything = false;
        while (!read_record(commit, reached, next, commits[i], everything)) {
            if (std::chrono::steady_clock::now() >= give_up)
                return false;
        }
        if (everything)
            return false;
        reached = next;
    }
    if (reached != to.header)
        return false;
    for (const ChangeSet& changes : commits)
        changes.apply(cache);
    return true;
}

}  // namespace keywright::registry
