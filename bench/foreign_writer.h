// Another process on the same store, for benchmarks of what one process
// sees of another's commits.
#pragma once

#include "posix/registry_store.h"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

namespace keywright::bench {

// Another process on the same store that commits a write whenever asked.
class ForeignWriter {
public:
    explicit ForeignWriter(const std::filesystem::path& store)
    {
        if (pipe(requests_) != 0 || pipe(answers_) != 0)
            std::abort();
        pid_ = fork();
        if (pid_ == 0) {
            close(requests_[1]);
            close(answers_[0]);
            HKEY key = nullptr;
            if (keywright::registry::use_store(store.string()) != ERROR_SUCCESS ||
                RegCreateKeyA(HKEY_CURRENT_USER, "Software\\KeywrightBench\\Foreign", &key) != ERROR_SUCCESS)
                _exit(1);
            // Counting on from the last count written, each write changes the value.
            std::uint32_t count = 0;
            DWORD size = sizeof count;
            RegQueryValueExA(key, "Count", nullptr, nullptr, reinterpret_cast<BYTE*>(&count), &size);
            char request = 0;
            for (++count; read(requests_[0], &request, 1) == 1; ++count) {
                RegSetValueExA(key, "Count", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&count), sizeof count);
                // The steady clock is the machine's: the parent compares it with its own.
                const auto done = std::chrono::steady_clock::now().time_since_epoch().count();
                if (write(answers_[1], &done, sizeof done) != sizeof done)
                    _exit(2);
            }
            _exit(0);
        }
        close(requests_[0]);
        close(answers_[1]);
    }
    ~ForeignWriter()
    {
        close(requests_[1]);
        close(answers_[0]);
        waitpid(pid_, nullptr, 0);
    }
    ForeignWriter(const ForeignWriter&) = delete;
    ForeignWriter& operator=(const ForeignWriter&) = delete;

    // Returns once the other process has committed.
    void commit()
    {
        ask();
        committed();
    }
    // Asks the other process to commit, and returns at once.
    void ask()
    {
        const char byte = 'c';
        if (write(requests_[1], &byte, 1) != 1)
            std::abort();
    }
    // Waits for the commit asked for, and says when it had returned there.
    std::chrono::steady_clock::time_point committed()
    {
        std::chrono::steady_clock::duration::rep done = 0;
        if (read(answers_[0], &done, sizeof done) != sizeof done)
            std::abort();
        return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(done));
    }

private:
    int requests_[2] = {-1, -1};
    int answers_[2] = {-1, -1};
    pid_t pid_ = -1;
};

}  // namespace keywright::bench
