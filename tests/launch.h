// End-to-end test support on POSIX systems: a run of the built binary, or of another program,
// that the test can signal while it runs and wait for with a time limit; and the states of a
// running program that a test waits for before it acts, so that no sleep decides a result.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string_view>

#include "tests/support.h"

namespace quillo::test {

class Launch {
public:
    // Starts `program` in `dir` with the arguments; `before_exec` runs in the child (limits,
    // umask). Standard input is a pipe that holds `input` (at most 64 KiB) before the program
    // starts and is closed behind it, so that no program that leaves it early can fail the test.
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
    // Waits until the program writes an output in `dir` (see `stop_writer`), sends it `signal`
    // there and finishes it: the result, with status -1 when it was not seen writing in time.
    Result signal_while_writing(const TempDir& dir, int signal, std::chrono::milliseconds limit);

    // Time from the interrupt to now.
    std::chrono::milliseconds since_interrupt() const;

    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    std::chrono::steady_clock::time_point interrupted_;
};

// Waits until `state` holds, for at most `limit`; gives whether it came.
bool wait_until(const std::function<bool()>& state, std::chrono::milliseconds limit);

// The process that is writing an output in the folder (its hidden temporary there, or an
// unnamed file of the folder), with at least `bytes` in it so far; -1 when none is.
pid_t writer_in(const TempDir& dir, std::int64_t bytes = 1);

// Waits until `state` holds, for at most `limit`, then stops the process (SIGSTOP) and looks
// again: true when it is stopped with the state still holding, so that what the test does next
// meets the program there. False when the state did not come or the process had gone past it;
// it then runs on.
bool stop_at(pid_t pid, const std::function<bool()>& state, std::chrono::milliseconds limit);

// Waits until a process writes an output in the folder and stops it there (see `stop_at`): its
// id, or -1 when none was seen writing within `limit`.
pid_t stop_writer(const TempDir& dir, std::chrono::milliseconds limit);

// Lets a process stopped by `stop_at` or `stop_writer` go on.
void resume(pid_t pid);

// True when the process sleeps in a read, as a program waiting for its input does.
bool waits_in_read(pid_t pid);

}  // namespace quillo::test
