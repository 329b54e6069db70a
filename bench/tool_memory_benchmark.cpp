// How much memory the keywright tool takes to move one large value in and
// out of a registry file: each run starts the real program and reads its
// peak resident memory from the system when it ends. The program is started
// by a fresh copy of this one (--measure), whose own small memory is all it
// can inherit: a process's peak counts what its parent held when it began.
//
//  - Export/<MiB>/<type>/<encoding>: a store holding one value of that size,
//    exported to a file.
//  - Import/<MiB>/<type>/<encoding>: that file imported into a new store.
//  - ReadValue/<command>/<MiB>/<type>: a store holding one value of that
//    size, that the command reads (query, as text, JSON and JSON lines) or
//    searches (find, of names alone and of everything). A search of names
//    should not read the data at all.
//  - WideKey/<command>: a store whose key HKCU\Software\Wide holds 160,000
//    subkeys, each command listing, walking or comparing it (the output goes
//    to /dev/null or a file), or completing a name below it. The peak should
//    stay a few MiB, whatever the number of subkeys.
//
// Counters: peak_MiB, the program's peak resident memory, and
// times_value, that peak over the value's size (bytes_per_subkey for WideKey). Scratch files go to a folder
// in /tmp (KEYWRIGHT_BENCH_DATA to choose another) and are removed after.

#include "posix/registry_store.h"
#include "registry.h"
#include "tool_process.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr long mebibyte = 1024 * 1024;

fs::path scratch_dir()
{
    return keywright::bench::scratch_dir("tool-memory");
}

using keywright::bench::remove_store;
using keywright::bench::spawn_and_measure;

// Runs the tool on `store` with `args`, through a fresh copy of this
// program; the tool's peak resident memory in bytes, or -1 when it failed.
long run_tool(const fs::path& store, const std::vector<std::string>& args)
{
    const fs::path result = scratch_dir() / "peak.txt";
    std::vector<std::string> words = {"/proc/self/exe", "--measure", result.string(), KEYWRIGHT_TOOL_PATH};
    words.insert(words.end(), args.begin(), args.end());
    fs::remove(result);
    if (keywright::bench::run_on_store(store, words) < 0)
        return -1;
    std::ifstream in(result);
    long peak = -1;
    in >> peak;
    return peak;
}

// --measure FILE PROGRAM ARGS...: runs the program and writes its peak
// resident memory in bytes (or -1) to FILE.
int measure(char** argv)
{
    const long peak = spawn_and_measure(argv + 1, environ);
    std::ofstream(argv[0]) << peak << '\n';
    return peak < 0 ? 1 : 0;
}

// A store holding one value of `bytes` bytes at HKCU\Software\Large.
void make_store(const fs::path& store, long bytes, DWORD type)
{
    remove_store(store);
    if (keywright::registry::use_store(store.string()) != ERROR_SUCCESS)
        std::exit(1);
    std::string data(static_cast<std::size_t>(bytes), '\0');
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = type == REG_SZ ? static_cast<char>('a' + i % 26) : static_cast<char>(i * 7);
    if (type == REG_SZ)
        data.back() = '\0';
    HKEY key = nullptr;
    RegCreateKeyA(HKEY_CURRENT_USER, "Software\\Large", &key);
    RegSetValueExA(key, "value", 0, type, reinterpret_cast<const BYTE*>(data.data()), static_cast<DWORD>(data.size()));
    RegCloseKey(key);
    keywright::registry::use_store(":memory:");  // let go of the file
}

struct Case {
    long bytes;
    DWORD type;
    const char* encoding;
};

Case case_of(const benchmark::State& state)
{
    return {state.range(0) * mebibyte, state.range(1) == 0 ? REG_BINARY : REG_SZ,
            state.range(2) == 0 ? "utf-16" : "utf-8"};
}

void report(benchmark::State& state, long peak, long bytes)
{
    if (peak < 0) {
        state.SkipWithError("the tool failed");
        return;
    }
    state.counters["peak_MiB"] = static_cast<double>(peak) / mebibyte;
    state.counters["times_value"] = static_cast<double>(peak) / static_cast<double>(bytes);
}

void Export(benchmark::State& state)
{
    const Case c = case_of(state);
    const fs::path dir = scratch_dir(), store = dir / "export.db", file = dir / "export.reg";
    make_store(store, c.bytes, c.type);
    long peak = 0;
    for (auto _ : state)
        peak = run_tool(store, {"export", "HKCU\\Software\\Large", file.string(), "--encoding", c.encoding});
    report(state, peak, c.bytes);
    remove_store(store);
    fs::remove(file);
}

void Import(benchmark::State& state)
{
    const Case c = case_of(state);
    const fs::path dir = scratch_dir(), store = dir / "import.db", file = dir / "import.reg";
    make_store(store, c.bytes, c.type);
    if (run_tool(store, {"export", "HKCU\\Software\\Large", file.string(), "--encoding", c.encoding}) < 0) {
        state.SkipWithError("the export to import failed");
        return;
    }
    long peak = 0;
    for (auto _ : state) {
        state.PauseTiming();
        remove_store(store);
        state.ResumeTiming();
        peak = run_tool(store, {"import", file.string()});
    }
    report(state, peak, c.bytes);
    remove_store(store);
    fs::remove(file);
}

constexpr int wide_subkeys = 160000;

fs::path wide_store_path()
{
    return scratch_dir() / "wide.db";
}

// A store whose HKCU\Software\Wide holds `count` subkeys, made by the first
// case that needs it and removed when the program ends.
fs::path wide_store(int count)
{
    const fs::path store = wide_store_path();
    if (fs::exists(store))
        return store;
    if (keywright::registry::use_store(store.string()) != ERROR_SUCCESS ||
        keywright::registry::begin_batch() != ERROR_SUCCESS)
        std::exit(1);
    for (int i = 0; i < count; ++i) {
        char path[64];
        std::snprintf(path, sizeof path, "Software\\Wide\\k%06d", i);
        HKEY key = nullptr;
        if (RegCreateKeyA(HKEY_CURRENT_USER, path, &key) != ERROR_SUCCESS)
            std::exit(1);
        RegCloseKey(key);
    }
    if (keywright::registry::end_batch(true) != ERROR_SUCCESS)
        std::exit(1);
    keywright::registry::use_store(":memory:");  // let go of the file
    return store;
}

void WideKey(benchmark::State& state, std::vector<std::string> args)
{
    const fs::path store = wide_store(wide_subkeys), file = scratch_dir() / "wide.reg";
    for (auto& arg : args) {
        if (arg == "FILE")
            arg = file.string();
    }
    long peak = 0;
    for (auto _ : state)
        peak = run_tool(store, args);
    if (peak < 0) {
        state.SkipWithError("the tool failed");
        return;
    }
    state.counters["peak_MiB"] = static_cast<double>(peak) / mebibyte;
    state.counters["bytes_per_subkey"] = static_cast<double>(peak) / wide_subkeys;
    fs::remove(file);
}

// Each case runs the tool once: its peak memory is the figure.
void once(benchmark::internal::Benchmark* benchmark)
{
    benchmark->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
}

constexpr const char* wide = "HKCU\\Software\\Wide";
BENCHMARK_CAPTURE(WideKey, query, {"query", wide})->Apply(once);
BENCHMARK_CAPTURE(WideKey, query_recursive, {"query", wide, "--recursive"})->Apply(once);
BENCHMARK_CAPTURE(WideKey, query_json, {"query", wide, "--recursive", "--format", "json"})->Apply(once);
BENCHMARK_CAPTURE(WideKey, export, {"export", wide, "FILE"})->Apply(once);
BENCHMARK_CAPTURE(WideKey, find, {"find", wide, "k159999"})->Apply(once);
BENCHMARK_CAPTURE(WideKey, compare, {"compare", wide, wide, "--recursive"})->Apply(once);
// Shell completion below the wide key: the first names (it stops at its
// limit), and a prefix that only the last subkey has (it reads the listing
// up to there). Both should take a small part of a second.
BENCHMARK_CAPTURE(WideKey, complete_all, {"__complete", "--", "keys", "HKCU\\Software\\Wide\\"})->Apply(once);
BENCHMARK_CAPTURE(WideKey, complete_last, {"__complete", "--", "keys", "HKCU\\Software\\Wide\\k159999"})->Apply(once);

// MiB, binary (0) or text (1), UTF-16 (0) or UTF-8 (1).
void sizes(benchmark::internal::Benchmark* benchmark)
{
    benchmark->ArgNames({"MiB", "text", "utf8"});
    for (const long mib : {1, 50})
        for (const long text : {0, 1})
            for (const long utf8 : {0, 1})
                benchmark->Args({mib, text, utf8});
    once(benchmark);
}

BENCHMARK(Export)->Apply(sizes);
BENCHMARK(Import)->Apply(sizes);

// A store holding one value, that `args` read or search.
void ReadValue(benchmark::State& state, const std::vector<std::string>& args)
{
    const long bytes = state.range(0) * mebibyte;
    const fs::path store = scratch_dir() / "read.db";
    make_store(store, bytes, state.range(1) == 0 ? REG_BINARY : REG_SZ);
    long peak = 0;
    for (auto _ : state)
        peak = run_tool(store, args);
    report(state, peak, bytes);
    remove_store(store);
}

// MiB, binary (0) or text (1).
void value_sizes(benchmark::internal::Benchmark* benchmark)
{
    benchmark->ArgNames({"MiB", "text"});
    for (const long mib : {1, 50, 300})
        for (const long text : {0, 1})
            benchmark->Args({mib, text});
    once(benchmark);
}

constexpr const char* large = "HKCU\\Software\\Large";
BENCHMARK_CAPTURE(ReadValue, query, {"query", large})->Apply(value_sizes);
BENCHMARK_CAPTURE(ReadValue, query_json, {"query", large, "--format", "json"})->Apply(value_sizes);
BENCHMARK_CAPTURE(ReadValue, query_jsonl, {"query", large, "--format", "jsonl"})->Apply(value_sizes);
BENCHMARK_CAPTURE(ReadValue, find_names, {"find", large, "value", "--keys", "--values"})->Apply(value_sizes);
BENCHMARK_CAPTURE(ReadValue, find_all, {"find", large, "value"})->Apply(value_sizes);

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 3 && std::string(argv[1]) == "--measure")
        return measure(argv + 2);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    remove_store(wide_store_path());
    return 0;
}
