// The rewriting engine against a plain matcher that walks the whole input one byte at a time,
// with no window and no buffers: every fast path of the engine must give the same bytes, the
// same change count on random inputs and pair tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/fake.h"
#include "replace/replace.h"
#include "tests/reference_rewrite.h"

namespace {

using quillo::test::Expected;
using quillo::test::Pair;
using quillo::test::Random;

struct Case {
    std::vector<Pair> pairs;
    bool fold = false;
    bool word = false;
    std::string input;
};

struct Actual {
    std::string output;
    std::int64_t changes = 0;
};

using quillo::Tier;

// Rewrites the case's input in the run's own space, or in `space` where one is lent.
Actual engine_rewrite(const Case& c, Tier cap = Tier::vbmi2, quillo::RewriteSpace* space = nullptr) {
    platform::fake::reset();
    platform::fake::add_file("IN.TXT", c.input);
    quillo::Run run;
    run.options.ignore_case = c.fold ? 1 : 0;
    run.options.word_rule = c.word ? 1 : 0;
    quillo::test::store_pairs(run, c.pairs);
    // Built anew under the cap: each tier takes the searches and the scan of its own.
    run.matcher = quillo::build_matcher(run.pairs, run.options, std::min(cap, run.tier_cap));
    quillo::FileResult result =
        quillo::rewrite_file(run, space ? *space : run.rewrite_space, "IN.TXT");
    Actual a;
    if (!result.output_made) {
        bool kept = platform::fake::paths() != std::vector<std::string>{"IN.TXT"};
        a.output = kept ? "(unchanged output kept)" : c.input;
        return a;
    }
    a.changes = result.changes;
    a.output = platform::fake::contents("IN.TX0");
    return a;
}

// Inputs from a small alphabet, so that search texts built from it match often, with now and
// then any byte value at all.
std::string random_bytes(Random& r, std::size_t n, std::string_view alphabet, bool nonzero) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        unsigned char b = r.chance(8)
                              ? static_cast<unsigned char>(r.below(256))
                              : static_cast<unsigned char>(alphabet[r.below(alphabet.size())]);
        if (nonzero && b == 0) b = 'x';
        s += static_cast<char>(b);
    }
    return s;
}

std::size_t random_length(Random& r) {
    static const std::size_t around[] = {0, 1, 1024, 1100, 2048, 2124, 2200, 3072, 3300, 5500};
    switch (r.below(4)) {
    case 0:
        return r.below(40);
    case 1:
        return r.below(12000);
    default: {
        std::size_t base = around[r.below(std::size(around))];
        std::size_t offset = r.below(80);
        return r.chance(50) ? base + offset : base - std::min(base, offset);
    }
    }
}

std::string random_search(Random& r, const Case& c, std::string_view alphabet) {
    std::size_t length = r.chance(10) ? 0 : 1 + r.below(r.chance(30) ? 32 : 4);
    // Shared prefixes: a text that extends or cuts an earlier one.
    if (!c.pairs.empty() && r.chance(35)) {
        std::string s = c.pairs[r.below(c.pairs.size())].search;
        if (r.chance(50) && !s.empty()) return s.substr(0, 1 + r.below(s.size()));
        return (s + random_bytes(r, length, alphabet, true)).substr(0, 32);
    }
    // Texts that stand in the input, long ones included.
    if (c.input.size() > 40 && r.chance(40)) {
        std::string s = c.input.substr(r.below(c.input.size() - 33), length);
        for (char& ch : s) ch = ch == 0 ? 'x' : ch;
        return s;
    }
    return random_bytes(r, length, alphabet, true);
}

Case random_case(Random& r) {
    static const std::string_view alphabets[] = {"ab", "abAB1 ", "eE\r\n", "aA0_\xe9 .",
                                                 "the cat sat\r\n"};
    std::string_view alphabet = alphabets[r.below(std::size(alphabets))];
    Case c;
    c.fold = r.chance(50);
    c.word = r.chance(50);
    c.input = random_bytes(r, random_length(r), alphabet, false);
    std::size_t count = r.chance(30) ? 1 : r.below(16);
    for (std::size_t k = 0; k < count; ++k) {
        std::string search = random_search(r, c, alphabet);
        std::size_t length = r.chance(15) ? 0 : r.below(r.chance(20) ? 33 : 5);
        c.pairs.push_back({search, random_bytes(r, length, "XYZ\n", true)});
    }
    return c;
}

std::string describe(const Case& c) {
    std::string text = std::string(c.fold ? "-i " : "") + (c.word ? "-w " : "") + "length " +
                       std::to_string(c.input.size()) + ", pairs:";
    for (const Pair& p : c.pairs) text += " [" + p.search + "]:[" + p.replacement + "]";
    return text;
}

void expect_same(const Case& c, Tier tier = Tier::vbmi2) {
    Expected e = quillo::test::reference_rewrite(c.input, c.pairs, c.fold, c.word);
    Actual a = engine_rewrite(c, tier);
    EXPECT_EQ(a.changes, e.changes);
    EXPECT_TRUE(a.output == e.output)
        << "output differs, " << a.output.size() << " bytes against " << e.output.size();
}

TEST(Differential, ReferenceGivesTheKnownResults) {
    struct Known {
        Case c;
        std::string output;
        std::int64_t changes;
    };
    const Known table[] = {
        {{{{"a", "aa"}}, false, false, "aaa"}, "aaaaaa", 3},
        {{{{"aa", "b"}}, false, false, "aaa"}, "ba", 1},
        {{{{"ab", "1"}, {"abc", "2"}}, false, false, "abc"}, "1c", 1},
        {{{{"cat", "dog"}, {"cats", "felines"}}, false, true, "cats cat."}, "cats dog.", 1},
        {{{{"cat", "dog"}}, true, true, "CATS Cat. cat"}, "CATS dog. dog", 2},
        {{{{"", "x"}, {"\r\n", "\n"}}, false, false, "a\r\nb\r\r\n"}, "a\nb\r\n", 2},
        // A whole word: neither byte around it a letter, a digit or '_'; the input's ends count
        // as word ends, bytes 128 to 255 are no letters.
        {{{{"id", "key"}}, false, true, "valid id id_ 9id _id \xe9id\xff id"},
         "valid key id_ 9id _id \xe9key\xff key",
         3},
        {{{{"uint8_t", "u8"}}, false, true, "__uint8_t uint8_t"}, "__uint8_t u8", 1},
        {{{{"ID", "key"}}, true, true, "Id aid ID_ iD"}, "key aid ID_ key", 2},
        // The byte before a match is the input's, not a replacement written there.
        {{{{"a", "."}, {".b", "y"}}, false, true, "a.b"}, "..b", 1},
        {{{{"ab", "x"}, {"b", "y"}}, false, true, "abb ab"}, "abb x", 1},
    };
    for (const Known& k : table) {
        SCOPED_TRACE(describe(k.c));
        Expected e = quillo::test::reference_rewrite(k.c.input, k.c.pairs, k.c.fold, k.c.word);
        EXPECT_EQ(e.output, k.output);
        EXPECT_EQ(e.changes, k.changes);
        expect_same(k.c);
    }
}

TEST(Differential, EngineMatchesReferenceOnRandomTables) {
    Random r{0x9e3779b97f4a7c15ULL};
    for (int i = 0; i < 3000; ++i) {
        Case c = random_case(r);
        SCOPED_TRACE("case " + std::to_string(i) + ": " + describe(c));
        expect_same(c);
        if (HasFailure()) return;
    }
}

// The word rule at every tier of searches below the processor's own: the byte before a match is
// looked at whichever search found its candidate, across blocks too.
TEST(Differential, EveryProcessorTierKeepsTheWordRule) {
    Random r{0x5ca1ab1e};
    for (int i = 0; i < 600; ++i) {
        Case c = random_case(r);
        c.word = true;
        for (Tier tier : {Tier::vbmi2, Tier::avx512, Tier::avx2, Tier::ssse3, Tier::plain}) {
            SCOPED_TRACE("case " + std::to_string(i) + ", tier " +
                         std::to_string(static_cast<int>(tier)) + ": " + describe(c));
            expect_same(c, tier);
        }
        if (HasFailure()) return;
    }
}

// Tables of one-byte pairs only (chains like a:b b:c, repeats, both cases), which the engine
// rewrites as a translation of byte values unless -w is on.
TEST(Differential, EngineMatchesReferenceForByteForBytePairs) {
    Random r{777};
    for (int i = 0; i < 400; ++i) {
        Case c;
        c.fold = r.chance(50);
        c.word = r.chance(25);
        c.input = random_bytes(r, random_length(r), "abcAB1 e\n", false);
        std::size_t count = 1 + r.below(r.chance(50) ? 3 : 15);
        for (std::size_t k = 0; k < count; ++k) {
            c.pairs.push_back(
                {random_bytes(r, 1, "abcABe", true), random_bytes(r, 1, "abcE", true)});
        }
        SCOPED_TRACE("case " + std::to_string(i) + ": " + describe(c));
        expect_same(c);
        if (HasFailure()) return;
    }
}

// One-byte texts whose replacements are longer or empty, which the engine maps byte by byte
// through a table: repeats, both cases, replacements of every length up to 32.
TEST(Differential, EngineMatchesReferenceForOneByteTexts) {
    Random r{4711};
    for (int i = 0; i < 200; ++i) {
        Case c;
        c.fold = r.chance(50);
        c.word = r.chance(10);
        c.input =
            random_bytes(r, random_length(r) + (r.chance(20) ? 70000 : 0), "abcAB1 e\n", false);
        std::size_t count = 1 + r.below(15);
        // Every third table replaces by texts of at most two bytes, which a byte table with
        // compression takes.
        bool short_texts = i % 3 == 0;
        for (std::size_t k = 0; k < count; ++k) {
            std::size_t length = short_texts    ? r.below(3)
                                 : r.chance(20) ? 32
                                                : r.below(r.chance(50) ? 17 : 4);
            c.pairs.push_back({random_bytes(r, 1, "abcABe\xe9\xff", true),
                               random_bytes(r, length, "XYZ\x80", true)});
        }
        SCOPED_TRACE("case " + std::to_string(i) + ": " + describe(c));
        expect_same(c);
        if (HasFailure()) return;
    }
}

// Every byte value as the first byte of a search text, in a file that holds all 256 values
// around the block boundaries, alone and behind pairs that share its first byte.
TEST(Differential, EngineMatchesReferenceForEveryByteValue) {
    Random r{12345};
    std::string input;
    for (int i = 0; i < 4400; ++i) input += static_cast<char>(r.below(256));
    char second = input[7] == 0 ? 'q' : input[7];
    for (int b = 1; b < 256; ++b) {
        auto first = static_cast<char>(b);
        for (bool fold : {false, true}) {
            Case c{{{std::string{first, second}, "<>"}, {std::string(1, first), "#"}},
                   fold,
                   b % 2 == 0,
                   input};
            SCOPED_TRACE(describe(c));
            expect_same(c);
        }
    }
}

// Texts that share most of their bytes over input made of those bytes, long enough that the
// engine takes the whole search in place of the quick candidates, with real matches, cases and
// word ends sprinkled in: 31 bytes and a last one, a chain of lengths, the odd byte in the middle,
// a lone long text.
TEST(Differential, EngineMatchesReferenceWhereTextsShareMostBytes) {
    // a^n, the byte, a^after
    auto text = [](std::size_t n, char odd, std::size_t after) {
        std::string s(n + 1 + after, 'a');
        s[n] = odd;
        return s;
    };
    std::vector<std::vector<Pair>> tables(4);
    for (int k = 0; k < 15; ++k) {
        auto odd = static_cast<char>('b' + k);
        tables[0].push_back({text(31, odd, 0), std::string{'<', odd, '>'}});
        tables[1].push_back({text(static_cast<std::size_t>(17 + k), 'b', 0), std::to_string(k)});
        tables[2].push_back(
            {text(static_cast<std::size_t>(1 + k), odd, static_cast<std::size_t>(30 - k)), ""});
    }
    tables[3].push_back({std::string(32, 'a'), "A"});
    tables[1].push_back({"aab", "short"});  // after the longer ones: never reached first
    tables[1].erase(tables[1].begin() + 14);
    Random r{4242};
    for (int i = 0; i < 48; ++i) {
        Case c;
        c.pairs = tables[static_cast<std::size_t>(i % 4)];
        c.fold = (i / 4) % 2 == 1;
        c.word = (i / 8) % 2 == 1;
        std::size_t size = 9000 + r.below(30000);
        while (c.input.size() < size) {
            if (r.chance(2)) {
                c.input += c.pairs[r.below(c.pairs.size())].search;
                if (r.chance(50)) c.input += " ";
            } else {
                c.input += r.chance(97) ? (r.chance(50) ? 'a' : 'A') : " b."[r.below(3)];
            }
        }
        SCOPED_TRACE("case " + std::to_string(i) + ": " + describe(c));
        expect_same(c);
        if (HasFailure()) return;
    }
}

// Tables of words over text made of them, as in prose: replacements as long as their texts
// (overwritten in place), shorter, or longer; words that share their first bytes, texts longer
// than a word of 8 bytes, matches side by side and across stretches and blocks.
TEST(Differential, EngineMatchesReferenceForTablesOfWords) {
    static const char* words[] = {"the",  "this", "thin",  "and",   "an",      "available",
                                  "for",  "from", "file",  "files", "flags",   "gcloud",
                                  "line", "name", "names", "you",   "provide", "provided"};
    Random r{2718};
    for (int i = 0; i < 60; ++i) {
        Case c;
        c.fold = r.chance(50);
        c.word = r.chance(50);
        int lengths = static_cast<int>(r.below(3));  // same, shorter, any
        for (std::size_t k = 1 + r.below(15); k > 0; --k) {
            std::string search = words[r.below(std::size(words))];
            std::string replacement = search;
            for (char& ch : replacement) ch = static_cast<char>(ch - 32);
            if (lengths == 1) replacement.resize(r.below(search.size() + 1));
            if (lengths == 2) replacement = random_bytes(r, r.below(20), "XYZ\n", true);
            c.pairs.push_back({search, replacement});
        }
        std::size_t size =
            r.chance(20) ? r.below(200) : 3000 + r.below(r.chance(20) ? 600000 : 20000);
        while (c.input.size() < size) {
            std::string w = words[r.below(std::size(words))];
            if (r.chance(20)) w[0] = static_cast<char>(w[0] - 32);
            c.input += w;
            if (r.chance(80)) c.input += " .,\n"[r.below(4)];
        }
        SCOPED_TRACE("case " + std::to_string(i) + ": " + describe(c));
        expect_same(c);
        if (HasFailure()) return;
    }
}

// A lone two-byte text replaced by one of its bytes, which the engine drops by packing the
// bytes it keeps: CR LF and its reverse, letters under -i and -w, a text whose bytes differ only
// in case, around every step and block boundary.
TEST(Differential, EngineMatchesReferenceWhereAMatchDropsAByte) {
    const Pair table[] = {{"\r\n", "\n"}, {"\r\n", "\r"}, {"\n\r", "\n"}, {"a.", "."},
                          {".a", "."},    {"aB", "B"},    {"aA", "a"},    {"1a", "1"}};
    Random r{1337};
    for (int i = 0; i < 160; ++i) {
        const Pair& pair = table[static_cast<std::size_t>(i) % std::size(table)];
        Case c{{pair}, r.chance(50), r.chance(50), {}};
        std::string alphabet = pair.search + pair.search + "xA1 ";
        c.input = random_bytes(r, random_length(r) + (r.chance(30) ? 600000 : 0), alphabet, false);
        SCOPED_TRACE("case " + std::to_string(i) + ": " + describe(c));
        expect_same(c);
        if (HasFailure()) return;
    }
}

// One space lent to the rewrites of several runs, as a thread that rewrites files lends its own:
// each file starts afresh, never with the whole search's texts that the file before built for its
// pairs. Texts that share 31 bytes over input made of those bytes take the whole search.
TEST(Differential, ASpaceLentToOneRunAfterAnotherKeepsNothingOfTheFileBefore) {
    // Texts of 31 'a' and a last byte, over input where that byte stands every fourth byte, most
    // positions no match, and a text whole now and then.
    auto texts_ending_in = [](std::string_view last) {
        std::vector<Pair> pairs;
        for (char c : last) pairs.push_back({std::string(31, 'a') + c, "x"});
        return pairs;
    };
    auto dense_input = [](char last) {
        std::string in;
        while (in.size() < 64 * 1024) {
            for (int i = 0; i < 50; ++i) in += std::string("aaa") + last;
            in += std::string(31, 'a') + last;
        }
        return in;
    };
    const Case cases[] = {{texts_ending_in("bcdefghijklmnop"), false, false, dense_input('b')},
                          {texts_ending_in("yz"), false, false, dense_input('y')}};
    quillo::RewriteSpace space;
    for (const Case& c : cases) {
        SCOPED_TRACE(describe(c));
        Expected e = quillo::test::reference_rewrite(c.input, c.pairs, c.fold, c.word);
        Actual a = engine_rewrite(c, Tier::vbmi2, &space);
        EXPECT_EQ(a.changes, e.changes);
        EXPECT_TRUE(a.output == e.output) << "output differs";
    }
}

}  // namespace
