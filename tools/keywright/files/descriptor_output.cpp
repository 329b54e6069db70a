/*
 * Collects writes in a 64 KiB buffer and hands them to write_all in large blocks. The first error
 * is kept in refused_. From then on the descriptor is not written again, and each non-empty
 * write_through raises that error through cannot_write.
 */
#include "files/descriptor_output.h"

#include "files/file_errors.h"
#include "files/write_all.h"

namespace keywright::tool {
namespace {

constexpr std::size_t buffer_size = std::size_t{64} * 1024;

}  // namespace

DescriptorOutput::DescriptorOutput(int descriptor, std::string shown)
    : descriptor_(descriptor), shown_(std::move(shown))
{
}

void DescriptorOutput::write(std::string_view bytes)
{
    // With 60 KiB buffered, a 10 KiB write flushes the 60 KiB and then buffers the 10. A write of
    // 64 KiB or more flushes and then goes straight to the descriptor.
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
    // The buffer is moved out and cleared first, so it is empty even when write_through throws; a
    // moved-from string is not guaranteed to be empty.
    const std::string pending = std::move(buffer_);
    buffer_.clear();
    write_through(pending);
}

void DescriptorOutput::write_through(std::string_view bytes)
{
    if (bytes.empty())
        return;
    if (refused_ == 0)
        refused_ = write_all(descriptor_, bytes);
    if (refused_ != 0)
        cannot_write(shown_, refused_);
}

}  // namespace keywright::tool
