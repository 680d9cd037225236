// The engine's sixteen-byte steps: byte vectors where the target has SSE2, and the same
// operations on a plain array of bytes where it has none (a 386 for MS-DOS), chosen as the
// program is built; the byte shuffle of SSSE3 and the 32-byte steps of AVX2, chosen as the
// program runs.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace quillo::simd {

// The position of the lowest set bit of a value that is not zero. A 32-bit target counts a
// 64-bit value by its halves, where the compiler would call a library routine.
inline int lowest_bit(std::uint32_t v) { return __builtin_ctz(v); }
inline int lowest_bit(std::uint64_t v) {
    if constexpr (sizeof(unsigned long) == 8) return __builtin_ctzl(static_cast<unsigned long>(v));
    auto low = static_cast<std::uint32_t>(v);
    return low != 0 ? __builtin_ctz(low) : 32 + __builtin_ctz(static_cast<std::uint32_t>(v >> 32));
}

// The search texts in eight buckets, for a shuffle by the four bits of each half of a byte:
// entry n of `low[i]` holds bit b when a text of bucket b has a byte whose low four bits are n at
// position i (or is shorter than i + 1), `high[i]` the same for the high four bits. A position
// whose three bytes find a bucket in common may begin a text of that bucket; few texts share a
// bucket, so few positions pass that begin none. `by_value[i]` holds each byte's buckets at
// position i whole, for a look-up by the low seven bits of a byte: entry n those of the values n
// and n + 128 together.
struct BucketSets {
    std::array<std::array<unsigned char, 16>, 3> low{}, high{};
    std::array<std::array<unsigned char, 128>, 3> by_value{};
};

// Sixteen-byte steps cost one instruction each where the target has SSE2, so the engine takes
// them; elsewhere they are sixteen of everything, and the engine goes byte by byte instead.
#if defined(__SSE2__)
inline constexpr bool vectors = true;
#else
inline constexpr bool vectors = false;
#endif

// The search texts for the bit-parallel search of the positions where one stands whole, taken a
// position at a time from the last to the first. Lane k of the state is pair k's: where its text
// has n bytes, bit 32 - n + i is set at a position from which the last i + 1 bytes of the text
// stand, so bit 31 is set where the whole text does. Row b, lane k: the bits for the bytes of text
// k that input byte b matches; `last`, lane k: bit 32 - n; `after[b]`: all ones when a text may be
// followed by byte b, none when the word rule turns that down. Held only where there are vectors.
struct WholeTexts {
    static constexpr std::size_t values = vectors ? 256 : 0;
    std::array<std::array<std::uint32_t, 16>, values> rows;
    std::array<std::uint32_t, values ? 16 : 0> last;
    std::array<std::uint32_t, values> after;
};

// For one-byte search texts whose replacements are at most two bytes: each byte value's text,
// its first byte and its second, and in `flags` bit 0 when it has a first byte, bit 1 when it has
// a second and bit 2 when a pair replaces the value.
struct ShortTexts {
    std::array<unsigned char, 256> first{}, second{}, flags{};
};

// A second look at the positions of a dense stretch: entry j holds where the rarest byte of a
// search text stands from a position, `at[j]` bytes on, and the values it may have there,
// `first[j]` and `second[j]`. A position stays where one entry's byte stands. For the 32-lane
// look, the offsets at which more than two values are sought are also held as sets, entry n of
// `set_low[s]` with bit h % 8 for each value 16 h + n; `in_set[j]` marks the entries they hold.
struct RareBytes {
    static constexpr std::size_t most = 16;
    std::array<unsigned char, most> at{}, first{}, second{};
    std::size_t count = 0;
    std::array<unsigned char, most> set_at{};
    std::array<std::array<unsigned char, 16>, most> set_low{};
    std::array<bool, most> in_set{};
    std::size_t sets = 0;
};

#if defined(__SSE2__)

using Bytes16 = unsigned char __attribute__((vector_size(16)));
using Chars16 = char __attribute__((vector_size(16)));

inline Bytes16 splat(unsigned char b) { return b - Bytes16{}; }

// One bit per lane of a comparison's result, lane 0 lowest: a single instruction.
template <typename Lanes>
inline unsigned lanes_of(Lanes hits) {
    return static_cast<unsigned>(__builtin_ia32_pmovmskb128(reinterpret_cast<Chars16>(hits)));
}

inline Bytes16 load16(const unsigned char* at) {
    Bytes16 v;
    std::memcpy(&v, at, 16);
    return v;
}

// The bytes a to z upper-cased, every other byte as it is.
inline Bytes16 upper16(Bytes16 v) {
    return v - ((v >= splat('a')) & (v <= splat('z')) & splat(0x20));
}

inline bool has_byte_shuffle() { return __builtin_cpu_supports("ssse3"); }

__attribute__((target("ssse3"))) inline Bytes16 shuffle(Bytes16 table, Bytes16 index) {
    return reinterpret_cast<Bytes16>(__builtin_ia32_pshufb128(reinterpret_cast<Chars16>(table),
                                                              reinterpret_cast<Chars16>(index)));
}

// The buckets of the texts that may have the byte of each lane at the position of the tables.
__attribute__((target("ssse3"))) inline Bytes16 buckets_of(Bytes16 v, Bytes16 low, Bytes16 high) {
    return shuffle(low, v & 15) & shuffle(high, v >> 4);
}

// The lanes of the sixteen positions from `at` whose three bytes find a bucket in common.
__attribute__((target("ssse3"))) inline unsigned lanes_in_sets(const unsigned char* at,
                                                               const Bytes16* low,
                                                               const Bytes16* high) {
    Bytes16 common = buckets_of(load16(at), low[0], high[0]) &
                     buckets_of(load16(at + 1), low[1], high[1]) &
                     buckets_of(load16(at + 2), low[2], high[2]);
    return lanes_of(common != 0);
}

// The first position in [from, to) whose three bytes find a bucket in common and that `accept`
// takes; sixteen positions a step, the rest by `accept` alone. Only where has_byte_shuffle().
template <class Accept>
__attribute__((target("ssse3"))) std::size_t find_in_sets(const BucketSets& sets,
                                                          const unsigned char* data,
                                                          std::size_t from, std::size_t to,
                                                          Accept accept) {
    Bytes16 low[3], high[3];
    std::memcpy(low, sets.low.data(), sizeof low);
    std::memcpy(high, sets.high.data(), sizeof high);
    for (; from + 16 <= to; from += 16) {
        for (unsigned lanes = lanes_in_sets(data + from, low, high); lanes != 0;
             lanes &= lanes - 1) {
            std::size_t at = from + static_cast<std::size_t>(lowest_bit(lanes));
            if (accept(data + at)) return at;
        }
    }
    while (from < to && !accept(data + from)) ++from;
    return from;
}

// Sets bit i % 64 of bits[i / 64] for each position i below `count` (a multiple of 64) whose
// three bytes find a bucket in common. Only where has_byte_shuffle().
__attribute__((target("ssse3"))) inline void mark_in_sets(const BucketSets& sets,
                                                          const unsigned char* data,
                                                          std::size_t count, std::uint64_t* bits) {
    Bytes16 low[3], high[3];
    std::memcpy(low, sets.low.data(), sizeof low);
    std::memcpy(high, sets.high.data(), sizeof high);
    for (std::size_t i = 0; i < count; i += 64) {
        std::uint64_t word = 0;
        for (std::size_t j = 0; j < 64; j += 16) {
            word |= static_cast<std::uint64_t>(lanes_in_sets(data + i + j, low, high)) << j;
        }
        bits[i / 64] = word;
    }
}

// For packing the bytes of eight lanes that are kept: entry k of `order` lists the lanes of the
// clear bits of k, lowest first, one byte each (the rest 0x80, which a shuffle makes zero), and
// `kept[k]` how many there are.
struct PackTable {
    std::array<std::uint64_t, 256> order{};
    std::array<unsigned char, 256> kept{};
};

constexpr PackTable make_pack_table() {
    PackTable t;
    for (unsigned k = 0; k < 256; ++k) {
        std::uint64_t order = 0x8080808080808080ULL;
        unsigned n = 0;
        for (unsigned lane = 0; lane < 8; ++lane) {
            if (k >> lane & 1) continue;
            order &= ~(std::uint64_t{0xff} << (8 * n));
            order |= std::uint64_t{lane} << (8 * n);
            ++n;
        }
        t.order[k] = order;
        t.kept[k] = static_cast<unsigned char>(n);
    }
    return t;
}

inline constexpr PackTable pack_table = make_pack_table();

// Stores, in order at `to`, the lanes of `v` whose bit in `drop` (16 bits) is clear, and gives how
// many: two stores of eight bytes, so that nothing past to + 16 changes. Only where
// has_byte_shuffle().
__attribute__((target("ssse3"))) inline std::size_t pack16(unsigned char* to, Bytes16 v,
                                                           unsigned drop) {
    unsigned low = drop & 0xff, high = drop >> 8 & 0xff;
    std::uint64_t order[2] = {pack_table.order[low],
                              pack_table.order[high] + 0x0808080808080808ULL};
    Bytes16 index;
    std::memcpy(&index, order, 16);
    // The high half's 0x80 entries became 0x88: still a zero byte in the shuffle.
    Bytes16 packed = shuffle(v, index);
    std::memcpy(to, &packed, 8);
    std::memcpy(to + pack_table.kept[low], reinterpret_cast<const unsigned char*>(&packed) + 8, 8);
    return pack_table.kept[low] + pack_table.kept[high];
}

// Sixteen lanes that hold a byte of a word: a letter, a digit or '_'.
inline Bytes16 word_bytes16(Bytes16 v) {
    Bytes16 folded = v | splat(0x20);
    return ((v >= splat('0')) & (v <= splat('9'))) |
           ((folded >= splat('a')) & (folded <= splat('z'))) | (v == splat('_'));
}

// Sets bit i % 64 of bits[i / 64] for each position i below `count` (a multiple of 16) that holds
// a byte of a word, and clears the others of those words.
inline void mark_word_bytes(const unsigned char* data, std::size_t count, std::uint64_t* bits) {
    for (std::size_t i = 0; i < count; i += 16) {
        if (i % 64 == 0) bits[i / 64] = 0;
        bits[i / 64] |= std::uint64_t{lanes_of(word_bytes16(load16(data + i)))} << (i % 64);
    }
}

// Clears bit i % 64 of bits[i / 64] for each position i below `count` (a multiple of 64) where
// no entry of `rare` finds its byte.
inline void keep_rare_bytes(const unsigned char* data, std::size_t count, std::uint64_t* bits,
                            const RareBytes& rare) {
    for (std::size_t i = 0; i < count; i += 16) {
        Bytes16 kept{};
        for (std::size_t j = 0; j < rare.count; ++j) {
            Bytes16 v = load16(data + i + rare.at[j]);
            kept |= (v == splat(rare.first[j])) | (v == splat(rare.second[j]));
        }
        bits[i / 64] &= ~(std::uint64_t{~lanes_of(kept) & 0xffffu} << (i % 64));
    }
}

// Where a lone two-byte text is dropping one of its bytes: how far the sixteen-byte steps came.
struct Dropped {
    std::size_t from = 0;  // the first position not scanned
    std::size_t to = 0;    // where the bytes kept reach
    unsigned carry = 0;    // 1 when the byte at `from` is the dropped second byte of a match
    std::int64_t changes = 0;
};

// Packs down `data` the bytes that matches of a two-byte text drop: a match is a position whose
// byte is `x0` or `x1` and the byte after it `y0` or `y1`; it drops its first byte, or its second
// when `second`. Sixteen positions a step below `limit`, reading no further than `data_end`; the
// caller goes on one position at a time from where it stopped. Only where has_byte_shuffle().
__attribute__((target("ssse3"))) inline Dropped drop_bytes(unsigned char* data, std::size_t limit,
                                                           std::size_t data_end,
                                                           const unsigned char (&x)[2],
                                                           const unsigned char (&y)[2],
                                                           bool second) {
    const Bytes16 x0 = splat(x[0]), x1 = splat(x[1]), y0 = splat(y[0]), y1 = splat(y[1]);
    Dropped d;
    for (; d.from + 16 <= limit && d.from + 18 <= data_end; d.from += 16) {
        Bytes16 v = load16(data + d.from), next = load16(data + d.from + 1);
        unsigned match = lanes_of(((v == x0) | (v == x1)) & ((next == y0) | (next == y1)));
        unsigned drop = second ? (match << 1 | d.carry) & 0xffff : match;
        d.carry = second ? match >> 15 : 0;
        d.changes += 16 - pack_table.kept[match & 0xff] - pack_table.kept[match >> 8];
        // Packed whether or not a byte drops: a branch on it would often be mispredicted. The
        // stores reach no further than the bytes of this step.
        d.to += pack16(data + d.to, v, drop);
    }
    return d;
}

// Thirty-two positions a step where the processor has AVX2, chosen as the program runs: the
// same candidate searches and translation as the sixteen-byte steps, over twice the lanes.
using Bytes32 = unsigned char __attribute__((vector_size(32)));
using Chars32 = char __attribute__((vector_size(32)));

inline bool has_avx2() { return __builtin_cpu_supports("avx2"); }

#define QUILLO_AVX2 __attribute__((target("avx2")))

QUILLO_AVX2 inline Bytes32 load32(const unsigned char* at) {
    Bytes32 v;
    std::memcpy(&v, at, 32);
    return v;
}

QUILLO_AVX2 inline Bytes32 splat32(unsigned char b) { return b - Bytes32{}; }

template <class Lanes>
QUILLO_AVX2 inline std::uint64_t lanes_of32(Lanes hits) {
    return static_cast<std::uint32_t>(__builtin_ia32_pmovmskb256(reinterpret_cast<Chars32>(hits)));
}

// Lanes whose byte is `a0` or `a1` and whose byte `offset` on is `b0` or `b1`.
QUILLO_AVX2 inline std::uint64_t two_bytes32(const unsigned char* at, Bytes32 a0, Bytes32 a1,
                                             std::size_t offset, Bytes32 b0, Bytes32 b1) {
    Bytes32 first = load32(at), rare = load32(at + offset);
    return lanes_of32(((first == a0) | (first == a1)) & ((rare == b0) | (rare == b1)));
}

// Sets bit i % 64 of bits[i / 64] for each position i below `count` (a multiple of 64) whose
// byte is `a0` or `a1` and whose byte `offset` on is `b0` or `b1`. Only where has_avx2().
QUILLO_AVX2 inline void mark_two_bytes_wide(const unsigned char* data, std::size_t count,
                                            std::uint64_t* bits, unsigned char a0, unsigned char a1,
                                            std::size_t offset, unsigned char b0,
                                            unsigned char b1) {
    const Bytes32 x0 = splat32(a0), x1 = splat32(a1), y0 = splat32(b0), y1 = splat32(b1);
    for (std::size_t i = 0; i < count; i += 64) {
        bits[i / 64] = two_bytes32(data + i, x0, x1, offset, y0, y1) |
                       two_bytes32(data + i + 32, x0, x1, offset, y0, y1) << 32;
    }
}

QUILLO_AVX2 inline std::uint64_t bytes32(const unsigned char* at, Bytes32 a, Bytes32 b, Bytes32 c) {
    Bytes32 v = load32(at);
    return lanes_of32((v == a) | (v == b) | (v == c));
}

// The same for each position whose byte is `a`, `b` or `c`. Only where has_avx2().
QUILLO_AVX2 inline void mark_bytes_wide(const unsigned char* data, std::size_t count,
                                        std::uint64_t* bits, unsigned char a, unsigned char b,
                                        unsigned char c) {
    const Bytes32 x = splat32(a), y = splat32(b), z = splat32(c);
    for (std::size_t i = 0; i < count; i += 64) {
        bits[i / 64] = bytes32(data + i, x, y, z) | bytes32(data + i + 32, x, y, z) << 32;
    }
}

QUILLO_AVX2 inline Bytes32 shuffle32(Bytes32 table, Bytes32 index) {
    return reinterpret_cast<Bytes32>(__builtin_ia32_pshufb256(reinterpret_cast<Chars32>(table),
                                                              reinterpret_cast<Chars32>(index)));
}

// A table of sixteen bytes in both halves of a wide vector, as the shuffle looks up each half
// in its own.
QUILLO_AVX2 inline Bytes32 twice(const std::array<unsigned char, 16>& table) {
    Bytes16 v = load16(table.data());
    return __builtin_shufflevector(v, v, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0, 1,
                                   2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
}

QUILLO_AVX2 inline Bytes32 buckets_of32(Bytes32 v, Bytes32 low, Bytes32 high) {
    return shuffle32(low, v & 15) & shuffle32(high, v >> 4);
}

QUILLO_AVX2 inline std::uint64_t in_sets32(const unsigned char* at, Bytes32 low0, Bytes32 high0,
                                           Bytes32 low1, Bytes32 high1, Bytes32 low2,
                                           Bytes32 high2) {
    Bytes32 common = buckets_of32(load32(at), low0, high0) &
                     buckets_of32(load32(at + 1), low1, high1) &
                     buckets_of32(load32(at + 2), low2, high2);
    return lanes_of32(common != 0);
}

// mark_in_sets, 32 positions a step. Only where has_avx2(). The tables are held in registers,
// never in a local array: not every compiler aligns the stack for wide vectors on every system.
QUILLO_AVX2 inline void mark_in_sets_wide(const BucketSets& sets, const unsigned char* data,
                                          std::size_t count, std::uint64_t* bits) {
    const Bytes32 low0 = twice(sets.low[0]), high0 = twice(sets.high[0]);
    const Bytes32 low1 = twice(sets.low[1]), high1 = twice(sets.high[1]);
    const Bytes32 low2 = twice(sets.low[2]), high2 = twice(sets.high[2]);
    for (std::size_t i = 0; i < count; i += 64) {
        bits[i / 64] = in_sets32(data + i, low0, high0, low1, high1, low2, high2) |
                       in_sets32(data + i + 32, low0, high0, low1, high1, low2, high2) << 32;
    }
}

// The processor has AVX-512's byte operations on 64-byte vectors.
inline bool has_avx512_bytes() {
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
}

#define QUILLO_AVX512 __attribute__((target("avx2,avx512f,avx512bw")))

// The buckets of the texts that may have each of the 64 bytes from `at` at the position of the
// tables.
QUILLO_AVX512 inline __m512i buckets_of64(const unsigned char* at, __m512i low, __m512i high) {
    const __m512i nibble = _mm512_set1_epi8(15);
    __m512i v = _mm512_loadu_si512(at);
    return _mm512_and_si512(
        _mm512_shuffle_epi8(low, _mm512_and_si512(v, nibble)),
        _mm512_shuffle_epi8(high, _mm512_and_si512(_mm512_srli_epi16(v, 4), nibble)));
}

QUILLO_AVX512 inline __m512i four_times(const std::array<unsigned char, 16>& table) {
    unsigned char copies[64];
    for (std::size_t i = 0; i < 64; i += 16) std::memcpy(copies + i, table.data(), 16);
    return _mm512_loadu_si512(copies);
}

// mark_in_sets, 64 positions a step. Only where has_avx512_bytes().
QUILLO_AVX512 inline void mark_in_sets_64(const BucketSets& sets, const unsigned char* data,
                                          std::size_t count, std::uint64_t* bits) {
    const __m512i low0 = four_times(sets.low[0]), high0 = four_times(sets.high[0]);
    const __m512i low1 = four_times(sets.low[1]), high1 = four_times(sets.high[1]);
    const __m512i low2 = four_times(sets.low[2]), high2 = four_times(sets.high[2]);
    for (std::size_t i = 0; i < count; i += 64) {
        __m512i common = _mm512_and_si512(
            _mm512_and_si512(buckets_of64(data + i, low0, high0),
                             buckets_of64(data + i + 1, low1, high1)),
            buckets_of64(data + i + 2, low2, high2));
        bits[i / 64] = _mm512_test_epi8_mask(common, common);
    }
}

#undef QUILLO_AVX512

// keep_rare_bytes 32 positions a step, one entry or set at a time over all the positions, which
// keeps its bytes or tables in registers; a set by the byte shuffle, which lets pass a value
// 128 away from one of its own too. Only where has_avx2().
QUILLO_AVX2 inline void keep_rare_bytes_wide(const unsigned char* data, std::size_t count,
                                             std::uint64_t* bits, const RareBytes& rare) {
    // For the engine's stretches of 4096 positions; past them bits are left as they are, which
    // only keeps candidates.
    std::uint64_t kept[64] = {};
    count = std::min<std::size_t>(count, 4096);
    for (std::size_t j = 0; j < rare.count; ++j) {
        if (rare.in_set[j]) continue;
        const Bytes32 a = splat32(rare.first[j]), b = splat32(rare.second[j]);
        const unsigned char* from = data + rare.at[j];
        for (std::size_t i = 0; i < count; i += 64) {
            Bytes32 low = load32(from + i), high = load32(from + i + 32);
            kept[i / 64] |= lanes_of32((low == a) | (low == b)) |
                            lanes_of32((high == a) | (high == b)) << 32;
        }
    }
    constexpr std::array<unsigned char, 16> high_bit = {1, 2, 4, 8, 16, 32, 64, 128,
                                                        1, 2, 4, 8, 16, 32, 64, 128};
    const Bytes32 by_high = twice(high_bit);
    for (std::size_t s = 0; s < rare.sets; ++s) {
        const Bytes32 by_low = twice(rare.set_low[s]);
        const unsigned char* from = data + rare.set_at[s];
        for (std::size_t i = 0; i < count; i += 32) {
            Bytes32 v = load32(from + i);
            Bytes32 hits = shuffle32(by_low, v & 15) & shuffle32(by_high, v >> 4);
            kept[i / 64] |= lanes_of32(hits != 0) << (i % 64);
        }
    }
    for (std::size_t i = 0; i < count / 64; ++i) bits[i] &= kept[i];
}

// Translates `count` bytes (a multiple of 32) into `out`, which may be `in`: each byte equal to
// from[j] becomes to[j]. Gives how many bytes changed. Only where has_avx2().
QUILLO_AVX2 inline std::int64_t translate_wide(unsigned char* out, const unsigned char* in,
                                               std::size_t count,
                                               const std::array<unsigned char, 3>& from,
                                               const std::array<unsigned char, 3>& to) {
    const Bytes32 f0 = splat32(from[0]), f1 = splat32(from[1]), f2 = splat32(from[2]);
    const Bytes32 t0 = splat32(to[0]), t1 = splat32(to[1]), t2 = splat32(to[2]);
    std::int64_t changes = 0;
    for (std::size_t i = 0; i < count; i += 32) {
        Bytes32 v = load32(in + i);
        Bytes32 h0 = v == f0, h1 = v == f1, h2 = v == f2;
        Bytes32 result = (v & ~(h0 | h1 | h2)) | (t0 & h0) | (t1 & h1) | (t2 & h2);
        changes += __builtin_popcount(static_cast<unsigned>(lanes_of32(h0 | h1 | h2)));
        std::memcpy(out + i, &result, 32);
    }
    return changes;
}

// The processor has AVX-512's byte permutes and byte compression, and BMI2's bit deposit.
inline bool has_byte_compress() {
    return __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi") &&
           __builtin_cpu_supports("avx512vbmi2") && __builtin_cpu_supports("bmi2");
}

#define QUILLO_COMPRESS \
    __attribute__((target("avx512f,avx512bw,avx512vbmi,avx512vbmi2,bmi,bmi2,popcnt")))

// The bytes of a table of 256 held as four vectors for each byte of `x`: its low seven bits
// choose in a pair of them, its top bit which pair.
QUILLO_COMPRESS inline __m512i look_up_byte(const __m512i* table, __m512i x) {
    __m512i low = _mm512_permutex2var_epi8(table[0], x, table[1]);
    __m512i high = _mm512_permutex2var_epi8(table[2], x, table[3]);
    return _mm512_mask_blend_epi8(_mm512_movepi8_mask(x), low, high);
}

// Writes at `out` the texts of `t` for the `count` bytes (a multiple of 64) from `in`, 64 bytes a
// step: each byte's two text bytes side by side, those it has not squeezed out. Gives how many
// bytes it wrote and adds the bytes that a pair replaced to `changes`; stores up to 64 bytes past
// what it wrote. Only where has_byte_compress().
QUILLO_COMPRESS inline std::size_t map_short_texts(const ShortTexts& t, const unsigned char* in,
                                                   std::size_t count, unsigned char* out,
                                                   std::int64_t& changes) {
    __m512i first[4], second[4], flags[4];
    for (int i = 0; i < 4; ++i) {
        first[i] = _mm512_loadu_si512(t.first.data() + 64 * i);
        second[i] = _mm512_loadu_si512(t.second.data() + 64 * i);
        flags[i] = _mm512_loadu_si512(t.flags.data() + 64 * i);
    }
    // The 128-bit quarters of the two unpacked halves, in the order of the input.
    const __m512i order_low = _mm512_set_epi64(11, 10, 3, 2, 9, 8, 1, 0);
    const __m512i order_high = _mm512_set_epi64(15, 14, 7, 6, 13, 12, 5, 4);
    std::size_t written = 0;
    for (std::size_t i = 0; i < count; i += 64) {
        __m512i x = _mm512_loadu_si512(in + i);
        __m512i a = look_up_byte(first, x), b = look_up_byte(second, x);
        __m512i f = look_up_byte(flags, x);
        std::uint64_t has_first = _mm512_test_epi8_mask(f, _mm512_set1_epi8(1));
        std::uint64_t has_second = _mm512_test_epi8_mask(f, _mm512_set1_epi8(2));
        changes += __builtin_popcountll(_mm512_test_epi8_mask(f, _mm512_set1_epi8(4)));
        __m512i low = _mm512_unpacklo_epi8(a, b), high = _mm512_unpackhi_epi8(a, b);
        __m512i pairs[2] = {_mm512_permutex2var_epi64(low, order_low, high),
                            _mm512_permutex2var_epi64(low, order_high, high)};
        for (int half = 0; half < 2; ++half) {
            std::uint64_t ones = has_first >> (32 * half) & 0xffffffffu;
            std::uint64_t twos = has_second >> (32 * half) & 0xffffffffu;
            std::uint64_t kept = _pdep_u64(ones, 0x5555555555555555ULL) |
                                 _pdep_u64(twos, 0xaaaaaaaaaaaaaaaaULL);
            _mm512_storeu_si512(out + written, _mm512_maskz_compress_epi8(kept, pairs[half]));
            written += static_cast<std::size_t>(__builtin_popcountll(kept));
        }
    }
    return written;
}

// drop_bytes 64 positions a step: a match's byte squeezed out by compression, the bytes kept
// stored 64 at once, which reach no further than the bytes of the step. Only where
// has_byte_compress().
QUILLO_COMPRESS inline Dropped drop_bytes_compressed(unsigned char* data, std::size_t limit,
                                                     std::size_t data_end,
                                                     const unsigned char (&x)[2],
                                                     const unsigned char (&y)[2], bool second) {
    const __m512i x0 = _mm512_set1_epi8(static_cast<char>(x[0]));
    const __m512i x1 = _mm512_set1_epi8(static_cast<char>(x[1]));
    const __m512i y0 = _mm512_set1_epi8(static_cast<char>(y[0]));
    const __m512i y1 = _mm512_set1_epi8(static_cast<char>(y[1]));
    Dropped d;
    for (; d.from + 64 <= limit && d.from + 66 <= data_end; d.from += 64) {
        __m512i v = _mm512_loadu_si512(data + d.from);
        __m512i next = _mm512_loadu_si512(data + d.from + 1);
        std::uint64_t match = (_mm512_cmpeq_epi8_mask(v, x0) | _mm512_cmpeq_epi8_mask(v, x1)) &
                              (_mm512_cmpeq_epi8_mask(next, y0) | _mm512_cmpeq_epi8_mask(next, y1));
        std::uint64_t drop = second ? match << 1 | d.carry : match;
        d.carry = second ? static_cast<unsigned>(match >> 63) : 0;
        d.changes += __builtin_popcountll(match);
        _mm512_storeu_si512(data + d.to, _mm512_maskz_compress_epi8(~drop, v));
        d.to += 64 - static_cast<std::size_t>(__builtin_popcountll(drop));
    }
    return d;
}

// Lists in `at` the positions of the bits set in `words` words of `bits`, 32 at a time by
// compression, and gives how many; stores up to 32 entries past them. Only where
// has_byte_compress().
QUILLO_COMPRESS inline std::size_t list_marked(const std::uint64_t* bits, std::size_t words,
                                               std::uint16_t* at) {
    __m512i index = _mm512_set_epi16(31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17,
                                     16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    const __m512i step = _mm512_set1_epi16(32);
    std::size_t n = 0;
    for (std::size_t i = 0; i < 2 * words; ++i) {
        // Four words without a mark are passed over at once, as most are in sparse input.
        if (i % 8 == 0 && i + 8 <= 2 * words &&
            (bits[i / 2] | bits[i / 2 + 1] | bits[i / 2 + 2] | bits[i / 2 + 3]) == 0) {
            index = _mm512_add_epi16(index, _mm512_set1_epi16(256));
            i += 7;
            continue;
        }
        auto half = static_cast<__mmask32>(bits[i / 2] >> (32 * (i % 2)));
        _mm512_storeu_si512(at + n, _mm512_maskz_compress_epi16(half, index));
        n += static_cast<std::size_t>(__builtin_popcount(half));
        index = _mm512_add_epi16(index, step);
    }
    return n;
}

// mark_in_sets 64 positions a step, each byte's buckets looked up by its value (see
// BucketSets::by_value): fewer steps than by its two halves, and only the combinations of values
// that the texts have pass. Only where has_byte_compress().
QUILLO_COMPRESS inline void mark_in_value_sets(const BucketSets& sets, const unsigned char* data,
                                               std::size_t count, std::uint64_t* bits) {
    const __m512i low0 = _mm512_loadu_si512(sets.by_value[0].data());
    const __m512i high0 = _mm512_loadu_si512(sets.by_value[0].data() + 64);
    const __m512i low1 = _mm512_loadu_si512(sets.by_value[1].data());
    const __m512i high1 = _mm512_loadu_si512(sets.by_value[1].data() + 64);
    const __m512i low2 = _mm512_loadu_si512(sets.by_value[2].data());
    const __m512i high2 = _mm512_loadu_si512(sets.by_value[2].data() + 64);
    for (std::size_t i = 0; i < count; i += 64) {
        __m512i first = _mm512_permutex2var_epi8(low0, _mm512_loadu_si512(data + i), high0);
        __m512i second = _mm512_permutex2var_epi8(low1, _mm512_loadu_si512(data + i + 1), high1);
        __m512i third = _mm512_permutex2var_epi8(low2, _mm512_loadu_si512(data + i + 2), high2);
        bits[i / 64] = _mm512_test_epi8_mask(_mm512_and_si512(first, second), third);
    }
}

// The bits set in `words` words of `bits`, by the processor's own count. Only where
// has_byte_compress().
QUILLO_COMPRESS inline std::size_t count_marked(const std::uint64_t* bits, std::size_t words) {
    std::size_t marked = 0;
    for (std::size_t i = 0; i < words; ++i) {
        marked += static_cast<std::size_t>(__builtin_popcountll(bits[i]));
    }
    return marked;
}

#undef QUILLO_COMPRESS

using Words16 = std::uint32_t __attribute__((vector_size(16)));
using Words32 = std::uint32_t __attribute__((vector_size(32)));

// The top bit of each byte of a state, lowest lane first.
inline std::uint64_t top_bits(const Words16& v) { return lanes_of(v); }
QUILLO_AVX2 inline std::uint64_t top_bits(const Words32& v) { return lanes_of32(v); }

// Sets bit i % 64 of bits[i / 64] for each position i below `count` (a multiple of 64) where a
// search text of `t` stands whole and may be followed by the byte after it, and clears the others;
// reads `data` up to count + 32. Takes one position a step, from the last one that a text
// starting below `count` can reach down to 0, so that its work per byte is the same for any
// texts; the state is held in `parts` vectors of `Words`. Each step waits on the one before, so
// the two halves of the positions are taken side by side, each with a state of its own that
// begins 31 positions above its half. Without the word rule every byte may follow a text, and
// `after` is not looked at.
template <class Words, std::size_t parts, bool word_rule>
__attribute__((always_inline)) inline void mark_whole_texts_in(const WholeTexts& t,
                                                               const unsigned char* data,
                                                               std::size_t count,
                                                               std::uint64_t* bits) {
    constexpr std::size_t lanes = 16 / parts;
    Words high[parts] = {}, low[parts] = {}, last[parts];
    std::memcpy(last, t.last.data(), sizeof last);
    // The states' bits for the texts that stand whole at `at`.
    auto step = [&](Words* state, std::size_t at) __attribute__((always_inline)) {
        const std::uint32_t* row = t.rows[data[at]].data();
        Words any{};
        for (std::size_t i = 0; i < parts; ++i) {
            Words bytes;
            std::memcpy(&bytes, row + lanes * i, sizeof bytes);
            Words begun = word_rule ? last[i] & t.after[data[at + 1]] : last[i];
            state[i] = ((state[i] << 1) | begun) & bytes;
            any |= state[i];
        }
        return top_bits(any) & 0x88888888u;
    };
    std::size_t half = count / 2;
    for (std::size_t i = 31; i > 0; --i) {
        step(high, count - 1 + i);
        step(low, half - 1 + i);
    }
    std::fill_n(bits, count / 64, 0);
    auto mark = [bits](std::size_t at) { bits[at / 64] |= std::uint64_t{1} << (at % 64); };
    // A text stands whole rarely where this search is taken, so that a branch costs less than
    // building the bits at each step.
    for (std::size_t at = half; at > 0; --at) {
        bool in_high = step(high, at - 1 + half) != 0, in_low = step(low, at - 1) != 0;
        if (in_high || in_low) [[unlikely]] {
            if (in_high) mark(at - 1 + half);
            if (in_low) mark(at - 1);
        }
    }
}

inline void mark_whole_texts(const WholeTexts& t, const unsigned char* data, std::size_t count,
                             std::uint64_t* bits, bool word_rule) {
    if (word_rule) return mark_whole_texts_in<Words16, 4, true>(t, data, count, bits);
    mark_whole_texts_in<Words16, 4, false>(t, data, count, bits);
}

// The processor has AVX-512's three-input logic on 32-byte vectors, with which a step of the
// whole search's state takes two instructions one after the other in place of three.
inline bool has_ternary_logic() {
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl");
}

// mark_whole_texts_wide where has_ternary_logic(), which the compiler then uses.
__attribute__((target("avx2,avx512f,avx512vl"))) inline void mark_whole_texts_ternary(
    const WholeTexts& t, const unsigned char* data, std::size_t count, std::uint64_t* bits,
    bool word_rule) {
    if (word_rule) return mark_whole_texts_in<Words32, 2, true>(t, data, count, bits);
    mark_whole_texts_in<Words32, 2, false>(t, data, count, bits);
}

// mark_whole_texts with eight lanes a vector in place of four. Only where has_avx2().
QUILLO_AVX2 inline void mark_whole_texts_wide(const WholeTexts& t, const unsigned char* data,
                                              std::size_t count, std::uint64_t* bits,
                                              bool word_rule) {
    if (word_rule) return mark_whole_texts_in<Words32, 2, true>(t, data, count, bits);
    mark_whole_texts_in<Words32, 2, false>(t, data, count, bits);
}

#undef QUILLO_AVX2

#else

// Sixteen bytes as a plain array, with the operations of the vectors that the engine uses:
// a comparison gives 0xff in the lanes that agree and 0 in the others.
struct Bytes16 {
    std::array<unsigned char, 16> lane{};

    unsigned char operator[](int i) const { return lane[static_cast<std::size_t>(i)]; }
};

template <class Op>
inline Bytes16 each_lane(const Bytes16& a, const Bytes16& b, Op op) {
    Bytes16 r;
    for (std::size_t i = 0; i < 16; ++i)
        r.lane[i] = static_cast<unsigned char>(op(a.lane[i], b.lane[i]));
    return r;
}
inline Bytes16 operator==(const Bytes16& a, const Bytes16& b) {
    return each_lane(a, b, [](unsigned x, unsigned y) { return x == y ? 0xffu : 0u; });
}
inline Bytes16 operator|(const Bytes16& a, const Bytes16& b) {
    return each_lane(a, b, [](unsigned x, unsigned y) { return x | y; });
}
inline Bytes16 operator&(const Bytes16& a, const Bytes16& b) {
    return each_lane(a, b, [](unsigned x, unsigned y) { return x & y; });
}
inline Bytes16 operator~(const Bytes16& a) {
    return each_lane(a, a, [](unsigned x, unsigned) { return ~x; });
}
inline Bytes16& operator-=(Bytes16& a, const Bytes16& b) {
    a = each_lane(a, b, [](unsigned x, unsigned y) { return x - y; });
    return a;
}

inline Bytes16 splat(unsigned char b) {
    Bytes16 r;
    r.lane.fill(b);
    return r;
}

inline unsigned lanes_of(const Bytes16& hits) {
    unsigned lanes = 0;
    for (unsigned i = 0; i < 16; ++i) lanes |= (hits.lane[i] & 1u) << i;
    return lanes;
}

inline Bytes16 load16(const unsigned char* at) {
    Bytes16 v;
    std::memcpy(v.lane.data(), at, 16);
    return v;
}

inline Bytes16 upper16(const Bytes16& v) {
    Bytes16 r;
    for (std::size_t i = 0; i < 16; ++i) {
        unsigned char b = v.lane[i];
        r.lane[i] = b >= 'a' && b <= 'z' ? static_cast<unsigned char>(b - 32) : b;
    }
    return r;
}

inline bool has_byte_shuffle() { return false; }

template <class Accept>
std::size_t find_in_sets(const BucketSets&, const unsigned char* data, std::size_t from,
                         std::size_t to, Accept accept) {
    while (from < to && !accept(data + from)) ++from;
    return from;
}

inline void mark_in_sets(const BucketSets&, const unsigned char*, std::size_t count,
                         std::uint64_t* bits) {
    for (std::size_t i = 0; i < count; i += 64) bits[i / 64] = ~std::uint64_t{0};
}

// Without the byte shuffle nothing is packed by vectors: never called.
struct PackTable {
    std::array<unsigned char, 256> kept{};
};
inline constexpr PackTable pack_table{};
inline std::size_t pack16(unsigned char*, const Bytes16&, unsigned) { return 0; }
inline void mark_word_bytes(const unsigned char* data, std::size_t count, std::uint64_t* bits) {
    for (std::size_t i = 0; i < count; ++i) {
        unsigned char b = data[i] | 0x20;
        std::uint64_t bit =
            (data[i] >= '0' && data[i] <= '9') || (b >= 'a' && b <= 'z') || data[i] == '_';
        if (i % 64 == 0) bits[i / 64] = 0;
        bits[i / 64] |= bit << (i % 64);
    }
}

struct Dropped {
    std::size_t from = 0, to = 0;
    unsigned carry = 0;
    std::int64_t changes = 0;
};
inline Dropped drop_bytes(unsigned char*, std::size_t, std::size_t, const unsigned char (&)[2],
                          const unsigned char (&)[2], bool) {
    return {};
}

// No AVX2 without SSE2: the wide steps are never taken, and are plain loops that give the same.
inline bool has_avx2() { return false; }
inline bool has_byte_compress() { return false; }
inline Dropped drop_bytes_compressed(unsigned char*, std::size_t, std::size_t,
                                     const unsigned char (&)[2], const unsigned char (&)[2], bool) {
    return {};
}
inline std::size_t map_short_texts(const ShortTexts&, const unsigned char*, std::size_t,
                                   unsigned char*, std::int64_t&) {
    return 0;
}
inline std::size_t list_marked(const std::uint64_t*, std::size_t, std::uint16_t*) { return 0; }
inline std::size_t count_marked(const std::uint64_t*, std::size_t) { return 0; }

// Without vectors the dense stretches take no second look: never called.
inline void keep_rare_bytes(const unsigned char*, std::size_t, std::uint64_t*, const RareBytes&) {}
inline void keep_rare_bytes_wide(const unsigned char*, std::size_t, std::uint64_t*,
                                 const RareBytes&) {}

template <class Hit>
inline void mark_each(std::size_t count, std::uint64_t* bits, Hit hit) {
    for (std::size_t i = 0; i < count; i += 64) {
        std::uint64_t word = 0;
        for (std::size_t j = 0; j < 64; ++j) word |= std::uint64_t{hit(i + j)} << j;
        bits[i / 64] = word;
    }
}

inline void mark_two_bytes_wide(const unsigned char* data, std::size_t count, std::uint64_t* bits,
                                unsigned char a0, unsigned char a1, std::size_t offset,
                                unsigned char b0, unsigned char b1) {
    mark_each(count, bits, [&](std::size_t i) {
        unsigned char x = data[i], y = data[i + offset];
        return (x == a0 || x == a1) && (y == b0 || y == b1);
    });
}

inline void mark_bytes_wide(const unsigned char* data, std::size_t count, std::uint64_t* bits,
                            unsigned char a, unsigned char b, unsigned char c) {
    mark_each(count, bits, [&](std::size_t i) {
        unsigned char x = data[i];
        return x == a || x == b || x == c;
    });
}

inline void mark_in_sets_wide(const BucketSets& sets, const unsigned char* data, std::size_t count,
                              std::uint64_t* bits) {
    mark_in_sets(sets, data, count, bits);
}
inline bool has_avx512_bytes() { return false; }
inline void mark_in_sets_64(const BucketSets& sets, const unsigned char* data, std::size_t count,
                            std::uint64_t* bits) {
    mark_in_sets(sets, data, count, bits);
}
inline void mark_in_value_sets(const BucketSets& sets, const unsigned char* data,
                               std::size_t count, std::uint64_t* bits) {
    mark_in_sets(sets, data, count, bits);
}

// Without vectors no texts are held for the whole search, and it is never taken.
inline void mark_whole_texts(const WholeTexts&, const unsigned char*, std::size_t, std::uint64_t*,
                             bool) {}
inline void mark_whole_texts_wide(const WholeTexts&, const unsigned char*, std::size_t,
                                  std::uint64_t*, bool) {}
inline bool has_ternary_logic() { return false; }
inline void mark_whole_texts_ternary(const WholeTexts&, const unsigned char*, std::size_t,
                                     std::uint64_t*, bool) {}

inline std::int64_t translate_wide(unsigned char* out, const unsigned char* in, std::size_t count,
                                   const std::array<unsigned char, 3>& from,
                                   const std::array<unsigned char, 3>& to) {
    std::int64_t changes = 0;
    for (std::size_t i = 0; i < count; ++i) {
        unsigned char b = in[i];
        out[i] = b == from[0] ? to[0] : b == from[1] ? to[1] : b == from[2] ? to[2] : b;
        changes += b == from[0] || b == from[1] || b == from[2];
    }
    return changes;
}

#endif

}  // namespace quillo::simd
