// Google Benchmark programs for our registry service and the class over it.
//
//  - Operation/<name>/{class,raw}: each operation through CKeywright and
//    through the raw calls, on a store file of its own.
//  - Layer/<name>/{layer,raw}: the same for the header-only layer.
//  - ListValues/N and ListSubkeys/N: one listing step (time per entry) in a key
//    of N values or subkeys, N from 1k to 1M (100k for subkeys).
//  - PointRead/N: reading one value in a key of N values; reports the
//    process's peak resident memory.
//  - QueryInfo/N: what a key of N values holds (RegQueryInfoKeyA), asked
//    again of an unchanged key; QueryInfoAfterWrite/N: asked after each
//    overwrite of one of its values, with the last-write time (a walk of the
//    values' times) and QueryInfoAfterWriteNoTime/N without it (the key row
//    alone). Each reports the time of the question alone, not the write's.
//    QueryInfoAfterLongestDeleted/N: the same without the time, on a copy of
//    the key whose longest value was deleted first (the key row no longer
//    knows its longest lengths); its counter first_ms is the first question,
//    which measures the key.
//  - LargeValueReads/N: reading each of N values of 60 KiB once; reports the
//    process's resident memory after, and how much it grew.
//  - ListingHandles/N: N handles open on one key, each one step into a
//    listing of its values; reports how much resident memory grew.
//  - sharing_benchmarks.cpp: the store shared with other threads and processes.
//  - watch_benchmarks.cpp: watches on keys, woken by another process's commits.
//
// Data sets are made by the benchmark in KEYWRIGHT_BENCH_DATA (default: a
// folder in /tmp), once per size, and kept for later runs.

#include "bench_stores.h"
#include "layer_operations.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sys/resource.h>
#include <unistd.h>

#include <vector>

namespace {

namespace fs = std::filesystem;
using keywright::bench::data_dir;
using keywright::bench::use_scale_store;
using keywright::bench::use_store_or_fail;
using keywright::bench::Workspace;

void report_memory(benchmark::State& state)
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["max_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// The process's resident memory now, in MiB.
double resident_mib()
{
    long pages = 0, resident = 0;
    if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(statm);
    }
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

void Operation(benchmark::State& state, const keywright::bench::Operation& op, bool through_class)
{
    use_store_or_fail(data_dir() / "operations.db");
    keywright::bench::make_bench_key(100);
    Workspace w;
    keywright::bench::open_workspace(w, 100);
    const auto form = through_class ? op.through_class : op.raw;
    std::int64_t steps = 0;
    for (auto _ : state)
        steps += static_cast<std::int64_t>(form(w));
    state.SetItemsProcessed(steps);
    state.counters["ns_per_step"] =
        benchmark::Counter(static_cast<double>(steps), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// One listing step at a time, wrapping round at the end of the key.
void Listing(benchmark::State& state, bool subkeys)
{
    const long size = state.range(0);
    use_scale_store(size, subkeys);
    CKeywright root(HKEY_CURRENT_USER, keywright::bench::bench_path, KEY_READ);
    CKeywright key(root.GetKey(), subkeys ? "Subkeys" : "Values", KEY_READ);
    char name[1024], data[1024];
    unsigned long type = 0, index = 0;
    for (auto _ : state) {
        const bool listed = subkeys ? key.EnumSubKey(index, name) : key.EnumValue(index, name, data, &type);
        index = listed ? index + 1 : 0;
    }
    state.SetItemsProcessed(state.iterations());
    report_memory(state);
}

void PointRead(benchmark::State& state)
{
    const long size = state.range(0);
    use_scale_store(size, false);
    CKeywright root(HKEY_CURRENT_USER, keywright::bench::bench_path, KEY_READ);
    CKeywright key(root.GetKey(), "Values", KEY_READ);
    unsigned long number = 0, i = 0;
    const unsigned long stride = 7919;  // reads spread over the whole key
    for (auto _ : state) {
        key.GetValue("entry" + std::to_string(i % static_cast<unsigned long>(size)), number);
        i += stride;
    }
    benchmark::DoNotOptimize(number);
    report_memory(state);
}

void PointWrite(benchmark::State& state)
{
    const long size = state.range(0);
    use_scale_store(size, false);
    CKeywright root(HKEY_CURRENT_USER, keywright::bench::bench_path, KEY_READ);
    CKeywright key(root.GetKey(), "Values", KEY_ALL_ACCESS);
    const unsigned char data[4] = {4, 3, 2, 1};
    unsigned long i = 0;
    for (auto _ : state) {
        key.SetValue("entry" + std::to_string(i % static_cast<unsigned long>(size)), data, 4, REG_DWORD);
        i += 7919;
    }
}

enum class InfoAsked { unchanged, after_write, after_write_without_time, after_longest_deleted };

// A fresh copy of the store of `size` values: what a benchmark changes in it
// stays out of the kept data set.
void use_scale_store_copy(long size)
{
    const fs::path kept = use_scale_store(size, false);
    use_store_or_fail(":memory:");
    const fs::path copy = data_dir() / ("copy-of-" + kept.filename().string());
    for (const char* suffix : {"", "-wal", "-shm"})
        fs::remove(copy.string() + suffix);
    fs::copy_file(kept, copy);
    if (fs::exists(kept.string() + "-wal"))
        fs::copy_file(kept.string() + "-wal", copy.string() + "-wal");
    use_store_or_fail(copy);
}

void QueryInfo(benchmark::State& state, InfoAsked asked)
{
    const long size = state.range(0);
    const bool longest_deleted = asked == InfoAsked::after_longest_deleted;
    if (longest_deleted)
        use_scale_store_copy(size);
    else
        use_scale_store(size, false);
    CKeywright root(HKEY_CURRENT_USER, keywright::bench::bench_path, KEY_READ);
    CKeywright key(root.GetKey(), "Values", KEY_ALL_ACCESS);
    const unsigned char data[4] = {4, 3, 2, 1};
    if (longest_deleted) {
        key.SetValue("longer than any other name", data, 4, REG_DWORD);
        RegDeleteValueA(key.GetKey(), "longer than any other name");
    }
    DWORD values = 0, longest_name = 0, longest_data = 0;
    FILETIME written{};
    FILETIME* time = asked == InfoAsked::after_write_without_time || longest_deleted ? nullptr : &written;
    const auto ask = [&] {
        const auto start = std::chrono::steady_clock::now();
        RegQueryInfoKeyA(key.GetKey(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, &longest_name,
                         &longest_data, nullptr, time);
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    if (longest_deleted)
        state.counters["first_ms"] = 1000 * ask();
    for (auto _ : state) {
        if (asked != InfoAsked::unchanged)
            key.SetValue("entry0", data, 4, REG_DWORD);
        state.SetIterationTime(ask());
    }
    if (values != static_cast<DWORD>(size))
        state.SkipWithError("the key holds another number of values");
    benchmark::DoNotOptimize(longest_data);
}

void LargeValueReads(benchmark::State& state)
{
    constexpr std::size_t value_size = 60 * 1024;
    const long count = state.range(0);
    const fs::path path = data_dir() / ("large-values-" + std::to_string(count) + ".db");
    const bool made = fs::exists(path);
    use_store_or_fail(path);
    CKeywright key;
    key.Attatch(CKeywright::CreateKey(HKEY_CURRENT_USER, "Software\\KeywrightBench\\Large"));
    if (!made) {
        const std::string data(value_size, 'v');
        keywright::registry::begin_batch();
        for (long i = 0; i < count; ++i)
            key.SetValue("large" + std::to_string(i), reinterpret_cast<const unsigned char*>(data.data()), value_size,
                         REG_BINARY);
        keywright::registry::end_batch(true);
    }
    std::vector<unsigned char> buffer(value_size);
    const double before = resident_mib();
    for (auto _ : state) {
        for (long i = 0; i < count; ++i) {
            unsigned long size = value_size;
            key.GetValue("large" + std::to_string(i), buffer.data(), size);
        }
    }
    state.SetItemsProcessed(state.iterations() * count);
    state.counters["rss_MiB"] = resident_mib();
    state.counters["rss_growth_MiB"] = resident_mib() - before;
}

// Registers "<group>/<name>/<form>" and "<group>/<name>/raw" for each operation.
void register_operations(const std::string& group, const std::vector<keywright::bench::Operation>& operations,
                         const std::string& form)
{
    for (const auto& op : operations) {
        for (const bool through_form : {true, false}) {
            const std::string name = group + "/" + op.name + "/" + (through_form ? form : "raw");
            benchmark::RegisterBenchmark(name.c_str(), Operation, op, through_form);
        }
    }
}

void ListingHandles(benchmark::State& state)
{
    const long count = state.range(0);
    use_store_or_fail(data_dir() / "listing-handles.db");
    CKeywright key;
    key.Attatch(CKeywright::CreateKey(HKEY_CURRENT_USER, "Software\\KeywrightBench\\Windows"));
    const std::string data(1000, 'v');
    for (int i = 0; i < 64; ++i)
        key.SetValue("value" + std::to_string(i), reinterpret_cast<const unsigned char*>(data.data()), 1000,
                     REG_BINARY);
    const double before = resident_mib();
    std::vector<CKeywright> handles(static_cast<std::size_t>(count));
    for (auto _ : state) {
        char name[1024], value[1024];
        unsigned long type = 0;
        for (CKeywright& handle : handles) {
            handle.Open(key.GetKey(), "", KEY_READ);
            handle.EnumValue(0, name, value, &type);
        }
    }
    state.counters["rss_growth_MiB"] = resident_mib() - before;
}

const int registered = [] {
    register_operations("Operation", keywright::bench::operations(), "class");
    register_operations("Layer", keywright::bench::layer_operations(), "layer");
    benchmark::RegisterBenchmark("ListValues", Listing, false)->Arg(100)->RangeMultiplier(10)->Range(1000, 1000000);
    benchmark::RegisterBenchmark("ListSubkeys", Listing, true)->Arg(100)->RangeMultiplier(10)->Range(1000, 100000);
    benchmark::RegisterBenchmark("PointRead", PointRead)->Arg(10)->Arg(100)->Arg(1000)->Arg(1000000);
    benchmark::RegisterBenchmark("PointWrite", PointWrite)->Arg(10)->Arg(1000000);
    benchmark::RegisterBenchmark("QueryInfo", QueryInfo, InfoAsked::unchanged)->Arg(10)->Arg(100000)->UseManualTime();
    benchmark::RegisterBenchmark("QueryInfoAfterWrite", QueryInfo, InfoAsked::after_write)
        ->Arg(10)
        ->Arg(100000)
        ->UseManualTime();
    benchmark::RegisterBenchmark("QueryInfoAfterWriteNoTime", QueryInfo, InfoAsked::after_write_without_time)
        ->Arg(10)
        ->Arg(100000)
        ->UseManualTime();
    benchmark::RegisterBenchmark("QueryInfoAfterLongestDeleted", QueryInfo, InfoAsked::after_longest_deleted)
        ->Arg(100000)
        ->UseManualTime();
    benchmark::RegisterBenchmark("LargeValueReads", LargeValueReads)->Arg(3000)->Iterations(1);
    benchmark::RegisterBenchmark("ListingHandles", ListingHandles)->Arg(10000)->Iterations(1);
    return 0;
}();

}  // namespace

BENCHMARK_MAIN();
