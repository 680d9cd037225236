// The file-name pattern: how a name part becomes the 8 and 3 positions, and which listed names
// those positions select.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "select/select.h"

namespace {

struct PatternCase {
    std::string name_part;
    std::string name_field;
    std::string extension_field;
    std::vector<std::string> selects;
    std::vector<std::string> does_not_select;
};

class Pattern : public ::testing::Test {
protected:
    // The fields start full of stale bytes, so a field that is not rewritten in every position
    // shows up.
    void set(std::string_view name_part) {
        run_.pattern.name.fill('X');
        run_.pattern.extension.fill('X');
        quillo::set_name_pattern(run_, name_part);
    }
    bool matches(std::string_view listed_name) const {
        return quillo::name_matches_pattern(run_, listed_name);
    }
    void expect_fields(std::string_view name_field, std::string_view extension_field) const {
        EXPECT_EQ(std::string_view(run_.pattern.name.data(), 8), name_field);
        EXPECT_EQ(std::string_view(run_.pattern.extension.data(), 3), extension_field);
        EXPECT_EQ(run_.pattern.name[8], '\0');
        EXPECT_EQ(run_.pattern.extension[3], '\0');
    }
    void check(const PatternCase& c) {
        SCOPED_TRACE("name part \"" + c.name_part + "\"");
        set(c.name_part);
        expect_fields(c.name_field, c.extension_field);
        for (const auto& name : c.selects) EXPECT_TRUE(matches(name)) << name;
        for (const auto& name : c.does_not_select) EXPECT_FALSE(matches(name)) << name;
    }
    quillo::Run run_{};
};

TEST_F(Pattern, ExamplesTable) {
    const std::vector<std::string> some_names = {"A", "A.TXT", "README.DOC", "x.y", "ABCDEFGH.ABC"};
    // clang-format off
    const std::vector<PatternCase> cases = {
        {"*.*", "????????", "???", some_names, {".", "..", ".profile"}},
        {"*.TXT", "????????", "TXT", {"A.TXT", "README.TXT", "readme.txt"}, {"README.TX", "README"}},
        {"*.txt", "????????", "TXT", {"A.TXT", "README.TXT", "readme.txt"}, {"README.TX", "README"}},
        {"A?.C", "A?      ", "C  ", {"A.C", "AB.C"}, {"ABC.C", "A.CC"}},
        {"ABC", "ABC     ", "   ", {"ABC"}, {"ABC.TXT", "ABCD"}},
        {"*", "????????", "   ", {"ABC", "A", "ABCDEFGH"}, {"ABC.TXT"}},
        {"*.", "????????", "   ", {"ABC", "A", "ABCDEFGH"}, {"ABC.TXT"}},
        {"ab*cd.txt", "AB??????", "   ", {"AB", "ABC", "ABXYZ"}, {"ABC.TXT", "ABCD.TXT"}},
        {"ab*.txt", "AB??????", "TXT", {"ABC.TXT", "ABCD.TXT"}, {"ABC", "XAB.TXT"}},
        {"ABCDEFGHI.TXT", "ABCDEFGH", "   ", {"ABCDEFGH"}, {"ABCDEFGH.TXT", "ABCDEFG"}},
        {"A.T*", "A       ", "T??", {"A.T", "A.TX", "A.TXT"}, {"A", "A.C"}},
        {"A.TEXT", "A       ", "TEX", {"A.TEX"}, {"A.TXT"}},
        {"?????.?", "?????   ", "?  ", {"A", "AB.C", "X.Y", "ABXYZ"}, {"ABCDEF", "A.TX"}},
        {".", "        ", "   ", {}, some_names},
        {"", "        ", "   ", {}, some_names},
        // '?' in the middle of a field stands for exactly one character.
        {"A?C", "A?C     ", "   ", {"ABC", "A1C"}, {"AC", "ABBC"}},
        // Trailing blanks are the fill; a leading blank agrees with no listed name.
        {"README   ", "README  ", "   ", {"README"}, {"README.TXT"}},
        {" ABC", " ABC    ", "   ", {}, {"ABC", "ABC.TXT"}},
        // A further '.' lands in the extension field.
        {"A.B.C", "A       ", "B.C", {}, {"A.B", "A.BC", "A"}},
        {"README.*", "README  ", "???", {"readme.txt", "ReadMe", "README.C"}, {"READMEX.TXT"}},
    };
    // clang-format on
    for (const auto& c : cases) check(c);
}

TEST_F(Pattern, QuestionMarkAgreesWithTheBlankFill) {
    set("????????.???");
    for (std::string name : {"A", "AB.C", "ABCDEFGH.XYZ", "A.B"})
        EXPECT_TRUE(matches(name)) << name;
    set("AB??.?");
    EXPECT_TRUE(matches("AB"));
    EXPECT_TRUE(matches("ABCD.E"));
    EXPECT_FALSE(matches("ABCDE"));
    EXPECT_FALSE(matches("AB.EF"));
}

TEST_F(Pattern, LettersFoldOnBothSidesOnly) {
    set("rEaDmE.tXt");
    expect_fields("README  ", "TXT");
    for (std::string name : {"README.TXT", "readme.txt", "ReadMe.Txt"}) EXPECT_TRUE(matches(name));
    // '@' and '[' sit next to the letters; '`' and '{' are what they would fold to.
    set("@[.`{");
    expect_fields("@[      ", "`{ ");
    EXPECT_TRUE(matches("@[.`{"));
    EXPECT_FALSE(matches("`{.@["));
}

TEST_F(Pattern, HighBytesAgreeOnlyWithThemselvesOrQuestionMark) {
    set("\xE9t\xE9.\xFF");
    expect_fields("\xE9T\xE9     ", "\xFF  ");
    EXPECT_TRUE(matches("\xE9T\xE9.\xFF"));
    EXPECT_TRUE(matches("\xE9t\xE9.\xFF"));
    // 0xC9 is 0xE9 less 0x20: a fold that reached past z would join them.
    EXPECT_FALSE(matches("\xC9T\xC9.\xFF"));
    EXPECT_FALSE(matches("\xE9T\xE9.\xDF"));
    set("?.?");
    EXPECT_TRUE(matches("\x80.\xFF"));
}

TEST_F(Pattern, LongNamesSplitAtTheLastDotAndCutToTheFields) {
    set("*.TXT");
    for (std::string name : {"longfilename.txt", "my.notes.txt", "a.txtx"}) {
        EXPECT_TRUE(matches(name)) << name;
    }
    for (std::string name : {"notes.txt.orig", "longfilename", "txt"}) {
        EXPECT_FALSE(matches(name)) << name;
    }
    set("*");
    EXPECT_TRUE(matches("longfilename"));
    EXPECT_FALSE(matches("longfilename.c"));
    // Cut to 8 and 3, the fields hold what the short form of the name would.
    set("LONGFILE.TEX");
    EXPECT_TRUE(matches("longfilename.text"));
    EXPECT_TRUE(matches("longfile.tex"));
    EXPECT_FALSE(matches("longfil.tex"));
    set("MY.NOTE");
    EXPECT_TRUE(matches("my.notes"));
    EXPECT_FALSE(matches("my.notes.txt"));
}

TEST_F(Pattern, ListedNameEndsAtItsFirstNul) {
    set("ABC");
    EXPECT_TRUE(matches(std::string_view("ABC\0.TXT", 8)));
    EXPECT_FALSE(matches(""));
}

TEST_F(Pattern, FieldsAreNeverWrittenPast) {
    const std::vector<PatternCase> cases = {
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZ.ABCDEFGH", "ABCDEFGH", "   ", {"ABCDEFGH"}, {}},
        {"ABCDEFGH.IJKLMNOPQRSTUVWXYZ", "ABCDEFGH", "IJK", {"abcdefgh.ijk"}, {}},
        // Text after a '*' ends the name scan without a '.', so the extension stays blank.
        {"********.*****", "????????", "   ", {"ABC"}, {"A.B"}},
        {"*.*****", "????????", "???", {"A.B"}, {}},
        {"ABCDEFG*.XY*Z", "ABCDEFG?", "XY?", {"ABCDEFGH.XYZ"}, {}},
        {std::string(300, '?') + ".TXT", "????????", "   ", {"A"}, {"A.TXT"}},
    };
    for (const auto& c : cases) check(c);
    // A name part that is not terminated inside its view is read only inside the view.
    std::string text = "AB.CDEF";
    set(std::string_view(text.data(), 4));
    expect_fields("AB      ", "C  ");
}

}  // namespace
