// Watches on keys (watch_key), on a store file:
//
//  - CommitToWake: another process sets a value in a watched key; the time
//    from its commit returning there to the watch's descriptor being readable
//    here, as percentiles (p50_us, p99_us).
//  - WriteWithWatchers/N: this process sets values in a key while N watches
//    of N other keys are armed, each of which the service reads again at
//    every commit; the time per write.

#include "bench_stores.h"
#include "foreign_writer.h"

#include <benchmark/benchmark.h>

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <string>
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

void WriteWithWatchers(benchmark::State& state)
{
    const auto watchers = static_cast<int>(state.range(0));
    use_store_or_fail(data_dir() / "watched.db");
    std::vector<int> watches;
    for (int i = 0; i < watchers; ++i) {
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
    HKEY written = nullptr;
    RegCreateKeyA(HKEY_CURRENT_USER, "Software\\KeywrightBench\\Written", &written);
    DWORD count = 0;
    for (auto _ : state) {
        ++count;
        RegSetValueExA(written, "Count", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&count), sizeof count);
    }
    RegCloseKey(written);
    for (const int watch : watches)
        keywright::registry::end_key_watch(watch);
    state.counters["watches"] = static_cast<double>(watches.size());
}

const int registered = [] {
    benchmark::RegisterBenchmark("CommitToWake", CommitToWake)->Iterations(2000)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("WriteWithWatchers", WriteWithWatchers)
        ->Arg(0)
        ->Arg(100)
        ->Unit(benchmark::kMicrosecond);
    return 0;
}();

}  // namespace
