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
void choose_lone_text(Matcher& m, const Run& run, int k) {
    const auto& text = run.pairs.search[static_cast<std::size_t>(k)];
    std::size_t length = m.plans[static_cast<std::size_t>(k)].length;
    for (std::size_t i = 1; i < length; ++i) {
        if (m.offset == 0 || rarity(text[i]) > rarity(text[m.offset])) m.offset = i;
    }
    set_both_cases(m, m.bytes, text[0]);
    set_both_cases(m, m.rare, text[m.offset]);
    m.skip = SkipKind::lone_text;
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

// Marks the byte pairs with which the text can begin: under -i both cases of a letter, and any
// second byte after a text of one byte.
void mark_two_bytes(Matcher& m, const unsigned char* text, std::size_t length) {
    std::array<unsigned char, 2> first, second;
    set_both_cases(m, first, text[0]);
    set_both_cases(m, second, text[length > 1 ? 1 : 0]);
    for (unsigned char a : first) {
        for (int b = 0; b < 256; ++b) {
            auto next = static_cast<unsigned char>(b);
            if (length > 1 && next != second[0] && next != second[1]) continue;
            std::size_t pair = a | static_cast<std::size_t>(next) << 8;
            m.two_bytes[pair >> 6] |= std::uint64_t{1} << (pair & 63);
        }
    }
}

// Byte-for-byte pairs without -w: the first pair in table order that holds a byte decides it.
void choose_translation(Matcher& m, const Run& run) {
    for (int k = 0; k < run.pairs.count; ++k) {
        auto index = static_cast<std::size_t>(k);
        if (run.pairs.search_length[index] == 0) continue;
        if (run.pairs.search_length[index] != 1 || run.pairs.replacement_length[index] != 1) return;
    }
    for (std::size_t b = 0; b < 256; ++b) {
        m.mapped[b] = static_cast<unsigned char>(b);
        if (m.starts[b] == 0) continue;
        auto k = static_cast<std::size_t>(__builtin_ctz(m.starts[b]));
        m.mapped[b] = run.pairs.replacement[k][0];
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
    m.translates = !m.word_rule;
}

}  // namespace

Matcher build_matcher(const Run& run) {
    Matcher m;
    m.fold = run.options.ignore_case != 0;
    m.word_rule = run.options.word_rule != 0;
    int live_pairs = 0, last_live = 0;
    for (int k = 0; k < run.pairs.count; ++k) {
        auto index = static_cast<std::size_t>(k);
        const auto& text = run.pairs.search[index];
        SearchPlan& plan = m.plans[index];
        plan.length = run.pairs.search_length[index];
        if (plan.length == 0) continue;
        std::array<unsigned char, 8> mask{};
        for (std::size_t i = 0; i < std::min<std::size_t>(plan.length, 8); ++i) mask[i] = 0xff;
        plan.head = detail::load_word(text.data());
        std::memcpy(&plan.head_mask, mask.data(), 8);
        plan.head &= plan.head_mask;
        for (int b = 0; b < 256; ++b) {
            auto input = static_cast<unsigned char>(b);
            if ((m.fold ? upper(input) : input) == text[0]) m.starts[input] |= 1u << k;
        }
        mark_two_bytes(m, text.data(), plan.length);
        ++live_pairs;
        last_live = k;
    }
    if (live_pairs == 1) choose_lone_text(m, run, last_live);
    if (live_pairs > 1) choose_first_bytes(m);
    if (live_pairs > 0) choose_translation(m, run);
    return m;
}

}  // namespace quillo
