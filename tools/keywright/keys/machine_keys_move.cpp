/*
 * Moves the user store's own keys below HKEY_LOCAL_MACHINE into a separate machine store in three
 * stages. With only the user's store open, it snapshots the whole HKEY_LOCAL_MACHINE tree and
 * counts it. Next it reopens with the machine store serving HKEY_LOCAL_MACHINE and writes the
 * snapshot there. Last it reopens without the machine store and deletes what was copied. Each
 * write stage commits its own WriteBatch, so the copy is committed before any deletion begins.
 */
#include "keys/machine_keys_move.h"

#include "errors/errors.h"
#include "files/progress.h"
#include "keys/registry_failure.h"
#include "keys/standard_keys.h"
#include "keys/tree_deletion.h"
#include "keys/tree_snapshot.h"
#include "keys/write_batch.h"
#include "keys/write_value.h"
#include "keywright/error.h"
#include "keywright/key.h"
#include "posix/registry_store.h"
#include "text/printable.h"

#include <limits>
#include <system_error>

namespace keywright::tool {
namespace {

// The user's store, with HKEY_LOCAL_MACHINE served from `machine_store` (an
// empty path: from the user's store itself).
void open_stores(const std::string& user_store, const std::string& machine_store)
{
    registry::use_machine_store(machine_store);
    if (registry::use_store(user_store, registry::StoreOpening::existing_or_new) != ERROR_SUCCESS)
        throw Failure("registry store " + registry::store_error());
}

// A key that every store holds, or one above such a key: never moved nor deleted.
bool standard(const KeyName& key)
{
    return standard_key_refusal(key).has_value();
}

KeyName parent_of(const KeyName& key)
{
    // HKEY_LOCAL_MACHINE with path A\B gives path A; a path without a backslash gives the root
    // with an empty path.
    const auto slash = key.path.rfind('\\');
    KeyName parent = key;
    parent.path = slash == std::string::npos ? "" : key.path.substr(0, slash);
    return parent;
}

// Writes every key and value of `snapshot` below HKEY_LOCAL_MACHINE.
void copy_into_machine_store(const TreeSnapshot& snapshot)
{
    WriteBatch batch;
    const keywright::key_view machine(HKEY_LOCAL_MACHINE);
    for (const auto& [folded, state] : snapshot) {
        std::error_code ec;
        keywright::key target = keywright::create(machine, state.name.path, ec);
        if (ec)
            fail("cannot create " + printable(state.name.full()) + " in the machine store",
                 static_cast<LONG>(ec.value()));
        for (const auto& [value_folded, value] : state.values) {
            try {
                write_value(target, value.name, value.type, *value.data);
            } catch (const keywright::registry_error& e) {
                fail("cannot write " + printable(state.name.full()) + " in the machine store", e.status());
            }
        }
    }
    batch.commit();
}

// Deletes the user's own keys and values of `snapshot` from the user's store.
void delete_from_user_store(const TreeSnapshot& snapshot)
{
    WriteBatch batch;
    const keywright::key_view machine(HKEY_LOCAL_MACHINE);
    Progress progress("deleting keys", 0);
    for (const auto& [folded, state] : snapshot) {
        std::error_code ec;
        // Standard keys stay and lose only their values. A key whose parent is standard is deleted
        // with its whole tree, and any key further down is covered by that deletion, so it matches
        // neither branch.
        if (standard(state.name)) {
            keywright::key key = keywright::open(machine, state.name.path, KEY_SET_VALUE, ec);
            for (const auto& [value_folded, value] : state.values) {
                // After the first failure the remaining deletes are skipped, so ec keeps that
                // status for the failure raised below.
                if (!ec)
                    key.delete_value(value.name, ec);
            }
        } else if (standard(parent_of(state.name))) {
            delete_tree(machine, state.name.path, progress, ec);
        }
        if (ec)
            fail("cannot delete " + printable(state.name.full()) + " from the user's store",
                 static_cast<LONG>(ec.value()));
    }
    batch.commit();
}

}  // namespace

MovedKeys move_machine_keys(const std::string& user_store, const std::string& machine_store)
{
    // The user's store is opened alone so that HKEY_LOCAL_MACHINE shows the user's own keys, which
    // a machine store would hide.
    open_stores(user_store, "");
    const KeyName root = *parse_key_name("HKEY_LOCAL_MACHINE");
    const TreeSnapshot snapshot =
        take_snapshot(root, keywright::key_view(HKEY_LOCAL_MACHINE), true, std::numeric_limits<std::size_t>::max());
    MovedKeys moved;
    for (const auto& [folded, state] : snapshot) {
        // Standard keys are not counted as moved keys, but their values are.
        moved.keys += standard(state.name) ? 0 : 1;
        moved.values += state.values.size();
    }
    // With nothing to move it returns before the machine store is opened, so a missing machine
    // store is no error then.
    if (moved.keys == 0 && moved.values == 0)
        return moved;
    open_stores(user_store, machine_store);
    if (!registry::machine_store_in_use())
        throw Failure("there is no machine store at " + printable(machine_store));
    if (registry::machine_store_is_read_only())
        throw Failure("the machine store " + printable(machine_store) +
                      " is written by its owner alone: nothing was moved");
    copy_into_machine_store(snapshot);
    // The store is reopened without the machine store so that the deletions reach the user's own
    // keys, not the copies just written.
    open_stores(user_store, "");
    delete_from_user_store(snapshot);
    return moved;
}

}  // namespace keywright::tool
