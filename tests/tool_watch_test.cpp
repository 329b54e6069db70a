// keywright watch, run as a person runs it: in the background, while other
// processes change the key it watches.

#include "support/tool_run.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace {

using keywright::tool_test::ToolRun;

class ToolWatch : public keywright::tool_test::Tool {
protected:
    // A bash script that starts `watch_args` in the background, writing to
    // watch.out, and waits until it reports (a value "Probe" set over and
    // over until a line tells of it); then `changes`, each a command line of
    // the tool's arguments that is run once the line before it was told
    // (`told` greps watch.out for a pattern, for at most ten seconds); then
    // waits for the watch to end and prints its exit status.
    std::string script(const std::vector<std::string>& watch_args, const std::string& changes) const
    {
        const std::string kw = tool({});
        return "kw() { " + kw + " \"$@\"; }\n" +
               "told() { for ((t = 0; t < 500; t++)); do grep -q -- \"$1\" watch.out && return 0; sleep 0.02; done; "
               "echo \"not told: $1\" >&2; return 1; }\n"
               "kw add 'HKCU\\Software\\W\\Sub' >/dev/null\n"
               "kw " +
               join(watch_args) +
               " >watch.out 2>watch.err & pid=$!\n"
               "for ((i = 0; i < 500; i++)); do kw add 'HKCU\\Software\\W' --value Probe --data $i --force; "
               "grep -q Probe watch.out && break; sleep 0.02; done\n" +
               changes + "wait $pid; echo \"watch ended: $?\"\n";
    }

    static std::string join(const std::vector<std::string>& words)
    {
        std::string line;
        for (const auto& word : words)
            line += (line.empty() ? "" : " ") + keywright::tool_test::shell_quote(word);
        return line;
    }

    // watch.out without the lines about the probe.
    std::vector<std::string> told() const
    {
        std::vector<std::string> lines;
        std::istringstream all(keywright::tool_test::slurp(dir / "watch.out"));
        for (std::string line; std::getline(all, line);) {
            if (line.find("Probe") == std::string::npos)
                lines.push_back(line);
        }
        return lines;
    }
};

TEST_F(ToolWatch, TellsEachChangeThatAnotherProcessMakesUntilTheKeyIsDeleted)
{
    const ToolRun run = shell(script({"watch", "HKCU\\Software\\W", "--format", "jsonl", "--data"},
                                     "kw add 'HKCU\\Software\\W' --value Größe --data grün; told Größe\n"
                                     "kw add 'HKCU\\Software\\W' --value Count --type REG_DWORD --data 7; told Count\n"
                                     "kw delete 'HKCU\\Software\\W' --value Count; told value_deleted\n"
                                     "kw add 'HKCU\\Software\\W\\New'; told key_added\n"
                                     "kw add 'HKCU\\Software\\W\\Sub' --value Deep --data below; sleep 0.3\n"
                                     "kw delete 'HKCU\\Software\\W\\New' --force; told key_deleted\n"
                                     "kw delete 'HKCU\\Software\\W' --force\n"));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("watch ended: 0"), std::string::npos) << run.out << run.err;
    const std::vector<nlohmann::json> expected = {
        {{"change", "value_set"},
         {"key", "HKEY_CURRENT_USER\\Software\\W"},
         {"value", {{"name", "Größe"}, {"type", "REG_SZ"}, {"data", "grün"}}}},
        {{"change", "value_set"},
         {"key", "HKEY_CURRENT_USER\\Software\\W"},
         {"value", {{"name", "Count"}, {"type", "REG_DWORD"}, {"data", 7}}}},
        {{"change", "value_deleted"}, {"key", "HKEY_CURRENT_USER\\Software\\W"}, {"value", {{"name", "Count"}}}},
        {{"change", "key_added"}, {"key", "HKEY_CURRENT_USER\\Software\\W\\New"}},
        // The value set in Sub is below the key watched: not told.
        {{"change", "key_deleted"}, {"key", "HKEY_CURRENT_USER\\Software\\W\\New"}},
        {{"change", "watched_key_deleted"}, {"key", "HKEY_CURRENT_USER\\Software\\W"}},
    };
    std::vector<nlohmann::json> lines;
    for (const std::string& line : told())
        lines.push_back(nlohmann::json::parse(line));
    EXPECT_EQ(lines, expected) << keywright::tool_test::slurp(dir / "watch.err");
}

TEST_F(ToolWatch, RecursiveTellsChangesBelowTheKeyInText)
{
    const ToolRun run = shell(script({"watch", "HKCU\\Software\\W", "--recursive"},
                                     "kw add 'HKCU\\Software\\W\\Sub' --value Deep --data below; told Deep\n"
                                     "kw add 'HKCU\\Software\\W\\Sub\\Leaf' --default --data leaf; told Default\n"
                                     "kw delete 'HKCU\\Software\\W\\Sub' --force; told 'key deleted.*Sub$'\n"
                                     "kw delete 'HKCU\\Software\\W' --force\n"));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("watch ended: 0"), std::string::npos) << run.out << run.err;
    const std::vector<std::string> expected = {
        "value set: HKEY_CURRENT_USER\\Software\\W\\Sub 'Deep'",
        "key added: HKEY_CURRENT_USER\\Software\\W\\Sub\\Leaf",
        "value set: HKEY_CURRENT_USER\\Software\\W\\Sub\\Leaf (Default)",
        "key deleted: HKEY_CURRENT_USER\\Software\\W\\Sub",
        "key deleted: HKEY_CURRENT_USER\\Software\\W\\Sub\\Leaf",
        "watched key deleted: HKEY_CURRENT_USER\\Software\\W",
    };
    EXPECT_EQ(told(), expected) << keywright::tool_test::slurp(dir / "watch.err");
}

// The store file deleted under a watch takes the watched key with it: the
// watch says so and ends, as for the key deleted, whether or not a store is
// made again at the path.
TEST_F(ToolWatch, EndsWhenItsStoreIsDeleted)
{
    const std::string files = keywright::tool_test::shell_quote(store.string()) + "*";
    for (const std::string& after : {std::string(), std::string("kw add 'HKCU\\Software\\W' --value New --data 1\n")}) {
        SCOPED_TRACE(after.empty() ? "deleted" : "deleted and made again");
        const ToolRun run = shell(script({"watch", "HKCU\\Software\\W"}, "rm -f " + files + "\n" + after));
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.out.find("watch ended: 0"), std::string::npos) << run.out << run.err;
        const std::vector<std::string> lines = told();
        ASSERT_FALSE(lines.empty()) << keywright::tool_test::slurp(dir / "watch.err");
        EXPECT_EQ(lines.back(), "watched key deleted: HKEY_CURRENT_USER\\Software\\W")
            << keywright::tool_test::slurp(dir / "watch.err");
    }
}

TEST_F(ToolWatch, RefusesWhatItCannotWatch)
{
    const keywright::tool_test::Refusal refusals[] = {
        {{"watch"}, 2, "watch takes one key"},
        {{"watch", "HKCU\\Software\\Missing"}, 1, "HKEY_CURRENT_USER\\Software\\Missing"},
        {{"watch", "HKCU\\Software", "--format", "xml"}, 2, "--format is text, json or jsonl"},
    };
    ok({"add", "HKCU\\Software\\W"});
    for (const auto& refusal : refusals)
        expect_refused(refusal);
    // A store in memory is the process's own: nothing else could change it.
    const ToolRun memory = run_tool({"watch", "HKCU\\Software"}, "", "KEYWRIGHT_REGISTRY=:memory:");
    EXPECT_EQ(memory.status, 2);
    EXPECT_NE(memory.err.find("in-memory store"), std::string::npos) << memory.err;
}

}  // namespace
