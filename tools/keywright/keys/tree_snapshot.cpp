/*
 * Records a key tree as a map from each key's path below the top key, folded as the registry
 * compares names, to its name and values, and compares two such records. Snapshot is the
 * TreeVisitor that walk_tree drives: enter points current_ at a key's entry, value fills that
 * entry, and descend lets the walk go down or, when not recursive, records the child by name only.
 * changes_between merges the two maps key by key and, for keys in both, their value maps,
 * reporting deletions, additions and changed values in key order.
 */
#include "keys/tree_snapshot.h"

#include "keys/key_tree.h"
#include "posix/registry_store.h"

#include <functional>
#include <string_view>

namespace keywright::tool {
namespace {

using keywright::registry::folded_name;

class Snapshot : public TreeVisitor {
public:
    Snapshot(bool recursive, std::size_t keep_data) : recursive_(recursive), keep_data_(keep_data) {}

    bool enter(const KeyName& name, keywright::key_view, std::size_t depth) override
    {
        // The top key sits under the empty path; the top key is entered first, at depth 0, so top_
        // is set before any deeper key needs top_length.
        current_ = &snapshot_[depth == 0 ? std::u16string() : folded_name(name.path.substr(top_length(name)))];
        if (depth == 0)
            top_ = name;
        current_->name = name;
        return true;
    }
    void value(const KeyName&, const ValueView& value) override
    {
        ValueState& state = current_->values[folded_name(value.name)];
        // The whole state is replaced, so a value seen twice keeps only the last; data above
        // keep_data_ bytes is kept only as its size and hash.
        state = ValueState{std::string(value.name), value.type, value.data.size(),
                           std::hash<std::string_view>()(value.data), std::nullopt};
        if (value.data.size() <= keep_data_)
            state.data.emplace(value.data);
    }
    bool descend(const KeyName& parent, const std::string& subkey) override
    {
        if (recursive_)
            return true;
        const KeyName child = parent.child(subkey);
        // The child gets an entry with its name and no values, so a snapshot that is not recursive
        // still notes subkeys that come or go; returning false keeps the walk out of it.
        snapshot_[folded_name(child.path.substr(top_length(child)))].name = child;
        return false;
    }

    TreeSnapshot take() { return std::move(snapshot_); }

private:
    // Where a key's path goes on below the top key's: past the separator.
    std::size_t top_length(const KeyName& name) const
    {
        // Top "Software\A" (10 bytes): its child "Software\A\B" gives 11, leaving "B"; the top
        // itself gives 10, leaving nothing; a top with an empty path has no separator to skip.
        return top_.path.empty() || name.path.size() == top_.path.size() ? top_.path.size() : top_.path.size() + 1;
    }

    bool recursive_;
    std::size_t keep_data_;
    KeyName top_;
    TreeSnapshot snapshot_;
    KeyState* current_ = nullptr;
};

// Walks two ordered maps side by side: `only_before`, `only_after` and
// `both` for each key, in order.
template <class Map, class OnlyBefore, class OnlyAfter, class Both>
void merge(const Map& before, const Map& after, OnlyBefore&& only_before, OnlyAfter&& only_after, Both&& both)
{
    auto old = before.begin();
    auto now = after.begin();
    while (old != before.end() || now != after.end()) {
        // Equal keys fall to the last branch; once one map is used up, every remaining entry of
        // the other goes to its one-sided callback.
        if (now == after.end() || (old != before.end() && old->first < now->first))
            only_before(*old++);
        else if (old == before.end() || now->first < old->first)
            only_after(*now++);
        else
            both(*old++, *now++);
    }
}

}  // namespace

TreeSnapshot take_snapshot(const KeyName& name, keywright::key_view key, bool recursive, std::size_t keep_data)
{
    Snapshot snapshot(recursive, keep_data);
    walk_tree(name, key, snapshot);
    return snapshot.take();
}

std::vector<TreeChange> changes_between(const TreeSnapshot& before, const TreeSnapshot& after)
{
    using Kind = TreeChange::Kind;
    std::vector<TreeChange> changes;
    merge(
        before, after,
        [&](const auto& key) {
            // A deleted key is reported alone, without its values.
            changes.push_back({Kind::key_deleted, key.second.name, {}, nullptr});
        },
        [&](const auto& key) {
            // Each value of an added key is reported as set; these pointers, like those below,
            // point into `after`, which must outlive the changes.
            changes.push_back({Kind::key_added, key.second.name, {}, nullptr});
            for (const auto& value : key.second.values)
                changes.push_back({Kind::value_set, key.second.name, value.second.name, &value.second});
        },
        [&](const auto& old_key, const auto& new_key) {
            const KeyName& name = new_key.second.name;
            merge(
                old_key.second.values, new_key.second.values,
                [&](const auto& value) {
                    changes.push_back({Kind::value_deleted, name, value.second.name, nullptr});
                },
                [&](const auto& value) {
                    changes.push_back({Kind::value_set, name, value.second.name, &value.second});
                },
                [&](const auto& old_value, const auto& new_value) {
                    // A value whose name changed only in case was set again.
                    if (!(old_value.second == new_value.second) || old_value.second.name != new_value.second.name)
                        changes.push_back({Kind::value_set, name, new_value.second.name, &new_value.second});
                });
        });
    return changes;
}

}  // namespace keywright::tool
