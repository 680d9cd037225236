// End-to-end runs of quillo.exe that only Windows shows: drive letters, CR LF on the console,
// the C runtime's argument splitting, read-only files and device names.
#include "tests/windows_support.h"

using quillo::test::run_quillo;
using quillo::test::run_quillo_typed;
using quillo::test::TempDir;

TEST(WindowsConsole, LineEndsAreCrLf) {
    TempDir dir;
    dir.write("notes.txt", "an old line\r\n");
    auto result = run_quillo_typed(dir.path(), "old:new notes.txt");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "\r\n ** notes.txt **\r\nMade  1 change(s) in notes.tx0");
}
