// How long the keywright tool takes over large trees, each run of the real
// program timed from start to end:
//
//  - Import/<values>: a .reg file of one key holding that many values,
//    imported into a new store;
//  - Copy/<values>: that key copied to another in the same store. A copy
//    should take no more than twice the import of the same tree;
//  - Delete/<keys>: a tree of that many keys (100 keys of 1,000 each)
//    deleted with --force, in one transaction.
//
// Scratch files go to a folder in /tmp (KEYWRIGHT_BENCH_DATA to choose
// another) and are removed after.

#include "tool_process.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using keywright::bench::remove_store;

fs::path scratch_dir()
{
    return keywright::bench::scratch_dir("tool-speed");
}

bool run_tool(const fs::path& store, std::vector<std::string> args)
{
    args.insert(args.begin(), KEYWRIGHT_TOOL_PATH);
    return keywright::bench::run_on_store(store, args) >= 0;
}

// A .reg file of the key HKCU\Software\Source holding `values` values.
fs::path values_file(long values)
{
    const fs::path file = scratch_dir() / ("values-" + std::to_string(values) + ".reg");
    std::ofstream out(file);
    out << "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\Source]\r\n";
    for (long i = 0; i < values; ++i)
        out << "\"value " << i << "\"=\"the text of value " << i << "\"\r\n";
    return file;
}

// A .reg file of a tree below HKCU\Software\Tree: `keys` keys, 1,000 below
// each of the keys right under the tree's top.
fs::path tree_file(long keys)
{
    const fs::path file = scratch_dir() / ("tree-" + std::to_string(keys) + ".reg");
    std::ofstream out(file);
    out << "Windows Registry Editor Version 5.00\r\n\r\n";
    for (long i = 0; i < keys; ++i)
        out << "[HKEY_CURRENT_USER\\Software\\Tree\\Part " << i / 1000 << "\\Key " << i % 1000 << "]\r\n";
    return file;
}

// Makes `store` anew from a copy of `prepared` (its file and companions).
void restore(const fs::path& prepared, const fs::path& store)
{
    remove_store(store);
    for (const char* suffix : {"", "-wal"}) {
        if (fs::exists(prepared.string() + suffix))
            fs::copy_file(prepared.string() + suffix, store.string() + suffix);
    }
}

void Import(benchmark::State& state)
{
    const fs::path file = values_file(state.range(0)), store = scratch_dir() / "import.db";
    for (auto _ : state) {
        state.PauseTiming();
        remove_store(store);
        state.ResumeTiming();
        if (!run_tool(store, {"import", file.string()}))
            state.SkipWithError("the import failed");
    }
    remove_store(store);
    fs::remove(file);
}

// Runs `args` on a fresh copy of a store into which `file` was imported.
void on_imported(benchmark::State& state, const fs::path& file, const std::vector<std::string>& args)
{
    const fs::path prepared = scratch_dir() / "prepared.db", store = scratch_dir() / "work.db";
    remove_store(prepared);
    if (!run_tool(prepared, {"import", file.string()})) {
        state.SkipWithError("the import to start from failed");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        restore(prepared, store);
        state.ResumeTiming();
        if (!run_tool(store, args))
            state.SkipWithError("the tool failed");
    }
    remove_store(prepared);
    remove_store(store);
    fs::remove(file);
}

void Copy(benchmark::State& state)
{
    on_imported(state, values_file(state.range(0)), {"copy", "HKCU\\Software\\Source", "HKCU\\Software\\Copy"});
}

void Delete(benchmark::State& state)
{
    on_imported(state, tree_file(state.range(0)), {"delete", "HKCU\\Software\\Tree", "--force"});
}

void timed(benchmark::internal::Benchmark* benchmark)
{
    benchmark->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(Import)->Arg(5000)->Arg(20000)->Apply(timed);
BENCHMARK(Copy)->Arg(5000)->Arg(20000)->Apply(timed);
BENCHMARK(Delete)->Arg(100000)->Apply(timed);

}  // namespace

BENCHMARK_MAIN();
