// An open key of the registry, closed when it goes. The tool calls the
// registry API itself, so that every failure carries the registry's status:
// each raises RegistryError.
#pragma once

#include "registry.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace keywright::tool {

struct RegistryError : std::runtime_error {
    explicit RegistryError(LONG status);
    LONG status;
};

// A registry status in words, for people.
std::string status_text(LONG status);

// A value as the tool handles it.
struct Value {
    std::string name;
    DWORD type = REG_NONE;
    std::string data;
};

// A value held elsewhere.
struct ValueView {
    std::string_view name;
    DWORD type = REG_NONE;
    std::string_view data;

    ValueView() = default;
    ValueView(std::string_view value_name, DWORD value_type, std::string_view value_data)
        : name(value_name), type(value_type), data(value_data)
    {
    }
    ValueView(const Value& value) : name(value.name), type(value.type), data(value.data) {}  // NOLINT: a view of it
};

class RegistryKey {
public:
    // Opens, or creates with any missing keys above it, `path` below `parent`
    // (an empty path: the parent itself, roots included).
    static RegistryKey open(HKEY parent, const std::string& path, REGSAM access);
    static RegistryKey create(HKEY parent, const std::string& path);

    RegistryKey(RegistryKey&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }
    RegistryKey& operator=(RegistryKey&& other) noexcept;
    ~RegistryKey();
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;

    HKEY handle() const { return handle_; }

    // The name of the subkey at `index` in listing order; nothing past the end.
    std::optional<std::string> subkey_at(DWORD index) const;
    // The named value, or nothing when there is none.
    std::optional<Value> value(const std::string& name) const;

    void set_value(const std::string& name, DWORD type, std::string_view data) const;
    // False when there was no such value.
    bool delete_value(const std::string& name) const;
    // Deletes a subkey that has no subkeys of its own.
    void delete_subkey(const std::string& name) const;

private:
    explicit RegistryKey(HKEY handle) : handle_(handle) {}

    HKEY handle_ = nullptr;
};

// Lists a key's values one at a time, into buffers that grow to the largest
// value and are reused, so that no more than one value is held at once.
class ValueReader {
public:
    explicit ValueReader(const RegistryKey& key) : key_(key) {}
    // The next value in listing order, valid until the next call; nothing
    // past the end.
    std::optional<ValueView> next();

private:
    const RegistryKey& key_;
    DWORD index_ = 0;
    std::string name_;
    std::string data_;
};

}  // namespace keywright::tool
