// Input expansion against the in-memory platform: how a file specification is split and listed,
// and how a list file's bytes become file specifications.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/fake.h"
#include "select/select.h"
#include "tests/fake_run.h"

namespace {

using platform::fake::add_directory;
using platform::fake::add_file;

class Expand : public quillo::test::FakeRun {
protected:
    // The search specifications handed to the directory search, in order.
    static std::vector<std::string> lists() {
        std::vector<std::string> specs;
        for (const auto& entry : platform::fake::log()) {
            if (entry.starts_with("list ")) specs.push_back(entry.substr(5));
        }
        return specs;
    }
    // The input paths of the header lines, in order.
    static std::vector<std::string> headers() {
        std::vector<std::string> paths;
        std::string text = platform::fake::console();
        for (std::size_t at = 0; (at = text.find("\n ** ", at)) != std::string::npos;) {
            at += 5;
            std::size_t end = text.find(" **", at);
            paths.push_back(text.substr(at, end - at));
            at = end;
        }
        return paths;
    }
    int run_list(std::string_view bytes) {
        add_file("files.lst", bytes);
        return run({"old:new", "@files.lst"});
    }
};

struct SplitCase {
    std::string file_spec;
    std::string name_part;
    std::string search_spec;
    std::string seeded;  // a file the name part selects in the directory part, or ""
};

TEST_F(Expand, SplitsDirectoryPartAndNamePart) {
    const std::vector<SplitCase> cases = {
        {"*.TXT", "*.TXT", "*.*", "A.TXT"},
        {"C:\\DOCS\\*.TXT", "*.TXT", "C:\\DOCS\\*.*", "C:\\DOCS\\A.TXT"},
        {"B:REPORT.DOC", "REPORT.DOC", "B:*.*", "B:REPORT.DOC"},
        {"..\\*.*", "*.*", "..\\*.*", "..\\A.B"},
        {"C:\\DOCS\\", "", "C:\\DOCS\\*.*", ""},
        {"C:\\DOCS\\A:B", "A:B", "C:\\DOCS\\*.*", ""},
        {"DOCS/A.TXT", "DOCS/A.TXT", "*.*", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file_spec);
        SetUp();
        add_directory("C:\\DOCS");
        add_directory("..");
        add_directory("DOCS");
        add_file("DOCS\\A.TXT", "old");
        add_file("C:\\DOCS\\NOTES", "old");
        if (!c.seeded.empty()) add_file(c.seeded, "old");
        EXPECT_EQ(quillo::expand_file_spec(run_, c.file_spec), c.seeded.empty() ? 0 : 1);
        EXPECT_EQ(lists(), std::vector<std::string>{c.search_spec});
        quillo::Run expected;
        quillo::set_name_pattern(expected, c.name_part);
        EXPECT_EQ(run_.pattern.name, expected.pattern.name);
        EXPECT_EQ(run_.pattern.extension, expected.pattern.extension);
        std::vector<std::string> selected;
        if (!c.seeded.empty()) selected.push_back(c.seeded);
        EXPECT_EQ(headers(), selected);
    }
}

TEST_F(Expand, MissingDirectorySelectsNothingQuietly) {
    add_file("A.TXT", "old");
    EXPECT_EQ(run({"old:new", "NODIR\\*.*"}), 0);
    EXPECT_EQ(lists(), std::vector<std::string>{"NODIR\\*.*"});
    EXPECT_EQ(platform::fake::console(), "\n *** No matching files ***  \n");
}

TEST_F(Expand, ListLinesEndAtLfWithOrWithoutCr) {
    for (std::string name : {"A.TXT", "B.TXT", "C.TXT", "D.TXT"}) add_file(name, "old");
    EXPECT_EQ(run_list("A.TXT\r\nB.TXT\nC\r.TXT\r\r\nD.TXT"), 0);
    EXPECT_EQ(headers(), (std::vector<std::string>{"A.TXT", "B.TXT", "C.TXT", "D.TXT"}));
    EXPECT_EQ(lists().size(), 4u);
    EXPECT_TRUE(platform::fake::exists("D.TX0"));
}

TEST_F(Expand, LongListLinesAreTakenInPiecesOf64) {
    // A directory part of 60 characters, so the line's length decides what the last piece holds.
    const std::string dir = std::string(59, 'd') + "\\";
    struct LineCase {
        std::string line;
        std::vector<std::string> lists;
        std::vector<std::string> headers;
    };
    const std::vector<LineCase> cases = {
        {dir + "A.T", {dir + "*.*"}, {dir + "A.T"}},
        {dir + "A.TX", {dir + "*.*", "*.*"}, {dir + "A.TX"}},
        {dir + "A.TXT", {dir + "*.*", "*.*"}, {dir + "A.TX", "T"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.line.size()) + " characters");
        SetUp();
        add_directory(dir.substr(0, dir.size() - 1));
        for (std::string name : {"A.T", "A.TX", "A.TXT"}) add_file(dir + name, "old");
        add_file("T", "old");
        run_list(c.line + "\r\n");
        EXPECT_EQ(lists(), c.lists);
        EXPECT_EQ(headers(), c.headers);
    }
}

TEST_F(Expand, CtrlZEndsTheListMidLine) {
    for (std::string name : {"A.TXT", "B.T", "B.TXT", "C.TXT"}) add_file(name, "old");
    run_list("A.TXT\nB.T\x1AXT\nC.TXT\n");
    EXPECT_EQ(headers(), (std::vector<std::string>{"A.TXT", "B.T"}));
    EXPECT_EQ(lists().size(), 2u);
}

TEST_F(Expand, NulCutsTheRestOfItsPiece) {
    for (std::string name : {"A.TXT", "C.TXT"}) add_file(name, "old");
    // The NUL's piece ends after 64 characters, and the line's next piece is used.
    std::string list = std::string("A.TXT\0", 6) + std::string(58, 'X') + "C.TXT\n";
    run_list(list);
    EXPECT_EQ(headers(), (std::vector<std::string>{"A.TXT", "C.TXT"}));
}

TEST_F(Expand, ListsThatProcessNothing) {
    struct ListCase {
        std::string argument;
        std::string bytes;  // the contents of files.lst
        std::size_t lists;
    };
    const std::vector<ListCase> cases = {
        {"@files.lst", "", 0}, {"@files.lst", "\032A.TXT\n", 0}, {"@files.lst", "\n\r\n\n", 3},
        {"@", "A.TXT\n", 0},   {"@missing.lst", "", 0},          {"@DOCS", "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argument + " holding \"" + c.bytes + "\"");
        SetUp();
        add_file("A.TXT", "old");
        add_directory("DOCS");
        add_file("files.lst", c.bytes);
        EXPECT_EQ(quillo::expand_input_spec(run_, c.argument), 0);
        EXPECT_EQ(lists().size(), c.lists);
        EXPECT_TRUE(headers().empty());
    }
}

TEST_F(Expand, AtLinesAreFileNames) {
    add_file("@B.TXT", "old");
    add_file("B.TXT", "A.TXT\n");
    add_file("A.TXT", "old");
    run_list("@B.TXT\n");
    EXPECT_EQ(headers(), std::vector<std::string>{"@B.TXT"});
    for (const auto& entry : platform::fake::log()) EXPECT_NE(entry, "open list B.TXT");
}

TEST_F(Expand, FileSelectedTwiceGetsTwoOutputs) {
    add_file("A.TXT", "old");
    EXPECT_EQ(run_list("A.TXT\n*.TXT\n"), 0);
    EXPECT_EQ(headers(), (std::vector<std::string>{"A.TXT", "A.TXT"}));
    EXPECT_EQ(platform::fake::contents("A.TX0"), "new");
    EXPECT_EQ(platform::fake::contents("A.TX1"), "new");
    EXPECT_EQ(platform::fake::contents("A.TXT"), "old");
}

TEST_F(Expand, ReadErrorEndsTheListWithoutItsPiece) {
    for (std::string name : {"A.TXT", "B.T", "B.TXT", "C.TXT"}) add_file(name, "old");
    // The list is read 512 bytes at a time; B.TXT straddles the second read, which fails (the
    // reading of A.TXT in between is read 2).
    std::string list = "A.TXT\n" + std::string(503, '\n') + "B.TXT\nC.TXT\n";
    platform::fake::fail_read(3);
    run_list(list);
    EXPECT_EQ(headers(), std::vector<std::string>{"A.TXT"});
}

TEST_F(Expand, TooLongFileSpecIsRefusedBeforeAnyListing) {
    add_file("A.TXT", "old");
    const std::string longest = std::string(60, 'A') + ".TXT\\";
    ASSERT_EQ(longest.size(), 65u);
    EXPECT_EQ(run({"old:new", longest}), 0);
    EXPECT_EQ(lists(), std::vector<std::string>{longest + "*.*"});

    SetUp();
    EXPECT_EQ(run({"old:new", longest + "A"}), 1);
    EXPECT_NE(platform::fake::console().find("ERROR:    File specification too long\n"),
              std::string::npos);
    EXPECT_TRUE(lists().empty());

    // The argument pass's own errors come first.
    SetUp();
    EXPECT_EQ(run({"old:new", "nocolon", longest + "A"}), 1);
    EXPECT_NE(platform::fake::console().find("ERROR:    Text pair without :\n"), std::string::npos);
    EXPECT_EQ(platform::fake::console().find("too long"), std::string::npos);

    // A list file's name is no file specification.
    SetUp();
    add_file("A.TXT", "old");
    const std::string list_name(70, 'L');
    add_file(list_name, "A.TXT\n");
    EXPECT_EQ(run({"old:new", std::string(1, '@').append(list_name)}), 0);
    EXPECT_EQ(headers(), std::vector<std::string>{"A.TXT"});
}

}  // namespace
