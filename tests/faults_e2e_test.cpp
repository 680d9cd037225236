// Real faults on the built binary: a full disk, runs side by side, hostile entries under the
// output name, inputs that are not regular files or cannot be read, private inputs, and never
// overwriting anything, shown as a property over random folders. POSIX only.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>

#include "tests/launch.h"

namespace quillo::test {
namespace {

using namespace std::chrono_literals;

// What a folder holds, entry by entry, without following links: kind, bytes or link target,
// permission bits and modification time.
struct Entry {
    std::filesystem::file_type type;
    std::string content;
    mode_t mode;
    std::int64_t mtime_ns;
    bool operator==(const Entry&) const = default;
};
using Snapshot = std::map<std::string, Entry>;

Snapshot snapshot(const TempDir& dir) {
    Snapshot entries;
    for (const std::string& name : dir.names()) {
        std::filesystem::path path = dir.path() / name;
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0) continue;
        Entry e{std::filesystem::symlink_status(path).type(), "", st.st_mode & 07777,
                st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec};
        if (S_ISLNK(st.st_mode)) e.content = std::filesystem::read_symlink(path).string();
        if (S_ISREG(st.st_mode)) e.content = dir.read(name);
        if (S_ISDIR(st.st_mode))
            e.content = std::to_string(std::distance(std::filesystem::directory_iterator(path),
                                                     std::filesystem::directory_iterator{}));
        entries[name] = e;
    }
    return entries;
}

// Every entry of `before` is still there, unchanged; gives the names that are new.
std::vector<std::string> new_names_after(const Snapshot& before, const Snapshot& after) {
    std::vector<std::string> added;
    for (const auto& [name, entry] : before) {
        auto it = after.find(name);
        if (it == after.end()) {
            ADD_FAILURE() << name << " was removed";
            continue;
        }
        EXPECT_TRUE(it->second == entry) << name << " was changed";
    }
    for (const auto& [name, entry] : after) {
        if (before.count(name) == 0) added.push_back(name);
    }
    return added;
}

void set_old_mtime(const std::filesystem::path& path) {
    timespec times[2] = {{978'307'200, 0}, {978'307'200, 0}};  // 2001-01-01
    ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// The file-size limit stands in for a full disk: a write beyond it fails (SIGXFSZ ignored).
struct DiskFullCase {
    const char* what;
    rlim_t limit;
    const char* out;
    const char* err;
};

TEST(DiskFull, FailedWriteOrCloseLeavesNoOutputAndTheInputUnchanged) {
    const std::string input = "old " + std::string(2 << 20, 'x');
    const std::vector<DiskFullCase> cases = {
        {"a block write falls short", 512 * 1024, "\n ** big.txt **\n",
         "quillo: Write failure on big.tx0, aborting: File too large\n"},
        // Only the last byte lies beyond the limit, so the bytes held back for the close fail.
        {"the close fails", input.size() - 1, "\n ** big.txt **\n *** No file changes made ***  \n",
         "quillo: Unable to write big.tx0: File too large\n"},
    };
    for (const DiskFullCase& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        dir.write("big.txt", input);
        rlim_t limit = c.limit;
        Launch run(dir.path(), {"old:new", "big.txt"}, [limit] {
            ::signal(SIGXFSZ, SIG_IGN);
            rlimit r{limit, limit};
            ::setrlimit(RLIMIT_FSIZE, &r);
        });
        Result result = run.finish(30s);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(dir.names(), std::vector<std::string>{"big.txt"});
        EXPECT_EQ(dir.read("big.txt"), input);
    }
}

TEST(Concurrency, TenRunsTogetherGiveTenDistinctCompleteOutputs) {
    TempDir dir;
    std::string input, expected;
    for (int i = 0; i < 1'000'000; ++i) {
        input += "an old line\n";
        expected += "an new line\n";
    }
    dir.write("notes.txt", input);
    std::vector<std::unique_ptr<Launch>> runs;
    for (int i = 0; i < 10; ++i) {
        runs.push_back(
            std::make_unique<Launch>(dir.path(), std::vector<std::string>{"old:new", "notes.txt"}));
    }
    std::set<std::string> reported;
    const std::string made = "\n ** notes.txt **\nMade  1000000 change(s) in ";
    for (auto& run : runs) {
        Result result = run->finish(60s);
        EXPECT_EQ(result.status, 0);
        ASSERT_TRUE(result.out.starts_with(made) && result.out.ends_with("\n")) << result.out;
        reported.insert(result.out.substr(made.size(), result.out.size() - made.size() - 1));
    }
    std::set<std::string> outputs = {"notes.tx0", "notes.tx1", "notes.tx2", "notes.tx3",
                                     "notes.tx4", "notes.tx5", "notes.tx6", "notes.tx7",
                                     "notes.tx8", "notes.tx9"};
    EXPECT_EQ(reported, outputs);
    outputs.insert("notes.txt");
    std::vector<std::string> names = dir.names();
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), outputs);
    for (const std::string& name : names) {
        if (name == "notes.txt") continue;
        EXPECT_TRUE(dir.read(name) == expected) << name;
    }
}

// Each case plants an entry under the first output name of a.txt.
struct Hostile {
    const char* what;
    std::function<void(const TempDir&)> plant;
};

TEST(HostileOutputName, NothingIsWrittenThroughOrReplacedAndTheNextNameIsUsed) {
    auto at_output = [](const TempDir& dir) { return dir.path() / "a.tx0"; };
    const std::vector<Hostile> cases = {
        {"dangling symbolic link",
         [&](const TempDir& d) { std::filesystem::create_symlink("missing.txt", at_output(d)); }},
        {"symbolic link to a file",
         [&](const TempDir& d) {
             d.write("victim.dat", "keep me");
             std::filesystem::create_symlink("victim.dat", at_output(d));
         }},
        {"hard link to a file",
         [&](const TempDir& d) {
             d.write("victim.dat", "keep me");
             std::filesystem::create_hard_link(d.path() / "victim.dat", at_output(d));
         }},
        {"directory", [&](const TempDir& d) { std::filesystem::create_directory(at_output(d)); }},
        {"read-only file",
         [&](const TempDir& d) {
             d.write("a.tx0", "an older copy");
             std::filesystem::permissions(at_output(d), std::filesystem::perms::owner_read);
         }},
    };
    for (const Hostile& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        dir.write("a.txt", "old text");
        c.plant(dir);
        Snapshot before = snapshot(dir);
        Result result = Launch(dir.path(), {"old:new", "a.txt"}).finish(10s);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, "\n ** a.txt **\nMade  1 change(s) in a.tx1\n");
        EXPECT_EQ(new_names_after(before, snapshot(dir)), std::vector<std::string>{"a.tx1"});
        EXPECT_EQ(dir.read("a.tx1"), "new text");
        EXPECT_FALSE(dir.exists("missing.txt"));
    }
}

TEST(NotARegularFile, FifoDirectoryDeviceAndDanglingLinkArePassedOver) {
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir.path() / "f.txt").c_str(), 0644), 0);
    std::filesystem::create_directory(dir.path() / "d.txt");
    std::filesystem::create_symlink("/dev/null", dir.path() / "n.txt");
    std::filesystem::create_symlink("nowhere", dir.path() / "x.txt");
    dir.write("r.txt", "old");
    Snapshot before = snapshot(dir);
    Result result = Launch(dir.path(), {"old:new", "*.txt"}).finish(10s);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out,
              "\n ** d.txt **\n ** f.txt **\n ** n.txt **\n ** r.txt **\nMade  1 change(s) in "
              "r.tx0\n ** x.txt **\n");
    EXPECT_EQ(new_names_after(before, snapshot(dir)), std::vector<std::string>{"r.tx0"});
}

// A file the user may not read is reported by name, the rest of the run goes on, and the run
// ends with status 1; a name that does not exist selects nothing, with status 1 too. Run as root,
// the program runs as nobody, for whom the mode bits hold.
TEST(UnreadableInput, IsReportedAndTheRunGoesOnWithStatusOne) {
    TempDir dir;
    ::chmod(dir.path().c_str(), 0777);
    dir.write("a.txt", "old a");
    dir.write("b.txt", "old b");
    ::chmod((dir.path() / "a.txt").c_str(), 0);
    ::chmod((dir.path() / "b.txt").c_str(), 0644);
    auto as_user = [] {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(126);
    };
    Result result = Launch(dir.path(), {"old:new", "*.txt"}, as_user).finish(10s);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "\n ** a.txt **\n ** b.txt **\nMade  1 change(s) in b.tx0\n");
    EXPECT_EQ(result.err, "quillo: Unable to open a.txt: Permission denied\n");
    EXPECT_EQ(dir.read("b.tx0"), "new b");
    EXPECT_FALSE(dir.exists("a.tx0"));

    result = Launch(dir.path(), {"old:new", "a.txt"}, as_user).finish(10s);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "\n ** a.txt **\n *** No matching files ***  \n");
    EXPECT_EQ(result.err, "quillo: Unable to open a.txt: Permission denied\n");

    result = Launch(dir.path(), {"old:new", "missing.txt"}, as_user).finish(10s);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, " *** No matching files ***  \n");
    EXPECT_EQ(result.err, "quillo: missing.txt: No such file or directory\n");
}

TEST(PrivateInput, OutputIsNoMoreReadableThanItsInput) {
    for (mode_t mode : {0600, 0640, 0604, 0400}) {
        SCOPED_TRACE(mode);
        TempDir dir;
        dir.write("p.txt", "old secret");
        ::chmod((dir.path() / "p.txt").c_str(), mode);
        // With no umask the created mode shows as the program asked for it.
        Result result = Launch(dir.path(), {"old:new", "p.txt"}, [] { ::umask(0); }).finish(10s);
        ASSERT_EQ(result.status, 0);
        struct stat st;
        ASSERT_EQ(::stat((dir.path() / "p.tx0").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777 & ~mode, 0u) << std::oct << (st.st_mode & 0777);
    }
}

// Random folders whose files sit on each other's candidate output names, random switches and
// file specifications: whatever a run does, what existed keeps its bytes and time, and every new
// entry is an output that the console reported.
TEST(NeverOverwrite, HoldsOverRandomFoldersAndRuns) {
    const std::vector<std::string> pool = {
        "a.txt",    "a.tx0",    "a.tx1",    "a.tx2",    "b.c",      "b.c0",    "b.c1",    "readme",
        "readme.0", "readme.1", "note.doc", "note.do0", "note.do1", "out.txt", "out.tx1", "a.new"};
    const std::vector<std::string> specs = {"*.*", "*", "a.*", "*.tx?", "README", "@list"};
    const std::vector<std::string> words = {"old", "OLD", "cat", "cats", "x", "\r\n", " "};
    for (unsigned seed = 1; seed <= 30; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        auto chance = [&](int percent) { return static_cast<int>(rng() % 100) < percent; };
        TempDir dir;
        for (const std::string& name : pool) {
            if (!chance(50)) continue;
            std::filesystem::path path = dir.path() / name;
            if (chance(10)) {
                std::filesystem::create_symlink("gone." + name, path);
                continue;
            }
            std::string bytes;
            for (auto n = rng() % 400; n > 0; --n) bytes += words[rng() % words.size()];
            dir.write(name, bytes);
            if (chance(20)) std::filesystem::permissions(path, std::filesystem::perms::owner_read);
            set_old_mtime(path);
        }
        dir.write("list", "*.txt\nb.*\n");
        set_old_mtime(dir.path() / "list");
        std::vector<std::string> args;
        if (chance(40)) args.push_back("-w");
        if (chance(40)) args.push_back("-i");
        args.push_back("old:new");
        if (chance(50)) args.push_back("\\13\\10:\\10");
        args.push_back(specs[rng() % specs.size()]);
        if (chance(20)) args.push_back("-oout.txt");
        if (chance(20)) args.push_back("-o.new");

        Snapshot before = snapshot(dir);
        Result result = Launch(dir.path(), args).finish(20s);
        ASSERT_TRUE(result.status == 0 || result.status == 1) << result.out;
        for (const std::string& name : new_names_after(before, snapshot(dir))) {
            EXPECT_NE(result.out.find(" change(s) in " + name), std::string::npos)
                << name << " is new but was not reported";
        }
    }
}

}  // namespace
}  // namespace quillo::test
