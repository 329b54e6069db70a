// The store shared: with other threads of this process and with other
// processes, whose commits this process must notice.
//
//  - ReadsBesideWriter/SIZE: reads of a cached value, one every 50
//    microseconds, while another thread writes values of SIZE bytes in a
//    loop; the latency percentiles.
//  - FirstReadAfterForeignCommit/N: the first read after another process
//    committed, with N values read (and so cached) before.
//    BareFirstReadAfterForeignCommit/N: the same read straight through SQLite
//    (bare_read.h), the least that read costs.
//  - PointReadAfterForeignCommit/N: the first read after another process
//    committed, in a key of N values of which this process read many
//    (spread over the whole key) since the commit before.
//  - ListStepAfterForeignCommit/INDEX: one listing step at INDEX in a key of
//    a million values, each right after another process committed.
//  - ListBesideOwnWrites/N/WRITES: a listing of N values, with a value
//    written elsewhere after each step (WRITES 1) or not (0); the time per
//    step, the writes left out.
//  - WorkingSet/N/PERIOD: reads of a working set of N cached values, over and
//    over, while another process commits to another key every PERIOD ms (0:
//    nobody commits); reads per second.
//  - PointReadMissing/N: reading a value that does not exist, in a key of N values.
//  - DeleteTree/N/BATCH: deleting a tree of N keys through the C++17 layer,
//    key by key or in one batch.

#include "bare_read.h"
#include "bench_stores.h"
#include "foreign_writer.h"
#include "keywright/key.h"

#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using keywright::bench::bench_path;
using keywright::bench::data_dir;
using keywright::bench::ForeignWriter;
using keywright::bench::use_scale_store;
using keywright::bench::use_store_or_fail;

const BYTE* bytes_of(const std::string& text)
{
    return reinterpret_cast<const BYTE*>(text.data());
}

double seconds_of(Clock::duration duration)
{
    return std::chrono::duration<double>(duration).count();
}

void ReadsBesideWriter(benchmark::State& state)
{
    const auto size = static_cast<std::size_t>(state.range(0));
    use_store_or_fail(data_dir() / "sharing.db");
    keywright::key reads = keywright::create(HKEY_CURRENT_USER, "Software\\KeywrightBench\\Reads");
    reads.set_dword("Value", 7);
    const keywright::key writes = keywright::create(HKEY_CURRENT_USER, "Software\\KeywrightBench\\Writes");
    std::atomic<bool> stop{false};
    std::atomic<long> written{0};
    std::thread writer([&] {
        std::string data(size, 'w');
        while (!stop.load()) {
            ++data[0];
            RegSetValueExA(writes.get(), "Data", 0, REG_BINARY, bytes_of(data), static_cast<DWORD>(size));
            ++written;
        }
    });
    // A read every 50 microseconds, as a program that reads now and then
    // does: each meets the writer wherever it happens to be.
    std::vector<double> latencies;
    for (auto _ : state) {
        const auto end = Clock::now() + std::chrono::seconds(3);
        for (auto next = Clock::now(); next < end; next += std::chrono::microseconds(50)) {
            while (Clock::now() < next) {}
            const auto start = Clock::now();
            DWORD value = 0, bytes = sizeof value;
            RegQueryValueExA(reads.get(), "Value", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &bytes);
            latencies.push_back(seconds_of(Clock::now() - start) * 1e6);
            next = std::max(next, Clock::now());
        }
    }
    stop = true;
    writer.join();
    writes.delete_value("Data");
    std::sort(latencies.begin(), latencies.end());
    auto percentile = [&](double p) { return latencies[static_cast<std::size_t>(p * (latencies.size() - 1))]; };
    state.counters["p50_us"] = percentile(0.5);
    state.counters["p99_us"] = percentile(0.99);
    state.counters["max_us"] = latencies.back();
    state.counters["reads"] = static_cast<double>(latencies.size());
    state.counters["writes"] = static_cast<double>(written.load());
}

// A store of its own (`store`, made at the first run and kept) with a key
// `key_name` of `count` values, each named in `names`.
keywright::key key_of_values(const fs::path& store, const char* key_name, long count, std::vector<std::string>& names)
{
    const bool made = fs::exists(store);
    use_store_or_fail(store);
    keywright::key key = keywright::create(HKEY_CURRENT_USER, std::string("Software\\KeywrightBench\\") + key_name);
    for (long i = 0; i < count; ++i)
        names.push_back("value" + std::to_string(i));
    if (!made) {
        keywright::registry::begin_batch();
        for (const std::string& name : names)
            key.set_dword(name, 1);
        keywright::registry::end_batch(true);
    }
    return key;
}

// With `bare`, the read measured goes straight through SQLite (bare_read.h):
// what any first read costs, beside what the registry's costs.
void FirstReadAfterForeignCommit(benchmark::State& state, bool bare)
{
    const long cached = state.range(0);
    const fs::path store = data_dir() / ("cached-" + std::to_string(cached) + ".db");
    std::vector<std::string> names;
    const keywright::key key = key_of_values(store, "Cached", cached, names);
    ForeignWriter foreign(store);
    std::optional<keywright::bench::BareRead> bare_read;
    if (bare)
        bare_read.emplace(store.string(), "Cached");
    const std::string& asked = names[static_cast<std::size_t>(cached / 2)];
    std::size_t value = 0;
    for (auto _ : state) {
        for (const std::string& name : names)
            value += key.get_dword(name);
        foreign.commit();
        const auto start = Clock::now();
        value += bare ? bare_read->read(asked) : key.get_dword(asked);
        state.SetIterationTime(seconds_of(Clock::now() - start));
    }
    benchmark::DoNotOptimize(value);
}

void PointReadAfterForeignCommit(benchmark::State& state)
{
    const long size = state.range(0);
    const fs::path store = use_scale_store(size, false);
    const keywright::key key = keywright::open(HKEY_CURRENT_USER, std::string(bench_path) + "\\Values");
    ForeignWriter foreign(store);
    DWORD value = 0;
    unsigned long i = 0;
    const auto read_next = [&] {
        value += key.get_dword("entry" + std::to_string(i % static_cast<unsigned long>(size)));
        i += 7919;  // reads spread over the whole key
    };
    for (auto _ : state) {
        for (int read = 0; read < 20000; ++read)
            read_next();
        foreign.commit();
        const auto start = Clock::now();
        read_next();
        state.SetIterationTime(seconds_of(Clock::now() - start));
    }
    benchmark::DoNotOptimize(value);
}

void ListStepAfterForeignCommit(benchmark::State& state)
{
    const auto first = static_cast<DWORD>(state.range(0));
    const fs::path store = use_scale_store(1000000, false);
    const keywright::key key = keywright::open(HKEY_CURRENT_USER, std::string(bench_path) + "\\Values");
    ForeignWriter foreign(store);
    char name[256];
    DWORD index = first;
    // A fresh handle finds its first index by counting; the steps after it
    // continue from where it stands.
    DWORD capacity = sizeof name;
    RegEnumValueA(key.get(), index++, name, &capacity, nullptr, nullptr, nullptr, nullptr);
    for (auto _ : state) {
        foreign.commit();
        capacity = sizeof name;
        const auto start = Clock::now();
        RegEnumValueA(key.get(), index++, name, &capacity, nullptr, nullptr, nullptr, nullptr);
        state.SetIterationTime(seconds_of(Clock::now() - start));
    }
}

void ListBesideOwnWrites(benchmark::State& state)
{
    const long size = state.range(0);
    const bool writing = state.range(1) != 0;
    use_scale_store(size, false);
    const keywright::key key = keywright::open(HKEY_CURRENT_USER, std::string(bench_path) + "\\Values");
    const keywright::key elsewhere = keywright::create(HKEY_CURRENT_USER, "Software\\KeywrightBench\\Elsewhere");
    char name[256];
    BYTE data[64];
    std::int64_t steps = 0;
    for (auto _ : state) {
        Clock::duration listing{};
        for (DWORD index = 0;; ++index) {
            DWORD capacity = sizeof name, bytes = sizeof data;
            const auto start = Clock::now();
            const LONG status = RegEnumValueA(key.get(), index, name, &capacity, nullptr, nullptr, data, &bytes);
            listing += Clock::now() - start;
            if (status != ERROR_SUCCESS)
                break;
            ++steps;
            if (writing)
                elsewhere.set_dword("Written", index);
        }
        state.SetIterationTime(seconds_of(listing));
    }
    state.SetItemsProcessed(steps);
}

void PointReadMissing(benchmark::State& state)
{
    const long size = state.range(0);
    use_scale_store(size, false);
    const keywright::key key = keywright::open(HKEY_CURRENT_USER, std::string(bench_path) + "\\Values");
    unsigned long i = 0;
    for (auto _ : state) {
        const std::string name = "missing" + std::to_string(i++ % 100000);
        benchmark::DoNotOptimize(RegQueryValueExA(key.get(), name.c_str(), nullptr, nullptr, nullptr, nullptr));
    }
}

// A tree of `count` keys: 100 subkeys, each with its share of leaves.
void make_tree(const keywright::key& root, long count)
{
    keywright::registry::begin_batch();
    for (long made = 0, branch = 0; made < count; ++branch) {
        const keywright::key sub = root.create("Branch" + std::to_string(branch));
        ++made;
        for (long leaf = 0; leaf < count / 100 && made < count; ++leaf, ++made)
            sub.create("Leaf" + std::to_string(leaf));
    }
    keywright::registry::end_batch(true);
}

void DeleteTree(benchmark::State& state)
{
    const long count = state.range(0);
    const bool batch = state.range(1) != 0;
    use_store_or_fail(data_dir() / "delete-tree.db");
    const keywright::key parent = keywright::create(HKEY_CURRENT_USER, "Software\\KeywrightBench");
    for (auto _ : state) {
        state.PauseTiming();
        parent.delete_tree("Tree");
        make_tree(parent.create("Tree"), count);
        state.ResumeTiming();
        if (batch)
            keywright::registry::begin_batch();
        parent.delete_tree("Tree");
        if (batch)
            keywright::registry::end_batch(true);
    }
    state.SetItemsProcessed(state.iterations() * count);
}

void WorkingSet(benchmark::State& state)
{
    const long count = state.range(0);
    const auto period = std::chrono::milliseconds(state.range(1));
    const fs::path store = data_dir() / ("working-set-" + std::to_string(count) + ".db");
    std::vector<std::string> names;
    const keywright::key key = key_of_values(store, "WorkingSet", count, names);
    ForeignWriter foreign(store);
    std::atomic<bool> stop{false};
    std::thread committer([&] {
        while (period.count() > 0 && !stop.load()) {
            foreign.commit();
            std::this_thread::sleep_for(period);
        }
    });
    std::size_t value = 0;
    for (auto _ : state) {
        for (const std::string& name : names)
            value += key.get_dword(name);
    }
    stop = true;
    committer.join();
    benchmark::DoNotOptimize(value);
    state.SetItemsProcessed(state.iterations() * count);
}

const int registered = [] {
    benchmark::RegisterBenchmark("ReadsBesideWriter", ReadsBesideWriter)
        ->Arg(4096)
        ->Arg(200 << 20)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    for (const bool bare : {false, true}) {
        benchmark::RegisterBenchmark(bare ? "BareFirstReadAfterForeignCommit" : "FirstReadAfterForeignCommit",
                                     FirstReadAfterForeignCommit, bare)
            ->Arg(10)
            ->Arg(30000)
            ->Iterations(30)
            ->UseManualTime()
            ->Unit(benchmark::kMicrosecond);
    }
    benchmark::RegisterBenchmark("PointReadAfterForeignCommit", PointReadAfterForeignCommit)
        ->Arg(1000000)
        ->Iterations(20)
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("ListStepAfterForeignCommit", ListStepAfterForeignCommit)
        ->Arg(1000)
        ->Arg(900000)
        ->Iterations(100)
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("ListBesideOwnWrites", ListBesideOwnWrites)
        ->Args({20000, 0})
        ->Args({20000, 1})
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("WorkingSet", WorkingSet)
        ->Args({25000, 0})
        ->Args({25000, 10})
        ->MinTime(2)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("PointReadMissing", PointReadMissing)->Arg(10)->Arg(1000000);
    benchmark::RegisterBenchmark("DeleteTree", DeleteTree)
        ->Args({100000, 0})
        ->Args({100000, 1})
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    return 0;
}();

}  // namespace
