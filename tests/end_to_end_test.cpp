#include "tests/support.h"

using quillo::test::run_quillo;
using quillo::test::TempDir;

TEST(EndToEnd, WordRuleAndCrLfPairRewriteNotes) {
    TempDir dir;
    dir.write("notes.txt", "an old line\r\nold\r\nolder\r\n");
    auto result = run_quillo(dir.path(), {"-w", "old:new", "\\13\\10:\\10", "notes.txt"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "\n ** notes.txt **\nMade  3 change(s) in notes.tx0");
    EXPECT_EQ(dir.read("notes.tx0"), "an new line\r\nnew\r\nolder\n");
    EXPECT_EQ(dir.read("notes.txt"), "an old line\r\nold\r\nolder\r\n");
}
