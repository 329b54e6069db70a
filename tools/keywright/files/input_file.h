// The bytes of an import: a file, or standard input, read as often as needed.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace keywright::tool {

// Bytes read in pieces, from the start again on rewind().
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Up to `size` bytes into `buffer`; 0 at the end. Raises Failure.
    virtual std::size_t read(char* buffer, std::size_t size) = 0;
    virtual void rewind() = 0;
};

class StringSource : public ByteSource {
public:
    explicit StringSource(std::string_view bytes) : bytes_(bytes) {}
    std::size_t read(char* buffer, std::size_t size) override;
    void rewind() override { at_ = 0; }

private:
    std::string_view bytes_;
    std::size_t at_ = 0;
};

// A file opened for reading ("-" for standard input). What cannot be read
// twice (a pipe, a FIFO, a terminal) is first copied into a private
// temporary file that no other process can reach.
class InputFile : public ByteSource {
public:
    // Raises Failure when the file cannot be opened or copied.
    explicit InputFile(const std::string& path);
    ~InputFile() override;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    std::size_t read(char* buffer, std::size_t size) override;
    void rewind() override;
    // The file as messages name it.
    const std::string& shown() const { return shown_; }

private:
    void spool();

    std::string shown_;
    int descriptor_ = -1;
    bool owned_ = false;
    long long start_ = 0;  // where the file's bytes begin (standard input may be part-read)
};

// A file to read as messages name it: "standard input" for "-".
std::string shown_input(const std::string& path);

// The whole contents of a file ("-" for standard input), of at most `limit`
// bytes. Raises Failure when it cannot be read, or once it has read past the
// limit: the message says it is larger than `limit` bytes, then
// `limit_reason` (why that is the limit).
std::string read_whole_file(const std::string& path, std::size_t limit, std::string_view limit_reason);

}  // namespace keywright::tool
