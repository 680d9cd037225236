// The matcher of the rewriting engine: its construction from the pair table, and the fast
// search for the next position where a search text may begin.
#include "replace/matcher.h"

#include <algorithm>
#include <string_view>

namespace quillo {
namespace {

// How rare a byte is in ordinary text, roughly: 0 for the most common. A lone search text is
// sought by its rarest byte, so that the scan stops at few false candidates.
int rarity(unsigned char b) {
    constexpr std::string_view letters = "etaoinshrdlcumwfgypbvkjxqz";
    if (b == ' ') return 0;
    std::size_t at = letters.find(static_cast<char>(b | 0x20));
    if (at != std::string_view::npos) return 1 + static_cast<int>(at) + (b < 'a' ? 20 : 0);
    if (b == '\n' || b == ',' || b == '.') return 10;
    if (b >= '0' && b <= '9') return 30;
    if (b >= 32 && b < 127) return 40;
    return 50;
}

// Sets `into` to the byte values that can stand where a text holds `b`: under -i an upper-case
// letter also stands for its lower case; otherwise the value is repeated.
template <std::size_t n>
void set_both_cases(const Matcher& m, std::array<unsigned char, n>& into, unsigned char b) {
    into.fill(b);
    if (m.fold && b >= 'A' && b <= 'Z') into[1] = static_cast<unsigned char>(b + 32);
}

// A lone search text is sought by its first byte and its rarest other byte together.
void choose_lone_text(Matcher& m, int k) {
    const auto& text = m.texts[static_cast<std::size_t>(k)];
    std::size_t length = m.plans[static_cast<std::size_t>(k)].length;
    for (std::size_t i = 1; i < length; ++i) {
        if (m.offset == 0 || rarity(text[i]) > rarity(text[m.offset])) m.offset = i;
    }
    set_both_cases(m, m.bytes, text[0]);
    set_both_cases(m, m.rare, text[m.offset]);
    m.skip = SkipKind::lone_text;
    // The vector searches look at both bytes; the plain one, without vectors, at the first only.
    m.whole_candidates = simd::vectors && length <= 2;
    m.lone = static_cast<std::size_t>(k);
}

// A lone two-byte text whose replacement is one of its bytes, a byte that has no other case
// under -i, so that it stands in the input as in the replacement.
void choose_drop(Matcher& m, const PairTable& pairs, std::size_t k) {
    const auto& text = m.texts[k];
    if (m.plans[k].length != 2 || pairs.replacement_length[k] != 1 || text[0] == text[1]) return;
    for (int kept = 0; kept < 2; ++kept) {
        unsigned char b = text[static_cast<std::size_t>(kept)];
        if (pairs.replacement[k][0] == b && !(m.fold && b >= 'A' && b <= 'Z')) m.drops = 1 - kept;
    }
}

// Several search texts are sought by the byte values with which they begin.
void choose_first_bytes(Matcher& m) {
    std::size_t values = 0;
    for (std::size_t b = 0; b < 256; ++b) {
        if (m.starts[b] == 0) continue;
        if (values < m.bytes.size()) m.bytes[values] = static_cast<unsigned char>(b);
        ++values;
    }
    for (std::size_t i = values; i < m.bytes.size(); ++i) m.bytes[i] = m.bytes[0];
    m.skip = values == 1 ? SkipKind::one_byte : values <= 3 ? SkipKind::few_bytes : SkipKind::table;
}

// Puts the live pairs into the eight buckets of the shuffle, in the order of their texts, so
// that the texts of a bucket are alike and let few other byte values pass: bucket[k] is pair k's.
std::array<unsigned, max_pairs> choose_buckets(const Matcher& m, int count) {
    auto text = [&m](int k) {
        auto index = static_cast<std::size_t>(k);
        return std::string_view(reinterpret_cast<const char*>(m.texts[index].data()),
                                m.plans[index].length);
    };
    int live = 0;
    for (int k = 0; k < count; ++k) live += m.plans[static_cast<std::size_t>(k)].length > 0;
    std::array<unsigned, max_pairs> bucket{};
    for (int k = 0; k < count; ++k) {
        int rank = 0;
        for (int j = 0; j < count; ++j) {
            if (m.plans[static_cast<std::size_t>(j)].length == 0) continue;
            rank += text(j) < text(k) || (text(j) == text(k) && j < k);
        }
        bucket[static_cast<std::size_t>(k)] = static_cast<unsigned>(rank * 8 / std::max(live, 1));
    }
    return bucket;
}

// Adds the byte value to bucket `b` of the shuffle's tables for position i.
void add_to_bucket(simd::BucketSets& sets, std::size_t i, unsigned b, unsigned char value) {
    sets.low[i][value & 15] |= static_cast<unsigned char>(1u << b);
    sets.high[i][value >> 4] |= static_cast<unsigned char>(1u << b);
    sets.by_value[i][value & 127] |= static_cast<unsigned char>(1u << b);
}

// Marks the bytes that pair k's text can have at positions 0 to 2, under -i both cases of a
// letter and every byte past its end (a text is never empty at position 0): in `starts` and
// `later`, and in the shuffle's tables for its bucket.
void mark_bytes(Matcher& m, const unsigned char* text, std::size_t length, int k, unsigned bucket) {
    for (std::size_t i = 0; i <= 2; ++i) {
        for (int b = 0; b < 256; ++b) {
            auto input = static_cast<unsigned char>(b);
            if (length > i && (m.fold ? upper(input) : input) != text[i]) continue;
            auto& table = i == 0 ? m.starts : m.later[i - 1];
            table[input] |= static_cast<std::uint16_t>(1u << k);
            add_to_bucket(m.sets, i, bucket, input);
        }
    }
}

// The translation of byte values where every pair replaces one byte by one: the first pair in
// table order that holds a byte decides it.
void choose_translation(Matcher& m, const PairTable& pairs) {
    for (std::size_t b = 0; b < 256; ++b) {
        m.mapped[b] = static_cast<unsigned char>(b);
        if (m.starts[b] == 0) continue;
        auto k = static_cast<std::size_t>(simd::lowest_bit(std::uint32_t{m.starts[b]}));
        m.mapped[b] = pairs.replacement[k][0];
        m.changed[b] = 1;
        if (m.translated_values < 3) {
            m.from[static_cast<std::size_t>(m.translated_values)] = static_cast<unsigned char>(b);
            m.to[static_cast<std::size_t>(m.translated_values)] = m.mapped[b];
        }
        ++m.translated_values;
    }
    for (auto j = static_cast<std::size_t>(std::min(m.translated_values, 3)); j < 3; ++j) {
        m.from[j] = m.from[0];
        m.to[j] = m.to[0];
    }
}

Lengths lengths_of(const Matcher& m, const PairTable& pairs) {
    Lengths lengths = Lengths::kept;
    for (int k = 0; k < pairs.count; ++k) {
        auto index = static_cast<std::size_t>(k);
        std::size_t length = m.plans[index].length, replaced = pairs.replacement_length[index];
        if (length == 0 || replaced == length) continue;
        if (replaced > length) return Lengths::grown;
        lengths = Lengths::shrunk;
    }
    return lengths;
}

// The scan for the pairs, the switches and the tier, once the rest of the matcher is built.
Scan choose_scan(const Matcher& m, const PairTable& pairs, int live_pairs) {
    bool byte_texts = live_pairs > 0 && !m.word_rule;
    std::size_t longest = 0;
    for (int k = 0; k < pairs.count; ++k) {
        auto index = static_cast<std::size_t>(k);
        byte_texts = byte_texts && pairs.search_length[index] <= 1;
        longest = std::max<std::size_t>(longest, pairs.replacement_length[index]);
    }
    if (byte_texts && m.replaced == Lengths::kept) return Scan::translate;
    if (!simd::vectors) return Scan::any;
    if (byte_texts) {
        if (m.tier >= Tier::vbmi2 && longest <= 2) return Scan::map_short;
        return longest > 16 ? Scan::map_long : Scan::map_bytes;
    }
    if (m.whole_candidates && m.replaced != Lengths::grown) {
        // Packing looks at no byte around a match, which the word rule needs.
        bool packs = m.drops >= 0 && m.tier >= Tier::ssse3 && !m.word_rule;
        return packs ? Scan::lone_dropping : Scan::lone_shrinking;
    }
    switch (m.replaced) {
    case Lengths::kept:
        return Scan::over;
    case Lengths::shrunk:
        return Scan::in_place;
    case Lengths::grown:
        break;
    }
    return Scan::any;
}

}  // namespace

namespace detail {
namespace {

// Sixteen lanes equal to `a` or `b`.
inline Bytes16 either(Bytes16 v, unsigned char a, unsigned char b) {
    return (v == splat(a)) | (v == splat(b));
}

// Bits for 64 positions, four steps of sixteen: `hits` gives the lanes of one step.
template <typename Hits>
inline std::uint64_t bits_of_64(const unsigned char* at, Hits hits) {
    std::uint64_t bits = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        bits |= static_cast<std::uint64_t>(lanes_of(hits(at + 16 * i))) << (16 * i);
    }
    return bits;
}

void lone_text_candidates(const Matcher& m, const unsigned char* data, std::size_t count,
                          std::uint64_t* bits) {
    for (std::size_t i = 0; i < count; i += 64) {
        bits[i / 64] = bits_of_64(data + i, [&m](const unsigned char* at) {
            return either(load16(at), m.bytes[0], m.bytes[1]) &
                   either(load16(at + m.offset), m.rare[0], m.rare[1]);
        });
    }
}

void first_byte_candidates(const Matcher& m, const unsigned char* data, std::size_t count,
                           std::uint64_t* bits) {
    for (std::size_t i = 0; i < count; i += 64) {
        bits[i / 64] = bits_of_64(data + i, [&m](const unsigned char* at) {
            Bytes16 v = load16(at);
            return either(v, m.bytes[0], m.bytes[1]) | (v == splat(m.bytes[2]));
        });
    }
}

// Position by position through the three-byte table, where the processor has no byte shuffle.
void table_candidates(const Matcher& m, const unsigned char* data, std::size_t count,
                      std::uint64_t* bits) {
    for (std::size_t i = 0; i < count; i += 64) {
        std::uint64_t word = 0;
        for (std::size_t j = 0; j < 64; ++j) {
            if (pairs_at(m, data + i + j) != 0) word |= std::uint64_t{1} << j;
        }
        bits[i / 64] = word;
    }
}

}  // namespace

// The three bytes are each in their set; together they may still begin no text.
std::size_t find_two_bytes_shuffled(const Matcher& m, const unsigned char* data, std::size_t from,
                                    std::size_t to) {
    return simd::find_in_sets(m.sets, data, from, to,
                              [&m](const unsigned char* at) { return pairs_at(m, at) != 0; });
}

}  // namespace detail

namespace {

// find_candidates 32 positions a step.
void wide_candidates(const Matcher& m, const unsigned char* data, std::size_t count,
                     std::uint64_t* bits) {
    switch (m.skip) {
    case SkipKind::nothing:
        std::fill_n(bits, count / 64, 0);
        return;
    case SkipKind::lone_text:
        return simd::mark_two_bytes_wide(data, count, bits, m.bytes[0], m.bytes[1], m.offset,
                                         m.rare[0], m.rare[1]);
    case SkipKind::one_byte:
    case SkipKind::few_bytes:
        return simd::mark_bytes_wide(data, count, bits, m.bytes[0], m.bytes[1], m.bytes[2]);
    case SkipKind::table:
        if (m.tier >= Tier::vbmi2) return simd::mark_in_value_sets(m.sets, data, count, bits);
        if (m.tier >= Tier::avx512) return simd::mark_in_sets_64(m.sets, data, count, bits);
        return simd::mark_in_sets_wide(m.sets, data, count, bits);
    }
}

}  // namespace

void find_candidates(const Matcher& m, const unsigned char* data, std::size_t count,
                     std::uint64_t* bits) {
    if (m.tier >= Tier::avx2) return wide_candidates(m, data, count, bits);
    switch (m.skip) {
    case SkipKind::nothing:
        std::fill_n(bits, count / 64, 0);
        return;
    case SkipKind::lone_text:
        return detail::lone_text_candidates(m, data, count, bits);
    case SkipKind::one_byte:
    case SkipKind::few_bytes:
        return detail::first_byte_candidates(m, data, count, bits);
    case SkipKind::table:
        // The three bytes each in their set; together they may still begin no text, which
        // match_at then tells.
        if (m.tier >= Tier::ssse3) return simd::mark_in_sets(m.sets, data, count, bits);
        return detail::table_candidates(m, data, count, bits);
    }
}

void keep_word_ends(const Matcher& m, const unsigned char* data, std::size_t count,
                    std::uint64_t* bits) {
    // Bit i of `word`: position i holds a byte of a word; one word more for the bytes past
    // `count` that the texts reach.
    std::array<std::uint64_t, candidate_stretch / 64 + 1> word;
    simd::mark_word_bytes(data, count + 32, word.data());
    for (std::size_t i = 0; i < count / 64; ++i) {
        std::uint64_t taken = 0;
        for (std::uint64_t left = m.lengths; left != 0; left &= left - 1) {
            auto n = static_cast<unsigned>(simd::lowest_bit(left));
            taken |= ~(word[i] >> n | word[i + 1] << (64 - n));
        }
        bits[i] &= taken;
    }
}

void choose_rare_bytes(const Matcher& m, const unsigned char* data, std::size_t count,
                       RareBytes& rare) {
    // The first 1024 bytes tell which are rare well enough, counted four ways, so that a count
    // seldom waits for the one before it, as it would in input made of one byte.
    std::array<std::array<std::uint16_t, 256>, 4> ways{};
    count = std::min<std::size_t>(count, 1024);
    for (std::size_t i = 0; i + 4 <= count; i += 4) {
        for (std::size_t j = 0; j < 4; ++j) ++ways[j][data[i + j]];
    }
    std::array<std::uint32_t, 256> seen{};
    for (std::size_t b = 0; b < 256; ++b) {
        seen[b] = std::uint32_t{ways[0][b]} + ways[1][b] + ways[2][b] + ways[3][b];
    }
    rare.count = 0;
    for (std::size_t k = 0; k < m.plans.size(); ++k) {
        std::size_t length = m.plans[k].length;
        if (length == 0) continue;
        std::size_t j = rare.count++;
        std::uint32_t fewest = ~std::uint32_t{0};
        // Under -i a text holds upper case, and its lower case stands for it too; of bytes seen
        // as often, the last, furthest from the bytes that the quick search looked at.
        for (std::size_t i = 0; i < length; ++i) {
            unsigned char b = m.texts[k][i];
            auto other = static_cast<unsigned char>(m.fold && b >= 'A' && b <= 'Z' ? b + 32 : b);
            std::uint32_t times = seen[b] + (other != b ? seen[other] : 0);
            if (times > fewest) continue;
            fewest = times;
            rare.at[j] = static_cast<unsigned char>(i);
            rare.first[j] = b;
            rare.second[j] = other;
        }
    }
    // The offsets at which more than two values are sought, as sets.
    rare.sets = 0;
    rare.in_set.fill(false);
    for (std::size_t j = 0; j < rare.count; ++j) {
        std::array<unsigned char, 16> low{};
        std::size_t values = 0;
        for (std::size_t i = j; i < rare.count; ++i) {
            if (rare.in_set[i] || rare.at[i] != rare.at[j]) continue;
            for (unsigned char v : {rare.first[i], rare.second[i]}) {
                auto bit = static_cast<unsigned char>(1u << (v >> 4 & 7));
                values += (low[v & 15] & bit) == 0;
                low[v & 15] |= bit;
            }
        }
        if (rare.in_set[j] || values <= 2) continue;
        for (std::size_t i = j; i < rare.count; ++i) rare.in_set[i] |= rare.at[i] == rare.at[j];
        rare.set_at[rare.sets] = rare.at[j];
        rare.set_low[rare.sets++] = low;
    }
}

void build_whole_texts(const Matcher& m, simd::WholeTexts& whole) {
    if constexpr (simd::vectors) {
        for (auto& row : whole.rows) row.fill(0);
        whole.last.fill(0);
        for (std::size_t k = 0; k < m.plans.size(); ++k) {
            std::size_t n = m.plans[k].length;
            if (n == 0) continue;
            whole.last[k] = std::uint32_t{1} << (32 - n);
            for (std::size_t i = 0; i < n; ++i) {
                // Under -i the texts are held upper-cased, and a lower-case letter matches too.
                unsigned char b = m.texts[k][n - 1 - i];
                std::uint32_t bit = std::uint32_t{1} << (32 - n + i);
                whole.rows[b][k] |= bit;
                if (m.fold && b >= 'A' && b <= 'Z') whole.rows[b + 32][k] |= bit;
            }
        }
        for (std::size_t b = 0; b < 256; ++b) {
            bool refused = m.word_rule && is_word_byte(static_cast<unsigned char>(b));
            whole.after[b] = refused ? 0 : ~std::uint32_t{0};
        }
    }
}

Tier processor_tier_named(std::string_view name, Tier otherwise) {
    constexpr std::array<std::string_view, 5> names = {"plain", "ssse3", "avx2", "avx512", "vbmi2"};
    for (std::size_t t = 0; t < names.size(); ++t) {
        if (name == names[t]) return static_cast<Tier>(t);
    }
    return otherwise;
}

Tier processor_tier() {
    if (!simd::has_byte_shuffle()) return Tier::plain;
    if (!simd::has_avx2()) return Tier::ssse3;
    if (!simd::has_avx512_bytes()) return Tier::avx2;
    if (!simd::has_byte_compress()) return Tier::avx512;
    return Tier::vbmi2;
}

Matcher build_matcher(const PairTable& pairs, const RunOptions& options, Tier cap) {
    Matcher m;
    m.fold = options.ignore_case;
    m.word_rule = options.word_rule;
    for (std::size_t b = 0; b < 256; ++b) {
        m.refused[b] = m.word_rule && is_word_byte(static_cast<unsigned char>(b));
    }
    m.texts = pairs.search;
    int live_pairs = 0, last_live = 0;
    for (int k = 0; k < pairs.count; ++k) {
        auto index = static_cast<std::size_t>(k);
        m.plans[index].length = pairs.search_length[index];
    }
    std::array<unsigned, max_pairs> bucket = choose_buckets(m, pairs.count);
    for (int k = 0; k < pairs.count; ++k) {
        auto index = static_cast<std::size_t>(k);
        const auto& text = m.texts[index];
        SearchPlan& plan = m.plans[index];
        if (plan.length == 0) continue;
        std::array<unsigned char, 8> mask{};
        for (std::size_t i = 0; i < std::min<std::size_t>(plan.length, 8); ++i) mask[i] = 0xff;
        plan.head = detail::load_word(text.data());
        std::memcpy(&plan.head_mask, mask.data(), 8);
        plan.head &= plan.head_mask;
        plan.whole_mask =
            plan.length >= 32 ? ~std::uint32_t{0} : (std::uint32_t{1} << plan.length) - 1;
        mark_bytes(m, text.data(), plan.length, k, bucket[index]);
        m.lengths |= std::uint64_t{1} << plan.length;
        if (plan.length > 8) m.long_pairs |= static_cast<std::uint16_t>(1u << k);
        if (m.refused[text[plan.length - 1u]]) m.ends_in_word |= static_cast<std::uint16_t>(1u << k);
        ++live_pairs;
        last_live = k;
    }
    if (live_pairs == 1) {
        choose_lone_text(m, last_live);
        choose_drop(m, pairs, static_cast<std::size_t>(last_live));
    }
    if (live_pairs > 1) choose_first_bytes(m);
    m.whole_search = simd::vectors && live_pairs > 0 && !m.whole_candidates;
    m.tier = std::min(cap, processor_tier());
    m.replaced = lengths_of(m, pairs);
    m.scan = choose_scan(m, pairs, live_pairs);
    if (m.scan == Scan::translate) choose_translation(m, pairs);
    return m;
}

}  // namespace quillo
