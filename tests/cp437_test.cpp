// The code page 437 characters that the code table shows on a terminal.
#include "platform/cp437.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using platform::cp437_glyphs;

TEST(CodePage437, EveryCodeHasAPrintableCharacterOfItsOwn) {
    std::set<char16_t> seen;
    for (int code = 0; code < 256; ++code) {
        char16_t c = cp437_glyphs[static_cast<std::size_t>(code)];
        EXPECT_FALSE(c < 0x20 || (c >= 0x7F && c < 0xA0)) << code << " is a control character";
        if (code >= 32 && code < 127) {
            EXPECT_EQ(c, code);
        }
        // Code 0 showed as a blank, like 32; every other code has a character of its own.
        if (code != 0) {
            EXPECT_TRUE(seen.insert(c).second) << code << " repeats a character";
        }
    }
    EXPECT_EQ(cp437_glyphs[0], u' ');
}

TEST(CodePage437, KnownGlyphs) {
    const std::pair<int, char16_t> known[] = {
        {1, u'\u263a'},   {3, u'\u2665'},   {7, u'\u2022'},   {14, u'\u266b'},  {16, u'\u25ba'},
        {26, u'\u2192'},  {27, u'\u2190'},  {31, u'\u25bc'},  {127, u'\u2302'}, {128, u'\u00c7'},
        {155, u'\u00a2'}, {158, u'\u20a7'}, {176, u'\u2591'}, {186, u'\u2551'}, {219, u'\u2588'},
        {225, u'\u00df'}, {227, u'\u03c0'}, {236, u'\u221e'}, {254, u'\u25a0'}, {255, u'\u00a0'},
    };
    for (const auto& [code, glyph] : known) {
        EXPECT_EQ(cp437_glyphs[static_cast<std::size_t>(code)], glyph) << code;
    }
}

}  // namespace
