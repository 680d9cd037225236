// The matcher of the rewriting engine: where in a block a search text may begin, and which pair,
// if any, matches there, and the scan that a block takes. Built once per run from the pair table;
// the engine calls the inline operations below in its hot loop.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "records/quillo.h"
#include "replace/simd.h"

namespace quillo {

// The processor tiers that the searches are built for, each with all before it: plain (the
// searches without byte shuffles), SSSE3's byte shuffles, AVX2's 32 positions a step, AVX-512's
// byte operations and three-input logic, and AVX-512 VBMI2's compression with look-ups by value.
enum class Tier : std::uint8_t { plain, ssse3, avx2, avx512, vbmi2 };

// How the replacements' lengths stand to their search texts' (an empty text matches nothing):
// every one as long, none longer, or some longer.
enum class Lengths : std::uint8_t { kept, shrunk, grown };

// How a block is scanned, for the pairs, the switches and the tier:
// - translate: every text and every replacement one byte, without -w: a translation of byte
//   values in the block;
// - map_short, map_bytes, map_long: every text one byte, some replacement not, without -w: each
//   byte goes out as a text that a table gives; map_short where no replacement is longer than
//   two bytes and the processor compresses bytes, map_long where one is longer than 16;
// - lone_shrinking: a lone text of one or two bytes that its candidates hold whole, replaced by
//   no longer a text, the output kept in the block; lone_dropping the same for a match that only
//   drops a byte, without -w, which a block dense with matches packs by byte shuffles;
// - over, in_place, any: the pairs' replacements every one as long as its text (written over
//   the matches), none longer (the output kept in the block), or some longer (staged).
// The build without vectors (MS-DOS) has translate and any alone.
enum class Scan : std::uint8_t {
    translate,
    map_short,
    map_bytes,
    map_long,
    lone_shrinking,
    lone_dropping,
    over,
    in_place,
    any,
};

// One search text ready for a quick compare: its first bytes as one word.
struct SearchPlan {
    std::uint64_t head = 0;       // the first up to 8 bytes, as held (upper-cased under -i)
    std::uint64_t head_mask = 0;  // all ones over those bytes
    std::uint32_t whole_mask = 0;  // bit i for each of its bytes
    std::uint8_t length = 0;
};

// How the scan finds the next position where a match may begin. A lone search text: where its
// first byte and its rarest byte (`offset` bytes on) both stand. Several: where one of their
// first bytes stands, by memchr for one such byte value; for more than three, where the first
// three bytes may begin a text of one bucket, by byte shuffles where the processor has them, else
// position by position through the table of the first three bytes. The searches take 32 positions
// a step where the processor has AVX2, sixteen where it has SSE2.
enum class SkipKind { nothing, lone_text, one_byte, few_bytes, table };

struct Matcher {
    // The search texts as held (upper-cased under -i), whose bytes from 8 on are compared one by
    // one.
    std::array<std::array<unsigned char, max_text + 1>, max_pairs> texts{};
    std::array<std::uint16_t, 256> starts{};  // bit k: pair k may begin with this input byte
    // later[i - 1], bit k: pair k may have this byte at position i (i = 1, 2), any byte past its
    // end
    std::array<std::array<std::uint16_t, 256>, 2> later{};
    simd::BucketSets sets;  // the bytes of positions 0 to 2 by bucket, for the byte shuffle
    // The searches' tier: ssse3 and above shuffle bytes, avx2 takes candidates 32 positions a step,
    // avx512 by buckets 64 a step and the whole search by three-input logic, vbmi2 compresses
    // bytes and looks them up by value (the buckets' search then goes by byte values).
    Tier tier = Tier::plain;
    Scan scan = Scan::any;
    Lengths replaced = Lengths::kept;  // how the replacements' lengths stand to their texts'
    std::array<SearchPlan, max_pairs> plans{};
    std::uint16_t long_pairs = 0;  // bit k: pair k's text is longer than 8 bytes
    SkipKind skip = SkipKind::nothing;
    std::array<unsigned char, 3> bytes{};  // the first bytes sought; unused slots repeat one
    std::array<unsigned char, 2> rare{};   // a lone text: its rarest byte, in both cases under -i
    std::size_t offset = 0;                // a lone text: where its rarest byte stands
    // A lone text of one or two bytes is found whole by the vector searches' candidates, which
    // match_at then need not compare; `lone` is its pair.
    bool whole_candidates = false;
    std::size_t lone = 0;
    // A lone text of two different bytes replaced by one of them as it stands in the input (CR LF
    // by LF): a match only drops a byte, byte 0 or 1 of the text, and -1 when that is not so.
    int drops = -1;
    bool fold = false;
    bool word_rule = false;
    // refused[b]: under -w, a match followed or preceded by byte b is turned down (a byte of a
    // word).
    std::array<unsigned char, 256> refused{};
    std::uint16_t ends_in_word = 0;  // under -w, bit k: pair k's text ends in a byte of a word
    // Where the quick search's candidates come dense and most are no match, the scan may take the
    // positions where a text stands whole instead (see Candidates): not for a lone text that its
    // candidates hold whole already.
    bool whole_search = false;
    std::uint64_t lengths = 0;  // bit n for each length n of a search text
    // Under Scan::translate: `mapped` gives each byte's output, `changed` marks those a pair
    // replaces, and when there are at most three, `from` and `to` list them (unused slots repeat
    // the first).
    std::array<unsigned char, 256> mapped{};
    std::array<unsigned char, 256> changed{};
    std::array<unsigned char, 3> from{}, to{};
    int translated_values = 0;
};

// The tier named `name` ("plain", "ssse3", "avx2", "avx512" or "vbmi2"), or `otherwise` when it
// names none.
Tier processor_tier_named(std::string_view name, Tier otherwise);

// The highest tier that this processor has.
Tier processor_tier();

// Builds the matcher for the pair table and the -i and -w switches, with the searches of the
// processor's tier or of `cap`, whichever is lower; changes nothing.
Matcher build_matcher(const PairTable& pairs, const RunOptions& options,
                      Tier cap = Tier::vbmi2);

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

// True when the bytes from p, 32 of which lie inside the data, hold pair k's text: all its bytes
// compared at once, under a mask of its length.
inline bool whole_text_at(const Matcher& m, const unsigned char* data, std::size_t p,
                          std::size_t k) {
    simd::Bytes16 low = simd::load16(data + p), high = simd::load16(data + p + 16);
    if (m.fold) {
        low = simd::upper16(low);
        high = simd::upper16(high);
    }
    const unsigned char* text = m.texts[k].data();
    std::uint32_t same = simd::lanes_of(low == simd::load16(text)) |
                         simd::lanes_of(high == simd::load16(text + 16)) << 16;
    return (~same & m.plans[k].whole_mask) == 0;
}

// Bytes 8 and on of pair k's text, longer than 8 bytes, stand at p: all at once where the 32
// bytes from p lie inside the data, else one by one.
inline bool rest_matches(const Matcher& m, const unsigned char* data, std::size_t p,
                         std::size_t end, std::size_t k) {
    if (simd::vectors && end - p >= 32) return whole_text_at(m, data, p, k);
    return tail_matches(m, data + p, m.texts[k].data(), m.plans[k].length);
}

// The first byte in [from, to) equal to the one skip byte: the next 16 bytes looked at here, the
// rest by memchr, which is fast over long distances but costly to call for short ones.
inline std::size_t find_one(const Matcher& m, const unsigned char* data, std::size_t from,
                            std::size_t to) {
    // Without vectors memchr is the processor's own scan, as quick to start as this loop.
    std::size_t near = simd::vectors ? std::min(to, from + 16) : from;
    for (; from < near; ++from) {
        if (data[from] == m.bytes[0]) return from;
    }
    if (from == to) return to;
    const void* hit = std::memchr(data + from, m.bytes[0], to - from);
    return hit ? static_cast<std::size_t>(static_cast<const unsigned char*>(hit) - data) : to;
}

using simd::Bytes16;
using simd::lanes_of;
using simd::load16;
using simd::lowest_bit;
using simd::splat;

// Sixteen bytes at a time: the first lane that equals one of the two or three skip bytes.
inline std::size_t find_few(const Matcher& m, const unsigned char* data, std::size_t from,
                            std::size_t to) {
    unsigned char x = m.bytes[0], y = m.bytes[1], z = m.bytes[2];
    Bytes16 a = splat(x), b = splat(y), c = splat(z);
    for (; from + 16 <= to; from += 16) {
        Bytes16 v = load16(data + from);
        auto hits = (v == a) | (v == b) | (v == c);
        if (unsigned lanes = lanes_of(hits))
            return from + static_cast<std::size_t>(lowest_bit(lanes));
    }
    while (from < to && data[from] != x && data[from] != y && data[from] != z) ++from;
    return from;
}

// The positions where the lone text's first byte and its rarest byte both stand: sixteen
// positions per step while the bytes at `offset` lie inside the data, then one at a time.
inline std::size_t find_lone_text(const Matcher& m, const unsigned char* data, std::size_t from,
                                  std::size_t limit, std::size_t data_end) {
    Bytes16 f0 = splat(m.bytes[0]), f1 = splat(m.bytes[1]);
    Bytes16 r0 = splat(m.rare[0]), r1 = splat(m.rare[1]);
    for (; from < limit && from + m.offset + 16 <= data_end; from += 16) {
        Bytes16 first = load16(data + from), rare = load16(data + from + m.offset);
        auto hits = ((first == f0) | (first == f1)) & ((rare == r0) | (rare == r1));
        if (unsigned lanes = lanes_of(hits)) {
            return std::min(limit, from + static_cast<std::size_t>(lowest_bit(lanes)));
        }
    }
    for (; from < limit && from + m.offset < data_end; ++from) {
        unsigned char a = data[from], b = data[from + m.offset];
        if ((a == m.bytes[0] || a == m.bytes[1]) && (b == m.rare[0] || b == m.rare[1])) return from;
    }
    return limit;
}

// The pairs whose search text may begin at `at`, by its first three bytes.
inline unsigned pairs_at(const Matcher& m, const unsigned char* at) {
    return m.starts[at[0]] & m.later[0][at[1]] & m.later[1][at[2]];
}

// The next position whose byte and the two after it may begin a search text; the two bytes
// after the last one of a block are read too (they lie inside the input buffer), which can only
// add a position that match_at then turns down.
std::size_t find_two_bytes_shuffled(const Matcher& m, const unsigned char* data, std::size_t from,
                                    std::size_t to);

inline std::size_t find_two_bytes(const Matcher& m, const unsigned char* data, std::size_t from,
                                  std::size_t to) {
    if (m.tier >= Tier::ssse3) return find_two_bytes_shuffled(m, data, from, to);
    while (from < to && pairs_at(m, data + from) == 0) ++from;
    return from;
}

}  // namespace detail

// Candidates are found for this many positions at a time, into one bit each.
inline constexpr std::size_t candidate_stretch = 4096;
// How far past the last position of a stretch the search for candidates reads.
inline constexpr std::size_t candidate_reach = 34;

// Sets bit i % 64 of bits[i / 64] for each position i below `count` (a multiple of 64, at most
// candidate_stretch) of `data` where some search text may begin, and clears the others; reads
// `data` up to count + candidate_reach. No match begins at a position whose bit is clear.
void find_candidates(const Matcher& m, const unsigned char* data, std::size_t count,
                     std::uint64_t* bits);

// Under the word rule: clears the bit of each position of `count` (a multiple of 64) where every
// search text, whatever its bytes, would be followed by a byte of a word, which the rule turns
// down. Reads `data` up to count + 32.
void keep_word_ends(const Matcher& m, const unsigned char* data, std::size_t count,
                    std::uint64_t* bits);

// A second look at the positions of a dense stretch: each search text by the byte of it that is
// rarest in the input, where it would stand from the position; a position stays where one of
// them does.
using simd::RareBytes;

// Chooses, for each search text, its byte that is rarest in the `count` bytes of `data`.
void choose_rare_bytes(const Matcher& m, const unsigned char* data, std::size_t count,
                       RareBytes& rare);

// Fills `whole` for the matcher's texts and the word rule.
void build_whole_texts(const Matcher& m, simd::WholeTexts& whole);

// The candidates of a block's stretches one after another: the quick search's; where those come
// dense (texts that share most of their bytes over input made of those bytes), only those where,
// under -w, a text of some length may end, and where the rarest byte of some text stands; and
// where these still come dense and most of them turn out no match, the positions where a text
// stands whole and the word rule may take it, whose search costs the same per byte for any texts.
// The scan goes back to the quick search when that would give no more than twice the positions.
struct Candidates {
    std::array<std::uint64_t, candidate_stretch / 64> bits;
    // The marked positions of a stretch in order (see list), then those where a pair matched,
    // with their pairs; held only where there are vectors, the stretches' only users.
    static constexpr std::size_t listed = simd::vectors ? candidate_stretch + 32 : 0;
    std::array<std::uint16_t, listed> at;
    std::array<std::uint8_t, listed> pair;
    simd::WholeTexts whole;  // built at the first stretch that needs it
    bool built = false;
    bool exact = false;     // the next dense stretch takes the whole search
    RareBytes rare;
    // The rare bytes are chosen at the first dense stretch; where they leave one dense, the next
    // `rest` dense stretches go without them, and the one after that chooses them anew. Each time
    // in a row that they leave one dense, `rest` doubles, up to 64.
    bool chosen = false;
    int rest = 0;
    int backoff = 8;
    std::size_t quick = 0;  // the candidates of a dense stretch that the quick search decided

    // Forgets what the stretches of the file before learnt (the whole search's texts too, and the
    // flags and counts from `built` on), so that a new file starts as the first did.
    void start_file() {
        built = exact = chosen = false;
        rest = 0;
        backoff = 8;
        quick = 0;
    }

    // Marks the candidates of the `count` positions from `at` in `bits`, as find_candidates does,
    // and lists them (see list); gives how many.
    std::size_t find(const Matcher& m, const unsigned char* at, std::size_t count) {
        find_candidates(m, at, count, bits.data());
        quick = 0;
        // Counted before they are listed: a dense stretch's list would mostly be thrown away.
        if (!m.whole_search) return list(m, count);
        std::size_t marked = count_marked(m, count);
        if (marked * 16 <= count) return list(m, count);
        if (m.word_rule) {
            keep_word_ends(m, at, count, bits.data());
            marked = count_marked(m, count);
            if (marked * 16 <= count) return list(m, count);
        }
        if (rest > 0) {
            --rest;
        } else {
            if (!chosen) choose_rare_bytes(m, at, count, rare);
            chosen = true;
            if (m.tier >= Tier::avx2) {
                simd::keep_rare_bytes_wide(at, count, bits.data(), rare);
            } else {
                simd::keep_rare_bytes(at, count, bits.data(), rare);
            }
            marked = count_marked(m, count);
            if (marked * 16 <= count) {
                backoff = 8;
                return list(m, count);
            }
            chosen = false;
            rest = backoff;
            backoff = std::min(2 * backoff, 64);
        }
        if (!exact) {
            quick = marked;
            return list(m, count);
        }
        if (!built) build_whole_texts(m, whole);
        built = true;
        if (m.tier >= Tier::avx512) {
            simd::mark_whole_texts_ternary(whole, at, count, bits.data(), m.word_rule);
        } else if (m.tier >= Tier::avx2) {
            simd::mark_whole_texts_wide(whole, at, count, bits.data(), m.word_rule);
        } else {
            simd::mark_whole_texts(whole, at, count, bits.data(), m.word_rule);
        }
        std::size_t whole_marked = list(m, count);
        exact = 2 * whole_marked < marked;
        return whole_marked;
    }

    // Lists in `at` the positions marked in the `count` positions' bits, and gives how many. Four
    // are written from each word whatever it holds, the rest only where there are more, so that
    // the loop seldom waits on a branch that depends on the bits; by compression where the
    // processor has it.
    std::size_t list(const Matcher& m, std::size_t count) {
        if (m.tier >= Tier::vbmi2) return simd::list_marked(bits.data(), count / 64, at.data());
        std::size_t n = 0;
        for (std::size_t i = 0; i < count / 64; ++i) {
            // Four words without a mark are passed over at once, as most are in sparse input.
            if (i % 4 == 0 && i + 4 <= count / 64 &&
                (bits[i] | bits[i + 1] | bits[i + 2] | bits[i + 3]) == 0) {
                i += 3;
                continue;
            }
            std::uint64_t word = bits[i];
            std::size_t marked = popcount(word);
            auto base = static_cast<std::uint16_t>(64 * i);
            // Bit 63 set as well leaves the lowest set bit where it was, and makes a word that
            // is out of bits give a position, which lies past those counted.
            for (std::size_t j = 0; j < 4; ++j) {
                at[n + j] = static_cast<std::uint16_t>(
                    base + simd::lowest_bit(word | std::uint64_t{1} << 63));
                word &= word - 1;
            }
            for (std::size_t j = 4; j < marked; ++j) {
                at[n + j] = static_cast<std::uint16_t>(base + simd::lowest_bit(word));
                word &= word - 1;
            }
            n += marked;
        }
        return n;
    }

    std::size_t count_marked(const Matcher& m, std::size_t count) const {
        if (m.tier >= Tier::vbmi2) return simd::count_marked(bits.data(), count / 64);
        std::size_t marked = 0;
        for (std::size_t i = 0; i < count / 64; ++i) marked += popcount(bits[i]);
        return marked;
    }

    // After the stretch: `missed` of its candidates were no match.
    void missed(std::size_t count) { exact = exact || (quick > 0 && 2 * count > quick); }

    // Without a call to a library routine, which the processor's own count would need.
    static std::size_t popcount(std::uint64_t v) {
        v -= (v >> 1) & 0x5555555555555555ULL;
        v = (v & 0x3333333333333333ULL) + ((v >> 2) & 0x3333333333333333ULL);
        v = (v + (v >> 4)) & 0x0f0f0f0f0f0f0f0fULL;
        return static_cast<std::size_t>((v * 0x0101010101010101ULL) >> 56);
    }
};

// The first position q in [from, limit) where some search text may begin, or limit when there
// is none; `data_end` bounds the bytes that can be looked at. No match begins between `from`
// and q. Without vectors, a byte at a time through the first-byte index, one look-up per byte.
inline std::size_t find_candidate(const Matcher& m, const unsigned char* data, std::size_t from,
                                  std::size_t limit, std::size_t data_end) {
    if constexpr (!simd::vectors) {
        // A lone text's first byte, where -i gives it no second case, is one byte too.
        bool one_byte = m.skip == SkipKind::one_byte ||
                        (m.skip == SkipKind::lone_text && m.bytes[0] == m.bytes[1]);
        if (one_byte) return detail::find_one(m, data, from, limit);
        while (from < limit && m.starts[data[from]] == 0) ++from;
        return from;
    }
    switch (m.skip) {
    case SkipKind::nothing:
        return limit;
    case SkipKind::lone_text:
        return detail::find_lone_text(m, data, from, limit, data_end);
    case SkipKind::one_byte:
        return detail::find_one(m, data, from, limit);
    case SkipKind::few_bytes:
        return detail::find_few(m, data, from, limit);
    case SkipKind::table:
        return detail::find_two_bytes(m, data, from, limit);
    }
    return from;
}

// Translates `count` bytes into `out`, which may be `in`, and gives how many of them a pair
// replaced: 32 or sixteen bytes per step when at most three byte values change, else one table
// look-up per byte.
inline std::int64_t translate_bytes(const Matcher& m, unsigned char* out, const unsigned char* in,
                                    std::size_t count) {
    std::int64_t changes = 0;
    std::size_t i = 0;
    // Held in locals: a store through `out` could change the matcher, as far as the compiler
    // knows, and would have them loaded again at every step.
    using simd::Bytes16;
    using simd::splat;
    const Bytes16 f0 = splat(m.from[0]), t0 = splat(m.to[0]);
    const Bytes16 f1 = splat(m.from[1]), t1 = splat(m.to[1]);
    const Bytes16 f2 = splat(m.from[2]), t2 = splat(m.to[2]);
    if (m.tier >= Tier::avx2 && m.translated_values <= 3) {
        i = count & ~std::size_t{31};
        changes = simd::translate_wide(out, in, i, m.from, m.to);
    }
    while (simd::vectors && m.translated_values <= 3 && i + 16 <= count) {
        Bytes16 counts{};  // per lane, at most 255 steps before they are added up
        for (std::size_t steps = 0; steps < 255 && i + 16 <= count; ++steps, i += 16) {
            Bytes16 v = simd::load16(in + i);
            // Compared with the input bytes, never with a replacement already made.
            Bytes16 h0 = v == f0, h1 = v == f1, h2 = v == f2;
            Bytes16 result = (v & ~(h0 | h1 | h2)) | (t0 & h0) | (t1 & h1) | (t2 & h2);
            counts -= h0 | h1 | h2;
            std::memcpy(out + i, &result, 16);
        }
        for (int lane = 0; lane < 16; ++lane) changes += counts[lane];
    }
    for (; i < count; ++i) {
        unsigned char b = in[i];  // `out` may be `in`
        out[i] = m.mapped[b];
        changes += m.changed[b];
    }
    return changes;
}

// True when the word rule, if it is on, takes a match whose first byte after it is at `after` in
// data valid up to `end`: no byte of a word (letter, digit, '_') follows the match. The byte
// before it is each_match's to look at, which knows it across blocks.
inline bool word_rule_takes(bool word_rule, const unsigned char* data, std::size_t after,
                            std::size_t end) {
    return !word_rule || after >= end || !is_word_byte(data[after]);
}

// Pair `lone`, whose text of `length` bytes its candidate q holds whole, when the text ends
// within the data and the word rule takes it; else -1.
inline int lone_text_at(int lone, std::size_t length, bool word_rule, const unsigned char* data,
                        std::size_t q, std::size_t end) {
    std::size_t after = q + length;
    return after <= end && word_rule_takes(word_rule, data, after, end) ? lone : -1;
}

// The pair that decides at candidate position p of `data` (valid up to `end`, readable 8 bytes
// past p): the first in table order whose search text stands there, whether or not the word rule
// then accepts it. Gives its index, or -1 when no pair matched or the word rule rejected the
// match.
inline int match_at(const Matcher& m, const unsigned char* data, std::size_t p, std::size_t end) {
    if (m.whole_candidates) {
        return lone_text_at(static_cast<int>(m.lone), m.plans[m.lone].length, m.word_rule, data,
                            p, end);
    }
    unsigned candidates = detail::pairs_at(m, data + p);
    std::uint64_t head = detail::load_word(data + p);
    if (m.fold) head = detail::upper_word(head);
    while (candidates != 0) {
        int k = simd::lowest_bit(candidates);
        candidates &= candidates - 1;
        const SearchPlan& plan = m.plans[static_cast<std::size_t>(k)];
        if (plan.length > end - p || ((head ^ plan.head) & plan.head_mask) != 0) continue;
        if (plan.length > 8 &&
            !detail::rest_matches(m, data, p, end, static_cast<std::size_t>(k))) {
            continue;
        }
        return word_rule_takes(m.word_rule, data, p + plan.length, end) ? k : -1;
    }
    return -1;
}

// match_at for a candidate, with few branches on what the input holds: where the first three
// bytes leave one pair, of at most 8 bytes, and 40 bytes or more of the data lie from p, its
// first word is compared and, under the word rule, the byte after it looked up, without a branch
// on the outcome; every other candidate goes to match_at. The switches are known when it is built,
// so that a run without them spends nothing on them.
template <bool fold, bool word_rule>
__attribute__((always_inline)) inline int decide_as(const Matcher& m, const unsigned char* data,
                                                    std::size_t p, std::size_t end) {
    unsigned pairs = detail::pairs_at(m, data + p);
    // No pair at all gives the last one, whose compare then counts for nothing.
    auto k = static_cast<std::size_t>(simd::lowest_bit(pairs | 1u << (max_pairs - 1)));
    bool plain = ((pairs & (pairs - 1)) | (pairs & m.long_pairs)) != 0;
    if (plain | (end - p < 40)) [[unlikely]] {
        return match_at(m, data, p, end);
    }
    const SearchPlan& plan = m.plans[k];
    std::uint64_t head = detail::load_word(data + p);
    if constexpr (fold) head = detail::upper_word(head);
    // All ones where the pair is turned down, kept out of branches: an outcome of the input.
    int missed = (((head ^ plan.head) & plan.head_mask) != 0) | (pairs == 0);
    if constexpr (word_rule) missed |= m.refused[data[p + plan.length]] != 0;
    return static_cast<int>(k) | -missed;
}

// decide_as for the matcher's switches.
inline int decide_at(const Matcher& m, const unsigned char* data, std::size_t p, std::size_t end) {
    if (m.fold) {
        return m.word_rule ? decide_as<true, true>(m, data, p, end)
                           : decide_as<true, false>(m, data, p, end);
    }
    return m.word_rule ? decide_as<false, true>(m, data, p, end)
                       : decide_as<false, false>(m, data, p, end);
}

}  // namespace quillo
