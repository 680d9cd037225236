// The failures of one file's rewriting: an input that cannot be opened or read, no free output
// name, too little room, a short write, a failed close and the break key; after each the
// unfinished output is gone.
#include <cstdio>

#include "tests/rewrite_fixture.h"

namespace {

using RewriteFailure = quillo::test::Rewrite;

TEST_F(RewriteFailure, EntryThatIsNoFileIsToldAndPassedOver) {
    for (bool directory : {true, false}) {
        SCOPED_TRACE(directory ? "directory" : "device");
        SetUp();
        if (directory) {
            platform::fake::add_directory("in.txt");
        } else {
            platform::fake::add_device("in.txt");
        }
        EXPECT_EQ(run({"a:b", "in.txt"}), 1);
        EXPECT_EQ(platform::fake::console(),
                  "\n ** in.txt **\nquillo: in.txt: not a regular file, passed "
                  "over\n *** No matching files ***  \n");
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
    EXPECT_EQ(
        platform::fake::console(),
        "\n ** a.txt **\nquillo: Unable to open a.txt\n ** b.txt **\nMade  1 change(s) in b.tx0");
    EXPECT_EQ(platform::fake::contents("b.tx0"), "b");
    EXPECT_FALSE(platform::fake::exists("a.tx0"));
}

// A system that cannot make the output for a reason other than its name (too many open files)
// fails that file with its reason, not the run through the help screen.
TEST_F(RewriteFailure, OutputTheSystemCannotMakeFailsThatFileOnly) {
    platform::fake::add_file("a.txt", "a");
    platform::fake::add_file("b.txt", "a");
    platform::fake::fail_create("a.tx0");
    platform::fake::set_reason("create", "Too many open files");
    EXPECT_EQ(run({"a:b", "*.txt"}), 1);
    EXPECT_EQ(
        platform::fake::console(),
        "\n ** a.txt **\nquillo: Unable to write a.tx0: Too many open files\n ** b.txt **\nMade  1 "
        "change(s) in b.tx0");
    EXPECT_FALSE(platform::fake::exists("a.tx0"));
    EXPECT_EQ(platform::fake::contents("b.tx0"), "b");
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
              "\n ** in.txt **\nquillo: Insufficient disk space for in.txt"
              "\n *** No file changes made ***  \n");
    EXPECT_FALSE(platform::fake::exists("full/out.txt"));
}

TEST_F(RewriteFailure, NoFreeOutputNameEndsTheRunAndDeletesNothing) {
    platform::fake::add_file("in.txt", "a");
    for (int i = 0; i < 1000; ++i) {
        const char* format = i < 10 ? "in.tx%d" : i < 100 ? "in.t%d" : "in%d";
        char name[16];
        std::snprintf(name, sizeof name, format, i);
        platform::fake::add_file(name, "taken");
    }
    auto before = platform::fake::paths();
    EXPECT_EQ(run({"a:b", "in.txt"}), 1);
    EXPECT_TRUE(platform::fake::console().ends_with(
        "\n ** in.txt **\nquillo: Couldn't make output file for in.txt\n"))
        << platform::fake::console();
    EXPECT_EQ(platform::fake::paths(), before);
    for (const std::string& entry : platform::fake::log()) {
        EXPECT_FALSE(entry.starts_with("remove ")) << entry;
        EXPECT_FALSE(entry.starts_with("read ")) << entry;
        EXPECT_FALSE(entry.starts_with("create ")) << entry;
    }
}

TEST_F(RewriteFailure, TooLittleFreeSpacePassesTheFileOverWithNoOutputLeft) {
    const std::string input = "abc abc abc";
    platform::fake::set_free_space(input.size() - 1);
    EXPECT_EQ(rewrite({"a:b"}, input), 1);
    EXPECT_EQ(platform::fake::console(),
              "\n ** in.txt **\nquillo: Insufficient disk space for in.txt"
              "\n *** No file changes made ***  \n");
    EXPECT_TRUE(logged(std::string("create ") + temporary));
    EXPECT_TRUE(logged(std::string("remove ") + temporary));
    EXPECT_TRUE(only_input_left());
    EXPECT_TRUE(reads().empty());

    SetUp();
    platform::fake::set_free_space(input.size());
    EXPECT_EQ(rewrite({"a:b"}, input), 0);
    EXPECT_EQ(output(), "bbc bbc bbc");

    // An output that begins as a clone of its input needs room only for what is written over it.
    SetUp();
    const std::string image = std::string(3000, 'x') + "abc";
    platform::fake::set_clones(true);
    platform::fake::set_free_space(100);
    EXPECT_EQ(rewrite({"a:b"}, image), 0);
    EXPECT_EQ(output(), std::string(3000, 'x') + "bbc");
}

// One write that falls short: the input's size in bytes, which write fails counted from 1, and how
// many bytes that write still accepts. The last must be below what the write carries, or it would
// not be short.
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
        EXPECT_EQ(platform::fake::console(),
                  "\n ** in.txt **\nquillo: Write failure on in.tx0, aborting\n");
        EXPECT_EQ(writes().size(), static_cast<std::size_t>(c.nth));
        EXPECT_TRUE(only_input_left());
        EXPECT_TRUE(logged(std::string("remove ") + temporary));
        EXPECT_EQ(platform::fake::contents("in.txt"), input);
    }
}

TEST_F(RewriteFailure, FailedCloseOfTheOutputRemovesItAndTheFileIsNotCounted) {
    platform::fake::fail_close(1);
    EXPECT_EQ(rewrite({"a:b"}, std::string(3000, 'a')), 1);
    EXPECT_EQ(platform::fake::console(),
              "\n ** in.txt **\nquillo: Unable to write in.tx0\n *** No file changes made ***  \n");
    EXPECT_TRUE(only_input_left());
    EXPECT_TRUE(logged(std::string("close ") + temporary));
    EXPECT_TRUE(logged(std::string("remove ") + temporary));
}

TEST_F(RewriteFailure, FailedReadRemovesTheOutputAndSetsStatusOne) {
    for (int nth : {1, 2, 3}) {
        SCOPED_TRACE(nth);
        SetUp();
        platform::fake::fail_read(nth);
        std::string input(4000, 'a');
        EXPECT_EQ(rewrite({"a:b"}, input), 1);
        EXPECT_EQ(
            platform::fake::console(),
            "\n ** in.txt **\nquillo: Unable to read in.txt: Input/output error\n *** No file "
            "changes made ***  \n");
        EXPECT_TRUE(only_input_left());
        EXPECT_TRUE(logged(std::string("remove ") + temporary));
        EXPECT_EQ(reads().size(), static_cast<std::size_t>(nth - 1));
        // One test before the file, one before each further block.
        EXPECT_EQ(platform::fake::key_tests(), nth > 2 ? nth - 1 : 1);
    }
}

// A break is not an error: the status is 0 and ended_by_break_ tells it apart from a normal end.
// The console stops right after the heading, with no summary.
TEST_F(RewriteFailure, CtrlCWaitingAtAKeyboardTestEndsTheRunAndRemovesTheOutput) {
    struct Case {
        std::size_t size;
        const char* keys;  // the keys before the Ctrl-C are dropped, the first before the file
    };
    const Case cases[] = {
        {1100, "-\x03"},
        {2200, "-\x03"},
        {300000, "-x\x03"},
        {300000, "-xy\x03"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        SetUp();
        platform::fake::queue_keys(c.keys);
        std::string input(c.size, 'a');
        EXPECT_EQ(rewrite({"a:b"}, input), 0);
        EXPECT_TRUE(ended_by_break_);
        EXPECT_EQ(platform::fake::console(), "\n ** in.txt **");
        // Each keyboard test takes one key from the queue, so the number of tests equals the
        // number of keys. With "-xy" and Ctrl-C, three tests drop a key and the fourth ends the
        // run.
        EXPECT_EQ(platform::fake::key_tests(), std::string_view(c.keys).size());
        EXPECT_TRUE(only_input_left());
        EXPECT_TRUE(logged(std::string("remove ") + temporary));
        EXPECT_EQ(platform::fake::contents("in.txt"), input);
    }
}

// An input of 2200 bytes brings three keyboard tests, which use up x, y and z without any effect
// on the result.
TEST_F(RewriteFailure, OtherKeysAreDroppedAndAShortFileIsNeverInterrupted) {
    platform::fake::queue_keys("xyz");
    std::string input(2200, 'a');
    EXPECT_EQ(rewrite({"a:b"}, input), 0);
    EXPECT_FALSE(ended_by_break_);
    EXPECT_EQ(platform::fake::key_tests(), 3);
    expect_result(input, std::string(2200, 'b'), 2200);

    SetUp();
    // Three bytes bring only the test before the file. It takes the x, the Ctrl-C behind it is
    // never looked at, and the file is finished with its 3 changes.
    platform::fake::queue_keys("x\x03");
    EXPECT_EQ(rewrite({"a:b"}, "aaa"), 0);
    EXPECT_EQ(platform::fake::key_tests(), 1);
    expect_result("aaa", "bbb", 3);
}

TEST_F(RewriteFailure, InterruptDeliveredDuringTheRewriteEndsItAtTheNextKeyboardTest) {
    platform::fake::add_file("in.txt", std::string(3000, 'a'));
    quillo::add_pair(run_.pairs, "a:b");
    quillo::prepare_run(run_);
    platform::fake::press_break();
    EXPECT_EQ(
        quillo::rewrite_file(run_, run_.rewrite_space, "in.txt", {quillo::break_key_waiting}).error,
        quillo::FileError::broken);
    EXPECT_EQ(platform::fake::key_tests(), 1);
    EXPECT_TRUE(only_input_left());
    EXPECT_EQ(platform::fake::console(), "");
}

// The break is already pending when the run starts, so it is noticed before the first heading:
// neither file is announced or rewritten, and the status is 0 as for Ctrl-C.
TEST_F(RewriteFailure, InterruptBeforeAFurtherFileStopsTheRun) {
    platform::fake::add_file("a.txt", "a");
    platform::fake::add_file("b.txt", "a");
    platform::fake::press_break();
    EXPECT_EQ(run({"a:b", "*.txt"}), 0);
    EXPECT_TRUE(ended_by_break_);
    EXPECT_EQ(platform::fake::console(), "");
    EXPECT_EQ(platform::fake::paths(), (std::vector<std::string>{"a.txt", "b.txt"}));
}

// What happens at the move to the output's name: a name taken while the output was written is
// passed by, and the file under it is kept; when no name is left, or the move fails, the
// temporary goes.
TEST_F(RewriteFailure, NameTakenDuringTheRewriteIsPassedByAtTheMove) {
    struct Case {
        const char* what;
        std::vector<std::string> taken;  // before the run, besides in.tx0 planted at write 1
        const char* fail_move;
        int status;
        const char* console;
        const char* output;  // nullptr: none made
    };
    std::vector<std::string> all_but_first;
    for (int i = 1; i < 1000; ++i) {
        const char* format = i < 10 ? "in.tx%d" : i < 100 ? "in.t%d" : "in%d";
        char name[16];
        std::snprintf(name, sizeof name, format, i);
        all_but_first.push_back(name);
    }
    const Case cases[] = {
        {"next name free",
         {},
         nullptr,
         0,
         "\n ** in.txt **\nMade  3 change(s) in in.tx1",
         "in.tx1"},
        {"next names taken",
         {"in.tx1", "in.tx2"},
         nullptr,
         0,
         "\n ** in.txt **\nMade  3 change(s) in in.tx3",
         "in.tx3"},
        {"no name left", all_but_first, nullptr, 1,
         "\n ** in.txt **\nquillo: Couldn't make output file for in.txt\n", nullptr},
        {"move fails",
         {},
         "in.tx1",
         1,
         "\n ** in.txt **\nquillo: Unable to write in.tx1\n *** No file changes made ***  \n",
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        for (const auto& name : c.taken) platform::fake::add_file(name, "taken " + name);
        platform::fake::plant_at_write(1, "in.tx0", "planted");
        if (c.fail_move) platform::fake::fail_move(c.fail_move);
        EXPECT_EQ(rewrite({"a:b"}, "aaa"), c.status);
        EXPECT_EQ(platform::fake::console(), c.console);
        EXPECT_EQ(platform::fake::contents("in.tx0"), "planted");
        for (const auto& name : c.taken) EXPECT_EQ(platform::fake::contents(name), "taken " + name);
        EXPECT_FALSE(platform::fake::exists(temporary));
        EXPECT_EQ(platform::fake::paths().size(), c.taken.size() + 2 + (c.output ? 1 : 0));
        if (c.output) {
            EXPECT_EQ(platform::fake::contents(c.output), "bbb");
        }
    }
}

// A temporary that cannot be removed is named on the console, and the run ends with status 1.
TEST_F(RewriteFailure, TemporaryThatCannotBeRemovedIsReported) {
    struct Case {
        const char* what;
        std::string input;
        int fail_close;
        const char* console;
    };
    const Case cases[] = {
        {"unchanged", "xyz", 0,
         "\n ** in.txt **\nquillo: Unable to remove .in.tx0.quillo-000001\n *** No file changes "
         "made "
         "***  \n"},
        {"failed close", "aaa", 1,
         "\n ** in.txt **\nquillo: Unable to write in.tx0\nquillo: Unable to remove "
         ".in.tx0.quillo-000001\n *** "
         "No file changes made ***  \n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        platform::fake::fail_remove(1);
        platform::fake::fail_close(c.fail_close);
        EXPECT_EQ(rewrite({"a:b"}, c.input), 1);
        EXPECT_EQ(platform::fake::console(), c.console);
        EXPECT_TRUE(platform::fake::exists(temporary));
        EXPECT_FALSE(output_exists());
    }
}

// Another program writes the input again while it is read: longer, shorter, or as long (then
// only the last look before the output takes a name tells), over a cloned output too. Nothing is replaced or kept, the
// file holds what the other program wrote, and the run fails.
TEST_F(RewriteFailure, InputChangedWhileItIsReadIsLeftAsItIs) {
    const std::string original = "old" + std::string(3000, 'x');
    for (const std::string& changed :
         {original + "tail", std::string("old"), std::string(original.size(), 'y')}) {
        for (bool in_place : {true, false}) {
          for (bool clones : {false, true}) {
            SCOPED_TRACE(std::to_string(changed.size()) + (in_place ? " -b" : " beside") +
                         (clones ? ", cloned" : ""));
            SetUp();
            platform::fake::set_clones(clones);
            platform::fake::add_file("in.txt", original);
            platform::fake::change_at_read(1, "in.txt", changed);
            std::vector<std::string> args = {"old:new", "in.txt"};
            if (in_place) args.insert(args.begin(), "-b");
            EXPECT_EQ(run(args), 1);
            EXPECT_EQ(platform::fake::console(),
                      "\n ** in.txt **\nquillo: Unable to replace in.txt: It was changed during the run; "
                      "left as it is\n *** No file changes made ***  \n");
            EXPECT_EQ(platform::fake::paths(), std::vector<std::string>{"in.txt"});
            EXPECT_EQ(platform::fake::contents("in.txt"), changed);
          }
        }
    }
}

}  // namespace
