// The file an export writes, opened before the work starts.
//
// A regular file, or a path where none is yet, is replaced atomically and
// durably: the new contents go to a new file beside it (file_beside.h),
// which is synced and renamed over it, and the directory is synced. The new
// file keeps the old one's permissions, owner and group; a new file gets the
// user's umask. Where the owner or group cannot be kept (a user replacing
// another's file) or the file has other names (hard links), the file itself
// is truncated and written instead, as a shell's redirection would, once the
// caller has checked that all of it can be written. A symbolic link is
// followed, so that its target is replaced and the link stays. Anything else
// (a FIFO, a device, a terminal, a pipe named /dev/stdout or /dev/fd/N) is
// written into directly, and is opened only when output() is first asked
// for: opening a FIFO waits for a reader, which must not wait on work that
// may yet fail.
#pragma once

#include "files/descriptor_output.h"

#include <memory>
#include <string>

struct stat;

namespace keywright::tool {

class Destination {
public:
    // `path` "-" is standard output. Raises Failure when it cannot be written.
    explicit Destination(const std::string& path);
    // Without commit(), a replacement is dropped and the file stays as it was.
    ~Destination();
    Destination(const Destination&) = delete;
    Destination& operator=(const Destination&) = delete;

    // Raises Failure when a destination written directly cannot be opened.
    Output& output();
    // True when writes reach the destination at once, and so cannot be undone.
    bool writes_directly() const { return !replacement_; }
    // True once output() was asked for a destination written directly: from
    // then on, a failure may leave part of what was written there.
    bool started() const { return started_; }
    // True when the destination is a terminal, where a person reads it.
    bool is_terminal() const;
    // Puts the written contents in place; raises Failure.
    void commit();
    // The destination as messages name it.
    const std::string& shown() const { return shown_; }

private:
    class Replacement;

    void open_in_place(const struct stat& checked);

    std::string shown_;
    std::string direct_path_;  // written directly, and not opened yet
    bool in_place_ =
        false;              // a regular file written directly: opened at once, truncated by output(), synced at the end
    bool started_ = false;  // output() was asked for
    int descriptor_ = -1;   // written directly, owned unless it is standard output
    bool owns_descriptor_ = false;
    std::unique_ptr<DescriptorOutput> direct_;
    std::unique_ptr<Replacement> replacement_;
};

}  // namespace keywright::tool
