// Input selection on the built binary, in fresh temporary folders with real files and
// directories: the cases that hold alike on every system.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support.h"

namespace {

using quillo::test::run_quillo;
using quillo::test::TempDir;

const std::string no_match = "\n *** No matching files ***  \n";

// The input paths of the header lines, in order.
std::vector<std::string> headers(const std::string& out) {
    std::vector<std::string> paths;
    for (std::size_t at = 0; (at = out.find("\n ** ", at)) != std::string::npos;) {
        at += 5;
        std::size_t end = out.find(" **", at);
        paths.push_back(out.substr(at, end - at));
        at = end;
    }
    return paths;
}

TEST(Selection, DirectoryPartWithBackslash) {
    TempDir dir;
    std::filesystem::create_directory(dir.path() / "docs");
    dir.write("docs/b.TXT", "old b");
    dir.write("docs/a.txt", "old a");
    dir.write("docs/c.doc", "old c");
    dir.write("d.txt", "old d");
    auto result = run_quillo(dir.path(), {"old:new", "docs\\*.txt"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out,
              "\n ** docs\\a.txt **\nMade  1 change(s) in docs\\a.tx0"
              "\n ** docs\\b.TXT **\nMade  1 change(s) in docs\\b.TX0\n");
    EXPECT_EQ(dir.read("docs/a.tx0"), "new a");
    EXPECT_EQ(dir.read("docs/b.TX0"), "new b");
    EXPECT_EQ(dir.names("docs"),
              (std::vector<std::string>{"a.tx0", "a.txt", "b.TX0", "b.TXT", "c.doc"}));
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"d.txt", "docs"}));
}

TEST(Selection, EveryFileOnceAndNoOutputOfAnOutput) {
    TempDir dir;
    const std::vector<std::string> inputs = {"B.txt", "a.tx0", "a.txt", "c", "longfilename.txt"};
    for (const auto& name : inputs) dir.write(name, "old " + name);
    auto result = run_quillo(dir.path(), {"old:new", "*.*"});
    EXPECT_EQ(result.status, 0);
    // The listing is taken once, in byte order: upper case before lower case.
    EXPECT_EQ(headers(result.out), inputs);
    EXPECT_EQ(dir.names(),
              (std::vector<std::string>{"B.tx0", "B.txt", "a.tx0", "a.tx1", "a.tx2", "a.txt", "c",
                                        "c.0", "longfilename.tx0", "longfilename.txt"}));
    EXPECT_EQ(dir.read("a.tx1"), "new a.tx0");
    EXPECT_EQ(dir.read("a.tx2"), "new a.txt");
    EXPECT_EQ(dir.read("a.tx0"), "old a.tx0");
}

TEST(Selection, SubdirectoryIsSelectedOnlyByItsOwnName) {
    TempDir dir;
    std::filesystem::create_directory(dir.path() / "sub");
    dir.write("sub/a.txt", "old");
    auto result = run_quillo(dir.path(), {"old:new", "sub"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "\n ** sub **" + no_match);
    result = run_quillo(dir.path(), {"old:new", "sub\\"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, no_match);
    EXPECT_EQ(dir.names("sub"), std::vector<std::string>{"a.txt"});
    EXPECT_EQ(dir.names(), std::vector<std::string>{"sub"});
}

TEST(Selection, HiddenFilesAreNeverSelected) {
    TempDir dir;
    dir.write(".hidden.txt", "old");
    dir.write(".profile", "old");
    for (std::string spec : {"*.*", "*", "?hidden.txt", ".hidden.txt", ".*"}) {
        SCOPED_TRACE(spec);
        auto result = run_quillo(dir.path(), {"old:new", spec});
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, no_match);
    }
    EXPECT_EQ(dir.names(), (std::vector<std::string>{".hidden.txt", ".profile"}));
}

TEST(Selection, MissingDirectorySelectsNothing) {
    TempDir dir;
    dir.write("a.txt", "old");
    for (std::string spec : {"nodir\\*.*", "a.txt\\*.*", "C:\\no-such-quillo-dir\\*.*"}) {
        SCOPED_TRACE(spec);
        auto result = run_quillo(dir.path(), {"old:new", spec});
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, no_match);
    }
    EXPECT_EQ(dir.names(), std::vector<std::string>{"a.txt"});
}

TEST(Selection, FileSpecOver65CharactersIsRefused) {
    TempDir dir;
    dir.write("a.txt", "old");
    const std::string longest = std::string(59, 'x') + "\\a.txt";
    ASSERT_EQ(longest.size(), 65u);
    auto result = run_quillo(dir.path(), {"old:new", longest});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, no_match);

    result = run_quillo(dir.path(), {"old:new", "x" + longest});
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(result.out.starts_with("File specification too long\n")) << result.out;
    EXPECT_NE(result.out.find("ERROR:    File specification too long\n"), std::string::npos);
    EXPECT_EQ(dir.names(), std::vector<std::string>{"a.txt"});

    // A command-line error in the argument pass is reported instead.
    result = run_quillo(dir.path(), {"-q", "old:new", "x" + longest});
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(result.out.starts_with("Option not recognized\n")) << result.out;
}

TEST(Selection, InputPathOver99CharactersShowsOnlyItsHeader) {
    TempDir dir;
    std::filesystem::create_directory(dir.path() / "sub");
    const std::string fits = std::string(95, 'f');      // "sub\" and 95: 99 characters
    const std::string too_long = std::string(96, 'g');  // 100 characters
    dir.write("sub/" + fits, "old");
    dir.write("sub/" + too_long, "old");
    auto result = run_quillo(dir.path(), {"old:new", "sub\\*", "-oout"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "\n ** sub\\" + fits + " **\nMade  1 change(s) in out" + "\n ** sub\\" +
                              too_long + " **\n");
    EXPECT_EQ(dir.read("out"), "new");
    EXPECT_EQ(dir.names("sub"), (std::vector<std::string>{fits, too_long}));
}

TEST(Selection, ListFileLinesAreFileSpecifications) {
    TempDir dir;
    std::filesystem::create_directory(dir.path() / "docs");
    dir.write("docs/a.txt", "old a");
    dir.write("b.txt", "old b");
    dir.write("@c.txt", "old @c");
    dir.write("c.txt", "b.txt\n");
    dir.write("files.lst", "docs\\a.txt\r\nb.txt\n\n@c.txt\n\032c.txt\n");
    auto result = run_quillo(dir.path(), {"old:new", "@files.lst"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(headers(result.out), (std::vector<std::string>{"docs\\a.txt", "b.txt", "@c.txt"}));
    EXPECT_EQ(dir.read("docs/a.tx0"), "new a");
    EXPECT_EQ(dir.read("b.tx0"), "new b");
    EXPECT_EQ(dir.read("@c.tx0"), "new @c");

    for (std::string argument : {"@", "@missing.lst", "@docs"}) {
        SCOPED_TRACE(argument);
        result = run_quillo(dir.path(), {"old:new", argument});
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, no_match);
    }
}

}  // namespace
