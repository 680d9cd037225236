// The matcher of the rewriting engine: its construction from the pair table, and the fast
// search for the next position where a search text may begin.
#include "replace/matcher.h"

#include <algorithm>
#include <string_view>

namespace quillo {
namespace {

// How often a byte stands in ordinary text, roughly: 0 for the most common. The single search
// text is sought by its byte that scores lowest, so that the scan stops at few false candidates.
int commonness(unsigned char b) {
    constexpr std::string_view letters = "etaoinshrdlcumwfgypbvkjxqz";
    if (b == ' ') return 0;
    std::size_t at = letters.find(static_cast<char>(b | 0x20));
    if (at != std::string_view::npos) return 1 + static_cast<int>(at) + (b < 'a' ? 20 : 0);
    if (b == '\n' || b == ',' || b == '.') return 10;
    if (b >= '0' && b <= '9') return 30;
    if (b >= 32 && b < 127) return 40;
    return 50;
}

// Adds the byte values that can stand where the text holds `b`: under -i an upper-case letter
// also stands for its lower case.
void add_skip_bytes(Matcher& m, unsigned char b) {
    m.bytes[static_cast<std::size_t>(m.byte_count++)] = b;
    if (m.fold && b >= 'A' && b <= 'Z') {
        m.bytes[static_cast<std::size_t>(m.byte_count++)] = static_cast<unsigned char>(b + 32);
    }
}

// The skip kind for the byte values gathered; unused slots repeat the first value.
void finish_skip(Matcher& m) {
    m.skip = m.byte_count == 1 ? SkipKind::one_byte : SkipKind::few_bytes;
    for (auto i = static_cast<std::size_t>(m.byte_count); i < m.bytes.size(); ++i) {
        m.bytes[i] = m.bytes[0];
    }
}

// Chooses how the scan skips: by the rarest byte of a lone search text, by the first bytes of
// several, or by the table when more than three byte values begin a search text.
void choose_skip(Matcher& m, const Run& run, int live_pairs, int last_live) {
    if (live_pairs == 0) return;
    if (live_pairs == 1) {
        const auto& text = run.pairs.search[static_cast<std::size_t>(last_live)];
        std::size_t length = m.plans[static_cast<std::size_t>(last_live)].length;
        for (std::size_t i = 1; i < length; ++i) {
            if (commonness(text[i]) < commonness(text[m.offset])) m.offset = i;
        }
        add_skip_bytes(m, text[m.offset]);
        finish_skip(m);
        return;
    }
    int values = 0;
    for (std::uint16_t s : m.starts) values += s != 0 ? 1 : 0;
    if (values > 3) {
        m.skip = SkipKind::table;
        return;
    }
    for (std::size_t b = 0; b < 256; ++b) {
        if (m.starts[b] == 0) continue;
        m.bytes[static_cast<std::size_t>(m.byte_count++)] = static_cast<unsigned char>(b);
    }
    finish_skip(m);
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
        ++live_pairs;
        last_live = k;
    }
    choose_skip(m, run, live_pairs, last_live);
    return m;
}

}  // namespace quillo
