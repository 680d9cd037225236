// The command line: the argument-count checks, the choice of the input argument, the pass over
// the arguments with its stop rules and messages, the closing summary and the exit status.
#include <string>
#include <vector>

#include "tests/fake_run.h"

namespace {

using quillo::test::FakeRun;
using quillo::test::text_of;

// The inputs the run opened, in order, from the log of file operations.
std::vector<std::string> opened() {
    std::vector<std::string> names;
    for (const auto& entry : platform::fake::log()) {
        if (entry.starts_with("open ") && !entry.starts_with("open list ")) {
            names.push_back(entry.substr(5));
        }
    }
    return names;
}

struct CommandLine {
    std::vector<std::string> args;
    std::string help_message;        // empty: no help screen
    std::vector<std::string> pairs;  // as "search:replacement" after the pass
    bool ignore_case, word_rule, output_given;
    std::string output_text;
    std::vector<std::string> opened;  // the inputs read, which shows the input argument
};

class Driver : public FakeRun {
protected:
    // Files that a command line may name as its input.
    void seed() {
        platform::fake::add_file("file.txt", "nothing to see");
        platform::fake::add_file("other.txt", "nothing to see");
        platform::fake::add_file("-w", "old");
        platform::fake::add_file("x:z", "old");
        platform::fake::add_directory("c:\\docs");
        platform::fake::add_file("c:\\docs\\a.txt", "old");
    }
};

TEST_F(Driver, ChoosesTheInputArgumentAndReadsSwitchesAndPairs) {
    // clang-format off
    const CommandLine cases[] = {
        {{"old:new", "file.txt"}, "", {"old:new"}, 0, 0, 0, "", {"file.txt"}},
        {{"-i", "old:new", "file.txt", "-onew.txt"}, "", {"OLD:new"}, 1, 0, 1, "new.txt",
         {"file.txt"}},
        // The input position is tested before the ':' rule.
        {{"old:new", "c:\\docs\\*.txt"}, "", {"old:new"}, 0, 0, 0, "", {"c:\\docs\\a.txt"}},
        // Only one trailing switch is passed over; the argument before two of them is a pair or
        // an error, and the first of them becomes the input argument.
        {{"old:new", "file.txt", "-w", "-i"}, "Text pair without : in file.txt\n", {"old:new"}, 0, 0, 0, "",
         {}},
        {{"old:new", "c:file.txt", "-w", "-i"}, "", {"OLD:new", "C:file.txt"}, 1, 1, 0, "", {"-w"}},
        // A lone trailing switch makes the pair before it the input argument.
        {{"x:z", "-w"}, "", {}, 0, 1, 0, "", {"x:z"}},
        // An empty argument (an unset variable in quotes) is refused by its position, wherever
        // it stands.
        {{"a:b", "", "c:d", "file.txt"}, "Empty argument 2\n", {"a:b"}, 0, 0, 0, "", {}},
        {{"a:b", "", "bad", "-x", "file.txt"}, "Empty argument 2\n", {"a:b"}, 0, 0, 0, "", {}},
        {{"a:b", ""}, "Empty argument 2\n", {"a:b"}, 0, 0, 0, "", {}},
        {{"", "a:b", "file.txt"}, "Empty argument 1\n", {}, 0, 0, 0, "", {}},
        // A pair that names a file beside an input file that exists: a pattern the shell
        // expanded, refused before any file is read.
        {{"a:b", "x:z", "file.txt"}, "x:z is a file here; quote the file pattern, or write the "
         "pair's : as \\58\n", {"a:b"}, 0, 0, 0, "", {}},
        {{"x:z", "x:z"}, "", {"x:z"}, 0, 0, 0, "", {"x:z"}},
        // Looked up in the folder as it is: no part before ':' is a drive or a folder.
        {{"x:file.txt", "other.txt"}, "", {"x:file.txt"}, 0, 0, 0, "", {"other.txt"}},
        // The letters i and w alone are each a switch; -ifoo is still -i.
        {{"-iw", "x:y", "file.txt"}, "", {"X:y"}, 1, 1, 0, "", {"file.txt"}},
        {{"-wi", "x:y", "file.txt"}, "", {"X:y"}, 1, 1, 0, "", {"file.txt"}},
        {{"-iiw", "x:y", "file.txt"}, "", {"X:y"}, 1, 1, 0, "", {"file.txt"}},
        {{"-Ww", "x:y", "file.txt"}, "", {"x:y"}, 0, 1, 0, "", {"file.txt"}},
        {{"-iwx", "x:y", "file.txt"}, "", {"X:y"}, 1, 0, 0, "", {"file.txt"}},
        // "--" ends the switches: what follows is a pair or the input, a leading '-' and all.
        {{"--", "-x:-y", "file.txt"}, "", {"-x:-y"}, 0, 0, 0, "", {"file.txt"}},
        {{"x:y", "--", "-w"}, "", {"x:y"}, 0, 0, 0, "", {"-w"}},
        {{"-i", "--", "-i", "file.txt"}, "Text pair without : in -i\n", {}, 1, 0, 0, "", {}},
        {{"x:y", "file.txt", "--"}, "", {"x:y"}, 0, 0, 0, "", {"file.txt"}},
        // A later -o replaces the text of an earlier one; a switch given again stays on.
        {{"-oa.txt", "x:y", "-o.new", "file.txt"}, "", {"x:y"}, 0, 0, 1, ".new", {"file.txt"}},
        {{"-w", "-w", "x:y", "file.txt"}, "", {"x:y"}, 0, 1, 0, "", {"file.txt"}},
        // Only the second character of a switch counts, in either case.
        {{"-ixyz", "-Wide", "x:y", "file.txt"}, "", {"X:y"}, 1, 1, 0, "", {"file.txt"}},
        {{"-I", "-W", "-O.out", "x:y", "file.txt"}, "", {"X:y"}, 1, 1, 1, ".out", {"file.txt"}},
        // A switch is a switch even when it holds ':'.
        {{"-i:x", "y:z", "file.txt"}, "", {"Y:z"}, 1, 0, 0, "", {"file.txt"}},
        {{"-", "x:y", "file.txt"}, "Option not recognized: -\n", {}, 0, 0, 0, "", {}},
        {{"-x", "x:y", "file.txt"}, "Option not recognized: -x\n", {}, 0, 0, 0, "", {}},
        // A bare -o names no output: refused before any file is looked at.
        {{"x:y", "-o", "-", "file.txt"}, "No output name after -o\n", {"x:y"}, 0, 0, 0, "", {}},
        // The first offending argument decides the message, and the message names it.
        {{"-x", "bad", "file.txt"}, "Option not recognized: -x\n", {}, 0, 0, 0, "", {}},
        {{"bad", "-x", "file.txt"}, "Text pair without : in bad\n", {}, 0, 0, 0, "", {}},
        {{"x:y", "bad", "other.txt", "file.txt"}, "Text pair without : in bad\n", {"x:y"}, 0, 0,
         0, "", {}},
        // The argument-count checks come before any argument is looked at.
        {{"file.txt"}, "Too few arguments\n", {}, 0, 0, 0, "", {}},
        {{"-x"}, "Too few arguments\n", {}, 0, 0, 0, "", {}},
        {{"a:b"}, "Too few arguments\n", {}, 0, 0, 0, "", {}},
        {{""}, "Too few arguments\n", {}, 0, 0, 0, "", {}},
    };
    // clang-format on
    for (const auto& c : cases) {
        std::string trace;
        for (const auto& a : c.args) trace += "[" + a + "] ";
        SCOPED_TRACE(trace);
        SetUp();
        seed();
        int status = run(c.args);
        std::string console = platform::fake::console();
        if (c.help_message.empty()) {
            EXPECT_EQ(console.find("Quillo,  Version"), std::string::npos) << console;
            // A run that opened no file found nothing to do: status 1.
            EXPECT_EQ(status, c.opened.empty() ? 1 : 0);
        } else {
            EXPECT_TRUE(console.starts_with("quillo: " + c.help_message + "\nQuillo,  Version"))
                << console;
            EXPECT_NE(console.find("\n ERROR:    " + c.help_message), std::string::npos);
            EXPECT_EQ(status, 1);
            EXPECT_TRUE(quillo::test::touched_nothing());
        }
        std::vector<std::string> pairs;
        for (int k = 0; k < run_.pairs.count; ++k) {
            pairs.push_back(text_of(run_.pairs.search[k]) + ":" +
                            text_of(run_.pairs.replacement[k]));
        }
        EXPECT_EQ(pairs, c.pairs);
        EXPECT_EQ(run_.options.ignore_case, c.ignore_case);
        EXPECT_EQ(run_.options.word_rule, c.word_rule);
        EXPECT_EQ(run_.options.output_given, c.output_given);
        EXPECT_EQ(run_.options.output_text, c.output_text);
        EXPECT_EQ(opened(), c.opened);
    }
}

// 65,536 of them once wrapped a 16-bit count back to 0.
TEST_F(Driver, ASwitchRepeatedAnyNumberOfTimesStaysOn) {
    platform::fake::add_file("f.txt", "OLD");
    std::vector<std::string> args(65536, "-i");
    args.insert(args.end(), {"old:new", "f.txt"});
    EXPECT_EQ(run(args), 0);
    EXPECT_TRUE(run_.options.ignore_case);
    EXPECT_EQ(platform::fake::contents("f.tx0"), "new");
}

TEST_F(Driver, NoArgumentsShowThePlainHelpScreen) {
    EXPECT_EQ(run({}), 0);
    std::string console = platform::fake::console();
    EXPECT_TRUE(console.starts_with("\nQuillo,  Version")) << console;
    EXPECT_EQ(console.find("ERROR"), std::string::npos);
    EXPECT_NE(console.find("      quillo  old:new  stale:fresh  myfile.doc\n"), std::string::npos);
    EXPECT_TRUE(platform::fake::log().empty());
}

TEST_F(Driver, ACommandLineErrorLeavesEveryFileAsItWas) {
    platform::fake::add_file("file.txt", "old");
    EXPECT_EQ(run({"old:new", "bad", "file.txt"}), 1);
    EXPECT_EQ(platform::fake::paths(), std::vector<std::string>{"file.txt"});
    EXPECT_EQ(platform::fake::contents("file.txt"), "old");
}

struct SummaryCase {
    const char* name;
    void (*seed)();
    std::string console;
    int status;
};

TEST_F(Driver, ClosingSummaryAndStatusFollowTheCounters) {
    const SummaryCase cases[] = {
        {"no file selected", [] {},
         "quillo: f.txt: No such file or directory\n *** No matching files ***  \n", 1},
        {"selected, refused by the system",
         [] {
             platform::fake::add_file("f.txt", "old");
             platform::fake::fail_open("f.txt");
         },
         "\n ** f.txt **\nquillo: Unable to open f.txt\n *** No matching files ***  \n", 1},
        {"a directory selected", [] { platform::fake::add_directory("f.txt"); },
         "\n ** f.txt **\nquillo: f.txt: not a regular file, passed over\n *** No matching files "
         "***  \n",
         1},
        {"opened, none changed", [] { platform::fake::add_file("f.txt", "new"); },
         "\n ** f.txt **\n *** No file changes made ***  \n", 0},
        {"one changed", [] { platform::fake::add_file("f.txt", "old"); },
         "\n ** f.txt **\nMade  1 change(s) in f.tx0", 0},
        {"passed over for lack of room",
         [] {
             platform::fake::add_file("f.txt", "old");
             platform::fake::set_free_space(2);
         },
         "\n ** f.txt **\nquillo: Insufficient disk space for f.txt\n *** No file changes made *** "
         " \n",
         1},
        {"the output could not be closed",
         [] {
             platform::fake::add_file("f.txt", "old");
             platform::fake::fail_close(1);
         },
         "\n ** f.txt **\nquillo: Unable to write f.tx0\n *** No file changes made ***  \n", 1},
        {"the input could not be read",
         [] {
             platform::fake::add_file("f.txt", "old");
             platform::fake::fail_read(1);
         },
         "\n ** f.txt **\nquillo: Unable to read f.txt: Input/output error\n *** No file changes "
         "made ***  "
         "\n",
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        c.seed();
        EXPECT_EQ(run({"old:new", "f.txt"}), c.status);
        EXPECT_EQ(platform::fake::console(), c.console);
    }
}

// Under -d the diff goes to standard output alone and the report to standard error; a read of
// the original again that fails is told, and the run then fails.
TEST_F(Driver, ChangesShownAsADiffOrAFailedReadOfTheOriginalTold) {
    platform::fake::add_file("f.txt", "a\nold\n");
    EXPECT_EQ(run({"-n", "-d", "old:new", "f.txt"}), 0);
    EXPECT_EQ(platform::fake::standard_output(),
              "--- a/f.txt\n+++ b/f.txt\n@@ -1,2 +1,2 @@\n a\n-old\n+new\n");
    EXPECT_EQ(platform::fake::error_console(),
              "\n ** f.txt **\nWould make  1 change(s) in f.tx0\n");

    SetUp();
    platform::fake::add_file("f.txt", "a\nold\n");
    platform::fake::fail_read(2);
    EXPECT_EQ(run({"-n", "-d", "old:new", "f.txt"}), 1);
    EXPECT_EQ(platform::fake::standard_output(), "");
    EXPECT_EQ(platform::fake::error_console(),
              "\n ** f.txt **\nquillo: Unable to read f.txt again: Input/output error\n"
              "Would make  1 change(s) in f.tx0\n");
}

// Quiet, a failure is told as ever, an unchanged file not at all, and the total ends the run.
TEST_F(Driver, QuietTellsFailuresAndChangedFilesOnly) {
    platform::fake::add_file("a.txt", "old");
    platform::fake::add_file("b.txt", "other");
    platform::fake::add_file("c.txt", "old");
    platform::fake::fail_open("c.txt");
    EXPECT_EQ(run({"-q", "old:new", "*.txt"}), 1);
    EXPECT_EQ(platform::fake::console(),
              "\n ** a.txt **\nMade  1 change(s) in a.tx0\nquillo: Unable to open c.txt\n"
              "Made  1 change(s) in 1 of 2 files\n");
}

TEST_F(Driver, AFailedFileStillLetsTheNextOneBeRewrittenAndTheStatusIsOne) {
    platform::fake::add_file("a.txt", "old old old old");
    platform::fake::add_file("b.txt", "old");
    platform::fake::set_free_space(10);
    EXPECT_EQ(run({"old:new", "*.txt"}), 1);
    EXPECT_EQ(platform::fake::console(),
              "\n ** a.txt **\nquillo: Insufficient disk space for a.txt"
              "\n ** b.txt **\nMade  1 change(s) in b.tx0");
    EXPECT_FALSE(platform::fake::exists("a.tx0"));
    EXPECT_EQ(platform::fake::contents("b.tx0"), "new");
}

// Once the console has failed, the user can no longer be told what a file came to: no further
// file is taken, however it was selected, and the run ends with status 1.
TEST_F(Driver, AFailedConsoleTakesNoFurtherFile) {
    const std::vector<std::string> inputs = {"*.txt", "a.txt", "@files.lst"};
    for (const std::string& input : inputs) {
        SCOPED_TRACE(input);
        SetUp();
        platform::fake::add_file("a.txt", "old");
        platform::fake::add_file("files.lst", "a.txt\n");
        platform::fake::fail_console();
        EXPECT_EQ(run({"old:new", input}), 1);
        EXPECT_TRUE(opened().empty());
        EXPECT_EQ(platform::fake::contents("a.txt"), "old");
        EXPECT_FALSE(platform::fake::exists("a.tx0"));
    }
}

// A name typed without a wildcard that selects nothing is told as missing; a pattern that
// selects nothing is not. '[' is a wildcard of the shell's patterns alone.
TEST_F(Driver, OnlyANameWithoutAWildcardIsToldMissing) {
    struct Case {
        const char* input;
        bool windows;
        bool told;
    };
    const Case cases[] = {
        {"f.txt", false, true},   {"f*.txt", false, false}, {"f?.txt", false, false},
        {"[f].txt", false, false}, {"[f].txt", true, true},  {"f?.txt", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.input) + (c.windows ? " (Windows)" : ""));
        SetUp();
        if (c.windows) platform::fake::use_windows_rules();
        platform::fake::add_file("other.txt", "old");
        EXPECT_EQ(run({"old:new", c.input}), 1);
        // The summary's line end is not repeated after a failure line.
        std::string told = std::string("quillo: ") + c.input + ": No such file or directory\n";
        EXPECT_EQ(platform::fake::console(),
                  (c.told ? told : "\n") + " *** No matching files ***  \n");
    }
}

}  // namespace
