// The pair table: escapes, the sides measured in decoded bytes, the 15-pair and 32-byte limits
// and the search texts as held, with and without -i.
#include <string>

#include "replace/replace.h"
#include "tests/fake_run.h"

namespace {

using quillo::test::FakeRun;
using quillo::test::text_of;

// One row for parse_escape. The digit count leaves the backslash out, and it is what tells a real
// code of value 0 from no code at all: "\0" gives one digit and byte 0, while "\x" gives no digits
// and byte 0.
struct EscapeCase {
    const char* typed;
    int digits;
    int byte;
};

TEST(Escape, DecodesUpToThreeDecimalDigitsModulo256) {
    // At most three digits are read and the value wraps at 256: 300 gives 300 - 256 = 44, and 999
    // gives 999 - 3 * 256 = 231. A fourth digit is ordinary text, so "\0065" stops after 006 with
    // byte 6, and "\1000" stops after 100.
    const EscapeCase cases[] = {
        {"\\65", 2, 65},  {"\\13", 2, 13},   {"\\26", 2, 26},  {"\\58", 2, 58},    {"\\92", 2, 92},
        {"\\300", 3, 44}, {"\\999", 3, 231}, {"\\256", 3, 0},  {"\\512", 3, 0},    {"\\768", 3, 0},
        {"\\0", 1, 0},    {"\\000", 3, 0},   {"\\0065", 3, 6}, {"\\1000", 3, 100}, {"\\x", 0, 0},
        {"\\", 0, 0},     {"\\9", 1, 9},     {"\\09a", 2, 9},  {"\\255", 3, 255},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        quillo::Escape escape = quillo::parse_escape(c.typed, 0);
        EXPECT_EQ(escape.digits, c.digits);
        EXPECT_EQ(escape.byte, c.byte);
    }
}

TEST(Escape, ReadsFromTheBackslashItIsGiven) {
    // Index 2 is the backslash itself, not the first digit after it; reading ends at the 'c',
    // after two digits.
    quillo::Escape escape = quillo::parse_escape("ab\\66c", 2);
    EXPECT_EQ(escape.byte, 66);
    EXPECT_EQ(escape.digits, 2);
}

// The expected sides are std::string, not C strings, because some of them hold a zero byte and
// need an explicit length.
struct CopyCase {
    std::string argument;
    std::string search;
    std::string replacement;
};

// Unlike the std::string fill constructor, this repeats pieces of several characters, such as a
// whole escape.
std::string repeat(const std::string& piece, int times) {
    std::string s;
    for (int i = 0; i < times; ++i) s += piece;
    return s;
}

TEST(PairTable, SplitsAtTheFirstColonAndCopiesEachSideByTheCopyRule) {
    const std::string t30 = repeat("t", 30), t31 = repeat("t", 31), t32 = repeat("t", 32);
    // The rows near the limit separate typed length from decoded length: t31 plus "\065" is 35
    // characters typed but 32 bytes held, and 32 copies of "\058" are 128 characters for 32 bytes.
    // The expected "\x06" "5" is split into two literals because a hex escape would otherwise take
    // the 5 as one more digit.
    const CopyCase cases[] = {
        {"old:new", "old", "new"},
        {"a:b:c", "a", "b:c"},
        {"x:", "x", ""},
        {"a\\300b:x", "a,b", "x"},
        // An escape of value 0 is the byte 0, which ends nothing.
        {"a\\256b:x", std::string("a\0b", 3), "x"},
        {"\\0abc:x\\0", std::string("\0abc", 4), std::string("x\0", 2)},
        {"\\13\\10:\\10", "\r\n", "\n"},
        {"\\26: ", "\x1a", " "},
        {"\\58:;", ":", ";"},
        {"\\92:\\92\\92", "\\", "\\\\"},
        {"\\0065:x",
         "\x06"
         "5",
         "x"},
        {"\\1000:x", "d0", "x"},
        {"\\200\\255:\\128", "\xc8\xff", "\x80"},
        // Sides are measured in decoded bytes: an escape is one byte, wherever it stands.
        {t32 + ":" + t32, t32, t32},
        {t31 + "\\065:x", t31 + "A", "x"},
        {"x:" + t31 + "\\065", "x", t31 + "A"},
        {t30 + "\\65\\66:x", t30 + "AB", "x"},
        {repeat("\\065", 10) + ":x", repeat("A", 10), "x"},
        {repeat("\\058", 32) + ":" + repeat("\\59", 32), repeat(":", 32), repeat(";", 32)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argument);
        quillo::PairTable pairs;
        EXPECT_FALSE(quillo::add_pair(pairs, c.argument).ends_run());
        ASSERT_EQ(pairs.count, 1);
        // The stored length is passed along so that a side with a zero byte inside, such as a, 0,
        // b, is compared to its end.
        EXPECT_EQ(text_of(pairs.search[0], pairs.search_length[0]), c.search);
        EXPECT_EQ(text_of(pairs.replacement[0], pairs.replacement_length[0]), c.replacement);
    }
}

// A backslash without a decimal code, and an empty search text, would make a pair that does
// something else than typed, or nothing: refused, naming the argument, and nothing stored.
TEST(PairTable, RefusesABareBackslashAndAnEmptySearchText) {
    // The bare backslash is refused on either side of the colon, and it does not protect a colon:
    // "a\:x" still has a backslash without digits. Only the search text must not be empty; "x:" is
    // accepted, as a pair that deletes.
    const std::pair<std::string, quillo::Message> cases[] = {
        {"ab\\cd:x", quillo::Message::bare_backslash},
        {"C\\58\\old\\dir:D\\58\\new\\dir", quillo::Message::bare_backslash},
        {"\\t:TAB", quillo::Message::bare_backslash},
        {"a\\:x", quillo::Message::bare_backslash},
        {"x:y\\", quillo::Message::bare_backslash},
        {"x:\\n", quillo::Message::bare_backslash},
        {":foo", quillo::Message::empty_search_text},
        {":", quillo::Message::empty_search_text},
    };
    for (const auto& [argument, message] : cases) {
        SCOPED_TRACE(argument);
        quillo::PairTable pairs;
        quillo::Outcome outcome = quillo::add_pair(pairs, argument);
        EXPECT_EQ(outcome.stop, quillo::Stop::help);
        EXPECT_EQ(outcome.message, message);
        // The subject is the whole argument as typed, whereas the refusal of a side that is too
        // long names just that side.
        EXPECT_EQ(outcome.subject, argument);
        EXPECT_EQ(pairs.count, 0);
    }
}

// The search text "b" comes twice on purpose: a duplicate neither replaces the earlier pair nor is
// dropped, and each keeps its own replacement.
TEST(PairTable, KeepsCommandLineOrder) {
    quillo::PairTable pairs;
    quillo::add_pair(pairs, "b:1");
    quillo::add_pair(pairs, "a:2");
    quillo::add_pair(pairs, "b:3");
    ASSERT_EQ(pairs.count, 3);
    EXPECT_EQ(text_of(pairs.search[0]), "b");
    EXPECT_EQ(text_of(pairs.replacement[0]), "1");
    EXPECT_EQ(text_of(pairs.search[1]), "a");
    EXPECT_EQ(text_of(pairs.search[2]), "b");
    EXPECT_EQ(text_of(pairs.replacement[2]), "3");
}

class PairLimit : public FakeRun {
protected:
    // Builds distinct pairs "ax:0", "bx:1" and so on, so a replacement number in the output tells
    // which pair matched. The letter is 'a' + k, which stays a lower-case letter for counts up to
    // 26.
    std::vector<std::string> pairs(int count) {
        std::vector<std::string> args;
        for (int k = 0; k < count; ++k) {
            args.push_back(std::string(1, static_cast<char>('a' + k)) + "x:" + std::to_string(k));
        }
        return args;
    }
};

TEST_F(PairLimit, FifteenPairsAreAccepted) {
    // The text uses the last pair and the first: "ox" is pair 14 and "ax" is pair 0, hence "14 0"
    // and two changes.
    platform::fake::add_file("in.txt", "ox ax");
    auto args = pairs(15);
    args.push_back("in.txt");
    EXPECT_EQ(run(args), 0);
    EXPECT_EQ(run_.pairs.count, 15);
    EXPECT_EQ(platform::fake::contents("in.tx0"), "14 0");
    EXPECT_EQ(platform::fake::console(), "\n ** in.txt **\nMade  2 change(s) in in.tx0");
}

TEST_F(PairLimit, SixteenthPairShowsTheHelpScreenAndTouchesNothing) {
    platform::fake::add_file("in.txt", "ax");
    auto args = pairs(16);
    args.push_back("in.txt");
    EXPECT_EQ(run(args), 1);
    // The fifteen pairs before the refused one stay in the table; args[15], "px:15", is the one
    // that the message names.
    EXPECT_EQ(run_.pairs.count, 15);
    std::string console = platform::fake::console();
    const std::string message = "String pairs exceed 15: " + args[15] + "\n";
    EXPECT_TRUE(console.starts_with("quillo: " + message + "\nQuillo,  Version")) << console;
    EXPECT_NE(console.find("\n ERROR:    " + message), std::string::npos);
    EXPECT_EQ(platform::fake::error_console(), console);
    EXPECT_TRUE(quillo::test::touched_nothing());
    EXPECT_EQ(platform::fake::paths(), std::vector<std::string>{"in.txt"});
}

// A side is never cut: a shorter search text would match where the typed one does not.
TEST_F(PairLimit, SideOfMoreThan32BytesShowsTheHelpScreenAndTouchesNothing) {
    // Every refused side is 33 bytes once decoded, one over the limit; in the last row that is 10
    // escapes plus 23 letters. The message shows the side as typed, with its escapes not decoded.
    const std::string t32 = repeat("t", 32);
    // Each argument, and the side that the message names.
    const std::pair<std::string, std::string> sides[] = {
        {t32 + "u:x", t32 + "u"},
        {"x:" + t32 + "u", t32 + "u"},
        {t32 + "\\065:x", t32 + "\\065"},
        {repeat("\\058", 33) + ":x", repeat("\\058", 33)},
        {repeat("\\065", 10) + repeat("t", 23) + ":x", repeat("\\065", 10) + repeat("t", 23)},
    };
    for (const auto& [side, named] : sides) {
        SCOPED_TRACE(side);
        // GoogleTest calls SetUp once for each test, not for each round of a loop, so it is called
        // again here to start every row afresh.
        SetUp();
        platform::fake::add_file("in.txt", t32 + "u");
        EXPECT_EQ(run({"old:new", side, "in.txt"}), 1);
        std::string console = platform::fake::console();
        const std::string message = "Text longer than 32 bytes: " + named + "\n";
        EXPECT_TRUE(console.starts_with("quillo: " + message + "\nQuillo,  Version")) << console;
        EXPECT_NE(console.find("\n ERROR:    " + message), std::string::npos);
        EXPECT_TRUE(quillo::test::touched_nothing());
        // The valid "old:new" before the refused argument is the one pair counted. The slot after
        // it must still be all zero, which shows that no part of the refused side was left behind.
        EXPECT_EQ(run_.pairs.count, 1);
        EXPECT_EQ(run_.pairs.search[1], (std::array<unsigned char, quillo::max_text + 1>{}));
    }
}

using SearchFolding = FakeRun;

struct FoldCase {
    std::vector<std::string> args;      // before the input argument
    std::vector<std::string> searches;  // as held after the command line
};

TEST_F(SearchFolding, UnderIgnoreCaseEveryLetterOfEverySearchTextIsHeldUpperCased) {
    // The characters next to the letter ranges catch a range that is one too wide: folding
    // subtracts 32, which would turn '`' (96) into '@' (64) and '{' (123) into '['. Byte 233 would
    // likewise become 201 if bytes above 127 were folded.
    const FoldCase cases[] = {
        {{"Abc:Def"}, {"Abc"}},
        {{"-i", "Abc:Def"}, {"ABC"}},
        // -i applies to the pairs before it as well as after it.
        {{"abc:X", "-i"}, {"ABC"}},
        {{"abc:X", "-i", "def:Y"}, {"ABC", "DEF"}},
        // Escaped letters fold like typed ones.
        {{"-i", "\\97bc:X"}, {"ABC"}},
        {{"-i", "z\\122:X"}, {"ZZ"}},
        {{"\\97bc:X"}, {"abc"}},
        // Only a to z fold: the neighbours of the letters and bytes 128 to 255 stand alone.
        {{"-i", "@x:y", "[x:y", "`x:y", "{x:y"}, {"@X", "[X", "`X", "{X"}},
        {{"-i", "\\200x:y", "\\233:y"}, {"\xc8X", "\xe9"}},
        {{"\\200x:y"}, {"\xc8x"}},
        {{"-i", "1a:b"}, {"1A"}},
        // The byte 0 is a byte like any other.
        {{"-i", "\\0a:y"}, {std::string("\0A", 2)}},
        {{"ab:1", "ac:2", "\\13\\10:\\10"}, {"ab", "ac", "\r\n"}},
    };
    for (const auto& c : cases) {
        std::string trace;
        for (const auto& a : c.args) trace += a + " ";
        SCOPED_TRACE(trace);
        SetUp();
        std::vector<std::string> args = c.args;
        // No such file is added, so the run ends with status 1 after the command line has been
        // read, and the pairs can be examined as they were held.
        args.push_back("none.txt");
        EXPECT_EQ(run(args), 1);  // no file selected
        // This has to be an ASSERT: the loop below indexes the table by the expected count and
        // would otherwise read slots that were not filled.
        ASSERT_EQ(run_.pairs.count, static_cast<int>(c.searches.size()));
        for (std::size_t k = 0; k < c.searches.size(); ++k) {
            EXPECT_EQ(text_of(run_.pairs.search[k], run_.pairs.search_length[k]), c.searches[k]);
        }
    }
}

// The search side of the same pair would be held as "ABC" under -i; the replacement goes to the
// output, so its case is kept as typed.
TEST_F(SearchFolding, ReplacementTextsNeverFold) {
    EXPECT_EQ(run({"-i", "abc:xYz", "none.txt"}), 1);  // no file selected
    EXPECT_EQ(text_of(run_.pairs.replacement[0]), "xYz");
}

}  // namespace
