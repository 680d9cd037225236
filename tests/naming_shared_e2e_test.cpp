// Output names and the help screen through the built binary, with real files and directories and
// keys from a pipe: the cases that hold alike on every system.
#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>

#include "tests/help_text.h"
#include "tests/support.h"

namespace {

namespace fs = std::filesystem;
using quillo::test::expected_help_screen;
using quillo::test::run_quillo;
using quillo::test::TempDir;

// A directory at the first candidate is passed by: the output goes to the next name.
TEST(NamingEndToEnd, DirectoryAtTheFirstCandidateIsPassedBy) {
    TempDir dir;
    dir.write("notes.txt", "old");
    fs::create_directory(dir.path() / "notes.tx0");
    auto result = run_quillo(dir.path(), {"old:new", "notes.txt"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "\n ** notes.txt **\nMade  1 change(s) in notes.tx1\n");
    EXPECT_EQ(dir.read("notes.tx1"), "new");
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"notes.tx0", "notes.tx1", "notes.txt"}));
    EXPECT_TRUE(fs::is_empty(dir.path() / "notes.tx0"));
}

TEST(NamingEndToEnd, AllThousandTakenTouchesNothing) {
    TempDir dir;
    dir.write("MYFILE.DOC", "old");
    std::array<char, 16> name;
    std::snprintf(name.data(), name.size(), "MYFILE.DO0");
    dir.write(name.data(), "taken");
    for (int i = 1; i <= 999; ++i) {
        const char* format = i < 10 ? "MYFILE.DO%d" : i < 100 ? "MYFILE.D%d" : "MYFILE%d";
        std::snprintf(name.data(), name.size(), format, i);
        dir.write(name.data(), "taken");
    }
    auto before = dir.names();
    auto result = run_quillo(dir.path(), {"old:new", "MYFILE.DOC"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "\n ** MYFILE.DOC **\nCouldn't make output file\n");
    EXPECT_EQ(dir.names(), before);
    EXPECT_EQ(dir.read("MYFILE999"), "taken");
}

TEST(NamingEndToEnd, OutputInMissingDirectoryEndsThroughTheHelpScreen) {
    TempDir dir;
    dir.write("in.txt", "old");
    auto result = run_quillo(dir.path(), {"old:new", "in.txt", "-onodir/out.txt"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out,
              "\n ** in.txt **" + expected_help_screen("Could not open nodir/out.txt\n") + "\n");
    EXPECT_EQ(dir.names(), std::vector<std::string>{"in.txt"});
}

// The counter goes into the file name after the last separator: x.y/out once became ./x.y10.
TEST(NamingEndToEnd, NumberedOutputsStayInTheirFolder) {
    TempDir dir;
    fs::create_directory(dir.path() / "x.y");
    dir.write("in.txt", "old");
    std::vector<std::string> expected = {"out"};
    for (int i = 1; i <= 10; ++i) expected.push_back("out" + std::to_string(i));
    for (const std::string& name : expected) {
        auto result = run_quillo(dir.path(), {"old:new", "in.txt", "-ox.y/out"});
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, "\n ** in.txt **\nMade  1 change(s) in x.y/" + name + "\n");
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(dir.names("x.y"), expected);
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"in.txt", "x.y"}));
}

// Keys on standard input that is no terminal belong to whoever feeds it: the prompt declines at
// once, and the screen ends with its line ended.
TEST(NamingEndToEnd, HelpScreenReadsNoKeysFromAPipe) {
    for (std::string_view keys : {"", "n", "yy", "YY"}) {
        SCOPED_TRACE(std::string(keys));
        TempDir dir;
        auto result = run_quillo(dir.path(), {}, keys);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, expected_help_screen("") + "\n");
        EXPECT_TRUE(dir.names().empty());
    }
}

TEST(NamingEndToEnd, ErrorScreenEndsWithStatusOneWhateverTheKeys) {
    for (std::string_view keys : {"", "n", "yy"}) {
        SCOPED_TRACE(std::string(keys));
        TempDir dir;
        auto result = run_quillo(dir.path(), {"x"}, keys);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, expected_help_screen("Too few arguments\n") + "\n");
    }
}

}  // namespace
