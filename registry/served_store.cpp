#include "served_store.h"

#include "base/status.h"
#include "store_location.h"

#include <sys/stat.h>

#include <chrono>

namespace keywright::registry {
namespace {

// A file's device and inode, which stay its own whatever its name; none for
// a file that is not there.
std::optional<std::pair<dev_t, ino_t>> file_identity(const std::string& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return std::nullopt;
    return std::make_pair(info.st_dev, info.st_ino);
}

bool file_is_empty(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size == 0;
}

}  // namespace

void ServedStore::choose(const std::string& path, StoreOpening opening, bool makes_file)
{
    path_ = absolute_store_path(path);
    opening_ = opening;
    makes_file_ = makes_file;
}

LONG ServedStore::open()
{
    store_.close();  // whatever happens next, nothing of the store before stays open
    error_.clear();
    const bool reads_only = opening_ == StoreOpening::read_only;
    bool made = false;
    LONG status = reads_only || !makes_file_ ? ERROR_SUCCESS : prepare_store_file(path_, made, error_);
    // Made by this process, the file is its to initialise, also when
    // opening it again after finding it busy (which calls use() again):
    // the file is known by its identity, not by its name.
    if (made)
        made_file_ = file_identity(path_);
    if (status == ERROR_SUCCESS) {
        const bool may_initialise = (makes_file_ && opening_ == StoreOpening::make_as_needed) ||
                                    (made_file_ && made_file_ == file_identity(path_));
        status = store_.open(path_, reads_only, may_initialise);
        // Another process may have made the file a moment ago, and be
        // making its store in it: it is opened again until it is a store,
        // has stayed unchanged for a while, or ten seconds have passed.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (status == ERROR_REGISTRY_CORRUPT && !may_initialise && std::chrono::steady_clock::now() < deadline &&
               store_may_be_in_the_making(path_))
            status = store_.open(path_, reads_only, may_initialise);
        if (status != ERROR_SUCCESS)
            error_ = store_.open_error();
        // Removing an empty machine store makes no new one, as removing
        // the user's does: it takes the machine store away.
        if (status == ERROR_REGISTRY_CORRUPT && !makes_file_ && file_is_empty(path_))
            error_ = "the file is empty, not a machine store, and was left as it is (once it is removed, "
                     "HKEY_LOCAL_MACHINE is in each user's own store again, until keywright store init --machine "
                     "makes a machine store there)";
    }
    if (status != ERROR_SUCCESS && status != status_store_busy)
        error_ = path_ + ": " + error_;
    return status;
}

}  // namespace keywright::registry
