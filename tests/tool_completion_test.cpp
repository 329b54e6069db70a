// The shells' completion scripts that keywright prints: each loads in its
// shell and completes commands, options, their values and root names.

#include "support/tool_run.h"

namespace {

using namespace keywright::tool_test;

class ToolCompletion : public Tool {
protected:
    void SetUp() override
    {
        Tool::SetUp();
        spit(dir / "some file.reg", "");
        fs::create_directory(dir / "zsh");
    }

    static bool have(const std::string& shell)
    {
        return std::system(("command -v " + shell + " >/dev/null").c_str()) == 0;
    }

    // What the script completes for each line typed so far, one result line
    // per line: the completions in the shell's order, joined by spaces.
    struct Typed {
        std::string line;
        std::string completions;
    };
};

const std::string roots = "HKEY_CLASSES_ROOT HKCR HKEY_CURRENT_USER HKCU HKEY_LOCAL_MACHINE HKLM HKEY_USERS HKU "
                          "HKEY_CURRENT_CONFIG HKCC";

TEST_F(ToolCompletion, BashCompletesCommandsOptionsValuesAndRoots)
{
    ok({"completion", "bash"});
    const ToolRun script = run_tool({"completion", "bash"});
    spit(dir / "keywright.bash", script.out);
    const Typed typed[] = {
        {"keywright ", "query add delete copy compare find export import store completion"},
        {"keywright co", "copy compare completion"},
        {"keywright -", "--store --help --version"},
        {"keywright --store 'some f", "some file.reg"},
        {"keywright --store other.db qu", "query"},
        {"keywright query ", roots},
        {"keywright query HKC", "HKCR HKCU HKCC"},
        {"keywright query HKCU --format ", "text json jsonl"},
        {"keywright query HKCU --value ", ""},
        {"keywright add HKCU --type REG_D", "REG_DWORD"},
        {"keywright add HKCU --data-file so", "some file.reg"},
        {"keywright export HKCU so", "some file.reg"},
        {"keywright copy HKCU HKL", "HKLM"},
        {"keywright find --", "--keys --values --data --match-case --exact --help"},
        {"keywright store ", "info check backup compact"},
        {"keywright store backup so", "some file.reg"},
        {"keywright completion ", "bash zsh fish"},
    };
    // Each line is split into words as bash does for completion (quotes
    // taken off the word being completed), and the function is called.
    std::string test = "source keywright.bash\n"
                       "complete -p keywright\n"
                       "c() { COMP_WORDS=(\"$@\"); COMP_CWORD=$(($# - 1)); _keywright; echo \"${COMPREPLY[*]}\"; }\n";
    for (const auto& t : typed) {
        std::string words = t.line;
        const auto quote = words.find('\'');
        if (quote != std::string::npos)
            words += '\'';  // close the quote the user has opened
        test += "c " + words + (words.back() == ' ' ? "''" : "") + "\n";
    }
    const ToolRun run = shell(test);
    ASSERT_EQ(run.status, 0) << run.err;
    std::istringstream lines(run.out);
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, "complete -F _keywright keywright");
    for (const auto& t : typed) {
        std::getline(lines, line);
        EXPECT_EQ(line, t.completions) << t.line;
    }
}

TEST_F(ToolCompletion, ZshLoadsTheScriptAndCompletesWithIt)
{
    if (!have("zsh"))
        GTEST_SKIP() << "no zsh here";
    spit(dir / "zsh" / "_keywright", ok({"completion", "zsh"}));
    const ToolRun syntax = shell("zsh -n zsh/_keywright");
    EXPECT_EQ(syntax.status, 0) << syntax.err;
    const ToolRun loaded =
        shell("zsh -f -c 'fpath=(zsh $fpath); autoload -U compinit; compinit -u -D; print -r -- $_comps[keywright]'");
    EXPECT_EQ(loaded.status, 0) << loaded.err;
    EXPECT_EQ(loaded.out, "_keywright\n");

    // Completion itself, in an interactive zsh on a pseudo-terminal: the
    // listing it shows for "keywright store <Tab>" and "... --format <Tab>".
    const ToolRun listed = shell(R"(zsh -f -c '
        zmodload zsh/zpty
        zpty z zsh -f -i
        zpty -w z "PROMPT=; fpath=(zsh \$fpath); autoload -U compinit; compinit -u -D"
        typed() {
            zpty -n -w z "$1"$'"'"'\t'"'"'
            local all= line tries=0
            while ((tries++ < 100)); do
                zpty -r -t z line && all+=$line
                [[ $all == *$2* ]] && { print -r -- found $2; break }
                sleep 0.05
            done
            zpty -w z $'"'"'\C-u'"'"'
        }
        typed "keywright store " compact
        typed "keywright query HKCU --format " json
        zpty -d z')");
    EXPECT_EQ(listed.out, "found compact\nfound json\n") << listed.err;
}

TEST_F(ToolCompletion, FishLoadsTheScriptAndCompletesWithIt)
{
    if (!have("fish"))
        GTEST_SKIP() << "no fish here";
    spit(dir / "keywright.fish", ok({"completion", "fish"}));
    const Typed typed[] = {
        {"keywright co", "compare completion copy"},
        {"keywright --st", "--store"},
        {"keywright --store some", "some file.reg"},
        {"keywright query ", "HKCC HKCR HKCU HKEY_CLASSES_ROOT HKEY_CURRENT_CONFIG HKEY_CURRENT_USER "
                             "HKEY_LOCAL_MACHINE HKEY_USERS HKLM HKU"},
        {"keywright query HKCU --format ", "json jsonl text"},
        {"keywright add HKCU --type REG_Q", "REG_QWORD"},
        {"keywright add HKCU --data-file so", "some file.reg"},
        {"keywright export HKCU so", "some file.reg"},
        {"keywright find HKCU x --ex", "--exact"},
        {"keywright store ", "backup check compact info"},
        {"keywright completion ", "bash fish zsh"},
    };
    std::string test = "source keywright.fish\n";
    for (const auto& t : typed)
        test += "echo (complete -C " + shell_quote(t.line) + " | string replace -r '\\t.*' '')\n";
    const ToolRun run = shell("fish -c " + shell_quote(test));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    std::istringstream lines(run.out);
    std::string line;
    for (const auto& t : typed) {
        std::getline(lines, line);
        EXPECT_EQ(line, t.completions) << t.line;
    }
}

TEST_F(ToolCompletion, AnUnknownShellIsBadUsage)
{
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"completion", "tcsh"}, std::vector<std::string>{"completion"}}) {
        const ToolRun run = run_tool(args);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err, "keywright: completion takes a shell: bash, zsh or fish\n");
    }
    // It needs no store, and makes none.
    const ToolRun run = run_tool({"completion", "bash"}, "", "KEYWRIGHT_REGISTRY=" + (dir / "none" / "r.db").string());
    EXPECT_EQ(run.status, 0) << run.err;
}

}  // namespace
