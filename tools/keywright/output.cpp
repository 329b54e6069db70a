/*
 * Holds writes to a descriptor in memory, up to 64 KiB, and hands them to the system in full,
 * retrying interrupted writes. The first failure is remembered, so every later write raises the
 * same reason without touching the descriptor.
 */
#include "output.h"

#include "errors.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace keywright::tool {
namespace {

constexpr std::size_t buffer_size = std::size_t{64} * 1024;

}  // namespace

std::string system_reason(int error)
{
    return std::strerror(error);
}

DescriptorOutput::DescriptorOutput(int descriptor, std::string shown)
    : descriptor_(descriptor), shown_(std::move(shown))
{
}

void DescriptorOutput::write(std::string_view bytes)
{
    // A write that would overflow the buffer flushes it first. One of 64 KiB or more then goes
    // straight through, while a smaller one is kept.
    if (buffer_.size() + bytes.size() > buffer_size) {
        flush();
        if (bytes.size() >= buffer_size) {
            write_through(bytes);
            return;
        }
    }
    buffer_.append(bytes);
}

void DescriptorOutput::flush()
{
    // Moved out and cleared before writing, so bytes whose write failed are not left to be written
    // again.
    const std::string pending = std::move(buffer_);
    buffer_.clear();
    write_through(pending);
}

void DescriptorOutput::write_through(std::string_view bytes)
{
    if (bytes.empty())
        return;
    if (refused_ != 0)
        throw Failure("cannot write " + shown_ + ": " + system_reason(refused_));
    while (!bytes.empty()) {
        const ssize_t written = ::write(descriptor_, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            // A write that returns 0 sets no errno, so it is recorded as EIO.
            refused_ = written < 0 ? errno : EIO;
            throw Failure("cannot write " + shown_ + ": " + system_reason(refused_));
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

}  // namespace keywright::tool
