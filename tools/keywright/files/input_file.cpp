/*
 * Reads the bytes of an import. read_whole_file loads a file or standard input into memory up to a
 * limit, sized from the file when it is regular. InputFile is a ByteSource that can be read again:
 * a regular file is rewound by seeking back to the offset it started at. Anything that cannot be
 * seeked is first copied into an unlinked temporary file, which then replaces the original
 * descriptor. read_from retries reads that a signal interrupts, and failures raise through
 * cannot_read.
 */
#include "files/input_file.h"

#include "errors/errors.h"
#include "files/descriptor_output.h"
#include "files/file_errors.h"
#include "files/standard_streams.h"
#include "text/printable.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace keywright::tool {
namespace {

std::size_t read_from(int descriptor, const std::string& shown, char* buffer, std::size_t size)
{
    // EINTR means a signal cut the read short before any data came, so it is simply retried.
    for (;;) {
        const ssize_t got = ::read(descriptor, buffer, size);
        if (got >= 0)
            return static_cast<std::size_t>(got);
        if (errno != EINTR)
            cannot_read(shown, errno);
    }
}

std::string temporary_directory()
{
    const char* directory = std::getenv("TMPDIR");
    // TMPDIR is used only when it is absolute; otherwise /tmp.
    return directory != nullptr && directory[0] == '/' ? directory : "/tmp";
}

// Opens a file to read ("-": standard input, not owned); raises Failure.
int open_to_read(const std::string& path, const std::string& shown, bool& owned)
{
    owned = false;
    if (path == "-") {
        // A standard input reported closed at the start is refused with EBADF rather than read.
        if (was_closed_at_start(STDIN_FILENO))
            cannot_read(shown, EBADF);
        return STDIN_FILENO;
    }
    // O_NOCTTY keeps an opened terminal from becoming the controlling terminal.
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (descriptor < 0)
        cannot_read(shown, errno);
    owned = true;
    return descriptor;
}

}  // namespace

std::string shown_input(const std::string& path)
{
    return path == "-" ? "standard input" : printable(path);
}

std::string read_whole_file(const std::string& path, std::size_t limit, std::string_view limit_reason)
{
    const std::string shown = shown_input(path);
    // Closes the descriptor on every way out, throws included, but only when it was opened here.
    struct Opened {
        int descriptor;
        bool owned = false;
        ~Opened()
        {
            if (owned)
                close(descriptor);
        }
    } file{-1};
    file.descriptor = open_to_read(path, shown, file.owned);
    struct stat status {};
    if (fstat(file.descriptor, &status) != 0)
        cannot_read(shown, errno);
    // A directory is refused before any read.
    if (S_ISDIR(status.st_mode))
        cannot_read(shown, EISDIR);
    const auto too_large = [&] {
        return Failure(shown + " is larger than " + std::to_string(limit) + " bytes, " + std::string(limit_reason));
    };
    // At most one byte past the limit is read: enough to know it is past.
    const std::size_t most = limit < std::numeric_limits<std::size_t>::max() ? limit + 1 : limit;
    std::string contents;
    std::size_t filled = 0;  // what was read; the rest of `contents` is room for more
    if (S_ISREG(status.st_mode)) {
        // A regular file already larger than the limit is refused before anything is read.
        if (static_cast<std::uint64_t>(status.st_size) > limit)
            throw too_large();
        contents.resize(static_cast<std::size_t>(status.st_size) + 1);  // + 1: room to meet the end
    }
    for (;;) {
        // The room doubles as it fills, and each byte of it is cleared once:
        // reading a pipe takes time in proportion to what it brings.
        if (filled == contents.size())
            contents.resize(std::min(most, std::max(contents.size() * 2, std::size_t{64} * 1024)));
        const std::size_t got = read_from(file.descriptor, shown, contents.data() + filled, contents.size() - filled);
        filled += got;
        // The room never exceeds limit + 1, so one byte past the limit is the most that can be
        // read before this check fails.
        if (filled > limit)
            throw too_large();
        // A read of 0 is the end; the spare room is trimmed off.
        if (got == 0) {
            contents.resize(filled);
            return contents;
        }
    }
}

std::size_t StringSource::read(char* buffer, std::size_t size)
{
    // at_ never passes the end, so at the end `taken` is 0.
    const std::size_t taken = std::min(size, bytes_.size() - at_);
    std::memcpy(buffer, bytes_.data() + at_, taken);
    at_ += taken;
    return taken;
}

InputFile::InputFile(const std::string& path) : shown_(shown_input(path))
{
    descriptor_ = open_to_read(path, shown_, owned_);
    struct stat status {};
    if (fstat(descriptor_, &status) != 0)
        cannot_read(shown_, errno);
    if (S_ISDIR(status.st_mode))
        cannot_read(shown_, EISDIR);
    // A regular file's current offset is its start, so standard input already partly read is
    // replayed from where it stood. A non-regular file, or a failed lseek, is spooled instead.
    const off_t position = S_ISREG(status.st_mode) ? lseek(descriptor_, 0, SEEK_CUR) : -1;
    if (position < 0)
        spool();
    else
        start_ = position;
}

InputFile::~InputFile()
{
    if (owned_)
        close(descriptor_);
}

std::size_t InputFile::read(char* buffer, std::size_t size)
{
    return read_from(descriptor_, shown_, buffer, size);
}

void InputFile::rewind()
{
    // Going back to start_ replays exactly the bytes read since opening; for a spooled copy that
    // is 0.
    if (lseek(descriptor_, static_cast<off_t>(start_), SEEK_SET) < 0)
        cannot_read(shown_, errno);
}

void InputFile::spool()
{
    std::string pattern = temporary_directory() + "/keywright-import-XXXXXX";
    const int copy = mkostemp(pattern.data(), O_CLOEXEC);
    if (copy < 0)
        throw Failure("cannot keep a copy of " + shown_ + " in " + temporary_directory() + ": " + system_reason(errno));
    // With no name, the copy exists only through this descriptor and is removed by the system once
    // it is closed.
    unlink(pattern.c_str());  // private, and gone with the process
    DescriptorOutput output(copy, "a copy of " + shown_ + " in " + temporary_directory());
    char buffer[64 * 1024];
    try {
        while (const std::size_t got = read_from(descriptor_, shown_, buffer, sizeof buffer))
            output.write(std::string_view(buffer, got));
        output.flush();
        if (lseek(copy, 0, SEEK_SET) < 0)
            cannot_read(shown_, errno);
    } catch (...) {
        close(copy);
        throw;
    }
    // The original is closed only when owned, so standard input stays open.
    if (owned_)
        close(descriptor_);
    descriptor_ = copy;
    owned_ = true;
    start_ = 0;
}

}  // namespace keywright::tool
