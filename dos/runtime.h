// The few library routines that the compilers call on their own (memory functions, 64-bit
// division, bit counts), for the MS-DOS build, which links no C library and no libgcc. Kept here
// under names of our own so that the host's tests can check them against the host compiler;
// runtime.cpp gives them the names the compilers call. x86 only: the copies use string
// instructions.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dos_runtime {

// Four bytes a step, then the rest one at a time.
inline void copy_up(unsigned char* to, const unsigned char* from, std::size_t count) {
    std::size_t rest = count & 3;
    count >>= 2;
    asm volatile("rep movsl\n\tmovl %k[rest], %%ecx\n\trep movsb"
                 : "+D"(to), "+S"(from), "+c"(count)
                 : [rest] "r"(rest)
                 : "memory");
}

// Copies from the last byte down, for a destination above an overlapping source.
inline void copy_down(unsigned char* to, const unsigned char* from, std::size_t count) {
    if (count == 0) return;
    to += count - 1;
    from += count - 1;
    asm volatile("std\n\trep movsb\n\tcld" : "+D"(to), "+S"(from), "+c"(count) : : "memory");
}

inline void copy(void* to, const void* from, std::size_t count) {
    copy_up(static_cast<unsigned char*>(to), static_cast<const unsigned char*>(from), count);
}

inline void move(void* to, const void* from, std::size_t count) {
    auto* t = static_cast<unsigned char*>(to);
    const auto* f = static_cast<const unsigned char*>(from);
    if (t <= f || t >= f + count) {
        copy_up(t, f, count);
    } else {
        copy_down(t, f, count);
    }
}

inline void fill(void* to, int value, std::size_t count) {
    auto* t = static_cast<unsigned char*>(to);
    asm volatile("rep stosb" : "+D"(t), "+c"(count) : "a"(value) : "memory");
}

inline int compare(const void* a, const void* b, std::size_t count) {
    const auto* x = static_cast<const unsigned char*>(a);
    const auto* y = static_cast<const unsigned char*>(b);
    for (std::size_t i = 0; i < count; ++i) {
        if (x[i] != y[i]) return x[i] - y[i];
    }
    return 0;
}

// The processor's own scan: on a 386 (and in DOSBox) several times quicker than a loop.
inline const void* find_byte(const void* in, int value, std::size_t count) {
    if (count == 0) return nullptr;
    const auto* p = static_cast<const unsigned char*>(in);
    bool found;
    asm volatile("repne scasb" : "=@ccz"(found), "+D"(p), "+c"(count) : "a"(value) : "memory");
    return found ? p - 1 : nullptr;
}

inline std::size_t length(const char* text) {
    std::size_t n = 0;
    while (text[n] != '\0') ++n;
    return n;
}

// Long division a bit at a time: the quotient, with the remainder through `remainder`. Operands
// that fit 32 bits take the processor's own division. A zero divisor divides by zero there too.
inline std::uint64_t divide(std::uint64_t n, std::uint64_t d, std::uint64_t* remainder) {
    if ((n >> 32) == 0 && (d >> 32) == 0) {
        auto n32 = static_cast<std::uint32_t>(n);
        auto d32 = static_cast<std::uint32_t>(d);
        if (remainder) *remainder = n32 % d32;
        return n32 / d32;
    }
    std::uint64_t q = 0;
    std::uint64_t r = 0;
    for (int bit = 63; bit >= 0; --bit) {
        // When the top bit leaves r, r was at least 2^63 and the shifted value exceeds any d.
        bool carry = (r >> 63) != 0;
        r = (r << 1) | ((n >> bit) & 1);
        if (carry || r >= d) {
            r -= d;
            q |= std::uint64_t{1} << bit;
        }
    }
    if (remainder) *remainder = r;
    return q;
}

inline std::uint64_t magnitude(std::int64_t v) {
    auto u = static_cast<std::uint64_t>(v);
    return v < 0 ? ~u + 1 : u;
}

inline std::int64_t with_sign(std::uint64_t u, bool negative) {
    return static_cast<std::int64_t>(negative ? ~u + 1 : u);
}

// The quotient rounds toward zero; the remainder takes the dividend's sign.
inline std::int64_t divide_signed(std::int64_t n, std::int64_t d) {
    return with_sign(divide(magnitude(n), magnitude(d), nullptr), (n < 0) != (d < 0));
}

inline std::int64_t remainder_signed(std::int64_t n, std::int64_t d) {
    std::uint64_t r = 0;
    divide(magnitude(n), magnitude(d), &r);
    return with_sign(r, n < 0);
}

inline int ones(std::uint32_t x) {
    x = x - ((x >> 1) & 0x55555555u);
    x = (x & 0x33333333u) + ((x >> 2) & 0x33333333u);
    x = (x + (x >> 4)) & 0x0f0f0f0fu;
    return static_cast<int>((x * 0x01010101u) >> 24);
}

inline int ones(std::uint64_t x) {
    return ones(static_cast<std::uint32_t>(x)) + ones(static_cast<std::uint32_t>(x >> 32));
}

// Trailing zero bits of a value that is not zero; the processor's bit scan on each half.
inline int trailing_zeros(std::uint64_t x) {
    auto low = static_cast<std::uint32_t>(x);
    if (low != 0) return __builtin_ctz(low);
    return 32 + __builtin_ctz(static_cast<std::uint32_t>(x >> 32));
}

inline int leading_zeros(std::uint64_t x) {
    auto high = static_cast<std::uint32_t>(x >> 32);
    if (high != 0) return __builtin_clz(high);
    return 32 + __builtin_clz(static_cast<std::uint32_t>(x));
}

}  // namespace dos_runtime
