// The help screen and the code table against the in-memory platform: the texts byte for byte,
// the keys at both prompts and the exit statuses.
#include <algorithm>

#include "tests/fake_run.h"
#include "tests/help_text.h"

namespace {

using quillo::test::expected_first_screen;
using quillo::test::expected_help_screen;
using quillo::test::expected_whole_help;
using quillo::test::FakeRun;
using quillo::test::help_prompt;
using quillo::test::more_prompt;
namespace fake = platform::fake;

class HelpScreen : public FakeRun {
protected:
    // Runs with the keys waiting; an empty argument list gives the plain screen.
    int run_with_keys(const std::vector<std::string>& args, std::string_view keys) {
        fake::queue_keys(keys);
        return run(args);
    }
};

const std::vector<std::string> too_few = {"x"};

TEST_F(HelpScreen, PlainScreenIsExact) {
    EXPECT_EQ(run_with_keys({}, "n"), 0);
    EXPECT_EQ(fake::console(), expected_help_screen(""));
}

TEST_F(HelpScreen, ErrorScreenShowsTheMessageTwice) {
    EXPECT_EQ(run_with_keys(too_few, "n"), 1);
    // The declined prompt's line is ended on standard error, where the screen went.
    EXPECT_EQ(fake::console(), expected_help_screen("Too few arguments\n") + "\n");
    EXPECT_TRUE(
        fake::console().starts_with("quillo: Too few arguments\n\nQuillo,  Version " QUILLO_VERSION
                                    "   from the Quillo project"));
}

TEST_F(HelpScreen, TwentyFourLinesThenNoticeAndPromptOnOneLine) {
    for (const auto& args : {std::vector<std::string>{}, too_few}) {
        SCOPED_TRACE(args.size());
        SetUp();
        run_with_keys(args, "n");
        std::string screen = fake::console();
        if (!args.empty() && screen.ends_with('\n')) screen.pop_back();  // the prompt's line end
        EXPECT_EQ(std::count(screen.begin(), screen.end(), '\n'), 24);
        EXPECT_TRUE(screen.ends_with(help_prompt));
    }
    EXPECT_EQ(help_prompt.size(), 80u);
}

TEST_F(HelpScreen, CodeTableRowsHaveTheirWidths) {
    // Each row format is 84 characters, rows 1 to 3 one more; the screens are 16 rows each.
    for (std::size_t r = 0; r < quillo::test::first_screen_rows.size(); ++r) {
        EXPECT_EQ(std::string_view(quillo::test::first_screen_rows[r]).size(),
                  r >= 1 && r <= 3 ? 85u : 84u)
            << r;
    }
    std::string first = expected_first_screen();
    EXPECT_EQ(std::count(first.begin(), first.end(), '\n'), 16);  // code 10 is shown by name
}

TEST_F(HelpScreen, WholeTableHasEveryCodeAndEndsAfterTheLastRow) {
    EXPECT_EQ(run_with_keys({}, "yy"), 1);
    std::string screen = fake::console();
    EXPECT_EQ(screen, expected_whole_help(""));
    EXPECT_TRUE(screen.ends_with(",  255 - \xff"));
    std::string table = screen.substr(expected_help_screen("").size());
    // Codes shown by name (0, 3, 7 to 13, 26, 27, 32) need not appear raw; every other one does.
    for (int code = 1; code < 256; ++code) {
        bool named = code == 3 || (code >= 7 && code <= 13) || code == 26 || code == 27;
        if (named) continue;
        EXPECT_NE(table.find(static_cast<char>(code)), std::string::npos) << code;
    }
}

// The table's bytes reach the console as code-page characters, for the backend to show as such;
// all that is written as plain text is the screen, the rows' line ends and the prompt between the
// two screens, with no control code in it.
TEST_F(HelpScreen, TableBytesGoOutAsCodePageCharacters) {
    EXPECT_EQ(run_with_keys({}, "yy"), 1);
    std::string plain = fake::plain_console();
    EXPECT_EQ(plain, expected_help_screen("") + std::string(16, '\n') + std::string(more_prompt) +
                         std::string(16, '\n'));
    for (char byte : plain) {
        auto code = static_cast<unsigned char>(byte);
        EXPECT_TRUE(byte == '\n' || (code >= 32 && code < 127)) << int{code};
    }
}

// The keys at the two prompts: only y and Y go on; Ctrl-C is below.
TEST_F(HelpScreen, KeysAtBothPrompts) {
    const std::string declines[] = {"n", "N", "\r", "\n", "\x1b", std::string(1, '\0'), "q", ""};
    const std::string yes[] = {"y", "Y"};
    struct Case {
        std::string keys;
        int plain_status;
        std::string shown;  // after the screen up to the first prompt
    };
    std::vector<Case> cases;
    for (const auto& no : declines) cases.push_back({no, 0, ""});
    for (const auto& first : yes) {
        for (const auto& no : declines) {
            cases.push_back({first + no, 0, expected_first_screen() + std::string(more_prompt)});
        }
        for (const auto& second : yes) {
            cases.push_back({first + second, 1,
                             expected_whole_help("").substr(expected_help_screen("").size())});
        }
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.keys));
        SetUp();
        EXPECT_EQ(run_with_keys({}, c.keys), c.plain_status);
        EXPECT_EQ(fake::console(), expected_help_screen("") + c.shown);
        SetUp();
        EXPECT_EQ(run_with_keys(too_few, c.keys), 1);
        // The error screen's last line is ended, wherever the keys left it.
        EXPECT_EQ(fake::console(), expected_help_screen("Too few arguments\n") + c.shown + "\n");
    }
}

// Ctrl-C at either prompt ends the program as Ctrl-C does during a run, never as a declined
// prompt whose status a calling script would take for an answer.
TEST_F(HelpScreen, CtrlCAtEitherPromptEndsTheRunAsABreak) {
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, too_few}) {
        for (std::string_view keys : {"\x03", "y\x03", "Yn"}) {
            SCOPED_TRACE(testing::PrintToString(std::string(keys)) + " " +
                         std::to_string(args.size()));
            SetUp();
            run_with_keys(args, keys);
            EXPECT_EQ(ended_by_break_, keys != "Yn");
        }
    }
    SetUp();
    run_with_keys({"--help"}, "\x03");
    EXPECT_TRUE(ended_by_break_);
    // Where a break gives no status of its own (MS-DOS), an error screen's is 1, as after any
    // other key, and the plain screen's 0.
    for (std::string_view keys : {"\x03", "y\x03"}) {
        SetUp();
        fake::use_dos_limits();
        EXPECT_EQ(run_with_keys(too_few, keys), 1);
        EXPECT_TRUE(ended_by_break_);
        SetUp();
        fake::use_dos_limits();
        EXPECT_EQ(run_with_keys({}, keys), 0);
        EXPECT_TRUE(ended_by_break_);
    }
}

// Each system's screen speaks of its own shell and help; on MS-DOS no message names the program,
// and /? asks for the screen there (a Windows build takes it too, which the tests under Wine
// show).
TEST_F(HelpScreen, SpeaksOfItsOwnSystem) {
    fake::use_dos_limits();
    EXPECT_EQ(run_with_keys({}, "n"), 0);
    EXPECT_EQ(fake::console(), expected_help_screen("", platform::System::dos));
    SetUp();
    fake::use_dos_limits();
    EXPECT_EQ(run_with_keys(too_few, "n"), 1);
    EXPECT_EQ(fake::console(),
              expected_help_screen("Too few arguments\n", platform::System::dos) + "\n");
    SetUp();
    fake::use_dos_limits();
    EXPECT_EQ(run_with_keys({"a:b", "/?", "IN.TXT"}, "n"), 0);
    EXPECT_EQ(fake::console(), expected_help_screen("", platform::System::dos));
    // On POSIX /? is a name like any other.
    SetUp();
    EXPECT_EQ(run_with_keys({"a:b", "/?"}, "n"), 1);
    EXPECT_EQ(fake::console().find("Quillo,  Version"), std::string::npos);
}

// Asked for, the help screen goes to standard output and ends with status 0 whatever the keys;
// an error screen goes to standard error; --version gives the name and version.
TEST_F(HelpScreen, AskedForWithStatusZeroAndErrorScreenToStandardError) {
    for (const char* asked : {"--help", "-h", "-?"}) {
        for (std::string_view keys : {"n", "yy"}) {
            SCOPED_TRACE(std::string(asked) + " " + std::string(keys));
            SetUp();
            EXPECT_EQ(run_with_keys({"a:b", asked, "IN.TXT"}, keys), 0);
            EXPECT_TRUE(fake::console().starts_with(expected_help_screen("")));
            EXPECT_EQ(fake::error_console(), "");
        }
    }
    SetUp();
    EXPECT_EQ(run({"--version"}), 0);
    EXPECT_EQ(fake::console(), "quillo " QUILLO_VERSION "\n");
    SetUp();
    EXPECT_EQ(run_with_keys(too_few, "n"), 1);
    EXPECT_EQ(fake::error_console(), expected_help_screen("Too few arguments\n") + "\n");
    // The whole error screen, its table and prompts included, and its last line ended.
    SetUp();
    EXPECT_EQ(run_with_keys(too_few, "yy"), 1);
    EXPECT_EQ(fake::error_console(), expected_whole_help("Too few arguments\n") + "\n");
    EXPECT_EQ(fake::console(), fake::error_console());
}

TEST_F(HelpScreen, EveryCommandLineErrorEndsWithStatusOne) {
    std::vector<std::string> sixteen_pairs;
    for (char c = 'a'; c < 'a' + 16; ++c) sixteen_pairs.push_back(std::string(1, c) + ":b");
    sixteen_pairs.push_back("IN.TXT");
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    const Case cases[] = {
        {{"x"}, "Too few arguments\n"},
        {{"-z", "a:b", "IN.TXT"}, "Option not recognized: -z\n"},
        {{"ab", "a:b", "IN.TXT"}, "Text pair without : in ab\n"},
        {sixteen_pairs, "String pairs exceed 15: p:b\n"},
        {{"a:b", "IN.TXT", "-oNODIR\\X"}, "Could not open NODIR\\X: No such file or directory\n"},
        {{"a:b", "", "IN.TXT"}, "Empty argument 2\n"},
        {{"a\\x:b", "IN.TXT"},
         "Escape without a decimal code in a\\x:b (write \\92 for a backslash)\n"},
        {{":b", "IN.TXT"}, "Empty search text in :b\n"},
    };
    for (const Case& c : cases) {
        for (std::string_view keys : {"n", "", "yn", "yy"}) {
            SCOPED_TRACE(std::string(c.message) + " keys " + std::string(keys));
            SetUp();
            fake::add_file("IN.TXT", "a");
            EXPECT_EQ(run_with_keys(c.args, keys), 1);
            std::string screen = fake::console();
            std::size_t start = screen.find(std::string("quillo: ") + c.message);
            ASSERT_NE(start, std::string::npos);
            EXPECT_EQ(screen.substr(start, expected_help_screen(c.message).size()),
                      expected_help_screen(c.message));
        }
    }
}

}  // namespace
