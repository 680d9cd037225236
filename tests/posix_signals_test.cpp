// An ending signal that meets the real POSIX backend in the middle of making an output's
// temporary: a whole run in a child of this process, through the backend's table of calls, held
// at the step until the test has sent the signal. The run ends by the signal and leaves nothing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "driver/driver.h"
#include "platform/posix_calls.h"
#include "tests/support.h"

namespace quillo::test {
namespace {

// These runs count and hook the backend's steps in the order of a run that takes one file at a
// time; the runs on several threads have tests of their own.
const int one_file_at_a_time = ::setenv("QUILLO_JOBS", "1", 1);

using platform::posix::SystemCalls;

const SystemCalls& real() { return platform::posix::real_system_calls(); }

// The held step: the child tells the test through `moment` that it is there, then waits until
// the test closes `go`, which it does once the signal is sent.
struct HeldStep {
    int moment = -1;
    int go = -1;
    bool create = false;   // held in the exclusive create itself, where the ending signals wait
    bool unnamed = false;  // the file system makes unnamed files
    int nth = 1;           // the create held: the first, or a later one
};
HeldStep held;
int created = 0;  // temporaries the child has made so far

void hold() {
    [[maybe_unused]] ssize_t told = ::write(held.moment, "!", 1);
    char byte;
    while (::read(held.go, &byte, 1) < 0 && errno == EINTR) {
    }
}

int held_openat(int dir, const char* name, int flags, mode_t mode) {
    if (!held.unnamed && (flags & O_TMPFILE) == O_TMPFILE) {
        errno = EOPNOTSUPP;
        return -1;
    }
    int fd = real().openat(dir, name, flags, mode);
    bool creates = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
    if (held.create && creates && fd >= 0 && ++created == held.nth) hold();
    return fd;
}

int held_fallocate(int fd, int mode, off_t offset, off_t length) {
    hold();
    return real().fallocate(fd, mode, offset, length);
}

struct Step {
    const char* what;
    bool create;
    bool unnamed;
};

// Runs the command in a child in the folder, through `calls`, its standard output into `log`;
// sends `signal` once the child is held at its step (`step`, the pipes filled in here) and lets
// it go on. Gives the child's status as waitpid tells it.
int signal_at_held_step(const TempDir& dir, HeldStep step, const SystemCalls& calls,
                        std::vector<const char*> argv, int signal, const char* log) {
    int moment[2], go[2];
    if (::pipe(moment) != 0 || ::pipe(go) != 0) return -1;
    pid_t child = ::fork();
    if (child == 0) {
        ::close(moment[0]);
        ::close(go[1]);
        step.moment = moment[1];
        step.go = go[0];
        held = step;
        if (::chdir(dir.path().c_str()) != 0) ::_exit(127);
        ::dup2(::open(log, O_WRONLY | O_CREAT | O_TRUNC, 0644), STDOUT_FILENO);
        platform::posix::system_calls() = calls;
        platform::start_run();
        argv.push_back(nullptr);
        static quillo::Run run;
        static quillo::Workspace space;
        RunEnd end = run_program(run, space, static_cast<int>(argv.size() - 1), argv.data());
        platform::end_as_asked();
        if (end.by_break) platform::end_by_break(end.status);
        ::_exit(end.status);
    }
    ::close(moment[1]);
    ::close(go[0]);
    char c = 0;
    bool reached = ::read(moment[0], &c, 1) == 1;
    ::close(moment[0]);
    if (reached) ::kill(child, signal);
    ::close(go[1]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return reached ? status : -1;
}

// SIGTERM while the temporary is being made, in the create itself and while its room is
// reserved: the run ends by the signal and leaves no temporary.
TEST(PosixSignals, SigtermWhileTheTemporaryIsMadeLeavesNothing) {
    for (const Step& step :
         {Step{"the exclusive create", true, false}, Step{"the room's reservation", false, false},
          Step{"an unnamed file's creation", true, true}}) {
        SCOPED_TRACE(step.what);
        TempDir dir;
        dir.write("big.txt", "old" + std::string(1 << 20, 'x'));
        SystemCalls calls = real();
        calls.openat = held_openat;
        if (!step.create) calls.fallocate = held_fallocate;
        int status = signal_at_held_step(dir, {-1, -1, step.create, step.unnamed, 1}, calls,
                                         {"quillo", "old:new", "big.txt"}, SIGTERM, "/dev/null");
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
        EXPECT_EQ(dir.names(), std::vector<std::string>{"big.txt"});
    }
}

// SIGTERM or Ctrl-C while a -b run makes the temporary of the fourth file of a batch of five:
// the run stops before the fifth, the batch's temporaries are removed, named or unnamed, none of
// its files is changed, and the report ends whole after the one line shown.
TEST(PosixSignals, ASignalInTheMiddleOfABatchRemovesItsTemporaries) {
    for (int signal : {SIGTERM, SIGINT}) {
        for (bool unnamed : {false, true}) {
            SCOPED_TRACE(std::to_string(signal) + (unnamed ? " unnamed" : " named"));
            TempDir dir, logs;
            const std::vector<std::string> names = {"a.txt", "b.txt", "c.txt", "d.txt", "e.txt"};
            for (const std::string& name : names) dir.write(name, "old " + name);
            SystemCalls calls = real();
            calls.openat = held_openat;
            int status = signal_at_held_step(dir, {-1, -1, true, unnamed, 4}, calls,
                                             {"quillo", "-b", "old:new", "*.txt"}, signal,
                                             (logs.path() / "log").c_str());
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
            EXPECT_EQ(dir.names(), names);
            for (const std::string& name : names) EXPECT_EQ(dir.read(name), "old " + name);
            EXPECT_EQ(logs.read("log"), "\n ** a.txt **\n");
        }
    }
}

}  // namespace
}  // namespace quillo::test
