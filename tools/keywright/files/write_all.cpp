/*
 * Calls write() until every byte is out and retries on EINTR. A write that returns 0 sets no
 * errno, so EIO is reported, which keeps the loop from spinning.
 */
#include "files/write_all.h"

#include <cerrno>
#include <unistd.h>

namespace keywright::tool {

int write_all(int descriptor, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t written = ::write(descriptor, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return written < 0 ? errno : EIO;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return 0;
}

}  // namespace keywright::tool
