// Writes to the store applied all together, or not at all.
#pragma once

namespace keywright::tool {

// The writes made while it lives are applied all together on commit(), and
// not at all if it is destroyed first (an error) or the process dies.
class WriteBatch {
public:
    WriteBatch();
    ~WriteBatch();
    WriteBatch(const WriteBatch&) = delete;
    WriteBatch& operator=(const WriteBatch&) = delete;
    void commit();

private:
    bool open_ = false;
};

}  // namespace keywright::tool
