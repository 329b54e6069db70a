// CKeywright as a key holder: what it opens, adopts, shares and releases, and
// the registry calls it makes for each, on the real registry service.

#include "Keywright.h"
#include "posix/registry_store.h"
#include "support/recording_registry.h"
#include "support/registry_helpers.h"

#include "support/child_process.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

using namespace keywright::testing;

namespace {

class KeyHolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each test starts by pointing the registry service at an in-memory store, before any key
        // is created.
        ASSERT_EQ(keywright::registry::use_store(":memory:"), ERROR_SUCCESS);
        scratch = create_key(HKEY_CURRENT_USER, "Scratch");
        // Creating "Sub\\Deeper" in one call also creates Sub, which later tests open by itself.
        // Only the keys' existence matters, so the returned handle is closed at once.
        RegCloseKey(create_key(scratch, "Sub\\Deeper"));
        // Clearing here leaves only the test's own calls in the record, so the setup's creates and
        // closes never appear in a test's call lists.
        recorder().clear();
    }
    // A hook installed by one test would otherwise keep firing on every recorded call of the next
    // test.
    void TearDown() override { recorder().after_call = nullptr; }

    static RegistryRecorder& recorder() { return RegistryRecorder::instance(); }

    // How many times `key` was released since the last clear.
    static int releases_of(HKEY key)
    {
        // Each matching RegCloseKey adds true, which counts as 1. A handle value reused by a later
        // open would be counted under the same key.
        int count = 0;
        for (const auto& call : recorder().calls())
            count += call.function == "RegCloseKey" && call.key == key;
        return count;
    }

    // Whether `key` is still an open handle of the service.
    static bool is_open(HKEY key)
    {
        // The probe's own call is kept out of the record, so checking a handle never changes the
        // call lists or release counts a test asserts on.
        RegistryRecorder::Unrecorded quiet;
        char name[1024];
        DWORD size = sizeof name;
        // Only ERROR_INVALID_HANDLE means closed. ERROR_NO_MORE_ITEMS from a key without subkeys,
        // or any other status, counts as open.
        return RegEnumKeyExA(key, 0, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_INVALID_HANDLE;
    }

    HKEY scratch = nullptr;
};

using Calls = std::vector<std::string>;

// A default object holds a null key, and neither Close nor the destructor makes any registry call
// for it.
TEST_F(KeyHolder, DefaultObjectHoldsNothingAndCallsNothing)
{
    {
        CKeywright empty;
        EXPECT_EQ(empty.GetKey(), nullptr);
        empty.Close();
    }
    EXPECT_TRUE(recorder().calls().empty());
}

TEST_F(KeyHolder, OpeningConstructorPassesItsArgumentsThrough)
{
    HKEY held = nullptr;
    {
        // The constructor opens at once. Its single call carries the parent, the name, a numeric
        // argument of 0 and the requested access unchanged.
        CKeywright key(scratch, "Sub", KEY_READ);
        held = key.GetKey();
        ASSERT_EQ(recorder().calls().size(), 1u);
        const RegistryCall& open = recorder().calls()[0];
        EXPECT_EQ(open.function, "RegOpenKeyExA");
        EXPECT_EQ(open.key, scratch);
        EXPECT_EQ(open.name, "Sub");
        EXPECT_EQ(open.number, 0u);
        EXPECT_EQ(open.code, KEY_READ);
        EXPECT_NE(held, nullptr);
        EXPECT_TRUE(is_open(held));
    }
    // Leaving the scope runs the destructor, which adds exactly one close of the held handle.
    EXPECT_EQ(recorder().functions(), (Calls{"RegOpenKeyExA", "RegCloseKey"}));
    EXPECT_EQ(releases_of(held), 1);
    EXPECT_FALSE(is_open(held));
}

TEST_F(KeyHolder, FailedConstructionRaisesAndLeavesNoKey)
{
    try {
        CKeywright key(scratch, "Absent", KEY_READ);
        FAIL() << "no exception";
    } catch (const CXException& e) {
        EXPECT_EQ(e.GetFunction(), "CKeywright::Open");
        EXPECT_STREQ(e.what(), "Open key error");
        // The code is 2 here. EveryFailedOpenRaisesTheSameException shows it stays 2 whatever
        // status the service returned.
        EXPECT_EQ(e.GetCode(), 2);
        EXPECT_NE(e.GetFile().find("Keywright.cpp"), std::string::npos);
        EXPECT_GT(e.GetLine(), 0);
    }
    // A failed open has no handle to release, so no close follows it.
    EXPECT_EQ(recorder().functions(), Calls{"RegOpenKeyExA"});
}

TEST_F(KeyHolder, CloseReleasesOnceWhateverFollows)
{
    auto key = std::make_unique<CKeywright>(scratch, "Sub", KEY_READ);
    const HKEY held = key->GetKey();
    // Close nulls the held key, which is what makes the second Close and the destructor release
    // nothing.
    key->Close();
    EXPECT_EQ(key->GetKey(), nullptr);
    key->Close();
    key.reset();
    EXPECT_EQ(releases_of(held), 1);
    EXPECT_EQ(recorder().functions(), (Calls{"RegOpenKeyExA", "RegCloseKey"}));
}

TEST_F(KeyHolder, OpenReleasesTheHeldKeyFirst)
{
    CKeywright key(scratch, "Sub", KEY_READ);
    const HKEY first = key.GetKey();
    recorder().clear();
    // The old key is closed before the new one is opened, so the parent here must not be the held
    // key. OpenBelowItsOwnKeyKeepsItUntilTheNewOneIsOpen covers that case.
    key.Open(scratch, "Sub\\Deeper", KEY_READ);
    EXPECT_EQ(recorder().functions(), (Calls{"RegCloseKey", "RegOpenKeyExA"}));
    EXPECT_EQ(recorder().calls()[0].key, first);
    EXPECT_NE(key.GetKey(), nullptr);

    // A failed open loses the key held before it.
    recorder().clear();
    const HKEY second = key.GetKey();
    EXPECT_THROW(key.Open(scratch, "Absent", KEY_READ), CXException);
    EXPECT_EQ(recorder().functions(), (Calls{"RegCloseKey", "RegOpenKeyExA"}));
    EXPECT_EQ(releases_of(second), 1);
    EXPECT_EQ(key.GetKey(), nullptr);

    // After Close (or a failed open) nothing more is released.
    recorder().clear();
    key.Open(scratch, "Sub", KEY_READ);
    key.Close();
    // After Close the object holds null, so adopting a key releases nothing. The only calls are
    // the reopen, its close and the create.
    key.Attatch(CKeywright::CreateKey(scratch, "Adopted"));
    EXPECT_EQ(recorder().functions(), (Calls{"RegOpenKeyExA", "RegCloseKey", "RegCreateKeyA"}));
}

TEST_F(KeyHolder, OpenBelowAnotherObjectsKey)
{
    CKeywright parent(scratch, "Sub", KEY_READ);
    // The child opens below a handle it does not own, and opening it never releases the parent's
    // handle.
    CKeywright child(parent.GetKey(), "Deeper", KEY_READ);
    EXPECT_NE(child.GetKey(), nullptr);
    EXPECT_TRUE(is_open(parent.GetKey()));
    EXPECT_EQ(releases_of(parent.GetKey()), 0);
}

TEST_F(KeyHolder, OpenBelowItsOwnKeyKeepsItUntilTheNewOneIsOpen)
{
    CKeywright key(scratch, "Sub", KEY_READ);
    const HKEY own = key.GetKey();
    recorder().clear();
    // Here the parent is the held key, so the order flips: the open succeeds first and only then
    // is the old key closed. Closing first would hand the service an already released parent.
    key.Open(own, "Deeper", KEY_READ);
    EXPECT_EQ(recorder().functions(), (Calls{"RegOpenKeyExA", "RegCloseKey"}));
    EXPECT_EQ(recorder().calls()[0].status, ERROR_SUCCESS);
    EXPECT_EQ(recorder().calls()[1].key, own);
    EXPECT_NE(key.GetKey(), own);
    EXPECT_TRUE(is_open(key.GetKey()));

    // Failing below its own key still leaves the object without a key.
    const HKEY deeper = key.GetKey();
    // Even with its own key as the parent, a failed open ends with the old key closed and nothing
    // held.
    EXPECT_THROW(key.Open(deeper, "Absent", KEY_READ), CXException);
    EXPECT_EQ(key.GetKey(), nullptr);
    EXPECT_FALSE(is_open(deeper));
}

TEST_F(KeyHolder, AttatchAdoptsAndReleases)
{
    const HKEY adopted = CKeywright::CreateKey(scratch, "Adopted");
    ASSERT_NE(adopted, nullptr);
    {
        CKeywright key(scratch, "Sub", KEY_READ);
        const HKEY opened = key.GetKey();
        // Adopting replaces the held key. The key opened by the constructor is closed once, and
        // the object takes the adopted handle without opening anything.
        key.Attatch(adopted);
        EXPECT_EQ(releases_of(opened), 1);
        EXPECT_EQ(key.GetKey(), adopted);

        key.Attatch(adopted);  // the key it already holds: kept, not released
        EXPECT_EQ(releases_of(adopted), 0);
        EXPECT_TRUE(is_open(adopted));
    }
    // The adopted key, attached twice, is still released only once, by the destructor.
    EXPECT_EQ(releases_of(adopted), 1);

    CKeywright key(scratch, "Sub", KEY_READ);
    const HKEY opened = key.GetKey();
    // Attaching null releases the held key and leaves the object empty.
    key.Attatch(nullptr);
    EXPECT_EQ(key.GetKey(), nullptr);
    EXPECT_EQ(releases_of(opened), 1);
}

TEST_F(KeyHolder, CopyAssignmentSharesTheKey)
{
    CKeywright source(scratch, "Sub", KEY_READ);
    CKeywright target(scratch, "Sub\\Deeper", KEY_READ);
    const HKEY previous = target.GetKey();
    const HKEY shared = source.GetKey();
    recorder().clear();

    // Assignment returns the target itself. Target and source end up holding the same handle
    // value, made without any open or duplicate call. The only call is the close of the target's
    // previous key.
    CKeywright& result = (target = source);
    EXPECT_EQ(&result, &target);
    EXPECT_EQ(target.GetKey(), shared);
    EXPECT_EQ(source.GetKey(), shared);
    EXPECT_EQ(recorder().functions(), Calls{"RegCloseKey"});
    EXPECT_EQ(releases_of(previous), 1);

    target = target;  // self-assignment changes nothing
    target = source;  // nor does assigning the key already shared
    EXPECT_EQ(recorder().functions(), Calls{"RegCloseKey"});
    EXPECT_TRUE(is_open(shared));

    CKeywright empty;
    // Assigning an empty object drops the target's share of the key without closing it, because
    // the source still holds it.
    target = empty;
    EXPECT_EQ(target.GetKey(), nullptr);
    EXPECT_TRUE(is_open(shared));  // the source still holds it
}

// However the holders of a shared key let it go (closed, reassigned, given
// another key, destroyed), it is released exactly once, by the last of them.
TEST_F(KeyHolder, SharedKeyIsReleasedOnceInAnyOrder)
{
    using Action = std::function<void(std::unique_ptr<CKeywright>&)>;
    // Five ways a holder can let go of its key. Each is applied both as the first and as the last
    // release below.
    const std::pair<const char*, Action> ways[] = {
        {"Close", [](auto& k) { k->Close(); }},
        {"destroy", [](auto& k) { k.reset(); }},
        {"Attatch null", [](auto& k) { k->Attatch(nullptr); }},
        {"Open another", [this](auto& k) { k->Open(scratch, "Sub\\Deeper", KEY_READ); }},
        {"assign empty", [](auto& k) { *k = CKeywright(); }},
    };
    // Every ordered pair is run, the same way twice included, so 25 sequences in all. Each builds
    // its own objects and opens Sub afresh.
    for (const auto& [first_name, first_way] : ways) {
        for (const auto& [last_name, last_way] : ways) {
            auto a = std::make_unique<CKeywright>(scratch, "Sub", KEY_READ);
            auto b = std::make_unique<CKeywright>();
            auto c = std::make_unique<CKeywright>();
            const HKEY shared = a->GetKey();
            *b = *a;
            *c = *b;
            recorder().clear();
            // After the first way runs and c is destroyed, b is the last holder, so the handle
            // must still be open with no release recorded.
            first_way(a);
            c.reset();
            EXPECT_EQ(releases_of(shared), 0) << first_name << " then " << last_name;
            EXPECT_TRUE(is_open(shared)) << first_name << " then " << last_name;
            // The last holder's release is the single close of the shared handle. With "Open
            // another", b's new key is a different handle and is not counted here.
            last_way(b);
            EXPECT_EQ(releases_of(shared), 1) << first_name << " then " << last_name;
            EXPECT_FALSE(is_open(shared)) << first_name << " then " << last_name;
            // a and b have already let go, so destroying them must not close the shared handle a
            // second time.
            a.reset();
            b.reset();
            EXPECT_EQ(releases_of(shared), 1) << first_name << " then " << last_name;
        }
    }
}

// A fork while another thread shares a key between objects leaves the child
// objects that release their keys.
TEST_F(KeyHolder, ForkWhileAnotherThreadSharesKeys)
{
    // The test is skipped when the helper reports that forked children can hang under the
    // sanitizer's allocator, since such a hang would say nothing about CKeywright.
    if (!allocator_survives_fork_beside_threads())
        GTEST_SKIP() << "the sanitizer's allocator hangs children forked beside a busy thread";
    CKeywright base;
    base.Attatch(CKeywright::CreateKey(HKEY_CURRENT_USER, "Shared"));
    std::atomic<bool> stop{false};
    // The thread copies base into two objects and destroys them in a tight loop, so sharing state
    // is changing while the forks below happen.
    std::thread sharer([&] {
        while (!stop) {
            CKeywright first;
            first = base;
            CKeywright second;
            second = first;
        }
    });
    int stuck = 0;
    // The loop runs up to 200 forks and stops at the first child that fails to finish in time or
    // reports failure.
    for (int round = 0; round < 200 && stuck == 0; ++round) {
        // A child forked while the sharer was mid-update must still be able to create, adopt and
        // release a key of its own, then exit.
        const pid_t child = run_in_child([] {
            CKeywright own;
            own.Attatch(CKeywright::CreateKey(HKEY_CURRENT_USER, "Own"));
            return true;
        });
        if (wait_for(child, std::chrono::seconds(10)) != 0)
            ++stuck;
    }
    stop = true;
    sharer.join();
    EXPECT_EQ(stuck, 0) << "a child hung or failed";
}

TEST_F(KeyHolder, CreateKeyHandsTheKeyToTheCaller)
{
    // One CreateKey call creates both levels and returns the open handle. The caller owns it and
    // closes it below.
    const HKEY created = CKeywright::CreateKey(scratch, "New\\Levels");
    ASSERT_NE(created, nullptr);
    ASSERT_EQ(recorder().calls().size(), 1u);
    const RegistryCall& call = recorder().calls()[0];
    EXPECT_EQ(call.function, "RegCreateKeyA");
    EXPECT_EQ(call.key, scratch);
    EXPECT_EQ(call.name, "New\\Levels");
    EXPECT_EQ(call.size_in, 0u) << "the handle variable is null beforehand";
    EXPECT_TRUE(is_open(created));
    EXPECT_EQ(RegCloseKey(created), ERROR_SUCCESS);

    struct Refusal {
        const char* situation;
        HKEY parent;
        std::string name;
    };
    // Each of these comes back as a null handle rather than an exception. A 300-character
    // component exceeds the 255-character key name limit the listing test relies on.
    const Refusal refusals[] = {
        {"null parent", nullptr, "X"},
        {"made-up parent", made_up_handle(), "X"},
        {"leading separator", scratch, "\\X"},
        {"component too long", scratch, std::string(300, 'x')},
    };
    for (const auto& r : refusals)
        EXPECT_EQ(CKeywright::CreateKey(r.parent, r.name), nullptr) << r.situation;
}

TEST_F(KeyHolder, NamesReachTheServiceUpToTheirFirstNul)
{
    // The string holds 11 bytes with a NUL after "Sub". Names reach the service as C strings, so
    // only "Sub" is passed.
    CKeywright key(scratch, std::string("Sub\0ignored", 11), KEY_READ);
    EXPECT_EQ(recorder().calls()[0].name, "Sub");
    // An empty name is passed through as an empty string, and the constructor does not raise.
    CKeywright same(scratch, "", KEY_READ);
    EXPECT_EQ(recorder().calls()[1].name, "");
}

TEST(FailureException, FieldsAndCopies)
{
    // The constructor arguments run file, line, function, message, code. Negative line and code
    // values are kept as given.
    auto copy = std::make_unique<CXException>("", -7, "", "", -1);
    EXPECT_EQ(copy->GetFile(), "");
    EXPECT_EQ(copy->GetLine(), -7);
    EXPECT_EQ(copy->GetCode(), -1);

    auto original = std::make_unique<CXException>("file.cpp", 12, "CKeywright::Open", "Open key error", 2);
    // The copy's fields stay readable after the original is destroyed, so the copy does not depend
    // on the original's storage.
    copy = std::make_unique<CXException>(*original);
    original.reset();
    EXPECT_EQ(copy->GetFile(), "file.cpp");
    EXPECT_EQ(copy->GetLine(), 12);
    EXPECT_EQ(copy->GetFunction(), "CKeywright::Open");
    EXPECT_STREQ(copy->what(), "Open key error");
    EXPECT_EQ(copy->GetCode(), 2);
}

TEST_F(KeyHolder, EveryFailedOpenRaisesTheSameException)
{
    // The handle stays open after its key is deleted, which gives a parent that is a live handle
    // to a key that no longer exists.
    HKEY gone = create_key(scratch, "Gone");
    ASSERT_EQ(RegDeleteKeyA(scratch, "Gone"), ERROR_SUCCESS);
    // A missing subkey, a deleted parent and a null parent give different
    // statuses, and the same exception.
    const HKEY parents[] = {scratch, gone, nullptr};
    std::vector<CXException> raised;
    for (HKEY parent : parents) {
        try {
            CKeywright key(parent, "Absent", KEY_READ);
        } catch (const CXException& e) {
            // Each exception is stored by copy, so it outlives the catch block.
            raised.push_back(e);
        }
    }
    ASSERT_EQ(raised.size(), 3u);
    for (const auto& e : raised) {
        // All three failures raise from the same file and line, with the same function, message
        // and code.
        EXPECT_EQ(e.GetFile(), raised[0].GetFile());
        EXPECT_EQ(e.GetLine(), raised[0].GetLine());
        EXPECT_EQ(e.GetFunction(), "CKeywright::Open");
        EXPECT_STREQ(e.what(), "Open key error");
        EXPECT_EQ(e.GetCode(), 2);
    }
}

}  // namespace
