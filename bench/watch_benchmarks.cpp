// Watches on keys (watch_key), on a store file:
//
//  - CommitToWake: another process sets a value in a watched key; the time
//    from its commit returning there to the watch's descriptor being readable
//    here, as percentiles (p50_us, p99_us).
//  - WriteWithWatchers/N/ELSEWHERE: this process sets values in a key while
//    N watches of N other keys are armed, each of which the service reads
//    again at every commit, in this process (ELSEWHERE 0) or in another
//    (1); the time per write.
//  - IdleWatches/N: N watches armed in this process, and then nothing for
//    ten seconds; the CPU time the whole process used meanwhile (cpu_ms),
//    its listener thread included.

#include "bench_stores.h"
#include "foreign_writer.h"

#include <benchmark/benchmark.h>

#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using keywright::bench::data_dir;
using keywright::bench::ForeignWriter;
using keywright::bench::use_store_or_fail;

const char* const foreign_key = "Software\\KeywrightBench\\Foreign";

void wait_readable(int descriptor)
{
    pollfd ready{descriptor, POLLIN, 0};
    while (::poll(&ready, 1, -1) != 1) {}
}

void CommitToWake(benchmark::State& state)
{
    const auto store = data_dir() / "watched.db";
    use_store_or_fail(store);
    HKEY key = nullptr;
    RegCreateKeyA(HKEY_CURRENT_USER, foreign_key, &key);
    int watch = -1;
    if (keywright::registry::watch_key(key, false, REG_NOTIFY_CHANGE_LAST_SET, watch) != ERROR_SUCCESS) {
        state.SkipWithError("watch_key failed");
        return;
    }
    ForeignWriter foreign(store);
    std::vector<double> latencies;
    for (auto _ : state) {
        foreign.ask();
        wait_readable(watch);
        const auto woken = Clock::now();
        const auto committed = foreign.committed();
        latencies.push_back(std::chrono::duration<double, std::micro>(woken - committed).count());
        keywright::registry::rearm_key_watch(watch);
    }
    keywright::registry::end_key_watch(watch);
    RegCloseKey(key);
    std::sort(latencies.begin(), latencies.end());
    auto percentile = [&](double p) { return latencies[static_cast<std::size_t>(p * (latencies.size() - 1))]; };
    state.counters["p50_us"] = percentile(0.5);
    state.counters["p99_us"] = percentile(0.99);
}

// Arms `count` watches, each on a key of its own holding a value.
std::vector<int> arm_watches(int count)
{
    std::vector<int> watches;
    for (int i = 0; i < count; ++i) {
        HKEY watched = nullptr;
        RegCreateKeyA(HKEY_CURRENT_USER, ("Software\\KeywrightBench\\Watched\\Key" + std::to_string(i)).c_str(),
                      &watched);
        RegSetValueExA(watched, "Value", 0, REG_SZ, reinterpret_cast<const BYTE*>("data"), 5);
        int watch = -1;
        if (keywright::registry::watch_key(watched, false, REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET,
                                           watch) == ERROR_SUCCESS)
            watches.push_back(watch);
        RegCloseKey(watched);
    }
    return watches;
}

// Another process that arms watches and keeps them until it is let go,
// talking with this one over a socket pair.
class ForeignWatcher {
public:
    ForeignWatcher(const std::filesystem::path& store, int count)
    {
        int ends[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
            std::abort();
        pid_ = fork();
        const int mine = ends[pid_ == 0 ? 1 : 0];
        close(ends[pid_ == 0 ? 0 : 1]);
        char byte = 'r';
        if (pid_ == 0) {
            const bool armed = keywright::registry::use_store(store.string()) == ERROR_SUCCESS &&
                               static_cast<int>(arm_watches(count).size()) == count;
            // Tells it is ready, then waits until the other end is closed.
            if (!armed || write(mine, &byte, 1) != 1)
                _exit(1);
            while (read(mine, &byte, 1) > 0) {}
            _exit(0);
        }
        if (read(mine, &byte, 1) != 1)
            std::abort();
        socket_ = mine;
    }
    ~ForeignWatcher()
    {
        close(socket_);
        waitpid(pid_, nullptr, 0);
    }
    ForeignWatcher(const ForeignWatcher&) = delete;
    ForeignWatcher& operator=(const ForeignWatcher&) = delete;

private:
    int socket_ = -1;
    pid_t pid_ = -1;
};

void WriteWithWatchers(benchmark::State& state)
{
    const auto count = static_cast<int>(state.range(0));
    const bool elsewhere = state.range(1) != 0;
    const auto store = data_dir() / "watched.db";
    use_store_or_fail(store);
    // The other process is made before this one's writing handle.
    std::unique_ptr<ForeignWatcher> foreign;
    if (elsewhere)
        foreign = std::make_unique<ForeignWatcher>(store, count);
    const std::vector<int> watches = elsewhere ? std::vector<int>() : arm_watches(count);
    HKEY written = nullptr;
    RegCreateKeyA(HKEY_CURRENT_USER, "Software\\KeywrightBench\\Written", &written);
    DWORD value = 0;
    for (auto _ : state) {
        ++value;
        RegSetValueExA(written, "Count", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    }
    RegCloseKey(written);
    for (const int watch : watches)
        keywright::registry::end_key_watch(watch);
}

// User and system time of every thread of this process, in milliseconds.
double process_cpu_ms()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval& time) { return time.tv_sec * 1000.0 + time.tv_usec / 1000.0; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

void IdleWatches(benchmark::State& state)
{
    use_store_or_fail(data_dir() / "watched.db");
    const std::vector<int> watches = arm_watches(static_cast<int>(state.range(0)));
    double used = 0;
    for (auto _ : state) {
        const double before = process_cpu_ms();
        std::this_thread::sleep_for(std::chrono::seconds(10));
        used = process_cpu_ms() - before;
    }
    state.counters["cpu_ms"] = used;
    state.counters["watches"] = static_cast<double>(watches.size());
    for (const int watch : watches)
        keywright::registry::end_key_watch(watch);
}

const int registered = [] {
    benchmark::RegisterBenchmark("CommitToWake", CommitToWake)->Iterations(2000)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("WriteWithWatchers", WriteWithWatchers)
        ->Args({0, 0})
        ->Args({100, 0})
        ->Args({100, 1})
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("IdleWatches", IdleWatches)->Arg(1000)->Iterations(1)->UseRealTime();
    return 0;
}();

}  // namespace
