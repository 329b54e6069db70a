// Running the keywright tool from a benchmark: the real program on a store
// file of the benchmark's own, started as a process of its own.
#pragma once

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace keywright::bench {

namespace fs = std::filesystem;

// A folder of this benchmark's scratch files: in /tmp, or under
// KEYWRIGHT_BENCH_DATA when that is set.
inline fs::path scratch_dir(const std::string& name)
{
    const char* named = std::getenv("KEYWRIGHT_BENCH_DATA");
    fs::path dir = (named && *named ? fs::path(named) : fs::temp_directory_path() / "keywright-bench") / name;
    fs::create_directories(dir);
    return dir;
}

// The store file and its companions.
inline void remove_store(const fs::path& store)
{
    for (const char* suffix : {"", "-wal", "-shm"})
        fs::remove(store.string() + suffix);
}

// Spawns `argv` with `environment`, its standard output on /dev/null; its
// peak resident memory in bytes, or -1 when it failed.
inline long spawn_and_measure(char** argv, char** environment)
{
    pid_t child = 0;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv, environment);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return -1;
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return usage.ru_maxrss * 1024;  // ru_maxrss is in KiB
}

// Runs `words` (a program and its arguments) with KEYWRIGHT_REGISTRY naming
// `store`; the program's peak resident memory in bytes, or -1 when it failed.
inline long run_on_store(const fs::path& store, std::vector<std::string> words)
{
    std::vector<char*> argv;
    for (auto& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    std::string setting = "KEYWRIGHT_REGISTRY=" + store.string();
    std::vector<char*> env = {setting.data()};
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (std::string(*entry).rfind("KEYWRIGHT_REGISTRY=", 0) != 0)
            env.push_back(*entry);
    }
    env.push_back(nullptr);
    return spawn_and_measure(argv.data(), env.data());
}

}  // namespace keywright::bench
