// The new contents of a file, written to a file beside it that replaces it
// once complete.
//
// Where the file system allows, the new file has no name until then
// (O_TMPFILE): a process killed meanwhile, even by SIGKILL, which nothing can
// catch, leaves nothing behind. Elsewhere it is named .NAME.XXXXXX after the
// target and removed when the tool is interrupted (interrupt_cleanup.h).
#pragma once

#include <string>

namespace keywright::tool {

class FileBeside {
public:
    // Makes the new file in the directory of `target` (which it will
    // replace), private to the user. Raises Failure naming `shown`, and the
    // directory when the file cannot be made there.
    FileBeside(std::string target, std::string shown);
    // Closes it; a new file not put in place is removed.
    ~FileBeside();
    FileBeside(const FileBeside&) = delete;
    FileBeside& operator=(const FileBeside&) = delete;

    // Open for writing until replace_target().
    int descriptor() const { return descriptor_; }
    // Gives the new file a name if it has none, renames it over the target,
    // and closes it. Raises Failure naming `shown`, and the directory when it
    // refuses the rename.
    void replace_target();

private:
    void give_name();

    std::string target_;
    std::string shown_;
    std::string directory_;
    std::string path_;  // empty while it has no name
    int descriptor_ = -1;
};

}  // namespace keywright::tool
