// A consistent copy of a store file, made while other processes write on.

#include "base/status.h"
#include "maintenance/maintenance_connection.h"
#include "posix/registry_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace keywright::registry {

LONG backup_store(const std::string& path, const std::string& destination, std::string& error,
                  const std::function<void(std::uint64_t, std::uint64_t)>& progress)
{
    return guarded(
        [&]() -> LONG {
            sqlite::Connection source;
            if (const LONG status = open_store_file(path, false, source, error); status != ERROR_SUCCESS)
                return status;
            // A new file, private to the user, so that the copy is no easier to read than the store.
            const int fd = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd < 0) {
                error = destination + ": " + std::strerror(errno);
                return errno == EEXIST ? ERROR_ALREADY_EXISTS : ERROR_ACCESS_DENIED;
            }
            ::close(fd);
            sqlite3* raw = nullptr;
            int rc = sqlite3_open_v2(destination.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
            sqlite::Connection copy(raw);
            // One read transaction for the whole copy: it is the store as it
            // stood at its start, however other processes write meanwhile.
            if (rc == SQLITE_OK)
                rc = sqlite::exec(source.get(), "BEGIN");
            if (rc == SQLITE_OK)
                rc = sqlite::exec(source.get(), "SELECT count(*) FROM keys WHERE id = 0");
            sqlite3_backup* backup = rc == SQLITE_OK ? sqlite3_backup_init(raw, "main", source.get(), "main") : nullptr;
            if (rc == SQLITE_OK && backup == nullptr)
                rc = sqlite3_errcode(raw);
            // Another process's write holds the copy up for a moment; one
            // that holds it up for as long as a call waits makes the backup fail.
            StoreWait wait;
            while (backup) {
                rc = sqlite3_backup_step(backup, 256);
                if (progress)
                    progress(
                        static_cast<std::uint64_t>(sqlite3_backup_pagecount(backup) - sqlite3_backup_remaining(backup)),
                        static_cast<std::uint64_t>(sqlite3_backup_pagecount(backup)));
                if (rc == SQLITE_OK)
                    wait = StoreWait();
                if ((rc == SQLITE_BUSY || rc == SQLITE_LOCKED) && wait.next())
                    continue;
                if (rc != SQLITE_OK) {
                    const int finished = sqlite3_backup_finish(backup);
                    backup = nullptr;
                    rc = rc == SQLITE_DONE ? finished : rc;
                }
            }
            sqlite::exec(source.get(), "COMMIT");
            if (rc != SQLITE_OK) {
                error = destination + ": " + sqlite::error_message(raw, rc);
                copy.reset();
                for (const char* suffix : {"", "-journal", "-wal", "-shm"})
                    ::unlink((destination + suffix).c_str());
                return final_status_from_sqlite(rc);
            }
            return ERROR_SUCCESS;
        },
        error);
}

}  // namespace keywright::registry
