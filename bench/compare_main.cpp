// Times every operation through CKeywright and through the raw calls, on
// whatever registry the build runs on (our service on Linux, the Windows
// registry under wine), and prints one tab-separated line per operation:
//   name <TAB> ns per step through the class <TAB> ns per step raw
// and, on our service, a last line that sets the raw value writes beside a
// bare SQLite commit of one row next to the store, measured in alternating
// rounds so that both see the same machine:
//   #bare-commit <TAB> ns per commit <TAB> ns per raw REG_DWORD write <TAB> ns per raw text write
// scripts/bench-compare.sh runs it on both and prints the table.
//   registry_compare [SECONDS_PER_MEASUREMENT] [LISTING_ENTRIES]

#include "operations.h"

#ifndef _WIN32
#include "bare_commit.h"
#include "posix/registry_store.h"
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

using Clock = std::chrono::steady_clock;
using keywright::bench::Workspace;

// Runs `step` (which returns how many steps it took) for about `seconds`;
// nanoseconds per step.
template <class Step>
double measure(Step step, double seconds)
{
    unsigned long steps = 0;
    const auto start = Clock::now();
    const auto budget = std::chrono::duration<double>(seconds);
    auto now = start;
    while (now - start < budget) {
        for (int i = 0; i < 16; ++i)
            steps += step();
        now = Clock::now();
    }
    return std::chrono::duration<double, std::nano>(now - start).count() / static_cast<double>(steps);
}

}  // namespace

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 0.2;
    const unsigned long entries = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 1000;
    try {
        keywright::bench::make_bench_key(entries);
        Workspace w;
        keywright::bench::open_workspace(w, entries);
        for (const auto& op : keywright::bench::operations()) {
            // Alternating rounds: the least disturbed figure of each form.
            double best_class = 1e300, best_raw = 1e300;
            for (int round = 0; round < 5; ++round) {
                best_class = std::min(best_class, measure([&] { return op.through_class(w); }, seconds / 5));
                best_raw = std::min(best_raw, measure([&] { return op.raw(w); }, seconds / 5));
            }
            std::printf("%s\t%.1f\t%.1f\n", op.name, best_class, best_raw);
            std::fflush(stdout);
        }
#ifndef _WIN32
        keywright::bench::BareCommit bare(keywright::registry::store_path() + "-bare-commit.db");
        double best_bare = 1e300, best_dword = 1e300, best_text = 1e300;
        for (int round = 0; round < 5; ++round) {
            best_bare = std::min(best_bare, measure([&] { return bare.step(); }, seconds / 5));
            best_dword =
                std::min(best_dword, measure([&] { return keywright::bench::detail::set_number_raw(w); }, seconds / 5));
            best_text =
                std::min(best_text, measure([&] { return keywright::bench::detail::set_text_raw(w); }, seconds / 5));
        }
        std::printf("#bare-commit\t%.1f\t%.1f\t%.1f\n", best_bare, best_dword, best_text);
#endif
    } catch (const CXException& e) {
        std::fprintf(stderr, "registry_compare: %s (%s)\n", e.what(), e.GetFunction().c_str());
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "registry_compare: %s\n", e.what());
        return 1;
    }
    keywright::bench::delete_tree(HKEY_CURRENT_USER, keywright::bench::bench_path);
    return 0;
}
