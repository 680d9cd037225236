// The routines that stand in for the C library and libgcc in the MS-DOS build, checked on the
// host against the compiler's own division, bit counts and memory functions.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "dos/runtime.h"

namespace {

// Edge values of 32 and 64 bits, and a spread of others.
std::vector<std::uint64_t> values() {
    std::vector<std::uint64_t> v = {0,
                                    1,
                                    2,
                                    3,
                                    7,
                                    10,
                                    0x7fffffffu,
                                    0x80000000u,
                                    0xffffffffu,
                                    0x100000000u,
                                    0x100000001u,
                                    0x7fffffffffffffffu,
                                    0x8000000000000000u,
                                    0x8000000000000001u,
                                    0xfffffffffffffffeu,
                                    0xffffffffffffffffu};
    // The start value is fixed, so a failing pair comes up again on the next run. The product
    // wraps modulo 2^64.
    std::uint64_t x = 0x9e3779b97f4a7c15u;
    for (int i = 0; i < 48; ++i) {
        x = x * 6364136223846793005u + 1442695040888963407u;
        // The shift grows with i, so the values shrink in size: the last one, shifted by 47, has
        // at most 17 bits. Divisions thus meet operands of very different lengths.
        v.push_back(x >> (i % 64));
    }
    return v;
}

TEST(DosRuntime, UnsignedDivisionMatchesTheCompilers) {
    for (std::uint64_t n : values()) {
        for (std::uint64_t d : values()) {
            // The expected n / d would itself be undefined for a zero divisor.
            if (d == 0) continue;
            SCOPED_TRACE(testing::Message() << n << " / " << d);
            std::uint64_t r = 0;
            EXPECT_EQ(dos_runtime::divide(n, d, &r), n / d);
            EXPECT_EQ(r, n % d);
        }
    }
}

TEST(DosRuntime, SignedDivisionRoundsTowardZero) {
    for (std::uint64_t a : values()) {
        for (std::uint64_t b : values()) {
            // The cast keeps the bits, so the unsigned list also supplies negative operands:
            // 0xffffffffffffffff becomes -1.
            auto n = static_cast<std::int64_t>(a);
            auto d = static_cast<std::int64_t>(b);
            // INT64_MIN / -1 would be 2^63, one more than the type holds, and both / and % are
            // undefined there.
            if (d == 0 || (n == INT64_MIN && d == -1)) continue;
            SCOPED_TRACE(testing::Message() << n << " / " << d);
            // For -2 and 3 the quotient is 0 and the remainder -2; rounding down would give -1 and
            // 1.
            EXPECT_EQ(dos_runtime::divide_signed(n, d), n / d);
            EXPECT_EQ(dos_runtime::remainder_signed(n, d), n % d);
        }
    }
}

TEST(DosRuntime, BitCountsMatchTheCompilers) {
    for (std::uint64_t x : values()) {
        SCOPED_TRACE(x);
        EXPECT_EQ(dos_runtime::ones(x), __builtin_popcountll(x));
        // The cast keeps the low half: 0x100000001 has two ones in 64 bits but one here.
        EXPECT_EQ(dos_runtime::ones(static_cast<std::uint32_t>(x)),
                  __builtin_popcount(static_cast<std::uint32_t>(x)));
        // The builtins for trailing and leading zeros are undefined for 0, while the count of ones
        // is not, so it is checked first.
        if (x == 0) continue;
        EXPECT_EQ(dos_runtime::trailing_zeros(x), __builtin_ctzll(x));
        EXPECT_EQ(dos_runtime::leading_zeros(x), __builtin_clzll(x));
    }
}

// Every placement of a source and a destination within a few bytes of each other, overlapping
// either way or not at all.
TEST(DosRuntime, MoveHandlesOverlapsBothWays) {
    for (std::size_t from = 0; from < 20; ++from) {
        for (std::size_t to = 0; to < 20; ++to) {
            for (std::size_t count = 0; count <= 24; ++count) {
                unsigned char ours[48], theirs[48];
                // The 48 bytes all differ, even after wrapping at 256, so a misplaced byte shows.
                for (std::size_t i = 0; i < sizeof ours; ++i) ours[i] = theirs[i] = i * 7 + 1;
                dos_runtime::move(ours + to, ours + from, count);
                std::memmove(theirs + to, theirs + from, count);
                // The whole buffer is compared to catch writes outside the destination; the
                // furthest index a move may touch is 19 + 23 = 42.
                ASSERT_EQ(std::memcmp(ours, theirs, sizeof ours), 0)
                    << "from " << from << " to " << to << " count " << count;
            }
        }
    }
}

TEST(DosRuntime, CopyFillCompareFindAndLength) {
    unsigned char a[40], b[40];
    dos_runtime::fill(a, 0x1a, sizeof a);
    dos_runtime::fill(a + 3, 0x1ff, 5);  // the value is taken as a byte
    std::memset(b, 0x1a, sizeof b);
    std::memset(b + 3, 0xff, 5);
    EXPECT_EQ(std::memcmp(a, b, sizeof a), 0);

    unsigned char c[40] = {};
    dos_runtime::copy(c, a, sizeof a);
    EXPECT_EQ(std::memcmp(a, c, sizeof a), 0);

    EXPECT_EQ(dos_runtime::compare(a, c, sizeof a), 0);
    // The other array holds 0x1a here. As signed bytes 0x80 would be -128 and the order would
    // flip.
    c[10] = 0x80;  // compared as unsigned bytes
    EXPECT_LT(dos_runtime::compare(a, c, sizeof a), 0);
    EXPECT_GT(dos_runtime::compare(c, a, sizeof a), 0);
    // Ten bytes end at index 9, just before the difference.
    EXPECT_EQ(dos_runtime::compare(a, c, 10), 0);

    EXPECT_EQ(dos_runtime::find_byte(a, 0xff, sizeof a), a + 3);
    EXPECT_EQ(dos_runtime::find_byte(a, 0x1ff, sizeof a), a + 3);
    // The first match is at index 3, one past the range searched.
    EXPECT_EQ(dos_runtime::find_byte(a, 0xff, 3), nullptr);
    EXPECT_EQ(dos_runtime::length(""), 0u);
    EXPECT_EQ(dos_runtime::length("QUILLO.EXE"), 10u);
}

}  // namespace
