// Drives the registry service with a program read from the fuzzer's bytes:
// opens, creates, writes, reads, deletes, listings and closes, with any names
// (backslashes, NULs, lengths across the limits), types, sizes, access masks
// and handles (predefined, null, made up, open and closed). Besides not
// crashing, what a write stores must read back the same.

#include "posix/registry_store.h"
#include "registry.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Reads the program's operands from the input; past its end, zeros.
class Program {
public:
    Program(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    bool done() const { return at_ >= size_; }

    std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }

    std::uint32_t word()
    {
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i)
            value = value << 8 | byte();
        return value;
    }

    // Up to `most` bytes of the input, as they are.
    std::string bytes(std::size_t most)
    {
        const std::size_t wanted = (std::size_t{byte()} << 8 | byte()) % (most + 1);
        const std::size_t taken = std::min(wanted, size_ - std::min(at_, size_));
        std::string text(reinterpret_cast<const char*>(data_ + at_), taken);
        at_ += taken;
        return text;
    }

    // A name: short ones from a small alphabet meet each other (and differ
    // only in case); long ones test the limits.
    std::string name()
    {
        const std::uint8_t kind = byte();
        if (kind % 4 != 0)
            return bytes(300);
        static const char* const names[] = {"a", "A", "b", "a\\b", "A\\B\\c", "", "\\a", "a\\", "a\\\\b"};
        return names[kind / 4 % (sizeof names / sizeof *names)];
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

class Session {
public:
    Session() = default;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Closes what the program left open (the roots stay whatever it did).
    ~Session()
    {
        for (std::size_t i = roots; i < handles_.size(); ++i)
            RegCloseKey(handles_[i]);
    }

    void run(Program& program)
    {
        while (!program.done()) {
            switch (program.byte() % 9) {
            case 0:
                open(program);
                break;
            case 1:
                create(program);
                break;
            case 2:
                RegCloseKey(handle(program));
                break;
            case 3:
                set(program);
                break;
            case 4:
                query(program);
                break;
            case 5:
                RegDeleteValueA(handle(program), optional_name(program));
                break;
            case 6:
                RegDeleteKeyA(handle(program), optional_name(program));
                break;
            case 7:
                list_subkey(program);
                break;
            default:
                list_value(program);
                break;
            }
        }
    }

private:
    // Handles the program can name: the roots, null, a made-up number, and
    // every key it opened, closed or not.
    HKEY handle(Program& program)
    {
        const std::size_t index = program.byte() % (handles_.size() + 2);
        if (index == handles_.size())
            return nullptr;
        if (index == handles_.size() + 1)
            return reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(program.word()));
        return handles_[index];
    }

    const char* optional_name(Program& program)
    {
        name_ = program.name();
        return program.byte() % 8 == 0 ? nullptr : name_.c_str();
    }

    // Keeps a key the program opened, for later operations to name; past a
    // limit the key is closed again at once, as nothing could name it.
    void keep(LONG status, HKEY opened)
    {
        if (status != ERROR_SUCCESS)
            return;
        if (handles_.size() < 64)
            handles_.push_back(opened);
        else
            RegCloseKey(opened);
    }

    void open(Program& program)
    {
        const HKEY parent = handle(program);
        const char* name = optional_name(program);
        const REGSAM access = program.word();
        HKEY opened = nullptr;
        const bool no_output = program.byte() % 16 == 0;
        const LONG status = RegOpenKeyExA(parent, name, 0, access, no_output ? nullptr : &opened);
        keep(status, opened);
    }

    void create(Program& program)
    {
        const HKEY parent = handle(program);
        const char* name = optional_name(program);
        HKEY created = nullptr;
        const bool no_output = program.byte() % 16 == 0;
        const LONG status = RegCreateKeyA(parent, name, no_output ? nullptr : &created);
        keep(status, created);
    }

    void set(Program& program)
    {
        const HKEY key = handle(program);
        const char* name = optional_name(program);
        const DWORD type = program.byte() % 13;
        const std::string data = program.bytes(4096);
        const bool null_data = program.byte() % 16 == 0;
        const BYTE* bytes = null_data ? nullptr : reinterpret_cast<const BYTE*>(data.data());
        if (RegSetValueExA(key, name, 0, type, bytes, static_cast<DWORD>(data.size())) != ERROR_SUCCESS || null_data ||
            type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ)
            return;  // text types may gain a terminating NUL on the way in
        std::vector<BYTE> back(data.size() + 1);
        DWORD size = static_cast<DWORD>(back.size());
        DWORD stored_type = 0;
        if (RegQueryValueExA(key, name, nullptr, &stored_type, back.data(), &size) != ERROR_SUCCESS)
            return;  // a key opened without the right to read
        if (stored_type != type || size != data.size() || std::memcmp(back.data(), data.data(), size) != 0)
            std::abort();
    }

    void query(Program& program)
    {
        const HKEY key = handle(program);
        const char* name = optional_name(program);
        const std::uint8_t nulls = program.byte();
        std::vector<BYTE> buffer(program.byte() * 8u);
        DWORD size = static_cast<DWORD>(buffer.size());
        DWORD type = 0;
        RegQueryValueExA(key, name, nullptr, nulls & 1 ? nullptr : &type, nulls & 2 ? nullptr : buffer.data(),
                         nulls & 4 ? nullptr : &size);
    }

    void list_subkey(Program& program)
    {
        const HKEY key = handle(program);
        const DWORD index = program.byte();
        std::vector<char> name(program.byte() * 5u);
        DWORD size = static_cast<DWORD>(name.size());
        RegEnumKeyExA(key, index, name.empty() ? nullptr : name.data(), &size, nullptr, nullptr, nullptr, nullptr);
    }

    void list_value(Program& program)
    {
        const HKEY key = handle(program);
        const DWORD index = program.byte();
        const std::uint8_t nulls = program.byte();
        std::vector<char> name(program.byte() * 5u);
        std::vector<BYTE> data(program.byte() * 8u);
        DWORD name_size = static_cast<DWORD>(name.size());
        DWORD data_size = static_cast<DWORD>(data.size());
        DWORD type = 0;
        RegEnumValueA(key, index, nulls & 1 ? nullptr : name.data(), nulls & 2 ? nullptr : &name_size, nullptr,
                      nulls & 4 ? nullptr : &type, nulls & 8 ? nullptr : data.data(),
                      nulls & 16 ? nullptr : &data_size);
    }

    static constexpr std::size_t roots = 3;
    std::vector<HKEY> handles_{HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_CLASSES_ROOT};
    std::string name_;
};

// Every key below the roots, with what RegQueryInfoKeyA counts of each:
// what a new store holds, and what each input's rollback must leave. The
// counts must be those of the listings.
std::string tree_shape(HKEY key, const std::string& path)
{
    DWORD subkeys = 0, longest_subkey = 0, values = 0, longest_value_name = 0, longest_data = 0;
    if (RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &subkeys, &longest_subkey, nullptr, &values,
                         &longest_value_name, &longest_data, nullptr, nullptr) != ERROR_SUCCESS)
        std::abort();
    std::string shape = path + " " + std::to_string(values) + " " + std::to_string(longest_subkey) + " " +
                        std::to_string(longest_value_name) + " " + std::to_string(longest_data) + "\n";
    char name[1024];
    DWORD listed = 0;
    for (DWORD size = sizeof name;
         RegEnumValueA(key, listed, name, &size, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
         size = sizeof name)
        ++listed;
    if (listed != values)
        std::abort();
    DWORD index = 0;
    for (DWORD size = sizeof name;
         RegEnumKeyExA(key, index, name, &size, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
         ++index, size = sizeof name) {
        HKEY sub = nullptr;
        if (RegOpenKeyExA(key, name, 0, KEY_READ, &sub) != ERROR_SUCCESS)
            std::abort();
        shape += tree_shape(sub, path + "\\" + name);
        RegCloseKey(sub);
    }
    if (index != subkeys)
        std::abort();
    return shape;
}

std::string store_shape()
{
    return tree_shape(HKEY_CURRENT_USER, "HKCU") + tree_shape(HKEY_LOCAL_MACHINE, "HKLM") +
           tree_shape(HKEY_USERS, "HKU");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Every input starts from a new store: one in-memory store serves them
    // all, each input's writes in a batch that is rolled back after it.
    static const bool store_open = keywright::registry::use_store(":memory:") == ERROR_SUCCESS;
    static const std::string new_store = store_open ? store_shape() : std::string();
    if (!store_open || keywright::registry::begin_batch() != ERROR_SUCCESS)
        std::abort();
    {
        Program program(data, size);
        Session().run(program);
    }
    if (keywright::registry::end_batch(false) != ERROR_SUCCESS)
        std::abort();
    // Nothing may outlive the rollback, not even in a cache.
    if (store_shape() != new_store)
        std::abort();
    return 0;
}
