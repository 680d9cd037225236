// The matcher's searches at each step width the processor offers: the plain one, sixteen
// positions with byte shuffles, 32 with AVX2. The engine on this machine takes the widest, so
// the others are checked here against it: the same candidates where the rule is the same, never
// a match left out, and the same translation.
#include "replace/matcher.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "replace/replace.h"
#include "tests/reference_rewrite.h"

namespace {

using quillo::Matcher;
using quillo::SkipKind;
using quillo::test::Random;

// Bytes from a small alphabet that the search texts share, and now and then any byte.
std::string random_text(Random& r, std::size_t n) {
    static const std::string_view alphabet = "abAB \r\n";
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        s +=
            r.below(10) == 0 ? static_cast<char>(r.below(256)) : alphabet[r.below(alphabet.size())];
        if (s.back() == 0) s.back() = 'x';
    }
    return s;
}

Matcher random_matcher(Random& r) {
    quillo::Run run;
    run.options.ignore_case = r.below(2);
    run.options.word_rule = r.below(2);
    std::vector<quillo::test::Pair> pairs;
    std::size_t count = r.below(3) == 0 ? 1 : 1 + r.below(15);
    for (std::size_t k = 0; k < count; ++k) {
        pairs.push_back(
            {random_text(r, 1 + r.below(r.below(4) == 0 ? 32 : 4)), random_text(r, r.below(3))});
    }
    quillo::test::store_pairs(run, pairs);
    return quillo::build_matcher(run.pairs, run.options);
}

constexpr std::size_t stretch = quillo::candidate_stretch;
using Bits = std::array<std::uint64_t, stretch / 64>;

Bits candidates(const Matcher& m, const unsigned char* data) {
    Bits bits{};
    quillo::find_candidates(m, data, stretch, bits.data());
    return bits;
}

bool marked(const Bits& bits, std::size_t i) { return (bits[i / 64] >> (i % 64) & 1) != 0; }

TEST(Candidates, EveryStepWidthMarksEveryMatchAndTheWideStepsAgree) {
    Matcher host = quillo::build_matcher({}, {});
    if (!host.shuffles) GTEST_SKIP() << "the processor has no byte shuffle";
    Random r{0x5eed};
    for (int i = 0; i < 400; ++i) {
        Matcher m = random_matcher(r);
        std::string input = random_text(r, stretch + quillo::candidate_reach + 64);
        const auto* data = reinterpret_cast<const unsigned char*>(input.data());
        SCOPED_TRACE("case " + std::to_string(i));
        Matcher narrow = m, plain = m, oracle = m;
        narrow.wide = false;
        // A lone short text is taken from its candidates unseen; the oracle compares it.
        oracle.whole_candidates = false;
        plain.wide = plain.shuffles = false;
        Bits by_narrow = candidates(narrow, data), by_plain = candidates(plain, data);
        // The plain step marks by the table of the first three bytes, the others by buckets.
        if (m.skip != SkipKind::table) {
            EXPECT_EQ(by_narrow, by_plain);
        }
        if (m.wide) {
            EXPECT_EQ(candidates(m, data), by_narrow);
        }
        for (std::size_t p = 0; p < stretch; ++p) {
            if (quillo::match_at(oracle, data, p, input.size()) < 0) continue;
            ASSERT_TRUE(marked(by_narrow, p) && marked(by_plain, p)) << "match at " << p;
        }
    }
}

TEST(Translation, EveryStepWidthGivesTheSameBytesAndCount) {
    quillo::Run run;
    quillo::test::store_pairs(run, {{"e", "E"}, {"\r", "\n"}, {"\xff", "a"}});
    Matcher m = quillo::build_matcher(run.pairs, run.options);
    ASSERT_TRUE(m.translates);
    Random r{99};
    for (std::size_t length : {0u, 15u, 31u, 32u, 33u, 1000u, 4099u}) {
        std::string input = random_text(r, length) + "e\r\xff";
        std::string narrow_out = input, wide_out = input;
        Matcher narrow = m;
        narrow.wide = false;
        auto* in = reinterpret_cast<const unsigned char*>(input.data());
        std::int64_t narrow_changes = quillo::translate_bytes(
            narrow, reinterpret_cast<unsigned char*>(narrow_out.data()), in, input.size());
        std::int64_t wide_changes = quillo::translate_bytes(
            m, reinterpret_cast<unsigned char*>(wide_out.data()), in, input.size());
        SCOPED_TRACE("length " + std::to_string(input.size()));
        EXPECT_EQ(wide_out, narrow_out);
        EXPECT_EQ(wide_changes, narrow_changes);
        EXPECT_GE(narrow_changes, 3);
    }
}

}  // namespace
