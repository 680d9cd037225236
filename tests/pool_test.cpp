// A run on several threads against the same run file by file: over random trees, through the
// real POSIX backend in this process, with failures injected through its table of system calls
// by what a call is about (a file's name, the bytes read or written), never by the order of the
// calls, which the threads change. Both runs must leave the same tree, write the same report
// byte for byte and end with the same status.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "tests/in_process.h"
#include "tests/support.h"

namespace quillo::test {
namespace {

namespace fs = std::filesystem;
using platform::posix::SystemCalls;

const SystemCalls& real() { return platform::posix::real_system_calls(); }

// Standard output and standard error, as the report; written by the run's own thread only.
std::string console;

bool has(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

bool console_fd(int fd) { return fd == 1 || fd == 2; }

// A file named with "noopen" is refused; one whose bytes hold BADREAD fails as it is read; an
// output whose bytes hold FULLSTOP finds no room; an output or backup named with "nokeep"
// cannot take its name.
int open_at(int dir, const char* name, int flags, mode_t mode) {
    if (has(name, "noopen") && (flags & O_CREAT) == 0) {
        errno = EACCES;
        return -1;
    }
    return real().openat(dir, name, flags, mode);
}

ssize_t read_bytes(int fd, void* into, size_t count) {
    ssize_t n = real().read(fd, into, count);
    if (n > 0 && has({static_cast<const char*>(into), static_cast<size_t>(n)}, "BADREAD")) {
        errno = EIO;
        return -1;
    }
    return n;
}

ssize_t write_bytes(int fd, const void* bytes, size_t count) {
    std::string_view text(static_cast<const char*>(bytes), count);
    if (console_fd(fd)) {
        console.append(text);
        return static_cast<ssize_t>(count);
    }
    if (has(text, "FULLSTOP")) {
        errno = ENOSPC;
        return -1;
    }
    return real().write(fd, bytes, count);
}

ssize_t write_pieces(int fd, const iovec* pieces, int count) {
    for (int i = 0; i < count; ++i) {
        if (has({static_cast<const char*>(pieces[i].iov_base), pieces[i].iov_len}, "FULLSTOP")) {
            errno = ENOSPC;
            return -1;
        }
    }
    return real().writev(fd, pieces, count);
}

int link_at(int from_dir, const char* from, int to_dir, const char* to, int flags) {
    if (has(to, "nokeep")) {
        errno = EIO;
        return -1;
    }
    return real().linkat(from_dir, from, to_dir, to, flags);
}

int rename_at2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
    if (has(to, "nokeep")) {
        errno = EIO;
        return -1;
    }
    return real().renameat2(from_dir, from, to_dir, to, flags);
}

SystemCalls faulted() {
    SystemCalls calls = real();
    calls.openat = open_at;
    calls.read = read_bytes;
    calls.write = write_bytes;
    calls.writev = write_pieces;
    calls.linkat = link_at;
    calls.renameat2 = rename_at2;
    return calls;
}

std::map<std::string, std::string> tree_of(const fs::path& dir) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        files[fs::relative(entry.path(), dir).string()] = {std::istreambuf_iterator<char>(in), {}};
    }
    return files;
}

// Names that share their output names (a.txt and a.txu both begin at a.tx0; x.tx0 is one of
// them), names that fail, and names of their own.
const std::vector<std::string> names = {
    "a.txt", "a.txu", "a.tx0", "b.c", "b.h", "readme", "readme.0", "noopen.txt", "nokeep.txt",
    "x.y.txt", "x.txt", ".hidden"};

struct Tree {
    std::map<std::string, std::string> files;
};

// A few folders of files, each with some of the texts that the pairs change and, now and then,
// bytes that fail it; `ending` lets a file end the run.
Tree random_tree(unsigned seed, bool ending) {
    std::mt19937 random(seed);
    Tree tree;
    int folders = 1 + static_cast<int>(random() % 4);
    for (int f = 0; f < folders; ++f) {
        std::string folder;
        if (f > 0) folder.append("d").append(std::to_string(f)).append("/");
        int count = 5 + static_cast<int>(random() % 30);
        for (int i = 0; i < count; ++i) {
            std::string name = names[random() % names.size()];
            if (random() % 3 != 0) name = std::string("f").append(std::to_string(random() % 40)).append(".txt");
            std::string bytes;
            int lines = static_cast<int>(random() % 40);
            for (int l = 0; l < lines; ++l) bytes += random() % 2 ? "an old line\n" : "plain\n";
            if (random() % 25 == 0) bytes += "BADREAD";
            if (random() % 25 == 0) bytes += "FULLSTOP";
            tree.files[std::string(folder).append(name)] = bytes;
        }
    }
    // z.txt finds every output name taken, which ends the run there, in the middle of the tree.
    if (ending) {
        std::string folder = folders > 1 ? "d1/" : "";
        tree.files[folder + "z.txt"] = "old";
        for (int i = 0; i < 1000; ++i) {
            std::string digits = std::to_string(i);
            std::string name = i < 10 ? "z.tx" : i < 100 ? "z.t" : "z";
            tree.files[folder + name + digits] = "taken";
        }
    }
    return tree;
}

struct Outcome {
    int status;
    std::string console;
    std::map<std::string, std::string> files;
};

Outcome run_in(const Tree& tree, std::vector<std::string> args, const char* jobs) {
    TempDir dir;
    for (const auto& [name, bytes] : tree.files) {
        fs::create_directories((dir.path() / name).parent_path());
        dir.write(name, bytes);
    }
    ::setenv("QUILLO_JOBS", jobs, 1);
    console.clear();
    std::vector<const char*> argv = {"quillo"};
    for (const auto& a : args) argv.push_back(a.c_str());
    RunEnd end = run_in_process(dir.path(), faulted(), argv);
    return {end.status, console, tree_of(dir.path())};
}

TEST(Workers, GiveTheSerialRunsTreeReportAndStatusOverRandomTrees) {
    const std::vector<std::vector<std::string>> switches = {
        {"-s"}, {"-s", "-b"}, {"-s", "-o.new"}, {"-s", "-oOUT.LST"}, {"-s", "-q"}, {"-s", "-d"},
        {"-s", "-i", "-w"}};
    int ended = 0;
    for (unsigned seed = 1; seed <= 40; ++seed) {
        const std::vector<std::string>& chosen = switches[seed % switches.size()];
        Tree tree = random_tree(seed, seed % 8 == 0);
        std::vector<std::string> args = chosen;
        for (const char* pair : {"old:new", "line:row\\13"}) args.push_back(pair);
        args.push_back("*");
        SCOPED_TRACE(std::string("seed ").append(std::to_string(seed)).append(", ").append(chosen.back()));
        Outcome serial = run_in(tree, args, "1");
        Outcome parallel = run_in(tree, args, "8");
        EXPECT_EQ(parallel.console, serial.console);
        EXPECT_EQ(parallel.status, serial.status);
        EXPECT_EQ(parallel.files, serial.files);
        ended += has(serial.console, "Couldn't make output file");
    }
    // The trees hold files that end the run, so the ending is compared too.
    EXPECT_GT(ended, 0);
}

// Under -b a worker keeps its outputs waiting to make them durable together: more files than
// the backend can hold waiting at once still each take their place, on two workers as on one.
TEST(Workers, InPlaceOverMoreFilesThanCanWaitAtOnceGiveTheSerialRun) {
    Tree tree;
    for (int i = 0; i < 1200; ++i) {
        tree.files[std::string("f").append(std::to_string(1000 + i)).append(".txt")] =
            "an old line\n";
    }
    std::vector<std::string> args = {"-b", "old:new", "*.txt"};
    Outcome serial = run_in(tree, args, "1");
    Outcome parallel = run_in(tree, args, "2");
    EXPECT_EQ(serial.status, 0);
    EXPECT_EQ(parallel.console, serial.console);
    EXPECT_EQ(parallel.status, serial.status);
    EXPECT_TRUE(parallel.files == serial.files);
}

}  // namespace
}  // namespace quillo::test
