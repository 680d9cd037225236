// A file larger than 4 GiB through the built binary: no size or count may wrap at 32 bits. It
// writes an output as large as its input, so it carries the ctest label "big" and runs apart.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <string>

#include "tests/support.h"

using quillo::test::run_quillo;
using quillo::test::TempDir;

namespace {

// The input is sparse; the output takes its full size.
bool room_for_output(const TempDir& dir, off_t size) {
    struct statvfs vfs;
    return ::statvfs(dir.path().c_str(), &vfs) == 0 &&
           static_cast<double>(vfs.f_bavail) * static_cast<double>(vfs.f_frsize) >= 1.25 * size;
}

// big.txt: `size` bytes, zeros but for the tail at its end.
bool write_sparse(const TempDir& dir, off_t size, const std::string& tail) {
    int fd = ::open((dir.path() / "big.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    bool written = ::ftruncate(fd, size) == 0 &&
                   ::pwrite(fd, tail.data(), tail.size(), size - static_cast<off_t>(tail.size())) ==
                       static_cast<ssize_t>(tail.size());
    return ::close(fd) == 0 && written;
}

}  // namespace

TEST(BigFile, MatchNearTheEndOfAFileOver4GiBIsReplaced) {
    TempDir dir;
    constexpr off_t size = (off_t{4} << 30) + 65536;
    const std::string tail = "an old end";  // its "old" lies past 4 GiB
    if (!room_for_output(dir, size)) GTEST_SKIP() << "needs about 5 GiB free for the output";
    ASSERT_TRUE(write_sparse(dir, size, tail));
    auto result = run_quillo(dir.path(), {"old:new", "big.txt"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "\n ** big.txt **\nMade  1 change(s) in big.tx0\n");

    // The output is the input's zeros followed by the rewritten tail.
    int fd = ::open((dir.path() / "big.tx0").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    const std::string expected_tail = "an new end";
    const off_t zeros = size - static_cast<off_t>(tail.size());
    std::array<char, 1 << 20> buffer;
    off_t at = 0;
    bool only_zeros = true;
    while (at < zeros) {
        auto want = static_cast<std::size_t>(std::min<off_t>(zeros - at, buffer.size()));
        ssize_t n = ::read(fd, buffer.data(), want);
        ASSERT_GT(n, 0) << "output ends early at " << at;
        for (ssize_t i = 0; i < n && only_zeros; ++i) only_zeros = buffer[i] == 0;
        at += n;
    }
    EXPECT_TRUE(only_zeros);
    std::string rest(64, '\0');
    ssize_t n = ::read(fd, rest.data(), rest.size());
    ::close(fd);
    ASSERT_GE(n, 0);
    rest.resize(static_cast<std::size_t>(n));
    EXPECT_EQ(rest, expected_tail);
}

// The same file as a stream through the filter: standard input to standard output, every byte.
TEST(BigFile, StreamOver4GiBThroughTheFilterKeepsEveryByte) {
    TempDir dir;
    constexpr off_t size = (off_t{4} << 30) + 65536;
    const std::string tail = "an old end";
    if (!room_for_output(dir, size)) GTEST_SKIP() << "needs about 5 GiB free for the output";
    ASSERT_TRUE(write_sparse(dir, size, tail));
    std::string command = "cd '" + dir.path().string() + "' && cat big.txt | '" + QUILLO_BINARY +
                          "' old:new - > out.txt";
    ASSERT_EQ(std::system(command.c_str()), 0);
    int fd = ::open((dir.path() / "out.txt").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    struct stat st;
    ASSERT_EQ(::fstat(fd, &st), 0);
    EXPECT_EQ(st.st_size, size);
    std::string rest(tail.size(), '\0');
    ASSERT_EQ(::pread(fd, rest.data(), rest.size(), size - static_cast<off_t>(tail.size())),
              static_cast<ssize_t>(tail.size()));
    ::close(fd);
    EXPECT_EQ(rest, "an new end");
}
