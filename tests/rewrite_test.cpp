// The rewriting engine: the window and its read requests, the output blocks, the matcher (first
// match, no rescan, no overlap, ignore case, the word rule) and every failure of one file.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "replace/replace.h"
#include "tests/fake_run.h"

namespace {

using quillo::test::FakeRun;

// Every occurrence of `search` replaced from left to right, scanning on after each replacement.
std::string replace_all(std::string text, const std::string& search, const std::string& with) {
    for (std::size_t at = text.find(search); at != std::string::npos;
         at = text.find(search, at + with.size())) {
        text.replace(at, search.size(), with);
    }
    return text;
}

std::string filler(std::size_t size) {
    std::string s(size, 'a');
    for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>('a' + i % 7);
    return s;
}

// The 32-byte search text of the window cases; it holds no byte of the filler.
const std::string long_text = "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345";

struct MatchCase {
    std::vector<std::string> args;
    std::string input;
    std::string output;  // unused when nothing changes
    int changes;
};

class Rewrite : public FakeRun {
protected:
    // Rewrites in.txt with the arguments before the input argument; gives the status.
    int rewrite(std::vector<std::string> args, std::string_view content) {
        platform::fake::add_file("in.txt", content);
        args.push_back("in.txt");
        return run(args);
    }
    // The byte counts that the reads of the input gave, in order.
    static std::vector<std::int64_t> counts(const std::string& prefix) {
        std::vector<std::int64_t> n;
        for (const auto& entry : platform::fake::log()) {
            if (entry.starts_with(prefix)) n.push_back(std::stoll(entry.substr(prefix.size())));
        }
        return n;
    }
    static std::vector<std::int64_t> reads() { return counts("read in.txt "); }
    static std::vector<std::int64_t> writes() { return counts("write in.tx0 "); }
    static bool logged(const std::string& entry) {
        const auto& log = platform::fake::log();
        return std::find(log.begin(), log.end(), entry) != log.end();
    }
    static std::string output() { return platform::fake::contents("in.tx0"); }
    static bool output_exists() { return platform::fake::exists("in.tx0"); }

    // The output of `length` bytes went out in blocks of 1024 and one shorter final write.
    static void expect_blocks(std::size_t length) {
        std::vector<std::int64_t> expected(length / 1024, 1024);
        if (length % 1024 != 0) expected.push_back(static_cast<std::int64_t>(length % 1024));
        EXPECT_EQ(writes(), expected);
    }
    // The file was rewritten into `expected`: kept with its Made line, or removed unchanged.
    void expect_result(const std::string& input, const std::string& expected, int changes) {
        EXPECT_EQ(platform::fake::contents("in.txt"), input);
        if (changes == 0) {
            EXPECT_FALSE(output_exists());
            EXPECT_EQ(platform::fake::console(),
                      "\n ** in.txt **\n *** No file changes made ***  \n");
            return;
        }
        ASSERT_TRUE(output_exists());
        EXPECT_EQ(output(), expected);
        EXPECT_EQ(platform::fake::console(),
                  "\n ** in.txt **\nMade  " + std::to_string(changes) + " change(s) in in.tx0");
        expect_blocks(expected.size());
    }
    void check(const std::vector<MatchCase>& cases) {
        for (const auto& c : cases) {
            std::string trace;
            for (const auto& a : c.args) trace += a + " ";
            SCOPED_TRACE(trace + "on [" + c.input + "]");
            SetUp();
            EXPECT_EQ(rewrite(c.args, c.input), 0);
            expect_result(c.input, c.output, c.changes);
        }
    }
};

struct WindowCase {
    std::size_t size;
    std::vector<std::int64_t> reads;
    int key_tests;
};

TEST_F(Rewrite, WindowReadsBlocksOf1100ThenTheCarryAndTestsTheKeyboardAfterEachLaterRead) {
    const WindowCase cases[] = {
        {0, {0}, 0},
        {1, {1}, 0},
        {1099, {1099}, 0},
        {1100, {1100, 0}, 1},
        {1101, {1100, 1}, 1},
        {2123, {1100, 1023}, 1},
        {2124, {1100, 1024, 0}, 2},
        {2199, {1100, 1024, 75}, 2},
        {2200, {1100, 1024, 76}, 2},
        {2201, {1100, 1024, 77}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        SetUp();
        // 'b' stands at every seventh byte, offset 1023, the last scanned of a full block, too.
        std::string input = filler(c.size);
        std::string expected = replace_all(input, "b", "<B>");
        int changes = static_cast<int>(std::count(input.begin(), input.end(), 'b'));
        EXPECT_EQ(rewrite({"b:<B>"}, input), 0);
        EXPECT_EQ(reads(), c.reads);
        EXPECT_EQ(platform::fake::key_tests(), c.key_tests);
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
    // The match ends at 1055, so 45 bytes are carried and the second request is 1055.
    EXPECT_EQ(reads(), (std::vector<std::int64_t>{1100, 1055, 845}));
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

TEST_F(Rewrite, ReplacementAcrossAnOutputBlockIsSplitBetweenTwoWrites) {
    const std::string replacement = "0123456789abcdefghijklmnopqrstuv";  // 32 bytes
    const std::size_t at[] = {991, 992, 1000, 1023};
    for (std::size_t k : at) {
        SCOPED_TRACE(k);
        SetUp();
        std::string input = std::string(1500, '.');
        input[k] = 'x';
        EXPECT_EQ(rewrite({"x:" + replacement}, input), 0);
        EXPECT_EQ(writes(), (std::vector<std::int64_t>{1024, 1500 + 31 - 1024}));
        expect_result(input, replace_all(input, "x", replacement), 1);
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
        {{":x", "a:b"}, "a", "b", 1},
        {{"abc:x"}, "ab", "", 0},
        {{"x:"}, "axbxc", "abc", 2},
        {{"\\13\\10:\\10"}, "a\r\nb\rc\nd\r\r\n", "a\nb\rc\nd\r\n", 2},
        {{"\\26: ", "b:c"}, "a\x1a" "b", "a c", 2},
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

TEST_F(Rewrite, WordRuleRejectsALetterOrDigitAfterTheMatchWithOrWithoutIgnoreCase) {
    check({
        {{"-w", "cat:dog", "cats:felines"}, "cats", "", 0},
        {{"-w", "cat:dog"}, "cat.", "dog.", 1},
        {{"-w", "cat:dog"}, "cat", "dog", 1},
        {{"-w", "cat:dog"}, "scat cat9 catZ cat_ cat\xe9", "sdog cat9 catZ dog_ dog\xe9", 3},
        {{"-w", "-i", "cat:dog"}, "cats", "", 0},
        {{"-w", "-i", "cat:dog"}, "cat.", "dog.", 1},
        {{"-w", "-i", "cat:dog"}, "CAT", "dog", 1},
        {{"-i", "-w", "cat:dog"}, "Cat1 cAt_ CAT\xe9", "Cat1 dog_ dog\xe9", 2},
        {{"-i", "-w", "cat:dog", "cats:felines"}, "CATS", "", 0},
        // A rejected match copies one byte and the scan goes on at the next.
        {{"-w", "aa:x"}, "aaa", "ax", 1},
        {{"-w", "\\13\\10:\\10"}, "a\r\nb\r\n.\r\n", "a\r\nb\n.\n", 2},
    });
}

TEST_F(Rewrite, WordRuleCountsOnlyAsciiLettersAndDigitsAsWordBytes) {
    for (bool fold : {false, true}) {
        SCOPED_TRACE(fold ? "with -i" : "without -i");
        SetUp();
        std::string input, expected;
        int changes = 0;
        for (int b = 0; b < 256; ++b) {
            char c = static_cast<char>(b);
            bool word = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9');
            input += std::string("cat") + c + " ";
            expected += std::string(word ? "cat" : "dog") + c + " ";
            if (!word) ++changes;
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

// The failures of one file.

TEST_F(Rewrite, InputThatCannotBeOpenedShowsItsHeaderOnly) {
    for (int kind = 0; kind < 3; ++kind) {
        SCOPED_TRACE(kind);
        SetUp();
        if (kind == 0) {
            platform::fake::add_file("in.txt", "a");
            platform::fake::fail_open("in.txt");
        } else if (kind == 1) {
            platform::fake::add_directory("in.txt");
        } else {
            platform::fake::add_device("in.txt");
        }
        EXPECT_EQ(run({"a:b", "in.txt"}), 0);
        EXPECT_EQ(platform::fake::console(), "\n ** in.txt **\n *** No matching files ***  \n");
        EXPECT_EQ(run_.counters.files_opened, 0);
        EXPECT_EQ(platform::fake::paths(), std::vector<std::string>{"in.txt"});
        EXPECT_TRUE(counts("create ").empty());
    }
}

TEST_F(Rewrite, NoFreeOutputNameEndsTheRunAndDeletesNothing) {
    platform::fake::add_file("in.txt", "a");
    for (int i = 0; i < 1000; ++i) ASSERT_TRUE(quillo::make_output_file(run_, "in.txt"));
    auto before = platform::fake::paths();
    std::size_t logged_before = platform::fake::log().size();
    run_ = quillo::Run{};
    EXPECT_EQ(run({"a:b", "in.txt"}), 1);
    EXPECT_TRUE(platform::fake::console().ends_with("\n ** in.txt **\nCouldn't make output file"))
        << platform::fake::console();
    EXPECT_EQ(platform::fake::paths(), before);
    const auto& log = platform::fake::log();
    for (std::size_t i = logged_before; i < log.size(); ++i) {
        EXPECT_FALSE(log[i].starts_with("remove ")) << log[i];
        EXPECT_FALSE(log[i].starts_with("read ")) << log[i];
    }
}

TEST_F(Rewrite, TooLittleFreeSpacePassesTheFileOverWithNoOutputLeft) {
    const std::string input = "abc abc abc";
    platform::fake::set_free_space(input.size() - 1);
    EXPECT_EQ(rewrite({"a:b"}, input), 1);
    EXPECT_EQ(platform::fake::console(),
              "\n ** in.txt **\nInsufficient disk space for in.txt"
              "\n *** No file changes made ***  \n");
    EXPECT_TRUE(logged("create in.tx0"));
    EXPECT_TRUE(logged("remove in.tx0"));
    EXPECT_FALSE(output_exists());
    EXPECT_TRUE(reads().empty());
    EXPECT_EQ(run_.counters.files_opened, 1);

    SetUp();
    platform::fake::set_free_space(input.size());
    EXPECT_EQ(rewrite({"a:b"}, input), 0);
    EXPECT_EQ(output(), "bbc bbc bbc");
}

struct ShortWrite {
    std::size_t size;
    int nth;
    std::int64_t taken;
};

TEST_F(Rewrite, ShortWriteEndsTheRunAndRemovesTheUnfinishedOutput) {
    const ShortWrite cases[] = {
        {3, 1, 2},        // the final write
        {2200, 1, 1000},  // the first full block
        {5000, 3, 0},     // a later block
        {5000, 5, 903},   // the final write after full blocks
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        SetUp();
        platform::fake::fail_write(c.nth, c.taken);
        std::string input(c.size, 'a');
        EXPECT_EQ(rewrite({"a:b"}, input), 1);
        EXPECT_EQ(platform::fake::console(), "\n ** in.txt **Write failure, aborting.");
        EXPECT_EQ(writes().size(), static_cast<std::size_t>(c.nth));
        EXPECT_FALSE(output_exists());
        EXPECT_TRUE(logged("remove in.tx0"));
        EXPECT_EQ(platform::fake::contents("in.txt"), input);
    }
}

TEST_F(Rewrite, FailedCloseOfTheOutputRemovesItAndTheFileIsNotCounted) {
    platform::fake::fail_close(1);
    EXPECT_EQ(rewrite({"a:b"}, std::string(3000, 'a')), 1);
    EXPECT_EQ(platform::fake::console(),
              "\n ** in.txt **\nUnable to write in.tx0\n *** No file changes made ***  \n");
    EXPECT_FALSE(output_exists());
    EXPECT_TRUE(logged("close in.tx0"));
    EXPECT_TRUE(logged("remove in.tx0"));
    EXPECT_EQ(run_.counters.files_changed, 0);
}

TEST_F(Rewrite, FailedReadRemovesTheOutputAndSetsStatusOne) {
    for (int nth : {1, 2, 3}) {
        SCOPED_TRACE(nth);
        SetUp();
        platform::fake::fail_read(nth);
        std::string input(4000, 'a');
        EXPECT_EQ(rewrite({"a:b"}, input), 1);
        EXPECT_EQ(platform::fake::console(),
                  "\n ** in.txt **\nUnable to read in.txt\n *** No file changes made ***  \n");
        EXPECT_FALSE(output_exists());
        EXPECT_TRUE(logged("remove in.tx0"));
        EXPECT_EQ(reads().size(), static_cast<std::size_t>(nth - 1));
        EXPECT_EQ(platform::fake::key_tests(), nth > 2 ? nth - 2 : 0);
    }
}

TEST_F(Rewrite, CtrlCWaitingAtAKeyboardTestEndsTheRunAndRemovesTheOutput) {
    struct Case {
        std::size_t size;
        const char* keys;
        std::vector<std::int64_t> reads;
        int key_tests;
    };
    const Case cases[] = {
        {1100, "\x03", {1100, 0}, 1},
        {2200, "\x03", {1100, 1024}, 1},
        {3300, "x\x03", {1100, 1024, 1024}, 2},
        {5000, "xy\x03", {1100, 1024, 1024, 1024}, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        SetUp();
        platform::fake::queue_keys(c.keys);
        std::string input(c.size, 'a');
        EXPECT_EQ(rewrite({"a:b"}, input), 0);
        EXPECT_EQ(platform::fake::console(), "\n ** in.txt **");
        EXPECT_EQ(reads(), c.reads);
        EXPECT_EQ(platform::fake::key_tests(), c.key_tests);
        EXPECT_FALSE(output_exists());
        EXPECT_TRUE(logged("remove in.tx0"));
        EXPECT_EQ(platform::fake::contents("in.txt"), input);
    }
}

TEST_F(Rewrite, OtherKeysAreDroppedAndAShortFileIsNeverInterrupted) {
    platform::fake::queue_keys("xy");
    std::string input(2200, 'a');
    EXPECT_EQ(rewrite({"a:b"}, input), 0);
    EXPECT_EQ(platform::fake::key_tests(), 2);
    expect_result(input, std::string(2200, 'b'), 2200);

    SetUp();
    platform::fake::queue_keys("\x03");
    EXPECT_EQ(rewrite({"a:b"}, "aaa"), 0);
    EXPECT_EQ(platform::fake::key_tests(), 0);
    expect_result("aaa", "bbb", 3);
}

TEST_F(Rewrite, InterruptDeliveredDuringTheRewriteEndsItAtTheNextKeyboardTest) {
    platform::fake::add_file("in.txt", std::string(3000, 'a'));
    quillo::add_pair(run_, "a:b");
    quillo::build_first_byte_index(run_);
    platform::FindRecord entry;
    entry.name = "in.txt";
    platform::fake::press_break();
    int status = -1;
    try {
        quillo::rewrite_file(run_, entry, "");
    } catch (const quillo::RunEnd& end) {
        status = end.status;
    }
    EXPECT_EQ(status, 0);
    EXPECT_EQ(platform::fake::key_tests(), 1);
    EXPECT_FALSE(output_exists());
    EXPECT_EQ(platform::fake::console(), "\n ** in.txt **");
}

TEST_F(Rewrite, InterruptBeforeAFurtherFileStopsTheRun) {
    platform::fake::add_file("a.txt", "a");
    platform::fake::add_file("b.txt", "a");
    platform::fake::press_break();
    EXPECT_EQ(run({"a:b", "*.txt"}), 0);
    EXPECT_EQ(platform::fake::console(), "");
    EXPECT_EQ(platform::fake::paths(), (std::vector<std::string>{"a.txt", "b.txt"}));
}

}  // namespace
