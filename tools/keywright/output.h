// Where the tool's output goes: a file descriptor, a string, or nowhere.
// Every write error is raised at once as a Failure that says what could not
// be written and why, so that no command reports success over lost output.
#pragma once

#include <string>
#include <string_view>

namespace keywright::tool {

class Output {
public:
    virtual ~Output() = default;
    virtual void write(std::string_view bytes) = 0;
};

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
    int descriptor() const { return descriptor_; }

private:
    void write_through(std::string_view bytes);

    int descriptor_;
    std::string shown_;
    std::string buffer_;
    int refused_ = 0;
};

class StringOutput : public Output {
public:
    void write(std::string_view bytes) override { text_.append(bytes); }
    const std::string& text() const { return text_; }

private:
    std::string text_;
};

// Takes everything: for a pass that only checks what would be written.
class NullOutput : public Output {
public:
    void write(std::string_view) override {}
};

// "REASON" for an errno value, as the system words it.
std::string system_reason(int error);

}  // namespace keywright::tool
