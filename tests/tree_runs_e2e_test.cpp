// What runs over trees select, on the built binary where the host is POSIX: names as the shell
// lists them, each file rewritten once, never an output of the run, folders under -s, binary
// files and links passed over, a name that cannot be made failing its file alone.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support.h"

namespace {

namespace fs = std::filesystem;
using quillo::test::run_quillo;
using quillo::test::TempDir;

// The files under the folder whose bytes hold `text`, as paths relative to it, sorted.
std::vector<std::string> holding(const TempDir& dir, std::string_view text) {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
        if (!entry.is_regular_file() || entry.is_symlink()) continue;
        std::string relative = fs::relative(entry.path(), dir.path()).string();
        if (dir.read(relative).find(text) != std::string::npos) found.push_back(relative);
    }
    std::sort(found.begin(), found.end());
    return found;
}

// The paths of the header lines, in order.
std::vector<std::string> headers(const std::string& out) { return quillo::test::headers(out); }

// What a pattern or a list selects, one case a run in a fresh folder of the same files. Names
// are as the shell lists them: case counts, '?' is one UTF-8 character, '[...]' a class, a dot
// name only for a pattern beginning with '.', ':' an ordinary character; a name that stands
// exactly selects that file alone.
TEST(TreeRuns, PatternsSelectWhatTheShellLists) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> selected;
    };
    const std::vector<std::string> files = {
        "Makefile",      "makefile",        "what?.txt",
        "whatA.txt",     "caf\xC3\xA9.txt", "\xE6\x97\xA5\xE6\x9C\xAC.txt",
        ".editorconfig", "x:y.txt",         "[ab].c",
        "a.c",           "src/README",      "src/main.c"};
    const std::vector<Case> cases = {
        {{"-b", "old:new", "Makefile"}, {"Makefile"}},
        {{"old:new", "*"},
         {"Makefile", "[ab].c", "a.c", "caf\xC3\xA9.txt", "list", "makefile", "src", "what?.txt",
          "whatA.txt", "./x:y.txt", "\xE6\x97\xA5\xE6\x9C\xAC.txt"}},
        {{"-n", "-s", "old:new", "src/*"}, {"src/README", "src/main.c"}},
        {{"old:new", "caf?.txt"}, {"caf\xC3\xA9.txt"}},
        {{"old:new", "??.txt"}, {"\xE6\x97\xA5\xE6\x9C\xAC.txt"}},
        {{"old:new", "what?.txt"}, {"what?.txt"}},
        {{"old:new", "wha[st]?.txt"}, {"what?.txt", "whatA.txt"}},
        {{"old:new", "[ab].c"}, {"[ab].c"}},
        {{"old:new", "[!b].c"}, {"a.c"}},
        {{"old:new", ".*"}, {".editorconfig"}},
        {{"old:new", "x*"}, {"./x:y.txt"}},
        {{"old:new", "@list"}, {"what?.txt", "Makefile", "src/main.c"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        TempDir dir;
        fs::create_directory(dir.path() / "src");
        for (const std::string& name : files) dir.write(name, "old " + name);
        // A list as find writes it, each name twice, one of them with a wildcard byte.
        dir.write("list", "what?.txt\nMakefile\n./what?.txt\nsrc/main.c\n./Makefile\n");
        auto result = run_quillo(dir.path(), c.args);
        EXPECT_EQ(headers(result.out), c.selected) << result.out << result.err;
    }
}

// A name holding '\\' (systemd's units hold them) is selected, rewritten and named like any
// other: by a wildcard, by -s, named exactly or on a line of find's list, under -b and -n. A '\\'
// typed or listed in a text that names no entry as it stands still separates folders.
TEST(TreeRuns, NamesHoldingABackslashAreSelectedLikeAnyOther) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> selected;
        std::vector<std::string> changed;  // the files holding "new" after the run
    };
    const std::vector<Case> cases = {
        {{"old:new", "*.txt"}, {"a\\b.txt"}, {"a\\b.tx0"}},
        {{"-s", "old:new", "*.txt"},
         {"a\\b.txt", "a/b.txt", "d\\e/f.txt", "sub/x.txt"},
         {"a/b.tx0", "a\\b.tx0", "d\\e/f.tx0", "sub/x.tx0"}},
        {{"-s", "old:new", "d\\e"}, {"d\\e/f.txt"}, {"d\\e/f.tx0"}},
        {{"old:new", "a\\b.txt"}, {"a\\b.txt"}, {"a\\b.tx0"}},
        {{"old:new", "sub\\x.txt"}, {"sub/x.txt"}, {"sub/x.tx0"}},
        {{"old:new", "@list"},
         {"./a\\b.txt", "./d\\e/f.txt", "./sub/x.txt"},
         {"a\\b.tx0", "d\\e/f.tx0", "sub/x.tx0"}},
        {{"-b", "old:new", "@list"},
         {"./a\\b.txt", "./d\\e/f.txt", "./sub/x.txt"},
         {"a\\b.txt", "d\\e/f.txt", "sub/x.txt"}},
        {{"-n", "-s", "old:new", "*.txt"}, {"a\\b.txt", "a/b.txt", "d\\e/f.txt", "sub/x.txt"}, {}},
        {{"old:new", "-oout\\res.txt", "a\\b.txt"}, {"a\\b.txt"}, {"out/res.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front() + " " + c.args.back());
        TempDir dir;
        for (const char* folder : {"a", "d\\e", "sub", "out"})
            fs::create_directory(dir.path() / folder);
        for (const char* name : {"a\\b.txt", "a/b.txt", "d\\e/f.txt", "sub/x.txt"})
            dir.write(name, std::string("old ") + name);
        // As find lists the tree, and a line typed with '\\' that names the same file again.
        dir.write("list", "./a\\b.txt\n./d\\e/f.txt\n./sub/x.txt\nsub\\x.txt\n");
        auto result = run_quillo(dir.path(), c.args);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(headers(result.out), c.selected) << result.out << result.err;
        EXPECT_EQ(holding(dir, "new"), c.changed) << result.out;
        // Under -b each original is kept whole under its backup's name.
        if (c.args.front() == "-b") {
            EXPECT_EQ(dir.read("a\\b.tx0"), "old a\\b.txt");
        }
    }
}

// Duplicate list lines, overlapping patterns and links select a file again: under -b each file
// is changed once (v1 becomes v1.1, never v1.1.1), and nothing outside the selection changes.
TEST(TreeRuns, EachFileIsChangedOnceWhateverSelectsItAgain) {
    TempDir dir;
    fs::create_directory(dir.path() / "inc");
    dir.write("inc/a.h", "v1");
    dir.write("inc/b.h", "v1");
    dir.write("inc/c.txt", "v1");
    fs::create_hard_link(dir.path() / "inc/b.h", dir.path() / "inc/b2.h");
    dir.write("list", "inc/a.h\ninc/a.h\n./inc/a.h\ninc/*.h\ninc/b2.h\ninc/../inc/b.h\n");
    auto result = run_quillo(dir.path(), {"-b", "v1:v1.1", "@list"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(headers(result.out), (std::vector<std::string>{"inc/a.h", "inc/b.h"}));
    EXPECT_EQ(dir.read("inc/a.h"), "v1.1");
    EXPECT_EQ(dir.read("inc/b.h"), "v1.1");
    EXPECT_EQ(dir.read("inc/c.txt"), "v1");
}

// The run's own outputs are never selected, even where the walk reaches them later: -o into a
// folder the walk enters, and each backup of -b.
TEST(TreeRuns, OutputsOfTheRunAreNeverSelectedAgain) {
    TempDir dir;
    fs::create_directory(dir.path() / "out");
    dir.write("a.txt", "a");
    dir.write("b.txt", "a");
    auto result = run_quillo(dir.path(), {"-s", "a:aa", "*.*", "-oout/res.txt"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(headers(result.out), (std::vector<std::string>{"a.txt", "b.txt"}));
    EXPECT_EQ(dir.names("out"), (std::vector<std::string>{"res.tx1", "res.txt"}));
    EXPECT_EQ(dir.read("out/res.txt"), "aa");

    result = run_quillo(dir.path(), {"-s", "-b", "a:aa", "*"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(dir.read("a.txt"), "aa");  // once, not again through the walk
    EXPECT_EQ(dir.read("out/res.txt"), "aaaa");
}

// Under -s a folder, named or ending in '/', is every file under it, as grep -r takes it.
TEST(TreeRuns, FolderUnderSubfoldersIsEveryFileBelowIt) {
    TempDir dir;
    fs::create_directories(dir.path() / "src/lib");
    dir.write("src/README", "old");
    dir.write("src/lib/x.c", "old");
    dir.write("top.c", "old");
    for (std::string folder : {"src", "src/"}) {
        SCOPED_TRACE(folder);
        auto result = run_quillo(dir.path(), {"-n", "-s", "old:new", folder});
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(headers(result.out), (std::vector<std::string>{"src/README", "src/lib/x.c"}));
    }
    // Without -s a folder is still no file.
    auto result = run_quillo(dir.path(), {"old:new", "src"});
    EXPECT_EQ(result.err, "quillo: src: not a regular file, passed over\n");
}

// A .gz and a PNG (a NUL in the first block) are passed over under -s and -b and counted; -a
// takes them, and so does naming one; without -s and -b nothing is passed over.
TEST(TreeRuns, BinaryFilesArePassedOverInTreeRuns) {
    const std::string gz("\x1F\x8B\x08\x00\x00\x00\x00\x00\x00\x03old", 13);
    const std::string png("\x89PNG\r\n\x1A\n\x00\x00\x00\x0DIHDRold", 19);
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> changed;  // the files holding "new" after the run
        std::string closing;               // a closing line the report holds, or ""
    };
    const std::vector<Case> cases = {
        {{"-s", "-b", "old:new", "*.*"}, {"a.txt"}, "\n2 binary files passed over"},
        {{"-b", "old:new", "*"}, {"a.txt"}, "\n2 binary files passed over"},
        {{"-s", "old:new", "*.*"}, {"a.tx0"}, "\n2 binary files passed over"},
        {{"-s", "-b", "-a", "old:new", "*.*"}, {"a.txt", "doc.gz", "img.png"}, ""},
        {{"-b", "old:new", "img.png"}, {"img.png"}, ""},
        {{"old:new", "*"}, {"a.tx0", "doc.gz0", "img.pn0"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[c.args.size() - 1] + " " + c.args[0]);
        TempDir dir;
        dir.write("a.txt", "old");
        dir.write("doc.gz", gz);
        dir.write("img.png", png);
        auto result = run_quillo(dir.path(), c.args);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(holding(dir, "new"), c.changed);
        if (!c.closing.empty()) {
            EXPECT_NE(result.out.find(c.closing), std::string::npos) << result.out;
        } else {
            EXPECT_EQ(result.out.find("passed over"), std::string::npos) << result.out;
        }
    }
}

// Under -b a symbolic link that a pattern or the walk finds is passed over without a failure,
// counted; the file it points to is rewritten under its own name; one named is refused.
TEST(TreeRuns, LinksUnderInPlaceArePassedOverUnlessNamed) {
    TempDir dir;
    fs::create_directory(dir.path() / "sub");
    dir.write("sub/real.h", "old");
    fs::create_symlink("real.h", dir.path() / "sub/alias.h");
    fs::create_symlink("../outside.h", dir.path() / "sub/away.h");
    dir.write("outside.h", "old");
    auto result = run_quillo(dir.path(), {"-s", "-b", "old:new", "sub/*.h"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_NE(result.out.find("\n2 symbolic links passed over"), std::string::npos) << result.out;
    EXPECT_EQ(dir.read("sub/real.h"), "new");
    EXPECT_EQ(dir.read("outside.h"), "old");
    EXPECT_TRUE(fs::is_symlink(dir.path() / "sub/alias.h"));

    result = run_quillo(dir.path(), {"-b", "old:new", "sub/away.h"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err,
              "quillo: sub/away.h: a symbolic link is not replaced; name the file it points to\n");
    EXPECT_EQ(dir.read("outside.h"), "old");
}

// A legal 255-byte name whose backup would need a 256th byte fails that file alone, with its
// reason: the files before and after it are rewritten and the run ends with status 1.
TEST(TreeRuns, NameThatCannotBeMadeFailsItsFileAlone) {
    TempDir dir;
    const std::string longest = std::string(253, 'L') + ".h";
    dir.write("a.h", "old");
    dir.write(longest, "old");
    dir.write("z.h", "old");
    auto result = run_quillo(dir.path(), {"-b", "old:new", "*.h"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "quillo: Unable to make " + longest + "0: File name too long\n");
    EXPECT_EQ(dir.read("a.h"), "new");
    EXPECT_EQ(dir.read(longest), "old");
    EXPECT_EQ(dir.read("z.h"), "new");
    // -o naming the run's one output is the command line's fault: the help screen tells it.
    result = run_quillo(dir.path(), {"old:new", "a.h", "-o" + std::string(300, 'o')});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("ERROR:    Could not open"), std::string::npos) << result.err;
}

}  // namespace
