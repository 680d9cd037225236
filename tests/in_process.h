// A whole run of the program in this process through the real POSIX backend, as a new process
// would make it: for the tests that fail the backend's system calls through its table.
#pragma once

#include <filesystem>
#include <vector>

#include "driver/driver.h"
#include "platform/posix_calls.h"

namespace quillo::test {

// Runs the command (its name first) in the folder with the backend's state fresh, through the
// table of calls given; the real calls and the working folder are put back after it.
inline RunEnd run_in_process(const std::filesystem::path& dir,
                             const platform::posix::SystemCalls& calls,
                             std::vector<const char*> argv) {
    std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    platform::posix::start_over();
    platform::posix::system_calls() = calls;
    argv.push_back(nullptr);
    static quillo::Run run;
    static quillo::Workspace space;
    run = quillo::Run{};
    RunEnd end = run_program(run, space, static_cast<int>(argv.size() - 1), argv.data());
    platform::posix::system_calls() = platform::posix::real_system_calls();
    std::filesystem::current_path(before);
    return end;
}

}  // namespace quillo::test
