// Blocks every signal in the calling thread for its scope: a thread made
// meanwhile starts with them blocked, so that the service's own threads never
// take a signal that the program's threads expect.
#pragma once

#include <pthread.h>

#include <csignal>

namespace keywright::registry {

class SignalsBlocked {
public:
    SignalsBlocked()
    {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &before_);
    }
    ~SignalsBlocked() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
    SignalsBlocked(const SignalsBlocked&) = delete;
    SignalsBlocked& operator=(const SignalsBlocked&) = delete;

private:
    sigset_t before_{};
};

}  // namespace keywright::registry
