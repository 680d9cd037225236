// The matcher of the rewriting engine: where in a block a search text may begin, and which pair,
// if any, matches there. Built once per file from the pair table; the window's code calls the
// inline operations below in its hot loop.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "include/quillo.h"

namespace quillo {

// One search text ready for a quick compare: its first bytes as one word.
struct SearchPlan {
    std::uint64_t head = 0;       // the first up to 8 bytes, as held (upper-cased under -i)
    std::uint64_t head_mask = 0;  // all ones over those bytes
    std::uint8_t length = 0;
};

// How the scan finds the next position where a match may begin: it looks for a byte of `bytes`
// standing `offset` bytes after that position. One search text is sought by its rarest byte;
// several by their first bytes; more than three such byte values by a 256-entry table.
enum class SkipKind { nothing, one_byte, few_bytes, table };

struct Matcher {
    std::array<std::uint16_t, 256> starts{};  // bit k: pair k may begin with this input byte
    std::array<SearchPlan, max_pairs> plans{};
    SkipKind skip = SkipKind::nothing;
    std::size_t offset = 0;
    std::array<unsigned char, 3> bytes{};
    int byte_count = 0;
    bool fold = false;
    bool word_rule = false;
};

// Builds the matcher for the run's pair table and its -i and -w switches; changes nothing.
Matcher build_matcher(const Run& run);

namespace detail {

inline std::uint64_t load_word(const unsigned char* p) {
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

// Upper-cases the bytes a to z of eight bytes at once, leaving every other byte as it is.
inline std::uint64_t upper_word(std::uint64_t word) {
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    std::uint64_t seven = word & (0x7f * ones);
    std::uint64_t at_least_a = seven + (0x80 - 'a') * ones;
    std::uint64_t above_z = seven + (0x80 - 'z' - 1) * ones;
    std::uint64_t lower = at_least_a & ~above_z & ~word & (0x80 * ones);
    return word - (lower >> 2);
}

// Bytes 8 and on of a search text longer than 8 bytes.
inline bool tail_matches(const Matcher& m, const unsigned char* at, const unsigned char* text,
                         std::size_t length) {
    for (std::size_t i = 8; i < length; ++i) {
        unsigned char b = m.fold ? upper(at[i]) : at[i];
        if (b != text[i]) return false;
    }
    return true;
}

// The first byte in [from, to) equal to the one skip byte: the next 16 bytes looked at here, the
// rest by memchr, which is fast over long distances but costly to call for short ones.
inline std::size_t find_one(const Matcher& m, const unsigned char* data, std::size_t from,
                            std::size_t to) {
    std::size_t near = std::min(to, from + 16);
    for (; from < near; ++from) {
        if (data[from] == m.bytes[0]) return from;
    }
    if (from == to) return to;
    const void* hit = std::memchr(data + from, m.bytes[0], to - from);
    return hit ? static_cast<std::size_t>(static_cast<const unsigned char*>(hit) - data) : to;
}

using Bytes16 = unsigned char __attribute__((vector_size(16)));

// Sixteen bytes at a time: the first lane that equals one of the two or three skip bytes.
inline std::size_t find_few(const Matcher& m, const unsigned char* data, std::size_t from,
                            std::size_t to) {
    unsigned char x = m.bytes[0], y = m.bytes[1], z = m.bytes[2];
    Bytes16 a = x - Bytes16{}, b = y - Bytes16{}, c = z - Bytes16{};
    for (; from + 16 <= to; from += 16) {
        Bytes16 v;
        std::memcpy(&v, data + from, 16);
        auto hits = (v == a) | (v == b) | (v == c);
        std::uint64_t halves[2];
        std::memcpy(halves, &hits, 16);
        if (halves[0] != 0) return from + static_cast<std::size_t>(__builtin_ctzll(halves[0]) / 8);
        if (halves[1] != 0) return from + 8 + static_cast<std::size_t>(__builtin_ctzll(halves[1]) / 8);
    }
    while (from < to && data[from] != x && data[from] != y && data[from] != z) ++from;
    return from;
}

// Eight table look-ups per step, tested together.
inline std::size_t find_in_table(const Matcher& m, const unsigned char* data, std::size_t from,
                                 std::size_t to) {
    const auto& s = m.starts;
    for (; from + 8 <= to; from += 8) {
        const unsigned char* d = data + from;
        if ((s[d[0]] | s[d[1]] | s[d[2]] | s[d[3]] | s[d[4]] | s[d[5]] | s[d[6]] | s[d[7]]) != 0) {
            break;
        }
    }
    while (from < to && s[data[from]] == 0) ++from;
    return from;
}

}  // namespace detail

// The first position q in [from, limit) where some search text may begin, or limit when there
// is none; `data_end` bounds the bytes that can be looked at. No match begins between `from`
// and q.
inline std::size_t find_candidate(const Matcher& m, const unsigned char* data, std::size_t from,
                                  std::size_t limit, std::size_t data_end) {
    std::size_t to = std::min(limit + m.offset, data_end);
    std::size_t at = from + m.offset;
    if (at >= to) return limit;
    switch (m.skip) {
    case SkipKind::nothing: return limit;
    case SkipKind::one_byte: at = detail::find_one(m, data, at, to); break;
    case SkipKind::few_bytes: at = detail::find_few(m, data, at, to); break;
    case SkipKind::table: at = detail::find_in_table(m, data, at, to); break;
    }
    return at == to ? limit : at - m.offset;
}

// The pair that decides at position p of `data` (valid up to `end`, readable 8 bytes past p): the
// first in table order whose search text stands there, whether or not the word rule then
// accepts it. Gives its index, or -1 when no pair matched or the word rule rejected the match.
inline int match_at(const Run& run, const Matcher& m, const unsigned char* data, std::size_t p,
                    std::size_t end) {
    unsigned candidates = m.starts[data[p]];
    std::uint64_t head = detail::load_word(data + p);
    if (m.fold) head = detail::upper_word(head);
    while (candidates != 0) {
        int k = __builtin_ctz(candidates);
        candidates &= candidates - 1;
        const SearchPlan& plan = m.plans[static_cast<std::size_t>(k)];
        if (plan.length > end - p || ((head ^ plan.head) & plan.head_mask) != 0) continue;
        if (plan.length > 8 &&
            !detail::tail_matches(m, data + p, run.pairs.search[static_cast<std::size_t>(k)].data(),
                                  plan.length)) {
            continue;
        }
        std::size_t after = p + plan.length;
        if (m.word_rule && after < end && is_letter_or_digit(data[after])) return -1;
        return k;
    }
    return -1;
}

}  // namespace quillo
