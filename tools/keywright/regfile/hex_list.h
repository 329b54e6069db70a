// The bytes of a comma-separated hex list ("01,02,\\" and so on), from text
// that may come in pieces: the items are read as they come, and what follows
// the last comma waits for more.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace keywright::tool {

class HexList {
public:
    // Appends the bytes to `bytes`.
    explicit HexList(std::string& bytes) : bytes_(bytes) {}

    // Reads the items of `text`; an error message when one is bad.
    std::optional<std::string> add(std::string_view text);
    // The line ends here: its last item, and `continued` when a '\\' ends it.
    std::optional<std::string> end_line(bool& continued);
    // The list ended with a comma and no item after it ("01,02,"). Windows
    // takes the items before the comma, and so does this list.
    bool ended_with_comma() const { return ended_with_comma_; }

private:
    std::optional<std::string> item(std::string_view text);

    std::string& bytes_;
    std::string pending_;
    bool after_comma_ = false;  // the list so far ends with a comma
    bool ended_with_comma_ = false;
};

}  // namespace keywright::tool
