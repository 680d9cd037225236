// The file-name pattern: which listed names a name part selects, for names of the short form,
// long names, names with several dots and names with blanks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/fake.h"
#include "select/select.h"

namespace {

struct PatternCase {
    std::string name_part;
    std::vector<std::string> selects;
    std::vector<std::string> does_not_select;
};

void check(const std::vector<PatternCase>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE("name part \"" + c.name_part + "\"");
        const quillo::NamePattern pattern = quillo::make_name_pattern(c.name_part);
        for (const auto& name : c.selects)
            EXPECT_TRUE(quillo::name_matches_pattern(pattern, name)) << name;
        for (const auto& name : c.does_not_select)
            EXPECT_FALSE(quillo::name_matches_pattern(pattern, name)) << name;
    }
}

const std::vector<std::string> some_names = {"A", "A.TXT", "README.DOC", "x.y", "ABCDEFGH.ABC"};

// Patterns and names of the 8 and 3 form select what they always did.
TEST(Pattern, ShortNamesTable) {
    // clang-format off
    check({
        {"*.*", some_names, {".", "..", ".profile"}},
        {"*.TXT", {"A.TXT", "README.TXT", "readme.txt"}, {"README.TX", "README"}},
        {"*.txt", {"A.TXT", "README.TXT", "readme.txt"}, {"README.TX", "README"}},
        {"A?.C", {"A.C", "AB.C"}, {"ABC.C", "A.CC"}},
        {"ABC", {"ABC"}, {"ABC.TXT", "ABCD"}},
        {"*", {"ABC", "A", "ABCDEFGH"}, {"ABC.TXT"}},
        {"*.", {"ABC", "A", "ABCDEFGH"}, {"ABC.TXT"}},
        {"ab*.txt", {"ABC.TXT", "ABCD.TXT"}, {"ABC", "XAB.TXT"}},
        {"A.T*", {"A.T", "A.TX", "A.TXT"}, {"A", "A.C"}},
        {"A.*", {"A", "A.C", "a.txt"}, {"AB.C"}},
        {"README.*", {"readme.txt", "ReadMe", "README.C"}, {"READMEX.TXT"}},
        // '?' is one character, or none at the end of a field.
        {"?????.?", {"A", "AB.C", "X.Y", "ABXYZ"}, {"ABCDEF", "A.TX"}},
        {"????????.???", {"A", "AB.C", "ABCDEFGH.XYZ", "A.B"}, {"ABCDEFGHI"}},
        {"AB??.?", {"AB", "ABCD.E"}, {"ABCDE", "AB.EF"}},
        {"A?C", {"ABC", "A1C"}, {"AC", "ABBC"}},
        {".", {}, some_names},
        {"", {}, some_names},
        // Trailing blanks agree with the field's end; a leading blank with no short name.
        {"README   ", {"README"}, {"README.TXT"}},
        {" ABC", {}, {"ABC", "ABC.TXT"}},
        // Letters fold on both sides, and nothing else does: '@' '[' sit next to the letters,
        // '`' '{' are what they would fold to, 0xC9 is 0xE9 less 0x20.
        {"rEaDmE.tXt", {"README.TXT", "readme.txt", "ReadMe.Txt"}, {"README.TX"}},
        {"@[.`{", {"@[.`{"}, {"`{.@["}},
        {"\xE9t\xE9.\xFF", {"\xE9T\xE9.\xFF", "\xE9t\xE9.\xFF"}, {"\xC9T\xC9.\xFF", "\xE9T\xE9.\xDF"}},
        {"?.?", {"\x80.\xFF"}, {}},
    });
    // clang-format on
}

// Text after a '*' must agree with the end of its field where names are long; on MS-DOS it is
// left out up to the next field, as DOS's own commands do. On no build does it empty the
// extension (report-*1.txt once selected report-Makefile and no .txt file). A name beginning
// with '.' is selected only where names are hidden from wildcards alone, and only typed exactly.
TEST(Pattern, TextAfterAStarAndDotNamesPerBuild) {
    struct StarCase {
        bool dos;
        PatternCase pattern;
    };
    // clang-format off
    const std::vector<StarCase> cases = {
        {false, {"report-*1.txt", {"report-2021.txt", "REPORT-1.TXT", "report-x.y1.txt"},
                 {"report-2020.txt", "report-Makefile", "report-2021.txt.bak", "report-1"}}},
        {false, {"*x.txt", {"x.txt", "abx.txt"}, {"xa.txt", "abx.doc", "abx"}}},
        {false, {"rep*x.txt", {"repx.txt", "repairx.txt"}, {"rep.txt", "repx.doc", "prepx.txt"}}},
        {false, {"ab*cd.txt", {"abcd.txt", "abXcd.txt", "ABCDCD.TXT"}, {"abc.txt", "AB", "ABC"}}},
        {false, {"a*b*c", {"abc", "aXbYc", "abbc", "abcbc"}, {"acb", "ab", "abc.d"}}},
        {false, {"*.t*t", {"a.txt", "a.tt"}, {"a.tx", "a"}}},
        {false, {"?*z", {"az", "abz"}, {"z"}}},
        {true, {"AB*CD.TXT", {"ABC.TXT", "ABCD.TXT", "AB.TXT"}, {"AB", "ABC", "XAB.TXT"}}},
        {true, {"REP*X.TXT", {"REPORT.TXT", "REP.TXT"}, {"REPORT", "REPORT.DOC"}}},
        {true, {"*X.TXT", {"A.TXT", "X.TXT"}, {"A.DOC", "A"}}},
        {true, {"A.T*T", {"A.T", "A.TXT", "A.TAB"}, {"A.C", "A"}}},
        {false, {".bashrc", {".bashrc", ".BASHRC"}, {"bashrc", "x.bashrc", "."}}},
        {false, {".*", {}, {".bashrc", ".", ".."}}},
        {false, {"?bashrc", {}, {".bashrc"}}},
        {false, {"..", {}, {"..", "."}}},
        {true, {".bashrc", {}, {".bashrc"}}},
    };
    // clang-format on
    for (const StarCase& c : cases) {
        SCOPED_TRACE(c.dos ? "MS-DOS" : "long names");
        platform::fake::reset();
        if (c.dos) platform::fake::use_dos_limits();
        check({c.pattern});
    }
    platform::fake::reset();
}

// Long names are compared whole, split at their last '.'.
TEST(Pattern, LongNamesTable) {
    // clang-format off
    check({
        {"longfilename.txt", {"longfilename.txt", "LONGFILENAME.TXT"},
         {"longfile", "longfilenames", "longfile.txt", "longfilename.txt2", "longfilename"}},
        {"notes.txt.orig", {"notes.txt.orig"}, {"notes.txt", "notes.orig", "notes.txt.origs"}},
        {"longfile*.txt", {"longfilename.txt", "longfile-old.txt", "longfile.txt"},
         {"longfil.txt", "longfilename.text", "longfilename"}},
        {"*.json", {"data.json", "a.b.json"}, {"data.js", "data.jsonl", "json"}},
        {"*.txt", {"longfilename.txt", "my.notes.txt", "a.txt"}, {"notes.txt.orig", "a.txtx"}},
        {"*", {"longfilename", "Makefile"}, {"longfilename.c"}},
        {"ABCDEFGHI.TXT", {"abcdefghi.txt"}, {"ABCDEFGH", "ABCDEFGH.TXT", "ABCDEFGHIJ.TXT"}},
        {"A.TEXT", {"a.text"}, {"A.TEX", "A.TXT", "A.TEXTS"}},
        {"report?.txt", {"report.txt", "report1.txt"}, {"report12.txt", "report1.txt.bak"}},
        // The name splits at its last '.': data.tar.gz has the name data.tar.
        {"data.*", {"data", "data.json"}, {"data.tar.gz"}},
        // An extension that holds '.' itself is compared with as many of the name's last parts.
        {"my.notes.txt", {"my.notes.txt"}, {"my.notes", "my.txt", "my.notes.txt.bak"}},
        {"A.B.C", {"A.B.C", "a.b.c"}, {"A.B", "A.BC", "A", "X.A.B.C"}},
        {"*.test.js", {"app.test.js", "a.b.test.js"}, {"app.js", "test.js", "app.test.jsx"}},
        {"*.min.*", {"jquery.min.js", "site.min.css"}, {"jquery.js", "min.js"}},
        // A blank is a real blank; the field's end is not one.
        {"notes", {"notes", "NOTES"}, {"notes  ", "notes ", " notes", "notes.txt"}},
        {"notes  ", {"notes", "notes ", "notes  "}, {"notes   ", "notes x"}},
        {"my notes.txt", {"my notes.txt", "MY NOTES.TXT"}, {"mynotes.txt", "my  notes.txt"}},
        {"notes.txt ", {"notes.txt", "notes.txt "}, {"notes.txtx", "notes.txt  "}},
    });
    // clang-format on
}

TEST(Pattern, ListedNameEndsAtItsFirstNul) {
    check({
        {"ABC", {std::string("ABC\0.TXT", 8)}, {""}},
        {std::string("AB\0.TXT", 7), {"AB"}, {"AB.TXT"}},
    });
}

TEST(Pattern, NamePartAsLongAsTheLongestPathSelectsItself) {
    const std::string name = std::string(quillo::path_room - 4, 'n') + ".txt";
    check({{name, {name}, {name.substr(1), name + "x"}}});
}

}  // namespace
