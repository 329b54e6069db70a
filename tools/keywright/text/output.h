// Where the tool's output goes: a descriptor (DescriptorOutput), a string,
// or nowhere. A write that fails raises, so that nothing is lost unsaid.
#pragma once

#include <string>
#include <string_view>

namespace keywright::tool {

class Output {
public:
    virtual ~Output() = default;
    virtual void write(std::string_view bytes) = 0;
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

}  // namespace keywright::tool
