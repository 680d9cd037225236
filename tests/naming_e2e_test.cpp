// Output names and the help screen through the built binary: real files, links, directories and
// permission bits, and keys from a pipe.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

#include "tests/help_text.h"
#include "tests/support.h"

namespace {

namespace fs = std::filesystem;
using quillo::test::expected_help_screen;
using quillo::test::expected_whole_help;
using quillo::test::run_quillo;
using quillo::test::TempDir;

unsigned mode_of(const fs::path& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Whatever stands under the first candidate is passed by: the output goes to the next name, and
// nothing is written through a link.
TEST(NamingEndToEnd, AnythingAtTheFirstCandidateIsPassedBy) {
    struct Case {
        const char* what;
        void (*plant)(const TempDir&);
    };
    const Case cases[] = {
        {"dangling link",
         [](const TempDir& d) {
             fs::create_symlink(d.path() / "nowhere", d.path() / "notes.tx0");
         }},
        {"link to a file",
         [](const TempDir& d) {
             d.write("victim", "keep");
             fs::create_symlink("victim", d.path() / "notes.tx0");
         }},
        {"directory", [](const TempDir& d) { fs::create_directory(d.path() / "notes.tx0"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        dir.write("notes.txt", "old");
        c.plant(dir);
        auto before = dir.names();
        auto planted = fs::symlink_status(dir.path() / "notes.tx0").type();
        auto result = run_quillo(dir.path(), {"old:new", "notes.txt"});
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, "\n ** notes.txt **\nMade  1 change(s) in notes.tx1");
        EXPECT_EQ(dir.read("notes.tx1"), "new");
        EXPECT_FALSE(dir.exists("nowhere"));
        if (dir.exists("victim")) {
            EXPECT_EQ(dir.read("victim"), "keep");
        }
        before.push_back("notes.tx1");
        std::sort(before.begin(), before.end());
        EXPECT_EQ(dir.names(), before);
        EXPECT_EQ(fs::symlink_status(dir.path() / "notes.tx0").type(), planted);
    }
}

TEST(NamingEndToEnd, OutputIsNoMoreReadableThanItsInput) {
    for (unsigned mode : {0600u, 0640u, 0400u}) {
        SCOPED_TRACE(mode);
        TempDir dir;
        dir.write("secret.txt", "old");
        fs::permissions(dir.path() / "secret.txt", static_cast<fs::perms>(mode));
        auto result = run_quillo(dir.path(), {"old:new", "secret.txt"});
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(dir.read("secret.tx0"), "new");
        EXPECT_EQ(mode_of(dir.path() / "secret.tx0") & ~mode, 0u);
    }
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
    EXPECT_EQ(result.out, "\n ** MYFILE.DOC **\nCouldn't make output file");
    EXPECT_EQ(dir.names(), before);
    EXPECT_EQ(dir.read("MYFILE999"), "taken");
}

TEST(NamingEndToEnd, OutputInMissingDirectoryEndsThroughTheHelpScreen) {
    TempDir dir;
    dir.write("in.txt", "old");
    auto result = run_quillo(dir.path(), {"old:new", "in.txt", "-onodir/out.txt"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out,
              "\n ** in.txt **" + expected_help_screen("Could not open nodir/out.txt\n"));
    EXPECT_EQ(dir.names(), std::vector<std::string>{"in.txt"});
}

TEST(NamingEndToEnd, HelpScreenTakesKeysFromAPipe) {
    struct Case {
        std::string_view keys;
        int status;
        std::string out;
    };
    const Case cases[] = {
        {"", 0, expected_help_screen("")},
        {"n", 0, expected_help_screen("")},
        {"yy", 1, expected_whole_help("")},
        {"YY", 1, expected_whole_help("")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.keys));
        TempDir dir;
        auto result = run_quillo(dir.path(), {}, c.keys);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.out, c.out);
        EXPECT_TRUE(dir.names().empty());
    }
}

TEST(NamingEndToEnd, ErrorScreenEndsWithStatusOneWhateverTheKeys) {
    for (std::string_view keys : {"", "n", "yy"}) {
        SCOPED_TRACE(std::string(keys));
        TempDir dir;
        auto result = run_quillo(dir.path(), {"x"}, keys);
        EXPECT_EQ(result.status, 1);
        EXPECT_TRUE(result.out.starts_with(expected_help_screen("Too few arguments\n")));
    }
}

}  // namespace
