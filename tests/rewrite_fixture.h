// The rewriting tests' fixture: one input file in.txt rewritten into in.tx0 on the fake (written
// under the temporary .in.tx0.quillo-000001), with the reads, writes and results read back from
// the fake's log.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "replace/replace.h"
#include "tests/fake_run.h"

namespace quillo::test {

// Every occurrence of `search` replaced from left to right, scanning on after each replacement.
inline std::string replace_all(std::string text, const std::string& search,
                               const std::string& with) {
    for (std::size_t at = text.find(search); at != std::string::npos;
         at = text.find(search, at + with.size())) {
        text.replace(at, search.size(), with);
    }
    return text;
}

inline std::string filler(std::size_t size) {
    std::string s(size, 'a');
    for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>('a' + i % 7);
    return s;
}

// The 32-byte search text of the window cases; it holds no byte of the filler.
inline const std::string long_text = "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345";

struct MatchCase {
    std::vector<std::string> args;
    std::string input;
    std::string output;  // unused when nothing changes
    int changes;
};

class Rewrite : public FakeRun {
protected:
    // Rewrites in.txt with the arguments before the input argument; gives the status.
    int rewrite(std::vector<std::string> args, std::string_view content) {
        platform::fake::add_file("in.txt", content);
        args.push_back("in.txt");
        return run(args);
    }
    // The byte counts that the reads of the input gave, in order.
    static std::vector<std::int64_t> counts(const std::string& prefix) {
        std::vector<std::int64_t> n;
        for (const auto& entry : platform::fake::log()) {
            if (entry.starts_with(prefix)) n.push_back(std::stoll(entry.substr(prefix.size())));
        }
        return n;
    }
    static std::vector<std::int64_t> reads() { return counts("read in.txt "); }
    static constexpr const char* temporary = ".in.tx0.quillo-000001";
    static std::vector<std::int64_t> writes() {
        return counts(std::string("write ") + temporary + " ");
    }
    static bool logged(const std::string& entry) {
        const auto& log = platform::fake::log();
        return std::find(log.begin(), log.end(), entry) != log.end();
    }
    static std::string output() { return platform::fake::contents("in.tx0"); }
    static bool output_exists() { return platform::fake::exists("in.tx0"); }
    // Nothing but the input is left: no output and no temporary.
    static bool only_input_left() {
        return platform::fake::paths() == std::vector<std::string>{"in.txt"};
    }

    // The file was rewritten into `expected`: kept with its Made line, or removed unchanged.
    void expect_result(const std::string& input, const std::string& expected, int changes) {
        EXPECT_EQ(platform::fake::contents("in.txt"), input);
        if (changes == 0) {
            EXPECT_TRUE(only_input_left());
            EXPECT_EQ(platform::fake::console(),
                      "\n ** in.txt **\n *** No file changes made ***  \n");
            return;
        }
        ASSERT_TRUE(output_exists());
        EXPECT_FALSE(platform::fake::exists(temporary));
        EXPECT_EQ(output(), expected);
        EXPECT_EQ(platform::fake::console(),
                  "\n ** in.txt **\nMade  " + std::to_string(changes) + " change(s) in in.tx0");
    }
    void check(const std::vector<MatchCase>& cases) {
        for (const auto& c : cases) {
            std::string trace;
            for (const auto& a : c.args) trace += a + " ";
            SCOPED_TRACE(trace + "on [" + c.input + "]");
            SetUp();
            EXPECT_EQ(rewrite(c.args, c.input), 0);
            expect_result(c.input, c.output, c.changes);
        }
    }
};

}  // namespace quillo::test
