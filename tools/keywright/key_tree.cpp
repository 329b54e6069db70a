#include "key_tree.h"

namespace keywright::tool {
namespace {

// A value name is at most 16383 characters.
constexpr DWORD value_name_capacity = 16384;

}  // namespace

std::vector<std::string> subkey_names(CKeywright& key)
{
    std::vector<std::string> names;
    char name[1024];
    for (unsigned long index = 0; key.EnumSubKey(index, name); ++index)
        names.emplace_back(name);
    return names;
}

std::vector<Value> values_of(CKeywright& key)
{
    std::vector<Value> values;
    std::string name(value_name_capacity, '\0');
    std::string data(1024, '\0');
    for (DWORD index = 0;;) {
        DWORD name_size = value_name_capacity;
        DWORD data_size = static_cast<DWORD>(data.size());
        DWORD type = REG_NONE;
        const LONG status = RegEnumValueA(key.GetKey(), index, name.data(), &name_size, nullptr, &type,
                                          reinterpret_cast<BYTE*>(data.data()), &data_size);
        if (status == ERROR_MORE_DATA && data_size > data.size()) {
            data.resize(data_size);  // then the same index again
            continue;
        }
        if (status != ERROR_SUCCESS)
            return values;
        values.push_back(Value{name.substr(0, name_size), type, data.substr(0, data_size)});
        ++index;
    }
}

std::optional<Value> read_value(CKeywright& key, const std::string& name)
{
    Value value{name, REG_NONE, {}};
    DWORD size = 0;
    LONG status = RegQueryValueExA(key.GetKey(), name.c_str(), nullptr, nullptr, nullptr, &size);
    while (status == ERROR_SUCCESS) {
        value.data.resize(size);
        status = RegQueryValueExA(key.GetKey(), name.c_str(), nullptr, &value.type,
                                  reinterpret_cast<BYTE*>(value.data.data()), &size);
        if (status == ERROR_SUCCESS) {
            value.data.resize(size);
            return value;
        }
        if (status == ERROR_MORE_DATA)
            status = ERROR_SUCCESS;  // it grew meanwhile: read again at its new size
    }
    return std::nullopt;
}

void delete_tree(CKeywright& parent, const std::string& subkey)
{
    {
        CKeywright key(parent.GetKey(), subkey, KEY_READ);
        for (const std::string& name : subkey_names(key))
            delete_tree(key, name);
    }
    parent.DeleteKey(subkey);
}

std::size_t count_keys(CKeywright& key)
{
    std::size_t count = 1;
    for (const std::string& name : subkey_names(key)) {
        CKeywright sub(key.GetKey(), name, KEY_READ);
        count += count_keys(sub);
    }
    return count;
}

}  // namespace keywright::tool
