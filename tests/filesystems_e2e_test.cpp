// The built binary on real file systems and at the system's limits: a full tmpfs, the longest
// names and paths, the output's group, a file-size limit, a
// console that cannot be written, lists that fail or never end, and a folder that may be
// searched but not listed. Cases that need root (mounting, other users and groups) are skipped
// with the reason elsewhere. POSIX only.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <string>

#include "tests/launch.h"

namespace quillo::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::vector<std::string> temporaries_in(const TempDir& dir, const std::string& sub = "") {
    std::vector<std::string> found;
    for (const std::string& name : dir.names(sub)) {
        if (name.find(".quillo-") != std::string::npos) found.push_back(name);
    }
    return found;
}

// A small tmpfs mounted on a folder for the test's length, or the reason it cannot be.
class SmallTmpfs {
public:
    explicit SmallTmpfs(const fs::path& at, const char* size) : at_(at) {
        if (::mount("tmpfs", at.c_str(), "tmpfs", 0, size) == 0) {
            mounted_ = true;
        } else {
            reason_ = std::string("mount refused: ") + std::strerror(errno);
        }
    }
    ~SmallTmpfs() {
        if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    const std::string& reason() const { return reason_; }

private:
    fs::path at_;
    bool mounted_ = false;
    std::string reason_;
};

// One file at a time the room a file finds is what the files before it left: the file that
// does not fit is told and the next is done. On several threads the files' temporaries hold room
// at once, so a file that fits alone may be told too; either way every output is whole, every
// file that has none is told, and nothing is left behind.
TEST(FullFileSystem, TheFileThatDoesNotFitIsToldAndTheNextIsDone) {
    for (const char* jobs : {"1", "4"}) {
        SCOPED_TRACE(std::string("QUILLO_JOBS=") + jobs);
        TempDir dir;
        fs::create_directory(dir.path() / "fs");
        SmallTmpfs tmpfs(dir.path() / "fs", "size=8m");
        if (!tmpfs.mounted()) GTEST_SKIP() << tmpfs.reason();
        // About 2.2 MB are free: 1.8 MB fit, once the room reserved for them counts as theirs;
        // 4 MB do not.
        const std::map<std::string, std::string> inputs = {
            {"a", "a " + std::string(1'800'000, 'x')},
            {"big", "a " + std::string(4'000'000, 'x')},
            {"z", "a"}};
        for (const auto& [name, bytes] : inputs) dir.write("fs/" + name + ".txt", bytes);
        ::setenv("QUILLO_JOBS", jobs, 1);
        Result result = run_quillo(dir.path() / "fs", {"a:b", "*.txt"});
        ::unsetenv("QUILLO_JOBS");
        EXPECT_EQ(result.status, 1);
        EXPECT_NE(result.err.find("quillo: Insufficient disk space for big.txt"), std::string::npos)
            << result.err;
        EXPECT_FALSE(dir.exists("fs/big.tx0"));
        for (const auto& [name, bytes] : inputs) {
            EXPECT_EQ(dir.read("fs/" + name + ".txt"), bytes);
            if (name == "big") continue;
            std::string made = bytes;
            made[0] = 'b';
            if (std::string(jobs) == "1" || dir.exists("fs/" + name + ".tx0")) {
                EXPECT_EQ(dir.read("fs/" + name + ".tx0"), made) << name;
            } else {
                EXPECT_NE(result.err.find(name + ".t"), std::string::npos) << result.err;
            }
        }
        if (std::string(jobs) == "1") {
            EXPECT_NE(result.out.find("Made  1 change(s) in z.tx0"), std::string::npos)
                << result.out;
        }
        EXPECT_TRUE(temporaries_in(dir, "fs").empty());
    }
}

// A folder that takes no new file (read-only, or not the user's to write) fails that file with
// the system's reason; the name is not at fault, so the run goes on without the help screen.
TEST(UnwritableFolder, FailsItsFilesWithTheReasonAndTheRunGoesOn) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount and to run as nobody";
    passwd* nobody = ::getpwnam("nobody");
    if (!nobody) GTEST_SKIP() << "no user nobody";
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    fs::create_directory(dir.path() / "ro");
    SmallTmpfs tmpfs(dir.path() / "ro", "size=1m");
    if (!tmpfs.mounted()) GTEST_SKIP() << tmpfs.reason();
    dir.write("ro/a.txt", "old");
    ASSERT_EQ(::mount(nullptr, (dir.path() / "ro").c_str(), nullptr, MS_REMOUNT | MS_RDONLY,
                      nullptr),
              0)
        << std::strerror(errno);
    fs::create_directory(dir.path() / "locked");
    dir.write("locked/a.txt", "old");
    ASSERT_EQ(::chown(dir.path().c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    ASSERT_EQ(::chmod((dir.path() / "locked").c_str(), 0555), 0);
    uid_t uid = nobody->pw_uid;
    gid_t gid = nobody->pw_gid;
    auto as_nobody = [uid, gid] {
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) {
            ::_exit(126);
        }
    };
    for (const char* in_place : {"", "-b"}) {
        SCOPED_TRACE(in_place);
        std::vector<std::string> args = {"old:new", "@list"};
        if (*in_place) args.insert(args.begin(), in_place);
        dir.write("list", "ro/a.txt\nlocked/a.txt\n");
        Result result = Launch(dir.path(), args, as_nobody).finish(10s);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err,
                  "quillo: Unable to write ro/a.tx0: Read-only file system\n"
                  "quillo: Unable to write locked/a.tx0: Permission denied\n");
        EXPECT_EQ(result.out.find("Usage:"), std::string::npos) << result.out;
        EXPECT_EQ(dir.read("ro/a.txt"), "old");
        EXPECT_EQ(dir.read("locked/a.txt"), "old");
    }
    EXPECT_EQ(dir.names("ro"), std::vector<std::string>{"a.txt"});
    EXPECT_EQ(dir.names("locked"), std::vector<std::string>{"a.txt"});
}

// Under -s a read-only folder met in the walk fails its file, and the folders after it are
// still visited.
TEST(UnwritableFolder, TheWalkGoesOnPastIt) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount";
    TempDir dir;
    for (const char* folder : {"a", "b", "c"}) fs::create_directory(dir.path() / folder);
    SmallTmpfs tmpfs(dir.path() / "b", "size=1m");
    if (!tmpfs.mounted()) GTEST_SKIP() << tmpfs.reason();
    for (const char* name : {"a/x.txt", "b/x.txt", "c/x.txt"}) dir.write(name, "old");
    ASSERT_EQ(::mount(nullptr, (dir.path() / "b").c_str(), nullptr, MS_REMOUNT | MS_RDONLY,
                      nullptr),
              0)
        << std::strerror(errno);
    Result result = run_quillo(dir.path(), {"-s", "old:new", "*.txt"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "quillo: Unable to write b/x.tx0: Read-only file system\n");
    EXPECT_EQ(result.out.find("Usage:"), std::string::npos) << result.out;
    EXPECT_EQ(dir.read("a/x.tx0"), "new");
    EXPECT_EQ(dir.read("c/x.tx0"), "new");
    EXPECT_EQ(dir.names("b"), std::vector<std::string>{"x.txt"});
}

// The bytes of a file in a folder, each named within the system's limit though the whole path is
// not: through the folder's handle.
void write_in(const fs::path& folder, const std::string& name, std::string_view bytes) {
    int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(dir, 0) << std::strerror(errno);
    int fd = ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
    ::close(dir);
}

std::string read_in(const fs::path& folder, const std::string& name) {
    int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    int fd = dir < 0 ? -1 : ::openat(dir, name.c_str(), O_RDONLY);
    std::string bytes;
    char buffer[256];
    for (ssize_t n; fd >= 0 && (n = ::read(fd, buffer, sizeof buffer)) > 0;) bytes.append(buffer, n);
    if (fd >= 0) ::close(fd);
    if (dir >= 0) ::close(dir);
    return bytes;
}

// Names of 255 bytes, and a path of 4095 characters through nested folders: the temporary beside
// the output adds nothing to what the system must take.
TEST(Limits, LongestNameAndLongestPathAreRewritten) {
    TempDir dir;
    const std::string name = std::string(251, 'n') + ".txt";
    dir.write(name, "old");
    std::string folders;
    while (folders.size() < 3800) folders += std::string(250, 'd') + "/";
    fs::create_directories(dir.path() / folders);
    const std::string deep = folders + std::string(4095 - folders.size() - 4, 'p') + ".txt";
    ASSERT_EQ(deep.size(), 4095u);
    const fs::path deepest = dir.path() / folders;
    const std::string deep_name = deep.substr(folders.size());
    write_in(deepest, deep_name, "old");
    for (const std::string& path : {name, deep}) {
        SCOPED_TRACE(path.size());
        Result result = run_quillo(dir.path(), {"old:new", path});
        EXPECT_EQ(result.status, 0) << result.out.substr(0, 200) << result.err.substr(0, 200);
    }
    EXPECT_EQ(dir.read(name.substr(0, name.size() - 1) + "0"), "new");
    EXPECT_EQ(read_in(deepest, deep_name.substr(0, deep_name.size() - 1) + "0"), "new");
    EXPECT_TRUE(temporaries_in(dir, folders).empty());
    EXPECT_TRUE(temporaries_in(dir).empty());
}

struct GroupCase {
    const char* who;
    bool as_nobody;
    unsigned expected_mode;  // the group's bits kept only where the output has the input's group
    bool same_group;
};

// The output has the input's group where the system allows, else no group access at all.
TEST(Ownership, OutputHasTheInputsGroupOrNoGroupAccess) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files another group and user";
    passwd* nobody = ::getpwnam("nobody");
    if (!nobody) GTEST_SKIP() << "no user nobody";
    constexpr gid_t chosen = 54321;  // a group that nobody is not in
    for (const GroupCase& c : {GroupCase{"root", false, 0640, true},
                               GroupCase{"nobody", true, 0600, false}}) {
        SCOPED_TRACE(c.who);
        TempDir dir;
        dir.write("a.txt", "old");
        uid_t owner = c.as_nobody ? nobody->pw_uid : 0;
        ASSERT_EQ(::chown(dir.path().c_str(), owner, 0), 0);
        ASSERT_EQ(::chown((dir.path() / "a.txt").c_str(), owner, chosen), 0);
        ASSERT_EQ(::chmod((dir.path() / "a.txt").c_str(), 0640), 0);
        uid_t uid = nobody->pw_uid;
        gid_t gid = nobody->pw_gid;
        bool drop = c.as_nobody;
        Launch run(dir.path(), {"old:new", "a.txt"}, [drop, uid, gid] {
            ::umask(022);
            if (!drop) return;
            if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) {
                ::_exit(126);
            }
        });
        Result result = run.finish(10s);
        ASSERT_EQ(result.status, 0) << result.out << result.err;
        struct stat st;
        ASSERT_EQ(::stat((dir.path() / "a.tx0").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, c.expected_mode);
        EXPECT_EQ(st.st_gid == chosen, c.same_group);
    }
}

// With a file-size limit, the write beyond it fails as on a full disk: no signal ends the run.
TEST(Signals, FileSizeLimitIsAFailedWrite) {
    TempDir dir;
    dir.write("big.txt", "old " + std::string(3 << 20, 'x'));
    Launch run(dir.path(), {"old:new", "big.txt"}, [] {
        rlimit limit{1 << 20, 1 << 20};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    });
    Result result = run.finish(30s);
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("quillo: Write failure on big.tx0, aborting: File too large"),
              std::string::npos)
        << result.err;
    EXPECT_EQ(dir.names(), std::vector<std::string>{"big.txt"});
}

TEST(Console, AFullStandardOutputEndsWithStatusOneAndTheOutputsStayWhole) {
    TempDir dir;
    dir.write("a.txt", "old");
    dir.write("b.txt", "old");
    Launch run(dir.path(), {"old:new", "*.txt"}, [] {
        int full = ::open("/dev/full", O_WRONLY);
        if (full < 0) ::_exit(125);
        ::dup2(full, STDOUT_FILENO);
        ::dup2(full, STDERR_FILENO);
    });
    Result result = run.finish(10s);
    if (result.status == 125) GTEST_SKIP() << "no /dev/full";
    EXPECT_EQ(result.status, 1);
    // What is made is whole; a run may stop once it can no longer tell what it does.
    for (const std::string& name : dir.names()) {
        if (name.ends_with(".tx0")) {
            EXPECT_EQ(dir.read(name), "new") << name;
        }
    }
    EXPECT_TRUE(temporaries_in(dir).empty());
}

struct ListCase {
    const char* what;
    std::string argument;
    int status;
    std::string err;  // a part of standard error
};

// Lists that fail, never end or never get a writer: each ends at once with its message and
// status; empty lines list nothing, so a long run of them takes no time.
TEST(Lists, FailingEndlessAndWriterlessListsEndWithTheirStatus) {
    TempDir dir;
    dir.write("a.txt", "old");
    ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0644), 0);
    fs::create_symlink("loop", dir.path() / "loop");
    dir.write("empty.lst", std::string(10'000'000, '\n') + "a.txt\n");
    const std::vector<ListCase> cases = {
        {"a read error", "@/proc/self/mem", 1,
         "quillo: Unable to read /proc/self/mem: Input/output error"},
        {"a device that never ends", "@/dev/zero", 1, "quillo: Unable to read /dev/zero"},
        {"a link to itself", "@loop", 1,
         "quillo: Unable to open loop: Too many levels of symbolic links"},
        {"a FIFO without a writer", "@fifo", 1, ""},  // it names no file
        {"ten million empty lines", "@empty.lst", 0, ""},
    };
    for (const ListCase& c : cases) {
        SCOPED_TRACE(c.what);
        Launch run(dir.path(), {"old:new", c.argument});
        Result result = run.finish(20s);
        EXPECT_EQ(result.status, c.status) << result.out << result.err;
        EXPECT_NE(result.err.find(c.err), std::string::npos) << result.err;
    }
    EXPECT_EQ(dir.read("a.tx0"), "new");
}

// A folder its user may search but not list: a name without a wildcard is still rewritten; a
// pattern there is told as a folder that cannot be listed.
TEST(UnlistableFolder, ExactNameIsRewrittenAndAPatternIsTold) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as nobody";
    passwd* nobody = ::getpwnam("nobody");
    if (!nobody) GTEST_SKIP() << "no user nobody";
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    fs::create_directory(dir.path() / "secret");
    dir.write("secret/a.txt", "old");
    ASSERT_EQ(::chown((dir.path() / "secret").c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    ASSERT_EQ(::chown((dir.path() / "secret/a.txt").c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    ASSERT_EQ(::chmod((dir.path() / "secret").c_str(), 0300), 0);
    uid_t uid = nobody->pw_uid;
    gid_t gid = nobody->pw_gid;
    auto as_nobody = [uid, gid] {
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) {
            ::_exit(126);
        }
    };
    Result exact = Launch(dir.path(), {"old:new", "secret/a.txt"}, as_nobody).finish(10s);
    EXPECT_EQ(exact.status, 0) << exact.out << exact.err;
    Result pattern = Launch(dir.path(), {"old:new", "secret/*.txt"}, as_nobody).finish(10s);
    EXPECT_EQ(pattern.status, 1);
    EXPECT_NE(pattern.err.find("quillo: Unable to list secret/: Permission denied"),
              std::string::npos)
        << pattern.err;
    ASSERT_EQ(::chmod((dir.path() / "secret").c_str(), 0700), 0);
    EXPECT_EQ(dir.read("secret/a.tx0"), "new");
}

}  // namespace
}  // namespace quillo::test
