// The registry operations that the benchmarks time, each twice: through
// CKeywright and through the raw registry calls the class makes. Written
// once for both platforms; the drivers decide how to time them.
#pragma once

#include "Keywright.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace keywright::bench {

// Where the benchmarks work: HKEY_CURRENT_USER\Software\KeywrightBench.
inline const char* const bench_path = "Software\\KeywrightBench";

// The keys an operation works on, opened once: the bench key through the
// class and as a raw handle, and a key with `listing_size` values and as many
// subkeys, both ways too.
struct Workspace {
    std::unique_ptr<CKeywright> key;
    HKEY raw = nullptr;
    std::unique_ptr<CKeywright> listing;
    HKEY raw_listing = nullptr;
    unsigned long listing_size = 0;
    // Every write writes data that differs from the data before: writing the
    // same bytes again can take a cheaper path than real writes do.
    std::uint32_t writes = 0;
    std::string changing_text = "a line of text";

    Workspace() = default;
    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;
    ~Workspace()
    {
        RegCloseKey(raw);
        RegCloseKey(raw_listing);
    }
};

inline void delete_tree(HKEY parent, const char* name)
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(parent, name, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return;
    char sub[1024];
    DWORD size = sizeof sub;
    while (RegEnumKeyExA(key, 0, sub, &size, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS) {
        delete_tree(key, sub);
        size = sizeof sub;
    }
    RegCloseKey(key);
    RegDeleteKeyA(parent, name);
}

// Makes a fresh bench key with a subkey "Key", a DWORD "Number", a text
// "Text", and a subkey "Listing" with `entries` values and subkeys.
inline void make_bench_key(unsigned long entries)
{
    delete_tree(HKEY_CURRENT_USER, bench_path);
    CKeywright root;
    root.Attatch(CKeywright::CreateKey(HKEY_CURRENT_USER, bench_path));
    RegCloseKey(CKeywright::CreateKey(root.GetKey(), "Key"));
    const unsigned char seven[4] = {7, 0, 0, 0};
    root.SetValue("Number", seven, 4, REG_DWORD);
    root.SetValue("Text", "some text");
    CKeywright listing;
    listing.Attatch(CKeywright::CreateKey(root.GetKey(), "Listing"));
    for (unsigned long i = 0; i < entries; ++i) {
        const std::string name = "entry" + std::to_string(i);
        listing.SetValue(name, seven, 4, REG_DWORD);
        RegCloseKey(CKeywright::CreateKey(listing.GetKey(), name));
    }
}

// Opens the bench key made by make_bench_key.
inline void open_workspace(Workspace& w, unsigned long entries)
{
    w.key = std::make_unique<CKeywright>(HKEY_CURRENT_USER, bench_path, KEY_ALL_ACCESS);
    RegOpenKeyExA(HKEY_CURRENT_USER, bench_path, 0, KEY_ALL_ACCESS, &w.raw);
    w.listing = std::make_unique<CKeywright>(w.key->GetKey(), "Listing", KEY_READ);
    RegOpenKeyExA(w.raw, "Listing", 0, KEY_READ, &w.raw_listing);
    w.listing_size = entries;
}

// One operation: each form does it once and returns how many steps that was
// (a listing is as many steps as entries).
struct Operation {
    const char* name;
    unsigned long (*through_class)(Workspace&);
    unsigned long (*raw)(Workspace&);
};

namespace detail {

// Four bytes that differ at every call.
struct ChangingNumber {
    unsigned char bytes[4];
    explicit ChangingNumber(Workspace& w)
    {
        ++w.writes;
        std::memcpy(bytes, &w.writes, sizeof bytes);
    }
};

// The workspace's text, with its first letter changed.
inline const std::string& changing_text(Workspace& w)
{
    w.changing_text[0] = static_cast<char>('a' + ++w.writes % 26);
    return w.changing_text;
}

// The class takes names as std::string; callers hold them so, and making one
// is the caller's cost, not the class's.
inline const std::string key_name = "Key", number_name = "Number", text_name = "Text", written_name = "Written",
                         written_text_name = "WrittenText", doomed_name = "Doomed";

inline unsigned long open_close_class(Workspace& w)
{
    CKeywright key(w.key->GetKey(), key_name, KEY_READ);
    return 1;
}

inline unsigned long open_close_raw(Workspace& w)
{
    HKEY key = nullptr;
    RegOpenKeyExA(w.raw, "Key", 0, KEY_READ, &key);
    RegCloseKey(key);
    return 1;
}

inline unsigned long create_close_class(Workspace& w)
{
    CKeywright key;
    key.Attatch(CKeywright::CreateKey(w.key->GetKey(), key_name));
    return 1;
}

inline unsigned long create_close_raw(Workspace& w)
{
    HKEY key = nullptr;
    RegCreateKeyA(w.raw, "Key", &key);
    RegCloseKey(key);
    return 1;
}

inline unsigned long number_class(Workspace& w)
{
    unsigned long number = 0;
    w.key->GetValue(number_name, number);
    return 1;
}

inline unsigned long number_raw(Workspace& w)
{
    unsigned char scratch[64] = {};
    DWORD size = sizeof scratch;
    RegQueryValueExA(w.raw, "Number", nullptr, nullptr, scratch, &size);
    return 1;
}

inline unsigned long typed_class(Workspace& w)
{
    char data[64];
    unsigned long type = 0;
    w.key->GetValue(text_name, data, &type);
    return 1;
}

inline unsigned long typed_raw(Workspace& w)
{
    char data[64];
    DWORD type = 0, size = 0;
    RegQueryValueExA(w.raw, "Text", nullptr, nullptr, nullptr, &size);
    RegQueryValueExA(w.raw, "Text", nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
    return 1;
}

inline unsigned long set_number_class(Workspace& w)
{
    const ChangingNumber number(w);
    w.key->SetValue(written_name, number.bytes, 4, REG_DWORD);
    return 1;
}

inline unsigned long set_number_raw(Workspace& w)
{
    const ChangingNumber number(w);
    RegSetValueExA(w.raw, "Written", 0, REG_DWORD, number.bytes, 4);
    return 1;
}

inline unsigned long set_text_class(Workspace& w)
{
    w.key->SetValue(written_text_name, changing_text(w));
    return 1;
}

inline unsigned long set_text_raw(Workspace& w)
{
    const std::string& text = changing_text(w);
    RegSetValueExA(w.raw, "WrittenText", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                   static_cast<DWORD>(text.size() + 1));
    return 1;
}

inline unsigned long set_delete_class(Workspace& w)
{
    const ChangingNumber number(w);
    w.key->SetValue(doomed_name, number.bytes, 4, REG_DWORD);
    w.key->DeleteValue(doomed_name);
    return 1;
}

inline unsigned long set_delete_raw(Workspace& w)
{
    const ChangingNumber number(w);
    RegSetValueExA(w.raw, "Doomed", 0, REG_DWORD, number.bytes, 4);
    RegDeleteValueA(w.raw, "Doomed");
    return 1;
}

inline unsigned long list_values_class(Workspace& w)
{
    char name[1024], data[1024];
    unsigned long type = 0, index = 0;
    while (w.listing->EnumValue(index, name, data, &type))
        ++index;
    return index;
}

inline unsigned long list_values_raw(Workspace& w)
{
    char name[1024];
    BYTE data[1024];
    DWORD type = 0, index = 0, name_size = sizeof name, data_size = sizeof data;
    while (RegEnumValueA(w.raw_listing, index, name, &name_size, nullptr, &type, data, &data_size) == ERROR_SUCCESS) {
        ++index;
        name_size = sizeof name;
        data_size = sizeof data;
    }
    return index;
}

inline unsigned long list_subkeys_class(Workspace& w)
{
    char name[1024];
    unsigned long index = 0;
    while (w.listing->EnumSubKey(index, name))
        ++index;
    return index;
}

inline unsigned long list_subkeys_raw(Workspace& w)
{
    char name[1024];
    FILETIME written;
    DWORD index = 0, size = sizeof name;
    while (RegEnumKeyExA(w.raw_listing, index, name, &size, nullptr, nullptr, nullptr, &written) == ERROR_SUCCESS) {
        ++index;
        size = sizeof name;
    }
    return index;
}

}  // namespace detail

// Every operation, in the order tables list them.
inline const std::vector<Operation>& operations()
{
    using namespace detail;
    static const std::vector<Operation> all = {
        {"open + close", open_close_class, open_close_raw},
        {"CreateKey + close", create_close_class, create_close_raw},
        {"GetValue number form", number_class, number_raw},
        {"GetValue typed form", typed_class, typed_raw},
        {"SetValue REG_DWORD", set_number_class, set_number_raw},
        {"SetValue text", set_text_class, set_text_raw},
        {"SetValue + DeleteValue", set_delete_class, set_delete_raw},
        {"EnumValue step", list_values_class, list_values_raw},
        {"EnumSubKey step", list_subkeys_class, list_subkeys_raw},
    };
    return all;
}

}  // namespace keywright::bench
