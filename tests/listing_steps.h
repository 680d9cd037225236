// Two listings of the platform linked in, stepped in turn: each must keep its own entries.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "platform/platform.h"

namespace quillo::test {

// Steps two listings in turn, one entry of each, until both end; gives what each listed.
inline std::pair<std::string, std::string> interleaved(const char* first_spec, const char* second_spec) {
    platform::FindRecord first, second;
    std::string a, b;
    bool more_a = platform::find_first(first_spec, first);
    bool more_b = platform::find_first(second_spec, second);
    while (more_a || more_b) {
        if (more_a) {
            a += std::string(first.view()) + " ";
            more_a = platform::find_next(first);
        }
        if (more_b) {
            b += std::string(second.view()) + " ";
            more_b = platform::find_next(second);
        }
    }
    EXPECT_FALSE(first.failed || second.failed);
    return {a, b};
}

}  // namespace quillo::test
