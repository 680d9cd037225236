#include <gtest/gtest.h>

#include "replace/replace.h"

TEST(Escape, DecodesDecimalModulo256) {
    EXPECT_EQ(quillo::parse_escape("\\300", 0).byte, 44);
}
