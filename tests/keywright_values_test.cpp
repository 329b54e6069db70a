// CKeywright's reads, writes, deletes and listings: the registry calls each
// makes, and what a caller sees on the real registry service.

#include "Keywright.h"
#include "posix/registry_store.h"
#include "support/recording_registry.h"
#include "support/registry_helpers.h"

#include <functional>
#include <memory>
#include <type_traits>

using namespace keywright::testing;

namespace {

// Each test gets an object that has adopted a freshly created Scratch key, with the recorder
// cleared afterwards.
class KeyValues : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(keywright::registry::use_store(":memory:"), ERROR_SUCCESS);
        key = std::make_unique<CKeywright>();
        key->Attatch(create_key(HKEY_CURRENT_USER, "Scratch"));
        recorder().clear();
    }
    void TearDown() override { recorder().after_call = nullptr; }

    static RegistryRecorder& recorder() { return RegistryRecorder::instance(); }
    const RegistryCall& only_call() const
    {
        // A count other than one is flagged as a test failure, and the first recorded call is
        // returned.
        EXPECT_EQ(recorder().calls().size(), 1u);
        return recorder().calls().front();
    }
    void put(const char* name, DWORD type, const std::string& data)
    {
        RegistryRecorder::Unrecorded quiet;
        // Data is written straight through the helper with recording off, so it never counts as
        // one of the object's calls. The assertion returns early from put on failure.
        ASSERT_EQ(set_bytes(key->GetKey(), name, type, data), ERROR_SUCCESS);
    }

    // The exception an operation raises, or a failure when it raises none.
    template <class Operation>
    static CXException raised_by(Operation operation)
    {
        try {
            operation();
        } catch (const CXException& e) {
            return e;
        }
        ADD_FAILURE() << "no exception";
        return CXException("", 0, "", "", 0);
    }

    std::unique_ptr<CKeywright> key;
};

// Where unsigned long is the registry's DWORD the caller's own variable goes
// to the registry; where it is wider the class passes a DWORD of its own and
// copies the result back.
bool passes_callers_variable(const void* passed, const unsigned long* caller)
{
    // The choice is made at compile time. If unsigned long is DWORD, the pointer must be the
    // caller's own. Otherwise it must be a distinct, non-null DWORD.
    if constexpr (std::is_same_v<unsigned long, DWORD>)
        return passed == caller;
    else
        return passed != nullptr && passed != caller;
}

TEST_F(KeyValues, NumberFormReadsThroughA64ByteScratchBuffer)
{
    put("N", REG_DWORD, std::string("\7\0\0\0", 4));
    unsigned long value = 0;
    // The number form passes a 64-byte buffer of its own with no type pointer, then takes the
    // number from that buffer.
    key->GetValue("N", value);
    const RegistryCall& call = only_call();
    EXPECT_EQ(call.function, "RegQueryValueExA");
    EXPECT_EQ(call.key, key->GetKey());
    EXPECT_EQ(call.name, "N");
    EXPECT_TRUE(call.extra_pointers_null);
    EXPECT_EQ(call.out, nullptr);
    EXPECT_NE(call.data, nullptr);
    EXPECT_EQ(call.size_in, 64u);
    EXPECT_EQ(value, 7u);
}

TEST_F(KeyValues, NumberFormResults)
{
    struct NumberCase {
        const char* situation;
        DWORD type;
        std::string data;  // the value is absent when this is "<absent>"
        unsigned long expected;
    };
    // This sentinel shows whether the read wrote to the variable at all.
    const unsigned long untouched = 0xDEADBEEF;
    // The cases show the buffer starts zeroed and its first four bytes become the number, lowest
    // first. For example, "abcdef" gives 'a'=0x61 through 'd'=0x64, so 0x64636261, and three bytes
    // give 0x030201. A value over 64 bytes, or a missing one, leaves the variable untouched
    // without raising.
    const NumberCase cases[] = {
        {"dword 7", REG_DWORD, std::string("\7\0\0\0", 4), 7},
        {"text: its first four bytes, lowest first", REG_SZ, "abcdef", 0x64636261},
        {"exactly 64 bytes", REG_BINARY, "\x01\x02\x03\x04" + std::string(60, 'x'), 0x04030201},
        {"65 bytes do not fit", REG_BINARY, std::string(65, 'x'), untouched},
        {"missing value", REG_NONE, "<absent>", untouched},
        {"three bytes, the fourth zero", REG_BINARY, "\x01\x02\x03", 0x030201},
        {"one byte", REG_BINARY, "\x7f", 0x7f},
        {"empty data", REG_BINARY, "", 0},
    };
    for (const auto& c : cases) {
        {
            RegistryRecorder::Unrecorded quiet;
            // The previous case's value is removed first, so the "<absent>" case really finds
            // nothing. Its status is ignored because the first case has nothing to delete.
            RegDeleteValueA(key->GetKey(), "N");
        }
        if (c.data != "<absent>")
            put("N", c.type, c.data);
        unsigned long value = untouched;
        key->GetValue("N", value);
        EXPECT_EQ(value, c.expected) << c.situation;
    }
}

TEST_F(KeyValues, SizedBufferFormPassesTheCallersBufferAndSize)
{
    put("S", REG_BINARY, "12345");
    unsigned char data[8] = {};
    unsigned long size = sizeof data;
    // The caller's buffer goes straight to the service with the caller's capacity of 8, and no
    // type is asked for. On return the size holds the stored length, 5.
    key->GetValue("S", data, size);
    const RegistryCall& call = only_call();
    EXPECT_EQ(call.data, data);
    EXPECT_TRUE(passes_callers_variable(call.size, &size));
    EXPECT_EQ(call.size_in, 8u);
    EXPECT_EQ(call.out, nullptr);
    EXPECT_EQ(size, 5u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), 5), "12345");

    // Nothing is reported: a missing value and a buffer too small return quietly.
    size = 2;
    EXPECT_NO_THROW(key->GetValue("S", data, size));
    EXPECT_EQ(size, 5u);
    EXPECT_NO_THROW(key->GetValue("Absent", data, size));
    // With no buffer it is the size query.
    size = 0;
    key->GetValue("S", nullptr, size);
    EXPECT_EQ(size, 5u);
}

TEST_F(KeyValues, TypedFormAsksTheSizeThenReads)
{
    // The stored value is five bytes, the NUL included, and that is the size the first query
    // reports.
    put("T", REG_SZ, std::string("text", 5));
    char data[16] = {};
    unsigned long type = 0;
    // The typed form makes two calls. The first asks only for the size, with no data or type
    // pointer. The second reads into the caller's buffer with that reported size as its capacity,
    // since the class cannot know the buffer's real size.
    key->GetValue("T", data, &type);
    ASSERT_EQ(recorder().calls().size(), 2u);
    const RegistryCall& size_query = recorder().calls()[0];
    const RegistryCall& read = recorder().calls()[1];
    EXPECT_EQ(size_query.data, nullptr);
    EXPECT_EQ(size_query.out, nullptr);
    EXPECT_NE(size_query.size, nullptr);
    EXPECT_EQ(read.data, data);
    EXPECT_TRUE(passes_callers_variable(read.out, &type));
    EXPECT_EQ(read.size_in, 5u) << "the read's capacity is what the size query reported";
    EXPECT_STREQ(data, "text");
    EXPECT_EQ(type, REG_SZ);
}

TEST_F(KeyValues, TypedFormCases)
{
    put("Empty", REG_BINARY, "");
    char data[8] = "-------";
    // An empty value is read with a capacity of 0, so the caller's buffer keeps its old contents.
    EXPECT_NO_THROW(key->GetValue("Empty", data, nullptr));
    EXPECT_EQ(recorder().calls().back().size_in, 0u);
    EXPECT_STREQ(data, "-------");

    put("Bytes", REG_BINARY, "xyz");
    key->GetValue("Bytes", data, nullptr);  // no type wanted
    EXPECT_EQ(std::string(data, 3), "xyz");

    // A missing value fails at the size query, which has its own message.
    const CXException missing = raised_by([&] { key->GetValue("Absent", data, nullptr); });
    EXPECT_STREQ(missing.what(), "Get value length error");

    // The value grows between the size query and the read.
    recorder().after_call = [this](const RegistryCall& call) {
        if (call.function == "RegQueryValueExA" && call.data == nullptr)
            put("Bytes", REG_BINARY, "a longer value");
    };
    std::string big(64, '\0');
    const CXException grown = raised_by([&] { key->GetValue("Bytes", big.data(), nullptr); });
    recorder().after_call = nullptr;
    EXPECT_STREQ(grown.what(), "Get value error");

    EXPECT_EQ(missing.GetFunction(), "CKeywright::GetValue");
    EXPECT_EQ(grown.GetFunction(), "CKeywright::GetValue");
    EXPECT_EQ(missing.GetFile(), grown.GetFile());
    // The two messages are raised from different lines of the same function.
    EXPECT_NE(missing.GetLine(), grown.GetLine());
    EXPECT_EQ(grown.GetCode(), 2);
}

TEST_F(KeyValues, TextFormStoresTheTextAndItsNul)
{
    struct TextCase {
        const char* situation;
        std::string text;
    };
    const TextCase cases[] = {
        {"empty", ""},
        {"three characters", "abc"},
        {"embedded NUL", std::string("a\0b", 3)},
    };
    for (const auto& c : cases) {
        recorder().clear();
        // The text form stores REG_SZ with a numeric argument of 0. Its size is the whole
        // std::string plus one NUL, so "a\0b" stores the four bytes a, NUL, b, NUL and is not cut
        // at its first NUL.
        key->SetValue("Text", c.text);
        const RegistryCall& call = only_call();
        EXPECT_EQ(call.function, "RegSetValueExA") << c.situation;
        EXPECT_EQ(call.number, 0u) << c.situation;
        EXPECT_EQ(call.code, REG_SZ) << c.situation;
        EXPECT_EQ(call.size_in, c.text.size() + 1) << c.situation;
        EXPECT_EQ(call.bytes, c.text + '\0') << c.situation;
        EXPECT_EQ(read_value(key->GetKey(), "Text"), c.text + '\0') << c.situation;
    }
}

TEST_F(KeyValues, RawFormPassesTypeAndSizeUnchecked)
{
    const unsigned char data[] = {1, 2};
    // The raw form passes the caller's pointer, size and type through as given, so two bytes can
    // be stored under REG_DWORD.
    key->SetValue("Short", data, 2, REG_DWORD);
    const RegistryCall& call = only_call();
    EXPECT_EQ(call.code, REG_DWORD);
    EXPECT_EQ(call.size_in, 2u);
    EXPECT_EQ(call.data, data);
    DWORD type = 0;
    EXPECT_EQ(read_value(key->GetKey(), "Short", &type), std::string("\1\2", 2));
    EXPECT_EQ(type, REG_DWORD);
}

TEST_F(KeyValues, BothSetFormsFailAtOneRaiseSite)
{
    // The object is opened for reading only, so any write through it fails.
    CKeywright reader(HKEY_CURRENT_USER, "Scratch", KEY_READ);
    const CXException text = raised_by([&] { reader.SetValue("V", "x"); });
    const unsigned char byte = 1;
    const CXException raw = raised_by([&] { reader.SetValue("V", &byte, 1, REG_BINARY); });
    for (const CXException* e : {&text, &raw}) {
        EXPECT_EQ(e->GetFunction(), "CKeywright::SetValue");
        EXPECT_STREQ(e->what(), "Set value error");
        EXPECT_EQ(e->GetCode(), 2);
    }
    EXPECT_EQ(text.GetFile(), raw.GetFile());
    // The text and raw forms raise from the same file and line.
    EXPECT_EQ(text.GetLine(), raw.GetLine());
}

TEST_F(KeyValues, DeletesRaiseInsteadOfReturningFalse)
{
    put("V", REG_SZ, "x");
    RegCloseKey(CKeywright::CreateKey(key->GetKey(), "Parent\\Child"));
    RegCloseKey(CKeywright::CreateKey(key->GetKey(), "Leaf"));
    recorder().clear();

    // The names differ from the stored ones only in case and still match. A successful delete
    // returns true.
    EXPECT_TRUE(key->DeleteValue("v"));
    EXPECT_TRUE(key->DeleteKey("LEAF"));
    EXPECT_EQ(recorder().functions(), (std::vector<std::string>{"RegDeleteValueA", "RegDeleteKeyA"}));

    struct DeleteCase {
        const char* situation;
        std::function<void()> operation;
        const char* function;
        const char* message;
    };
    const DeleteCase cases[] = {
        {"missing value", [&] { key->DeleteValue("V"); }, "CKeywright::DeleteValue", "Delete sub value error"},
        {"missing subkey", [&] { key->DeleteKey("Leaf"); }, "CKeywright::DeleteKey", "Delete sub key error"},
        {"subkey with subkeys", [&] { key->DeleteKey("Parent"); }, "CKeywright::DeleteKey", "Delete sub key error"},
    };
    for (const auto& c : cases) {
        recorder().clear();
        const CXException e = raised_by(c.operation);
        EXPECT_EQ(e.GetFunction(), c.function) << c.situation;
        EXPECT_STREQ(e.what(), c.message) << c.situation;
        EXPECT_EQ(e.GetCode(), 2) << c.situation;
        // Deleting Parent, which has a Child, fails after a single call. No subkeys are deleted
        // first.
        EXPECT_EQ(recorder().calls().size(), 1u) << c.situation << ": one call, no recursion";
    }
    // The failed deletes leave the Parent\Child tree in place.
    EXPECT_EQ(subkey_names(key->GetKey()), std::vector<std::string>{"Parent"});
    EXPECT_EQ(subkey_names(open_key(key->GetKey(), "Parent", KEY_READ)), std::vector<std::string>{"Child"});
}

TEST_F(KeyValues, UnsignedLongsWiderThanADword)
{
    if constexpr (sizeof(unsigned long) == sizeof(DWORD))
        GTEST_SKIP() << "unsigned long is the registry's DWORD here";
    // Only bit 32 is set, so the value's low 32 bits alone would be 0.
    const unsigned long wide = 0x100000000ul;
    put("Data", REG_BINARY, "12345");
    const unsigned char bytes[] = {1, 2, 3, 4};

    // Arguments that would lose bits on the way in are refused, not cut short.
    EXPECT_STREQ(raised_by([&] { key->SetValue("V", bytes, wide | 4, REG_BINARY); }).what(), "Set value error");
    EXPECT_STREQ(raised_by([&] { key->SetValue("V", bytes, 4, wide | REG_BINARY); }).what(), "Set value error");
    char name[1024], data[1024];
    unsigned long type = 0;
    EXPECT_FALSE(key->EnumValue(wide, name, data, &type)) << "index 2^32 is not index 0";
    EXPECT_FALSE(key->EnumSubKey(wide, name));
    CKeywright other;
    EXPECT_STREQ(raised_by([&] { other.Open(key->GetKey(), "", wide | KEY_READ); }).what(), "Open key error");
    EXPECT_EQ(other.GetKey(), nullptr);
    EXPECT_TRUE(recorder().calls().empty()) << "none of them reaches the registry";

    // A capacity that does not fit is at least the largest DWORD; outputs
    // replace the whole variable.
    unsigned char buffer[8] = {};
    // A capacity above 32 bits still reads the 5-byte value, and the output replaces the whole
    // wide variable with 5.
    unsigned long size = wide | 2;
    key->GetValue("Data", buffer, size);
    EXPECT_EQ(size, 5u);
    unsigned long typed = ~0ul;
    // The typed read writes REG_BINARY over all the bits of ~0ul, the high ones included.
    key->GetValue("Data", data, &typed);
    EXPECT_EQ(typed, REG_BINARY);
    type = ~0ul;
    EXPECT_TRUE(key->EnumValue(0, name, data, &type));
    EXPECT_EQ(type, REG_BINARY);

    // A type code of 0xFFFFFFFF replaces a variable that held more than 32
    // bits, although it is what went in for it.
    put("AllOnes", 0xFFFFFFFF, "x");
    typed = ~0ul;
    key->GetValue("AllOnes", data, &typed);
    EXPECT_EQ(typed, 0xFFFFFFFFul);
    type = ~0ul;
    EXPECT_TRUE(key->EnumValue(0, name, data, &type));
    EXPECT_STREQ(name, "AllOnes");
    EXPECT_EQ(type, 0xFFFFFFFFul);
}

TEST_F(KeyValues, ListingsPassFreshCapacitiesOnEveryCall)
{
    put("Value", REG_BINARY, "data");
    RegCloseKey(CKeywright::CreateKey(key->GetKey(), "Sub"));
    recorder().clear();
    char name[1024], data[1024];
    unsigned long type = 0;
    // Two rounds catch a capacity left over from an earlier call's returned length. Each of the
    // four calls must start at 1024.
    for (int round = 0; round < 2; ++round) {
        EXPECT_TRUE(key->EnumSubKey(0, name));
        EXPECT_TRUE(key->EnumValue(0, name, data, &type));
    }
    ASSERT_EQ(recorder().calls().size(), 4u);
    for (const auto& call : recorder().calls()) {
        EXPECT_EQ(call.size_in, 1024u) << call.function;
        EXPECT_TRUE(call.extra_pointers_null) << call.function;
        // The caller's name buffer itself is handed to the service. Subkey listing also passes a
        // pointer for the last write time.
        EXPECT_EQ(call.name_buffer, name) << call.function;
        if (call.function == "RegEnumValueA") {
            EXPECT_EQ(call.data_size_in, 1024u);
            EXPECT_EQ(call.data, data);
            EXPECT_TRUE(passes_callers_variable(call.out, &type));
        } else {
            EXPECT_TRUE(call.last_write_given);
        }
    }
    EXPECT_EQ(std::string(data, 4), "data");
    EXPECT_EQ(type, REG_BINARY);
}

TEST_F(KeyValues, ListingRunsFromZeroToTheFirstFalse)
{
    char name[1024], data[1024];
    unsigned long type = 0;
    // An empty key lists nothing, so index 0 already returns false.
    EXPECT_FALSE(key->EnumSubKey(0, name));
    EXPECT_FALSE(key->EnumValue(0, name, data, &type));
    for (int i = 0; i < 3; ++i) {
        const std::string entry = "E" + std::to_string(i);
        RegCloseKey(CKeywright::CreateKey(key->GetKey(), entry));
        put(entry.c_str(), REG_SZ, entry);
    }
    // Here the entries come back in creation order, and the first index past the end returns
    // false.
    for (unsigned long i = 0; i < 3; ++i) {
        EXPECT_TRUE(key->EnumSubKey(i, name));
        EXPECT_EQ(name, "E" + std::to_string(i));
        EXPECT_TRUE(key->EnumValue(i, name, data, &type));
        EXPECT_EQ(name, "E" + std::to_string(i));
    }
    EXPECT_FALSE(key->EnumSubKey(3, name));
    EXPECT_FALSE(key->EnumValue(3, name, data, &type));
}

TEST_F(KeyValues, ListingLimits)
{
    struct LimitCase {
        const char* situation;
        std::string name;
        std::size_t data_size;
        bool listed;
    };
    // The name capacity of 1024 includes the NUL, so 1023 characters fit and 1024 do not. Data
    // over 1024 bytes fails too. In both cases the failure looks the same as the end of the list.
    const LimitCase cases[] = {
        {"1024 bytes of data", "Data", 1024, true},
        {"1025 bytes of data", "Data", 1025, false},
        {"a name of 1023 characters", std::string(1023, 'n'), 1, true},
        {"a name of 1024 characters", std::string(1024, 'n'), 1, false},
    };
    for (const auto& c : cases) {
        CKeywright holder;
        // Each case works in a new Limits key, so only the case's own value is at index 0.
        holder.Attatch(CKeywright::CreateKey(key->GetKey(), "Limits"));
        // The temporary string lives until the end of the full expression, so its data pointer
        // stays valid for the whole call.
        holder.SetValue(c.name, reinterpret_cast<const unsigned char*>(std::string(c.data_size, 'd').data()),
                        static_cast<unsigned long>(c.data_size), REG_BINARY);
        char name[1024], data[1024];
        unsigned long type = 0;
        EXPECT_EQ(holder.EnumValue(0, name, data, &type), c.listed) << c.situation;
        // The held key is closed before Limits is deleted.
        holder.Close();
        key->DeleteKey("Limits");
    }
    // Key names stop at 255 characters, well inside the listing's capacity.
    const std::string longest_key(255, 'k');
    RegCloseKey(CKeywright::CreateKey(key->GetKey(), longest_key));
    char name[1024];
    EXPECT_TRUE(key->EnumSubKey(0, name));
    EXPECT_EQ(name, longest_key);
}

// A default object passes its null key on every call. The service rejects each one with
// ERROR_INVALID_HANDLE.
TEST_F(KeyValues, AnObjectWithoutAKeyStillAsksTheRegistry)
{
    CKeywright empty;
    recorder().clear();
    char name[1024], data[1024];
    unsigned long type = 0, number = 42;
    EXPECT_FALSE(empty.EnumSubKey(0, name));
    EXPECT_FALSE(empty.EnumValue(0, name, data, &type));
    // The failed number-form read leaves 42 in place, as with a missing value.
    empty.GetValue("V", number);
    EXPECT_EQ(number, 42u);
    EXPECT_STREQ(raised_by([&] { empty.GetValue("V", data, &type); }).what(), "Get value length error");
    EXPECT_STREQ(raised_by([&] { empty.SetValue("V", "x"); }).what(), "Set value error");
    EXPECT_STREQ(raised_by([&] { empty.DeleteValue("V"); }).what(), "Delete sub value error");
    EXPECT_STREQ(raised_by([&] { empty.DeleteKey("K"); }).what(), "Delete sub key error");
    for (const auto& call : recorder().calls()) {
        EXPECT_EQ(call.key, nullptr) << call.function;
        EXPECT_EQ(call.status, ERROR_INVALID_HANDLE) << call.function;
    }
    // There are seven calls, because the typed read stops after its failed size query.
    EXPECT_EQ(recorder().calls().size(), 7u);
}

TEST_F(KeyValues, TheObjectWorksAfterEveryFailure)
{
    char data[64];
    unsigned long type = 0, number = 0;
    EXPECT_THROW(key->GetValue("Absent", data, &type), CXException);
    EXPECT_THROW(key->DeleteValue("Absent"), CXException);
    EXPECT_THROW(key->DeleteKey("Absent"), CXException);
    // Listing past the end only returns false.
    EXPECT_FALSE(key->EnumValue(5, data, data, &type));
    key->SetValue("Works", "yes");
    key->GetValue("Works", data, &type);
    EXPECT_STREQ(data, "yes");
    key->GetValue("Works", number);
    // "yes" is stored with its NUL. Lowest byte first, that gives 0x79 0x65 0x73 0x00, which reads
    // as 0x00736579.
    EXPECT_EQ(number, 0x00736579u);
}

}  // namespace
