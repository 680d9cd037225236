// Output names through the built binary where the host is POSIX: symbolic links and permission
// bits. The cases that hold on every system are in cases/shared.json.
#include <sys/stat.h>

#include <algorithm>

#include "tests/support.h"

namespace {

namespace fs = std::filesystem;
using quillo::test::run_quillo;
using quillo::test::TempDir;

unsigned mode_of(const fs::path& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// A link at the first candidate is passed by: the output goes to the next name, and nothing is
// written through the link. POSIX only: an unprivileged Windows process can seldom make a link.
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
        EXPECT_EQ(result.out, "\n ** notes.txt **\nMade  1 change(s) in notes.tx1\n");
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

// POSIX only: Windows has access lists in place of mode bits. The output keeps the input's
// execute bits (run.sh once gave a run.sh0 that would not run), never set-user-ID, set-group-ID
// or sticky, and is never more readable or writable than the input.
TEST(NamingEndToEnd, OutputKeepsTheInputsModeBitsButNoSpecialOnes) {
    struct Case {
        unsigned mode;
        unsigned output;
    };
    const Case cases[] = {{0755, 0755}, {0700, 0700},  {0750, 0750},  {0600, 0600}, {0640, 0640},
                          {0400, 0400}, {04755, 0755}, {02711, 0711}, {01777, 0777}};
    mode_t saved = ::umask(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.mode));
        TempDir dir;
        dir.write("run.sh", "echo old");
        fs::permissions(dir.path() / "run.sh", static_cast<fs::perms>(c.mode));
        auto result = run_quillo(dir.path(), {"old:new", "run.sh"});
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(dir.read("run.sh0"), "echo new");
        EXPECT_EQ(mode_of(dir.path() / "run.sh0"), c.output);
    }
    ::umask(saved);
}

}  // namespace
