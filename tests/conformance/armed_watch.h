// A watch armed on a key, as each platform offers one without blocking: on
// Windows an event that RegNotifyChangeKeyValue sets, on our service the
// descriptor of watch_key. The notification scenario asks both the same
// questions through it: what arming answered, and whether the watch has fired.
//
// On our service an in-memory store is looked at by the writing thread
// before its write returns, and the Windows registry sets the event before
// the write returns, so "fired" is asked without waiting.
#pragma once

#include "registry.h"

#ifndef _WIN32
#include "posix/registry_store.h"

#include <poll.h>
#endif

namespace keywright::testing {

class ArmedWatch {
public:
    ArmedWatch(HKEY key, bool subtree, DWORD filter)
    {
#ifdef _WIN32
        event_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        status_ = RegNotifyChangeKeyValue(key, subtree, filter, event_, TRUE);
#else
        status_ = keywright::registry::watch_key(key, subtree, filter, descriptor_);
#endif
    }
    ~ArmedWatch()
    {
#ifdef _WIN32
        CloseHandle(event_);
#else
        if (status_ == ERROR_SUCCESS)
            keywright::registry::end_key_watch(descriptor_);
#endif
    }
    ArmedWatch(const ArmedWatch&) = delete;
    ArmedWatch& operator=(const ArmedWatch&) = delete;

    LONG status() const
    {
        return status_;
    }

    bool fired() const
    {
        if (status_ != ERROR_SUCCESS)
            return false;
#ifdef _WIN32
        return WaitForSingleObject(event_, 0) == WAIT_OBJECT_0;
#else
        pollfd ready{descriptor_, POLLIN, 0};
        return ::poll(&ready, 1, 0) == 1;
#endif
    }

private:
    LONG status_ = ERROR_SUCCESS;
#ifdef _WIN32
    HANDLE event_ = nullptr;
#else
    int descriptor_ = -1;
#endif
};

}  // namespace keywright::testing
