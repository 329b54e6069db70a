/*
 * Brackets store writes in a transaction: the constructor begins it, commit() ends it and applies
 * the writes, and a destructor that finds it still open ends it and discards them.
 */
#include "keys/write_batch.h"

#include "keys/registry_failure.h"
#include "posix/registry_store.h"

namespace keywright::tool {

WriteBatch::WriteBatch()
{
    const LONG status = keywright::registry::begin_batch();
    if (status != ERROR_SUCCESS)
        fail("cannot start a transaction on the registry store", status);
    open_ = true;
}

WriteBatch::~WriteBatch()
{
    if (open_)
        keywright::registry::end_batch(false);
}

void WriteBatch::commit()
{
    // Cleared before ending, so the destructor never ends this batch a second time, whether the
    // commit succeeds or not.
    open_ = false;
    const LONG status = keywright::registry::end_batch(true);
    if (status != ERROR_SUCCESS)
        fail("cannot commit the changes to the registry store (nothing was changed)", status);
}

}  // namespace keywright::tool
