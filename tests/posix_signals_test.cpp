// An ending signal that meets the real POSIX backend in the middle of making an output's
// temporary: a whole run in a child of this process, through the backend's table of calls, held
// at the step until the test has sent the signal. The run ends by the signal and leaves nothing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "driver/driver.h"
#include "platform/posix_calls.h"
#include "tests/support.h"

namespace quillo::test {
namespace {

using platform::posix::SystemCalls;

const SystemCalls& real() { return platform::posix::real_system_calls(); }

// The held step: the child tells the test through `moment` that it is there, then waits until
// the test closes `go`, which it does once the signal is sent.
struct HeldStep {
    int moment = -1;
    int go = -1;
    bool create = false;   // held in the exclusive create itself, where the ending signals wait
    bool unnamed = false;  // the file system makes unnamed files
};
HeldStep held;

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
    if (held.create && creates && fd >= 0) hold();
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

// SIGTERM while the temporary is being made, in the create itself and while its room is
// reserved: the run ends by the signal and leaves no temporary.
TEST(PosixSignals, SigtermWhileTheTemporaryIsMadeLeavesNothing) {
    for (const Step& step :
         {Step{"the exclusive create", true, false}, Step{"the room's reservation", false, false},
          Step{"an unnamed file's creation", true, true}}) {
        SCOPED_TRACE(step.what);
        TempDir dir;
        dir.write("big.txt", "old" + std::string(1 << 20, 'x'));
        int moment[2], go[2];
        ASSERT_EQ(::pipe(moment), 0);
        ASSERT_EQ(::pipe(go), 0);
        pid_t child = ::fork();
        if (child == 0) {
            ::close(moment[0]);
            ::close(go[1]);
            held = {moment[1], go[0], step.create, step.unnamed};
            if (::chdir(dir.path().c_str()) != 0) ::_exit(127);
            int quiet = ::open("/dev/null", O_WRONLY);
            ::dup2(quiet, STDOUT_FILENO);
            SystemCalls calls = real();
            calls.openat = held_openat;
            if (!step.create) calls.fallocate = held_fallocate;
            platform::posix::system_calls() = calls;
            platform::start_run();
            const char* argv[] = {"quillo", "old:new", "big.txt", nullptr};
            static quillo::Run run;
            ::_exit(run_program(run, 3, argv).status);
        }
        ::close(moment[1]);
        ::close(go[0]);
        char c = 0;
        ASSERT_EQ(::read(moment[0], &c, 1), 1);
        ::close(moment[0]);
        ::kill(child, SIGTERM);
        ::close(go[1]);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
        EXPECT_EQ(dir.names(), std::vector<std::string>{"big.txt"});
    }
}

}  // namespace
}  // namespace quillo::test
