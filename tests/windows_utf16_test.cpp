// The conversion between the program's UTF-8 names and Windows' UTF-16 ones: one to one, lone
// surrogates included, and bytes that are no UTF-8 refused rather than mapped to anything.
#include <gtest/gtest.h>

#include <string>

#include "platform/utf16.h"

namespace {

std::string utf8(std::u16string_view text) {
    std::string out;
    platform::append_utf8(text, out);
    return out;
}

TEST(Utf16, EveryNameComesBackUnchanged) {
    struct Case {
        std::u16string wide;
        std::string bytes;
    };
    const Case cases[] = {
        {u"notes.txt", "notes.txt"},
        {u"caf\u00e9.txt", "caf\xc3\xa9.txt"},
        {u"\u03a9mega.txt", "\xce\xa9mega.txt"},
        {u"\u65e5\u672c.txt", "\xe6\x97\xa5\xe6\x9c\xac.txt"},
        {u"\U0001F600", "\xf0\x9f\x98\x80"},
        {u"\u007f\u0080\u07ff\u0800\uffff", "\x7f\xc2\x80\xdf\xbf\xe0\xa0\x80\xef\xbf\xbf"},
        // Lone surrogates, which Windows allows in names, keep their three-byte forms.
        {std::u16string{u'a', char16_t(0xD800), u'-'}, "a\xed\xa0\x80-"},
        {std::u16string{char16_t(0xDC00), char16_t(0xD800)}, "\xed\xb0\x80\xed\xa0\x80"},
        {std::u16string{u'x', char16_t(0xDBFF)}, "x\xed\xaf\xbf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(utf8(c.wide), c.bytes);
        std::u16string back;
        EXPECT_TRUE(platform::append_utf16(c.bytes, back));
        EXPECT_EQ(back, c.wide);
    }
}

// What is not the one UTF-8 form of a character is refused, never taken for a look-alike.
TEST(Utf16, BytesThatAreNoUtf8AreRefused) {
    const std::string cases[] = {
        // code page 1252
        "caf\xe9.txt",
        // a stray continuation byte, a missing one, the text ending inside a character
        "\x80",
        "\xc3(",
        "\xc3",
        "\xe6\x97",
        // overlong forms of '/' and DEL, values past U+10FFFF
        "\xc0\xaf",
        "\xc1\xbf",
        "\xe0\x80\xaf",
        "\xf0\x80\x80\xaf",
        "\xf4\x90\x80\x80",
        "\xf5\x80\x80\x80",
        // a surrogate pair as two sequences, where its one form has four bytes
        "\xed\xa0\x80\xed\xb0\x80",
    };
    for (const std::string& bytes : cases) {
        SCOPED_TRACE(testing::PrintToString(bytes));
        std::u16string wide;
        EXPECT_FALSE(platform::append_utf16(bytes, wide));
    }
}

// The console takes characters whole: the start of one that the next text finishes is held.
TEST(Utf16, UnfinishedCharacterAtTheEnd) {
    struct Case {
        std::string text;
        std::size_t held;
    };
    const Case cases[] = {
        {"", 0},
        {"abc", 0},
        {"caf\xc3", 1},
        {"caf\xc3\xa9", 0},
        {"\xe6", 1},
        {"\xe6\x97", 2},
        {"\xe6\x97\xa5", 0},
        {"\xf0\x9f\x98", 3},
        {"\xf0\x9f\x98\x80", 0},
        {"\x80\x80", 0},
        {"a\xc0", 0},
        {"\xff", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        EXPECT_EQ(platform::unfinished_character(c.text), c.held);
    }
}

}  // namespace
