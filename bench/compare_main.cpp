// Times every operation through CKeywright and through the raw calls, on
// whatever registry the build runs on (our service on Linux, the Windows
// registry under wine), and prints one tab-separated line per operation:
//   name <TAB> ns per step through the class <TAB> ns per step raw
// scripts/bench-compare.sh runs it on both and prints the table.
//   registry_compare [SECONDS_PER_MEASUREMENT] [LISTING_ENTRIES]

#include "operations.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

using Clock = std::chrono::steady_clock;
using keywright::bench::Workspace;

// Runs `form` for about `seconds`; nanoseconds per step.
double measure(unsigned long (*form)(Workspace&), Workspace& w, double seconds)
{
    unsigned long steps = 0;
    const auto start = Clock::now();
    const auto budget = std::chrono::duration<double>(seconds);
    auto now = start;
    while (now - start < budget) {
        for (int i = 0; i < 16; ++i)
            steps += form(w);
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
            // The best of several alternating rounds: the least disturbed figure of each form.
            double best_class = 1e300, best_raw = 1e300;
            for (int round = 0; round < 5; ++round) {
                best_class = std::min(best_class, measure(op.through_class, w, seconds / 5));
                best_raw = std::min(best_raw, measure(op.raw, w, seconds / 5));
            }
            std::printf("%s\t%.1f\t%.1f\n", op.name, best_class, best_raw);
            std::fflush(stdout);
        }
    } catch (const CXException& e) {
        std::fprintf(stderr, "registry_compare: %s (%s)\n", e.what(), e.GetFunction().c_str());
        return 1;
    }
    keywright::bench::delete_tree(HKEY_CURRENT_USER, keywright::bench::bench_path);
    return 0;
}
