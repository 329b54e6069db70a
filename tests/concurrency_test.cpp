// Several processes with several threads each work on one store at once:
// creating, writing, reading, listing and deleting under shared keys and keys
// of their own. Only the statuses such races give on Windows may appear, no
// acknowledged write may be lost, and the whole run must end on its own.

#include "posix/registry_store.h"
#include "support/child_process.h"
#include "support/registry_helpers.h"
#include "support/temporary_directory.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <thread>

using namespace keywright::testing;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Three processes of four Worker threads each put twelve writers on one store at once, and all of
// them stop at the same deadline, run_time after the start.
constexpr int processes = 3;
constexpr int threads = 4;
constexpr auto run_time = std::chrono::seconds(4);

// One worker thread: its own key, and its share of the common ones.
class Worker {
public:
    // Each worker owns the key Race\Own\P<process>T<thread>, which no other thread writes, so
    // every write it was acknowledged can be checked exactly later; the seed fixes its sequence of
    // random choices.
    Worker(int process, int thread, unsigned seed)
        : own_path_("Race\\Own\\P" + std::to_string(process) + "T" + std::to_string(thread)), random_(seed)
    {
    }

    // Creates its own key once, then keeps picking one of seven operations until the deadline. If
    // the own key cannot be created, the error is recorded and the worker does nothing more.
    void run(Clock::time_point until)
    {
        HKEY own = nullptr;
        if (!expect("create own key", RegCreateKeyA(HKEY_CURRENT_USER, own_path_.c_str(), &own), {ERROR_SUCCESS}))
            return;
        for (unsigned step = 0; Clock::now() < until; ++step) {
            // pick(7) yields 0 to 6, and 6 falls to the default branch, so each operation gets an
            // equal one-in-seven share.
            switch (pick(7)) {
            case 0:
                write_own(own, step);
                break;
            case 1:
                read_own(own);
                break;
            case 2:
                write_shared(step);
                break;
            case 3:
                list_shared();
                break;
            case 4:
                create_churn();
                break;
            case 5:
                delete_churn();
                break;
            default:
                use_churn_handle();
                break;
            }
            // Counts every attempt, including those that returned early on an allowed failure.
            ++operations_;
        }
        RegCloseKey(own);
    }

    const std::string& own_path() const { return own_path_; }
    const std::map<std::string, std::string>& acknowledged() const { return acknowledged_; }
    const std::vector<std::string>& errors() const { return errors_; }
    unsigned long operations() const { return operations_; }

private:
    // Builds a uniform distribution over [0, n-1] on each call; callers pass n of at least 1, as n
    // - 1 would wrap for zero.
    unsigned pick(unsigned n) { return std::uniform_int_distribution<unsigned>(0, n - 1)(random_); }

    // A status outside `allowed` is recorded as an error. The result is true only for
    // ERROR_SUCCESS, so an allowed failure such as ERROR_FILE_NOT_FOUND is tolerated but still
    // tells the caller to stop.
    bool expect(const char* what, LONG status, std::initializer_list<LONG> allowed)
    {
        if (std::find(allowed.begin(), allowed.end(), status) != allowed.end())
            return status == ERROR_SUCCESS;
        errors_.push_back(own_path_ + ": " + what + " gave status " + std::to_string(status));
        return false;
    }

    void write_own(HKEY own, unsigned step)
    {
        // Only fifty names, so later writes overwrite earlier ones and acknowledged_ keeps the
        // last data for each name, which is what a read must see. The step number makes each
        // write's data differ, and the expected copy carries a trailing NUL, the form in which it
        // is compared with read_value's result.
        const std::string name = "n" + std::to_string(pick(50));
        const std::string data = own_path_ + "#" + std::to_string(step);
        if (expect("write own value", set_text(own, name.c_str(), data), {ERROR_SUCCESS}))
            acknowledged_[name] = data + '\0';
    }

    void read_own(HKEY own)
    {
        if (acknowledged_.empty())
            return;
        auto it = acknowledged_.begin();
        // Picks one acknowledged name at random; advancing through the map is linear, which stays
        // cheap for at most fifty entries.
        std::advance(it, pick(static_cast<unsigned>(acknowledged_.size())));
        LONG status = ERROR_SUCCESS;
        const std::string data = read_value(own, it->first.c_str(), nullptr, &status);
        // Only this thread writes its own key, so any difference from the last acknowledged data
        // means a write was lost or changed.
        if (expect("read own value", status, {ERROR_SUCCESS}) && data != it->second)
            errors_.push_back(own_path_ + ": " + it->first + " reads back changed");
    }

    void write_shared(unsigned step)
    {
        HKEY shared = nullptr;
        // The shared key is created on every call, so creations race with other threads' creations
        // of the same key; only success is allowed.
        if (!expect("create shared key", RegCreateKeyA(HKEY_CURRENT_USER, "Race\\Shared", &shared), {ERROR_SUCCESS}))
            return;
        expect("write shared value", set_text(shared, ("s" + std::to_string(pick(20))).c_str(), std::to_string(step)),
               {ERROR_SUCCESS});
        RegCloseKey(shared);
    }

    // Lists values of the shared key and subkeys of the churning one while
    // others change them: entries may come and go between steps, but every
    // listing ends with ERROR_NO_MORE_ITEMS.
    void list_shared()
    {
        list_to_end("Race\\Shared", [](HKEY key, DWORD i, char* name, DWORD* size) {
            return RegEnumValueA(key, i, name, size, nullptr, nullptr, nullptr, nullptr);
        });
        list_to_end("Race\\Churn", [](HKEY key, DWORD i, char* name, DWORD* size) {
            return RegEnumKeyExA(key, i, name, size, nullptr, nullptr, nullptr, nullptr);
        });
    }

    template <class Step>
    void list_to_end(const char* path, Step step)
    {
        HKEY key = nullptr;
        if (RegOpenKeyExA(HKEY_CURRENT_USER, path, 0, KEY_READ, &key) != ERROR_SUCCESS)
            return;  // not made yet
        char name[64];
        LONG status = ERROR_SUCCESS;
        // Steps until the first status that is not success, resetting size each time because the
        // call overwrites it. Any ending other than ERROR_NO_MORE_ITEMS is recorded as an error by
        // the expect call below.
        for (DWORD i = 0; status == ERROR_SUCCESS; ++i) {
            DWORD size = sizeof name;
            status = step(key, i, name, &size);
        }
        expect(path, status, {ERROR_NO_MORE_ITEMS});
        RegCloseKey(key);
    }

    // Eight names shared by every thread of every process, so creates, deletes and opens of them
    // collide often.
    std::string churn_path() { return "Race\\Churn\\C" + std::to_string(pick(8)); }

    void create_churn()
    {
        HKEY key = nullptr;
        if (!expect("create churning key", RegCreateKeyA(HKEY_CURRENT_USER, churn_path().c_str(), &key),
                    {ERROR_SUCCESS}))
            return;
        // Another thread may delete it before the write.
        expect("write churning key", set_text(key, "v", "x"), {ERROR_SUCCESS, ERROR_KEY_DELETED});
        RegCloseKey(key);
    }

    void delete_churn()
    {
        // Another thread may have deleted the key first, hence ERROR_FILE_NOT_FOUND is allowed.
        expect("delete churning key", RegDeleteKeyA(HKEY_CURRENT_USER, churn_path().c_str()),
               {ERROR_SUCCESS, ERROR_FILE_NOT_FOUND});
    }

    void use_churn_handle()
    {
        HKEY key = nullptr;
        // The key may be absent; once opened, it may be deleted before the read, or may not yet
        // hold "v" if its creator has not written it.
        if (!expect("open churning key", RegOpenKeyExA(HKEY_CURRENT_USER, churn_path().c_str(), 0, KEY_READ, &key),
                    {ERROR_SUCCESS, ERROR_FILE_NOT_FOUND}))
            return;
        DWORD size = 0;
        expect("read churning key", RegQueryValueExA(key, "v", nullptr, nullptr, nullptr, &size),
               {ERROR_SUCCESS, ERROR_FILE_NOT_FOUND, ERROR_KEY_DELETED});
        RegCloseKey(key);
    }

    std::string own_path_;
    std::mt19937 random_;
    std::map<std::string, std::string> acknowledged_;
    std::vector<std::string> errors_;
    unsigned long operations_ = 0;
};

// One process: its threads run, then it writes what they were acknowledged
// (one "key<TAB>name<TAB>data" line each) and how many operations it did.
bool run_process(int process, const fs::path& report, Clock::time_point until)
{
    // Seeds are process * 7919 + t, e.g. 7921 for process 1, thread 2; with t below 4 every thread
    // of the run gets its own seed.
    std::vector<Worker> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back(process, t, static_cast<unsigned>(process * 7919 + t));
    std::vector<std::thread> running;
    for (auto& worker : workers)
        running.emplace_back([&worker, until] { worker.run(until); });
    for (auto& thread : running)
        thread.join();

    std::ofstream out(report);
    bool clean = true;
    unsigned long operations = 0;
    for (const auto& worker : workers) {
        for (const auto& error : worker.errors()) {
            std::fprintf(stderr, "%s\n", error.c_str());
            clean = false;
        }
        for (const auto& [name, data] : worker.acknowledged())
            out << worker.own_path() << '\t' << name << '\t' << data.substr(0, data.size() - 1) << '\n';
        operations += worker.operations();
    }
    // The count goes on a line whose first field is "#operations", which the reader tells apart
    // from key paths.
    out << "#operations\t" << operations << '\n';
    // The process reports failure if any worker recorded an error or the report could not be
    // flushed.
    return clean && static_cast<bool>(out.flush());
}

TEST(Concurrency, ProcessesAndThreadsRaceWithoutLoss)
{
    ASSERT_EQ(keywright::registry::use_store(":memory:"), ERROR_SUCCESS);
    const TemporaryDirectory dir("race");
    const std::string store = (dir / "registry.db").string();

    // One deadline, computed before any child starts, is given to every child so all of them stop
    // together.
    const auto until = Clock::now() + run_time;
    std::vector<pid_t> children;
    for (int p = 0; p < processes; ++p) {
        const fs::path report = dir / ("report" + std::to_string(p));
        children.push_back(spawn_on_store(store, [p, report, until] { return run_process(p, report, until); }));
    }
    // A child has ten times the run time, 40 seconds, before it counts as hung.
    for (pid_t child : children)
        EXPECT_EQ(wait_for(child, std::chrono::duration_cast<std::chrono::milliseconds>(run_time) * 10), 0)
            << "a process failed, crashed or hung";

    // Every acknowledged write, read back by a process that did not make it.
    ASSERT_EQ(keywright::registry::use_store(store), ERROR_SUCCESS);
    unsigned long checked = 0, operations = 0;
    for (int p = 0; p < processes; ++p) {
        std::ifstream in(dir / ("report" + std::to_string(p)));
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string key_path, name, data;
            std::getline(fields, key_path, '\t');
            std::getline(fields, name, '\t');
            std::getline(fields, data);
            // The operations line carries its count in the second field, which was read into name.
            if (key_path == "#operations") {
                operations += std::stoul(name);
                continue;
            }
            // The key is opened by this process, which made none of the writes, so a match shows
            // each acknowledged write reached the shared store.
            HKEY key = open_key(HKEY_CURRENT_USER, key_path.c_str(), KEY_READ);
            EXPECT_EQ(read_value(key, name.c_str()), data + '\0') << key_path << "\\" << name;
            RegCloseKey(key);
            ++checked;
        }
    }
    std::printf("%d processes x %d threads x %lld s: %lu operations, %lu acknowledged writes checked\n", processes,
                threads, static_cast<long long>(run_time.count()), operations, checked);
    // At least one write must have been checked, so a run that wrote nothing cannot pass.
    EXPECT_GT(checked, 0u);
    keywright::registry::use_store(":memory:");
}

}  // namespace
