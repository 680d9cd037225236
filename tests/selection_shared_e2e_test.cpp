// Input selection on the built binary, in fresh temporary folders with real files and
// directories: the cases that hold alike on every system.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support.h"

namespace {

using quillo::test::headers;
using quillo::test::run_quillo;
using quillo::test::TempDir;

// The leading newline ends the report's open line, so the same text can stand alone or follow a
// header that was printed without its own newline.
const std::string no_match = "\n *** No matching files ***  \n";

// The folder holds a lower-case match, an upper-case match and a file with another extension,
// while d.txt matches the pattern but lies outside the folder. Only the two matches in docs may
// gain an output, which shows that the pattern ignores case and is confined to its folder part.
TEST(Selection, DirectoryPartWithBackslash) {
    TempDir dir;
    std::filesystem::create_directory(dir.path() / "docs");
    dir.write("docs/b.TXT", "old b");
    dir.write("docs/a.txt", "old a");
    dir.write("docs/c.doc", "old c");
    dir.write("d.txt", "old d");
    auto result = run_quillo(dir.path(), {"old:new", "docs\\*.txt"});
    EXPECT_EQ(result.status, 0);
    // Headers and output names keep the backslash as typed. The digit replaces the last character
    // of the extension and leaves the case of the rest alone, so b.TXT gives b.TX0. Each header
    // begins with the newline that ends the line before it, and the final newline closes the
    // report.
    EXPECT_EQ(result.out,
              "\n ** docs\\a.txt **\nMade  1 change(s) in docs\\a.tx0"
              "\n ** docs\\b.TXT **\nMade  1 change(s) in docs\\b.TX0\n");
    EXPECT_EQ(dir.read("docs/a.tx0"), "new a");
    EXPECT_EQ(dir.read("docs/b.TX0"), "new b");
    EXPECT_EQ(dir.names("docs"),
              (std::vector<std::string>{"a.tx0", "a.txt", "b.TX0", "b.TXT", "c.doc"}));
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"d.txt", "docs"}));
}

// The files made during the run would match *.* as well, so a listing that was refreshed midway
// would rewrite outputs again. The name c, which has no dot, must be selected too.
TEST(Selection, EveryFileOnceAndNoOutputOfAnOutput) {
    TempDir dir;
    // The order matters, since this list is also the expected order of the headers: 'B' sorts
    // before 'a', and a.tx0 before a.txt because '0' sorts before 't'.
    const std::vector<std::string> inputs = {"B.txt", "a.tx0", "a.txt", "c", "longfilename.txt"};
    for (const auto& name : inputs) dir.write(name, "old " + name);
    auto result = run_quillo(dir.path(), {"old:new", "*.*"});
    EXPECT_EQ(result.status, 0);
    // The listing is taken once, in byte order: upper case before lower case.
    EXPECT_EQ(headers(result.out), inputs);
    // Output numbers skip names already taken. The input a.tx0 occupies its own first choice and
    // goes to a.tx1; a.txt then finds 0 and 1 in use and goes to a.tx2. A name without an
    // extension gains one, so c gives c.0.
    EXPECT_EQ(dir.names(),
              (std::vector<std::string>{"B.tx0", "B.txt", "a.tx0", "a.tx1", "a.tx2", "a.txt", "c",
                                        "c.0", "longfilename.tx0", "longfilename.txt"}));
    // Each input holds its own name, so the contents tell which input an output was made from. The
    // existing a.tx0 must keep its old text.
    EXPECT_EQ(dir.read("a.tx1"), "new a.tx0");
    EXPECT_EQ(dir.read("a.tx2"), "new a.txt");
    EXPECT_EQ(dir.read("a.tx0"), "old a.tx0");
}

// The bare name gives the folder a header but rewrites nothing. With a trailing backslash the name
// part is empty, so not even a header appears. In neither case may the file inside be touched.
TEST(Selection, SubdirectoryIsSelectedOnlyByItsOwnName) {
    TempDir dir;
    std::filesystem::create_directory(dir.path() / "sub");
    dir.write("sub/a.txt", "old");
    auto result = run_quillo(dir.path(), {"old:new", "sub"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "\n ** sub **" + no_match);
    result = run_quillo(dir.path(), {"old:new", "sub\\"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, no_match);
    EXPECT_EQ(dir.names("sub"), std::vector<std::string>{"a.txt"});
    EXPECT_EQ(dir.names(), std::vector<std::string>{"sub"});
}

TEST(Selection, HiddenFilesAreNeverSelected) {
    TempDir dir;
    dir.write(".hidden.txt", "old");
    dir.write(".profile", "old");
    // The specs range from wildcards to the exact name, so naming the leading dot outright, or
    // matching it with '?', does not select the file either.
    for (std::string spec : {"*.*", "*", "?hidden.txt", ".hidden.txt", ".*"}) {
        SCOPED_TRACE(spec);
        auto result = run_quillo(dir.path(), {"old:new", spec});
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, no_match);
    }
    EXPECT_EQ(dir.names(), (std::vector<std::string>{".hidden.txt", ".profile"}));
}

TEST(Selection, MissingDirectorySelectsNothing) {
    TempDir dir;
    dir.write("a.txt", "old");
    // The specs cover a folder that does not exist, a regular file standing where a folder is
    // expected, and an absent folder behind a drive letter.
    for (std::string spec : {"nodir\\*.*", "a.txt\\*.*", "C:\\no-such-quillo-dir\\*.*"}) {
        SCOPED_TRACE(spec);
        auto result = run_quillo(dir.path(), {"old:new", spec});
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, no_match);
    }
    EXPECT_EQ(dir.names(), std::vector<std::string>{"a.txt"});
}

TEST(Selection, LongNamesSelectOnlyWhatTheyName) {
    struct Case {
        std::string spec;
        std::vector<std::string> selected;
    };
    // The neighbours in the file list are near misses. A match has to cover the whole name: *.txt
    // leaves out notes.txt.orig, and longfile*.txt leaves out longfile and longfilenames, which
    // lack the extension.
    const Case cases[] = {
        {"longfilename.txt", {"longfilename.txt"}},
        {"notes.txt.orig", {"notes.txt.orig"}},
        {"longfile*.txt", {"longfile-old.txt", "longfilename.txt"}},
        {"*.json", {"data.json"}},
        {"*.txt", {"longfile-old.txt", "longfilename.txt", "my.notes.txt", "notes.txt"}},
        {"my.notes.txt", {"my.notes.txt"}},
    };
    const std::vector<std::string> files = {"data.json",        "longfile",      "longfile-old.txt",
                                            "longfilename.txt", "longfilenames", "my.notes.txt",
                                            "notes.txt",        "notes.txt.orig"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.spec);
        // A fresh folder for each case keeps the outputs of one case from being counted in the
        // next.
        TempDir dir;
        for (const auto& name : files) dir.write(name, "old " + name);
        auto result = run_quillo(dir.path(), {"old:new", c.spec});
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(headers(result.out), c.selected);
        for (const auto& name : files) EXPECT_EQ(dir.read(name), "old " + name);
        // One new file for each selected name and no more: longfile*.txt selects two of the eight
        // files, so ten must be left.
        EXPECT_EQ(dir.names().size(), files.size() + c.selected.size());
    }
}

// '/' separates like '\', and paths are shown as typed: relative, with ./ and absolute.
TEST(Selection, SlashSeparatesFolders) {
    TempDir dir;
    std::filesystem::create_directory(dir.path() / "in");
    dir.write("in/report.txt", "old report");
    // A file of the same name outside the folder would be rewritten if the folder part were lost.
    dir.write("report.txt", "old outside");
    const std::string absolute = (dir.path() / "in").generic_string() + "/report.txt";
    for (const std::string& spec : {std::string("in/report.txt"), std::string("./in/report.t*"),
                                    absolute, std::string("in\\report.txt")}) {
        SCOPED_TRACE(spec);
        auto result = run_quillo(dir.path(), {"old:new", spec});
        EXPECT_EQ(result.status, 0);
        // Everything up to and including the last separator of either kind is kept as typed, so
        // ./in/report.t* gives ./in/ and in\report.txt gives in\. The name after it is the one
        // found on disk, not the pattern.
        std::string folder = spec.substr(0, spec.find_last_of("\\/") + 1);
        std::string shown = folder + "report.txt";
        std::string output = folder + "report.tx0";
        EXPECT_EQ(result.out, "\n ** " + shown + " **\nMade  1 change(s) in " + output + "\n");
        EXPECT_EQ(dir.read("in/report.tx0"), "new report");
        // Without this the next round would find report.tx0 taken and choose another number, and
        // the expected report would no longer match.
        std::filesystem::remove(dir.path() / "in" / "report.tx0");
    }
    EXPECT_EQ(dir.names("in"), std::vector<std::string>{"report.txt"});
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"in", "report.txt"}));
}

// Paths well past the 65, 79 and 99 characters of the DOS build, within what every host takes.
TEST(Selection, LongPathsAndNamesAreTakenWhole) {
    TempDir dir;
    const std::string folder = "project/subsystem/component/module/submodule/documents";
    std::filesystem::create_directories(dir.path() / folder);
    const std::string spec = folder + "/meetingnotes.txt";  // 71 characters
    // Guards the length that the case depends on, should the folder text be edited.
    ASSERT_EQ(spec.size(), 71u);
    dir.write(spec, "old notes");
    const std::string name = std::string(80, 'n') + ".txt";  // 84 characters
    dir.write(name, "old long");
    dir.write("short.txt", "old short");

    auto result = run_quillo(dir.path(), {"old:new", spec});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out,
              "\n ** " + spec + " **\nMade  1 change(s) in " + folder + "/meetingnotes.tx0\n");
    EXPECT_EQ(dir.read(folder + "/meetingnotes.tx0"), "new notes");

    // The pattern covers the current folder alone, so meetingnotes.txt further down is not
    // selected again.
    result = run_quillo(dir.path(), {"old:new", "*.txt"});
    EXPECT_EQ(result.status, 0);
    std::string long_output = name.substr(0, name.size() - 1) + "0";
    EXPECT_EQ(result.out, "\n ** " + name + " **\nMade  1 change(s) in " + long_output +
                              "\n ** short.txt **\nMade  1 change(s) in short.tx0\n");
    EXPECT_EQ(dir.read(long_output), "new long");
}

// Longer than any host takes: refused before anything is listed.
TEST(Selection, FileSpecLongerThanTheSystemTakesIsRefused) {
    TempDir dir;
    dir.write("a.txt", "old");
    // 5006 characters in all, nearly all of them in the folder part.
    const std::string too_long = std::string(5000, 'x') + "\\a.txt";
    auto result = run_quillo(dir.path(), {"old:new", too_long});
    EXPECT_EQ(result.status, 1);
    // The message must come first, with no header before it, and is found again behind the ERROR:
    // label. On failure only the first 200 characters are printed, to keep the long argument from
    // flooding the log.
    EXPECT_TRUE(result.out.starts_with("File specification too long\n"))
        << result.out.substr(0, 200);
    EXPECT_NE(result.out.find("ERROR:    File specification too long\n"), std::string::npos);
    EXPECT_EQ(dir.names(), std::vector<std::string>{"a.txt"});

    // A command-line error in the argument pass is reported instead.
    result = run_quillo(dir.path(), {"-q", "old:new", too_long});
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(result.out.starts_with("Option not recognized\n")) << result.out.substr(0, 200);
}

TEST(Selection, ListFileLinesAreFileSpecifications) {
    TempDir dir;
    std::filesystem::create_directory(dir.path() / "docs");
    dir.write("docs/a.txt", "old a");
    dir.write("b.txt", "old b");
    dir.write("@c.txt", "old @c");
    // This text would be a valid list. If the line @c.txt were opened as a nested list instead of
    // taken as a file name, b.txt would be selected a second time.
    dir.write("c.txt", "b.txt\n");
    // The list mixes CR LF and LF line ends and has an empty line, which selects nothing. The
    // octal escape is the byte 26, Ctrl-Z, which ends the list, so c.txt after it is not selected.
    // An octal escape takes at most three digits and therefore cannot swallow the c that follows.
    dir.write("files.lst", "docs\\a.txt\r\nb.txt\n\n@c.txt\n\032c.txt\n");
    auto result = run_quillo(dir.path(), {"old:new", "@files.lst"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(headers(result.out), (std::vector<std::string>{"docs\\a.txt", "b.txt", "@c.txt"}));
    EXPECT_EQ(dir.read("docs/a.tx0"), "new a");
    EXPECT_EQ(dir.read("b.tx0"), "new b");
    EXPECT_EQ(dir.read("@c.tx0"), "new @c");

    for (std::string argument : {"@", "@missing.lst", "@docs"}) {
        SCOPED_TRACE(argument);
        result = run_quillo(dir.path(), {"old:new", argument});
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, no_match);
    }
}

// A list line is one file specification however long, up to what the system takes: a 73-character
// line once was read in pieces of 64 and selected ./notes.txt. A longer line is reported by its
// number and passed over, and the run ends with status 1.
TEST(Selection, ListLinesAreTakenWholeOrRefused) {
    TempDir dir;
    const std::string folder = "project/subsystem/component/module/submodule/year-2024/meetings";
    std::filesystem::create_directories(dir.path() / folder);
    dir.write(folder + "/notes.txt", "old deep");
    // The decoy: the folder and its slash fill exactly 64 characters, so a line cut there would
    // leave notes.txt as a specification of its own.
    dir.write("notes.txt", "old here");
    dir.write("b.txt", "old b");
    // Typed with both separators.
    std::string line = folder + "/notes.txt";
    // The first 60 characters cover every separator but the one before notes.txt, at offset 63,
    // which stays a slash.
    std::replace(line.begin(), line.begin() + 60, '/', '\\');
    ASSERT_EQ(line.size(), 73u);
    dir.write("files.lst", line + "\r\n" + std::string(5000, 'x') + "\nb.txt\n");
    auto result = run_quillo(dir.path(), {"old:new", "@files.lst"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "\n ** " + line + " **\nMade  1 change(s) in " +
                              line.substr(0, line.size() - 1) + "0" +
                              "\nLine 2 of files.lst is too long"
                              "\n ** b.txt **\nMade  1 change(s) in b.tx0\n");
    EXPECT_EQ(dir.read(folder + "/notes.tx0"), "new deep");
    // There is no notes.tx0 here, so the decoy was not selected.
    EXPECT_EQ(dir.names(),
              (std::vector<std::string>{"b.tx0", "b.txt", "files.lst", "notes.txt", "project"}));
}

}  // namespace
