// The matcher's searches at each step width the processor offers: the plain one, sixteen
// positions with byte shuffles, 32 with AVX2, 64 with AVX-512 by halves of bytes or by their
// values. The engine on this machine takes the widest, so the others are checked here against
// it: the same candidates where the rule is the same, never a match left out, and the same
// translation.
#include "replace/matcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "replace/replace.h"
#include "tests/reference_rewrite.h"

namespace {

using quillo::Matcher;
using quillo::SkipKind;
using quillo::Tier;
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

Matcher random_matcher(Random& r, std::vector<quillo::test::Pair>& pairs) {
    quillo::Run run;
    run.options.ignore_case = r.below(2);
    run.options.word_rule = r.below(2);
    pairs.clear();
    std::size_t count = r.below(3) == 0 ? 1 : 1 + r.below(15);
    for (std::size_t k = 0; k < count; ++k) {
        pairs.push_back(
            {random_text(r, 1 + r.below(r.below(4) == 0 ? 32 : 4)), random_text(r, r.below(3))});
    }
    quillo::test::store_pairs(run, pairs);
    return quillo::build_matcher(run.pairs, run.options, run.tier_cap);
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
    if (host.tier < Tier::ssse3) GTEST_SKIP() << "the processor has no byte shuffle";
    Random r{0x5eed};
    for (int i = 0; i < 400; ++i) {
        std::vector<quillo::test::Pair> pairs;
        Matcher m = random_matcher(r, pairs);
        std::string input = random_text(r, stretch + quillo::candidate_reach + 64);
        const auto* data = reinterpret_cast<const unsigned char*>(input.data());
        SCOPED_TRACE("case " + std::to_string(i));
        Matcher narrow = m, plain = m, oracle = m;
        narrow.tier = std::min(m.tier, Tier::ssse3);
        // A lone short text is taken from its candidates unseen; the oracle compares it.
        oracle.whole_candidates = false;
        plain.tier = Tier::plain;
        Bits by_narrow = candidates(narrow, data), by_plain = candidates(plain, data);
        // The plain step marks by the table of the first three bytes, the others by buckets.
        if (m.skip != SkipKind::table) {
            EXPECT_EQ(by_narrow, by_plain);
        }
        if (m.tier >= Tier::avx2) {
            Matcher wide = m, widest = m;
            wide.tier = Tier::avx2;
            widest.tier = std::min(m.tier, Tier::avx512);
            EXPECT_EQ(candidates(wide, data), by_narrow);
            EXPECT_EQ(candidates(widest, data), by_narrow);
        }
        // The look-up by byte values, where the processor has it: a byte's low seven bits find
        // the buckets of both values they stand for, at each of the three positions.
        Bits by_value = candidates(m, data);
        if (m.tier >= Tier::vbmi2 && m.skip == SkipKind::table) {
            const auto& table = m.sets.by_value;
            for (std::size_t p = 0; p < stretch; ++p) {
                bool expected = (table[0][data[p] & 127] & table[1][data[p + 1] & 127] &
                                 table[2][data[p + 2] & 127]) != 0;
                ASSERT_EQ(marked(by_value, p), expected) << "at " << p;
            }
        } else {
            EXPECT_EQ(by_value, by_narrow);
        }
        for (std::size_t p = 0; p < stretch; ++p) {
            if (quillo::match_at(oracle, data, p, input.size()) < 0) continue;
            ASSERT_TRUE(marked(by_narrow, p) && marked(by_plain, p) && marked(by_value, p))
                << "match at " << p;
        }
    }
}

// The pair that decides at each position, texts compared whole by vectors where 32 bytes lie
// inside the data and byte by byte near its end, is the plain reference's.
TEST(MatchAt, GivesThePairOfThePlainReferenceUpToTheEnd) {
    Random r{0x3a7c};
    for (int i = 0; i < 300; ++i) {
        std::vector<quillo::test::Pair> pairs;
        Matcher m = random_matcher(r, pairs);
        m.whole_candidates = false;  // so that match_at compares a lone short text too
        std::string input = random_text(r, 200);
        // Matches that reach the end of the data, where fewer than 32 bytes are left.
        input += pairs[r.below(pairs.size())].search;
        input.reserve(input.size() + 64);  // match_at reads 8 bytes past a position
        const auto* data = reinterpret_cast<const unsigned char*>(input.data());
        SCOPED_TRACE("case " + std::to_string(i));
        for (std::size_t p = 0; p < input.size(); ++p) {
            int expected = quillo::test::reference_match(input, pairs, m.fold, m.word_rule, p);
            ASSERT_EQ(quillo::match_at(m, data, p, input.size()), expected) << "at " << p;
            // The quick decision at a candidate gives the same.
            ASSERT_EQ(quillo::decide_at(m, data, p, input.size()), expected) << "quick at " << p;
        }
    }
}

// Word-like texts of 1 to 12 bytes, some sharing their first bytes, over input made of them:
// the quick decision at every position is the plain reference's.
TEST(MatchAt, QuickDecisionIsThePlainReferencesForWordsOfAnyLength) {
    static const char* words[] = {"the",       "this",     "thin",   "a",           "an",    "and",
                                  "available", "avail",    "gcloud", "file",        "files", "for",
                                  "from",      "provided", "x9",     "abcdefghijkl"};
    Random r{0x70d5};
    for (int i = 0; i < 200; ++i) {
        quillo::Run run;
        run.options.ignore_case = r.below(2);
        run.options.word_rule = r.below(2);
        std::vector<quillo::test::Pair> pairs;
        for (std::size_t k = 1 + r.below(15); k > 0; --k) {
            pairs.push_back({words[r.below(std::size(words))], "X"});
        }
        quillo::test::store_pairs(run, pairs);
        Matcher m = quillo::build_matcher(run.pairs, run.options, run.tier_cap);
        m.whole_candidates = false;  // so that a lone short text is compared too
        std::string input;
        while (input.size() < 300) {
            std::string w = words[r.below(std::size(words))];
            if (r.below(3) == 0) w[0] = static_cast<char>(w[0] - 32);
            input += w + std::string(1, " .Ae\n"[r.below(5)]);
        }
        input.reserve(input.size() + 64);
        const auto* data = reinterpret_cast<const unsigned char*>(input.data());
        SCOPED_TRACE("case " + std::to_string(i));
        for (std::size_t p = 0; p < input.size(); ++p) {
            ASSERT_EQ(quillo::decide_at(m, data, p, input.size()),
                      quillo::test::reference_match(input, pairs, m.fold, m.word_rule, p))
                << "at " << p;
        }
    }
}

// The positions of a stretch's marks, listed by compression and one word at a time alike, in
// order, for sparse and dense and full words.
TEST(Candidates, ListGivesEveryMarkedPositionInOrder) {
    Matcher m = quillo::build_matcher({}, {});
    Random r{0x1157};
    for (int i = 0; i < 50; ++i) {
        quillo::Candidates c;
        std::vector<std::uint16_t> expected;
        int density = 0;
        for (std::size_t w = 0; w < stretch / 64; ++w) {
            std::uint64_t word = 0;
            if (w % 6 == 0) density = static_cast<int>(r.below(5));  // runs of empty words too
            for (std::size_t b = 0; b < 64; ++b) {
                bool set = density == 4 || (density > 0 && r.below(8 >> density) == 0);
                if (!set) continue;
                word |= std::uint64_t{1} << b;
                expected.push_back(static_cast<std::uint16_t>(64 * w + b));
            }
            c.bits[w] = word;
        }
        for (bool compresses : {false, true}) {
            if (compresses && m.tier < Tier::vbmi2) continue;
            Matcher way = m;
            way.tier = compresses ? m.tier : std::min(m.tier, Tier::avx512);
            std::size_t n = c.list(way, stretch);
            ASSERT_EQ(std::vector<std::uint16_t>(c.at.begin(), c.at.begin() + n), expected)
                << "case " << i << (compresses ? ", compressed" : "");
        }
    }
}

// Where a pair's text stands whole at p and the word rule takes the byte after it, by the plain
// reference: the positions the whole search must mark, no more and no fewer.
bool stands_whole(const std::string& input, const std::vector<quillo::test::Pair>& pairs, bool fold,
                  bool word, std::size_t p) {
    for (const auto& pair : pairs) {
        if (quillo::test::reference_match(input, {pair}, fold, word, p) == 0) return true;
    }
    return false;
}

// Texts that share most of their bytes, over input made of those bytes: every position passes
// the quick search, and the whole search must still mark only the real matches.
TEST(WholeSearch, MarksExactlyWhereATextStandsWholeAtEveryStepWidth) {
    Random r{0xa11a};
    for (int i = 0; i < 300; ++i) {
        quillo::Run run;
        run.options.ignore_case = r.below(2);
        run.options.word_rule = r.below(2);
        std::vector<quillo::test::Pair> pairs;
        std::size_t count = 1 + r.below(15);
        for (std::size_t k = 0; k < count; ++k) {
            std::size_t length = 1 + r.below(r.below(2) == 0 ? 32 : 6);
            std::string text(length, 'a');
            for (std::size_t j = 0; j < length; ++j) {
                if (r.below(8) == 0) text[j] = "bAB a"[r.below(5)];
            }
            pairs.push_back({text, "x"});
        }
        quillo::test::store_pairs(run, pairs);
        Matcher m = quillo::build_matcher(run.pairs, run.options, run.tier_cap);
        std::string input;
        while (input.size() < stretch + quillo::candidate_reach) {
            input += r.below(6) == 0 ? pairs[r.below(count)].search
                                     : std::string(1, "aAb .\n"[r.below(7)]);
        }
        const auto* data = reinterpret_cast<const unsigned char*>(input.data());
        quillo::Candidates whole;
        quillo::build_whole_texts(m, whole.whole);
        Bits narrow{}, wide{};
        quillo::simd::mark_whole_texts(whole.whole, data, stretch, narrow.data(), m.word_rule);
        SCOPED_TRACE("case " + std::to_string(i));
        for (std::size_t p = 0; p < stretch; ++p) {
            bool expected = stands_whole(input, pairs, m.fold, m.word_rule, p);
            ASSERT_EQ(marked(narrow, p), expected) << "at " << p;
        }
        // The second look by each text's rarest byte keeps every position where one stands,
        // at each step width alike.
        quillo::RareBytes rare;
        quillo::choose_rare_bytes(m, data, stretch, rare);
        Bits by_rare, by_rare_wide;
        by_rare.fill(~std::uint64_t{0});
        by_rare_wide = by_rare;
        quillo::simd::keep_rare_bytes(data, stretch, by_rare.data(), rare);
        for (std::size_t p = 0; p < stretch; ++p) {
            ASSERT_TRUE(!marked(narrow, p) || marked(by_rare, p)) << "rare bytes at " << p;
        }
        if (m.tier >= Tier::avx2) {
            quillo::simd::keep_rare_bytes_wide(data, stretch, by_rare_wide.data(), rare);
            for (std::size_t p = 0; p < stretch; ++p) {
                ASSERT_TRUE(!marked(narrow, p) || marked(by_rare_wide, p)) << "wide at " << p;
            }
        }
        if (m.word_rule) {
            // Kept: the positions where the byte after a text of some length is no letter or
            // digit.
            Bits ends;
            ends.fill(~std::uint64_t{0});
            quillo::keep_word_ends(m, data, stretch, ends.data());
            for (std::size_t p = 0; p < stretch; ++p) {
                bool expected = false;
                for (const auto& pair : pairs) {
                    expected = expected || !quillo::is_word_byte(data[p + pair.search.size()]);
                }
                ASSERT_EQ(marked(ends, p), expected) << "word end at " << p;
            }
        }
        if (m.tier < Tier::avx2) continue;
        quillo::simd::mark_whole_texts_wide(whole.whole, data, stretch, wide.data(), m.word_rule);
        EXPECT_EQ(wide, narrow);
        if (m.tier < Tier::avx512) continue;
        Bits ternary{};
        quillo::simd::mark_whole_texts_ternary(whole.whole, data, stretch, ternary.data(),
                                               m.word_rule);
        EXPECT_EQ(ternary, narrow);
    }
}

// A stretch whose candidates are dense and mostly no match, even by the texts' rarest bytes,
// sends the next dense one to the whole search; one whose real matches are as dense as the
// candidates sends it back. Where the rarest bytes stand seldom, they alone thin the stretch.
TEST(WholeSearch, IsTakenAfterDenseMissesAndLeftWhenMatchesAreDense) {
    quillo::Run run;
    std::vector<quillo::test::Pair> pairs;
    for (char last : std::string("bcdefghijklmno")) {
        pairs.push_back({std::string(31, 'a') + last, "x"});
    }
    pairs.push_back({"c", "x"});
    quillo::test::store_pairs(run, pairs);
    Matcher m = quillo::build_matcher(run.pairs, run.options, run.tier_cap);
    ASSERT_TRUE(m.whole_search);
    std::string only_a(stretch + quillo::candidate_reach, 'a');
    quillo::Candidates thinned;
    thinned.find(m, reinterpret_cast<const unsigned char*>(only_a.data()), stretch);
    EXPECT_EQ(thinned.bits, Bits{});
    EXPECT_FALSE(thinned.exact);
    // Every fourth position has 'a' in its first three bytes and, 31 on, the last byte of a text,
    // but no text stands whole.
    std::string dense = only_a;
    for (std::size_t i = 3; i < dense.size(); i += 4) {
        dense[i] = static_cast<char>('d' + i / 4 % 12);  // no 'c', which is a text too
    }
    const auto* data = reinterpret_cast<const unsigned char*>(dense.data());
    quillo::Candidates c;
    c.find(m, data, stretch);
    EXPECT_TRUE(marked(c.bits, 100));  // the quick search's
    c.missed(stretch);
    c.find(m, data, stretch);
    EXPECT_EQ(c.bits, Bits{});  // the whole search's: no text stands here
    EXPECT_TRUE(c.exact);
    std::string matches(stretch + quillo::candidate_reach, 'c');
    c.find(m, reinterpret_cast<const unsigned char*>(matches.data()), stretch);
    EXPECT_TRUE(marked(c.bits, 0) && marked(c.bits, stretch - 1));
    EXPECT_FALSE(c.exact);
}

TEST(Translation, EveryStepWidthGivesTheSameBytesAndCount) {
    quillo::Run run;
    quillo::test::store_pairs(run, {{"e", "E"}, {"\r", "\n"}, {"\xff", "a"}});
    Matcher m = quillo::build_matcher(run.pairs, run.options, run.tier_cap);
    ASSERT_EQ(m.scan, quillo::Scan::translate);
    Random r{99};
    for (std::size_t length : {0u, 15u, 31u, 32u, 33u, 1000u, 4099u}) {
        std::string input = random_text(r, length) + "e\r\xff";
        std::string narrow_out = input, wide_out = input;
        Matcher narrow = m;
        narrow.tier = std::min(m.tier, Tier::ssse3);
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

// The scan a run's blocks take, chosen once from the pairs, the switches and the tier: the
// byte paths for one-byte texts, the lone short text's, and by the replacements' lengths.
TEST(ScanChoice, FollowsThePairsTheSwitchesAndTheTier) {
    using quillo::Scan;
    const std::string long_text(17, 'E');
    struct Row {
        std::vector<quillo::test::Pair> pairs;
        bool word_rule;
        Scan at_plain;       // under the plain tier
        Scan with_shuffles;  // under ssse3 (and up to avx512)
    };
    const std::vector<Row> rows = {
        {{{"e", "E"}, {"\r", "\n"}}, false, Scan::translate, Scan::translate},
        {{{"e", "EE"}}, false, Scan::map_bytes, Scan::map_bytes},
        {{{"e", long_text}, {"a", "A"}}, false, Scan::map_long, Scan::map_long},
        // Under -w one-byte texts are matched as any other: a lone one of its candidates.
        {{{"e", "E"}}, true, Scan::lone_shrinking, Scan::lone_shrinking},
        {{{"\r\n", "\n"}}, false, Scan::lone_shrinking, Scan::lone_dropping},
        {{{"\r\n", "\n"}}, true, Scan::lone_shrinking, Scan::lone_shrinking},
        {{{"ab", "x"}}, false, Scan::lone_shrinking, Scan::lone_shrinking},
        {{{"ab", "xyz"}}, false, Scan::any, Scan::any},
        {{{"abc", "xyz"}}, false, Scan::over, Scan::over},
        {{{"the", "THE"}, {"and", "AND"}}, true, Scan::over, Scan::over},
        {{{"the", "T"}, {"and", "AND"}}, false, Scan::in_place, Scan::in_place},
        {{{"the", "T"}, {"and", "ANDS"}}, false, Scan::any, Scan::any},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.pairs[0].search + ":" + row.pairs[0].replacement +
                     (row.word_rule ? " -w" : ""));
        quillo::Run run;
        run.options.word_rule = row.word_rule;
        quillo::test::store_pairs(run, row.pairs);
        EXPECT_EQ(quillo::build_matcher(run.pairs, run.options, Tier::plain).scan, row.at_plain);
        if (quillo::processor_tier() < Tier::ssse3) continue;
        Scan shuffled = quillo::build_matcher(run.pairs, run.options, Tier::ssse3).scan;
        EXPECT_EQ(shuffled, row.with_shuffles);
        // Only the processor that compresses bytes takes another scan: short texts by bytes.
        Scan top = quillo::build_matcher(run.pairs, run.options, Tier::vbmi2).scan;
        bool compressed =
            quillo::processor_tier() >= Tier::vbmi2 && row.with_shuffles == Scan::map_bytes;
        EXPECT_EQ(top, compressed ? Scan::map_short : row.with_shuffles);
    }
}

}  // namespace
