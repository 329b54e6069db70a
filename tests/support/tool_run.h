// Running the keywright tool as a person does: the real program, on a
// temporary store, with real files, redirections and shells.
#pragma once

#include "support/temporary_directory.h"
#include "text/shell_quoted.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace keywright::tool_test {

namespace fs = std::filesystem;

struct ToolRun {
    int status;
    std::string out;
    std::string err;
};

// A command line that the tool must refuse: its exit status, and a part of
// the message on standard error.
struct Refusal {
    std::vector<std::string> args;
    int status;
    std::string message;
};

inline std::string shell_quote(const std::string& text)
{
    return keywright::tool::shell_quoted(text);
}

inline std::string slurp(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream contents;
    contents << in.rdbuf();
    return contents.str();
}

inline void spit(const fs::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// The program under test: KEYWRIGHT_TEST_TOOL when set (to run these tests
// against another build of it), or the one built with them.
inline std::string tool_path()
{
    const char* other = std::getenv("KEYWRIGHT_TEST_TOOL");
    return other != nullptr && other[0] != '\0' ? other : KEYWRIGHT_TOOL_PATH;
}

// Runs `command` without the capabilities that let root ignore file
// permissions, so that they apply to it when the tests run as root.
inline std::string unprivileged(const std::string& command)
{
    return geteuid() == 0 ? "setpriv --bounding-set=-dac_override,-dac_read_search " + command : command;
}

class Tool : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Tests write to standard output through this link rather than
        // /dev/stdout itself: a tool that wrongly replaced what it was given
        // would replace the link, not the system's /dev/stdout.
        fs::create_symlink("/dev/stdout", dir / stdout_link);
    }

    // The shell words that run the tool on this test's store with `args`, and
    // on this test's machine store (which is not there unless a test makes it).
    std::string tool(const std::vector<std::string>& args) const
    {
        std::string command = "KEYWRIGHT_REGISTRY=" + shell_quote(store.string()) +
                              " KEYWRIGHT_MACHINE_REGISTRY=" + shell_quote(machine_store.string()) + " " +
                              shell_quote(tool_path());
        for (const auto& arg : args)
            command += " " + shell_quote(arg);
        return command;
    }

    // Runs a bash script in this test's directory, `input` on its standard
    // input; its standard output and error are collected unless the script
    // redirects them itself.
    ToolRun shell(const std::string& script, const std::string& input = "") const
    {
        spit(dir / "stdin", input);
        const std::string command = "cd " + shell_quote(dir.string()) + " && bash -c " + shell_quote(script) + " <" +
                                    shell_quote((dir / "stdin").string()) + " >" +
                                    shell_quote((dir / "stdout").string()) + " 2>" +
                                    shell_quote((dir / "stderr").string());
        const int raw = std::system(command.c_str());
        return ToolRun{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(dir / "stdout"), slurp(dir / "stderr")};
    }

    // Shell words that start `command` in the background, wait until a file
    // matching `glob` appears (the work is then under way), and send the
    // process `signal` (TERM, HUP, ...); the script's status is then the
    // process's, 128 + the signal's number when it ended by it.
    static std::string interrupted(const std::string& command, const std::string& glob, const std::string& signal)
    {
        return command + " & pid=$!; for ((i = 0; i < 10000000; i++)); do for f in " + glob +
               "; do [[ -e $f ]] && break 2; done; done; kill -" + signal + " $pid; wait $pid";
    }

    // Runs the tool with `args` on this test's store, `input` on standard
    // input; `environment` replaces the setting of the store when given.
    ToolRun run_tool(const std::vector<std::string>& args, const std::string& input = "",
                     const std::string& environment = "") const
    {
        if (environment.empty())
            return shell(tool(args), input);
        std::string command = environment + " " + shell_quote(tool_path());
        for (const auto& arg : args)
            command += " " + shell_quote(arg);
        return shell(command, input);
    }

    // Runs a command line the tool must refuse, checks its status and
    // message, and gives the run for further checks.
    ToolRun expect_refused(const Refusal& refusal) const
    {
        const ToolRun run = run_tool(refusal.args);
        EXPECT_EQ(run.status, refusal.status) << (refusal.args.empty() ? "" : refusal.args[0]) << ": " << run.err;
        EXPECT_NE(run.err.find(refusal.message), std::string::npos) << run.err;
        return run;
    }

    // Runs the tool and expects success.
    std::string ok(const std::vector<std::string>& args) const
    {
        const ToolRun run = run_tool(args);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        return run.out;
    }

    // A whole tree as an UTF-8 registry file, for comparing stores.
    std::string snapshot(const std::string& key = "HKCU\\Software") const
    {
        const fs::path file = dir / "snapshot.reg";
        const ToolRun run = run_tool({"export", key, file.string(), "--encoding", "utf-8"});
        return run.status == 0 ? slurp(file) : "(no key: " + run.err + ")";
    }

    // Imports registry file bytes; the run.
    ToolRun import_bytes(const std::string& bytes, const std::vector<std::string>& options = {}) const
    {
        spit(dir / "import.reg", bytes);
        std::vector<std::string> args = {"import", (dir / "import.reg").string()};
        args.insert(args.end(), options.begin(), options.end());
        return run_tool(args);
    }

    // Removes the store, so that the next run starts on a new one.
    void remove_store() const
    {
        for (const char* suffix : {"", "-wal", "-shm"})
            fs::remove(store.string() + suffix);
    }

    // In the test's directory: a symbolic link to /dev/stdout.
    static constexpr const char* stdout_link = "to-stdout";

    keywright::testing::TemporaryDirectory temporary{"tool"};
    fs::path dir = temporary.path();
    fs::path store = dir / "registry.db";
    fs::path machine_store = dir / "machine" / "machine.db";
};

}  // namespace keywright::tool_test
