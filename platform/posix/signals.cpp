// The POSIX backend's signals (Linux and the BSDs): SIGINT as the break key, the ending signals
// that stop the run as a break does or, held back while a temporary is recorded or moved, end the
// process once no unfinished output is left behind.
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>

#include "platform/posix/internal.h"

namespace platform::posix {

std::atomic<int> break_flag{0};
volatile sig_atomic_t holds = 0;
volatile sig_atomic_t held_signal = 0;

// Ends the process by the signal, first giving the terminal back its settings and removing the
// temporary of the output being written, so that no unfinished output is left behind under a
// finished-looking name.
void end_by_signal(int signal) {
    if (holds != 0) {
        held_signal = signal;
        return;
    }
    if (terminal_changed != 0) sys.tcsetattr(STDIN_FILENO, TCSANOW, &saved_terminal);
    if (pending_valid != 0 && !pending.unnamed) sys.unlinkat(pending.folder, pending.name, 0);
    for (std::size_t i = 0; i < most_waiting; ++i) {
        const PendingOutput& w = waiting[i];
        if (waiting_valid[i] != 0 && !w.unnamed) sys.unlinkat(w.folder, w.name, 0);
    }
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

namespace {

// The signal that asked the run to end from outside (kill, a closed terminal, a timer), once one
// has: the run stops as at a break, its report written out whole, and end_as_asked then ends the
// process by it.
volatile sig_atomic_t ending_signal = 0;

// The first Ctrl-C or ending signal asks the run to stop at its next check (a read that waits on
// a pipe or a terminal returns at once); a second, when it did not stop, ends it here.
void on_signal(int signal) {
    if (break_flag == 0) {
        if (signal != SIGINT) ending_signal = signal;
        break_flag = 1;
        return;
    }
    end_by_signal(signal);
}

// True when the signal was ignored as the program started (under nohup, or SIGINT in a
// background job of a script): such a signal stays ignored.
bool ignored_at_start(int signal) {
    struct sigaction before {};
    return ::sigaction(signal, nullptr, &before) == 0 && before.sa_handler == SIG_IGN;
}

// Ends the process by the signal, as the system's own action for it does.
[[noreturn]] void end_by_own_signal(int signal) {
    ::signal(signal, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signal);
    ::_exit(128 + signal);  // not reached: the signal ends the process
}

}  // namespace

void forget_signals() {
    break_flag = 0;
    ending_signal = 0;
}

}  // namespace platform::posix

namespace platform {
using namespace posix;

void start_run() {
    // Without SA_RESTART, so that a read waiting on a pipe or a terminal returns to be checked.
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = on_signal;
    for (int signal : {SIGINT, SIGHUP, SIGQUIT, SIGTERM, SIGALRM, SIGUSR1, SIGUSR2, SIGVTALRM,
                       SIGPROF, SIGXCPU}) {
        if (!ignored_at_start(signal)) ::sigaction(signal, &action, nullptr);
    }
    // A reader of standard output that goes away must not end the run in the middle of a file,
    // and a file-size limit is a write that fails, not the end of the process.
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGXFSZ, SIG_IGN);
}

void end_as_asked() {
    if (ending_signal != 0) end_by_own_signal(ending_signal);
}

void end_by_break(int) { end_by_own_signal(SIGINT); }

}  // namespace platform
