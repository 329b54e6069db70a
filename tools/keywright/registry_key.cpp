/*
 * Wraps the registry's ANSI calls so that each failing status becomes a RegistryError whose
 * message is status_text(). RegistryKey owns one HKEY and closes it when it goes; a move hands the
 * handle over. Reads that need a buffer start at a fixed size and retry with a larger one on
 * ERROR_MORE_DATA. ValueReader keeps its name and data buffers across calls, so each view it
 * returns points into them.
 */
#include "registry_key.h"

#include <algorithm>

namespace keywright::tool {
namespace {

// Names are read into buffers this large at first, and larger when needed.
constexpr DWORD first_name_capacity = 1024;
// ValueReader starts its data buffer at this size, then grows it to exactly the size the registry
// reports.
constexpr DWORD first_data_capacity = 4096;
// A value name is at most 16383 UTF-16 units: at most three UTF-8 bytes each.
constexpr DWORD most_name_capacity = 16383 * 3 + 1;

// Anything but ERROR_SUCCESS throws, and the status is carried in the RegistryError.
void check(LONG status)
{
    if (status != ERROR_SUCCESS)
        throw RegistryError(status);
}

}  // namespace

RegistryError::RegistryError(LONG code) : std::runtime_error(status_text(code)), status(code) {}

// Codes not listed here are shown as their number, for example "registry status 1234".
std::string status_text(LONG status)
{
    switch (status) {
    case ERROR_FILE_NOT_FOUND:
        return "not found";
    case ERROR_ACCESS_DENIED:
        return "access denied";
    case ERROR_INVALID_HANDLE:
        return "the key is not open";
    case ERROR_OUTOFMEMORY:
        return "out of memory";
    case ERROR_DISK_FULL:
        return "the disk is full";
    case ERROR_INVALID_PARAMETER:
        return "the registry refused it as invalid (a key name is at most 255 characters, a value name at most "
               "16383, a key at most 512 levels deep, a value's data under 1 GB)";
    case ERROR_BAD_PATHNAME:
        return "not a valid key path";
    case ERROR_REGISTRY_CORRUPT:
        return "the registry store is damaged";
    case ERROR_REGISTRY_IO_FAILED:
        return "the registry store could not be read or written";
    case ERROR_KEY_DELETED:
        return "the key was deleted meanwhile";
    default:
        return "registry status " + std::to_string(status);
    }
}

RegistryKey RegistryKey::open(HKEY parent, const std::string& path, REGSAM access)
{
    HKEY handle = nullptr;
    // check() throws before a RegistryKey is made, so only a handle that was opened is ever
    // wrapped.
    check(RegOpenKeyExA(parent, path.c_str(), 0, access, &handle));
    return RegistryKey(handle);
}

RegistryKey RegistryKey::create(HKEY parent, const std::string& path)
{
    HKEY handle = nullptr;
    // RegCreateKeyA also opens the key when it already exists.
    check(RegCreateKeyA(parent, path.c_str(), &handle));
    return RegistryKey(handle);
}

RegistryKey& RegistryKey::operator=(RegistryKey&& other) noexcept
{
    // The old handle moves into `other` and is closed when `other` goes.
    std::swap(handle_, other.handle_);
    return *this;
}

RegistryKey::~RegistryKey()
{
    // A moved-from key holds nullptr, so its handle is not closed twice.
    if (handle_ != nullptr)
        RegCloseKey(handle_);
}

std::optional<std::string> RegistryKey::subkey_at(DWORD index) const
{
    std::string name(first_name_capacity, '\0');
    for (;;) {
        DWORD size = static_cast<DWORD>(name.size());
        const LONG status = RegEnumKeyExA(handle_, index, name.data(), &size, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_NO_MORE_ITEMS)
            return std::nullopt;
        // The buffer grows fourfold up to the cap: 1024, 4096, 16384, then 49150. At the cap,
        // ERROR_MORE_DATA reaches check() and throws.
        if (status == ERROR_MORE_DATA && name.size() < most_name_capacity) {
            name.resize(std::min<std::size_t>(name.size() * 4, most_name_capacity));
            continue;
        }
        check(status);
        // On success, `size` is the name's length without its terminator, so the resize trims the
        // unused buffer.
        name.resize(size);
        return name;
    }
}

std::optional<Value> RegistryKey::value(const std::string& name) const
{
    Value value{name, REG_NONE, {}};
    DWORD size = 0;
    // The first call asks only for the size; a missing value gives ERROR_FILE_NOT_FOUND, which
    // returns nothing below.
    LONG status = RegQueryValueExA(handle_, name.c_str(), nullptr, nullptr, nullptr, &size);
    while (status == ERROR_SUCCESS) {
        value.data.resize(size);
        status = RegQueryValueExA(handle_, name.c_str(), nullptr, &value.type,
                                  reinterpret_cast<BYTE*>(value.data.data()), &size);
        if (status == ERROR_SUCCESS) {
            value.data.resize(size);
            return value;
        }
        if (status == ERROR_MORE_DATA)
            status = ERROR_SUCCESS;  // it grew meanwhile: read again at its new size
    }
    if (status == ERROR_FILE_NOT_FOUND)
        return std::nullopt;
    throw RegistryError(status);
}

void RegistryKey::set_value(const std::string& name, DWORD type, std::string_view data) const
{
    check(RegSetValueExA(handle_, name.c_str(), 0, type, reinterpret_cast<const BYTE*>(data.data()),
                         static_cast<DWORD>(data.size())));
}

bool RegistryKey::delete_value(const std::string& name) const
{
    const LONG status = RegDeleteValueA(handle_, name.c_str());
    // A missing value gives false; any other failure throws.
    if (status == ERROR_FILE_NOT_FOUND)
        return false;
    check(status);
    return true;
}

void RegistryKey::delete_subkey(const std::string& name) const
{
    check(RegDeleteKeyA(handle_, name.c_str()));
}

std::optional<ValueView> ValueReader::next()
{
    if (name_.empty())
        name_.resize(first_name_capacity);
    if (data_.empty())
        data_.resize(first_data_capacity);
    for (;;) {
        DWORD name_size = static_cast<DWORD>(name_.size());
        DWORD data_size = static_cast<DWORD>(data_.size());
        DWORD type = REG_NONE;
        const LONG status = RegEnumValueA(key_.handle(), index_, name_.data(), &name_size, nullptr, &type,
                                          reinterpret_cast<BYTE*>(data_.data()), &data_size);
        if (status == ERROR_NO_MORE_ITEMS)
            return std::nullopt;
        // The data is checked first. If the reported size is larger than the buffer, the data is
        // what did not fit; otherwise the name buffer is too small.
        if (status == ERROR_MORE_DATA && data_size > data_.size()) {
            std::string().swap(data_);  // let the old buffer go before the larger one is made
            data_.resize(data_size);    // exactly: the largest value sets what is held
            continue;
        }
        if (status == ERROR_MORE_DATA && name_.size() < most_name_capacity) {
            name_.resize(std::min<std::size_t>(name_.size() * 4, most_name_capacity));
            continue;
        }
        // index_ moves on only after a success, so each retry lists the same value again.
        check(status);
        ++index_;
        // Both views point into name_ and data_, which the next call overwrites.
        return ValueView(std::string_view(name_.data(), name_size), type, std::string_view(data_.data(), data_size));
    }
}

}  // namespace keywright::tool
