// The POSIX backend holds output back in large blocks beneath the engine's 1024-byte writes. A
// write that fails later, when the held bytes are stored, must still reach the engine: as a
// short write at a later write, or as a failed close. The file-size limit of the child process
// makes the store fail on demand (SIGXFSZ ignored, so the write gives EFBIG instead).
#include <sys/resource.h>

#include <csignal>
#include <string>

#include "tests/support.h"

using quillo::test::run_quillo;
using quillo::test::TempDir;

namespace {

// Runs quillo with a file-size limit for the child; the test's own limit is restored after.
quillo::test::Result run_with_size_limit(const TempDir& dir, rlim_t bytes,
                                         const std::vector<std::string>& args) {
    rlimit saved;
    ::getrlimit(RLIMIT_FSIZE, &saved);
    rlimit limited = saved;
    limited.rlim_cur = bytes;
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    ::setrlimit(RLIMIT_FSIZE, &limited);
    auto result = run_quillo(dir.path(), args);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, old_handler);
    return result;
}

// A block's store may still be under way while the next block is read; it has ended by the time
// the block after is, whose writes then fall short.
TEST(WriteBehind, StoreFailingAtALaterWriteIsAShortWrite) {
    TempDir dir;
    dir.write("big.txt", std::string(2 << 20, 'a'));
    auto result = run_with_size_limit(dir, 300 * 1024, {"a:b", "big.txt"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "\n ** big.txt **\n");
    EXPECT_EQ(result.err, "quillo: Write failure on big.tx0, aborting: File too large\n");
    EXPECT_EQ(dir.names(), std::vector<std::string>{"big.txt"});
}

TEST(WriteBehind, StoreFailingAtCloseIsAFailedClose) {
    TempDir dir;
    dir.write("small.txt", std::string(40 * 1024, 'a'));  // less than one held block
    auto result = run_with_size_limit(dir, 20 * 1024, {"a:b", "small.txt"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "\n ** small.txt **\n *** No file changes made ***  \n");
    EXPECT_EQ(result.err, "quillo: Unable to write small.tx0: File too large\n");
    EXPECT_EQ(result.out.find("Made"), std::string::npos);
    EXPECT_EQ(dir.names(), std::vector<std::string>{"small.txt"});
}

}  // namespace
