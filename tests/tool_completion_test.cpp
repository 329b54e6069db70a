// The shells' completion scripts that keywright prints: each loads in its
// shell and completes commands, options, their values and root names.

#include "support/tool_run.h"

namespace {

using namespace keywright::tool_test;

// Exercises the tool's completion in two ways. It asks the hidden __complete command directly for
// key and value names. It also loads the scripts printed by `completion bash`, `completion zsh`
// and `completion fish` into the real shell, feeds them partly typed lines and compares what they
// offer with the expected words. The fixture builds on Tool, whose SetUp supplies dir and the
// store. make_keys fills that store, stores_and_script also writes a script and a second store,
// and tool_environment lets a shell find the built tool and this store. Typed pairs a typed line
// with its expected completions, and each shell test reads results back in the order the lines
// were sent.
class ToolCompletion : public Tool {
protected:
    // Runs the base setup first so dir exists. It then adds a file whose name holds a space, which
    // file-name completion must offer whole, and a zsh directory that the zsh test puts on fpath.
    void SetUp() override
    {
        Tool::SetUp();
        spit(dir / "some file.reg", "");
        fs::create_directory(dir / "zsh");
    }

    // A store whose keys and values have names with spaces and backslashes.
    void make_keys()
    {
        // Value names cover a plain name, one with backslashes and one with a space. Exotic Key
        // shares a prefix with Example, and lower-case other lets a lookup typed as 'O' under a
        // lower-case root show that matching ignores case while keeping the prefix as typed.
        ok({"add", "HKCU\\Software\\Example", "--value", "Greeting", "--data", "hi"});
        ok({"add", "HKCU\\Software\\Example", "--value", "Path\\With\\Backslashes", "--data", "x"});
        ok({"add", "HKCU\\Software\\Example", "--value", "Has Space", "--data", "x"});
        ok({"add", "HKCU\\Software\\Exotic Key"});
        ok({"add", "HKCU\\Software\\other"});
    }

    // The keys above, the script for `shell` in `file`, and another store,
    // holding HKCU\Software\Elsewhere: its path.
    std::string stores_and_script(const std::string& shell, const std::string& file)
    {
        // The keys go into this test's store before the script is written. The second store holds
        // only Elsewhere, so a completion offering Elsewhere shows that the script passes --store
        // on to __complete instead of reading the default store.
        make_keys();
        spit(dir / file, ok({"completion", shell}));
        const std::string other = (dir / "other.db").string();
        EXPECT_EQ(run_tool({"--store", other, "add", "HKCU\\Software\\Elsewhere"}).status, 0);
        return other;
    }

    // Shell words that let a script find the tool by name and use this test's store.
    std::string tool_environment() const
    {
        // The built tool's directory goes first on PATH because the scripts call keywright by
        // name. KEYWRIGHT_REGISTRY points completion at this fixture's store. Both paths are
        // quoted for the shell in case they hold spaces.
        return "export PATH=" + shell_quote(fs::path(tool_path()).parent_path().string()) +
               ":\"$PATH\" KEYWRIGHT_REGISTRY=" + shell_quote(store.string()) + "\n";
    }

    // What keywright __complete prints, its NULs shown as '|'.
    std::string completed(const std::vector<std::string>& words) const
    {
        // The '--' ends the tool's own options, so typed words such as '--x' reach __complete as
        // words to complete rather than as options. Each entry in the output ends in NUL, so two
        // keys come back as 'A\|B\|' once the NULs are replaced.
        std::vector<std::string> args = {"__complete", "--"};
        args.insert(args.end(), words.begin(), words.end());
        const ToolRun run = run_tool(args);
        EXPECT_EQ(run.status, 0) << run.err;
        std::string out = run.out;
        for (char& c : out)
            c = c == '\0' ? '|' : c;
        return out;
    }

    // command -v exits 0 only when the shell finds the name, so the zsh and fish tests are skipped
    // on machines without those shells.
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

// Bash offers the five roots, each long form before its short one and each ending in a backslash
// so that the next Tab goes on into subkeys. The fish test expects the same names in sorted order
// instead.
const std::string roots = "HKEY_CLASSES_ROOT\\ HKCR\\ HKEY_CURRENT_USER\\ HKCU\\ HKEY_LOCAL_MACHINE\\ HKLM\\ "
                          "HKEY_USERS\\ HKU\\ HKEY_CURRENT_CONFIG\\ HKCC\\";

TEST_F(ToolCompletion, BashCompletesCommandsOptionsValuesAndRoots)
{
    ok({"completion", "bash"});
    const ToolRun script = run_tool({"completion", "bash"});
    spit(dir / "keywright.bash", script.out);
    // These lists are in the bash script's own order. The --value line expects nothing because
    // this test adds no keys, so the store has no value names to offer.
    const Typed typed[] = {
        {"keywright ", "query add delete copy compare find export import watch store completion"},
        {"keywright co", "copy compare completion"},
        {"keywright -", "--store --machine-store --wait --help --version"},
        {"keywright --store 'some f", "some file.reg"},
        {"keywright --store other.db qu", "query"},
        {"keywright query ", roots},
        {"keywright query HKC", "HKCR\\ HKCU\\ HKCC\\"},
        {"keywright query HKCU --format ", "text json jsonl"},
        {"keywright query HKCU --value ", ""},
        {"keywright add HKCU --type REG_D", "REG_DWORD"},
        {"keywright add HKCU --data-file so", "some file.reg"},
        {"keywright export HKCU so", "some file.reg"},
        {"keywright copy HKCU HKL", "HKLM\\"},
        {"keywright find --", "--keys --values --data --match-case --exact --help"},
        {"keywright store ", "info check backup compact init move-machine-keys"},
        {"keywright store backup so", "some file.reg"},
        {"keywright completion ", "bash zsh fish"},
    };
    // Each line is split into words as bash does for completion (quotes
    // taken off the word being completed), and the function is called.
    std::string test = tool_environment() +
                       "source keywright.bash\n"
                       "complete -p keywright\n"
                       "c() { COMP_WORDS=(\"$@\"); COMP_CWORD=$(($# - 1)); _keywright; echo \"${COMPREPLY[*]}\"; }\n";
    // Builds one call to c per typed line, and the shell splits the line into c's arguments. A
    // line with an opened single quote gets a closing one so the script parses, and the shell then
    // removes the quotes. For example, `--store 'some f` becomes `--store 'some f'`, whose last
    // word is `some f`.
    for (const auto& t : typed) {
        std::string words = t.line;
        const auto quote = words.find('\'');
        if (quote != std::string::npos)
            words += '\'';  // close the quote the user has opened
        // A line ending in a space is completing a new, empty word. Passing '' as the last
        // argument makes COMP_CWORD point at that word; without it the previous word would be
        // completed instead.
        test += "c " + words + (words.back() == ' ' ? "''" : "") + "\n";
    }
    const ToolRun run = shell(test);
    ASSERT_EQ(run.status, 0) << run.err;
    std::istringstream lines(run.out);
    std::string line;
    // The first output line comes from `complete -p`, showing that sourcing the script bound
    // _keywright to keywright. Each line after it answers one typed line, in order.
    std::getline(lines, line);
    EXPECT_EQ(line, "complete -F _keywright keywright");
    for (const auto& t : typed) {
        std::getline(lines, line);
        EXPECT_EQ(line, t.completions) << t.line;
    }
}

TEST_F(ToolCompletion, CompleteListsRootsSubkeysAndValueNamesFromTheStore)
{
    make_keys();
    // Each entry is the __complete words joined by '|': the kind, then the key, and for values
    // also a name prefix. Results keep the typed spelling of the matched part. A key with no
    // subkeys, an unknown key and an unknown root all give empty output rather than an error.
    const Typed typed[] = {
        {"keys|hkc", "HKCR\\|HKCU\\|HKCC\\|"},
        {"keys|HKEY_CU", "HKEY_CURRENT_USER\\|HKEY_CURRENT_CONFIG\\|"},
        {"keys|HKCU\\So", "HKCU\\Software\\|"},
        {"keys|HKCU\\Software\\ex", "HKCU\\Software\\Example\\|HKCU\\Software\\Exotic Key\\|"},
        {"keys|hkey_current_user\\software\\O", "hkey_current_user\\software\\other\\|"},
        {"keys|HKCU\\Software\\Example\\", ""},
        {"keys|HKCU\\Nothing\\", ""},
        {"keys|NOROOT\\", ""},
        {"values|HKCU\\Software\\Example|", "Greeting|Has Space|Path\\With\\Backslashes|"},
        {"values|HKCU\\Software\\Example|pa", "Path\\With\\Backslashes|"},
        {"values|HKCU\\Software\\Missing|", ""},
    };
    for (const auto& t : typed) {
        std::vector<std::string> words;
        std::string rest = t.line;
        // Splits at every '|' and keeps the last piece too. So 'values|K|' yields three words, the
        // last one empty, which asks for all value names.
        for (auto bar = rest.find('|'); bar != std::string::npos; bar = rest.find('|')) {
            words.push_back(rest.substr(0, bar));
            rest.erase(0, bar + 1);
        }
        words.push_back(rest);
        EXPECT_EQ(completed(words), t.completions) << t.line;
    }
    // Without the '--' and the words after it, a missing key word and an unknown kind such as
    // 'names' must each be a usage error, status 2.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"__complete", "keys"}, std::vector<std::string>{"__complete", "names", "x"}})
        EXPECT_EQ(run_tool(args).status, 2);
}

TEST_F(ToolCompletion, CompleteListsABoundedNumberOfSubkeys)
{
    std::string file = "Windows Registry Editor Version 5.00\n";
    // Each bracketed header in the .reg file makes one key, giving 250 subkeys, k1000 through
    // k1249, all with names of the same length.
    for (int i = 0; i < 250; ++i)
        file += "\n[HKEY_CURRENT_USER\\Software\\Wide\\k" + std::to_string(1000 + i) + "]\n";
    ASSERT_EQ(import_bytes(file).status, 0);
    const std::string all = completed({"keys", "HKCU\\Software\\Wide\\"});
    // 200 separators mean only 200 of the 250 names are listed, beginning with k1000. A name
    // beyond that cut, k1249, is still completed once its own prefix is typed.
    EXPECT_EQ(std::count(all.begin(), all.end(), '|'), 200);
    EXPECT_EQ(all.substr(0, 24), "HKCU\\Software\\Wide\\k1000");
    EXPECT_EQ(completed({"keys", "HKCU\\Software\\Wide\\k1249"}), "HKCU\\Software\\Wide\\k1249\\|");
}

// Completion only reads: it makes no store where there is none (nor the
// directory of the user's own), and nothing beside one that is there.
TEST_F(ToolCompletion, CompleteMakesNoStoreAndNoFile)
{
    const fs::path missing = dir / "missing.db", home = dir / "home";
    fs::create_directory(home);
    // The first setting names a store file that does not exist. The second removes
    // KEYWRIGHT_REGISTRY, points HOME at an empty directory and sets XDG_DATA_HOME empty, so the
    // default store would be looked for under that home.
    const std::vector<std::string> environments = {
        "KEYWRIGHT_REGISTRY=" + shell_quote(missing.string()),
        "env -u KEYWRIGHT_REGISTRY HOME=" + shell_quote(home.string()) + " XDG_DATA_HOME=",
    };
    for (const std::string& environment : environments) {
        // Both kinds of lookup, and --store naming the missing file, must succeed and print
        // nothing.
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"__complete", "--", "keys", "HKCU\\"},
              std::vector<std::string>{"__complete", "--", "values", "HKCU\\Software", ""},
              std::vector<std::string>{"--store", missing.string(), "__complete", "--", "keys", "HKCU\\S"}}) {
            const ToolRun run = run_tool(args, "", environment);
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(run.out, "");
        }
        // Checked after each setting, so neither lookup path may create the named store or
        // anything under home.
        EXPECT_FALSE(fs::exists(missing));
        EXPECT_TRUE(fs::is_empty(home));
    }
    make_keys();
    // Sorted, so that the comparison does not depend on the order in which directory_iterator
    // yields entries.
    const auto files_here = [&] {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    // With a real store present, a completion that does find matches must still leave the
    // directory listing unchanged.
    const std::vector<std::string> before = files_here();
    EXPECT_EQ(completed({"keys", "HKCU\\Software\\E"}), "HKCU\\Software\\Example\\|HKCU\\Software\\Exotic Key\\|");
    EXPECT_EQ(files_here(), before);
}

TEST_F(ToolCompletion, BashCompletesKeysAndValueNamesFromTheStore)
{
    // other is the path of the second store, which holds only HKCU\Software\Elsewhere.
    const std::string other = stores_and_script("bash", "keywright.bash");
    // The words as bash splits the line, quotes and backslashes as typed;
    // then COMPREPLY, joined by '|', and the options compopt was given.
    const Typed typed[] = {
        {"keywright query HKC", "HKCR\\|HKCU\\|HKCC\\| filenames nospace"},
        {"keywright query 'HKCU\\So", "HKCU\\Software\\| filenames nospace"},
        {"keywright query HKCU\\\\Software\\\\Ex",
         "HKCU\\Software\\Example\\|HKCU\\Software\\Exotic Key\\| filenames nospace"},
        {"keywright query \"HKCU\\Software\\Exo", "HKCU\\Software\\Exotic Key\\| filenames nospace"},
        {"keywright query \"HKCU\\\\Software\\\\Exotic Key\\\\\" --value ", " filenames"},
        {"keywright delete HKCU\\\\Software\\\\Example --value ",
         "Greeting|Has Space|Path\\With\\Backslashes| filenames"},
        {"keywright add 'HKCU\\Software\\Example' --value 'Pa", "Path\\With\\Backslashes| filenames"},
        {"keywright --store " + shell_quote(other) + " query HKCU\\\\Software\\\\E",
         "HKCU\\Software\\Elsewhere\\| filenames nospace"},
        // --store=FILE, which bash splits at the =.
        {"keywright --store = " + shell_quote(other) + " query HKCU\\\\Software\\\\E",
         "HKCU\\Software\\Elsewhere\\| filenames nospace"},
        {"keywright query HKCU --format = j", "json|jsonl|"},
    };
    // compopt is replaced by a function that records its second argument, so each result line
    // shows the options the script set. IFS='|' joins COMPREPLY with '|', and ${COMPREPLY[*]:+|}
    // adds a final '|' only when there are replies. Two replies then read 'A|B| filenames
    // nospace', while no replies read ' filenames'.
    std::string test = tool_environment() +
                       "source keywright.bash\n"
                       "compopt() { options+=\" $2\"; }\n"
                       "c() { COMP_WORDS=(\"$@\"); COMP_CWORD=$(($# - 1)); options=; _keywright\n"
                       "      local IFS='|'; echo \"${COMPREPLY[*]}${COMPREPLY[*]:+|}$options\"; }\n";
    // Each word of the line in single quotes, the way bash hands it over.
    for (const auto& t : typed) {
        // Splits the typed line at spaces outside quotes and keeps the quote characters and
        // backslashes inside each word, as bash leaves them in COMP_WORDS. Each word is then
        // single-quoted for the test script. For example, `query 'HKCU\So` gives the words query
        // and 'HKCU\So, opening quote included.
        test += "c";
        std::string line = t.line, word;
        bool quoted = false;
        for (const char c : line) {
            if (c == '\'' || c == '"')
                quoted = !quoted;
            if (c == ' ' && !quoted) {
                // Runs of spaces make no empty words. A lone '=' still becomes a word of its own,
                // as in the --store = and --format = lines.
                if (!word.empty())
                    test += " " + shell_quote(word);
                word.clear();
            } else {
                word += c;
            }
        }
        // The last word is always passed, even when empty, so a line ending in a space completes
        // an empty word.
        test += " " + shell_quote(word) + "\n";
    }
    const ToolRun run = shell(test);
    ASSERT_EQ(run.status, 0) << run.err;
    std::istringstream lines(run.out);
    std::string line;
    for (const auto& t : typed) {
        std::getline(lines, line);
        EXPECT_EQ(line, t.completions) << t.line;
    }
}

TEST_F(ToolCompletion, ZshLoadsTheScriptAndCompletesWithIt)
{
    if (!have("zsh"))
        GTEST_SKIP() << "no zsh here";
    make_keys();
    spit(dir / "zsh" / "_keywright", ok({"completion", "zsh"}));
    // zsh -n parses the script without running it, so a syntax error fails here before any
    // loading.
    const ToolRun syntax = shell("zsh -n zsh/_keywright");
    EXPECT_EQ(syntax.status, 0) << syntax.err;
    // -f skips the user's startup files. compinit -u -D takes the zsh directory from fpath without
    // the insecure-directory check and without writing a dump file. $_comps[keywright] then names
    // the function compinit bound to keywright.
    const ToolRun loaded =
        shell("zsh -f -c 'fpath=(zsh $fpath); autoload -U compinit; compinit -u -D; print -r -- $_comps[keywright]'");
    EXPECT_EQ(loaded.status, 0) << loaded.err;
    EXPECT_EQ(loaded.out, "_keywright\n");

    // Completion itself, in an interactive zsh on a pseudo-terminal: the
    // listing it shows for "keywright store <Tab>" and "... --format <Tab>",
    // and the key or value name it puts on the line, quoted as typed.
    const ToolRun listed = shell(tool_environment() + R"(zsh -f -c '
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
        typed "keywright query hkcu" "HKCU\\\\"
        typed "keywright query HKCU\\\\Software\\\\Exo" "Exotic\\ Key\\\\"
        typed "keywright query \"HKCU\\Software\\Exo" "Exotic Key\\\\"
        typed "keywright add HKCU\\\\Software\\\\Example --value Pa" "Path\\\\With\\\\Backslashes"
        zpty -d z')");
    // In the script above, each typed call writes the line and a Tab to an interactive zsh on a
    // pseudo-terminal. It reads the screen up to 100 times, 0.05 s apart, and prints 'found' with
    // the expected text once it appears, then clears the line with Ctrl-U. Only found lines are
    // printed, so a missing completion shortens the output. Key names typed unquoted come back
    // escaped with backslashes, while inside a double quote they come back plain.
    EXPECT_EQ(listed.out, "found compact\nfound json\nfound HKCU\\\\\nfound Exotic\\ Key\\\\\n"
                          "found Exotic Key\\\\\nfound Path\\\\With\\\\Backslashes\n")
        << listed.err;
}

TEST_F(ToolCompletion, FishLoadsTheScriptAndCompletesWithIt)
{
    if (!have("fish"))
        GTEST_SKIP() << "no fish here";
    const std::string other = stores_and_script("fish", "keywright.fish");
    // fish sorts its candidates, so these lists are in sorted order, unlike the bash ones. The
    // lines are written with the extra escaping that fish's quoting and complete -C parsing
    // remove.
    const Typed typed[] = {
        {"keywright co", "compare completion copy"},
        {"keywright --st", "--store"},
        {"keywright --store some", "some file.reg"},
        {"keywright query ", "HKCC\\ HKCR\\ HKCU\\ HKEY_CLASSES_ROOT\\ HKEY_CURRENT_CONFIG\\ HKEY_CURRENT_USER\\ "
                             "HKEY_LOCAL_MACHINE\\ HKEY_USERS\\ HKLM\\ HKU\\"},
        // A lone key comes with its subkeys, so that fish adds no space after it.
        {"keywright query HKCU\\\\\\\\So", "HKCU\\Software\\ HKCU\\Software\\Example\\ "
                                           "HKCU\\Software\\Exotic Key\\ HKCU\\Software\\other\\"},
        {"keywright query 'HKCU\\Software\\Ex", "HKCU\\Software\\Example\\ HKCU\\Software\\Exotic Key\\"},
        {"keywright add 'HKCU\\Software\\Example' --value ", "Greeting Has Space Path\\With\\Backslashes"},
        {"keywright --store " + other + " query HKCU\\\\\\\\Software\\\\\\\\E", "HKCU\\Software\\Elsewhere\\"},
        {"keywright --store=" + other + " query HKCU\\\\\\\\Software\\\\\\\\E", "HKCU\\Software\\Elsewhere\\"},
        {"keywright query HKCU --format ", "json jsonl text"},
        {"keywright add HKCU --type REG_Q", "REG_QWORD"},
        {"keywright add HKCU --data-file so", "some file.reg"},
        {"keywright export HKCU so", "some file.reg"},
        {"keywright find HKCU x --ex", "--exact"},
        {"keywright store ", "backup check compact info init move-machine-keys"},
        {"keywright completion ", "bash fish zsh"},
    };
    // Sets PATH and the store for fish and sources the script. For each line it runs complete -C,
    // whose output is cut at each tab so descriptions are dropped; echo of the command
    // substitution then puts all candidates on one line, separated by spaces.
    std::string test = "set -x PATH " + shell_quote(fs::path(tool_path()).parent_path().string()) + " $PATH\n" +
                       "set -x KEYWRIGHT_REGISTRY " + shell_quote(store.string()) + "\nsource keywright.fish\n";
    for (const auto& t : typed)
        test += "echo (complete -C " + shell_quote(t.line) + " | string replace -r '\\t.*' '')\n";
    const ToolRun run = shell("fish -c " + shell_quote(test));
    ASSERT_EQ(run.status, 0) << run.err;
    // Stderr must be empty as well, so any warning printed while loading or running the script
    // fails the test.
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
    // An unknown shell and no shell at all must both give status 2 and the same one-line message.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"completion", "tcsh"}, std::vector<std::string>{"completion"}}) {
        const ToolRun run = run_tool(args);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err, "keywright: completion takes a shell: bash, zsh or fish\n");
    }
    // It needs no store, and makes none.
    const ToolRun run = run_tool({"completion", "bash"}, "", "KEYWRIGHT_REGISTRY=" + (dir / "none" / "r.db").string());
    // The store path lies under a directory that does not exist, so printing a script must succeed
    // without touching any store.
    EXPECT_EQ(run.status, 0) << run.err;
}

}  // namespace
