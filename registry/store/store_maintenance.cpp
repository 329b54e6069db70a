// Looking after a store file through a connection of its own: what it holds,
// whether it is sound, a consistent copy, and compaction.

#include "base/names.h"
#include "base/sqlite.h"
#include "base/status.h"
#include "posix/registry_store.h"
#include "schema/schema.h"
#include "schema/schema_sql.h"
#include "store/call_gate.h"
#include "store/store_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <new>
#include <set>
#include <thread>

namespace keywright::registry {
namespace {

// How long a maintenance connection waits for another process's lock. It is
// no registry call: it may wait inside SQLite.
constexpr int wait_ms = 30000;

// The most faults of one kind that a check lists by name.
constexpr int listed_faults = 20;

// The size in bytes of the file at `path`, or 0 when stat fails, so a missing WAL adds nothing to
// a sum.
std::uint64_t file_size(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
}

// A connection to the store file at `path`, which must exist and be a store
// of this build's layout (`any_layout`: of any layout).
LONG open_store_file(const std::string& path, bool write, sqlite::Connection& db, std::string& error,
                     bool any_layout = false)
{
    // ":memory:" is the name the store keeps for a private in-memory store, which has no file to
    // look after.
    if (path == ":memory:") {
        error = "an in-memory store has no file";
        return ERROR_INVALID_PARAMETER;
    }
    // Read as the service reads it: a store this process may not write is
    // opened so that nothing is created or changed beside it.
    StoreFileAccess access;
    // reads_only is left false, so a file this process may write is opened read-write even by the
    // read-only callers below; only an unwritable file is opened read only.
    if (const LONG status = choose_store_file_access(path, access, error); status != ERROR_SUCCESS)
        return status;
    // Writing needs the file opened read-write; in the two read-only file modes it is refused
    // before SQLite is touched.
    if (write && access.read_only()) {
        error = path + ": this process may not write the store (or make the files beside it that writing needs)";
        return ERROR_ACCESS_DENIED;
    }
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(access.name.c_str(), &raw, access.flags, nullptr);
    // Owned at once: sqlite3_open_v2 may hand back a handle even when it fails, and that handle
    // still needs closing and carries the error message.
    db.reset(raw);
    std::int64_t app = 0, layout = 0;
    if (rc == SQLITE_OK) {
        // Extended result codes are reported from here on, and the busy timeout lets each
        // statement wait up to 30 seconds for another process's lock before giving SQLITE_BUSY.
        sqlite3_extended_result_codes(raw, 1);
        sqlite3_busy_timeout(raw, wait_ms);
        rc = schema_sql::read_number(raw, "PRAGMA application_id", app);
    }
    if (rc == SQLITE_OK)
        rc = schema_sql::read_number(raw, "PRAGMA user_version", layout);
    if (rc != SQLITE_OK) {
        // Where opening failed without a handle there is no connection message, so the generic
        // text for the code is used.
        error = path + ": " + (raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc));
        return final_status_from_sqlite(rc);
    }
    // The application id tells a store from any other SQLite file; it is checked before the
    // layout, so a foreign file is reported as such rather than as a wrong version.
    if (app != schema_sql::application_id) {
        error = path + ": the file is not a Keywright registry store";
        return ERROR_REGISTRY_CORRUPT;
    }
    // store_info passes any_layout so it can report an older or newer store's version; the other
    // maintenance calls need this build's layout exactly.
    if (!any_layout && layout != store_layout) {
        error = path + ": the store has layout version " + std::to_string(layout) + " (this build's is " +
                std::to_string(store_layout) + "; opening it once for writing upgrades an older one)";
        return ERROR_REGISTRY_CORRUPT;
    }
    return ERROR_SUCCESS;
}

// Runs `body` inside the call gate, so that a fork waits until it is out of
// SQLite, turning allocation failure into a status.
template <class Body>
LONG guarded(Body&& body, std::string& error) noexcept
{
    try {
        // The pass is held for the whole body and released on return or throw, before any catch
        // clause runs.
        GatePass pass;
        return body();
    } catch (const std::bad_alloc&) {
        error = "out of memory";
        return ERROR_OUTOFMEMORY;
    } catch (const std::exception& e) {
        error = e.what();
        return ERROR_REGISTRY_IO_FAILED;
    }
}

// Adds a line per row of `sql` (an id and a name) to `problems`, as
// `describe` words it; at most `listed_faults`, then a count.
template <class Describe>
int list_faults(sqlite3* db, std::string_view sql, std::vector<std::string>& problems, Describe describe)
{
    sqlite::Statement rows;
    int found = 0;
    // Counting goes on past the limit, so the last line gives the exact number left out: 25 faults
    // list 20, then "... and 5 more like it".
    int rc = rows.prepare(db, sql);
    if (rc == SQLITE_OK)
        rc = rows.each_row([&](const sqlite::Statement& row) {
            if (++found <= listed_faults)
                problems.push_back(describe(row.int64(0), std::string(row.text(1))));
        });
    if (found > listed_faults)
        problems.push_back("... and " + std::to_string(found - listed_faults) + " more like it");
    return rc;
}

// The store's own rules, beyond what SQLite checks.
int check_rules(sqlite3* db, std::vector<std::string>& problems)
{
    // Names a key by its id, its stored name and its full path as key_path builds it.
    auto key = [db](std::int64_t id, const std::string& name) {
        return "key " + std::to_string(id) + " '" + name + "' (" + schema_sql::key_path(db, id) + ")";
    };
    // Each of the three fixed root ids must be present as a key whose parent is 0.
    for (const KeyId root : {current_user_key, local_machine_key, users_key}) {
        std::int64_t found = 0;
        if (const int rc = schema_sql::read_number(
                db, "SELECT count(*) FROM keys WHERE parent = 0 AND id = " + std::to_string(root), found);
            rc != SQLITE_OK)
            return rc;
        if (found == 0)
            problems.push_back("the root key " + std::to_string(root) + " is missing");
    }
    // Any other parentless key is a stray root; the three ids are written into the SQL from
    // constants.
    int rc =
        list_faults(db,
                    "SELECT id, name FROM keys WHERE parent = 0 AND id NOT IN (" + std::to_string(current_user_key) +
                        ", " + std::to_string(local_machine_key) + ", " + std::to_string(users_key) + ")",
                    problems, [&](auto id, const auto& name) { return key(id, name) + " is a root of its own"; });
    if (rc == SQLITE_OK)
        rc = list_faults(db, "SELECT id, name FROM keys WHERE parent <> 0 AND parent NOT IN (SELECT id FROM keys)",
                         problems, [&](auto id, const auto& name) { return key(id, name) + " has no parent key"; });
    // The recursive query collects every key reachable downward from a parentless key. A key whose
    // parent exists but is still not reached can only sit in a cycle, and the orphans of the
    // previous query are excluded here.
    if (rc == SQLITE_OK)
        rc = list_faults(db,
                         "WITH RECURSIVE reached(id) AS (SELECT id FROM keys WHERE parent = 0 UNION SELECT k.id "
                         "FROM keys k JOIN reached r ON k.parent = r.id) "
                         "SELECT id, name FROM keys WHERE parent <> 0 AND parent IN (SELECT id FROM keys) "
                         "AND id NOT IN (SELECT id FROM reached)",
                         problems, [&](auto id, const auto& name) {
                             return "key " + std::to_string(id) + " '" + name + "' is in a loop of keys below no root";
                         });
    // value_count is a stored tally per key, compared with the rows actually in vals.
    if (rc == SQLITE_OK)
        rc = list_faults(db,
                         "SELECT id, name FROM keys k WHERE value_count <> (SELECT count(*) FROM vals v WHERE v.key = "
                         "k.id)",
                         problems, [&](auto id, const auto& name) { return key(id, name) + " miscounts its values"; });
    if (rc == SQLITE_OK)
        rc = list_faults(db, "SELECT key, name FROM vals WHERE key NOT IN (SELECT id FROM keys)", problems,
                         [](auto id, const auto& name) {
                             return "the value '" + name + "' belongs to key " + std::to_string(id) +
                                    ", which does not exist";
                         });
    // Names and their folded forms in step, and within the limits.
    struct NameRule {
        const char* sql;
        const char* kind;
        std::size_t limit;
    };
    // Both queries select the owning key's id first: for keys the key itself, for values the key
    // the value belongs to.
    for (const NameRule& rule : {NameRule{"SELECT id, name, fold FROM keys WHERE parent <> 0", "key", max_key_name},
                                 NameRule{"SELECT key, name, fold FROM vals", "value", max_value_name}}) {
        sqlite::Statement rows;
        int found = 0;
        // rc gates every later step: once a query fails, the remaining checks are skipped and that
        // first failing code is returned.
        if (rc == SQLITE_OK)
            rc = rows.prepare(db, rule.sql);
        if (rc == SQLITE_OK)
            rc = rows.each_row([&](const sqlite::Statement& row) {
                const std::string_view name = row.text(1);
                // The folded column must equal fold() of the name byte for byte. A name that is
                // both folded wrong and too long is reported only as folded wrong.
                const bool folded_right = fold(name) == row.blob_bytes(2);
                const bool within = within_limit(name, rule.limit);
                // found counts faulty rows only, so the limit of 20 applies per rule, as in
                // list_faults.
                if ((!folded_right || !within) && ++found <= listed_faults)
                    problems.push_back(
                        std::string("the ") + rule.kind + " '" + std::string(name) + "' of key " +
                        std::to_string(row.int64(0)) +
                        (folded_right ? " is longer than names may be" : " has a folded form out of step"));
            });
        if (found > listed_faults)
            problems.push_back("... and " + std::to_string(found - listed_faults) + " more like it");
    }
    // The standard keys, and the triggers that keep the tables consistent.
    for (const StandardKey& standard : standard_keys) {
        KeyId found = 0;
        if (rc == SQLITE_OK)
            rc = schema_sql::find_path(db, standard.root, standard.path, false, found);
        // A standard key found as 0 is missing; a failing query stops the walk instead.
        if (rc == SQLITE_OK && found == 0)
            problems.push_back("the standard key " + schema_sql::key_path(db, standard.root) + "\\" +
                               std::string(standard.path) + " is missing");
    }
    // The trigger names are gathered into a set first, so each expected name is a single lookup.
    std::set<std::string> triggers;
    sqlite::Statement names;
    if (rc == SQLITE_OK)
        rc = names.prepare(db, "SELECT name FROM sqlite_master WHERE type = 'trigger'");
    if (rc == SQLITE_OK)
        rc = names.each_row([&](const sqlite::Statement& row) { triggers.emplace(row.text(0)); });
    if (rc == SQLITE_OK) {
        for (const std::string_view expected : schema_sql::trigger_names) {
            if (triggers.count(std::string(expected)) == 0)
                problems.push_back("the trigger " + std::string(expected) + " is missing");
        }
    }
    return rc;
}

}  // namespace

LONG store_info(const std::string& path, StoreInfo& info, std::string& error)
{
    return guarded(
        [&]() -> LONG {
            sqlite::Connection db;
            if (const LONG status = open_store_file(path, false, db, error, true); status != ERROR_SUCCESS)
                return status;
            info = StoreInfo{};
            info.path = path;
            // The WAL's size is added because committed data may still be held there; with no WAL
            // it adds 0, so a 4096-byte store without one reports 4096.
            info.bytes = file_size(path) + file_size(path + "-wal");
            // Unlike may_write_store_file, this looks at the file alone, not at its directory or
            // its WAL.
            info.read_only = faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0;
            std::int64_t keys = 0, values = 0;
            // The layout is read again because open_store_file checks it but does not return it.
            int rc = schema_sql::read_number(db.get(), "PRAGMA user_version", info.layout);
            if (rc == SQLITE_OK)
                rc = schema_sql::read_number(db.get(), "SELECT count(*) FROM keys", keys);
            if (rc == SQLITE_OK)
                rc = schema_sql::read_number(db.get(), "SELECT count(*) FROM vals", values);
            if (rc != SQLITE_OK) {
                error = path + ": " + sqlite3_errmsg(db.get());
                return final_status_from_sqlite(rc);
            }
            info.keys = static_cast<std::uint64_t>(keys);
            info.values = static_cast<std::uint64_t>(values);
            return ERROR_SUCCESS;
        },
        error);
}

LONG check_store(const std::string& path, std::vector<std::string>& problems, std::string& error)
{
    return guarded(
        [&]() -> LONG {
            // Cleared first, so that problems holds this check's findings only, even when opening
            // fails.
            problems.clear();
            sqlite::Connection db;
            if (const LONG status = open_store_file(path, false, db, error); status != ERROR_SUCCESS)
                return status;
            // One snapshot for every look, while other processes write on.
            int rc = sqlite::exec(db.get(), "BEGIN");
            sqlite::Statement integrity;
            if (rc == SQLITE_OK)
                rc = integrity.prepare(db.get(), "PRAGMA integrity_check");
            if (rc == SQLITE_OK)
                rc = integrity.each_row([&](const sqlite::Statement& row) {
                    // One row may hold several faults, a line each.
                    std::string_view text = row.text(0);
                    if (text == "ok")
                        return;
                    // Splits on newlines and skips empty lines: "a\n\nb" yields "a" and "b", and a
                    // last piece with no newline after it is taken whole.
                    while (!text.empty()) {
                        const std::size_t end = std::min(text.find('\n'), text.size());
                        if (end > 0)
                            problems.emplace_back(text.substr(0, end));
                        text.remove_prefix(std::min(end + 1, text.size()));
                    }
                });
            // The store's own rules run only when SQLite reported no faults; a damaged file gets
            // SQLite's findings alone.
            if (rc == SQLITE_OK && problems.empty())
                rc = check_rules(db.get(), problems);
            // COMMIT runs even after a failure, ending the read transaction; its own result is not
            // kept, so rc still holds the first error.
            sqlite::exec(db.get(), "COMMIT");
            if (rc != SQLITE_OK) {
                error = path + ": " + sqlite3_errmsg(db.get());
                return final_status_from_sqlite(rc);
            }
            return ERROR_SUCCESS;
        },
        error);
}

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
            // A deferred BEGIN takes no snapshot until something is read, so this query fixes the
            // source's state before the backup starts.
            if (rc == SQLITE_OK)
                rc = sqlite::exec(source.get(), "SELECT count(*) FROM keys WHERE id = 0");
            sqlite3_backup* backup = rc == SQLITE_OK ? sqlite3_backup_init(raw, "main", source.get(), "main") : nullptr;
            if (rc == SQLITE_OK && backup == nullptr)
                rc = sqlite3_errcode(raw);
            // Another process's write holds the copy up for a moment; one
            // that holds it up for this long in a row makes the backup fail.
            constexpr auto longest_hold_up = std::chrono::seconds(30);
            auto give_up = std::chrono::steady_clock::now() + longest_hold_up;
            while (backup) {
                // 256 pages per step. Progress is reported after each step as pages done out of
                // pages in all, for example 512 of 1000 after two full steps.
                rc = sqlite3_backup_step(backup, 256);
                if (progress)
                    progress(
                        static_cast<std::uint64_t>(sqlite3_backup_pagecount(backup) - sqlite3_backup_remaining(backup)),
                        static_cast<std::uint64_t>(sqlite3_backup_pagecount(backup)));
                if (rc == SQLITE_OK)
                    give_up = std::chrono::steady_clock::now() + longest_hold_up;
                // BUSY or LOCKED before the deadline retries after 10 ms; past the deadline it
                // falls through and ends the backup like any other error.
                if ((rc == SQLITE_BUSY || rc == SQLITE_LOCKED) && std::chrono::steady_clock::now() < give_up) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    continue;
                }
                // SQLITE_DONE means every page was copied, and then the result of finishing the
                // backup decides success; otherwise the step's own error is kept.
                if (rc != SQLITE_OK) {
                    const int finished = sqlite3_backup_finish(backup);
                    backup = nullptr;
                    rc = rc == SQLITE_DONE ? finished : rc;
                }
            }
            sqlite::exec(source.get(), "COMMIT");
            if (rc != SQLITE_OK) {
                error = destination + ": " + (raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc));
                // The copy's connection is closed before the unlinks. The destination and every
                // file SQLite may have made beside it are then removed, so a failed backup leaves
                // nothing behind.
                copy.reset();
                for (const char* suffix : {"", "-journal", "-wal", "-shm"})
                    ::unlink((destination + suffix).c_str());
                return final_status_from_sqlite(rc);
            }
            return ERROR_SUCCESS;
        },
        error);
}

LONG compact_store(const std::string& path, std::string& error)
{
    return guarded(
        [&]() -> LONG {
            sqlite::Connection db;
            // Compaction needs write access; a store this process may only read is refused with
            // ERROR_ACCESS_DENIED.
            if (const LONG status = open_store_file(path, true, db, error); status != ERROR_SUCCESS)
                return status;
            // The first checkpoint moves committed WAL content into the file and truncates the
            // WAL. VACUUM then rewrites the file compactly, and the second checkpoint folds the
            // VACUUM's own WAL frames in, leaving the WAL empty.
            int rc = sqlite::exec(db.get(), "PRAGMA wal_checkpoint(TRUNCATE)");
            if (rc == SQLITE_OK)
                rc = sqlite::exec(db.get(), "VACUUM");
            if (rc == SQLITE_OK)
                rc = sqlite::exec(db.get(), "PRAGMA wal_checkpoint(TRUNCATE)");
            if (rc != SQLITE_OK) {
                error = path + ": " + sqlite3_errmsg(db.get());
                return final_status_from_sqlite(rc);
            }
            return ERROR_SUCCESS;
        },
        error);
}

}  // namespace keywright::registry
