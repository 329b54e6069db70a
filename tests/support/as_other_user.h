// Running part of a test as another, unprivileged user: a forked child that
// gives up root (its groups, then its group, then its user) before it does
// anything else, and reports back what it found wrong.
#pragma once

#include "support/child_process.h"

#include <grp.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <utility>

namespace keywright::testing {

// The user that tests run parts as: nobody.
inline constexpr uid_t other_user = 65534;

// A child started by start_as, and the pipe it reports through.
struct ReportingChild {
    pid_t pid = -1;
    int report = -1;
};

// Starts `body` (returning a std::string: empty when all was well, else what
// was not) in a child, as user and group `uid` when this process is root, or
// as the user it is otherwise.
template <class Body>
ReportingChild start_as(uid_t uid, Body body)
{
    int channel[2];
    if (pipe(channel) != 0)
        return {};
    const pid_t child = run_in_child([&]() -> int {
        close(channel[0]);
        std::string report;
        if (geteuid() == 0 && uid != 0 &&
            (setgroups(0, nullptr) != 0 || setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0))
            report = "could not become user " + std::to_string(uid);
        else
            report = body();
        const char* at = report.data();
        for (std::size_t left = report.size(); left > 0;) {
            const ssize_t written = write(channel[1], at, left);
            if (written <= 0)
                return 2;
            at += written;
            left -= static_cast<std::size_t>(written);
        }
        return 0;
    });
    close(channel[1]);
    return ReportingChild{child, channel[0]};
}

// What the child reported (empty: all was well), once it has ended.
inline std::string finish(const ReportingChild& child)
{
    if (child.pid < 0)
        return "no child";
    std::string report;
    char buffer[512];
    for (ssize_t got; (got = read(child.report, buffer, sizeof buffer)) != 0;) {
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            break;
        report.append(buffer, static_cast<std::size_t>(got));
    }
    close(child.report);
    const int status = wait_for(child.pid, std::chrono::seconds(60));
    if (status != 0)
        report += "the child ended with status " + std::to_string(status);
    return report;
}

// Runs `body` as start_as does and waits for its report.
template <class Body>
std::string report_as(uid_t uid, Body body)
{
    return finish(start_as(uid, std::move(body)));
}

}  // namespace keywright::testing
