// The reading connection's read transaction, kept from one call to the next.
//
// Beginning a read transaction costs SQLite a few system calls (the WAL's
// read lock taken and given back, the file looked at), more than a read from
// its page cache. So the reading connection stays inside its transaction
// after a call, and the next call uses it again when the WAL index shows no
// commit since it began (commit_watch.h, a look of a few nanoseconds): a read
// then sees what it would have seen in a transaction of its own. When anyone
// has committed, this process's own writers and batches included, the call
// ends it and begins another, as every call did before.
//
// A kept transaction holds back checkpoints past what it sees, so it ends
//  - when no call has used it for a while (the idle timer's thread ends it,
//    passing the call gate briefly, so that fork and exit never meet it
//    inside SQLite);
//  - before each commit of this process's own, which it could not see (when
//    no read is under way);
//  - at the end of the call, rather than being kept, while the WAL is longer
//    than SQLite's automatic checkpoint lets it grow and not all of it is
//    checkpointed: a checkpoint is due, and one that finds a reader behind
//    the last commit cannot finish (nor can the WAL start again from its
//    beginning), so that readers that always kept one would let the WAL
//    grow without end while others commit (a transaction begun on a WAL
//    checkpointed whole reads the store file alone: no checkpoint is due,
//    and it does not hold back the WAL's new start at the next commit);
//  - before fork(), so that a child inherits no transaction.
// A store in memory (whose writer would wait for the kept transaction) and
// a store read only (whose commits are not watched through a WAL index) keep
// none.

#include "store/call_gate.h"
#include "store/store.h"

#include <unistd.h>

#include <chrono>

namespace keywright::registry {
namespace {

// How long a kept transaction may stay unused: long enough for a program
// that reads now and then to find it, short beside any checkpoint's wait.
constexpr auto kept_while_idle = std::chrono::milliseconds(50);

// SQLite checkpoints by itself once the WAL holds this many pages (its
// default, which the store keeps).
constexpr std::uint32_t automatic_checkpoint_frames = 1000;

}  // namespace

Store::Reading::Reading(Store& store, bool together) : store_(store), lock_(store.reader_mutex_)
{
    StoreConnection& reader = store.reader_;
    if (!store.keeps_reading_) {
        end_ = together && reader.begin_reading() == ERROR_SUCCESS;
        return;
    }
    const CommitWatch::Mark now = store.watch_.now();
    if (!reader.in_transaction() || now != store.kept_mark_) {
        // The look comes before the transaction's first read: a commit
        // between the two shows as a change at the next look.
        store.kept_mark_ = now;
        if (reader.begin_reading() != ERROR_SUCCESS)
            return;  // each read is a transaction of its own
    }
    const bool checkpoint_due =
        now.frames() >= automatic_checkpoint_frames && store.watch_.checkpointed_frames() < now.frames();
    end_ = checkpoint_due || !store.touch_idle_timer();
}

Store::Reading::~Reading()
{
    if (end_)
        store_.reader_.rollback();
}

bool Store::touch_idle_timer() noexcept
{
    try {
        if (!idle_) {
            idle_ = std::make_unique<IdleTimer>(kept_while_idle, [this] { return end_idle_reading(); });
            idle_owner_ = getpid();
        }
        idle_->touch();
        return true;
    } catch (...) {
        return false;
    }
}

bool Store::end_idle_reading()
{
    if (!call_gate().try_enter_briefly())
        return false;  // a fork, an exit or a reopening is under way or waiting
    struct Leave {
        ~Leave() { call_gate().leave_briefly(); }
    } leave;
    std::unique_lock<std::mutex> reading(reader_mutex_, std::try_to_lock);
    if (!reading.owns_lock() || idle_->idle_for() < kept_while_idle)
        return false;  // in use: the call touches the timer again
    reader_.rollback();
    return true;
}

void Store::end_kept_reading_if_free() noexcept
{
    if (!keeps_reading_)
        return;
    std::unique_lock<std::mutex> reading(reader_mutex_, std::try_to_lock);
    if (reading.owns_lock())
        reader_.rollback();
}

void Store::end_kept_reading()
{
    std::lock_guard<std::mutex> reading(reader_mutex_);
    reader_.rollback();
}

}  // namespace keywright::registry
