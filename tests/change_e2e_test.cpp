// An input changed by another program while the built binary reads it: appended to, cut short or
// written again in place. The run is stopped while it reads (its descriptor's position between
// the start and the end), the file changed, and the run let go on. POSIX only.
#include <dirent.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "tests/launch.h"

namespace quillo::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The position that the process's descriptor of the file has reached, or -1 while it holds none.
long long read_position(pid_t pid, const fs::path& file) {
    std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    DIR* listing = ::opendir(fds.c_str());
    if (!listing) return -1;
    long long position = -1;
    while (dirent* entry = ::readdir(listing)) {
        char target[4096];
        ssize_t n = ::readlinkat(::dirfd(listing), entry->d_name, target, sizeof target - 1);
        if (n <= 0 || std::string_view(target, static_cast<std::size_t>(n)) != file.string()) {
            continue;
        }
        std::ifstream info("/proc/" + std::to_string(pid) + "/fdinfo/" + entry->d_name);
        std::string key;
        long long pos = -1;
        if (info >> key >> pos && key == "pos:") position = std::max(position, pos);
    }
    ::closedir(listing);
    return position;
}

void write_input(const fs::path& file, long long size) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    std::string block(1 << 20, 'x');
    std::memcpy(block.data(), "old", 3);
    for (long long i = 0; i < size >> 20; ++i) out << block;
    out.close();
    // Last changed an hour ago, as a file that an editor opens again is.
    fs::last_write_time(file, fs::last_write_time(file) - std::chrono::hours(1));
}

// Another program appends to the input, cuts it short, or writes it again in place (the same
// length, the same file) while a large run reads it: the run tells it, replaces nothing, keeps
// no backup and makes no output, and ends with status 1. Stopped while it reads, the run meets
// the change before its last look at the input; a run that read it all before it could be
// stopped is made again.
TEST(CatchesAChange, AppendedCutOrRewrittenWhileALargeRunReadsIt) {
    struct Case {
        const char* about;
        void (*change)(const fs::path& file, long long size);
    };
    const Case cases[] = {
        {"appended",
         [](const fs::path& file, long long) { std::ofstream(file, std::ios::app) << "tail"; }},
        {"cut to half",
         [](const fs::path& file, long long size) { fs::resize_file(file, size / 2); }},
        {"written again in place",
         [](const fs::path& file, long long size) {
             std::ofstream(file, std::ios::binary | std::ios::trunc)
                 << std::string(static_cast<std::size_t>(size), 'y');
         }},
    };
    const long long size = 256ll << 20;
    for (const char* run_kind : {"-b", "beside"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(run_kind) + ", " + c.about);
            TempDir dir;
            fs::path file = dir.path() / "notes.txt";
            std::vector<std::string> args = {"old:new", "notes.txt"};
            if (std::string_view(run_kind) == "-b") args.insert(args.begin(), "-b");
            bool stopped = false;
            Result result;
            for (int attempt = 0; attempt < 5 && !stopped; ++attempt) {
                fs::remove(dir.path() / "notes.tx0");
                write_input(file, size);
                Launch run(dir.path(), args);
                pid_t pid = run.pid();
                auto reading = [&] {
                    long long at = read_position(pid, file);
                    return at > 0 && at < size;
                };
                stopped = stop_at(pid, reading, 20s);
                if (stopped) {
                    c.change(file, size);
                    resume(pid);
                }
                result = run.finish(60s);
                if (!stopped) {
                    ASSERT_EQ(result.status, 0) << result.err;
                }
            }
            ASSERT_TRUE(stopped) << "the run was never seen reading";
            EXPECT_EQ(result.status, 1);
            EXPECT_NE(result.err.find("quillo: Unable to replace notes.txt: It was changed during the "
                                      "run; left as it is"),
                      std::string::npos)
                << result.err;
            EXPECT_EQ(dir.names(), std::vector<std::string>{"notes.txt"});
            EXPECT_NE(dir.read("notes.txt").substr(0, 3), "new");
        }
    }
}

}  // namespace
}  // namespace quillo::test
