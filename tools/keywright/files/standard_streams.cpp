/*
 * Keeps descriptors 0 to 2 taken and tracks failures on standard output and error.
 * guard_standard_descriptors must run first: it marks each closed descriptor and puts /dev/null in
 * its place, and a closed standard output makes the shared writer refuse writes.
 * finish_standard_output flushes and closes that writer once; standard error failures only set a
 * flag.
 */
#include "files/standard_streams.h"

#include "files/file_errors.h"
#include "files/write_all.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace keywright::tool {
namespace {

bool closed_at_start[3] = {false, false, false};
bool error_write_failed = false;

}  // namespace

void guard_standard_descriptors()
{
    for (int descriptor = 0; descriptor < 3; ++descriptor) {
        // A descriptor counts as closed only when F_GETFD fails with EBADF; any other failure
        // leaves it as it is.
        if (fcntl(descriptor, F_GETFD) != -1 || errno != EBADF)
            continue;
        closed_at_start[descriptor] = true;
        // open() takes the lowest free number: this one.
        const int placeholder = ::open("/dev/null", O_RDWR);
        // A number other than the wanted one is not kept, so no stray descriptor stays open.
        if (placeholder != descriptor && placeholder >= 0)
            close(placeholder);
    }
    if (closed_at_start[STDOUT_FILENO])
        standard_output().refuse_writes(EBADF);
}

bool was_closed_at_start(int descriptor)
{
    return descriptor >= 0 && descriptor < 3 && closed_at_start[descriptor];
}

DescriptorOutput& standard_output()
{
    static DescriptorOutput output(STDOUT_FILENO, "standard output");
    return output;
}

void finish_standard_output()
{
    // Later calls return at once, so standard output is flushed and closed only once.
    static bool finished = false;
    if (finished)
        return;
    finished = true;
    standard_output().flush();
    standard_output().refuse_writes(EBADF);
    // An EINTR from close is not reported as a failure.
    if (close(STDOUT_FILENO) != 0 && errno != EINTR)
        cannot_write("standard output", errno);
}

void write_standard_error(std::string_view text)
{
    if (was_closed_at_start(STDERR_FILENO)) {
        error_write_failed = true;
        return;
    }
    if (write_all(STDERR_FILENO, text) != 0)
        error_write_failed = true;
}

bool standard_error_failed()
{
    return error_write_failed;
}

}  // namespace keywright::tool
