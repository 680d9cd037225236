// Unit test support: whole runs in-process against the in-memory platform.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/driver.h"
#include "platform/fake.h"

namespace quillo::test {

// The text of a pair-table slot, up to its first zero byte or of its length.
inline std::string text_of(const std::array<unsigned char, quillo::max_text + 1>& slot) {
    return std::string(reinterpret_cast<const char*>(slot.data()));
}
inline std::string text_of(const std::array<unsigned char, quillo::max_text + 1>& slot,
                           std::size_t length) {
    return std::string(reinterpret_cast<const char*>(slot.data()), length);
}

// True when the run did nothing to a file: at most it looked whether names stand.
inline bool touched_nothing() {
    for (const std::string& entry : platform::fake::log()) {
        if (!entry.starts_with("probe ")) return false;
    }
    return true;
}

// The search specifications of the fake's listings, in the order they were taken.
inline std::vector<std::string> listings() {
    std::vector<std::string> specs;
    for (const auto& entry : platform::fake::log()) {
        if (entry.starts_with("list ")) specs.push_back(entry.substr(5));
    }
    return specs;
}

// Resets the run records and the fake platform for each test.
class FakeRun : public ::testing::Test {
protected:
    void SetUp() override {
        platform::fake::reset();
        run_ = quillo::Run{};
    }
    // Runs the program with these arguments (the program's name is added) and gives its status;
    // `ended_by_break_` tells whether a break stopped it. The argument texts are kept until the
    // next run, since `run_` refers into them (-o).
    int run(std::vector<std::string> args) {
        args_ = std::move(args);
        args_.insert(args_.begin(), "quillo");
        std::vector<const char*> argv;
        for (const auto& a : args_) argv.push_back(a.c_str());
        argv.push_back(nullptr);
        // Each file is published on its own, as where the system lets no temporaries wait.
        static quillo::Workspace space;
        space.batches = false;
        quillo::RunEnd end = run_program(run_, space, static_cast<int>(args_.size()), argv.data());
        ended_by_break_ = end.by_break;
        return end.status;
    }
    quillo::Run run_{};
    bool ended_by_break_ = false;
    std::vector<std::string> args_;
};

}  // namespace quillo::test
