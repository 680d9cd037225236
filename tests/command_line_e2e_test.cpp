// The command line through the built binary where the host is POSIX, whose argument vector
// holds far more than a Windows command line.
#include "tests/support.h"

namespace {

using quillo::test::run_quillo;
using quillo::test::TempDir;

// 65,536 of them once wrapped a 16-bit count to 0 and turned -i off.
TEST(CommandLine, ASwitchRepeatedAnyNumberOfTimesStaysOn) {
    TempDir dir;
    dir.write("in.txt", "OLD Old old");
    std::vector<std::string> args(65536, "-i");
    args.insert(args.end(), {"old:new", "in.txt"});
    auto result = run_quillo(dir.path(), args);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "\n ** in.txt **\nMade  3 change(s) in in.tx0\n");
    EXPECT_EQ(dir.read("in.tx0"), "new new new");
}

}  // namespace
