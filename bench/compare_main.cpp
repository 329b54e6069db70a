// Times every operation through CKeywright and through the raw calls, on
// whatever registry the build runs on (our service on Linux, the Windows
// registry under wine), and prints one tab-separated line per operation:
//   name <TAB> ns per step through the class <TAB> ns per step raw
// and, on our service, a last line with the cost of a bare SQLite commit of
// one row beside the store:
//   #bare-commit <TAB> ns per commit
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

// The best of several rounds: the least disturbed figure.
template <class Step>
double best_of_rounds(Step step, double seconds)
{
    double best = 1e300;
    for (int round = 0; round < 5; ++round)
        best = std::min(best, measure(step, seconds / 5));
    return best;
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
        std::printf("#bare-commit\t%.1f\n", best_of_rounds([&] { return bare.step(); }, seconds));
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
