// The registry service's answers, case by case, as the Windows registry gives them.

#include "posix/registry_store.h"
#include "support/registry_helpers.h"

#include <cstdio>
#include <cstring>
#include <functional>

using namespace keywright::testing;

namespace {

// Fixture shared by every test below: each test opens an in-memory store and a key "Scratch" under
// HKEY_CURRENT_USER, so tests see none of each other's keys. Later tests rely on this: listings of
// HKEY_CURRENT_USER expect exactly "Scratch" plus the standard "Software".
class RegistryService : public ::testing::Test {
protected:
    // ASSERT_EQ here stops the test before its body runs if the store cannot be opened, so no test
    // works against a stale or missing store.
    void SetUp() override
    {
        ASSERT_EQ(keywright::registry::use_store(":memory:"), ERROR_SUCCESS);
        // The fixture keeps this handle for the whole test and never closes it; tests that close
        // handles in loops skip it on purpose.
        scratch = create_key(HKEY_CURRENT_USER, "Scratch");
    }

    // Handle to HKEY_CURRENT_USER\Scratch, the parent that most cases create under and list.
    HKEY scratch = nullptr;
};

// One status case: what to do (given the scratch key) and what it must return.
struct StatusCase {
    // Text streamed after a failed EXPECT_EQ, so a failure names the case rather than only its
    // index.
    const char* situation;
    // Gets the scratch key as its argument; lambdas that ignore it test null or made-up handles
    // instead.
    std::function<LONG(HKEY scratch)> call;
    // The exact status the call must return; a status that is merely similar fails the case.
    LONG expected;
};

// Runs the cases in table order against one key, so each case sees what earlier cases created or
// deleted. EXPECT_EQ rather than ASSERT_EQ lets every case run and report even after one fails.
void run_cases(HKEY scratch, const std::vector<StatusCase>& cases)
{
    for (const auto& c : cases)
        EXPECT_EQ(c.call(scratch), c.expected) << c.situation;
}

TEST_F(RegistryService, NamesAndPaths)
{
    // Made first so that the open cases below have "Alpha\Beta" to find.
    HKEY nested = create_key(scratch, "Alpha\\Beta");
    // 255 characters is the longest accepted key name component; 256 is refused with
    // ERROR_INVALID_PARAMETER on both create and open.
    const std::string long_name(255, 'k');
    const std::string too_long_name(256, 'k');
    run_cases(scratch, {
                           {"open through another spelling",
                            [](HKEY s) {
                                HKEY k;
                                // Lookup ignores case in every component: "ALPHA\beta" finds the
                                // key made as "Alpha\Beta".
                                return RegOpenKeyExA(s, "ALPHA\\beta", 0, KEY_READ, &k);
                            },
                            ERROR_SUCCESS},
                           {"doubled and trailing separators are ignored",
                            [](HKEY s) {
                                HKEY k;
                                // In C++ this path reads Alpha, two backslashes, Beta, one
                                // backslash; empty components in the middle or at the end are
                                // skipped.
                                return RegOpenKeyExA(s, "Alpha\\\\Beta\\", 0, KEY_READ, &k);
                            },
                            ERROR_SUCCESS},
                           {"leading separator on open",
                            [](HKEY s) {
                                HKEY k;
                                // A leading backslash is refused rather than skipped, unlike the
                                // doubled and trailing ones above.
                                return RegOpenKeyExA(s, "\\Alpha", 0, KEY_READ, &k);
                            },
                            ERROR_BAD_PATHNAME},
                           {"leading separator on create",
                            [](HKEY s) {
                                HKEY k;
                                return RegCreateKeyA(s, "\\Gamma", &k);
                            },
                            ERROR_BAD_PATHNAME},
                           {"a name that is only the separator",
                            [](HKEY s) {
                                HKEY k;
                                // A path made only of a separator is refused too, rather than
                                // naming the parent itself.
                                return RegCreateKeyA(s, "\\", &k);
                            },
                            ERROR_BAD_PATHNAME},
                           {"255-character component",
                            [&](HKEY s) {
                                HKEY k;
                                return RegCreateKeyA(s, long_name.c_str(), &k);
                            },
                            ERROR_SUCCESS},
                           {"256-character component on create",
                            [&](HKEY s) {
                                HKEY k;
                                return RegCreateKeyA(s, too_long_name.c_str(), &k);
                            },
                            ERROR_INVALID_PARAMETER},
                           {"256-character component on open",
                            [&](HKEY s) {
                                HKEY k;
                                // Open refuses an over-long component with ERROR_INVALID_PARAMETER
                                // too, rather than ERROR_FILE_NOT_FOUND.
                                return RegOpenKeyExA(s, too_long_name.c_str(), 0, KEY_READ, &k);
                            },
                            ERROR_INVALID_PARAMETER},
                           {"dots and slashes are ordinary characters",
                            [](HKEY s) {
                                HKEY k;
                                // Only the backslash separates components, so "../a/b.c" is a
                                // single key name directly under scratch.
                                return RegCreateKeyA(s, "../a/b.c", &k);
                            },
                            ERROR_SUCCESS},
                       });
    // Exactly three keys result, listed ignoring case: '.' sorts before 'A', and "Alpha" before
    // the run of 'k'. The refused names "\Gamma" and "\" made nothing.
    EXPECT_EQ(subkey_names(scratch), (std::vector<std::string>{"../a/b.c", "Alpha", long_name}));
    RegCloseKey(nested);
}

TEST_F(RegistryService, NamesKeepTheirFirstSpelling)
{
    HKEY first = create_key(scratch, "MixedCase");
    // Creating an existing key under another case opens it, and gives a second, distinct handle.
    HKEY again = create_key(scratch, "MIXEDCASE");
    EXPECT_NE(first, again);
    // The listing keeps the spelling the key was first made with.
    EXPECT_EQ(subkey_names(scratch), std::vector<std::string>{"MixedCase"});

    ASSERT_EQ(set_text(scratch, "Colour", "red"), ERROR_SUCCESS);
    // Setting "COLOUR" overwrites the value "Colour" instead of adding a second one.
    ASSERT_EQ(set_text(scratch, "COLOUR", "blue"), ERROR_SUCCESS);
    EXPECT_EQ(value_names(scratch), std::vector<std::string>{"Colour"});
    // set_text stores the terminating NUL, so "blue" reads back as five bytes.
    EXPECT_EQ(read_value(scratch, "colour"), std::string("blue", 5));
}

// Names beyond ASCII compare as the Windows registry compares them; bytes that
// are not UTF-8 are kept exactly and compare as bytes.
TEST_F(RegistryService, NamesBeyondAscii)
{
    // One spelling pair: the key and value are made as made, then reached through other; same says
    // whether the two must name one entry.
    struct SpellingCase {
        const char* made;
        const char* other;
        bool same;
    };
    // ASCII letters fold around a byte that is not UTF-8, so "Caf\xE9" and "CAF\xE9" match; a
    // non-UTF-8 name and a UTF-8 name never match.
    const SpellingCase cases[] = {
        {"Größe", "GRÖßE", true},        {"Привет", "ПРИВЕТ", true},   {"Straße", "STRASSE", false},
        {"\u212A", "k", false},          {"Caf\xE9", "CAF\xE9", true}, {"Caf\xE9", "Café", false},
        {"\xFF\xFE", "\xFF\xFF", false},
    };
    // Every iteration deletes what it made, so scratch is empty again when the next case starts;
    // the listing checks below rely on that.
    for (const auto& c : cases) {
        HKEY key = create_key(scratch, c.made);
        ASSERT_EQ(set_text(key, c.made, "data"), ERROR_SUCCESS) << c.made;
        // Starts null so the close below gets null when the open fails; RegCloseKey(nullptr) only
        // returns ERROR_INVALID_HANDLE.
        HKEY other = nullptr;
        EXPECT_EQ(RegOpenKeyExA(scratch, c.other, 0, KEY_READ, &other), c.same ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND)
            << c.made << " / " << c.other;
        RegCloseKey(other);
        LONG status = 0;
        // Here the helper reports the call's status through its last argument, and the returned
        // bytes are ignored.
        read_value(key, c.other, nullptr, &status);
        EXPECT_EQ(status, c.same ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND) << c.made << " / " << c.other;
        // The name lists back with the bytes it was made with.
        EXPECT_EQ(subkey_names(scratch), std::vector<std::string>{c.made});
        // The value's name also lists with the bytes it was made with.
        EXPECT_EQ(value_names(key), std::vector<std::string>{c.made});
        // Deleting through the other spelling deletes it, or finds nothing.
        EXPECT_EQ(RegDeleteValueA(key, c.other), c.same ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND) << c.made;
        // The handle is closed before its key is deleted through scratch.
        RegCloseKey(key);
        EXPECT_EQ(RegDeleteKeyA(scratch, c.other), c.same ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND) << c.made;
        // When the spellings differ, deleting through other found nothing, so the key is removed
        // by its own name to leave scratch empty.
        if (!c.same) {
            EXPECT_EQ(RegDeleteKeyA(scratch, c.made), ERROR_SUCCESS);
        }
    }
}

// Limits count UTF-16 code units: a letter of two or three bytes of UTF-8 is one.
TEST_F(RegistryService, ValueNameLimits)
{
    // The letters take one, two and three bytes of UTF-8, yet each counts as one unit toward the
    // limit.
    for (const std::string letter : {"v", "é", "€"}) {
        std::string longest;
        // 16383 units is the longest accepted value name; for the three-byte letter that is 49149
        // bytes.
        for (int i = 0; i < 16383; ++i)
            longest += letter;
        // One letter more, 16384 units, which set must refuse.
        const std::string too_long = longest + letter;
        EXPECT_EQ(set_text(scratch, longest.c_str(), "x"), ERROR_SUCCESS) << letter;
        // One byte of "x" plus the stored NUL, so two bytes.
        EXPECT_EQ(read_value(scratch, longest.c_str()), std::string("x", 2)) << letter;
        EXPECT_EQ(set_text(scratch, too_long.c_str(), "x"), ERROR_INVALID_PARAMETER) << letter;
        LONG status = 0;
        // Reading or deleting an over-long name reports ERROR_FILE_NOT_FOUND, not
        // ERROR_INVALID_PARAMETER as set does.
        read_value(scratch, too_long.c_str(), nullptr, &status);
        EXPECT_EQ(status, ERROR_FILE_NOT_FOUND) << letter;
        EXPECT_EQ(RegDeleteValueA(scratch, too_long.c_str()), ERROR_FILE_NOT_FOUND) << letter;
        // Removes the accepted name so that scratch holds no long names when the next letter runs.
        EXPECT_EQ(RegDeleteValueA(scratch, longest.c_str()), ERROR_SUCCESS) << letter;
    }
    // In value names a backslash is an ordinary character, not a separator as in key paths.
    EXPECT_EQ(set_text(scratch, "back\\slash", "ok"), ERROR_SUCCESS);
    // Found ignoring case; "ok" plus its NUL is three bytes.
    EXPECT_EQ(read_value(scratch, "BACK\\SLASH"), std::string("ok", 3));
}

// A key may be 512 levels below its root, as on Windows, and no deeper.
TEST_F(RegistryService, KeyDepthLimit)
{
    // The scratch key is one level below HKEY_CURRENT_USER.
    HKEY key = scratch;
    // Depth counts from the root: scratch is level 1, so levels 2 to 512 take 511 creates of "d",
    // each below the last.
    for (int level = 2; level <= 512; ++level) {
        HKEY next = nullptr;
        ASSERT_EQ(RegCreateKeyA(key, "d", &next), ERROR_SUCCESS) << "level " << level;
        // Each intermediate handle is closed once the next level exists; scratch belongs to the
        // fixture and stays open.
        if (key != scratch)
            RegCloseKey(key);
        key = next;
    }
    HKEY out = nullptr;
    // Level 513 is one past the limit.
    EXPECT_EQ(RegCreateKeyA(key, "d", &out), ERROR_INVALID_PARAMETER) << "level 513";
    // The refused create leaves the store working: an unrelated two-level create under scratch
    // still succeeds.
    EXPECT_EQ(RegCreateKeyA(scratch, "Other\\a", &out), ERROR_SUCCESS) << "others stay as they were";
    RegCloseKey(out);
    // One create that would go past the limit makes none of its keys.
    std::string deep = "Many";
    // "Many" is level 2 and the loop adds 511 components for levels 3 to 513, so only the last
    // component breaks the limit.
    for (int level = 3; level <= 513; ++level)
        deep += "\\m";
    EXPECT_EQ(RegCreateKeyA(scratch, deep.c_str(), &out), ERROR_INVALID_PARAMETER);
    // The refusal was all or nothing: not even "Many", at level 2, was made.
    EXPECT_EQ(RegOpenKeyExA(scratch, "Many", 0, KEY_READ, &out), ERROR_FILE_NOT_FOUND);
    // Closes the handle at level 512.
    RegCloseKey(key);
}

TEST_F(RegistryService, OpenStatusesAndOutputs)
{
    create_key(scratch, "Present");
    // Written into the out handle before each call, so the test can tell whether the call touched
    // it.
    const HKEY sentinel = made_up_handle();
    struct OpenCase {
        const char* situation;
        HKEY parent;
        const char* path;
        LONG expected;
        // True when a failed open must set the out handle to null.
        bool out_null;  // else the out handle is left as it was
    };
    // A handle to a key that still exists, closed before use, so only the handle is stale.
    HKEY closed = create_key(scratch, "Closed");
    RegCloseKey(closed);
    // A null parent is the only case that leaves the out handle as it was; missing paths and
    // unknown or closed parents null it.
    const OpenCase cases[] = {
        {"missing subkey", scratch, "Absent", ERROR_FILE_NOT_FOUND, true},
        {"missing several levels", scratch, "Absent\\Deeper", ERROR_FILE_NOT_FOUND, true},
        {"null parent", nullptr, "Present", ERROR_INVALID_HANDLE, false},
        {"made-up parent", made_up_handle(), "Present", ERROR_INVALID_HANDLE, true},
        {"closed parent", closed, "Present", ERROR_INVALID_HANDLE, true},
    };
    for (const auto& c : cases) {
        // Reset every iteration, since earlier cases may have nulled it.
        HKEY out = sentinel;
        EXPECT_EQ(RegOpenKeyExA(c.parent, c.path, 0, KEY_READ, &out), c.expected) << c.situation;
        EXPECT_EQ(out, c.out_null ? nullptr : sentinel) << c.situation;
    }
    // A null out pointer is refused even though "Present" exists.
    EXPECT_EQ(RegOpenKeyExA(scratch, "Present", 0, KEY_READ, nullptr), ERROR_INVALID_PARAMETER);
}

TEST_F(RegistryService, OpenWithEmptyNameGivesTheSameKey)
{
    HKEY root = nullptr;
    // An empty or null name on a root returns the root handle itself, not a new handle.
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "", 0, KEY_READ, &root), ERROR_SUCCESS);
    EXPECT_EQ(root, HKEY_CURRENT_USER);
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, nullptr, 0, KEY_READ, &root), ERROR_SUCCESS);
    EXPECT_EQ(root, HKEY_CURRENT_USER);

    HKEY same = nullptr;
    // On an ordinary key, by contrast, an empty name gives a new handle distinct from the one
    // passed in.
    ASSERT_EQ(RegOpenKeyExA(scratch, "", 0, KEY_ALL_ACCESS, &same), ERROR_SUCCESS);
    EXPECT_NE(same, scratch);
    ASSERT_EQ(set_text(same, "Through", "the copy"), ERROR_SUCCESS);
    // Both handles name one key: the write through the copy reads back through scratch, eight
    // characters plus NUL for nine bytes.
    EXPECT_EQ(read_value(scratch, "Through"), std::string("the copy", 9));
}

TEST_F(RegistryService, AccessMaskDecidesValueAndListingRights)
{
    ASSERT_EQ(set_text(scratch, "V", "1"), ERROR_SUCCESS);
    create_key(scratch, "Sub");
    // open_key opens Scratch with exactly the given mask; each handle below has one mask, and 0
    // grants nothing.
    HKEY none = open_key(HKEY_CURRENT_USER, "Scratch", 0);
    HKEY read = open_key(HKEY_CURRENT_USER, "Scratch", KEY_READ);
    HKEY write = open_key(HKEY_CURRENT_USER, "Scratch", KEY_WRITE);
    HKEY query = open_key(HKEY_CURRENT_USER, "Scratch", KEY_QUERY_VALUE);
    HKEY generic = open_key(HKEY_CURRENT_USER, "Scratch", GENERIC_READ);

    // Null type, data and size make this a bare existence-and-rights check.
    auto query_value = [](HKEY k) { return RegQueryValueExA(k, "V", nullptr, nullptr, nullptr, nullptr); };
    auto set_value = [](HKEY k) { return set_text(k, "W", "2"); };
    // The name is absent on purpose: with write rights the call gets past the rights check and
    // reports ERROR_FILE_NOT_FOUND, while any other mask is stopped with ERROR_ACCESS_DENIED
    // first.
    auto delete_value = [](HKEY k) { return RegDeleteValueA(k, "Absent"); };
    // Index 0 exists because "Sub" was made above, so an allowed listing returns ERROR_SUCCESS.
    auto list_keys = [](HKEY k) {
        char name[1024];
        DWORD size = sizeof name;
        return RegEnumKeyExA(k, 0, name, &size, nullptr, nullptr, nullptr, nullptr);
    };
    // Index 0 exists because "V" was set above.
    auto list_values = [](HKEY k) {
        char name[1024];
        DWORD size = sizeof name;
        return RegEnumValueA(k, 0, name, &size, nullptr, nullptr, nullptr, nullptr);
    };
    struct AccessCase {
        const char* mask;
        HKEY key;
        // Expected statuses, in order: query "V", set "W", delete "Absent", list subkeys, list
        // values.
        LONG query, set, remove, keys, values;
    };
    const LONG ok = ERROR_SUCCESS, denied = ERROR_ACCESS_DENIED, missing = ERROR_FILE_NOT_FOUND;
    // KEY_QUERY_VALUE lists values but not subkeys, GENERIC_READ grants what KEY_READ grants, and
    // KEY_WRITE allows writing only.
    const AccessCase cases[] = {
        {"0", none, denied, denied, denied, denied, denied},
        {"KEY_READ", read, ok, denied, denied, ok, ok},
        {"KEY_WRITE", write, denied, ok, missing, denied, denied},
        {"KEY_QUERY_VALUE", query, ok, denied, denied, denied, ok},
        {"GENERIC_READ", generic, ok, denied, denied, ok, ok},
    };
    // Only the KEY_WRITE handle can set "W", and that adds a value without disturbing the listings
    // at index 0.
    for (const auto& c : cases) {
        EXPECT_EQ(query_value(c.key), c.query) << c.mask;
        EXPECT_EQ(set_value(c.key), c.set) << c.mask;
        EXPECT_EQ(delete_value(c.key), c.remove) << c.mask;
        EXPECT_EQ(list_keys(c.key), c.keys) << c.mask;
        EXPECT_EQ(list_values(c.key), c.values) << c.mask;
    }
    // Creating and deleting subkeys go by the caller's rights, not the mask.
    HKEY created = nullptr;
    // The KEY_READ handle from above may still create and delete subkeys.
    EXPECT_EQ(RegCreateKeyA(read, "ByReader", &created), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKeyA(read, "ByReader"), ERROR_SUCCESS);
}

TEST_F(RegistryService, CreateStatusesAndOutputs)
{
    // Creating a key that already exists succeeds and gives a distinct new handle.
    HKEY first = create_key(scratch, "One\\Two\\Three");
    HKEY again = create_key(scratch, "One\\Two\\Three");
    EXPECT_NE(first, again);
    HKEY middle = open_key(scratch, "One\\Two", KEY_READ);
    // Creating the path twice still leaves one "Three" below "Two".
    EXPECT_EQ(subkey_names(middle), std::vector<std::string>{"Three"});

    // An empty or null name gives a real new handle to the parent, roots included.
    for (const char* name : {"", static_cast<const char*>(nullptr)}) {
        // Reset for each name, so the check below sees a handle this call wrote.
        HKEY self = nullptr;
        ASSERT_EQ(RegCreateKeyA(HKEY_CURRENT_USER, name, &self), ERROR_SUCCESS);
        // Unlike open with an empty name, create never returns the root handle itself.
        EXPECT_NE(self, HKEY_CURRENT_USER);
        // The fixture's "Scratch" and the standard "Software" are the only keys under
        // HKEY_CURRENT_USER.
        EXPECT_EQ(subkey_names(self), (std::vector<std::string>{"Scratch", "Software"}));
        EXPECT_EQ(RegCloseKey(self), ERROR_SUCCESS);
        // The new handle is a real one: it closes once, and a second close is refused.
        EXPECT_EQ(RegCloseKey(self), ERROR_INVALID_HANDLE);
    }

    HKEY out = nullptr;
    EXPECT_EQ(RegCreateKeyA(nullptr, "X", &out), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegCreateKeyA(made_up_handle(), "X", &out), ERROR_INVALID_HANDLE);
    // Refusing a null out pointer also creates nothing, as the open on the next line shows.
    EXPECT_EQ(RegCreateKeyA(scratch, "Never", nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegOpenKeyExA(scratch, "Never", 0, KEY_READ, &out), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryService, SetValueStoresAnyTypeAndSize)
{
    // One stored value: the type and bytes given to set_bytes, and the bytes reading must return.
    struct SetCase {
        const char* situation;
        DWORD type;
        std::string data;
        std::string read_back;
    };
    // REG_DWORD does not enforce four bytes, and any 32-bit type code is kept. The three text
    // types get one NUL added only when the data does not already end in one, so "a\0b" grows from
    // 3 to 4 bytes. Empty text stays at zero bytes, and REG_BINARY is never extended.
    const SetCase cases[] = {
        {"dword of two bytes", REG_DWORD, std::string("\x01\x02", 2), std::string("\x01\x02", 2)},
        {"dword of eight bytes", REG_DWORD, std::string(8, '\x7f'), std::string(8, '\x7f')},
        {"any 32-bit type code", 0xFFFFFFFF, "raw", "raw"},
        {"text without its NUL gets one", REG_SZ, "abc", std::string("abc", 4)},
        {"expandable text without its NUL", REG_EXPAND_SZ, "%x%", std::string("%x%", 4)},
        {"multi-string without its final NUL", REG_MULTI_SZ, std::string("a\0b", 3), std::string("a\0b", 4)},
        {"text that ends in NUL is unchanged", REG_SZ, std::string("abc", 4), std::string("abc", 4)},
        {"empty text stays empty", REG_SZ, "", ""},
        {"binary is never extended", REG_BINARY, "abc", "abc"},
        {"four MiB of data", REG_BINARY, std::string(4 << 20, 'x'), std::string(4 << 20, 'x')},
    };
    // Every case writes the same name "V", so each set replaces both the data and the type left by
    // the case before.
    for (const auto& c : cases) {
        ASSERT_EQ(set_bytes(scratch, "V", c.type, c.data), ERROR_SUCCESS) << c.situation;
        DWORD type = 0;
        EXPECT_EQ(read_value(scratch, "V", &type), c.read_back) << c.situation;
        EXPECT_EQ(type, c.type) << c.situation;
    }
}

TEST_F(RegistryService, SetValueRefusals)
{
    // Null data with size 0 is accepted and stores an empty value.
    EXPECT_EQ(RegSetValueExA(scratch, "Empty", 0, REG_BINARY, nullptr, 0), ERROR_SUCCESS);
    EXPECT_EQ(read_value(scratch, "Empty"), "");
    for (DWORD type : {REG_BINARY, REG_SZ}) {
        // Null data with a nonzero size is refused with ERROR_NOACCESS for binary and text alike,
        // and stores nothing.
        EXPECT_EQ(RegSetValueExA(scratch, "NullData", 0, type, nullptr, 3), ERROR_NOACCESS);
        LONG status = 0;
        read_value(scratch, "NullData", nullptr, &status);
        EXPECT_EQ(status, ERROR_FILE_NOT_FOUND);
    }
    EXPECT_EQ(set_text(nullptr, "V", "x"), ERROR_INVALID_HANDLE);
    EXPECT_EQ(set_text(made_up_handle(), "V", "x"), ERROR_INVALID_HANDLE);
    // The Windows idiom: a DWORD stored with its own size is four bytes, and
    // reads back whole into a DWORD.
    const DWORD stored = 0x89ABCDEF;
    // The usual way to store a DWORD: its address and sizeof, four bytes.
    ASSERT_EQ(RegSetValueExA(scratch, "Dword", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&stored), sizeof stored),
              ERROR_SUCCESS);
    // On input, size is the capacity of read; on output, the byte count actually written.
    DWORD read = 0, type = 0, size = sizeof read;
    EXPECT_EQ(RegQueryValueExA(scratch, "Dword", nullptr, &type, reinterpret_cast<BYTE*>(&read), &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(read, stored);
    EXPECT_EQ(type, REG_DWORD);
    // The reserved argument is ignored.
    EXPECT_EQ(RegSetValueExA(scratch, "Reserved", 7, REG_BINARY, bytes("x"), 1), ERROR_SUCCESS);
}

// Five bytes stored as REG_BINARY, so the sizes below can be checked against 5.
TEST_F(RegistryService, QueryValueSizesAndOutputs)
{
    ASSERT_EQ(set_bytes(scratch, "Data", REG_BINARY, "12345"), ERROR_SUCCESS);
    // Junk values first, to show the call overwrites both outputs.
    DWORD type = 99, size = 12345;
    // With no data buffer the call reports only the size it would need.
    EXPECT_EQ(RegQueryValueExA(scratch, "Data", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 5u);
    EXPECT_EQ(type, REG_BINARY);
    EXPECT_EQ(RegQueryValueExA(scratch, "Data", nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);

    // Seven dashes and a NUL, so any byte the call writes would show in the string compare below.
    char buffer[8] = "-------";
    // A capacity of 4 is one short of the five stored bytes.
    size = 4;
    type = 99;
    EXPECT_EQ(RegQueryValueExA(scratch, "Data", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size),
              ERROR_MORE_DATA);
    // On ERROR_MORE_DATA the size is set to what is needed, 5, and the type is still written, but
    // no byte of the buffer changes.
    EXPECT_EQ(size, 5u);
    EXPECT_EQ(type, REG_BINARY);
    EXPECT_STREQ(buffer, "-------");

    // Exactly the needed size fits, so the call succeeds.
    size = 5;
    EXPECT_EQ(RegQueryValueExA(scratch, "Data", nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &size),
              ERROR_SUCCESS);
    // Only the first five bytes are checked; the rest of the buffer stays as it was.
    EXPECT_EQ(std::string(buffer, 5), "12345");

    // Non-null reserved pointers are refused here, unlike RegSetValueExA's reserved argument,
    // which is ignored.
    DWORD reserved = 0;
    // A data buffer without a size pointer is refused.
    EXPECT_EQ(RegQueryValueExA(scratch, "Data", nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), nullptr),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegQueryValueExA(scratch, "Data", &reserved, nullptr, nullptr, &size), ERROR_INVALID_PARAMETER);
}

TEST_F(RegistryService, QueryMissingValue)
{
    DWORD type = 99, size = 99;
    // For a missing value with no data buffer, the type is reset to REG_NONE and the size to 0.
    EXPECT_EQ(RegQueryValueExA(scratch, "Absent", nullptr, &type, nullptr, &size), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(type, REG_NONE);
    EXPECT_EQ(size, 0u);
    BYTE buffer[4];
    size = 4;
    // With a data buffer given, a missing value leaves the size as it was, 4.
    EXPECT_EQ(RegQueryValueExA(scratch, "Absent", nullptr, nullptr, buffer, &size), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(size, 4u);
}

TEST_F(RegistryService, DefaultValueExistsOnlyOnceSet)
{
    LONG status = 0;
    // The unnamed value is absent until set, and is not listed either.
    read_value(scratch, "", nullptr, &status);
    EXPECT_EQ(status, ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(value_names(scratch).empty());
    // A null name and an empty name both mean the unnamed value; it is set with a null name and
    // read back with "".
    ASSERT_EQ(set_text(scratch, nullptr, "default"), ERROR_SUCCESS);
    EXPECT_EQ(read_value(scratch, ""), std::string("default", 8));
    // Once set, it lists under the empty name.
    EXPECT_EQ(value_names(scratch), std::vector<std::string>{""});
}

TEST_F(RegistryService, DeleteStatuses)
{
    // "Parent" gets a child so that deleting it without first removing that child can be refused.
    create_key(scratch, "Parent\\Child");
    create_key(scratch, "Leaf");
    ASSERT_EQ(set_text(scratch, "V", "x"), ERROR_SUCCESS);
    // Order matters: "key with subkeys" runs before "Parent\Child" is deleted, and the lowercase
    // "v" deletes "V" last.
    run_cases(scratch,
              {
                  {"missing value", [](HKEY s) { return RegDeleteValueA(s, "Absent"); }, ERROR_FILE_NOT_FOUND},
                  {"missing key", [](HKEY s) { return RegDeleteKeyA(s, "Absent"); }, ERROR_FILE_NOT_FOUND},
                  {"value on null handle", [](HKEY) { return RegDeleteValueA(nullptr, "V"); }, ERROR_INVALID_HANDLE},
                  {"key on made-up handle", [](HKEY) { return RegDeleteKeyA(made_up_handle(), "Leaf"); },
                   ERROR_INVALID_HANDLE},
                  {"key with subkeys", [](HKEY s) { return RegDeleteKeyA(s, "Parent"); }, ERROR_ACCESS_DENIED},
                  {"null subkey name", [](HKEY s) { return RegDeleteKeyA(s, nullptr); }, ERROR_INVALID_PARAMETER},
                  {"a root", [](HKEY) { return RegDeleteKeyA(HKEY_LOCAL_MACHINE, ""); }, ERROR_ACCESS_DENIED},
                  {"path of several levels", [](HKEY s) { return RegDeleteKeyA(s, "Parent\\Child"); }, ERROR_SUCCESS},
                  {"value", [](HKEY s) { return RegDeleteValueA(s, "v"); }, ERROR_SUCCESS},
              });
    // Only the child was removed, so "Parent" stays next to "Leaf"; the value "V" is gone.
    EXPECT_EQ(subkey_names(scratch), (std::vector<std::string>{"Leaf", "Parent"}));
    EXPECT_TRUE(value_names(scratch).empty());

    HKEY leaf = open_key(scratch, "Leaf", KEY_READ);
    // An empty name deletes the key the handle names, here through a KEY_READ handle; that handle
    // is not used again.
    EXPECT_EQ(RegDeleteKeyA(leaf, ""), ERROR_SUCCESS);  // the key itself
    EXPECT_EQ(subkey_names(scratch), std::vector<std::string>{"Parent"});
}

TEST_F(RegistryService, KeyDeletedThroughAnotherHandle)
{
    // This handle stays open while the key it names is deleted through scratch.
    HKEY victim = create_key(scratch, "Victim");
    ASSERT_EQ(set_text(victim, "V", "x"), ERROR_SUCCESS);
    // After this, each call through victim reports ERROR_KEY_DELETED rather than
    // ERROR_INVALID_HANDLE.
    ASSERT_EQ(RegDeleteKeyA(scratch, "Victim"), ERROR_SUCCESS);

    // Shared by reference between the two listing cases; size is not reset between them because
    // both calls must fail.
    char name[1024];
    DWORD size = sizeof name;
    HKEY out = nullptr;
    run_cases(victim, {
                          {"query", [](HKEY k) { return RegQueryValueExA(k, "V", nullptr, nullptr, nullptr, nullptr); },
                           ERROR_KEY_DELETED},
                          {"set", [](HKEY k) { return set_text(k, "W", "y"); }, ERROR_KEY_DELETED},
                          {"delete value", [](HKEY k) { return RegDeleteValueA(k, "V"); }, ERROR_KEY_DELETED},
                          {"list subkeys",
                           [&](HKEY k) { return RegEnumKeyExA(k, 0, name, &size, nullptr, nullptr, nullptr, nullptr); },
                           ERROR_KEY_DELETED},
                          {"list values",
                           [&](HKEY k) { return RegEnumValueA(k, 0, name, &size, nullptr, nullptr, nullptr, nullptr); },
                           ERROR_KEY_DELETED},
                          {"create below", [&](HKEY k) { return RegCreateKeyA(k, "Below", &out); }, ERROR_KEY_DELETED},
                          {"open below", [&](HKEY k) { return RegOpenKeyExA(k, "Below", 0, KEY_READ, &out); },
                           ERROR_KEY_DELETED},
                      });

    // A key made again under the same name is another key.
    HKEY reborn = create_key(scratch, "Victim");
    // The new key holds "V" again, yet the old handle does not reach it.
    ASSERT_EQ(set_text(reborn, "V", "new"), ERROR_SUCCESS);
    // The old handle still reports the deleted key, not the new one of the same name.
    EXPECT_EQ(RegQueryValueExA(victim, "V", nullptr, nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
    // Closing a handle whose key was deleted still succeeds.
    EXPECT_EQ(RegCloseKey(victim), ERROR_SUCCESS);
}

TEST_F(RegistryService, ListingOrderAndEnd)
{
    // Each name is used both as a subkey and as a value under scratch, so both listings can be
    // checked against one order.
    for (const char* name : {"b", "A", "_x", "[y", "C"}) {
        create_key(scratch, name);
        ASSERT_EQ(set_text(scratch, name, name), ERROR_SUCCESS);
    }
    // This order matches comparing names folded to lowercase: '[' and '_' fall before 'a' there,
    // and "b" falls between "A" and "C".
    const std::vector<std::string> sorted{"[y", "_x", "A", "b", "C"};
    EXPECT_EQ(subkey_names(scratch), sorted);
    EXPECT_EQ(value_names(scratch), sorted);

    char name[1024] = "untouched";
    DWORD size = sizeof name;
    // Index 5 is one past the last of the five entries, and 99 is far past them; both get
    // ERROR_NO_MORE_ITEMS.
    EXPECT_EQ(RegEnumKeyExA(scratch, 5, name, &size, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
    EXPECT_EQ(RegEnumValueA(scratch, 99, name, &size, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
    // At the end of a listing neither the name buffer nor its size is touched.
    EXPECT_STREQ(name, "untouched");
    EXPECT_EQ(size, sizeof name);
}

TEST_F(RegistryService, ListingCapacities)
{
    // Seven characters, so a name buffer needs 8 with its NUL.
    create_key(scratch, "Seven77");
    char name[16] = "untouched";
    // The capacity counts the NUL, so 7 is one too few.
    DWORD size = 7;
    EXPECT_EQ(RegEnumKeyExA(scratch, 0, name, &size, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
    // On ERROR_MORE_DATA for a subkey the capacity is left as given, and the name is untouched.
    EXPECT_EQ(size, 7u);
    EXPECT_STREQ(name, "untouched");
    size = 8;
    EXPECT_EQ(RegEnumKeyExA(scratch, 0, name, &size, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    // On success the size becomes the name's length without its NUL, 7.
    EXPECT_EQ(size, 7u);
    EXPECT_STREQ(name, "Seven77");

    // Six bytes of data, one more than the data capacity of 5 below.
    ASSERT_EQ(set_bytes(scratch, "Value", REG_BINARY, "123456"), ERROR_SUCCESS);
    char data[8] = "-------";
    // The name buffer is large enough here; only the data is too big.
    DWORD type = 99, data_size = 5;
    std::strcpy(name, "untouched");
    size = sizeof name;
    EXPECT_EQ(RegEnumValueA(scratch, 0, name, &size, nullptr, &type, reinterpret_cast<BYTE*>(data), &data_size),
              ERROR_MORE_DATA);
    // The data size is set to the needed 6 and the type is written, yet neither the data nor the
    // name is written.
    EXPECT_EQ(data_size, 6u);
    EXPECT_EQ(type, REG_BINARY);
    EXPECT_STREQ(data, "-------");
    EXPECT_STREQ(name, "untouched");

    // With no data buffer and a data size of 0, the call succeeds, writes the name and reports the
    // six bytes.
    data_size = 0;
    EXPECT_EQ(RegEnumValueA(scratch, 0, name, &size, nullptr, &type, nullptr, &data_size), ERROR_SUCCESS);
    EXPECT_EQ(data_size, 6u);
    EXPECT_STREQ(name, "Value");
}

// A name buffer too small for a listed value's name: the name is written cut
// short, with the type, the data and its size, unless the data does not fit.
TEST_F(RegistryService, ListingAValueWithTooSmallANameBuffer)
{
    // "0123456789" plus its NUL is the 11 bytes every case below expects as the data size.
    ASSERT_EQ(set_text(scratch, "abcdefgh", "0123456789"), ERROR_SUCCESS);  // 11 bytes with the NUL
    struct Case {
        // Name capacity given in characters, counting the NUL.
        DWORD name_capacity;
        bool data_buffer;
        DWORD data_capacity;
        LONG status;
        const char* name;
        // Expected contents of the name and data buffers after the call, each starting as
        // "untouched".
        const char* data;
    } const cases[] = {
        {5, true, 64, ERROR_MORE_DATA, "abcd", "0123456789"},
        {5, true, 5, ERROR_MORE_DATA, "untouched", "untouched"},
        {5, false, 5, ERROR_MORE_DATA, "abcd", "untouched"},
        {0, true, 64, ERROR_MORE_DATA, "untouched", "0123456789"},
        {1, true, 64, ERROR_MORE_DATA, "", "0123456789"},
        {8, true, 64, ERROR_MORE_DATA, "abcdefg", "0123456789"},
        {9, true, 64, ERROR_SUCCESS, "abcdefgh", "0123456789"},
    };
    // Traced: capacity 5 gives "abcd" plus NUL with the data copied; data capacity 5 is below 11,
    // so neither is written; with no data buffer only the cut name is written; capacity 0 writes
    // no name, capacity 1 only a NUL, 8 gives "abcdefg", and 9 fits all eight letters.
    for (const auto& c : cases) {
        SCOPED_TRACE("name capacity " + std::to_string(c.name_capacity) + ", data capacity " +
                     std::to_string(c.data_capacity) + (c.data_buffer ? "" : " without a buffer"));
        char name[16] = "untouched";
        char data[64] = "untouched";
        // Type starts at 99 so the check below proves it was written in every case.
        DWORD name_size = c.name_capacity, type = 99, data_size = c.data_capacity;
        EXPECT_EQ(RegEnumValueA(scratch, 0, name, &name_size, nullptr, &type,
                                c.data_buffer ? reinterpret_cast<BYTE*>(data) : nullptr, &data_size),
                  c.status);
        EXPECT_STREQ(name, c.name);
        EXPECT_STREQ(data, c.data);
        // The name size stays at the given capacity on ERROR_MORE_DATA and becomes 8 on success.
        EXPECT_EQ(name_size, c.status == ERROR_SUCCESS ? 8u : c.name_capacity);
        EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
        // Type and data size are written in every case, even when nothing else is.
        EXPECT_EQ(data_size, 11u);
    }

    // Cut between characters, never inside one.
    ASSERT_EQ(RegDeleteValueA(scratch, "abcdefgh"), ERROR_SUCCESS);
    // Five bytes: 'a' and two two-byte letters.
    ASSERT_EQ(set_text(scratch, "a\u00e9\u00e9", "x"), ERROR_SUCCESS);  // 'a' and two 2-byte letters
    char name[8] = "-------";
    // Capacity 5 leaves room for four bytes and a NUL, which would end halfway through the second
    // letter.
    DWORD name_size = 5;
    EXPECT_EQ(RegEnumValueA(scratch, 0, name, &name_size, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
    // So the name stops after the first two-byte letter, three bytes, rather than splitting the
    // second.
    EXPECT_STREQ(name, "a\u00e9");
}

TEST_F(RegistryService, ListingArgumentRefusals)
{
    // A subkey and a value exist, so each refusal below comes from the arguments and not from an
    // empty listing.
    create_key(scratch, "K");
    ASSERT_EQ(set_text(scratch, "V", "x"), ERROR_SUCCESS);
    char name[1024];
    DWORD size = sizeof name, reserved = 0;
    BYTE data[16];
    // Null name buffers or capacities, a non-null reserved pointer, and data without a size are
    // refused with ERROR_INVALID_PARAMETER; a null or made-up handle gives ERROR_INVALID_HANDLE.
    run_cases(
        scratch,
        {
            {"subkey: null name",
             [&](HKEY k) { return RegEnumKeyExA(k, 0, nullptr, &size, nullptr, nullptr, nullptr, nullptr); },
             ERROR_INVALID_PARAMETER},
            {"subkey: null capacity",
             [&](HKEY k) { return RegEnumKeyExA(k, 0, name, nullptr, nullptr, nullptr, nullptr, nullptr); },
             ERROR_INVALID_PARAMETER},
            {"subkey: reserved given",
             [&](HKEY k) { return RegEnumKeyExA(k, 0, name, &size, &reserved, nullptr, nullptr, nullptr); },
             ERROR_INVALID_PARAMETER},
            {"value: null name",
             [&](HKEY k) { return RegEnumValueA(k, 0, nullptr, &size, nullptr, nullptr, nullptr, nullptr); },
             ERROR_INVALID_PARAMETER},
            {"value: null capacity",
             [&](HKEY k) { return RegEnumValueA(k, 0, name, nullptr, nullptr, nullptr, nullptr, nullptr); },
             ERROR_INVALID_PARAMETER},
            {"value: data without size",
             [&](HKEY k) { return RegEnumValueA(k, 0, name, &size, nullptr, nullptr, data, nullptr); },
             ERROR_INVALID_PARAMETER},
            {"subkey: null handle",
             [&](HKEY) { return RegEnumKeyExA(nullptr, 0, name, &size, nullptr, nullptr, nullptr, nullptr); },
             ERROR_INVALID_HANDLE},
            {"value: made-up handle",
             [&](HKEY) { return RegEnumValueA(made_up_handle(), 0, name, &size, nullptr, nullptr, nullptr, nullptr); },
             ERROR_INVALID_HANDLE},
        });
}

// Listing keeps no state between calls: a change between two steps moves the
// entries under the index, and every index means what it would mean from the
// start, whatever order the indexes come in.
TEST_F(RegistryService, ListingFollowsChangesBetweenSteps)
{
    // Five values, listed in order a to e.
    for (const char* name : {"a", "b", "c", "d", "e"})
        ASSERT_EQ(set_text(scratch, name, name), ERROR_SUCCESS);
    // Turns an error status into text, so expected names and statuses compare as strings.
    auto name_at = [&](DWORD index) {
        char name[1024];
        DWORD size = sizeof name;
        const LONG rc = RegEnumValueA(scratch, index, name, &size, nullptr, nullptr, nullptr, nullptr);
        return rc == ERROR_SUCCESS ? std::string(name) : "status " + std::to_string(rc);
    };
    EXPECT_EQ(name_at(0), "a");
    EXPECT_EQ(name_at(1), "b");
    // Now a, c, d, e: index 2 names "d".
    ASSERT_EQ(RegDeleteValueA(scratch, "b"), ERROR_SUCCESS);  // the entry at the current index
    EXPECT_EQ(name_at(2), "d");                               // so "c" is skipped
    // Now a, a2, c, d, e: index 3 names "d" again.
    ASSERT_EQ(set_text(scratch, "a2", "x"), ERROR_SUCCESS);   // added before the current index
    EXPECT_EQ(name_at(3), "d");                               // so "d" comes twice
    EXPECT_EQ(name_at(4), "e");
    // Index 5 is one past the five entries, so name_at renders the end-of-listing status.
    EXPECT_EQ(name_at(5), "status 259");
    // Repeating an index, or going back to an earlier one, gives what a fresh listing gives at
    // that index.
    EXPECT_EQ(name_at(1), "a2");
    EXPECT_EQ(name_at(1), "a2");
    EXPECT_EQ(name_at(2), "c");
    EXPECT_EQ(name_at(0), "a");
}

// Long listings are read in windows of entries: every index still means what
// it means from the start, across window edges and changes between steps.
TEST_F(RegistryService, LongListingsMatchAFreshListingAtEveryStep)
{
    // Two keys, so that value listings and subkey listings are each checked against their own
    // fresh listing.
    HKEY values = create_key(scratch, "Values");
    HKEY subkeys = create_key(scratch, "Subkeys");
    for (int i = 0; i < 300; ++i) {
        char name[16];
        // Zero-padded to three digits, so the text order equals the numeric order, n000 to n299.
        std::snprintf(name, sizeof name, "n%03d", i);
        ASSERT_EQ(set_text(values, name, "x"), ERROR_SUCCESS);
        // Only the name is needed, so each handle is closed at once.
        RegCloseKey(create_key(subkeys, name));
    }
    auto value_at = [](HKEY key, DWORD index) {
        char name[1024];
        DWORD size = sizeof name;
        const LONG rc = RegEnumValueA(key, index, name, &size, nullptr, nullptr, nullptr, nullptr);
        return rc == ERROR_SUCCESS ? std::string(name) : "status " + std::to_string(rc);
    };
    auto subkey_at = [](HKEY key, DWORD index) {
        char name[1024];
        DWORD size = sizeof name;
        const LONG rc = RegEnumKeyExA(key, index, name, &size, nullptr, nullptr, nullptr, nullptr);
        return rc == ERROR_SUCCESS ? std::string(name) : "status " + std::to_string(rc);
    };
    // Runs to 305, past the 300 entries each listing ends with, so the end status is checked too.
    for (DWORD index = 0; index <= 305; ++index) {
        // Changes now and then: before the current entry, after it, and of it.
        if (index == 50) {
            // "a-first" sorts before every "n" name, so it shifts each later index by one.
            ASSERT_EQ(set_text(values, "a-first", "x"), ERROR_SUCCESS);
        }
        if (index == 130) {
            // n200 is still ahead of the current index when it goes.
            ASSERT_EQ(RegDeleteValueA(values, "n200"), ERROR_SUCCESS);
        }
        if (index == 64) {
            // n010 is behind the current index when it goes, so later subkeys move back by one.
            ASSERT_EQ(RegDeleteKeyA(subkeys, "n010"), ERROR_SUCCESS);
        }
        if (index == 200)
            RegCloseKey(create_key(subkeys, "z-last"));
        // Through handles of their own, so that they share no listing state.
        HKEY other_values = open_key(scratch, "Values", KEY_READ),
             other_subkeys = open_key(scratch, "Subkeys", KEY_READ);
        const std::vector<std::string> fresh_values = value_names(other_values),
                                       fresh_subkeys = subkey_names(other_subkeys);
        RegCloseKey(other_values);
        RegCloseKey(other_subkeys);
        // Past the fresh listing's end, the expected text is the ERROR_NO_MORE_ITEMS status, as
        // value_at and subkey_at render it.
        const std::string expected_value =
            index < fresh_values.size() ? fresh_values[index] : "status " + std::to_string(ERROR_NO_MORE_ITEMS);
        const std::string expected_subkey =
            index < fresh_subkeys.size() ? fresh_subkeys[index] : "status " + std::to_string(ERROR_NO_MORE_ITEMS);
        // ASSERT_EQ stops at the first index that disagrees, printing that index.
        ASSERT_EQ(value_at(values, index), expected_value) << index;
        ASSERT_EQ(subkey_at(subkeys, index), expected_subkey) << index;
    }
}

TEST_F(RegistryService, CloseStatuses)
{
    EXPECT_EQ(RegCloseKey(nullptr), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegCloseKey(made_up_handle()), ERROR_INVALID_HANDLE);
    // Closing a root succeeds and does not stop the root from being used, as the listing on the
    // next line shows.
    EXPECT_EQ(RegCloseKey(HKEY_CURRENT_USER), ERROR_SUCCESS);
    EXPECT_EQ(subkey_names(HKEY_CURRENT_USER), (std::vector<std::string>{"Scratch", "Software"}));

    HKEY first = open_key(HKEY_CURRENT_USER, "Scratch", KEY_READ);
    EXPECT_EQ(RegCloseKey(first), ERROR_SUCCESS);
    // A handle closes only once.
    EXPECT_EQ(RegCloseKey(first), ERROR_INVALID_HANDLE);
    // A closed handle's number is not handed out again, so stale use stays invalid.
    HKEY second = open_key(HKEY_CURRENT_USER, "Scratch", KEY_READ);
    // The new open gets a number other than the closed one.
    EXPECT_NE(second, first);
    // So the closed handle stays invalid, rather than reaching the key opened since.
    EXPECT_EQ(RegQueryValueExA(first, "", nullptr, nullptr, nullptr, nullptr), ERROR_INVALID_HANDLE);
}

// Handles that are stale (closed, though the key lives on and others were
// opened since) or made up near live ones: every call refuses them, and the
// live key they might be mistaken for is left as it was.
TEST_F(RegistryService, StaleAndMadeUpHandlesNeverReachAnotherKey)
{
    // A handle to a key that lives on, closed before any of the opens below.
    HKEY stale = create_key(scratch, "Stale");
    ASSERT_EQ(RegCloseKey(stale), ERROR_SUCCESS);
    HKEY live = nullptr;
    // A thousand opens and closes of "Live" use up handle numbers after the stale one; the first
    // close gets null and only fails.
    for (int i = 0; i < 1000; ++i) {
        RegCloseKey(live);
        live = create_key(scratch, "Live");
    }
    // Data and a child that the refused calls below must leave as they are.
    ASSERT_EQ(set_text(live, "Data", "kept"), ERROR_SUCCESS);
    RegCloseKey(create_key(live, "Child"));

    // Handles numerically close to the live one: 4 past it, 2 past it, and 0x100000 past it.
    const auto near = [live](std::intptr_t offset) {
        return reinterpret_cast<HKEY>(reinterpret_cast<std::intptr_t>(live) + offset);
    };
    const std::pair<const char*, HKEY> handles[] = {
        {"closed", stale}, {"next", near(4)}, {"misaligned", near(2)}, {"far", near(0x100000)}, {"zero", nullptr}};
    for (const auto& [situation, handle] : handles) {
        HKEY out = nullptr;
        char name[64];
        DWORD size = sizeof name;
        // Every call in this table runs once while the array is built, in the listed order, ending
        // with close.
        const std::pair<const char*, LONG> calls[] = {
            {"open", RegOpenKeyExA(handle, "", 0, KEY_ALL_ACCESS, &out)},
            {"create", RegCreateKeyA(handle, "New", &out)},
            {"query", RegQueryValueExA(handle, "Data", nullptr, nullptr, nullptr, &size)},
            {"set", set_text(handle, "Data", "changed")},
            {"delete value", RegDeleteValueA(handle, "Data")},
            {"delete key", RegDeleteKeyA(handle, "Child")},
            {"list subkeys", RegEnumKeyExA(handle, 0, name, &size, nullptr, nullptr, nullptr, nullptr)},
            {"list values", RegEnumValueA(handle, 0, name, &size, nullptr, nullptr, nullptr, nullptr)},
            {"close", RegCloseKey(handle)},
        };
        for (const auto& [call, status] : calls)
            EXPECT_EQ(status, ERROR_INVALID_HANDLE) << situation << " handle, " << call;
    }
    // None of the refused calls reached the live key: its data and its only child are as they
    // were.
    EXPECT_EQ(read_value(live, "Data"), std::string("kept", 5));
    EXPECT_EQ(subkey_names(live), std::vector<std::string>{"Child"});
    // Nor was "New" created under scratch: it still holds only "Live" and "Stale".
    EXPECT_EQ(subkey_names(scratch), (std::vector<std::string>{"Live", "Stale"}));
}

// HKEY_CLASSES_ROOT and HKEY_CURRENT_CONFIG are other names for keys below
// HKEY_LOCAL_MACHINE: one key, whichever root names it. The other roots are
// trees of their own.
TEST_F(RegistryService, ClassesRootAndCurrentConfigNameKeysBelowLocalMachine)
{
    // An alias root, and the path below HKEY_LOCAL_MACHINE of the key that the alias and a final
    // name component reach.
    struct AliasCase {
        HKEY root;
        const char* same_key_below_local_machine;
    };
    for (const AliasCase& c :
         {AliasCase{HKEY_CLASSES_ROOT, "SOFTWARE\\Classes\\.kwtest"},
          AliasCase{HKEY_CURRENT_CONFIG, "SYSTEM\\CurrentControlSet\\Hardware Profiles\\Current\\Kw"}}) {
        // The last component of that path, for instance ".kwtest" or "Kw".
        const std::string name = std::string(c.same_key_below_local_machine)
                                     .substr(std::string(c.same_key_below_local_machine).rfind('\\') + 1);
        // Made through the alias root directly under that one-component name.
        HKEY through_alias = create_key(c.root, name.c_str());
        ASSERT_EQ(set_text(through_alias, "Via", "alias"), ERROR_SUCCESS);
        // The same key opened by its full path below HKEY_LOCAL_MACHINE.
        HKEY below = open_key(HKEY_LOCAL_MACHINE, c.same_key_below_local_machine, KEY_ALL_ACCESS);
        EXPECT_EQ(read_value(below, "Via"), std::string("alias", 6)) << c.same_key_below_local_machine;
        ASSERT_EQ(set_text(below, "Back", "x"), ERROR_SUCCESS);
        // Writes through either name land in one key; the values list in order, "Back" then "Via".
        EXPECT_EQ(value_names(through_alias), (std::vector<std::string>{"Back", "Via"}));
        // Deleting through HKEY_LOCAL_MACHINE leaves nothing for the alias to find.
        EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, c.same_key_below_local_machine), ERROR_SUCCESS);
        HKEY out = nullptr;
        EXPECT_EQ(RegOpenKeyExA(c.root, name.c_str(), 0, KEY_READ, &out), ERROR_FILE_NOT_FOUND);
    }
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_USERS}) {
        HKEY key = create_key(root, "PerRoot");
        // Each root's "PerRoot" key stores that root's own handle bytes.
        ASSERT_EQ(set_bytes(key, "Root", REG_BINARY, std::string(reinterpret_cast<const char*>(&root), sizeof root)),
                  ERROR_SUCCESS);
    }
    // Each root reads back only its own bytes; in a shared tree all three would see whichever was
    // written last.
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_USERS}) {
        HKEY key = open_key(root, "PerRoot", KEY_READ);
        EXPECT_EQ(read_value(key, "Root"), std::string(reinterpret_cast<const char*>(&root), sizeof root));
    }
    // Pins the numeric value of the HKEY_LOCAL_MACHINE handle.
    EXPECT_EQ(reinterpret_cast<std::intptr_t>(HKEY_LOCAL_MACHINE), static_cast<std::intptr_t>(-2147483646));
}

// A new store holds the keys every Windows registry holds, and they stay.
TEST_F(RegistryService, StandardKeysAreThereAndStay)
{
    // Paths each new store holds: open must succeed and delete must be refused.
    const std::pair<HKEY, const char*> standard[] = {
        {HKEY_LOCAL_MACHINE, "SOFTWARE"}, {HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes"},
        {HKEY_LOCAL_MACHINE, "SYSTEM"},   {HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Hardware Profiles\\Current"},
        {HKEY_USERS, ".DEFAULT"},         {HKEY_CURRENT_USER, "Software"},
    };
    for (const auto& [root, path] : standard) {
        HKEY key = nullptr;
        EXPECT_EQ(RegOpenKeyExA(root, path, 0, KEY_READ, &key), ERROR_SUCCESS) << path;
        RegCloseKey(key);
        // Refused with ERROR_ACCESS_DENIED, and each key is still there for the rest of the test.
        EXPECT_EQ(RegDeleteKeyA(root, path), ERROR_ACCESS_DENIED) << path;
    }
    // The alias roots refuse deletion of themselves as well.
    EXPECT_EQ(RegDeleteKeyA(HKEY_CLASSES_ROOT, ""), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_CONFIG, ""), ERROR_ACCESS_DENIED);
}

// HKEY_DYN_DATA opens as itself, holds nothing and takes nothing.
TEST_F(RegistryService, DynamicDataHoldsNothing)
{
    HKEY out = nullptr;
    // An empty name returns the HKEY_DYN_DATA handle itself, as with the other roots.
    EXPECT_EQ(RegOpenKeyExA(HKEY_DYN_DATA, "", 0, KEY_READ, &out), ERROR_SUCCESS);
    EXPECT_EQ(out, HKEY_DYN_DATA);
    EXPECT_EQ(RegOpenKeyExA(HKEY_DYN_DATA, "Config Manager", 0, KEY_READ, &out), ERROR_FILE_NOT_FOUND);
    // Creating or setting under it is denied, while deleting a value below reports
    // ERROR_FILE_NOT_FOUND instead.
    EXPECT_EQ(RegCreateKeyA(HKEY_DYN_DATA, "Made", &out), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegSetValueExA(HKEY_DYN_DATA, "v", 0, REG_SZ, reinterpret_cast<const BYTE*>("x"), 2),
              ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteValueA(HKEY_DYN_DATA, "v"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteKeyA(HKEY_DYN_DATA, ""), ERROR_ACCESS_DENIED);
    char name[16];
    DWORD size = sizeof name;
    EXPECT_EQ(RegEnumKeyExA(HKEY_DYN_DATA, 0, name, &size, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
    // Both listings are empty from index 0; the refused create above also put nothing under
    // HKEY_LOCAL_MACHINE.
    EXPECT_EQ(RegEnumValueA(HKEY_DYN_DATA, 0, name, &size, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
    // Nothing of it reached the store's roots.
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Made", 0, KEY_READ, &out), ERROR_FILE_NOT_FOUND);
}

}  // namespace
