// The switches against the in-memory platform, where a fault can be put exactly: a backup that
// cannot be made, a link that -b refuses, what a dry run touches, the filter's failures, and the
// status line drawn and erased as the clock moves.
#include <algorithm>

#include "tests/rewrite_fixture.h"

namespace {

using Switches = quillo::test::Rewrite;
namespace fake = platform::fake;

// The operations that change something: what a dry run must never do.
std::vector<std::string> changes() {
    std::vector<std::string> made;
    for (const std::string& entry : fake::log()) {
        for (const char* verb : {"create ", "write ", "move ", "publish ", "remove "}) {
            if (entry.starts_with(verb)) made.push_back(entry);
        }
    }
    return made;
}

TEST_F(Switches, ABackupThatCannotBeMadeLeavesTheInputAndNoTemporary) {
    // The step that fails is named: keeping the original, or giving the input the new content.
    const std::pair<const char*, const char*> cases[] = {
        {"a.tx0", "quillo: Unable to keep a.txt as a.tx0\n"},
        {"a.txt", "quillo: Unable to replace a.txt\n"},
    };
    for (const auto& [refused, line] : cases) {
        SCOPED_TRACE(refused);
        fake::reset();
        fake::add_file("a.txt", "old");
        fake::fail_move(refused);
        EXPECT_EQ(run({"-b", "old:new", "a.txt"}), 1);
        EXPECT_EQ(fake::error_console(), line);
        EXPECT_EQ(fake::paths(), std::vector<std::string>{"a.txt"});
        EXPECT_EQ(fake::contents("a.txt"), "old");
    }
}

// A link that a pattern finds is passed over and counted; one typed by its name is refused.
TEST_F(Switches, InPlacePassesOverALinkAPatternFindsAndRefusesOneNamed) {
    fake::add_file("target.txt", "old");
    fake::add_link("link.txt", "target.txt");
    EXPECT_EQ(run({"-b", "old:new", "link.txt"}), 1);
    EXPECT_EQ(fake::error_console(),
              "quillo: link.txt: a symbolic link is not replaced; name the file it points to\n");
    EXPECT_EQ(fake::contents("target.txt"), "old");
    SetUp();
    fake::add_file("target.txt", "old");
    fake::add_link("link.txt", "target.txt");
    EXPECT_EQ(run({"-b", "old:new", "*.txt"}), 0);
    EXPECT_EQ(fake::error_console(), "");
    EXPECT_NE(fake::console().find("\n1 symbolic link passed over"), std::string::npos)
        << fake::console();
    EXPECT_EQ(fake::contents("target.txt"), "new");
    EXPECT_EQ(fake::contents("target.tx0"), "old");
    EXPECT_FALSE(fake::exists("link.tx0"));
}

TEST_F(Switches, DryRunReadsEverythingAndChangesNothing) {
    fake::add_file("a.txt", std::string(5000, 'o') + "old");
    fake::add_file("a.tx0", "taken");
    EXPECT_EQ(run({"-n", "-b", "old:new", "a.txt"}), 0);
    EXPECT_EQ(fake::console(),
              "\n ** a.txt **\nWould make  1 change(s) in a.txt, the original kept as a.tx1");
    EXPECT_TRUE(changes().empty()) << changes().front();
    EXPECT_EQ(counts("read a.txt").size(), 5u);  // every block of the input
}

TEST_F(Switches, FilterWritesOnlyTheBytesAndReportsAFailedWrite) {
    fake::set_standard_input("an old\r\nold");
    EXPECT_EQ(run({"old:new", "-"}), 0);
    EXPECT_EQ(fake::standard_output(), "an new\r\nnew");
    EXPECT_EQ(fake::console(), "");

    SetUp();
    fake::set_standard_input("old");
    fake::fail_write(1, 0);
    EXPECT_EQ(run({"old:new", "-"}), 1);
    EXPECT_EQ(fake::console(), "quillo: Unable to write standard output\n");
}

TEST_F(Switches, StatusLineIsDrawnAfterASecondAndGoneFromTheFinishedReport) {
    fake::set_terminal(true);
    fake::add_file("a.txt", std::string(3000, 'x') + "old");
    fake::add_file("b.txt", "old");
    fake::advance_clock(0, 400);  // each reading of the clock 0.4 s later
    EXPECT_EQ(run({"old:new", "*.txt"}), 0);
    std::string console = fake::console();
    // Both files of the listing count as selected while the first is read.
    EXPECT_NE(console.find("\r0 of 2 files, "), std::string::npos) << console;
    // Each line drawn is erased before the next line of the report.
    std::string report;
    for (std::size_t at = 0; at < console.size();) {
        std::size_t line = console.find('\r', at);
        report += console.substr(at, line - at);
        if (line == std::string::npos) break;
        std::size_t erased = console.find('\r', console.find('\r', line + 1) + 1);
        at = erased + 1;
    }
    EXPECT_EQ(report,
              "\n ** a.txt **\nMade  1 change(s) in a.tx0\n ** b.txt **\nMade  1 change(s) in b.tx0");
}

// On a terminal narrower than the line, the line is cut short of the last column: a line that
// wrapped would leave its first row on the screen, out of reach of the '\r' that erases it.
TEST_F(Switches, StatusLineNeverWrapsOnANarrowTerminal) {
    fake::set_terminal(true);
    fake::set_terminal_width(24);
    fake::add_file("a.txt", std::string(3000, 'x') + "old");
    fake::advance_clock(0, 400);
    EXPECT_EQ(run({"old:new", "a.txt"}), 0);
    std::string console = fake::console();
    ASSERT_NE(console.find("\r0 of 1 files, "), std::string::npos) << console;
    for (std::size_t at = console.find('\r'); at != std::string::npos;
         at = console.find('\r', at + 1)) {
        std::size_t end = console.find_first_of("\r\n", at + 1);
        if (end == std::string::npos) end = console.size();
        // A status line or the blanks that erase it; the report's own lines follow a '\r' too.
        char first = at + 1 < console.size() ? console[at + 1] : ' ';
        if (first != ' ' && (first < '0' || first > '9')) continue;
        EXPECT_LE(end - at - 1, 23u) << console;
    }
}

}  // namespace
