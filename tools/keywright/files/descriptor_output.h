// Output to a file descriptor. Every write error is raised at once as a
// Failure that says what could not be written and why, so that no command
// reports success over lost output.
#pragma once

#include "text/output.h"

#include <string>
#include <string_view>

namespace keywright::tool {

// Buffered writes to a descriptor it does not own.
class DescriptorOutput : public Output {
public:
    // `shown` names the destination in messages ("standard output", a path).
    DescriptorOutput(int descriptor, std::string shown);
    DescriptorOutput(const DescriptorOutput&) = delete;
    DescriptorOutput& operator=(const DescriptorOutput&) = delete;

    void write(std::string_view bytes) override;
    // Writes what is buffered; raises Failure when that fails.
    void flush();
    // Every later write fails as if with `error` (an errno value).
    void refuse_writes(int error) { refused_ = error; }

private:
    void write_through(std::string_view bytes);

    int descriptor_;
    std::string shown_;
    std::string buffer_;
    int refused_ = 0;
};

}  // namespace keywright::tool
