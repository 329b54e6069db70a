#include "files/destination.h"

#include "files/file_errors.h"
#include "files/file_sync.h"
#include "files/interrupt_cleanup.h"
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

// A temporary file beside the target, renamed over it on commit.
class Destination::Replacement {
public:
    Replacement(std::string target, const std::string& shown) : target_(std::move(target)), shown_(shown)
    {
        struct stat old {};
        const bool exists = stat(target_.c_str(), &old) == 0;
        if (!exists && errno != ENOENT)
            cannot_write(shown_, errno);
        if (exists && access(target_.c_str(), W_OK) != 0)
            cannot_write(shown_, errno);  // as a shell's redirection would be refused

        {
            const InterruptsHeld held;
            descriptor_ = create_beside(target_, temporary_, shown_);
            remove_on_interrupt({temporary_});
        }
        if (exists) {
            // The owner where the user may set it (root may; others keep theirs), then the mode.
            if (fchown(descriptor_, old.st_uid, old.st_gid) != 0)
                (void)!fchown(descriptor_, static_cast<uid_t>(-1), old.st_gid);
            fchmod(descriptor_, old.st_mode & 07777);
        } else {
            fchmod(descriptor_, 0666 & ~current_umask());
        }
        output_ = std::make_unique<DescriptorOutput>(descriptor_, shown_);
    }

    ~Replacement()
    {
        if (descriptor_ >= 0)
            close(descriptor_);
        if (!temporary_.empty()) {
            unlink(temporary_.c_str());
            forget_on_interrupt();
        }
    }

    Replacement(const Replacement&) = delete;
    Replacement& operator=(const Replacement&) = delete;

    Output& output() { return *output_; }

    void commit()
    {
        output_->flush();
        if (fsync(descriptor_) != 0)
            cannot_write(shown_, errno);
        const int descriptor = descriptor_;
        descriptor_ = -1;
        if (close(descriptor) != 0)
            cannot_write(shown_, errno);
        if (rename(temporary_.c_str(), target_.c_str()) != 0)
            cannot_write(shown_, errno);
        temporary_.clear();
        forget_on_interrupt();
        sync_directory_of(target_, shown_);
    }

private:
    std::string target_;
    std::string shown_;
    std::string temporary_;
    int descriptor_ = -1;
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
        if (exists && S_ISDIR(status.st_mode))
            cannot_write(shown_, EISDIR);
        if (!exists || S_ISREG(status.st_mode))
            replacement_ = std::make_unique<Replacement>(resolved.path, shown_);
        else
            direct_path_ = resolved.path;
        return;
    }
    owns_descriptor_ = true;
    direct_ = std::make_unique<DescriptorOutput>(descriptor_, shown_);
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
    owns_descriptor_ = false;
    if (close(descriptor_) != 0 && errno != EINTR)
        cannot_write(shown_, errno);
}

}  // namespace keywright::tool
