// The conformance scenario: one program, written once against CKeywright and
// the registry calls, that prints one line per case. Built on Linux it
// runs on our registry service; built for Windows it runs on the system
// registry (under wine here). The two outputs must be the same, line for line,
// and equal to expected.txt beside this file, which holds each case's outcome:
// the test conformance_scenario checks our service against it on Linux alone.
// A new or changed case's line goes into expected.txt once the Windows run
// (ctest -R windows_conformance) has shown that the Windows registry gives it.
//
// Cases where the Windows registry does something unsafe (crashes on a null
// pointer, hands a closed handle's number out again)
// are left out: our service does the sound thing there, and its own tests say so.
//
// Narrow text is UTF-8 on both sides: the Windows build carries an
// application manifest that makes UTF-8 its code page.

#include "Keywright.h"
#include "common/hex.h"
#include "support/made_up_handle.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

// Every case works below HKEY_CURRENT_USER\Software\KeywrightConformance, which main deletes
// before and after the run, so each run starts from nothing.
const char* const scratch_path = "Software\\KeywrightConformance";
// Opened once by main and used as the parent of every group's fresh key for the whole run.
HKEY scratch = nullptr;

// Every output line is "situation: outcome", and expected.txt is compared with these lines, so
// changing this format changes every line.
void line(const std::string& situation, const std::string& outcome)
{
    std::printf("%s: %s\n", situation.c_str(), outcome.c_str());
}

// Statuses print as decimal numbers, e.g. "status 2" for ERROR_FILE_NOT_FOUND, so both platforms'
// outputs compare as plain text.
std::string status(LONG s)
{
    return "status " + std::to_string(s);
}

// Empty data prints as "(empty)" rather than nothing, so no line ends in a blank.
std::string hex(const std::string& bytes)
{
    return bytes.empty() ? "(empty)" : keywright::hex::bytes(bytes, keywright::hex::Letters::lower);
}

std::string join(const std::vector<std::string>& names)
{
    // A comma goes before every name after the first, and an empty name shows as (default): {"",
    // "a"} gives "[(default),a]".
    std::string out = "[";
    for (const auto& name : names)
        out += (out.size() > 1 ? "," : "") + (name.empty() ? "(default)" : name);
    return out + "]";
}

// What an operation of the class did: "ok", or the exception it raised.
std::string outcome(const std::function<void()>& operation)
{
    // Only CXException is caught; any other exception ends the program.
    try {
        operation();
        return "ok";
    } catch (const CXException& e) {
        // The line shows the raising function, the message and the code, e.g. "raised <function> /
        // <message> / code 2".
        return "raised " + e.GetFunction() + " / " + e.what() + " / code " + std::to_string(e.GetCode());
    }
}

using keywright::testing::made_up_handle;

HKEY create(HKEY parent, const char* path)
{
    // The status is dropped; key starts null, so a call that fails without writing it yields null,
    // which callers treat as failure.
    HKEY key = nullptr;
    RegCreateKeyA(parent, path, &key);
    return key;
}

LONG set(HKEY key, const char* name, DWORD type, const std::string& data)
{
    return RegSetValueExA(key, name, 0, type, reinterpret_cast<const BYTE*>(data.data()),
                          static_cast<DWORD>(data.size()));
}

// Two calls: the first asks only for the size, the second reads into a buffer of that size. A
// 5-byte binary "12345" prints as "type 3 data 3132333435"; an absent value prints the first
// call's status.
std::string read(HKEY key, const char* name)
{
    DWORD size = 0, type = 0;
    LONG rc = RegQueryValueExA(key, name, nullptr, nullptr, nullptr, &size);
    // A value of size 0 gives an empty string, for which &data[0] is still valid.
    std::string data(size, '\0');
    if (rc == ERROR_SUCCESS)
        rc = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&data[0]), &size);
    if (rc != ERROR_SUCCESS)
        return status(rc);
    data.resize(size);
    return "type " + std::to_string(type) + " data " + hex(data);
}

// Lists until the first status that is not success, so an error looks like the end of the listing.
// size is reset after each step because the call writes the name's length into it; 1024 bytes hold
// any 255-code-unit name in UTF-8.
std::vector<std::string> subkeys(HKEY key)
{
    std::vector<std::string> names;
    char name[1024];
    DWORD size = sizeof name;
    for (DWORD i = 0; RegEnumKeyExA(key, i, name, &size, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS; ++i) {
        names.emplace_back(name);
        size = sizeof name;
    }
    return names;
}

std::vector<std::string> values(HKEY key)
{
    std::vector<std::string> names;
    // 16384 bytes hold an ASCII value name of 16383 characters plus its NUL; each name is taken up
    // to its first NUL.
    std::string name(16384, '\0');
    DWORD size = static_cast<DWORD>(name.size());
    for (DWORD i = 0; RegEnumValueA(key, i, &name[0], &size, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
         ++i) {
        names.emplace_back(name.c_str());
        size = static_cast<DWORD>(name.size());
    }
    return names;
}

// Deletes depth first: the subkey list is taken once, each child tree is removed, and the handle
// is closed before the key itself is deleted, so each RegDeleteKeyA reaches a key without subkeys.
// A key that cannot be opened is left alone.
void delete_tree(HKEY parent, const char* name)
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(parent, name, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return;
    for (const auto& sub : subkeys(key))
        delete_tree(key, sub.c_str());
    RegCloseKey(key);
    RegDeleteKeyA(parent, name);
}

// A fresh key below the scratch key for one group of cases.
HKEY fresh(const char* name)
{
    // Clearing the old tree first makes each group start from an empty key, even after an earlier
    // run was cut short.
    delete_tree(scratch, name);
    return create(scratch, name);
}

void names_and_paths()
{
    HKEY k = fresh("Paths");
    HKEY out = nullptr;
    // 255 characters is the documented limit for one key name component.
    const std::string long_name(255, 'k');
    line("create two levels", status(RegCreateKeyA(k, "Alpha\\Beta", &out)));
    // Same path in other letter case: the status shows whether key names match without regard to
    // case.
    line("open through another spelling", status(RegOpenKeyExA(k, "ALPHA\\beta", 0, KEY_READ, &out)));
    line("open with doubled and trailing separators", status(RegOpenKeyExA(k, "Alpha\\\\Beta\\", 0, KEY_READ, &out)));
    line("open with a leading separator", status(RegOpenKeyExA(k, "\\Alpha", 0, KEY_READ, &out)));
    line("create with a leading separator", status(RegCreateKeyA(k, "\\Gamma", &out)));
    line("create a name that is only a separator", status(RegCreateKeyA(k, "\\", &out)));
    line("create a 255-character component", status(RegCreateKeyA(k, long_name.c_str(), &out)));
    // Left out: a 256-character component, which the Windows registry takes
    // beyond its documented limit of 255 and our service refuses.
    line("create dots and slashes", status(RegCreateKeyA(k, "../a/b.c", &out)));
    // The listing is cut to its first 40 characters so that the 255-character name does not fill
    // the line.
    line("subkeys", join(subkeys(k)).substr(0, 40));

    // std::string("red", 4) includes the terminating NUL, so REG_SZ data is stored the way text
    // usually is.
    line("set Colour", status(set(k, "Colour", REG_SZ, std::string("red", 4))));
    line("set COLOUR", status(set(k, "COLOUR", REG_SZ, std::string("blue", 5))));
    // The second set named the same value in another spelling; the listing shows which spelling
    // was kept.
    line("values after two spellings", join(values(k)));
    line("read colour", read(k, "colour"));
    // 16383 characters is the longest value name; 16384 is one over.
    const std::string longest(16383, 'v'), over(16384, 'v');
    line("set a 16383-character value name", status(set(k, longest.c_str(), REG_SZ, std::string("x", 2))));
    line("query a 16383-character value name", read(k, longest.c_str()));
    line("query a 16384-character value name", read(k, over.c_str()));
    // Names that no call can carry: from 32,767 code units on (the Windows
    // registry wraps lengths of 65,536 and more around; ours refuses them too).
    for (const std::size_t length : {32766, 32767, 40000}) {
        const std::string name(length, 'v');
        line("query, delete a " + std::to_string(length) + "-character value name",
             read(k, name.c_str()) + ", " + status(RegDeleteValueA(k, name.c_str())));
    }
    // A backslash is an ordinary character in a value name, unlike in a key path; reading it back
    // in upper case shows that case folding covers the whole name.
    line("set a value name with a separator", status(set(k, "back\\slash", REG_SZ, std::string("ok", 3))));
    line("read it through another spelling", read(k, "BACK\\SLASH"));
    RegCloseKey(k);
}

// The same text, `times` times.
std::string repeated(const std::string& text, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += text;
    return out;
}

void names_beyond_ascii()
{
    HKEY k = fresh("Names");
    HKEY out = nullptr;
    // One name in two spellings: a key made with the first opens with the second.
    const std::pair<const char*, const char*> same[] = {
        {"Größe", "GRÖßE"}, {"ПРИВЕТ", "привет"}, {"Ä", "ä"}, {"Σ", "σ"},
        {"Ａ", "ａ"},       {"Ǆ", "ǆ"},           {"ᾈ", "ᾀ"}, {"Ω", "ω"},
    };
    // Each pair creates the key under one spelling, closes it and opens it under the other;
    // success shows the two spellings fold together.
    for (const auto& [made, opened] : same) {
        line(std::string("make ") + made, status(RegCreateKeyA(k, made, &out)));
        RegCloseKey(out);
        line(std::string("open it as ") + opened, status(RegOpenKeyExA(k, opened, 0, KEY_READ, &out)));
        RegCloseKey(out);
    }
    // Names that stay two: mappings that do not go both ways, no folding
    // above U+FFFF, no normalisation.
    const std::pair<const char*, const char*> distinct[] = {
        {"ß", "SS"}, {"µ", "μ"}, {"K", "k"}, {"Å", "Å"}, {"ı", "I"}, {"İ", "i"},
        {"ǅ", "ǆ"},  {"ς", "σ"}, {"ẞ", "ß"}, {"𐐀", "𐐨"}, {"é", "é"},
    };
    // Each pair gets a fresh Distinct key, so earlier pairs cannot interfere; a success here would
    // mean the two spellings were folded into one.
    for (const auto& [made, other] : distinct) {
        HKEY d = fresh("Distinct");
        RegCloseKey(create(d, made));
        line(std::string("after ") + made + ", open " + other, status(RegOpenKeyExA(d, other, 0, KEY_READ, &out)));
        RegCloseKey(out);
        RegCloseKey(d);
    }
    // Lists the keys made from the same-spelling pairs, showing both their order and which
    // spelling each kept.
    line("subkeys in order", join(subkeys(k)));

    // Values: one name in two spellings keeps the first spelling.
    line("set Ärger", status(set(k, "Ärger", REG_SZ, std::string("1", 2))));
    line("set ÄRGER", status(set(k, "ÄRGER", REG_SZ, std::string("2", 2))));
    line("set ärger", status(set(k, "ärger", REG_SZ, std::string("3", 2))));
    line("read äRGER", read(k, "äRGER"));
    line("delete ÄrGeR", status(RegDeleteValueA(k, "ÄrGeR")));
    line("values after", join(values(k)));

    // The listing order: folded names as UTF-16 code units, so characters
    // above U+FFFF come before U+E000..U+FFFF.
    HKEY order = fresh("Order");
    // Mixes ASCII, Latin, Greek, CJK, fullwidth and characters above U+FFFF so the order shows how
    // names are compared.
    for (const char* name : {"b", "Ä", "a", "_", "z", "é", "Ω", "中", "😀", "", "Ａ", "K", "k", "𐐀", "�", "Ǆ", "ǅ"})
        RegCloseKey(create(order, name));
    line("listing order", join(subkeys(order)));
    // A subset is also set as four-byte DWORD values on the same key, so the value listing order
    // can be compared with the subkey order.
    for (const char* name : {"b", "Ä", "a", "z", "Ω", "😀", "Ａ", "K"})
        set(order, name, REG_DWORD, std::string(4, '\0'));
    line("value listing order", join(values(order)));
    RegCloseKey(order);

    // Limits count UTF-16 code units, not bytes.
    HKEY limits = fresh("Limits");
    // 255 of é are 510 bytes and 255 of € are 765 bytes, yet each is 255 UTF-16 code units;
    // success shows the limit counts code units.
    for (const char* letter : {"é", "€"}) {
        const std::string fits = repeated(letter, 255);
        line(std::string("create 255 of ") + letter, status(RegCreateKeyA(limits, fits.c_str(), &out)));
        RegCloseKey(out);
        // Left out: 256 of them, which the Windows registry takes beyond its
        // documented limit of 255 and our service refuses (as for ASCII names).
        const std::string longest = repeated(letter, 16383), over = repeated(letter, 16384);
        line(std::string("set a value name of 16383 ") + letter,
             status(set(limits, longest.c_str(), REG_SZ, std::string("x", 2))));
        line(std::string("set a value name of 16384 ") + letter,
             status(set(limits, over.c_str(), REG_SZ, std::string("x", 2))));
    }
    // Each character above U+FFFF takes two code units, so 127 of them make 254, under the 255
    // limit.
    const std::string pairs = repeated("😀", 127);  // 254 code units
    line("create 127 characters above U+FFFF", status(RegCreateKeyA(limits, pairs.c_str(), &out)));
    RegCloseKey(out);
    // Prints the UTF-8 byte length of each name in listing order: 510 for the é name, 765 for the
    // € name and 508 for the 127 four-byte characters.
    line("subkeys of the limits, by length", [&] {
        std::string lengths;
        for (const auto& name : subkeys(limits))
            lengths += std::to_string(name.size()) + " ";
        return lengths;
    }());
    RegCloseKey(limits);
    RegCloseKey(k);
}

// A DWORD is 32 bits on both sides: the usual way of storing one stores four bytes.
void dword_width()
{
    HKEY k = fresh("Dword");
    // Every byte of this value differs, so any reordering or truncation shows in the hex data.
    const DWORD stored = 0x89ABCDEF;
    line("sizeof(DWORD), sizeof(LONG), sizeof(REGSAM)",
         std::to_string(sizeof(DWORD)) + " " + std::to_string(sizeof(LONG)) + " " + std::to_string(sizeof(REGSAM)));
    line("set a DWORD with its own size",
         status(RegSetValueExA(k, "n", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&stored), sizeof stored)));
    line("read it", read(k, "n"));
    // back is prefilled with another pattern, so a read that leaves it alone prints "other".
    DWORD back = 0x11111111, size = sizeof back;
    const LONG rc = RegQueryValueExA(k, "n", nullptr, nullptr, reinterpret_cast<BYTE*>(&back), &size);
    line("read it into a DWORD",
         status(rc) + " size " + std::to_string(size) + " " + (back == stored ? "same" : "other"));
    // (DWORD)-1 is type 0xFFFFFFFF; the data "x" is one byte with no NUL, because set passes
    // data.size().
    line("set type (DWORD)-1", status(set(k, "t", static_cast<DWORD>(-1), "x")));
    line("read it", read(k, "t"));
    RegCloseKey(k);
}

// The keys every registry holds, and the two roots that name keys below HKEY_LOCAL_MACHINE.
void standard_keys()
{
    // These are read only, never changed.
    const std::pair<HKEY, const char*> standard[] = {
        {HKEY_LOCAL_MACHINE, "SOFTWARE"}, {HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes"}, {HKEY_LOCAL_MACHINE, "SYSTEM"},
        {HKEY_USERS, ".DEFAULT"},         {HKEY_CURRENT_USER, "Software"},
    };
    for (const auto& [root, path] : standard) {
        HKEY out = nullptr;
        line(std::string("open standard key ") + path, status(RegOpenKeyExA(root, path, 0, KEY_READ, &out)));
        RegCloseKey(out);
    }
    // Each alias root names a key below HKEY_LOCAL_MACHINE; a key is made through the alias and
    // then looked at through the HKLM path.
    const std::pair<HKEY, const char*> aliases[] = {
        {HKEY_CLASSES_ROOT, "SOFTWARE\\Classes"},
        {HKEY_CURRENT_CONFIG, "SYSTEM\\CurrentControlSet\\Hardware Profiles\\Current"},
    };
    for (const auto& [root, below] : aliases) {
        const std::string made = std::string(below) + "\\KeywrightConformanceAlias";
        // Removes a copy left by an earlier run, so the create below makes the key anew.
        delete_tree(HKEY_LOCAL_MACHINE, made.c_str());
        HKEY through_alias = create(root, "KeywrightConformanceAlias");
        set(through_alias, "v", REG_SZ, std::string("alias", 6));
        HKEY seen = nullptr;
        line(std::string("a key made through the alias, open below HKLM\\") + below,
             status(RegOpenKeyExA(HKEY_LOCAL_MACHINE, made.c_str(), 0, KEY_READ, &seen)));
        line("its value", read(seen, "v"));
        line("delete it through HKLM", status(RegDeleteKeyA(HKEY_LOCAL_MACHINE, made.c_str())));
        HKEY out = nullptr;
        // After deleting through HKLM, opening through the alias shows whether both names reach
        // the same key.
        line("open it through the alias", status(RegOpenKeyExA(root, "KeywrightConformanceAlias", 0, KEY_READ, &out)));
        RegCloseKey(seen);
        RegCloseKey(through_alias);
    }
}

void open_and_create()
{
    LONG rc = 0;  // the status of the call a line reports
    HKEY k = fresh("Open");
    RegCloseKey(create(k, "Present"));
    // The handle is closed at once and kept only as a stale value to pass as a parent.
    HKEY closed = create(k, "Closed");
    RegCloseKey(closed);
    struct Case {
        const char* situation;
        HKEY parent;
        const char* path;
    };
    const Case cases[] = {
        {"open missing subkey", k, "Absent"},
        {"open missing levels", k, "Absent\\Deeper"},
        {"open below a null parent", nullptr, "Present"},
        {"open below a made-up parent", made_up_handle(), "Present"},
        {"open below a closed parent", closed, "Present"},
        {"open present", k, "Present"},
    };
    for (const auto& c : cases) {
        // out is prefilled with a made-up handle, so the line tells whether the call wrote null,
        // left out untouched or gave a real handle.
        HKEY out = made_up_handle();
        const LONG rc = RegOpenKeyExA(c.parent, c.path, 0, KEY_READ, &out);
        line(c.situation, status(rc) + ", out " +
                              (out == nullptr            ? "null"
                               : out == made_up_handle() ? "untouched"
                                                         : "a handle"));
    }
    HKEY root = nullptr;
    // An empty path below a root; the line shows whether the root's own value comes back or a new
    // handle.
    rc = RegOpenKeyExA(HKEY_CURRENT_USER, "", 0, KEY_READ, &root);
    line("open \"\" below a root", status(rc) + (root == HKEY_CURRENT_USER ? ", the root itself" : ", another handle"));
    HKEY same = nullptr;
    // An empty path below an ordinary key gives a handle to that same key; the set and read that
    // follow check this through each handle.
    rc = RegOpenKeyExA(k, "", 0, KEY_ALL_ACCESS, &same);
    line("open \"\" below a key", status(rc) + (same == k ? ", the same handle" : ", a new handle"));
    line("set through it", status(set(same, "Through", REG_SZ, std::string("x", 2))));
    line("read through the first", read(k, "Through"));

    // The second create uses another letter case; a new non-null handle shows create opens an
    // existing key rather than failing.
    HKEY first = create(k, "One\\Two\\Three");
    HKEY again = create(k, "one\\two\\three");
    line("create existing gives a new handle", first != again && again ? "yes" : "no");
    HKEY middle = nullptr;
    line("intermediate levels exist", status(RegOpenKeyExA(k, "One\\Two", 0, KEY_READ, &middle)));
    HKEY self = nullptr;
    // Creating "" below a root, then closing the result twice, shows what a second close of the
    // same value returns.
    rc = RegCreateKeyA(HKEY_CURRENT_USER, "", &self);
    line("create \"\" below a root",
         status(rc) + (self == HKEY_CURRENT_USER ? ", the root itself" : ", a real handle"));
    line("close it", status(RegCloseKey(self)));
    line("close it again", status(RegCloseKey(self)));
    HKEY out = nullptr;
    line("create below a null parent", status(RegCreateKeyA(nullptr, "X", &out)));
    line("create below a made-up parent", status(RegCreateKeyA(made_up_handle(), "X", &out)));
    line("close null", status(RegCloseKey(nullptr)));
    line("close made-up", status(RegCloseKey(made_up_handle())));
    // Closing a root value, then using the root again, shows whether predefined roots survive a
    // close.
    line("close a root", status(RegCloseKey(HKEY_CURRENT_USER)));
    line("the root still works", status(RegOpenKeyExA(HKEY_CURRENT_USER, scratch_path, 0, KEY_READ, &out)));
    RegCloseKey(out);
    RegCloseKey(first);
    RegCloseKey(again);
    RegCloseKey(middle);
    RegCloseKey(same);
    RegCloseKey(k);
}

void access_masks()
{
    HKEY k = fresh("Access");
    set(k, "V", REG_SZ, std::string("1", 2));
    RegCloseKey(create(k, "Sub"));
    const std::pair<const char*, REGSAM> masks[] = {
        {"0", 0},
        {"KEY_READ", KEY_READ},
        {"KEY_WRITE", KEY_WRITE},
        {"KEY_QUERY_VALUE", KEY_QUERY_VALUE},
        {"KEY_ENUMERATE_SUB_KEYS", KEY_ENUMERATE_SUB_KEYS},
        {"KEY_SET_VALUE", KEY_SET_VALUE},
    };
    // Each mask opens k itself through "", then tries query, set, delete, list, create and delete
    // subkey, printing all the statuses on one line.
    for (const auto& [name, mask] : masks) {
        HKEY h = nullptr;
        const LONG opened = RegOpenKeyExA(k, "", 0, mask, &h);
        char buffer[1024];
        DWORD size = sizeof buffer;
        std::string results = "open " + std::to_string(opened);
        // With no type, data or size pointers the query only asks whether the value exists.
        results += ", query " + std::to_string(RegQueryValueExA(h, "V", nullptr, nullptr, nullptr, nullptr));
        results += ", set " + std::to_string(set(h, "W", REG_SZ, std::string("2", 2)));
        results += ", delete missing value " + std::to_string(RegDeleteValueA(h, "Absent"));
        results +=
            ", list subkeys " + std::to_string(RegEnumKeyExA(h, 0, buffer, &size, nullptr, nullptr, nullptr, nullptr));
        // size is reset because the subkey listing overwrote it.
        size = sizeof buffer;
        results +=
            ", list values " + std::to_string(RegEnumValueA(h, 0, buffer, &size, nullptr, nullptr, nullptr, nullptr));
        HKEY created = nullptr;
        // The subkey made through h is deleted through h too, so the mask's effect on both shows
        // on one line.
        results += ", create subkey " + std::to_string(RegCreateKeyA(h, "ByHandle", &created));
        RegCloseKey(created);
        results += ", delete subkey " + std::to_string(RegDeleteKeyA(h, "ByHandle"));
        line(std::string("access ") + name, results);
        RegCloseKey(h);
    }
    RegCloseKey(k);
}

// A value to set, in a table of cases.
struct ValueCase {
    const char* situation;
    DWORD type;
    // Stored exactly as given, with its size taken from data.size(), so embedded and trailing NULs
    // count.
    std::string data;
};

void set_and_query()
{
    LONG rc = 0;  // the status of the call a line reports
    HKEY k = fresh("Values");
    // Each case probes one rule: sizes that do not fit the type, unknown types, text with and
    // without its terminator, empty data and a large value.
    const ValueCase cases[] = {
        {"dword of two bytes", REG_DWORD, std::string("\x01\x02", 2)},
        {"dword of eight bytes", REG_DWORD, std::string(8, '\x7f')},
        {"type 0xFFFFFFFF", 0xFFFFFFFF, "raw"},
        {"type 12345", 12345, "raw"},
        {"text without its NUL", REG_SZ, "abc"},
        {"expandable text without its NUL", REG_EXPAND_SZ, "%x%"},
        {"multi-string without its last NUL", REG_MULTI_SZ, std::string("a\0b", 3)},
        {"text ending in NUL", REG_SZ, std::string("abc", 4)},
        {"empty text", REG_SZ, ""},
        {"binary never extended", REG_BINARY, "abc"},
        {"qword", REG_QWORD, std::string("\1\2\3\4\5\6\7\x08", 8)},
        {"one MiB", REG_BINARY, std::string(1 << 20, 'x')},
    };
    // Every case overwrites the same value V and reads it back at once.
    for (const auto& c : cases) {
        const LONG rc = set(k, "V", c.type, c.data);
        const std::string back = read(k, "V");
        // The reading is cut to 60 characters; "type 3 data " takes 12, leaving 24 bytes of hex
        // for the one MiB case.
        line(std::string("set ") + c.situation, status(rc) + ", reads " + back.substr(0, 60));
    }
    // Null data with size 0 is a well-formed empty value; with size 3 the call must refuse or
    // stop, which the status shows.
    rc = RegSetValueExA(k, "Empty", 0, REG_BINARY, nullptr, 0);
    line("set null data, size 0", status(rc) + ", reads " + read(k, "Empty"));
    rc = RegSetValueExA(k, "NullData", 0, REG_BINARY, nullptr, 3);
    line("set null data, size 3", status(rc) + ", reads " + read(k, "NullData"));
    line("set on a null handle", status(set(nullptr, "V", REG_SZ, "x")));
    line("set on a made-up handle", status(set(made_up_handle(), "V", REG_SZ, "x")));
    line("set with reserved 7",
         status(RegSetValueExA(k, "Reserved", 7, REG_BINARY, reinterpret_cast<const BYTE*>("x"), 1)));

    set(k, "Data", REG_BINARY, "12345");
    // type and size are prefilled with numbers no answer gives, so the line shows what the call
    // wrote.
    DWORD type = 99, size = 12345;
    rc = RegQueryValueExA(k, "Data", nullptr, &type, nullptr, &size);
    line("query size with no buffer", status(rc) + ", size " + std::to_string(size) + ", type " + std::to_string(type));
    line("query existence", status(RegQueryValueExA(k, "Data", nullptr, nullptr, nullptr, nullptr)));
    // Seven dashes and a NUL: bytes a too-small query writes show in the printed buffer, read up
    // to its NUL.
    char buffer[8] = "-------";
    size = 4;
    type = 99;
    // Asks for the 5-byte value into a 4-byte buffer; the line shows the status, the size reported
    // back and whether the buffer was touched.
    const LONG small = RegQueryValueExA(k, "Data", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
    line("query into 4 bytes",
         status(small) + ", size " + std::to_string(size) + ", type " + std::to_string(type) + ", buffer " + buffer);
    size = 5;
    const LONG exact = RegQueryValueExA(k, "Data", nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &size);
    line("query into exactly 5 bytes", status(exact) + ", buffer " + std::string(buffer, 5));
    line("query with a buffer and no size",
         status(RegQueryValueExA(k, "Data", nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), nullptr)));
    // A non-null reserved pointer, which the call's contract says must be null.
    DWORD reserved = 0;
    line("query with reserved given", status(RegQueryValueExA(k, "Data", &reserved, nullptr, nullptr, &size)));
    type = 99;
    size = 99;
    // Missing value: type and size start at 99, so the line shows whether the call touched them.
    rc = RegQueryValueExA(k, "Absent", nullptr, &type, nullptr, &size);
    line("query missing, no buffer", status(rc) + ", size " + std::to_string(size) + ", type " + std::to_string(type));
    size = 4;
    rc = RegQueryValueExA(k, "Absent", nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &size);
    line("query missing into a buffer", status(rc) + ", size " + std::to_string(size));

    // A fresh key, to see whether the default value exists before it is set and whether it appears
    // in the value listing.
    HKEY d = fresh("Default");
    line("default value of a new key", read(d, ""));
    line("values of a new key", join(values(d)));
    line("set the default value", status(set(d, nullptr, REG_SZ, std::string("def", 4))));
    line("values after it", join(values(d)));
    RegCloseKey(d);
    RegCloseKey(k);
}

void deletes()
{
    HKEY k = fresh("Delete");
    RegCloseKey(create(k, "Parent\\Child"));
    RegCloseKey(create(k, "Leaf"));
    set(k, "V", REG_SZ, "x");
    line("delete missing value", status(RegDeleteValueA(k, "Absent")));
    line("delete missing key", status(RegDeleteKeyA(k, "Absent")));
    line("delete value on a null handle", status(RegDeleteValueA(nullptr, "V")));
    line("delete key on a made-up handle", status(RegDeleteKeyA(made_up_handle(), "Leaf")));
    // Parent still holds Child, so this shows the status for a key with subkeys; Child is deleted
    // two levels down next.
    line("delete a key with subkeys", status(RegDeleteKeyA(k, "Parent")));
    line("delete with a null name", status(RegDeleteKeyA(k, nullptr)));
    line("delete two levels down", status(RegDeleteKeyA(k, "Parent\\Child")));
    // Deletes V by its lower-case spelling.
    line("delete value through another spelling", status(RegDeleteValueA(k, "v")));
    line("subkeys after", join(subkeys(k)));
    HKEY leaf = nullptr;
    RegOpenKeyExA(k, "Leaf", 0, KEY_READ, &leaf);
    // A key deleting itself through its own handle with an empty name.
    line("delete a key itself with \"\"", status(RegDeleteKeyA(leaf, "")));
    line("subkeys after that", join(subkeys(k)));
    RegCloseKey(leaf);

    // The handle to Victim stays open while Victim is deleted through its parent, so each call
    // below runs on a handle to a deleted key.
    HKEY victim = create(k, "Victim");
    set(victim, "V", REG_SZ, "x");
    line("delete a key open elsewhere", status(RegDeleteKeyA(k, "Victim")));
    char name[1024];
    // size is shared by both listing calls below; the first may change it.
    DWORD size = sizeof name;
    HKEY out = nullptr;
    line("deleted: query", status(RegQueryValueExA(victim, "V", nullptr, nullptr, nullptr, nullptr)));
    line("deleted: set", status(set(victim, "W", REG_SZ, "y")));
    line("deleted: delete value", status(RegDeleteValueA(victim, "V")));
    line("deleted: list subkeys", status(RegEnumKeyExA(victim, 0, name, &size, nullptr, nullptr, nullptr, nullptr)));
    line("deleted: list values", status(RegEnumValueA(victim, 0, name, &size, nullptr, nullptr, nullptr, nullptr)));
    line("deleted: create below", status(RegCreateKeyA(victim, "Below", &out)));
    line("deleted: open below", status(RegOpenKeyExA(victim, "Below", 0, KEY_READ, &out)));
    // A new key under the same name; querying through the old handle shows whether it follows the
    // new key or stays dead.
    HKEY reborn = create(k, "Victim");
    set(reborn, "V", REG_SZ, "new");
    line("deleted, then made again: query", status(RegQueryValueExA(victim, "V", nullptr, nullptr, nullptr, nullptr)));
    line("deleted: close", status(RegCloseKey(victim)));
    RegCloseKey(reborn);
    RegCloseKey(k);
}

void listings()
{
    LONG rc = 0;  // the status of the call a line reports
    HKEY k = fresh("Listing");
    // Each name is made both a subkey and a value. '[' and '_' lie between the upper-case and
    // lower-case letters in ASCII, so their place shows which case names are folded to when
    // compared.
    for (const char* name : {"b", "A", "_x", "[y", "C"}) {
        RegCloseKey(create(k, name));
        set(k, name, REG_SZ, name);
    }
    line("subkey order", join(subkeys(k)));
    line("value order", join(values(k)));
    char name[1024] = "untouched";
    DWORD size = sizeof name;
    // Index 5 is one past the last of the five subkeys; the line shows whether name and size are
    // left alone.
    rc = RegEnumKeyExA(k, 5, name, &size, nullptr, nullptr, nullptr, nullptr);
    line("subkey past the end", status(rc) + ", name " + name + ", size " + std::to_string(size));
    // size is whatever the previous call left in it.
    rc = RegEnumValueA(k, 99, name, &size, nullptr, nullptr, nullptr, nullptr);
    line("value far past the end", status(rc) + ", name " + name);

    HKEY c = fresh("Capacity");
    // "Seven77" is seven characters: a capacity of 7 leaves no room for its NUL, and 8 fits it
    // exactly.
    RegCloseKey(create(c, "Seven77"));
    size = 7;
    rc = RegEnumKeyExA(c, 0, name, &size, nullptr, nullptr, nullptr, nullptr);
    line("subkey name into 7", status(rc) + ", size " + std::to_string(size) + ", name " + name);
    size = 8;
    rc = RegEnumKeyExA(c, 0, name, &size, nullptr, nullptr, nullptr, nullptr);
    line("subkey name into 8", status(rc) + ", size " + std::to_string(size) + ", name " + name);
    set(c, "Value", REG_BINARY, "123456");
    char data[8] = "-------";
    // The value holds 6 bytes and data_size offers 5.
    DWORD type = 99, data_size = 5;
    size = sizeof name;
    rc = RegEnumValueA(c, 0, name, &size, nullptr, &type, reinterpret_cast<BYTE*>(data), &data_size);
    line("value data into 5",
         status(rc) + ", data size " + std::to_string(data_size) + ", type " + std::to_string(type) + ", data " + data);
    data_size = 0;
    size = sizeof name;
    rc = RegEnumValueA(c, 0, name, &size, nullptr, &type, nullptr, &data_size);
    line("value with no data buffer", status(rc) + ", data size " + std::to_string(data_size) + ", name " + name);
    // Nine lines, one per pair of name and data capacities; name, data, type and sizes are reset
    // before each call so every line shows only that call's writes.
    for (const DWORD capacity : {0u, 1u, 5u}) {
        for (const DWORD data_capacity : {0u, 4u, 8u}) {
            std::strcpy(name, "untouched");
            std::strcpy(data, "-------");
            size = capacity;
            type = 99;
            data_size = data_capacity;
            rc = RegEnumValueA(c, 0, name, &size, nullptr, &type,
                               data_capacity ? reinterpret_cast<BYTE*>(data) : nullptr, &data_size);
            line("value name into " + std::to_string(capacity) + ", data into " + std::to_string(data_capacity),
                 status(rc) + ", name " + name + ", size " + std::to_string(size) + ", type " + std::to_string(type) +
                     ", data size " + std::to_string(data_size) + ", data " + data);
        }
    }
    // A class buffer offered with capacities 0 and 1; keys made here have no class.
    char class_text[4] = "cl";
    for (const DWORD class_capacity : {0u, 1u}) {
        std::strcpy(name, "untouched");
        size = sizeof name;
        DWORD class_size = class_capacity;
        rc = RegEnumKeyExA(c, 0, name, &size, nullptr, class_text, &class_size, nullptr);
        line("subkey with a class buffer of " + std::to_string(class_capacity),
             status(rc) + ", name " + name + ", class size " + std::to_string(class_size));
    }
    size = sizeof name;
    // A null name capacity, then a data buffer without a size pointer.
    line("value list, null capacity", status(RegEnumValueA(c, 0, name, nullptr, nullptr, nullptr, nullptr, nullptr)));
    line("value list, data without size",
         status(RegEnumValueA(c, 0, name, &size, nullptr, nullptr, reinterpret_cast<BYTE*>(data), nullptr)));
    line("subkey list, null handle",
         status(RegEnumKeyExA(nullptr, 0, name, &size, nullptr, nullptr, nullptr, nullptr)));
    line("value list, made-up handle",
         status(RegEnumValueA(made_up_handle(), 0, name, &size, nullptr, nullptr, nullptr, nullptr)));
    RegCloseKey(c);

    HKEY m = fresh("Moving");
    for (const char* n : {"a", "b", "c", "d", "e"})
        set(m, n, REG_SZ, n);
    // Returns the value name at index, or the status when there is none.
    auto at = [&](DWORD index) {
        char n[1024];
        DWORD s = sizeof n;
        const LONG rc = RegEnumValueA(m, index, n, &s, nullptr, nullptr, nullptr, nullptr);
        return rc == ERROR_SUCCESS ? std::string(n) : status(rc);
    };
    // Reads indexes 0 and 1, deletes b, then reads 2; after adding a2 it reads 3, 4 and 5 and goes
    // back to 1, 2 and 0, showing how indexes shift while values change.
    std::string walk = at(0) + " " + at(1);
    RegDeleteValueA(m, "b");
    walk += " (b deleted) " + at(2);
    set(m, "a2", REG_SZ, "x");
    walk += " (a2 added) " + at(3) + " " + at(4) + " " + at(5) + " " + at(1) + " " + at(2) + " " + at(0);
    line("listing while entries change", walk);
    RegCloseKey(m);
    RegCloseKey(k);
}

// HKEY_DYN_DATA opens as itself and has nothing below it. (Left out: what it
// lists and whether keys can be made in it, where the Windows registry under
// wine keeps a key of its own and our service keeps nothing.)
void dynamic_data()
{
    // Predefined root handles are 32-bit values sign-extended to pointer width, so 0x80000006 goes
    // through a signed 32-bit integer before becoming a pointer.
    const HKEY dynamic = reinterpret_cast<HKEY>(static_cast<std::intptr_t>(static_cast<std::int32_t>(0x80000006u)));
    HKEY out = nullptr;
    const LONG itself = RegOpenKeyExA(dynamic, "", 0, KEY_READ, &out);
    line("open HKEY_DYN_DATA itself", status(itself) + (out == dynamic ? ", the root's own value" : ""));
    line("open a key below HKEY_DYN_DATA", status(RegOpenKeyExA(dynamic, "Nothing\\Here", 0, KEY_READ, &out)));
    line("query a value of HKEY_DYN_DATA", read(dynamic, "Nothing"));
    line("close HKEY_DYN_DATA", status(RegCloseKey(dynamic)));
}

// The class, member by member.
void key_holder()
{
    std::string done;  // the outcome of the operation a line reports
    RegCloseKey(fresh("Holder"));
    RegCloseKey(create(scratch, "Holder\\Sub\\Deeper"));
    // A default-constructed CKeywright holds no key.
    CKeywright empty;
    line("default constructed: GetKey", empty.GetKey() == nullptr ? "null" : "a handle");
    // Each constructor runs inside outcome, so a constructor that raises prints the exception
    // instead of ending the program.
    line("opening constructor, present", outcome([] { CKeywright k(scratch, "Holder\\Sub", KEY_READ); }));
    line("opening constructor, absent", outcome([] { CKeywright k(scratch, "Holder\\Absent", KEY_READ); }));
    line("opening constructor, null parent", outcome([] { CKeywright k(nullptr, "Holder", KEY_READ); }));

    CKeywright key(scratch, "Holder", KEY_ALL_ACCESS);
    // Opens over a key already held; the next lines show what a failed Open leaves in GetKey.
    line("Open over a held key", outcome([&] { key.Open(scratch, "Holder\\Sub", KEY_READ); }));
    done = outcome([&] { key.Open(scratch, "Holder\\Absent", KEY_READ); });
    line("Open absent", done + ", then GetKey " + (key.GetKey() == nullptr ? "null" : "a handle"));
    key.Open(scratch, "Holder", KEY_ALL_ACCESS);
    // The parent passed is the handle the object itself holds, which Open may release before using
    // it.
    done = outcome([&] { key.Open(key.GetKey(), "Sub", KEY_READ); });
    line("Open below its own key", done + ", lists " + join(subkeys(key.GetKey())));
    key.Close();
    // Close twice in a row; GetKey shows what is left afterwards.
    key.Close();
    line("Close twice: GetKey", key.GetKey() == nullptr ? "null" : "a handle");

    const HKEY created = CKeywright::CreateKey(scratch, "Holder\\Created\\Levels");
    line("CreateKey new levels", created ? "a handle" : "null");
    line("CreateKey below a null parent", CKeywright::CreateKey(nullptr, "X") ? "a handle" : "null");
    line("CreateKey with a leading separator", CKeywright::CreateKey(scratch, "\\X") ? "a handle" : "null");
    // Attatch adopts created; attaching the same handle a second time shows whether the key still
    // works.
    key.Attatch(created);
    line("Attatch: GetKey is the adopted key", key.GetKey() == created ? "yes" : "no");
    key.Attatch(created);
    line("Attatch the same key: it still works", join(subkeys(key.GetKey())));

    CKeywright other;
    // After copy assignment both objects report the same handle; closing the source then shows
    // whether the copy's handle still works.
    other = key;
    line("copy assignment: same handle", other.GetKey() == key.GetKey() ? "yes" : "no");
    key.Close();
    line("after the source closes, the copy still works", join(values(other.GetKey())));
    // Attatch with null gives the object no key.
    other.Attatch(nullptr);
    line("Attatch null: GetKey", other.GetKey() == nullptr ? "null" : "a handle");
}

void class_values()
{
    std::string done;  // the outcome of the operation a line reports
    CKeywright key;
    key.Attatch(fresh("ClassValues"));
    struct NumberCase {
        const char* situation;
        DWORD type;
        std::string data;
    };
    // Each case sets N, then reads it through the number form of GetValue, covering a DWORD, text,
    // binary data of 64 and 65 bytes, three bytes and empty data.
    const NumberCase numbers[] = {
        {"dword 7", REG_DWORD, std::string("\7\0\0\0", 4)},
        {"text", REG_SZ, "abcdef"},
        {"64 bytes", REG_BINARY, "\x01\x02\x03\x04" + std::string(60, 'x')},
        {"65 bytes", REG_BINARY, std::string(65, 'x')},
        {"three bytes", REG_BINARY, "\x01\x02\x03"},
        {"empty", REG_BINARY, ""},
    };
    for (const auto& c : numbers) {
        set(key.GetKey(), "N", c.type, c.data);
        // Prefilled with 0xDEADBEEF, so bytes the call writes or leaves show in the printed
        // number.
        unsigned long number = 0xDEADBEEF;
        key.GetValue("N", number);
        char text[16];
        std::snprintf(text, sizeof text, "0x%08lx", number);
        line(std::string("GetValue number form, ") + c.situation, text);
    }
    unsigned long number = 0xDEADBEEF;
    key.GetValue("Absent", number);
    line("GetValue number form, missing", number == 0xDEADBEEF ? "unchanged" : "changed");

    // N now holds the last numbers case, empty data, so this reads an empty value.
    unsigned char bytes[8] = {};
    unsigned long size = sizeof bytes;
    key.GetValue("N", bytes, size);
    line("GetValue sized form, empty value", "size " + std::to_string(size));
    // Capacity 2 for the 5-byte S; the line shows the size reported back.
    size = 2;
    set(key.GetKey(), "S", REG_BINARY, "12345");
    key.GetValue("S", bytes, size);
    line("GetValue sized form, too small", "size " + std::to_string(size));
    size = 0;
    key.GetValue("S", nullptr, size);
    line("GetValue sized form, no buffer", "size " + std::to_string(size));

    // data starts zeroed, so the first 5 bytes print the value or NULs when nothing was written.
    char data[64] = {};
    unsigned long type = 0;
    done = outcome([&] { key.GetValue("S", data, &type); });
    line("GetValue typed form", done + ", type " + std::to_string(type) + ", data " + std::string(data, 5));
    line("GetValue typed form, null type", outcome([&] { key.GetValue("S", data, nullptr); }));
    line("GetValue typed form, missing", outcome([&] { key.GetValue("Absent", data, &type); }));

    // Three texts: empty, "abc", and "a", NUL, "b" of size 3, to see whether SetValue stops at an
    // embedded NUL.
    for (const std::string& text : {std::string(), std::string("abc"), std::string("a\0b", 3)}) {
        key.SetValue("Text", text);
        line("SetValue text of " + std::to_string(text.size()) + " characters", read(key.GetKey(), "Text"));
    }
    const unsigned char raw[] = {1, 2};
    // Two bytes set as REG_DWORD through the raw form.
    key.SetValue("Raw", raw, 2, REG_DWORD);
    line("SetValue raw dword of two bytes", read(key.GetKey(), "Raw"));

    // The same key opened with KEY_READ only, so the sets below show how the class reports a
    // refused write.
    CKeywright reader(scratch, "ClassValues", KEY_READ);
    line("SetValue text through a read-only key", outcome([&] { reader.SetValue("V", "x"); }));
    line("SetValue raw through a read-only key", outcome([&] { reader.SetValue("V", raw, 2, REG_BINARY); }));
    // Deletes "Raw" by its lower-case spelling, so the next line finds it missing.
    line("DeleteValue present", outcome([&] { key.DeleteValue("raw"); }));
    line("DeleteValue missing", outcome([&] { key.DeleteValue("Raw"); }));
    // Parent gets a subkey, so DeleteKey("Parent") meets a key with subkeys before Child is
    // deleted two levels down.
    RegCloseKey(CKeywright::CreateKey(key.GetKey(), "Parent\\Child"));
    line("DeleteKey with subkeys", outcome([&] { key.DeleteKey("Parent"); }));
    line("DeleteKey missing", outcome([&] { key.DeleteKey("Absent"); }));
    line("DeleteKey two levels down", outcome([&] { key.DeleteKey("Parent\\Child"); }));

    // An object holding no key, for each operation.
    CKeywright empty;
    char name[1024];
    line("no key: EnumSubKey", empty.EnumSubKey(0, name) ? "true" : "false");
    line("no key: EnumValue", empty.EnumValue(0, name, data, &type) ? "true" : "false");
    line("no key: GetValue typed", outcome([&] { empty.GetValue("V", data, &type); }));
    line("no key: SetValue", outcome([&] { empty.SetValue("V", "x"); }));
    line("no key: DeleteValue", outcome([&] { empty.DeleteValue("V"); }));
    line("no key: DeleteKey", outcome([&] { empty.DeleteKey("K"); }));
}

void class_listings()
{
    struct LimitCase {
        const char* situation;
        std::string name;
        std::size_t data_size;
    };
    // Data sizes and name lengths on each side of 1024, the size of the name and data buffers
    // passed to EnumValue below; each case gets a fresh Limits key.
    const LimitCase cases[] = {
        {"1024 bytes of data", "Data", 1024},
        {"1025 bytes of data", "Data", 1025},
        {"a name of 1023 characters", std::string(1023, 'n'), 1},
        {"a name of 1024 characters", std::string(1024, 'n'), 1},
    };
    for (const auto& c : cases) {
        CKeywright key;
        key.Attatch(fresh("Limits"));
        const std::string data(c.data_size, 'd');
        key.SetValue(c.name, reinterpret_cast<const unsigned char*>(data.data()),
                     static_cast<unsigned long>(data.size()), REG_BINARY);
        char name[1024], buffer[1024];
        unsigned long type = 0;
        const bool listed = key.EnumValue(0, name, buffer, &type);
        line(std::string("EnumValue, ") + c.situation, listed ? "true" : "false");
    }
    CKeywright key;
    key.Attatch(fresh("Entries"));
    for (const char* n : {"One", "two", "Three"}) {
        RegCloseKey(CKeywright::CreateKey(key.GetKey(), n));
        key.SetValue(n, n);
    }
    std::string walk;
    char name[1024], data[1024];
    unsigned long type = 0;
    // Three entries of each kind, so index 3 is past the end and prints false.
    for (unsigned long i = 0; i < 4; ++i) {
        walk += key.EnumSubKey(i, name) ? std::string(name) + " " : "false ";
        // data prints up to its first NUL; the texts set above carry a NUL, so the listed data
        // reads back as the name.
        walk += key.EnumValue(i, name, data, &type) ? std::string(name) + "=" + data + "/" + std::to_string(type) + " "
                                                    : "false ";
    }
    line("EnumSubKey and EnumValue from 0 to 3", walk);
    const std::string longest(255, 'k');
    // A 255-character name of 'k' folds to sort before One, Three and two, so it is at index 0.
    RegCloseKey(CKeywright::CreateKey(key.GetKey(), longest));
    line("EnumSubKey of a 255-character name", key.EnumSubKey(0, name) && name == longest ? "true" : "false");
}

// What RegQueryInfoKeyA tells of a key, every out pointer given.
struct KeyInfoAnswer {
    LONG status = 0;
    // Every count starts at 111, so a field the call does not write shows as 111.
    DWORD subkeys = 111, longest_subkey = 111, longest_class = 111, values = 111, longest_value_name = 111,
          longest_data = 111, security = 111;
    // The time starts at {1, 1} for the same reason.
    FILETIME written{1, 1};
};

KeyInfoAnswer key_info(HKEY key)
{
    KeyInfoAnswer a;
    // Every out pointer is given except the class buffer, class size and reserved.
    a.status = RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &a.subkeys, &a.longest_subkey, &a.longest_class,
                                &a.values, &a.longest_value_name, &a.longest_data, &a.security, &a.written);
    return a;
}

std::string counts(HKEY key)
{
    const KeyInfoAnswer a = key_info(key);
    return status(a.status) + ", subkeys " + std::to_string(a.subkeys) + " longest " +
           std::to_string(a.longest_subkey) + ", values " + std::to_string(a.values) + " longest name " +
           std::to_string(a.longest_value_name) + " longest data " + std::to_string(a.longest_data) + ", class " +
           std::to_string(a.longest_class) + ", security " + std::to_string(a.security);
}

std::uint64_t written(HKEY key)
{
    const FILETIME t = key_info(key).written;
    // The two halves combine into one 64-bit count of FILETIME ticks.
    return static_cast<std::uint64_t>(t.dwHighDateTime) << 32 | t.dwLowDateTime;
}

// How a key's last-write time moved across `change`, made after a pause
// long enough for any clock to tick.
std::string time_across(HKEY key, const std::function<void()>& change)
{
    const std::uint64_t before = written(key);
    // A 30 ms pause, so a change made after it can get a later time even with a coarse clock.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    change();
    const std::uint64_t after = written(key);
    // Prints only the direction the time moved, which both platforms can agree on.
    return after > before ? "later" : after == before ? "unchanged" : "earlier";
}

void key_information()
{
    HKEY k = fresh("Info");
    line("info of a new key", counts(k));
    RegCloseKey(create(k, "abc"));
    // Four UTF-8 bytes per character: two characters, four UTF-16 code units, eight bytes.
    RegCloseKey(create(k, "\xF0\x9F\x98\x80\xF0\x9F\x98\x80"));           // two characters, four code units
    set(k, "\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC", REG_BINARY, "12345");  // three characters, nine bytes
    set(k, "ab", REG_DWORD, std::string(4, '\0'));
    line("info with subkeys and values", counts(k));
    // 100 é are 200 bytes but 100 code units; the longest value name shows which of the two is
    // counted.
    const std::string e_acutes = repeated("\xC3\xA9", 100);
    set(k, e_acutes.c_str(), REG_BINARY, "x");
    line("info with a value name of 100 non-ASCII characters", counts(k));
    RegDeleteValueA(k, e_acutes.c_str());
    set(k, "big", REG_BINARY, std::string(100, 'x'));
    line("info after 100 bytes of data", counts(k));
    set(k, "big", REG_BINARY, "x");
    line("info after the longest data shrinks", counts(k));
    RegDeleteValueA(k, "big");
    // The longest subkey is deleted, so its length shows whether the longest subkey is worked out
    // again.
    RegDeleteKeyA(k, "\xF0\x9F\x98\x80\xF0\x9F\x98\x80");
    line("info after the longest subkey is deleted", counts(k));
    set(k, nullptr, REG_SZ, std::string("x", 2));
    line("info after a default value", counts(k));

    // Text is measured as the registry keeps it, in UTF-16 with its NUL.
    const ValueCase data_cases[] = {
        {"text of one character of two bytes", REG_SZ, "\xC3\xA9"},
        {"the same with its NUL", REG_SZ, std::string("\xC3\xA9", 3)},
        {"text of one character above U+FFFF", REG_SZ, "\xF0\x9F\x98\x80"},
        {"empty text", REG_SZ, ""},
        {"expandable text of three letters", REG_EXPAND_SZ, "abc"},
        {"multi-string a, b", REG_MULTI_SZ, std::string("a\0b\0", 5)},
        {"multi-string a, b without its last NUL", REG_MULTI_SZ, std::string("a\0b", 3)},
        {"text of 1000 letters", REG_SZ, std::string(1000, 'e')},
        {"binary of two bytes", REG_BINARY, "\xC3\xA9"},
        {"link of three letters", REG_LINK, "abc"},
        {"dword of two bytes", REG_DWORD, "ab"},
        {"type 12345 of three bytes", 12345, "abc"},
    };
    // Each case sets one value on a fresh key, so the longest data is that value's size alone.
    for (const auto& c : data_cases) {
        HKEY d = fresh("InfoData");
        set(d, "v", c.type, c.data);
        line(std::string("longest data, ") + c.situation, std::to_string(key_info(d).longest_data));
        RegCloseKey(d);
    }

    // The class, which keys made here never have.
    char text[4] = "cl";
    // Capacities 0, 1 and 4; text is reset to "cl" before each call, so any write shows.
    for (const DWORD capacity : {0u, 1u, 4u}) {
        std::strcpy(text, "cl");
        DWORD size = capacity;
        const LONG rc = RegQueryInfoKeyA(k, text, &size, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                         nullptr, nullptr);
        line("info with a class buffer of " + std::to_string(capacity),
             status(rc) + ", class size " + std::to_string(size) + ", class " + (text[0] ? text : "(empty)"));
    }
    line("info with a class buffer and no size",
         status(RegQueryInfoKeyA(k, text, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 nullptr, nullptr)));
    DWORD class_size = 9;
    const LONG sized = RegQueryInfoKeyA(k, nullptr, &class_size, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
    // A class size without a buffer; class_size starts at 9, so the line shows what the call
    // wrote.
    line("info with a class size and no buffer", status(sized) + ", class size " + std::to_string(class_size));
    DWORD reserved = 7;
    line("info with reserved given", status(RegQueryInfoKeyA(k, nullptr, nullptr, &reserved, nullptr, nullptr, nullptr,
                                                             nullptr, nullptr, nullptr, nullptr, nullptr)));
    line("info with every pointer null",
         status(RegQueryInfoKeyA(k, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 nullptr, nullptr)));

    // The handle: any access will do; a bad or deleted one changes nothing.
    const std::pair<const char*, REGSAM> masks[] = {
        {"0", 0},
        {"KEY_SET_VALUE", KEY_SET_VALUE},
        {"KEY_QUERY_VALUE", KEY_QUERY_VALUE},
        {"KEY_ENUMERATE_SUB_KEYS", KEY_ENUMERATE_SUB_KEYS},
    };
    // Opens Info with each mask and asks for its counts, showing which access they need.
    for (const auto& [name, mask] : masks) {
        HKEY h = nullptr;
        RegOpenKeyExA(scratch, "Info", 0, mask, &h);
        line(std::string("info through access ") + name, counts(h));
        RegCloseKey(h);
    }
    line("info of a null handle", counts(nullptr));
    line("info of a made-up handle", counts(made_up_handle()));
    // Only coarse facts are printed, since what HKEY_CURRENT_USER holds differs from machine to
    // machine.
    const KeyInfoAnswer root = key_info(HKEY_CURRENT_USER);
    line("info of HKEY_CURRENT_USER",
         status(root.status) + (root.subkeys > 0 ? ", it has subkeys" : ", no subkeys") +
             (root.longest_subkey >= 8 ? ", the longest of 8 or more" : ", the longest under 8"));
    // The key is created, then deleted while its handle is still held.
    HKEY victim = create(k, "Victim");
    RegDeleteKeyA(k, "Victim");
    line("info of a deleted key", counts(victim));
    RegCloseKey(victim);

    // The last-write time.
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    // FILETIME counts 100 ns ticks since 1601: dividing by 10,000,000 gives seconds, and
    // subtracting the 11,644,473,600 seconds to 1970 gives Unix time, accepted within 600 seconds
    // of now.
    const auto seconds = static_cast<std::int64_t>(written(k) / 10000000) - 11644473600;
    line("last write of a key written now", seconds > now - 600 && seconds < now + 600 ? "now" : "another time");
    FILETIME listed{};
    char name[16];
    DWORD size = sizeof name;
    HKEY sub = create(k, "Sub");
    // Index 0 is abc, which sorts before Sub; its listed time is compared with the time read
    // through a handle to it.
    RegEnumKeyExA(k, 0, name, &size, nullptr, nullptr, nullptr, &listed);
    HKEY first = nullptr;
    RegOpenKeyExA(k, name, 0, KEY_READ, &first);
    const std::uint64_t listed_time = static_cast<std::uint64_t>(listed.dwHighDateTime) << 32 | listed.dwLowDateTime;
    line("last write, as its parent's listing shows it", written(first) == listed_time ? "the same" : "another");
    RegCloseKey(first);
    struct TimeCase {
        const char* situation;
        std::function<void()> change;
    };
    // The cases run in order and build on one another: t is made before it is overwritten and
    // deleted, and Made exists before it is made again and deleted.
    const TimeCase time_cases[] = {
        {"a value made", [&] { set(k, "t", REG_BINARY, "1"); }},
        {"a value overwritten", [&] { set(k, "t", REG_BINARY, "2"); }},
        {"a value deleted", [&] { RegDeleteValueA(k, "t"); }},
        {"a missing value deleted", [&] { RegDeleteValueA(k, "t"); }},
        {"a subkey made", [&] { RegCloseKey(create(k, "Made")); }},
        {"a subkey made again", [&] { RegCloseKey(create(k, "Made")); }},
        {"a subkey deleted", [&] { RegDeleteKeyA(k, "Made"); }},
        {"a value set in a subkey", [&] { set(sub, "below", REG_BINARY, "1"); }},
        {"a key made below a subkey", [&] { RegCloseKey(create(sub, "Deeper")); }},
        {"the key read and listed",
         [&] {
             read(k, "ab");
             subkeys(k);
             values(k);
         }},
    };
    // Each case's change runs between two readings of k's time.
    for (const auto& c : time_cases)
        line(std::string("last write after ") + c.situation, time_across(k, c.change));
    RegCloseKey(sub);
    RegCloseKey(k);
}
}  // namespace

int main()
{
    // Deleting before creating gives a scratch key with nothing from an earlier run in it.
    delete_tree(HKEY_CURRENT_USER, scratch_path);
    scratch = create(HKEY_CURRENT_USER, scratch_path);
    if (scratch == nullptr) {
        std::printf("cannot create HKEY_CURRENT_USER\\%s\n", scratch_path);
        return 1;
    }
    // The groups print in this fixed order, which is the order of the lines in expected.txt.
    names_and_paths();
    names_beyond_ascii();
    dword_width();
    standard_keys();
    open_and_create();
    access_masks();
    set_and_query();
    deletes();
    listings();
    dynamic_data();
    key_holder();
    class_values();
    class_listings();
    key_information();
    // The scratch key is closed, and its tree is removed before the program exits.
    RegCloseKey(scratch);
    delete_tree(HKEY_CURRENT_USER, scratch_path);
    return 0;
}
