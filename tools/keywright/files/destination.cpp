#include "files/destination.h"

#include "errors/errors.h"
#include "files/file_beside.h"
#include "files/file_errors.h"
#include "files/file_sync.h"
#include "files/standard_streams.h"
#include "text/printable.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace keywright::tool {
namespace {

mode_t current_umask()
{
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}

}  // namespace

// A new file beside the target, renamed over it on commit.
class Destination::Replacement {
public:
    // `old`: the file replaced, when there is one.
    Replacement(const std::string& target, const std::string& shown, const struct stat* old)
        : target_(target), shown_(shown), file_(target, shown)
    {
        const int descriptor = file_.descriptor();
        if (old) {
            // The mode before the owner too, while the file is still the
            // user's to change, and after it, as a change of owner clears
            // the set-user-ID and set-group-ID bits.
            fchmod(descriptor, old->st_mode & 07777);
            keeps_owner_ = fchown(descriptor, old->st_uid, old->st_gid) == 0;
            fchmod(descriptor, old->st_mode & 07777);
        } else {
            fchmod(descriptor, 0666 & ~current_umask());
        }
        output_ = std::make_unique<DescriptorOutput>(descriptor, shown_);
    }

    // Whether the new file has the old one's owner and group.
    bool keeps_owner() const { return keeps_owner_; }
    Output& output() { return *output_; }

    void commit()
    {
        output_->flush();
        if (fsync(file_.descriptor()) != 0)
            cannot_write(shown_, errno);
        file_.replace_target();
        sync_directory_of(target_, shown_);
    }

private:
    std::string target_;
    std::string shown_;
    FileBeside file_;
    bool keeps_owner_ = true;
    std::unique_ptr<DescriptorOutput> output_;
};

Destination::Destination(const std::string& path) : shown_(path == "-" ? "standard output" : printable(path))
{
    if (path == "-") {
        descriptor_ = STDOUT_FILENO;
        return;
    }
    const ResolvedPath resolved = resolve_path(path, shown_);
    if (resolved.descriptor) {
        if (was_closed_at_start(*resolved.descriptor) || fcntl(*resolved.descriptor, F_GETFD) == -1)
            cannot_write(shown_, EBADF);
        if (*resolved.descriptor == STDOUT_FILENO) {
            descriptor_ = STDOUT_FILENO;
            return;
        }
        descriptor_ = dup(*resolved.descriptor);
        if (descriptor_ < 0)
            cannot_write(shown_, errno);
    } else {
        struct stat status {};
        const bool exists = stat(resolved.path.c_str(), &status) == 0;
        if (!exists && errno != ENOENT)
            cannot_write(shown_, errno);
        if (exists && S_ISDIR(status.st_mode))
            cannot_write(shown_, EISDIR);
        direct_path_ = resolved.path;
        if (exists && !S_ISREG(status.st_mode))
            return;
        if (exists && access(resolved.path.c_str(), W_OK) != 0)
            cannot_write(shown_, errno);  // as a shell's redirection would be refused
        // Another name of the file would keep the old contents, and a new
        // file could not have another user's owner.
        in_place_ = exists && (status.st_nlink > 1 || (geteuid() != 0 && status.st_uid != geteuid()));
        if (in_place_) {
            open_in_place(status);
            return;
        }
        auto replacement = std::make_unique<Replacement>(resolved.path, shown_, exists ? &status : nullptr);
        in_place_ = !replacement->keeps_owner();
        if (in_place_)
            open_in_place(status);
        else
            replacement_ = std::move(replacement);
        direct_path_.clear();
        return;
    }
    owns_descriptor_ = true;
    direct_ = std::make_unique<DescriptorOutput>(descriptor_, shown_);
}

// Opens the regular file `direct_path_`, which `checked` described, to be
// written in place: now, so that the file written is the file checked (one
// put in its place meanwhile, a symbolic link above all, is refused), and
// without truncating it, which waits until the tree has been checked.
void Destination::open_in_place(const struct stat& checked)
{
    descriptor_ = ::open(direct_path_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
    if (descriptor_ < 0)
        cannot_write(shown_, errno);
    owns_descriptor_ = true;
    struct stat opened {};
    if (fstat(descriptor_, &opened) != 0)
        cannot_write(shown_, errno);
    if (opened.st_dev != checked.st_dev || opened.st_ino != checked.st_ino)
        throw Failure("cannot write " + shown_ + ": it was replaced by another file while it was being opened");
    direct_path_.clear();
}

Destination::~Destination()
{
    if (owns_descriptor_)
        close(descriptor_);
}

bool Destination::is_terminal() const
{
    if (replacement_)
        return false;
    if (descriptor_ >= 0)
        return isatty(descriptor_) != 0;
    // A device not opened yet: only a look, which neither waits nor takes it
    // as the controlling terminal.
    struct stat status {};
    if (stat(direct_path_.c_str(), &status) != 0 || !S_ISCHR(status.st_mode))
        return false;
    const int probe = ::open(direct_path_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (probe < 0)
        return false;
    const bool terminal = isatty(probe) != 0;
    close(probe);
    return terminal;
}

Output& Destination::output()
{
    if (replacement_)
        return replacement_->output();
    started_ = true;
    if (in_place_ && !direct_) {
        if (ftruncate(descriptor_, 0) != 0)
            cannot_write(shown_, errno);
        direct_ = std::make_unique<DescriptorOutput>(descriptor_, shown_);
    }
    if (!direct_path_.empty()) {
        descriptor_ = ::open(direct_path_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
        if (descriptor_ < 0)
            cannot_write(shown_, errno);
        direct_path_.clear();
        owns_descriptor_ = true;
        direct_ = std::make_unique<DescriptorOutput>(descriptor_, shown_);
    }
    return direct_ ? static_cast<Output&>(*direct_) : standard_output();
}

void Destination::commit()
{
    if (replacement_) {
        replacement_->commit();
        return;
    }
    output();  // a destination written directly is opened, even when nothing was written
    if (!direct_) {
        standard_output().flush();
        return;
    }
    direct_->flush();
    if (in_place_ && fsync(descriptor_) != 0)
        cannot_write(shown_, errno);
    owns_descriptor_ = false;
    if (close(descriptor_) != 0 && errno != EINTR)
        cannot_write(shown_, errno);
}

}  // namespace keywright::tool
