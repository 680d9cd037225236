// End-to-end test support on POSIX systems: a run of the built binary, or of another program,
// that the test can signal while it runs and wait for with a time limit.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string_view>

#include "tests/support.h"

namespace quillo::test {

class Launch {
public:
    // Starts `program` in `dir` with the arguments; `before_exec` runs in the child (limits,
    // umask), and `input` is written to standard input, a pipe, which is then closed.
    Launch(const std::filesystem::path& dir, const std::vector<std::string>& args,
           const std::function<void()>& before_exec = {}, const char* program = QUILLO_BINARY,
           std::string_view input = "");
    ~Launch();
    Launch(const Launch&) = delete;
    Launch& operator=(const Launch&) = delete;

    void interrupt(int signal = SIGINT);
    // As a terminal's Ctrl-C does: the signal goes to every process of the group that the
    // launched program leads (see `lead_group`).
    void interrupt_group();

    // Reads the output to its end and waits for the process; kills it once `limit` has passed
    // and then gives status -1.
    Result finish(std::chrono::milliseconds limit);

    // Time from the interrupt to now.
    std::chrono::milliseconds since_interrupt() const;

    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    std::chrono::steady_clock::time_point interrupted_;
};

}  // namespace quillo::test
