/*
 * Makes a file beside a target that will replace it, and puts it over the target by rename. The
 * constructor first tries an unnamed file through O_TMPFILE and falls back to a named .NAME.XXXXXX
 * file. give_name links an unnamed file into the directory only just before replace_target renames
 * it. The destructor closes and removes whatever was not put in place. A named file is registered
 * for removal on interrupt while it exists, and is made and registered under InterruptsHeld.
 */
#include "files/file_beside.h"

#include "files/file_errors.h"
#include "files/file_sync.h"
#include "files/interrupt_cleanup.h"
#include "text/printable.h"

#include <cerrno>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace keywright::tool {
namespace {

// Errors that say this process may not make or rename files in a directory.
bool directory_refuses(int error)
{
    return error == EACCES || error == EPERM || error == EROFS;
}

// .NAME.XXXXXX beside `target`, the Xs random.
std::string name_beside(const std::string& target)
{
    // sizeof counts the terminating NUL, so there are 63 bytes; the last letter is at index 61,
    // hence the bound sizeof letters - 2.
    static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    // One generator, seeded once from random_device and shared by every call.
    static std::mt19937 random{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, sizeof letters - 2);
    std::string path = hidden_prefix_beside(target);
    for (int i = 0; i < 6; ++i)
        path += letters[pick(random)];
    return path;
}

[[noreturn]] void directory_refused(const std::string& shown, const std::string& directory, int error)
{
    cannot_write(shown, "cannot create a file in its directory " + printable(directory) + ": " + system_reason(error));
}

}  // namespace

FileBeside::FileBeside(std::string target, std::string shown)
    : target_(std::move(target)), shown_(std::move(shown)), directory_(directory_of(target_))
{
    // An unnamed, writable file in the target's directory, mode 0600, which vanishes if the
    // process dies before it is linked.
    descriptor_ = ::open(directory_.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (descriptor_ >= 0)
        return;
    // A file system without unnamed files (EOPNOTSUPP; EISDIR or EINVAL from
    // older kernels) gets a named one.
    int error = errno;
    // A refused or missing directory would fail mkostemp the same way, so no named file is tried
    // and the error is reported at once.
    if (!directory_refuses(error) && error != ENOENT) {
        // Signals stay held until the named file is registered, so none can end the process while
        // an unregistered file exists.
        const InterruptsHeld held;
        descriptor_ = try_create_beside(target_, path_);
        error = errno;
        if (descriptor_ >= 0) {
            remove_on_interrupt({path_});
            return;
        }
        // try_create_beside writes its pattern into path_ even when it fails; clearing it keeps
        // the destructor from unlinking a name that was never made.
        path_.clear();
    }
    // EACCES, EPERM or EROFS get a message naming the directory; anything else gets the plain
    // system reason.
    if (directory_refuses(error))
        directory_refused(shown_, directory_, error);
    cannot_write(shown_, error);
}

FileBeside::~FileBeside()
{
    if (descriptor_ >= 0)
        close(descriptor_);
    // path_ is non-empty only for a named file that was not renamed over the target.
    if (!path_.empty()) {
        unlink(path_.c_str());
        forget_on_interrupt();
    }
}

void FileBeside::give_name()
{
    const InterruptsHeld held;
    // This /proc link stands for the open file, so linking through it with AT_SYMLINK_FOLLOW gives
    // the unnamed file a name.
    const std::string by_descriptor = "/proc/self/fd/" + std::to_string(descriptor_);
    // Up to 100 random names; only EEXIST, a name already taken, leads to another try.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = name_beside(target_);
        int linked = linkat(AT_FDCWD, by_descriptor.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW);
        if (linked != 0 && errno == ENOENT)  // no /proc: the descriptor itself, where this process may
            linked = linkat(descriptor_, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH);
        if (linked == 0) {
            path_ = name;
            remove_on_interrupt({path_});
            return;
        }
        if (errno != EEXIST) {
            if (directory_refuses(errno))
                directory_refused(shown_, directory_, errno);
            cannot_write(shown_, errno);
        }
    }
    cannot_write(shown_, EEXIST);
}

void FileBeside::replace_target()
{
    // An unnamed file gets its name only now, so it sits in the directory under a name for the
    // shortest time.
    if (path_.empty())
        give_name();
    // rename swaps the target for the new file in one step; readers see either the old file or the
    // complete new one.
    if (rename(path_.c_str(), target_.c_str()) != 0) {
        const int error = errno;
        // Given to another owner, the file might not be ours to remove in a
        // sticky directory: it is taken back first.
        (void)!fchown(descriptor_, geteuid(), getegid());
        // In a sticky directory only a file's owner may replace it, so that case gets its own
        // message.
        struct stat directory {};
        if (directory_refuses(error) && stat(directory_.c_str(), &directory) == 0 && (directory.st_mode & S_ISVTX))
            cannot_write(shown_, "its directory " + printable(directory_) +
                                     " is sticky, and a file owned by another user cannot be replaced there");
        if (directory_refuses(error))
            cannot_write(shown_,
                         "cannot replace it in its directory " + printable(directory_) + ": " + system_reason(error));
        cannot_write(shown_, error);
    }
    // After the rename the file is the target: there is nothing left to remove, here or on
    // interrupt.
    path_.clear();
    forget_on_interrupt();
    // descriptor_ is cleared before close, so the destructor does not close it again when close
    // fails and raises.
    const int descriptor = descriptor_;
    descriptor_ = -1;
    if (close(descriptor) != 0)
        cannot_write(shown_, errno);
}

}  // namespace keywright::tool
