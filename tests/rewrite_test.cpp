// The rewriting engine: files of every size around the ends of the blocks it scans, the output
// and the matcher (first match, no rescan, no overlap, ignore case, the word rule).
#include "tests/rewrite_fixture.h"

namespace {

using quillo::test::filler;
using quillo::test::long_text;
using quillo::test::replace_all;
using quillo::test::Rewrite;

TEST_F(Rewrite, FilesOfEverySizeAroundTheBlockEndsAreRewrittenWhole) {
    const std::size_t sizes[] = {0, 1, 1099, 1100, 1101, 2123, 2124, 2199, 2200, 2201, 300000};
    for (std::size_t size : sizes) {
        SCOPED_TRACE(size);
        SetUp();
        // 'b' stands at every seventh byte, offset 1023, the last scanned of a full block, too.
        std::string input = filler(size);
        std::string expected = replace_all(input, "b", "<B>");
        int changes = static_cast<int>(std::count(input.begin(), input.end(), 'b'));
        EXPECT_EQ(rewrite({"b:<B>"}, input), 0);
        expect_result(input, expected, changes);
    }
}

TEST_F(Rewrite, LongSearchTextIsFoundWholeWhereverItMeetsABlockEnd) {
    // Offsets of the 32-byte text; the first block scans 0 to 1023, the second starts where the
    // first stopped.
    const std::size_t starts[] = {0, 1000, 1022, 1023, 1024, 1054, 1068, 2047, 2048, 2100};
    for (std::size_t start : starts) {
        SCOPED_TRACE(start);
        SetUp();
        std::string input = std::string(start, '.') + long_text + std::string(1100, '.');
        EXPECT_EQ(rewrite({long_text + ":#"}, input), 0);
        expect_result(input, replace_all(input, long_text, "#"), 1);
    }
}

TEST_F(Rewrite, MatchAtTheLastScannedOffsetMovesTheNextBlockPastIt) {
    std::string input = std::string(1023, '.') + long_text + std::string(3000 - 1055, '.');
    EXPECT_EQ(rewrite({long_text + ":#"}, input), 0);
    expect_result(input, replace_all(input, long_text, "#"), 1);
}

TEST_F(Rewrite, LongSearchTextAtTheVeryEnd) {
    std::string whole = std::string(1068, '.') + long_text;  // ends on the 1100th byte
    EXPECT_EQ(rewrite({long_text + ":#"}, whole), 0);
    expect_result(whole, std::string(1068, '.') + "#", 1);

    SetUp();
    std::string cut = std::string(1023, '.') + long_text.substr(0, 31);
    EXPECT_EQ(rewrite({long_text + ":#"}, cut), 0);
    expect_result(cut, cut, 0);
}

TEST_F(Rewrite, NothingPastTheDataEndOfTheLastBlockIsLookedAt) {
    // In a file of 1101 bytes the last block holds the 76 carried bytes and one more; past them
    // the window still holds the first block's byte 77, which is set to what a false match or a
    // false word test would need.
    struct Case {
        std::vector<std::string> args;
        std::string tail;      // the file's last bytes
        char stale;            // file byte 77
        std::string expected;  // the rewritten tail
        int changes;
    };
    const Case cases[] = {
        {{"abc:X"}, "ab", 'c', "ab", 0},
        {{"-w", "cat:dog"}, "cat", 's', "dog", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tail);
        SetUp();
        std::string input(1101 - c.tail.size(), '.');
        input[77] = c.stale;
        input += c.tail;
        EXPECT_EQ(rewrite(c.args, input), 0);
        expect_result(input, input.substr(0, 1101 - c.tail.size()) + c.expected, c.changes);
    }
}

TEST_F(Rewrite, CrLfPairIsReplacedAcrossOffset1024) {
    const std::size_t cr_at[] = {1022, 1023, 1024, 1099, 2047, 2099};
    for (std::size_t at : cr_at) {
        SCOPED_TRACE(at);
        SetUp();
        std::string input = filler(2500);
        input.replace(at, 2, "\r\n");
        input[700] = '\r';  // a lone CR and a lone LF stay
        input[800] = '\n';
        EXPECT_EQ(rewrite({"\\13\\10:\\10"}, input), 0);
        expect_result(input, replace_all(input, "\r\n", "\n"), 1);
    }
}

TEST_F(Rewrite, LongerReplacementsComeOutWholeWhereverTheOutputBlocksEnd) {
    // Runs of unchanged bytes on both sides of the length from which a run is written from the
    // input as it stands, between replacements longer than their text, so that replacements and
    // runs meet the ends of the output's blocks at many offsets.
    const std::string replacement = "0123456789abcdefghijklmnopqrstuv";  // 32 bytes
    const std::size_t runs[] = {0, 1, 37, 511, 512, 513, 1023, 1024, 2000};
    for (std::size_t run : runs) {
        SCOPED_TRACE(run);
        SetUp();
        std::string input;
        for (int i = 0; i < 40; ++i)
            input += std::string(run + static_cast<std::size_t>(i), '.') + "x";
        EXPECT_EQ(rewrite({"x:" + replacement}, input), 0);
        expect_result(input, replace_all(input, "x", replacement), 40);
    }
}

TEST_F(Rewrite, GrowingOutputGoesOutInFullBlocks) {
    std::string input(5000, 'x');
    std::string replacement(32, 'y');
    EXPECT_EQ(rewrite({"x:" + replacement}, input), 0);
    expect_result(input, std::string(5000 * 32, 'y'), 5000);
}

TEST_F(Rewrite, FileWhoseEveryByteIsRemovedLeavesAnEmptyOutput) {
    std::string input(3000, 'x');
    EXPECT_EQ(rewrite({"x:"}, input), 0);
    EXPECT_TRUE(output_exists());
    EXPECT_EQ(output(), "");
    EXPECT_TRUE(writes().empty());
    EXPECT_EQ(platform::fake::console(), "\n ** in.txt **\nMade  3000 change(s) in in.tx0");
}

TEST_F(Rewrite, FirstMatchingPairWinsAndOutputIsNeverRescanned) {
    check({
        {{"ab:1", "abc:2"}, "abc", "1c", 1},
        {{"abc:2", "ab:1"}, "abc ab", "2 1", 2},
        {{"a:aa"}, "aaa", "aaaaaa", 3},
        {{"aa:b"}, "aaa", "ba", 1},
        {{"ab:ba"}, "aab", "aba", 1},
        {{"a:b", "b:c"}, "ab", "bc", 2},
        {{"x:1", "x:2"}, "x", "1", 1},
        // The byte 0 is searched for and written like any other.
        {{"\\0:x", "a:\\256"}, std::string("a\0a", 3), std::string("\0x\0", 3), 3},
        {{"\\0\\0:\\0"}, std::string("\0\0\0", 3), std::string("\0\0", 2), 1},
        {{"abc:x"}, "ab", "", 0},
        {{"x:"}, "axbxc", "abc", 2},
        {{"\\13\\10:\\10"}, "a\r\nb\rc\nd\r\r\n", "a\nb\rc\nd\r\n", 2},
        {{"\\26: ", "b:c"},
         "a\x1a"
         "b",
         "a c",
         2},
        {{"a:b"}, std::string("a\0a", 3), std::string("b\0b", 3), 2},
        {{"\\200:x"}, "\xc8\xc8", "xx", 2},
        {{"cat:dog"}, "CAT Cat", "", 0},
    });
}

TEST_F(Rewrite, IgnoreCaseFoldsEveryLetterOfEverySearchTextOnly) {
    check({
        {{"-i", "cat:dog"}, "CAT Cat cAt cat", "dog dog dog dog", 4},
        {{"-i", "x:AbC"}, "xX", "AbCAbC", 2},
        {{"-i", "\\99at:dog"}, "Cat cat", "dog dog", 2},
        {{"-i", "\\67AT:dog"}, "cat", "dog", 1},
        {{"cat:dog", "-i"}, "CAT", "dog", 1},
        {{"-i", "\\233:e"}, "\xe9\xc9", "e\xc9", 1},
        {{"-i", "\\201:e"}, "\xe9", "", 0},
        {{"-i", "[:("}, "[{", "({", 1},
        {{"-i", "@:a"}, "`@", "`a", 1},
    });
}

TEST_F(Rewrite, WordRuleTakesOnlyAWholeWordWithOrWithoutIgnoreCase) {
    check({
        // The input's start and end count as the ends of a word.
        {{"-w", "cat:dog"}, "cat", "dog", 1},
        {{"-w", "cat:dog"}, "cat.", "dog.", 1},
        {{"-w", "cat:dog"}, ".cat", ".dog", 1},
        // A letter, a digit or '_' on either side makes it part of a longer word.
        {{"-w", "cat:dog"},
         "scat cat9 catZ cat_ _cat 9cat cat",
         "scat cat9 catZ cat_ _cat 9cat dog",
         1},
        {{"-w", "id:key"}, "valid id(id) uid id_x", "valid key(key) uid id_x", 2},
        {{"-w", "uint8_t:u8"}, "__uint8_t uint8_t", "__uint8_t u8", 1},
        // Bytes 128 to 255 are no letters.
        {{"-w", "cat:dog"},
         "\xe9"
         "cat\xff",
         "\xe9"
         "dog\xff",
         1},
        {{"-w", "-i", "cat:dog"}, "cats", "", 0},
        {{"-w", "-i", "cat:dog"}, "CAT", "dog", 1},
        {{"-i", "-w", "cat:dog"}, "Cat1 cAt_ xCAT CAT\xe9", "Cat1 cAt_ xCAT dog\xe9", 1},
        // The first pair that stands at a position decides there: the later one is not tried
        // where the first is refused.
        {{"-w", "cat:dog", "cats:felines"}, "cats", "", 0},
        {{"-i", "-w", "cat:dog", "cats:felines"}, "CATS", "", 0},
        // A refused match copies one byte and the scan goes on at the next.
        {{"-w", "aa:x"}, "aaa", "", 0},
        {{"-w", "a:x"}, "a a_a", "x a_a", 1},
        {{"-w", "\\13\\10:\\10"}, "a\r\nb\r\n.\r\n\r\n", "a\r\nb\r\n.\n\n", 2},
    });
}

TEST_F(Rewrite, WordRuleCountsOnlyAsciiLettersDigitsAndUnderscoreAsWordBytes) {
    for (bool fold : {false, true}) {
        SCOPED_TRACE(fold ? "with -i" : "without -i");
        SetUp();
        std::string input, expected;
        int changes = 0;
        for (int b = 1; b < 256; ++b) {
            char c = static_cast<char>(b);
            bool word = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') ||
                        (b >= '0' && b <= '9') || b == '_';
            // The byte after the text, then the byte before it.
            input += std::string("cat") + c + " " + c + "cat ";
            expected += std::string(word ? "cat" : "dog") + c + " " + c + (word ? "cat " : "dog ");
            if (!word) changes += 2;
        }
        std::vector<std::string> args = {"-w", "cat:dog"};
        if (fold) args.insert(args.begin(), "-i");
        EXPECT_EQ(rewrite(args, input), 0);
        expect_result(input, expected, changes);
    }
}

TEST_F(Rewrite, AnExistingFileUnderTheFirstOutputNameIsLeftAlone) {
    platform::fake::add_file("in.tx0", "keep");
    EXPECT_EQ(rewrite({"a:b"}, "a"), 0);
    EXPECT_EQ(platform::fake::contents("in.tx0"), "keep");
    EXPECT_EQ(platform::fake::console(), "\n ** in.txt **\nMade  1 change(s) in in.tx1");
    EXPECT_EQ(platform::fake::contents("in.tx1"), "b");
}

}  // namespace

namespace {

// Equal-length changes where the file system clones files: the output begins as the input's
// clone, the blocks without a change are passed over and those with one written in their place,
// and the output is what a copy gives, beside and under -b. Matches at the ends of the 1024 bytes
// that a block scans and across them (the lent blocks are 1100 bytes). A longer replacement, or
// a file system without clones, writes the output whole.
TEST_F(Rewrite, EqualLengthChangesOverAClonePassOverTheBlocksWithoutOne) {
    std::string input = filler(6000);
    for (std::size_t at : {10, 1022, 1023, 3100, 5998}) input.replace(at, 2, "AB");
    input[2500] = 'Q';
    input[5997] = ' ';
    // "AAB" at 1022: the match at 1023, the last offset the first block scans.
    const std::string changed = replace_all(replace_all(input, "AB", "xy"), "Q", "q");
    // Under -w only the match at the end has no letter on either side.
    const std::string word_rule = input.substr(0, 5998) + "xy";
    struct Case {
        std::vector<std::string> args;
        bool clones;
        std::string expected;
        std::size_t blocks_written;  // of the six; 0: no clone, all written
    };
    const Case cases[] = {
        {{"AB:xy", "Q:q"}, true, changed, 4},
        {{"-w", "AB:xy", "Q:q"}, true, word_rule, 1},
        {{"AB:xy", "Q:q"}, false, changed, 0},
        {{"AB:xyz", "Q:q"}, true, replace_all(replace_all(input, "AB", "xyz"), "Q", "q"), 0},
    };
    for (const Case& c : cases) {
        for (bool in_place : {false, true}) {
            SCOPED_TRACE(c.args[0] + (c.clones ? ", clones" : "") + (in_place ? ", -b" : ""));
            SetUp();
            platform::fake::set_clones(c.clones);
            std::vector<std::string> args = c.args;
            if (in_place) args.insert(args.begin(), "-b");
            EXPECT_EQ(rewrite(args, input), 0);
            EXPECT_EQ(platform::fake::contents(in_place ? "in.txt" : "in.tx0"), c.expected);
            if (in_place) {
                EXPECT_EQ(platform::fake::contents("in.tx0"), input);
            }
            EXPECT_EQ(logged(std::string("clone ") + temporary), c.blocks_written > 0);
            std::vector<std::int64_t> written = writes();
            std::vector<std::int64_t> skipped = counts(std::string("skip ") + temporary + " ");
            std::int64_t total = 0;
            for (std::int64_t n : written) total += n;
            for (std::int64_t n : skipped) total += n;
            EXPECT_EQ(total, static_cast<std::int64_t>(c.expected.size()));
            if (c.blocks_written == 0) {
                EXPECT_TRUE(skipped.empty());
            } else {
                EXPECT_EQ(written.size(), c.blocks_written);
                EXPECT_EQ(skipped.size(), 6 - c.blocks_written);
            }
        }
    }
}

}  // namespace
