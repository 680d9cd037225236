// End-to-end runs of quillo.exe over many files on several threads: the same report, files and
// exit status as a run that takes them one after another (a break in the middle of such a run:
// windows_break_test.sh). Names here are UTF-8, as the program takes them.
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "tests/windows_support.h"

using quillo::test::Result;
using quillo::test::run_quillo;
using quillo::test::TempDir;

namespace {

namespace fs = std::filesystem;

void set_jobs(const char* jobs) { ::SetEnvironmentVariableA("QUILLO_JOBS", jobs); }

// Every file under the folder by its path there: its bytes and its read-only and hidden marks.
std::map<std::string, std::string> tree_of(const fs::path& top) {
    std::map<std::string, std::string> tree;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(top)) {
        if (!e.is_regular_file()) continue;
        DWORD attributes = ::GetFileAttributesW(e.path().c_str());
        std::string marks = (attributes & FILE_ATTRIBUTE_READONLY) ? "r" : "-";
        marks += (attributes & FILE_ATTRIBUTE_HIDDEN) ? "h" : "-";
        auto name = fs::relative(e.path(), top).generic_u8string();
        std::ifstream in(e.path(), std::ios::binary);
        std::string bytes{std::istreambuf_iterator<char>(in), {}};
        tree[std::string(name.begin(), name.end())] = marks + ":" + bytes;
    }
    return tree;
}

void mark(const TempDir& dir, const std::string& name, DWORD attribute) {
    ::SetFileAttributesW((dir.path() / fs::u8path(name)).c_str(), attribute);
}

// A few dozen files in folders: most changed, some without the text, one read-only, one hidden
// (which a pattern passes over), names outside the ANSI code page, and one that another program
// holds open without sharing it, which the run cannot read (held as the handle given back).
HANDLE make_tree(const TempDir& dir) {
    for (const char* folder : {"a", "a/deep", "b", "\u65e5\u672c"}) {
        fs::create_directories(dir.path() / fs::u8path(folder));
    }
    int n = 0;
    for (const char* folder : {"", "a/", "a/deep/", "b/", "\u65e5\u672c/"}) {
        for (int i = 0; i < 9; ++i, ++n) {
            std::string body = "nothing here\n";
            if (n % 5 != 0) body = std::string("old ").append(std::to_string(n)).append(" old\n");
            if (n % 7 == 0) body += std::string(3000, 'x') + "\r\nold\r\n";
            dir.write(std::string(folder).append("f").append(std::to_string(i)).append(".txt"),
                      body);
        }
        dir.write(std::string(folder).append("\u03a9mega.txt"), "old omega");
    }
    dir.write("kept.txt", "old and read-only");
    mark(dir, "kept.txt", FILE_ATTRIBUTE_READONLY);
    dir.write("b/secret.txt", "old and hidden");
    mark(dir, "b/secret.txt", FILE_ATTRIBUTE_HIDDEN);
    dir.write("locked.txt", "old and locked");
    HANDLE locked = ::CreateFileW((dir.path() / "locked.txt").c_str(), GENERIC_READ, 0, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(locked, INVALID_HANDLE_VALUE);
    return locked;
}

// The run on several threads gives exactly the run's report, files and status of one thread.
TEST(WindowsWorkers, ManyFilesGiveExactlyTheSerialRun) {
    const std::vector<std::vector<std::string>> cases = {
        {"-s", "old:new", "*.txt"},
        {"-s", "-b", "old:new", "*.txt"},
        {"-b", "old:new", "*.txt"},
    };
    for (const std::vector<std::string>& args : cases) {
        SCOPED_TRACE(std::string(args[0]).append(" ").append(args[1]));
        TempDir serial, parallel;
        HANDLE held_serial = make_tree(serial), held_parallel = make_tree(parallel);
        set_jobs("1");
        Result one = run_quillo(serial.path(), args);
        set_jobs("6");
        Result many = run_quillo(parallel.path(), args);
        set_jobs(nullptr);
        ::CloseHandle(held_serial);
        ::CloseHandle(held_parallel);
        EXPECT_NE(one.status, 0);  // the locked file fails
        EXPECT_NE(one.err.find("locked.txt"), std::string::npos) << one.err;
        EXPECT_NE(one.out.find("\u03a9mega.txt"), std::string::npos) << one.out;
        EXPECT_EQ(many.status, one.status);
        EXPECT_EQ(many.out, one.out);
        EXPECT_EQ(many.err, one.err);
        EXPECT_EQ(tree_of(parallel.path()), tree_of(serial.path()));
    }
}

}  // namespace
