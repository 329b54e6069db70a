#include "keys/store_backup.h"

#include "errors/errors.h"
#include "files/file_errors.h"
#include "files/file_sync.h"
#include "files/interrupt_cleanup.h"
#include "files/progress.h"
#include "keys/store_busy.h"
#include "keys/store_destination.h"
#include "posix/registry_store.h"
#include "text/printable.h"

#include <cerrno>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace keywright::tool {
namespace {

// Where the copy goes: `path`, or the file at the end of the symbolic links there.
std::string target_of(const std::string& path, const std::string& shown, bool replace)
{
    struct stat status {};
    if (lstat(path.c_str(), &status) != 0) {
        if (errno != ENOENT)
            cannot_write(shown, errno);
        return path;
    }
    // Said before --force is suggested, which would not help.
    if (S_ISDIR(status.st_mode) ||
        (S_ISLNK(status.st_mode) && stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)))
        throw Failure(shown + " is a directory, which cannot be a backup (name a file, in it or elsewhere)");
    if (!replace)
        throw Failure(shown + " exists; use --force to replace it");
    const ResolvedPath resolved = resolve_path(path, shown);
    if (resolved.descriptor || (stat(resolved.path.c_str(), &status) == 0 && !S_ISREG(status.st_mode)))
        cannot_write(shown, "not a regular file");
    return resolved.path;
}

// SQLite would apply a log it finds beside the copy to it. An empty one, as
// a store's last user leaves it, holds nothing to apply.
void refuse_beside_a_log(const std::string& target, const std::string& shown)
{
    for (const char* suffix : {"-wal", "-journal"}) {
        struct stat status {};
        if (lstat((target + suffix).c_str(), &status) == 0 && status.st_size > 0)
            cannot_write(shown, printable(target + suffix) +
                                    " holds a store's log (the file is in use as a store, or was left so by a crash)");
    }
}

// A name beside `target` that nothing has.
std::string temporary_beside(const std::string& target, const std::string& shown)
{
    const InterruptsHeld held;  // the file is there only for a moment, which a signal must not end
    std::string path;
    close(create_beside(target, path, shown));
    unlink(path.c_str());  // the backup makes the file anew, and refuses one that exists
    return path;
}

// Puts the copy in place: over the target, or only where there is none.
void put_in_place(const std::string& temporary, const std::string& target, const std::string& shown, bool replace)
{
    if (replace) {
        if (rename(temporary.c_str(), target.c_str()) != 0)
            cannot_write(shown, errno);
        return;
    }
    if (link(temporary.c_str(), target.c_str()) != 0) {
        if (errno == EEXIST)
            throw Failure(shown + " exists; use --force to replace it");
        cannot_write(shown, errno);
    }
    unlink(temporary.c_str());
}

// The temporary copy, removed unless it was put in place.
class TemporaryCopy {
public:
    explicit TemporaryCopy(std::string path) : path_(std::move(path))
    {
        remove_on_interrupt({path_, path_ + "-journal"});
    }
    ~TemporaryCopy()
    {
        for (const char* suffix : {"", "-journal"})
            unlink((path_ + suffix).c_str());
        forget_on_interrupt();
    }
    TemporaryCopy(const TemporaryCopy&) = delete;
    TemporaryCopy& operator=(const TemporaryCopy&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace

void back_up_store(const std::string& store, const std::string& path, bool replace)
{
    const std::string shown = printable(path);
    refuse_store_as_destination(path);
    const std::string target = target_of(path, shown, replace);
    refuse_beside_a_log(target, shown);

    const TemporaryCopy copy(temporary_beside(target, shown));
    std::string error;
    Progress progress("backing up pages", 0);
    const LONG status = keywright::registry::backup_store(
        store, copy.path(), error, [&progress](std::uint64_t done, std::uint64_t total) {
            progress.reach(static_cast<std::size_t>(done), static_cast<std::size_t>(total));
        });
    if (status != ERROR_SUCCESS) {
        // The copy's temporary name means nothing to the user: name the file asked for.
        for (auto at = error.find(copy.path()); at != std::string::npos; at = error.find(copy.path()))
            error.replace(at, copy.path().size(), path);
        throw Failure("cannot back up the registry store: " +
                      (store_stayed_busy() ? store_busy_reason() : printable(error)));
    }
    sync_file(copy.path(), shown);
    put_in_place(copy.path(), target, shown, replace);
    sync_directory_of(target, shown);
}

}  // namespace keywright::tool
