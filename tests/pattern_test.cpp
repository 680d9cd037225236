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

// MS-DOS: patterns and names of the 8 and 3 form select field by field, as DOS's commands do.
TEST(Pattern, DosFieldsTable) {
    platform::fake::use_dos_limits();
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
        // A '*' ends its field: the text after it up to the '.' is left out.
        {"AB*CD.TXT", {"ABC.TXT", "ABCD.TXT", "AB.TXT"}, {"AB", "ABC", "XAB.TXT"}},
        {"*X.TXT", {"A.TXT", "X.TXT"}, {"A.DOC", "A"}},
        {"A.T*T", {"A.T", "A.TXT", "A.TAB"}, {"A.C", "A"}},
        {".bashrc", {}, {".bashrc"}},
    });
    // clang-format on
    platform::fake::reset();
}

// POSIX: what the shell lists. Case counts; '*' any run, '?' one character of UTF-8 (one byte of
// a name that is no UTF-8), a bracket expression one character of its class; a name beginning
// with '.' only for a pattern beginning with '.'.
TEST(Pattern, ShellTable) {
    // clang-format off
    check({
        {"*", {"Makefile", "a.txt", "x", "\xE6\x97\xA5\xE6\x9C\xAC.txt", "x:y", "a b"},
         {".bashrc", ".", ".."}},
        {"*.*", {"a.txt", "a.b.c", "x."}, {"Makefile", ".bashrc", "README"}},
        {"*.txt", {"a.txt", "my.notes.txt", "x.y.txt"}, {"A.TXT", "a.txt.orig", "a.txtx", "txt"}},
        {"Makefile", {"Makefile"}, {"makefile", "MAKEFILE", "Makefile.am"}},
        {"report-*1.txt", {"report-2021.txt", "report-1.txt", "report-x.y1.txt"},
         {"report-2020.txt", "report-Makefile", "report-2021.txt.bak", "REPORT-1.TXT"}},
        {"a*b*c", {"abc", "aXbYc", "abbc", "abcbc"}, {"acb", "ab", "abc.d"}},
        {"?", {"a", "\xC3\xA9", "\xE6\x97\xA5", "\xF0\x9F\x98\x80", "\xE9"},
         {"ab", "\xC3\xA9x", "\xE6\x97"}},
        {"caf?.txt", {"caf\xC3\xA9.txt", "cafe.txt"}, {"caf.txt", "caf\xC3\xA9s.txt"}},
        {"??.txt", {"\xE6\x97\xA5\xE6\x9C\xAC.txt", "ab.txt", "\xE6\x97.txt"},
         {"\xE6\x97\xA5.txt", "abc.txt"}},
        {"[ab]*", {"a1", "b", "abc"}, {"c", ".a", "A"}},
        {"[!ab]*", {"c", "C1"}, {"a", "b2"}},
        {"[^ab]*", {"c"}, {"a"}},
        {"[a-c].txt", {"a.txt", "b.txt", "c.txt"}, {"d.txt", "B.txt", "ab.txt"}},
        {"[]x].c", {"].c", "x.c"}, {"y.c", "].x.c"}},
        {"[[:digit:]]*", {"1a", "9"}, {"a1"}},
        {"[[:upper:][:digit:]]?", {"A1", "1b"}, {"a1"}},
        {"[\xC3\xA9-\xC3\xAB]", {"\xC3\xAA", "\xC3\xA9"}, {"e", "\xC3\xAC"}},
        {"a[", {"a["}, {"ab", "a"}},
        {"a[b", {"a[b"}, {"ab"}},
        {".*", {".bashrc", ".a.b", ".hidden.txt"}, {".", "..", "bashrc"}},
        {".bashrc", {".bashrc"}, {".BASHRC", "bashrc", "x.bashrc"}},
        {"?bashrc", {"xbashrc"}, {".bashrc"}},
        {"[.]bashrc", {}, {".bashrc"}},
        {"*rc", {"bashrc"}, {".bashrc"}},
        {"x:y*", {"x:y.txt", "x:y"}, {"x:z"}},
        {"notes  ", {"notes  "}, {"notes", "notes "}},
        {"", {}, {"a", ""}},
    });
    // clang-format on
}

// Windows: what dir lists. Letters without case; '*' and "*.*" every name, a leading '.' an
// ordinary character; '?' one character, or none at the end of the name or of its part before a
// '.'; "*." the names without a '.'; no bracket expressions.
TEST(Pattern, WindowsTable) {
    platform::fake::use_windows_rules();
    // clang-format off
    check({
        {"*.*", {"Makefile", "a.txt", ".editorconfig", "a.b.c", "x"}, {".", ".."}},
        {"*", {"Makefile", "a.txt", ".editorconfig"}, {".", ".."}},
        {"*.txt", {"a.TXT", "my.notes.txt", ".txt"}, {"a.txt.orig", "a.txtx", "txt"}},
        {"*.htm", {"index.htm", "INDEX.HTM"}, {"index.html"}},
        {"makefile", {"Makefile", "MAKEFILE"}, {"Makefile.am", "makefile2"}},
        {"*.", {"Makefile", "abc"}, {"a.txt", ".editorconfig"}},
        {"a.*", {"a", "a.c", "A.txt", "a.b.c"}, {"ab.c", "b.a"}},
        {"a?", {"a", "ab", "A1"}, {"abc", "b"}},
        {"a?.c", {"a.c", "ab.c"}, {"abc.c", "a.cc"}},
        {"?.txt", {"a.txt", "\xC3\xA9.txt"}, {"ab.txt"}},
        {"[ab].c", {"[ab].c", "[AB].C"}, {"a.c"}},
        {".editorconfig", {".EditorConfig"}, {"editorconfig"}},
        {"report-*1.txt", {"report-2021.txt", "REPORT-1.TXT"}, {"report-2020.txt"}},
        // Letters beyond ASCII compare without case too: Latin, Greek, Cyrillic.
        {"CAF\xC3\x89.TXT", {"caf\xC3\xA9.txt", "CAF\xC3\x89.txt"}, {"cafe.txt"}},
        {"\xCE\xA9mega*", {"\xCF\x89MEGA.txt"}, {"omega.txt"}},
        {"\xD0\x96*", {"\xD0\xB6.txt"}, {"\xD0\x97.txt"}},
        {"\xC5\x81\xC3\xB3" "d\xC5\xBA", {"\xC5\x82\xC3\x93" "D\xC5\xB9"}, {"lodz"}},
    });
    // clang-format on
    platform::fake::reset();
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
