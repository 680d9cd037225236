// The engine's sixteen-byte steps: byte vectors where the target has SSE2, and the same
// operations on a plain array of bytes where it has none (a 386 for MS-DOS), chosen as the
// program is built; and the byte shuffle of SSSE3, chosen as the program runs.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

namespace quillo::simd {

// The position of the lowest set bit of a value that is not zero. A 32-bit target counts a
// 64-bit value by its halves, where the compiler would call a library routine.
inline int lowest_bit(std::uint32_t v) { return __builtin_ctz(v); }
inline int lowest_bit(std::uint64_t v) {
    if constexpr (sizeof(unsigned long) == 8) return __builtin_ctzl(static_cast<unsigned long>(v));
    auto low = static_cast<std::uint32_t>(v);
    return low != 0 ? __builtin_ctz(low) : 32 + __builtin_ctz(static_cast<std::uint32_t>(v >> 32));
}

// Sets of byte values for a shuffle by the low four bits of a byte: entry n of `low[i]` holds
// bit h when the byte 16 * h + n is in set i (h below 8), `high[i]` the same for the bytes from
// 128 on.
struct ByteSets {
    std::array<std::array<unsigned char, 16>, 3> low{}, high{};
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

inline bool has_byte_shuffle() { return __builtin_cpu_supports("ssse3"); }

// Lanes whose byte is in the set: the low four bits pick an entry of each half (a byte of the
// other half picks nothing, its top bit set), and bits 4 to 6 pick a bit of it.
__attribute__((target("ssse3"))) inline Bytes16 shuffle(Bytes16 table, Bytes16 index) {
    return reinterpret_cast<Bytes16>(__builtin_ia32_pshufb128(reinterpret_cast<Chars16>(table),
                                                              reinterpret_cast<Chars16>(index)));
}

__attribute__((target("ssse3"))) inline Bytes16 in_set(Bytes16 v, Bytes16 low, Bytes16 high) {
    const Bytes16 bits = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
    Bytes16 picked = shuffle(low, v & 0x8f) | shuffle(high, (v ^ 0x80) & 0x8f);
    return (picked & shuffle(bits, v >> 4)) != 0;
}

// The lanes of the sixteen positions from `at` whose three bytes are each in their set.
__attribute__((target("ssse3"))) inline unsigned lanes_in_sets(const unsigned char* at,
                                                               const Bytes16* low,
                                                               const Bytes16* high) {
    return lanes_of(in_set(load16(at), low[0], high[0]) & in_set(load16(at + 1), low[1], high[1]) &
                    in_set(load16(at + 2), low[2], high[2]));
}

// The first position in [from, to) whose three bytes are each in their set and that `accept`
// takes; sixteen positions a step, the rest by `accept` alone. Only where has_byte_shuffle().
template <class Accept>
__attribute__((target("ssse3"))) std::size_t find_in_sets(const ByteSets& sets,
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
// three bytes are each in their set. Only where has_byte_shuffle().
__attribute__((target("ssse3"))) inline void mark_in_sets(const ByteSets& sets,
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

inline bool has_byte_shuffle() { return false; }

template <class Accept>
std::size_t find_in_sets(const ByteSets&, const unsigned char* data, std::size_t from,
                         std::size_t to, Accept accept) {
    while (from < to && !accept(data + from)) ++from;
    return from;
}

inline void mark_in_sets(const ByteSets&, const unsigned char*, std::size_t count,
                         std::uint64_t* bits) {
    for (std::size_t i = 0; i < count; i += 64) bits[i / 64] = ~std::uint64_t{0};
}

#endif

}  // namespace quillo::simd
