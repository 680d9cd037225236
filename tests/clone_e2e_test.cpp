// Equal-length changes on the built binary, on a file system that clones files and on those that
// do not: on xfs with shared blocks the output shares the blocks of its input that no change
// touches, byte for byte what a copy gives, and under -b the original under its backup name
// keeps sharing them with the new content; on ext4 and tmpfs the output is written whole. Cases
// that cannot mount their file system are skipped with the reason. Linux only.
#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>

#include "tests/launch.h"
#include "tests/mounted.h"

namespace quillo::test {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t block = 512 * 1024;  // the blocks the program reads its inputs in

// The bytes of the file in extents that it shares with another file; -1 where the file system
// tells no extents.
std::int64_t shared_bytes(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return -1;
    std::int64_t shared = 0;
    alignas(fiemap) unsigned char room[sizeof(fiemap) + 64 * sizeof(fiemap_extent)];
    for (std::uint64_t start = 0;;) {
        std::memset(room, 0, sizeof room);
        auto* map = reinterpret_cast<fiemap*>(room);
        map->fm_start = start;
        map->fm_length = FIEMAP_MAX_OFFSET - start;
        map->fm_flags = FIEMAP_FLAG_SYNC;
        map->fm_extent_count = 64;
        if (::ioctl(fd, FS_IOC_FIEMAP, map) != 0) {
            ::close(fd);
            return -1;
        }
        if (map->fm_mapped_extents == 0) break;
        const fiemap_extent* last = nullptr;
        for (std::uint32_t i = 0; i < map->fm_mapped_extents; ++i) {
            last = &map->fm_extents[i];
            if (last->fe_flags & FIEMAP_EXTENT_SHARED) {
                shared += static_cast<std::int64_t>(last->fe_length);
            }
        }
        if (last->fe_flags & FIEMAP_EXTENT_LAST) break;
        start = last->fe_logical + last->fe_length;
    }
    ::close(fd);
    return shared;
}

std::vector<std::string> temporaries_in(const TempDir& dir, const std::string& sub) {
    std::vector<std::string> found;
    for (const std::string& name : dir.names(sub)) {
        if (name.find(".quillo-") != std::string::npos) found.push_back(name);
    }
    return found;
}

// Eight blocks of lines, the version string in the second alone.
std::string image_with_version() {
    std::string text;
    while (text.size() < 8 * block) text += "a line of the image, unchanged\n";
    text.replace(block + 100, 11, "VERSION=1.0");
    return text;
}

// One change in an input of eight blocks, beside and in place: the bytes are right everywhere;
// on xfs the output shares all but about a block with its input (under -b: the backup with the
// new content), on ext4 and tmpfs nothing.
TEST(SharedBlocks, OnlyAFileSystemThatClonesSharesTheUnchangedBlocks) {
    const std::string input = image_with_version();
    std::string changed = input;
    changed.replace(block + 100, 11, "VERSION=2.0");
    for (const char* type : {"xfs", "ext4", "tmpfs"}) {
        for (bool in_place : {false, true}) {
            SCOPED_TRACE(std::string(type) + (in_place ? ", -b" : ""));
            TempDir dir;
            Mounted mounted(dir.path() / "fs", type);
            if (!mounted.mounted()) {
                std::printf("skipped on %s: %s\n", type, mounted.reason().c_str());
                continue;
            }
            dir.write("fs/image.bin", input);
            ASSERT_EQ(::chmod((dir.path() / "fs/image.bin").c_str(), 0640), 0);
            std::vector<std::string> args = {"VERSION=1.0:VERSION=2.0", "image.bin"};
            if (in_place) args.insert(args.begin(), "-b");
            Result result = run_quillo(dir.path() / "fs", args);
            ASSERT_EQ(result.status, 0) << result.err;
            const char* output = in_place ? "fs/image.bin" : "fs/image.bi0";
            const char* original = in_place ? "fs/image.bi0" : "fs/image.bin";
            EXPECT_EQ(dir.read(output), changed);
            EXPECT_EQ(dir.read(original), input);
            struct stat st {};
            ASSERT_EQ(::stat((dir.path() / output).c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0640u);
            EXPECT_TRUE(temporaries_in(dir, "fs").empty());
            std::int64_t shared = shared_bytes(dir.path() / original);
            if (std::string(type) == "xfs") {
                EXPECT_GE(shared, static_cast<std::int64_t>(6 * block));
                EXPECT_GE(shared_bytes(dir.path() / output), static_cast<std::int64_t>(6 * block));
            } else {
                EXPECT_LE(shared, 0);
            }
        }
    }
}

// Random equal-length pairs over inputs of six blocks, their texts placed at random and around
// the ends of the blocks: the output on xfs, cloned, is byte for byte the output on tmpfs,
// copied.
TEST(SharedBlocks, ACloneAndACopyGiveTheSameBytes) {
    TempDir dir;
    Mounted xfs(dir.path() / "xfs", "xfs");
    if (!xfs.mounted()) GTEST_SKIP() << xfs.reason();
    Mounted tmpfs(dir.path() / "tmpfs", "tmpfs");
    if (!tmpfs.mounted()) GTEST_SKIP() << tmpfs.reason();
    std::uint64_t seed = 0x2545f4914f6cdd1dULL;
    auto below = [&seed](std::size_t n) {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        return static_cast<std::size_t>(seed % n);
    };
    int kept = 0;
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        std::vector<std::string> args;
        std::vector<std::string> texts;
        if (round % 3 == 1) args.push_back("-w");
        if (round % 3 == 2) args.push_back("-i");
        for (std::size_t k = 0, pairs = 1 + below(3); k < pairs; ++k) {
            std::string search, replacement;
            for (std::size_t i = 0, n = 1 + below(8); i < n; ++i) {
                search += "abcQ"[below(4)];
                replacement += "XYZ\n"[below(4)];
            }
            texts.push_back(search);
            args.push_back(search + ":" + replacement);
        }
        std::string input;
        while (input.size() < 6 * block) {
            input += "the line of x and y, " + std::to_string(input.size()) + "\n";
        }
        auto place = [&](std::size_t at) {
            const std::string& text = texts[below(texts.size())];
            if (at + text.size() <= input.size()) input.replace(at, text.size(), text);
        };
        for (int i = 0; i < 4; ++i) place(below(input.size()));
        for (std::size_t end = block; end < input.size(); end += block) {
            if (below(2) == 0) continue;
            for (std::size_t back : {80, 77, 76, 75, 40, 8, 1}) place(end - back);
        }
        args.push_back("in.txt");
        dir.write("xfs/in.txt", input);
        dir.write("tmpfs/in.txt", input);
        Result cloned = run_quillo(dir.path() / "xfs", args);
        Result copied = run_quillo(dir.path() / "tmpfs", args);
        ASSERT_EQ(cloned.status, 0) << cloned.err;
        EXPECT_EQ(cloned.out, copied.out);
        ASSERT_EQ(dir.exists("xfs/in.tx0"), dir.exists("tmpfs/in.tx0")) << copied.out;
        if (dir.exists("tmpfs/in.tx0")) {
            EXPECT_TRUE(dir.read("xfs/in.tx0") == dir.read("tmpfs/in.tx0"));
            fs::remove(dir.path() / "xfs/in.tx0");
            fs::remove(dir.path() / "tmpfs/in.tx0");
            ++kept;
        }
        EXPECT_TRUE(temporaries_in(dir, "xfs").empty());
    }
    EXPECT_GE(kept, 4);
}

}  // namespace
}  // namespace quillo::test
