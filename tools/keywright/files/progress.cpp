/*
 * Draws a counter on standard error, redrawn over itself with a carriage return. It first appears
 * after half a second of work and is redrawn at most every 200 ms. step() counts and looks at the
 * clock every 256 steps; reach() sets the count and looks at once. note() and the destructor erase
 * the line before anything else is written.
 */
#include "files/progress.h"

#include "files/standard_streams.h"

#include <cstdio>
#include <unistd.h>

namespace keywright::tool {
namespace {

// Quick work shows nothing; longer work is redrawn a few times a second.
constexpr auto show_after = std::chrono::milliseconds(500);
constexpr auto redraw_every = std::chrono::milliseconds(200);

}  // namespace

Progress::Progress(std::string what, std::size_t total, bool beside_results)
    : what_(std::move(what)), total_(total),
      enabled_(isatty(STDERR_FILENO) != 0 && !(beside_results && isatty(STDOUT_FILENO) != 0))
{
}

Progress::~Progress()
{
    if (shown_)
        write_standard_error("\r\033[K");
}

void Progress::step()
{
    ++done_;
    if ((done_ & 0xff) == 0)  // the clock is read only every 256 steps
        show();
}

void Progress::reach(std::size_t done, std::size_t total)
{
    done_ = done;
    total_ = total;
    show();
}

void Progress::note(std::string_view line)
{
    if (shown_)
        write_standard_error("\r\033[K");
    shown_ = false;
    write_standard_error(line);
}

void Progress::show()
{
    if (!enabled_)
        return;
    const auto now = Clock::now();
    // Nothing before half a second has passed, and no redraw within 200 ms of the last one.
    if (now - start_ < show_after || (shown_ && now - last_shown_ < redraw_every))
        return;
    char line[128];
    // The percentage is rounded down: 3 of 8 gives 300 / 8 = 37.
    if (total_ > 0)
        std::snprintf(line, sizeof line, "\r%s: %zu of %zu (%zu%%)", what_.c_str(), done_, total_,
                      done_ * 100 / total_);
    else
        std::snprintf(line, sizeof line, "\r%s: %zu", what_.c_str(), done_);
    write_standard_error(line);
    shown_ = true;
    last_shown_ = now;
}

}  // namespace keywright::tool
