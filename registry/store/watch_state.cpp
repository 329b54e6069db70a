/*
 * Builds and compares the snapshots that key watches keep: WatchStatements::read runs prepared SQL
 * in one read transaction to fill a WatchState with a subkey count and id sum and, key by key, an
 * FNV-1a digest of its values. WatchState::differs then compares a stored snapshot with a fresh
 * one under a watch's filter. The statements are prepared on the connection passed in, and again
 * whenever another one is passed.
 */
#include "store/watch_state.h"

#include "base/status.h"

#include <string>
#include <utility>

namespace keywright::registry {
namespace {

// The keys below ?1, at any depth.
constexpr const char* below = "WITH RECURSIVE below(id) AS (SELECT id FROM keys WHERE parent = ?1 "
                              "UNION ALL SELECT k.id FROM keys k JOIN below b ON k.parent = b.id) ";

// FNV-1a, 64 bits.
class Digest {
public:
    void add(const void* data, std::size_t size)
    {
        const auto* bytes = static_cast<const unsigned char*>(data);
        for (std::size_t i = 0; i < size; ++i) {
            value_ ^= bytes[i];
            value_ *= 0x100000001b3ULL;
        }
    }
    // The number is hashed as its bytes in memory, so a digest is comparable only with one made by
    // the same kind of machine.
    void add_number(std::int64_t number) { add(&number, sizeof number); }
    void add_bytes(std::string_view bytes)
    {
        // The length prefix keeps adjacent fields apart: names "ab" and "c" do not digest like "a"
        // and "bc".
        add_number(static_cast<std::int64_t>(bytes.size()));
        add(bytes.data(), bytes.size());
    }
    std::uint64_t value() const { return value_; }

private:
    std::uint64_t value_ = 0xcbf29ce484222325ULL;
};

}  // namespace

std::uint64_t WatchState::no_values()
{
    // The untouched offset basis, which read leaves for a key whose rows carry no value.
    return Digest().value();
}

bool WatchState::differs(const WatchState& now, DWORD filter) const
{
    if ((filter & watch_names) && (subkeys != now.subkeys || subkey_id_sum != now.subkey_id_sum))
        return true;
    if (!(filter & watch_values))
        return false;
    // Both lists are in the order of key ids: a key in `now` alone is new,
    // one here alone was deleted.
    auto before = values.begin();
    // A key in `now` alone is compared with no_values(), so a new key counts only once it holds a
    // value. A key here alone is skipped, so a deleted key's values never count.
    for (const auto& [key, digest] : now.values) {
        while (before != values.end() && before->first < key)
            ++before;
        const bool known = before != values.end() && before->first == key;
        if (digest != (known ? before->second : no_values()))
            return true;
    }
    return false;
}

int WatchStatements::prepare(sqlite3* db)
{
    const std::string subtree(below);
    const std::pair<sqlite::Statement*, std::string> statements[] = {
        {&begin_, "BEGIN"},
        {&rollback_, "ROLLBACK"},
        {&exists_, "SELECT 1 FROM keys WHERE id = ?1"},
        {&subkeys_, "SELECT count(*), coalesce(sum(id), 0) FROM keys WHERE parent = ?1"},
        {&subtree_keys_, subtree + "SELECT count(*), coalesce(sum(id), 0) FROM below"},
        {&values_, "SELECT ?1, fold, type, data FROM vals WHERE key = ?1 ORDER BY fold"},
        {&subtree_values_, subtree +
                               ", watched(id) AS (SELECT ?1 UNION ALL SELECT id FROM below) "
                               "SELECT w.id, v.fold, v.type, v.data FROM watched w LEFT JOIN vals v ON v.key = w.id "
                               "ORDER BY w.id, v.fold"},
    };
    for (const auto& [statement, sql] : statements) {
        if (const int rc = statement->prepare(db, sql); rc != SQLITE_OK)
            return rc;
    }
    // Set only once every statement is prepared, so a failure prepares them all again at the next
    // read.
    prepared_on_ = db;
    return SQLITE_OK;
}

LONG WatchStatements::read(sqlite3* db, KeyId key, bool subtree, DWORD filter, WatchState& state)
{
    if (prepared_on_ != db) {
        if (const int rc = prepare(db); rc != SQLITE_OK)
            return status_from_sqlite(rc);
    }
    // One read transaction, unless the caller has one open: the parts of
    // the state belong to one commit.
    const bool own_transaction = sqlite3_get_autocommit(db) != 0;
    if (own_transaction) {
        if (const int rc = begin_.execute(); rc != SQLITE_OK)
            return status_from_sqlite(rc);
    }
    // Rolls back on every return, errors included, and only when read began the transaction.
    struct End {
        sqlite::Statement& rollback;
        bool own;
        ~End()
        {
            if (own)
                rollback.execute();
        }
    } end{rollback_, own_transaction};

    // Reset first, so the parts that the filter does not read stay zero or empty.
    state = WatchState{};
    {
        sqlite::StatementUse use(exists_);
        use->bind(1, key);
        const int rc = use->step();
        if (rc == SQLITE_DONE)
            return ERROR_KEY_DELETED;
        if (rc != SQLITE_ROW)
            return status_from_sqlite(rc);
    }
    if (filter & watch_names) {
        sqlite::StatementUse use(subtree ? subtree_keys_ : subkeys_);
        use->bind(1, key);
        if (const int rc = use->step(); rc != SQLITE_ROW)
            return status_from_sqlite(rc);
        state.subkeys = use->int64(0);
        state.subkey_id_sum = use->int64(1);
    }
    if (filter & watch_values) {
        sqlite::StatementUse use(subtree ? subtree_values_ : values_);
        use->bind(1, key);
        Digest digest;
        KeyId digested = 0;  // no key has id 0
        // Rows come ordered by key id; at each new id the previous key's digest is stored. Rows
        // (5,a), (5,b), (7,null) give (5, digest of a and b) and (7, no_values()).
        const int rc = use->each_row([&](sqlite::Statement& row) {
            if (row.int64(0) != digested) {
                if (digested != 0)
                    state.values.emplace_back(digested, digest.value());
                digested = row.int64(0);
                digest = Digest();
            }
            // The LEFT JOIN gives a key without values one row with a null name.
            if (row.is_null(1))
                return;  // a key without values
            digest.add_bytes(row.blob_bytes(1));
            digest.add_number(row.int64(2));
            digest.add_bytes(row.blob_bytes(3));
        });
        if (rc != SQLITE_OK)
            return status_from_sqlite(rc);
        // Stores the last key; when no row came (the key alone, without values), digested is still
        // 0 and the key gets no_values().
        state.values.emplace_back(digested != 0 ? digested : key, digest.value());
    }
    return ERROR_SUCCESS;
}

}  // namespace keywright::registry
