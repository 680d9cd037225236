// Input selection on the built binary where the host is POSIX: drive letters that name no drive,
// names that hold ':' or '\', and FIFOs. The cases that hold on every system are in
// cases/shared.json.
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support.h"

namespace {

using quillo::test::run_quillo;
using quillo::test::TempDir;

const std::string no_match = "\n *** No matching files ***  \n";

// POSIX only: on Windows the letter names a real drive, which B: seldom is.
TEST(Selection, DriveLetterNamesTheCurrentDirectory) {
    TempDir dir;
    dir.write("REPORT.DOC", "old report");
    auto result = run_quillo(dir.path(), {"old:new", "B:REPORT.DOC"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "\n ** B:REPORT.DOC **\nMade  1 change(s) in B:REPORT.DO0\n");
    EXPECT_EQ(dir.read("REPORT.DO0"), "new report");
}

// POSIX only: Windows allows no ':' in a folder's name.
TEST(Selection, OtherColonPartNamesADirectoryOfThatName) {
    TempDir dir;
    dir.write("new", "old in the current directory");
    // "old:new" given as the input argument: old: is no drive, and there is no such directory.
    auto result = run_quillo(dir.path(), {"a:b", "old:new"});
    EXPECT_EQ(result.err, "quillo: old:new: No such file or directory\n");
    EXPECT_EQ(result.out, no_match.substr(1));
    EXPECT_EQ(dir.names(), std::vector<std::string>{"new"});

    std::filesystem::create_directory(dir.path() / "old:");
    dir.write("old:/new", "old inside");
    result = run_quillo(dir.path(), {"old:fresh", "old:new"});
    EXPECT_EQ(result.out, "\n ** old:new **\nMade  1 change(s) in old:new.0\n");
    EXPECT_EQ(dir.read("old:/new.0"), "fresh inside");
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"new", "old:"}));
}

// POSIX only: Windows allows neither ':' nor '\\' in a file's name. A name holding ':' is
// selected like any other, written after "./" where its text before the ':' could be read as a
// folder.
TEST(Selection, NamesWithColonAreSelectedLikeAnyOther) {
    TempDir dir;
    dir.write("x:y.txt", "old x:y");
    dir.write("C:z.txt", "old C:z");
    dir.write("y.txt", "old y");
    std::filesystem::create_directory(dir.path() / "sub");
    dir.write("sub/a:b.txt", "old a:b");
    auto result = run_quillo(dir.path(), {"old:new", "*.txt"});
    EXPECT_EQ(result.out,
              "\n ** ./C:z.txt **\nMade  1 change(s) in ./C:z.tx0"
              "\n ** ./x:y.txt **\nMade  1 change(s) in ./x:y.tx0"
              "\n ** y.txt **\nMade  1 change(s) in y.tx0\n");
    EXPECT_EQ(dir.read("x:y.tx0"), "new x:y");
    EXPECT_EQ(dir.read("C:z.tx0"), "new C:z");
    result = run_quillo(dir.path(), {"-s", "old:new", "sub/*.txt"});
    EXPECT_EQ(result.out, "\n ** sub/a:b.txt **\nMade  1 change(s) in sub/a:b.tx0\n");
}

// POSIX only: Windows drops trailing blanks from a file's name. A blank in a pattern is a real
// blank, and the end of a name is not one; a name typed exactly selects that file alone.
TEST(Selection, TrailingBlanksOfANameAreRealCharacters) {
    TempDir dir;
    dir.write("notes", "old bare");
    dir.write("notes  ", "old blanks");
    auto result = run_quillo(dir.path(), {"old:new", "notes"});
    EXPECT_EQ(result.out, "\n ** notes **\nMade  1 change(s) in notes.0\n");
    result = run_quillo(dir.path(), {"old:new", "notes  "});
    EXPECT_EQ(result.out, "\n ** notes   **\nMade  1 change(s) in notes  .0\n");
    EXPECT_EQ(dir.read("notes  .0"), "new blanks");
    result = run_quillo(dir.path(), {"old:new", "notes ?"});
    EXPECT_EQ(result.out, "\n ** notes   **\nMade  1 change(s) in notes  .1\n");
}

// POSIX only: a folder may hold names that differ in case alone. A list line selects the file it
// names and no case variant; an output that an earlier line made is the run's own and is passed
// over, and so is a line naming a file again.
TEST(Selection, NamedListLinesSelectTheirFileAloneAndNoOutputOfTheRun) {
    TempDir dir;
    std::filesystem::create_directory(dir.path() / "sub");
    dir.write("sub/notes.txt", "old lower");
    dir.write("sub/NOTES.TXT", "old upper");
    dir.write("sub/other.txt", "old other");
    dir.write("files.lst",
              "sub/notes.txt\nsub/other.txt\nsub/notes.tx0\nsub/missing.txt\n./sub/notes.txt\n");
    auto result = run_quillo(dir.path(), {"old:new", "@files.lst"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out,
              "\n ** sub/notes.txt **\nMade  1 change(s) in sub/notes.tx0"
              "\n ** sub/other.txt **\nMade  1 change(s) in sub/other.tx0\n");
    EXPECT_EQ(result.err, "quillo: sub/missing.txt: No such file or directory\n");
    EXPECT_EQ(dir.read("sub/notes.tx0"), "new lower");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "sub/NOTES.TX0"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "sub/notes.tx1"));
}

TEST(Selection, FifoIsPassedOverWithoutWaiting) {
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir.path() / "pipe.txt").c_str(), 0644), 0);
    dir.write("a.txt", "old");
    auto result = run_quillo(dir.path(), {"old:new", "*.txt"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "\n ** a.txt **\nMade  1 change(s) in a.tx0\n ** pipe.txt **\n");
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"a.tx0", "a.txt", "pipe.txt"}));
}

// What selects nothing says why on standard error when the user can mend it: a list or folder
// that is not there, an entry typed by its name that is no file, a name typed exactly that is
// not there. A pattern that matches nothing is the summary line alone.
TEST(Selection, WhatSelectsNothingIsToldWithItsReason) {
    struct Case {
        std::string input;
        std::string err;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"@missing.lst", "quillo: Unable to open missing.lst: No such file or directory\n",
         no_match},
        {"nodir/*.txt", "quillo: Unable to list nodir/: No such file or directory\n", no_match},
        {"nodir/a.txt", "quillo: Unable to list nodir/: No such file or directory\n", no_match},
        {"pipe.txt", "quillo: pipe.txt: not a regular file, passed over\n",
         "\n ** pipe.txt **" + no_match},
        {"/dev/null", "quillo: /dev/null: not a regular file, passed over\n",
         "\n ** /dev/null **" + no_match},
        {"sub", "quillo: sub: not a regular file, passed over\n", "\n ** sub **" + no_match},
        {"fifo-link", "quillo: fifo-link: not a regular file, passed over\n",
         "\n ** fifo-link **" + no_match},
        {"dangling", "", "\n ** dangling **" + no_match},
        {"missing.txt", "quillo: missing.txt: No such file or directory\n", no_match},
        {"sub/*.txt", "", no_match},
        {"sub/a.txt", "quillo: sub/a.txt: No such file or directory\n", no_match},
        {"a.txt/b.txt", "quillo: a.txt/b.txt: No such file or directory\n", no_match},
    };
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir.path() / "pipe.txt").c_str(), 0644), 0);
    dir.write("a.txt", "x");
    std::filesystem::create_directory(dir.path() / "sub");
    std::filesystem::create_symlink("pipe.txt", dir.path() / "fifo-link");
    std::filesystem::create_symlink("nowhere", dir.path() / "dangling");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        auto result = run_quillo(dir.path(), {"old:new", c.input});
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, c.err);
        // A failure line ends the report's open line, so the summary's blank line is not repeated.
        std::string out = c.err.empty() || c.out != no_match ? c.out : c.out.substr(1);
        EXPECT_EQ(result.out, out);
    }
    EXPECT_EQ(dir.names(),
              (std::vector<std::string>{"a.txt", "dangling", "fifo-link", "pipe.txt", "sub"}));
}

}  // namespace
