// Input expansion against the in-memory platform: how a file specification is split and listed,
// and how a list file's bytes become file specifications.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/fake.h"
#include "replace/replace.h"
#include "select/select.h"
#include "tests/console_text.h"
#include "tests/fake_run.h"

namespace {

using platform::fake::add_directory;
using platform::fake::add_file;

class Expand : public quillo::test::FakeRun {
protected:
    // The search specifications handed to the directory search, in order.
    static std::vector<std::string> lists() { return quillo::test::listings(); }
    // The input paths of the header lines, in order.
    static std::vector<std::string> headers() {
        return quillo::test::headers(platform::fake::console());
    }
    // A selection that keeps the selected paths in `selected_`, in order.
    quillo::Selection recorder() {
        return {this, [](void* self, const quillo::Selected& s) {
                    if (s.found == quillo::Found::file)
                        static_cast<Expand*>(self)->selected_.emplace_back(s.name);
                    return quillo::go_on;
                }};
    }
    std::vector<std::string> selected_;
    int run_list(std::string_view bytes) {
        add_file("files.lst", bytes);
        return run({"old:new", "@files.lst"});
    }
};

struct SplitCase {
    std::string file_spec;
    std::string search_spec;
    std::string seeded;  // a file the name part selects in the directory part, or ""
};

TEST_F(Expand, SplitsDirectoryPartAndNamePart) {
    const std::vector<SplitCase> cases = {
        {"*.TXT", "*.*", "A.TXT"},
        {"C:\\DOCS\\*.TXT", "C:\\DOCS\\*.*", "C:\\DOCS\\A.TXT"},
        {"B:REPORT.DOC", "B:*.*", "B:REPORT.DOC"},
        {"..\\*.*", "..\\*.*", "..\\A.B"},
        {"C:\\DOCS\\", "C:\\DOCS\\*.*", ""},
        {"C:\\DOCS\\A:B", "C:\\DOCS\\*.*", ""},
        // '/' separates like '\\', and the paths stay as typed.
        {"DOCS/A.TXT", "DOCS/*.*", "DOCS/A.TXT"},
        {"C:\\DOCS/NOTES", "C:\\DOCS/*.*", "C:\\DOCS/NOTES"},
        {"C:DOCS/*", "C:DOCS/*.*", "C:DOCS/NOTES"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file_spec);
        SetUp();
        add_directory("C:\\DOCS");
        add_directory("..");
        add_directory("DOCS");
        add_file("DOCS\\A.TXT", "old");
        add_file("C:\\DOCS\\NOTES", "old");
        add_directory("C:DOCS");
        add_file("C:DOCS\\NOTES", "old");
        if (!c.seeded.empty()) add_file(c.seeded, "old");
        selected_.clear();
        EXPECT_FALSE(quillo::expand_file_spec(c.file_spec, recorder()).ends_run());
        // A name under which a file stands selects it without a listing.
        bool looked_up = !c.seeded.empty() && c.file_spec.find('*') == std::string::npos;
        EXPECT_EQ(lists(),
                  looked_up ? std::vector<std::string>{} : std::vector<std::string>{c.search_spec});
        std::vector<std::string> selected;
        if (!c.seeded.empty()) selected.push_back(c.seeded);
        EXPECT_EQ(selected_, selected);
    }
}

TEST_F(Expand, MissingDirectorySelectsNothingAndIsTold) {
    add_file("A.TXT", "old");
    EXPECT_EQ(run({"old:new", "NODIR\\*.*"}), 1);
    EXPECT_EQ(lists(), std::vector<std::string>{"NODIR\\*.*"});
    EXPECT_EQ(platform::fake::console(),
              "quillo: Unable to list NODIR\\: No such file or directory\n *** No matching files "
              "***  \n");
}

TEST_F(Expand, ListLinesEndAtLfWithOrWithoutCr) {
    for (std::string name : {"A.TXT", "B.TXT", "C.TXT", "D.TXT"}) add_file(name, "old");
    EXPECT_EQ(run_list("A.TXT\r\nB.TXT\nC\r.TXT\r\r\nD.TXT"), 0);
    EXPECT_EQ(headers(), (std::vector<std::string>{"A.TXT", "B.TXT", "C.TXT", "D.TXT"}));
    EXPECT_TRUE(lists().empty());  // each line names its file: nothing is listed
    EXPECT_TRUE(platform::fake::exists("D.TX0"));
}

// A longer line is refused, with its number, and nothing is selected from it; the next line is
// taken, and the run ends with status 1.
TEST_F(Expand, ListLineLongerThanTheSystemTakesIsRefusedByNumber) {
    const std::string dir = platform::fake::add_nested_directories(4000);
    const std::string longest = dir + std::string(4095 - dir.size() - 4, 'a') + ".TXT";
    add_file(longest, "old");
    add_file("B.TXT", "old");
    EXPECT_EQ(run_list(longest + "\r\n" + longest + "b\nB.TXT\n" + longest + "cc"), 1);
    EXPECT_EQ(headers(), (std::vector<std::string>{longest, "B.TXT"}));
    EXPECT_TRUE(lists().empty());
    const std::string console = platform::fake::console();
    EXPECT_NE(console.find("\nquillo: Line 2 of files.lst is too long\n ** B.TXT **"),
              std::string::npos)
        << console;
    EXPECT_TRUE(console.ends_with("\nquillo: Line 4 of files.lst is too long\n")) << console;
    EXPECT_TRUE(platform::fake::exists(longest.substr(0, 4094) + "0"));
}

// Where the DOS limits hold, a line is taken in pieces of 64 characters.
TEST_F(Expand, LongListLinesAreTakenInPiecesOf64UnderTheDosLimits) {
    // A directory part of 60 characters, so the line's length decides what the last piece holds.
    const std::string dir = std::string(59, 'd') + "\\";
    struct LineCase {
        std::string line;
        std::vector<std::string> lists;
        std::vector<std::string> headers;
    };
    const std::vector<LineCase> cases = {
        {dir + "A.T", {dir + "*.*"}, {dir + "A.T"}},
        {dir + "A.TX", {dir + "*.*"}, {dir + "A.TX"}},
        {dir + "A.TXT", {dir + "*.*", "*.*"}, {dir + "A.TX", "T"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.line.size()) + " characters");
        SetUp();
        platform::fake::use_dos_limits();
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
}

TEST_F(Expand, NulCutsTheRestOfItsLine) {
    const std::string list = std::string("A.TXT\0", 6) + std::string(58, 'X') + "C.TXT\n";
    for (bool dos : {false, true}) {
        SCOPED_TRACE(dos ? "DOS limits" : "host limits");
        SetUp();
        if (dos) platform::fake::use_dos_limits();
        for (std::string name : {"A.TXT", "C.TXT"}) add_file(name, "old");
        run_list(list);
        // In 64-character pieces, the NUL's piece ends there and the line's next piece is used.
        std::vector<std::string> selected = {"A.TXT"};
        if (dos) selected.push_back("C.TXT");
        EXPECT_EQ(headers(), selected);
    }
}

// A line naming a file exactly selects that file alone, without listing its folder; one that
// names no file is searched for, and a case variant is another name.
TEST_F(Expand, NamedLinesSelectTheirFileAlone) {
    add_directory("SUB");
    for (std::string name : {"SUB\\A.TXT", "SUB\\b.txt", "SUB\\C.TXT", "B.TXT", "what?.txt",
                             "whatA.txt", "[ab].txt", "a.txt"}) {
        add_file(name, "old");
    }
    EXPECT_EQ(run_list("SUB\\A.TXT\nSUB\\B.TXT\nB.TXT\nwhat?.txt\n[ab].txt\nSUB/C.TXT\n"), 0);
    EXPECT_EQ(headers(), (std::vector<std::string>{"SUB\\A.TXT", "B.TXT", "what?.txt", "[ab].txt",
                                                   "SUB/C.TXT"}));
    EXPECT_EQ(lists(), std::vector<std::string>{"SUB\\*.*"});  // for SUB\B.TXT, not there
}

// The run's own outputs are never selected later in it, wherever a line or pattern finds them.
// Where '/' alone separates folders (POSIX), a listed name holding '\\' is selected, named and
// rewritten like any other; a '\\' typed or listed still separates folders, unless the text names
// an entry as it stands (a line of find's list).
TEST_F(Expand, BackslashIsACharacterOfListedNamesWhereOnlySlashSeparates) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> headers;
        std::string made;  // a file the run made, and its bytes
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {{"old:new", "*.txt"}, {"a\\b.txt"}, "a\\b.tx0", "new a\\b"},
        {{"old:new", "a\\b.txt"}, {"a\\b.txt"}, "a\\b.tx0", "new a\\b"},
        {{"old:new", "sub\\x.txt"}, {"sub/x.txt"}, "sub/x.tx0", "new x"},
        {{"old:new", "a\\*.txt"}, {"a/b.txt"}, "a/b.tx0", "new a/b"},
        {{"-s", "old:new", "*.txt"},
         {"a\\b.txt", "a/b.txt", "d\\e/f.txt", "sub/x.txt"},
         "d\\e/f.tx0",
         "new f"},
        {{"-s", "old:new", "d\\e"}, {"d\\e/f.txt"}, "d\\e/f.tx0", "new f"},
        {{"old:new", "@files.lst"}, {"a\\b.txt", "sub/x.txt"}, "a\\b.tx0", "new a\\b"},
        {{"old:new", "-oout\\o.txt", "a\\b.txt"}, {"a\\b.txt"}, "out/o.txt", "new a\\b"},
        {{"-b", "old:new", "a\\b.txt"}, {"a\\b.txt"}, "a\\b.tx0", "old a\\b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        SetUp();
        platform::fake::use_posix_separators();
        for (const char* folder : {"a", "sub", "out", "d\\e"}) add_directory(folder);
        add_file("a\\b.txt", "old a\\b");
        add_file("a/b.txt", "old a/b");
        add_file("sub/x.txt", "old x");
        add_file("d\\e/f.txt", "old f");
        add_file("files.lst", "a\\b.txt\nsub\\x.txt\n");
        EXPECT_EQ(run(c.args), 0) << platform::fake::console();
        EXPECT_EQ(headers(), c.headers);
        EXPECT_EQ(platform::fake::contents(c.made), c.bytes);
    }
    // Where '\\' separates too (Windows, MS-DOS), it is never part of a name.
    SetUp();
    add_directory("a");
    add_file("a/b.txt", "old");
    EXPECT_EQ(run({"old:new", "a\\b.txt"}), 0);
    EXPECT_EQ(headers(), std::vector<std::string>{"a\\b.txt"});
    EXPECT_EQ(platform::fake::contents("a/b.tx0"), "new");
}

TEST_F(Expand, OutputsOfTheRunAreNeverSelected) {
    add_file("A.TXT", "old");
    add_file("B.TXT", "old");
    EXPECT_EQ(run_list("A.TXT\nA.TX0\n*.TX?\n"), 0);
    EXPECT_EQ(headers(), (std::vector<std::string>{"A.TXT", "B.TXT"}));
    EXPECT_FALSE(platform::fake::exists("A.TX1"));
    EXPECT_FALSE(platform::fake::exists("B.TX1"));
}

TEST_F(Expand, ListsThatProcessNothing) {
    struct ListCase {
        std::string argument;
        std::string bytes;  // the contents of files.lst
        std::size_t lists;
    };
    const std::vector<ListCase> cases = {
        {"@files.lst", "", 0}, {"@files.lst", "\032A.TXT\n", 0}, {"@files.lst", "\n\r\n\n", 0},
        {"@", "A.TXT\n", 0},   {"@missing.lst", "", 0},          {"@DOCS", "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argument + " holding \"" + c.bytes + "\"");
        SetUp();
        add_file("A.TXT", "old");
        add_directory("DOCS");
        add_file("files.lst", c.bytes);
        selected_.clear();
        EXPECT_FALSE(quillo::expand_input_spec(c.argument, recorder()).ends_run());
        EXPECT_EQ(lists().size(), c.lists);
        EXPECT_TRUE(selected_.empty());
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

// Lines, patterns and links that select a file again pass it over without a word: each file of
// the run is rewritten once.
TEST_F(Expand, FileSelectedAgainIsRewrittenOnce) {
    add_file("A.TXT", "old");
    platform::fake::add_link("LINK.TXT", "A.TXT");
    EXPECT_EQ(run_list("A.TXT\n*.TXT\nA.TXT\nLINK.TXT\n"), 0);
    EXPECT_EQ(headers(), (std::vector<std::string>{"A.TXT"}));
    EXPECT_EQ(platform::fake::contents("A.TX0"), "new");
    EXPECT_FALSE(platform::fake::exists("A.TX1"));
    EXPECT_FALSE(platform::fake::exists("LINK.TX0"));
    EXPECT_EQ(platform::fake::contents("A.TXT"), "old");
}

// A list saved with a UTF-8 byte-order mark loses no line.
TEST_F(Expand, ByteOrderMarkOfAListIsSkipped) {
    add_file("A.TXT", "old");
    add_file("B.TXT", "old");
    EXPECT_EQ(run_list("\xEF\xBB\xBF"
                       "A.TXT\n\xEF\xBB\xBF"
                       "B.TXT\n"),
              0);
    EXPECT_EQ(headers(), (std::vector<std::string>{"A.TXT"}));  // only the list's own start
}

TEST_F(Expand, ReadErrorEndsTheListWithoutItsPiece) {
    for (std::string name : {"A.TXT", "B.T", "B.TXT", "C.TXT"}) add_file(name, "old");
    // The list is read 512 bytes at a time; B.TXT straddles the second read, which fails (the
    // reading of A.TXT in between is read 2).
    std::string list = "A.TXT\n" + std::string(503, '\n') + "B.TXT\nC.TXT\n";
    platform::fake::fail_read(3);
    EXPECT_EQ(run_list(list), 1);
    EXPECT_EQ(headers(), std::vector<std::string>{"A.TXT"});
    EXPECT_NE(
        platform::fake::console().find("\nquillo: Unable to read files.lst: Input/output error"),
        std::string::npos)
        << platform::fake::console();
}

TEST_F(Expand, FolderThatCannotBeListedIsNamedAndTheRunGoesOn) {
    for (const char* folder : {"SUB", ""}) {
        SCOPED_TRACE(folder);
        SetUp();
        add_directory("SUB");
        add_file("SUB\\A.TXT", "old");
        add_file("B.TXT", "old");
        platform::fake::fail_list(folder);
        EXPECT_EQ(run_list("SUB\\*.TXT\nB*.TXT\n"), 1);
        const std::string shown = *folder ? "SUB\\" : ".";
        EXPECT_NE(platform::fake::console().find("quillo: Unable to list " + shown +
                                                 ": Input/output error\n"),
                  std::string::npos)
            << platform::fake::console();
        const std::vector<std::string> selected = {*folder ? "B.TXT" : "SUB\\A.TXT"};
        EXPECT_EQ(headers(), selected);
    }
}

// A folder may let its files be opened by name but not be listed: a name without a wildcard is
// still rewritten, as typed, and nothing is reported.
TEST_F(Expand, NameWithoutWildcardInAFolderThatCannotBeListedIsStillRewritten) {
    add_directory("SUB");
    add_file("SUB\\a.txt", "old");
    platform::fake::fail_list("SUB");
    EXPECT_EQ(run_list("SUB\\a.txt\nSUB\\.hidden\nSUB\\a.t?t\n"), 1);
    // A dot name typed exactly is tried too, where such names hide from wildcards only.
    EXPECT_EQ(headers(), (std::vector<std::string>{"SUB\\a.txt", "SUB\\.hidden"}));
    EXPECT_EQ(platform::fake::contents("SUB\\a.tx0"), "new");
    const std::string console = platform::fake::console();
    // The wildcard is reported; the names typed exactly are not.
    EXPECT_EQ(console.find("quillo: Unable to list SUB\\: Input/output error\n ** "),
              std::string::npos)
        << console;
    EXPECT_NE(
        console.find(
            "Made  1 change(s) in SUB\\a.tx0\n ** SUB\\.hidden **\nquillo: Unable to list SUB\\"),
        std::string::npos)
        << console;
}

TEST_F(Expand, FileSpecLongerThanTheSystemTakesIsRefusedBeforeAnyListing) {
    struct LimitCase {
        bool dos;
        std::size_t longest;
    };
    for (const LimitCase& c : {LimitCase{false, 4095}, LimitCase{true, 65}}) {
        SCOPED_TRACE(c.longest);
        SetUp();
        if (c.dos) platform::fake::use_dos_limits();
        const std::string longest = std::string(c.longest - 5, 'A') + ".TXT\\";
        EXPECT_EQ(run({"old:new", longest}), 1);  // the folder is missing: nothing selected
        EXPECT_EQ(lists(), std::vector<std::string>{longest + "*.*"});

        SetUp();
        if (c.dos) platform::fake::use_dos_limits();
        EXPECT_EQ(run({"old:new", longest + "A"}), 1);
        EXPECT_NE(platform::fake::console().find("ERROR:    File specification too long\n"),
                  std::string::npos);
        EXPECT_TRUE(lists().empty());
    }

    // The argument pass's own errors come first.
    SetUp();
    const std::string too_long(4096, 'A');
    EXPECT_EQ(run({"old:new", "nocolon", too_long}), 1);
    EXPECT_NE(platform::fake::console().find("ERROR:    Text pair without : in nocolon\n"),
              std::string::npos);
    EXPECT_EQ(platform::fake::console().find("too long"), std::string::npos);

    // A list file's name is no file specification.
    SetUp();
    platform::fake::use_dos_limits();
    add_file("A.TXT", "old");
    const std::string list_name(70, 'L');
    add_file(list_name, "A.TXT\n");
    EXPECT_EQ(run({"old:new", std::string(1, '@').append(list_name)}), 0);
    EXPECT_EQ(headers(), std::vector<std::string>{"A.TXT"});
}

}  // namespace
