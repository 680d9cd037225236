#include "tests/reference_rewrite.h"
#include "tests/support.h"

using quillo::test::run_quillo;
using quillo::test::TempDir;

TEST(EndToEnd, WordRuleAndCrLfPairRewriteNotes) {
    TempDir dir;
    dir.write("notes.txt", "an old line\r\nold\r\nolder\r\n");
    auto result = run_quillo(dir.path(), {"-w", "old:new", "\\13\\10:\\10", "notes.txt"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "\n ** notes.txt **\nMade  3 change(s) in notes.tx0\n");
    EXPECT_EQ(dir.read("notes.tx0"), "an new line\r\nnew\r\nolder\n");
    EXPECT_EQ(dir.read("notes.txt"), "an old line\r\nold\r\nolder\r\n");
}

TEST(EndToEnd, NoMatchLeavesNoOutputBehind) {
    TempDir dir;
    dir.write("in.txt", "nothing here\r\n");
    auto result = run_quillo(dir.path(), {"old:new", "in.txt"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "\n ** in.txt **\n *** No file changes made ***  \n");
    EXPECT_EQ(dir.names(), std::vector<std::string>{"in.txt"});
}

TEST(EndToEnd, CommandLineErrorTouchesNoFile) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{"old:new", "bad", "in.txt"}, "Text pair without :\n"},
        {{"-x", "old:new", "in.txt"}, "Option not recognized\n"},
        {{"in.txt"}, "Too few arguments\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        TempDir dir;
        dir.write("in.txt", "old");
        auto result = run_quillo(dir.path(), c.args);
        EXPECT_EQ(result.status, 1);
        EXPECT_TRUE(result.out.starts_with(c.message + "\nQuillo,  Version")) << result.out;
        EXPECT_NE(result.out.find("\n ERROR:    " + c.message), std::string::npos);
        EXPECT_EQ(dir.names(), std::vector<std::string>{"in.txt"});
        EXPECT_EQ(dir.read("in.txt"), "old");
    }
}

TEST(EndToEnd, SixteenthPairIsRefusedBeforeAnyFileIsTouched) {
    TempDir dir;
    dir.write("in.txt", "a");
    std::vector<std::string> args;
    for (int k = 0; k < 16; ++k) args.push_back(std::string(1, static_cast<char>('a' + k)) + ":x");
    args.push_back("in.txt");
    auto result = run_quillo(dir.path(), args);
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(result.out.starts_with("String pairs exceed 15\n\nQuillo,  Version")) << result.out;
    EXPECT_EQ(dir.names(), std::vector<std::string>{"in.txt"});
}

// A side is measured in decoded bytes, an escape being one; a side of more than 32 is refused,
// never cut: cut at 32 characters, this pair once also changed the line it does not match.
TEST(EndToEnd, PairSidesAreMeasuredInDecodedBytesAndNeverCut) {
    TempDir dir;
    const std::string config =
        "https://example.com/api/v1/users/list\nhttps://example.com/api/v1/users/delete\n";
    dir.write("cfg.txt", config);
    auto result = run_quillo(
        dir.path(),
        {"https\\58//example.com/api/v1/users/list:https\\58//example.org/api/v2/accounts/list-all",
         "cfg.txt"});
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(result.out.starts_with("Text longer than 32 bytes\n\nQuillo,  Version"))
        << result.out;
    EXPECT_NE(result.out.find("\n ERROR:    Text longer than 32 bytes\n"), std::string::npos);
    EXPECT_EQ(dir.names(), std::vector<std::string>{"cfg.txt"});
    EXPECT_EQ(dir.read("cfg.txt"), config);

    std::string colons;
    for (int i = 0; i < 32; ++i) colons += "\\058";
    dir.write("c.txt", std::string(33, ':') + "\n" + std::string(31, ':') + "\n");
    result = run_quillo(dir.path(), {colons + ":x", "c.txt"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "\n ** c.txt **\nMade  1 change(s) in c.tx0\n");
    EXPECT_EQ(dir.read("c.tx0"), "x:\n" + std::string(31, ':') + "\n");
}

// A few megabytes of pieces whose rewritten form is known piece by piece: every piece ends in a
// byte that neither begins a search text nor is a letter or a digit, so no match or word test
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
        {"OLD\r\n ", "new\n ", 2},
        {"olds ", "olds ", 0},
        {"old9 ", "old9 ", 0},
        {"gold ", "gnew ", 1},
        {"oold ", "onew ", 1},
        {"ol ", "ol ", 0},
        {"line\r\nA ", "line\r\nA ", 0},
        {"\r ", "\r ", 0},
        {"\xe9old\xe9 ", "\xe9new\xe9 ", 1},
        {"\x1a.", "\x1a.", 0},
        {"old_ ", "new_ ", 1},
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
