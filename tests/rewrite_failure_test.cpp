// The failures of one file's rewriting: an input that cannot be opened or read, no free output
// name, too little room, a short write, a failed close and the break key; after each the
// unfinished output is gone.
#include "tests/rewrite_fixture.h"

namespace {

using RewriteFailure = quillo::test::Rewrite;

TEST_F(RewriteFailure, EntryThatIsNoFileShowsItsHeaderOnly) {
    for (bool directory : {true, false}) {
        SCOPED_TRACE(directory ? "directory" : "device");
        SetUp();
        if (directory) {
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

// The system refuses the open (no read permission): reported, the run goes on, status 1.
TEST_F(RewriteFailure, FileThatCannotBeOpenedIsReportedAndTheRunGoesOn) {
    platform::fake::add_file("a.txt", "a");
    platform::fake::add_file("b.txt", "a");
    platform::fake::fail_open("a.txt");
    EXPECT_EQ(run({"a:b", "*.txt"}), 1);
    EXPECT_EQ(platform::fake::console(),
              "\n ** a.txt **\nUnable to open a.txt\n ** b.txt **\nMade  1 change(s) in b.tx0");
    EXPECT_EQ(platform::fake::contents("b.tx0"), "b");
    EXPECT_FALSE(platform::fake::exists("a.tx0"));
}

// Free space is asked of the file system that will hold the output, not of the input's.
TEST_F(RewriteFailure, FreeSpaceIsThatOfTheOutputsFolder) {
    platform::fake::add_directory("full");
    platform::fake::add_directory("roomy");
    platform::fake::add_file("full/in.txt", "abc");
    platform::fake::add_file("roomy/in.txt", "abc");
    platform::fake::set_free_space("full\\", 0);
    EXPECT_EQ(run({"a:b", "full\\in.txt", "-oroomy/out.txt"}), 0);
    EXPECT_EQ(platform::fake::contents("roomy\\out.txt"), "bbc");

    SetUp();
    platform::fake::add_directory("full");
    platform::fake::add_file("in.txt", "abc");
    platform::fake::set_free_space("full/", 2);
    EXPECT_EQ(run({"a:b", "in.txt", "-ofull\\out.txt"}), 1);
    EXPECT_EQ(platform::fake::console(),
              "\n ** in.txt **\nInsufficient disk space for in.txt"
              "\n *** No file changes made ***  \n");
    EXPECT_FALSE(platform::fake::exists("full/out.txt"));
}

TEST_F(RewriteFailure, NoFreeOutputNameEndsTheRunAndDeletesNothing) {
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

TEST_F(RewriteFailure, TooLittleFreeSpacePassesTheFileOverWithNoOutputLeft) {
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

TEST_F(RewriteFailure, ShortWriteEndsTheRunAndRemovesTheUnfinishedOutput) {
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

TEST_F(RewriteFailure, FailedCloseOfTheOutputRemovesItAndTheFileIsNotCounted) {
    platform::fake::fail_close(1);
    EXPECT_EQ(rewrite({"a:b"}, std::string(3000, 'a')), 1);
    EXPECT_EQ(platform::fake::console(),
              "\n ** in.txt **\nUnable to write in.tx0\n *** No file changes made ***  \n");
    EXPECT_FALSE(output_exists());
    EXPECT_TRUE(logged("close in.tx0"));
    EXPECT_TRUE(logged("remove in.tx0"));
    EXPECT_EQ(run_.counters.files_changed, 0);
}

TEST_F(RewriteFailure, FailedReadRemovesTheOutputAndSetsStatusOne) {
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

TEST_F(RewriteFailure, CtrlCWaitingAtAKeyboardTestEndsTheRunAndRemovesTheOutput) {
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
        EXPECT_TRUE(ended_by_break_);
        EXPECT_EQ(platform::fake::console(), "\n ** in.txt **");
        EXPECT_EQ(reads(), c.reads);
        EXPECT_EQ(platform::fake::key_tests(), c.key_tests);
        EXPECT_FALSE(output_exists());
        EXPECT_TRUE(logged("remove in.tx0"));
        EXPECT_EQ(platform::fake::contents("in.txt"), input);
    }
}

TEST_F(RewriteFailure, OtherKeysAreDroppedAndAShortFileIsNeverInterrupted) {
    platform::fake::queue_keys("xy");
    std::string input(2200, 'a');
    EXPECT_EQ(rewrite({"a:b"}, input), 0);
    EXPECT_FALSE(ended_by_break_);
    EXPECT_EQ(platform::fake::key_tests(), 2);
    expect_result(input, std::string(2200, 'b'), 2200);

    SetUp();
    platform::fake::queue_keys("\x03");
    EXPECT_EQ(rewrite({"a:b"}, "aaa"), 0);
    EXPECT_EQ(platform::fake::key_tests(), 0);
    expect_result("aaa", "bbb", 3);
}

TEST_F(RewriteFailure, InterruptDeliveredDuringTheRewriteEndsItAtTheNextKeyboardTest) {
    platform::fake::add_file("in.txt", std::string(3000, 'a'));
    quillo::add_pair(run_, "a:b");
    quillo::build_first_byte_index(run_);
    platform::FindRecord entry;
    entry.name = "in.txt";
    platform::fake::press_break();
    quillo::RunEnd ended{-1};
    try {
        quillo::rewrite_file(run_, entry, "");
    } catch (const quillo::RunEnd& end) {
        ended = end;
    }
    EXPECT_EQ(ended.status, 0);
    EXPECT_TRUE(ended.by_break);
    EXPECT_EQ(platform::fake::key_tests(), 1);
    EXPECT_FALSE(output_exists());
    EXPECT_EQ(platform::fake::console(), "\n ** in.txt **");
}

TEST_F(RewriteFailure, InterruptBeforeAFurtherFileStopsTheRun) {
    platform::fake::add_file("a.txt", "a");
    platform::fake::add_file("b.txt", "a");
    platform::fake::press_break();
    EXPECT_EQ(run({"a:b", "*.txt"}), 0);
    EXPECT_TRUE(ended_by_break_);
    EXPECT_EQ(platform::fake::console(), "");
    EXPECT_EQ(platform::fake::paths(), (std::vector<std::string>{"a.txt", "b.txt"}));
}

}  // namespace
