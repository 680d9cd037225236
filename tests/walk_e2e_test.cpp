// The built binary walking a tree that another user owns and changes while root walks it (a
// folder that the walk has listed is moved away and a link to a folder of root's put in its
// place), and a tree deeper than the soft limit of open files. POSIX only.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/launch.h"

namespace quillo::test {
namespace {

namespace fs = std::filesystem;

constexpr uid_t nobody = 65534;

// True while the process has the file open.
bool holds_open(pid_t pid, const fs::path& file) {
    std::error_code error;
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        if (fs::read_symlink(fd.path(), error) == file) return true;
    }
    return false;
}

// What the user nobody does: the folder moved away, a link to root's folder in its place.
void swap_as_nobody(const fs::path& tree) {
    pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(nobody) != 0 || ::setuid(nobody) != 0) ::_exit(126);
        bool swapped = ::rename((tree / "sub").c_str(), (tree / "sub.old").c_str()) == 0 &&
                       ::symlink("../outside", (tree / "sub").c_str()) == 0;
        ::_exit(swapped ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// The run is stopped while it holds a large file open, and the swap made then: the walk has
// listed the tree's top folder but not yet entered `sub`, which comes after `a` in name order,
// whatever the machine's speed. A run that ends before it is caught is tried again.
TEST(WalkSwap, AFolderSwappedForALinkWhileRootWalksIsNeverEntered) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to let the user nobody own the tree";
    TempDir dir;
    const fs::path base = fs::canonical(dir.path());
    fs::permissions(base, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::create_directories(base / "outside");
    fs::permissions(base / "outside", fs::perms::owner_all);
    dir.write("outside/secret.txt", "old secret");
    fs::permissions(base / "outside/secret.txt", fs::perms::owner_read | fs::perms::owner_write);
    const fs::path tree = base / "tree";
    bool caught = false;
    Result result;
    for (int attempt = 0; attempt < 5 && !caught; ++attempt) {
        fs::remove_all(tree);
        fs::create_directories(tree / "a");
        fs::create_directories(tree / "sub");
        dir.write("tree/a/big.txt", "old\n" + std::string(64 << 20, 'x'));
        dir.write("tree/sub/x.txt", "old x");
        for (const auto& entry : fs::recursive_directory_iterator(tree)) {
            ASSERT_EQ(::lchown(entry.path().c_str(), nobody, nobody), 0);
        }
        ASSERT_EQ(::chown(tree.c_str(), nobody, nobody), 0);
        // One file at a time, so that the walk is still in a/ while the run is stopped there.
        ::setenv("QUILLO_JOBS", "1", 1);
        Launch run(tree, {"-s", "-b", "old:new", "*.txt"});
        caught = stop_at(
            run.pid(), [&] { return holds_open(run.pid(), tree / "a/big.txt"); },
            std::chrono::seconds(60));
        if (caught) {
            swap_as_nobody(tree);
            resume(run.pid());
        }
        result = run.finish(std::chrono::seconds(60));
    }
    ASSERT_TRUE(caught) << "no run held a/big.txt open long enough to be stopped";
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_NE(
        result.err.find("quillo: Unable to list sub/: Replaced by a symbolic link since it was listed"),
        std::string::npos)
        << result.err;
    EXPECT_EQ(dir.names("outside"), std::vector<std::string>{"secret.txt"});
    EXPECT_EQ(dir.read("outside/secret.txt"), "old secret");
    EXPECT_EQ(dir.read("tree/sub.old/x.txt"), "old x");
    EXPECT_EQ(dir.read("tree/a/big.txt").substr(0, 4), "new\n");
}

// The walk holds a handle for each folder from its start down to the one it is in: a tree deeper
// than the soft limit of open files is walked to its bottom all the same.
TEST(WalkDepth, ATreeDeeperThanTheSoftLimitOfOpenFilesIsWalkedWhole) {
    TempDir dir;
    fs::path folder = dir.path() / "top";
    for (int depth = 0; depth < 200; ++depth) folder /= "d";
    fs::create_directories(folder);
    std::ofstream(folder / "bottom.txt") << "old";
    std::ofstream(dir.path() / "top/d/upper.txt") << "old";
    Launch run(dir.path(), {"-s", "-n", "old:new", "top/*.txt"}, [] {
        rlimit files;
        ::getrlimit(RLIMIT_NOFILE, &files);
        files.rlim_cur = 64;
        ::setrlimit(RLIMIT_NOFILE, &files);
    });
    Result result = run.finish(std::chrono::seconds(60));
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_NE(result.out.find("/d/bottom.tx0"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("top/d/upper.tx0"), std::string::npos) << result.out;
}

}  // namespace
}  // namespace quillo::test
