// Real faults on the built binary: a full disk, Ctrl-C, hostile entries under the output name,
// inputs that are not regular files or cannot be read, private inputs, and never overwriting
// anything, shown as a property over random folders. POSIX only.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <thread>

#include "tests/launch.h"

namespace quillo::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Waits until an entry whose name begins with `prefix` is in the folder, for at most `limit`;
// gives its name, or "" when none came.
std::string appears(const TempDir& dir, std::string_view prefix, std::chrono::milliseconds limit) {
    auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        for (const std::string& name : dir.names()) {
            if (name.starts_with(prefix)) return name;
        }
        std::this_thread::sleep_for(1ms);
    }
    return "";
}

// True when a process of ours holds an unnamed file of the folder open.
bool unnamed_file_open(const TempDir& dir) {
    const std::string unnamed = dir.path().string() + "/#";
    std::error_code ignored;
    for (const auto& process : std::filesystem::directory_iterator("/proc", ignored)) {
        for (const auto& fd : std::filesystem::directory_iterator(process.path() / "fd", ignored)) {
            if (std::filesystem::read_symlink(fd.path(), ignored).string().starts_with(unnamed)) {
                return true;
            }
        }
    }
    return false;
}

// Waits until a run is writing an output in the folder, for at most `limit`: its hidden
// temporary is there, or the process holds an unnamed file of the folder open. False when
// neither came.
bool writing_output(const TempDir& dir, std::chrono::milliseconds limit) {
    auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        for (const std::string& name : dir.names()) {
            if (name.find(".quillo-") != std::string::npos) return true;
        }
        if (unnamed_file_open(dir)) return true;
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

// The name an output of `output` is written under until it is complete.
bool is_temporary_of(const std::string& name, const std::string& output) {
    std::string start = "." + output + ".quillo-";
    return name.size() == start.size() + 6 && name.starts_with(start);
}

void make_sparse(const std::filesystem::path& path, off_t size, std::string_view tail = "") {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, size), 0);
    off_t at = size - static_cast<off_t>(tail.size());
    ASSERT_EQ(::pwrite(fd, tail.data(), tail.size(), at), static_cast<ssize_t>(tail.size()));
    ::close(fd);
}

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

// The run stops cleanly, then the process ends by SIGINT, so that the shell sees 130 and a loop
// or a chain of commands around it stops too.
TEST(CtrlC, StopsAStreamingRunWithinASecondAndRemovesItsOutput) {
    TempDir dir;
    make_sparse(dir.path() / "big.txt", off_t{2} << 30);
    Launch run(dir.path(), {"old:new", "big.txt"});
    ASSERT_TRUE(writing_output(dir, 10s));
    std::this_thread::sleep_for(100ms);
    run.interrupt();
    Result result = run.finish(10s);
    EXPECT_LT(run.since_interrupt(), 1s);
    EXPECT_EQ(result.status, 128 + SIGINT);
    EXPECT_EQ(result.out, "\n ** big.txt **\n");
    EXPECT_EQ(dir.names(), std::vector<std::string>{"big.txt"});
}

// Makes the launched program the leader of a process group of its own that takes SIGINT, as a
// shell run from a terminal is.
void lead_group() {
    ::setpgid(0, 0);
    ::signal(SIGINT, SIG_DFL);
}

// The shell that started the run sees that Ctrl-C, given as from a terminal, ended it, so that
// neither the rest of a chain of commands nor the rest of a loop runs.
TEST(CtrlC, StopsTheShellChainOrLoopAroundTheRun) {
    const char* scripts[] = {
        R"("$0" old:new big.txt && echo after)",
        R"(for f in big.txt small.txt; do "$0" old:new "$f"; done; echo after)",
    };
    for (const char* script : scripts) {
        SCOPED_TRACE(script);
        TempDir dir;
        make_sparse(dir.path() / "big.txt", off_t{2} << 30);
        dir.write("small.txt", "old");
        Launch run(dir.path(), {"-c", script, QUILLO_BINARY}, lead_group, "/bin/bash");
        ASSERT_TRUE(writing_output(dir, 10s));
        std::this_thread::sleep_for(100ms);
        run.interrupt_group();
        Result result = run.finish(10s);
        EXPECT_EQ(result.status, 128 + SIGINT);
        EXPECT_EQ(result.out, "\n ** big.txt **\n");
        EXPECT_EQ(dir.names(), (std::vector<std::string>{"big.txt", "small.txt"}));
    }
}

TEST(Termination, SigtermOrSighupEndsTheRunAndRemovesItsOutput) {
    for (int signal : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        TempDir dir;
        make_sparse(dir.path() / "big.txt", off_t{2} << 30);
        Launch run(dir.path(), {"old:new", "big.txt"});
        ASSERT_TRUE(writing_output(dir, 10s));
        std::this_thread::sleep_for(100ms);
        run.interrupt(signal);
        Result result = run.finish(10s);
        EXPECT_LT(run.since_interrupt(), 1s);
        EXPECT_EQ(result.status, 128 + signal);
        EXPECT_EQ(dir.names(), std::vector<std::string>{"big.txt"});
    }
}

// The last bytes of a file.
std::string tail_of(const std::filesystem::path& path, std::size_t count) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(-static_cast<std::streamoff>(count), std::ios::end);
    std::string bytes(count, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(count));
    return bytes;
}

// Outputs appear only when complete: whenever a run is killed, its output's name holds nothing
// or the whole output, and what else it leaves is at most its hidden temporary (nothing, where
// the file system has unnamed files).
TEST(KillNine, LeavesNothingUnfinishedUnderAnOutputName) {
    constexpr off_t size = off_t{256} << 20;
    TempDir dir;
    make_sparse(dir.path() / "big.txt", size, "old");
    // How long a whole run takes here, so that the kills fall anywhere in one, its end included:
    // the shortest of three, since a first run may wait on the disk far longer than the rest.
    auto whole = std::chrono::microseconds::max();
    for (int i = 0; i < 3; ++i) {
        auto start = Clock::now();
        ASSERT_EQ(Launch(dir.path(), {"old:new", "big.txt"}).finish(60s).status, 0);
        whole = std::min(whole, std::chrono::duration_cast<std::chrono::microseconds>(
                                    Clock::now() - start));
        std::filesystem::remove(dir.path() / "big.tx0");
    }
    std::mt19937 rng(13);
    int complete = 0, temporaries = 0, unfinished = 0;
    for (int kill = 0; kill < 20; ++kill) {
        auto moment = std::chrono::microseconds(rng() % (whole.count() * 5 / 4 + 1));
        SCOPED_TRACE(std::to_string(moment.count()) + " us of " + std::to_string(whole.count()));
        Launch run(dir.path(), {"old:new", "big.txt"});
        std::this_thread::sleep_for(moment);
        run.interrupt(SIGKILL);
        run.finish(10s);
        if (!dir.exists("big.tx0")) ++unfinished;
        for (const std::string& name : dir.names()) {
            std::filesystem::path path = dir.path() / name;
            if (name == "big.txt") continue;
            if (is_temporary_of(name, "big.tx0")) {
                ++temporaries;
            } else {
                EXPECT_EQ(name, "big.tx0");
                EXPECT_EQ(std::filesystem::file_size(path), static_cast<std::uintmax_t>(size));
                EXPECT_EQ(tail_of(path, 4), std::string("\0new", 4));
                ++complete;
            }
            std::filesystem::remove(path);
        }
    }
    // Some kills fell within a run; where the file system has unnamed files, they leave nothing.
    EXPECT_GE(unfinished, 1);
    std::printf("%d kills left a complete output, %d a temporary, %d no output\n", complete,
                temporaries, unfinished);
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

// A file made under the output's name while the output is being written stays as it is; the
// output takes the next free name, and the console names that one.
TEST(PlantedOutputName, IsKeptAndTheOutputTakesTheNextName) {
    constexpr off_t size = off_t{1} << 30;
    TempDir dir;
    make_sparse(dir.path() / "big.txt", size, "old");
    Launch run(dir.path(), {"old:new", "big.txt"});
    ASSERT_TRUE(writing_output(dir, 10s));
    dir.write("big.tx0", "planted");
    Result result = run.finish(60s);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "\n ** big.txt **\nMade  1 change(s) in big.tx1\n");
    EXPECT_TRUE(dir.read("big.tx0") == "planted");
    EXPECT_EQ(std::filesystem::file_size(dir.path() / "big.tx1"),
              static_cast<std::uintmax_t>(size));
    EXPECT_EQ(tail_of(dir.path() / "big.tx1", 3), "new");
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"big.tx0", "big.tx1", "big.txt"}));
}

TEST(CtrlC, StopsARunOverManySmallFilesBeforeTheNextFile) {
    TempDir dir;
    constexpr int files = 8000;
    for (int i = 0; i < files; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "f%04d.txt", i);
        dir.write(name, "an old line\n");
    }
    Launch run(dir.path(), {"old:new", "*.txt"});
    ASSERT_NE(appears(dir, "f0000.tx0", 10s), "");
    run.interrupt();
    Result result = run.finish(10s);
    EXPECT_LT(run.since_interrupt(), 1s);
    EXPECT_EQ(result.status, 128 + SIGINT);
    EXPECT_TRUE(result.out.ends_with("\n")) << result.out.substr(result.out.size() - 40);
    // Every output left is a whole one that the console reported.
    int outputs = 0;
    for (const std::string& name : dir.names()) {
        if (!name.ends_with(".tx0")) continue;
        ++outputs;
        EXPECT_EQ(dir.read(name), "an new line\n") << name;
        EXPECT_NE(result.out.find("Made  1 change(s) in " + name), std::string::npos) << name;
    }
    EXPECT_GE(outputs, 1);
    EXPECT_LT(outputs, files);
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
