// End-to-end runs that a table of cases cannot hold: files of megabytes made piece by piece. The
// other cases that hold on every system are in cases/shared.json.
#include "tests/reference_rewrite.h"
#include "tests/support.h"

using quillo::test::run_quillo;
using quillo::test::TempDir;

// A few megabytes of pieces whose rewritten form is known piece by piece: every piece ends in a
// byte that neither begins a search text nor is a byte of a word, so no match or word test
// reaches from one piece into the next.
TEST(EndToEnd, LargeFileIsRewrittenExactly) {
    struct Piece {
        const char* in;
        const char* out;
        int changes;
    };
    const Piece pieces[] = {
        {"old ", "new ", 1},
        {"Old.", "new.", 1},
        {"OLD.\r\n ", "new.\n ", 2},
        {"OLD\r\n ", "new\r\n ", 1},
        {"olds ", "olds ", 0},
        {"old9 ", "old9 ", 0},
        {"gold ", "gold ", 0},
        {"oold ", "oold ", 0},
        {"_old ", "_old ", 0},
        {"ol ", "ol ", 0},
        {"line\r\nA ", "line\r\nA ", 0},
        {"\r ", "\r ", 0},
        {"\xe9old\xe9 ", "\xe9new\xe9 ", 1},
        {"\x1a.", "\x1a.", 0},
        {"old_ ", "old_ ", 0},
        {"\r\n\r\n.", "\n\n.", 2},
    };
    constexpr std::size_t count = sizeof pieces / sizeof pieces[0];
    std::string input, expected;
    std::int64_t changes = 0;
    std::uint32_t state = 12345;
    while (input.size() < 3 * 1024 * 1024) {
        state = state * 1103515245u + 12345u;
        const Piece& p = pieces[(state >> 16) % count];
        input += p.in;
        expected += p.out;
        changes += p.changes;
    }
    TempDir dir;
    dir.write("big.dat", input);
    auto result = run_quillo(dir.path(), {"-w", "old:new", "\\13\\10:\\10", "big.dat", "-i"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out,
              "\n ** big.dat **\nMade  " + std::to_string(changes) + " change(s) in big.da0\n");
    EXPECT_TRUE(dir.read("big.da0") == expected);
    EXPECT_TRUE(dir.read("big.dat") == input);
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"big.da0", "big.dat"}));
}

// Files of several of the backend's blocks, rewritten by the built program, against the plain
// single pass: whatever the backend lends, holds or writes from its blocks, the bytes and the
// change count are those of one pass over the whole file.
TEST(EndToEnd, LargeFilesGiveTheBytesOfOnePass) {
    struct Case {
        std::vector<quillo::test::Pair> pairs;
        std::string alphabet;
        std::size_t size;
    };
    const std::string long_replacement = "0123456789abcdefghijklmnopqrstuv";
    const Case cases[] = {
        {{{"abba", long_replacement}}, "ab", (3 << 20) + 77},  // grows: runs written in place
        {{{"\r\n", "\n"}}, "ab \r\n", (1 << 20) + 1},          // shrinks in place
        {{{"b", "B"}}, "abc", 1 << 20},                        // translated in place
        {{{"x", long_replacement}, {"ab", "y"}, {"ba", ""}},
         "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaabbx",
         (2 << 20) - 5},  // mixed: long and short runs between growing and shrinking matches
    };
    std::uint64_t state = 0x2545f4914f6cdd1dULL;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pairs[0].search);
        std::string input(c.size, ' ');
        for (char& ch : input) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            ch = c.alphabet[state % c.alphabet.size()];
        }
        auto expected = quillo::test::reference_rewrite(input, c.pairs, false, false);
        TempDir dir;
        dir.write("in.txt", input);
        std::vector<std::string> args;
        for (const auto& pair : c.pairs) args.push_back(pair.search + ":" + pair.replacement);
        args.push_back("in.txt");
        auto result = run_quillo(dir.path(), args);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, "\n ** in.txt **\nMade  " + std::to_string(expected.changes) +
                                  " change(s) in in.tx0\n");
        EXPECT_TRUE(dir.read("in.tx0") == expected.output) << "output differs";
    }
}
