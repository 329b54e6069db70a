// A progress line on standard error for work that takes more than a moment,
// shown only when standard error is a terminal, and cleared at the end.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace keywright::tool {

class Progress {
public:
    // `total` 0 when it is not known beforehand. For work that prints its
    // results as it goes (`beside_results`), nothing is shown when standard
    // output is a terminal too, where the line would run into the results.
    Progress(std::string what, std::size_t total, bool beside_results = false);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    void step();
    // For work that counts its own steps: `done` of `total` so far.
    void reach(std::size_t done, std::size_t total);
    // Writes `line` (ending in a line break) to standard error, clearing the
    // progress line first so that it stands on a line of its own.
    void note(std::string_view line);

private:
    void show();

    using Clock = std::chrono::steady_clock;
    std::string what_;
    std::size_t total_;
    std::size_t done_ = 0;
    bool enabled_;
    bool shown_ = false;
    Clock::time_point start_ = Clock::now();
    Clock::time_point last_shown_;
};

}  // namespace keywright::tool
