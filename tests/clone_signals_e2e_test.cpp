// Ctrl-C and SIGTERM while an output that began as a clone of its input is written, on xfs with
// shared blocks: the run stops, no temporary is left and the input is as it was. Skipped with the
// reason where no xfs image can be mounted. Linux only.
#include <signal.h>

#include "tests/launch.h"
#include "tests/mounted.h"

namespace quillo::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST(SharedBlocksSignals, ARunStoppedOverACloneLeavesNoTemporary) {
    for (int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        TempDir dir;
        // The file system is mounted on the test's folder itself, where the writer is looked for.
        Mounted xfs(dir.path(), "xfs");
        if (!xfs.mounted()) GTEST_SKIP() << xfs.reason();
        // A sparse input, cloned at once and then read for some seconds.
        dir.write("big.txt", "old");
        fs::resize_file(dir.path() / "big.txt", std::uintmax_t{6} << 30);
        Launch run(dir.path(), {"old:new", "big.txt"});
        Result result = run.signal_while_writing(dir, signal, 60s);
        ASSERT_NE(result.status, -1) << "the run was not seen writing";
        EXPECT_EQ(result.status, 128 + signal);
        EXPECT_EQ(result.out, "\n ** big.txt **\n");
        EXPECT_EQ(dir.names(), std::vector<std::string>{"big.txt"});
        EXPECT_EQ(fs::file_size(dir.path() / "big.txt"), std::uintmax_t{6} << 30);
    }
}

}  // namespace
}  // namespace quillo::test
