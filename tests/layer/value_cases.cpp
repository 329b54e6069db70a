// Typed values: what each typed write stores, what each typed read gives
// back, the data that a typed write refuses, reads of the wrong type or
// size, and missing values.

#include "scenario.h"

#include <cstdint>
#include <string>

namespace layer_scenario {
namespace {

using keywright::key_view;
using keywright::value;

// The value's type and data as stored, through the raw form of the layer.
std::string stored(key_view key, std::string_view name)
{
    // get_value returns the type and bytes as stored, whatever the type, so each typed read can be
    // set beside what was actually written.
    const value data = key.get_value(name);
    // A REG_DWORD, for example, shows "type 4", and zero bytes of data show as "(empty)".
    return "type " + std::to_string(data.type()) + " data " + hex(data.data());
}

// One typed write, then the typed read and the stored bytes.
struct RoundTrip {
    // The label of the case.
    const char* situation;
    // The typed write under test, applied to the freshly made key.
    std::function<void(key_view)> write;
    // The typed read under test, rendered as text.
    std::function<std::string(key_view)> read;
    // The read's text, " | ", then the stored form, as "305419896 | type 4 data 78563412"; there
    // the stored DWORD shows its low byte first.
    const char* expected;
};

// Each entry becomes one case in round_trip_cases.
const RoundTrip round_trips[] = {
    {"REG_SZ", [](key_view k) { k.set_string("V", "hello"); }, [](key_view k) { return k.get_string("V"); },
     "hello | type 1 data 68656c6c6f00"},
    {"REG_SZ, empty", [](key_view k) { k.set_string("V", ""); },
     [](key_view k) { return "'" + k.get_string("V") + "'"; }, "'' | type 1 data 00"},
    {"REG_EXPAND_SZ, read as text without expanding", [](key_view k) { k.set_expand_string("V", "%TEMP%\\x"); },
     [](key_view k) { return k.get_string("V"); }, "%TEMP%\\x | type 2 data 2554454d50255c7800"},
    {"REG_MULTI_SZ",
     [](key_view k) {
         // The strings "a" and "bc" take 2 and 3 bytes with their NULs, and the closing NUL makes
         // 6 bytes, the 12 hex digits expected.
         k.set_multi_string("V", {"a", "bc"});
     },
     [](key_view k) { return join(k.get_multi_string("V")); }, "[a,bc] | type 7 data 610062630000"},
    {"REG_MULTI_SZ, no strings", [](key_view k) { k.set_multi_string("V", {}); },
     [](key_view k) { return join(k.get_multi_string("V")); }, "[] | type 7 data 00"},
    {"REG_DWORD", [](key_view k) { k.set_dword("V", 0x12345678); },
     [](key_view k) { return std::to_string(k.get_dword("V")); }, "305419896 | type 4 data 78563412"},
    {"REG_DWORD, the largest", [](key_view k) { k.set_dword("V", 0xFFFFFFFF); },
     [](key_view k) { return std::to_string(k.get_dword("V")); }, "4294967295 | type 4 data ffffffff"},
    {"REG_QWORD", [](key_view k) { k.set_qword("V", 0x0123456789ABCDEFull); },
     [](key_view k) { return std::to_string(k.get_qword("V")); }, "81985529216486895 | type 11 data efcdab8967452301"},
    {"REG_BINARY",
     [](key_view k) {
         // The NUL and 0xFF bytes come back unchanged, and no terminator is added to binary data.
         k.set_binary("V", {0x00, 0x01, 0xFF});
     },
     [](key_view k) { return hex(k.get_binary("V")); }, "0001ff | type 3 data 0001ff"},
    {"REG_BINARY, empty", [](key_view k) { k.set_binary("V", {}); }, [](key_view k) { return hex(k.get_binary("V")); },
     "(empty) | type 3 data (empty)"},
    {"text written raw without its NUL", [](key_view k) { k.set_value("V", value(REG_SZ, bytes("abc"))); },
     [](key_view k) { return k.get_string("V"); }, "abc | type 1 data 61626300"},
    {"text written raw with a NUL inside",
     [](key_view k) {
         // The stored data keeps all 6 bytes, but get_string stops at the first NUL and gives back
         // "ab".
         k.set_value("V", value(REG_SZ, bytes({"ab\0cd\0", 6})));
     },
     [](key_view k) { return k.get_string("V"); }, "ab | type 1 data 616200636400"},
    {"a list written raw without its final NULs",
     [](key_view k) {
         // The reader still yields both strings although the data lacks the list's final NULs.
         k.set_value("V", value(REG_MULTI_SZ, bytes({"a\0b", 3})));
     },
     [](key_view k) { return join(k.get_multi_string("V")); }, "[a,b] | type 7 data 61006200"},
    {"a list written raw with an empty string inside",
     [](key_view k) {
         // An empty string ends the list when it is read, so "b" after it is not returned even
         // though all 6 bytes are stored.
         k.set_value("V", value(REG_MULTI_SZ, bytes({"a\0\0b\0\0", 6})));
     },
     [](key_view k) { return join(k.get_multi_string("V")); }, "[a] | type 7 data 610000620000"},
    {"any type code, raw", [](key_view k) { k.set_value("V", value(0x12345678, bytes("x"))); },
     [](key_view k) { return keywright::type_name(k.value_type("V")); }, "type 305419896 | type 305419896 data 78"},
};

std::vector<Case> round_trip_cases()
{
    std::vector<Case> cases;
    for (const auto& trip : round_trips) {
        // Capturing `trip` by reference holds because it refers into the namespace-scope array,
        // which outlives every case.
        cases.push_back({trip.situation, trip.expected, [&trip] {
                             const auto key = fresh("Values");
                             trip.write(key);
                             return trip.read(key) + " | " + stored(key, "V");
                         }});
    }
    return cases;
}

// A write the layer refuses: the status, and whether anything was stored.
Case refused(const char* situation, const std::function<void(key_view, std::error_code&)>& write)
{
    // `write` is captured by copy because the case runs after `refused` has returned, when the
    // reference parameter would no longer be valid.
    return {situation, "status 87, nothing stored", [write] {
                const auto key = fresh("Refused");
                std::error_code ec;
                write(key, ec);
                // A `begin` that differs from `end` means at least one value of any name was
                // stored despite the refusal.
                const bool stored_any = key.values().begin() != key.values().end();
                return status(ec) + (stored_any ? ", stored" : ", nothing stored");
            }};
}

std::vector<Case> refused_cases()
{
    using namespace std::literals;
    // The sv and s literals keep the embedded NUL, so "a\0b"sv has length 3; a plain "a\0b" passed
    // as a C string would end at the NUL.
    return {
        refused("text holding a NUL", [](key_view k, std::error_code& ec) { k.set_string("V", "a\0b"sv, ec); }),
        refused("a list holding an empty string",
                [](key_view k, std::error_code& ec) {
                    // An empty string inside a list is refused; written raw, such a list reads
                    // back cut off at it, as the round trip above shows.
                    k.set_multi_string("V", {"a", "", "b"}, ec);
                }),
        refused("a list whose string holds a NUL",
                [](key_view k, std::error_code& ec) { k.set_multi_string("V", {"a\0b"s}, ec); }),
        refused("a value name holding a NUL", [](key_view k, std::error_code& ec) { k.set_dword("A\0B"sv, 1, ec); }),
    };
}

// A key with a value of each kind that the reads below get wrong.
keywright::key typed()
{
    auto key = fresh("Typed");
    key.set_string("Text", "five");
    key.set_dword("Number", 5);
    // Written raw because set_dword would store four bytes; this value has two, for the size check
    // in the reads.
    key.set_value("Short", value(REG_DWORD, {1, 2}));
    key.set_binary("Blob", {1});
    // The key is returned by value, so each case that calls typed() gets its own key with the four
    // values.
    return key;
}

// The status that a read with a std::error_code& stores.
Case kept_status(const char* situation, const char* expected,
                 const std::function<void(key_view, std::error_code&)>& read)
{
    // `read` is captured by copy for the same reason as `write` in refused.
    return {situation, expected, [read] {
                std::error_code ec;
                // The key object stays alive while the read runs through a key_view of it.
                const keywright::key key = typed();
                read(key, ec);
                // Only the status is reported; the value read is thrown away.
                return status(ec);
            }};
}

}  // namespace

std::vector<Case> value_cases()
{
    // The cases run in vector order: the round trips first, then the refusals, then the cases
    // below.
    auto cases = round_trip_cases();
    for (auto& one : refused_cases())
        cases.push_back(std::move(one));
    const std::vector<Case> more = {
        {"the names of the resource types",
         "REG_RESOURCE_LIST REG_FULL_RESOURCE_DESCRIPTOR REG_RESOURCE_REQUIREMENTS_LIST",
         [] {
             return keywright::type_name(REG_RESOURCE_LIST) + " " + keywright::type_name(REG_FULL_RESOURCE_DESCRIPTOR) +
                    " " + keywright::type_name(REG_RESOURCE_REQUIREMENTS_LIST);
         }},
        {"a full disk, in words and as a portable condition", "the disk is full, std::errc::no_space_on_device",
         [] {
             // status_code turns a Windows status into a std::error_code that has its own message
             // and compares equal to the portable std::errc condition.
             const std::error_code ec = keywright::status_code(ERROR_DISK_FULL);
             return ec.message() + (ec == std::errc::no_space_on_device ? ", std::errc::no_space_on_device" : "");
         }},
        {"memory running out, as Windows and as our service say it",
         "not enough memory, not enough memory, both ENOMEM",
         [] {
             // The case takes 8 as the Windows status and 14 as the service's own status for
             // running out of memory; both have to compare equal to not_enough_memory.
             const std::error_code windows = keywright::status_code(8), ours = keywright::status_code(14);
             return windows.message() + ", " + ours.message() +
                    (windows == std::errc::not_enough_memory && ours == std::errc::not_enough_memory ? ", both ENOMEM"
                                                                                                     : "");
         }},
        {"a large value (1 MiB of text) is read whole", "1048576",
         [] {
             const auto key = fresh("Large");
             // The string is 1 << 20 = 1048576 bytes, and the read must return all of them.
             key.set_string("Big", std::string(1 << 20, 'x'));
             return std::to_string(key.get_string("Big").size());
         }},
        {"value names are case-insensitive", "1",
         [] {
             const auto key = fresh("Case");
             key.set_dword("Colour", 1);
             // Written as "Colour" and read as "COLOUR": the same value.
             return std::to_string(key.get_dword("COLOUR"));
         }},
        {"the default value: absent in a new key, then set", "no, default",
         [] {
             const auto key = fresh("Default");
             // The empty name asks for the key's default value, which a newly made key does not
             // yet have.
             const bool before = key.contains_value("");
             key.set_string("", "default");
             return yes_no(before) + ", " + key.get_string("");
         }},
        {"REG_SZ read as REG_DWORD",
         "registry_error 1630: read value \"Text\" (REG_SZ) as REG_DWORD: the value has another type",
         [] { return raised([&] { typed().get_dword("Text"); }); }},
        kept_status("REG_DWORD read as text, status kept", "status 1630",
                    [](key_view k, std::error_code& ec) { k.get_string("Number", ec); }),
        {"a REG_DWORD of two bytes",
         "registry_error 1629: read value \"Short\" (REG_DWORD) as REG_DWORD: the data has the wrong size for its type",
         [] { return raised([&] { typed().get_dword("Short"); }); }},
        kept_status("REG_DWORD read as REG_QWORD", "status 1630",
                    [](key_view k, std::error_code& ec) { k.get_qword("Number", ec); }),
        kept_status("REG_BINARY read as a list", "status 1630",
                    [](key_view k, std::error_code& ec) { k.get_multi_string("Blob", ec); }),
        kept_status("a value name holding a NUL, read", "status 87",
                    [](key_view k, std::error_code& ec) { k.get_dword(std::string_view("A\0B", 3), ec); }),
        {"a value's own typed reading of the wrong type",
         "registry_error 1630: read REG_BINARY data as REG_DWORD: the value has another type",
         [] { return raised([] {
                  // Four bytes would fit a DWORD; the refusal comes from the type, REG_BINARY, not
                  // from the size.
                  value(REG_BINARY, {1, 2, 3, 4}).as_dword();
              }); }},
        {"a missing value", "registry_error 2: read value \"Missing\": no such key or value",
         [] { return raised([&] { typed().get_string("Missing"); }); }},
        {"a missing value, status kept", "status 2, errc::not_found, std::errc::no_such_file_or_directory",
         [] {
             std::error_code ec;
             typed().get_dword("Missing", ec);
             // One status compares equal both to the library's not_found and to the portable
             // no_such_file_or_directory.
             return status(ec) + (ec == keywright::errc::not_found ? ", errc::not_found" : "") +
                    (ec == std::errc::no_such_file_or_directory ? ", std::errc::no_such_file_or_directory" : "");
         }},
        {"missing values read with defaults", "7 fallback [x] 8 09",
         [] {
             const auto key = typed();
             // Each missing value falls back to its default: 7, "fallback", [x], 8, and {9}, which
             // hex renders as "09".
             return std::to_string(key.get_dword_or("Missing", 7)) + " " + key.get_string_or("Missing", "fallback") +
                    " " + join(key.get_multi_string_or("Missing", {"x"})) + " " +
                    std::to_string(key.get_qword_or("Missing", 8)) + " " + hex(key.get_binary_or("Missing", {9}));
         }},
        {"present values read with defaults", "5 five",
         [] {
             const auto key = typed();
             // Present values ignore the default and give back 5 and "five".
             return std::to_string(key.get_dword_or("Number", 7)) + " " + key.get_string_or("Text", "fallback");
         }},
        {"a value of another type read with a default",
         "registry_error 1630: read value \"Text\" (REG_SZ) as REG_DWORD: the value has another type",
         [] { return raised([&] { typed().get_dword_or("Text", 7); }); }},
        {"contains_value, present and missing", "yes no",
         [] {
             const auto key = typed();
             // "text" finds the value written as "Text", since names ignore case.
             return yes_no(key.contains_value("text")) + " " + yes_no(key.contains_value("Missing"));
         }},
        {"value_type, present and missing", "REG_DWORD, status 2",
         [] {
             std::error_code ec;
             const auto key = typed();
             // The throwing overload is used for the present value, and the error-code overload
             // for the missing one, which stores status 2.
             const auto type = keywright::type_name(key.value_type("Number"));
             key.value_type("Missing", ec);
             return type + ", " + status(ec);
         }},
        {"delete_value: present, then again", "yes no, status 0, gone",
         [] {
             std::error_code ec;
             const auto key = typed();
             const bool first = key.delete_value("Text");
             // The second delete answers no with status 0: a value already gone is not an error.
             const bool second = key.delete_value("Text", ec);
             return yes_no(first) + " " + yes_no(second) + ", " + status(ec) +
                    (key.contains_value("Text") ? ", still there" : ", gone");
         }},
    };
    // `more` is const, so its cases are copied rather than moved.
    cases.insert(cases.end(), more.begin(), more.end());
    return cases;
}

}  // namespace layer_scenario
