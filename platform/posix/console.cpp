// The POSIX backend's console and terminal (Linux and the BSDs): the report's text held and
// written out, the terminal's width and colour, and keys read only from a terminal.
#include <sched.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/posix/internal.h"

namespace platform::posix {

termios saved_terminal;
volatile sig_atomic_t terminal_changed = 0;

namespace {

ConsoleText console;
bool console_broken = false;  // a console write failed
int output_error = 0;         // why the first failed write to standard output failed

// Writes to the console's descriptor; a failure other than a reader that went away is noted for
// the run's status. A file's failure before it has its reason in its result already.
void write_to(int fd, std::string_view text) {
    if (!Descriptor::write_all(fd, reinterpret_cast<const unsigned char*>(text.data()),
                               text.size()) &&
        own().last_error != EPIPE) {
        console_broken = true;
        if (fd == STDOUT_FILENO && output_error == 0) output_error = own().last_error;
    }
}

void write_console(std::string_view text) { write_to(STDOUT_FILENO, text); }

}  // namespace

void forget_console() {
    console_broken = false;
    output_error = 0;
    console.clear();
}

namespace {

// One key from a terminal: raw, without echo and with Ctrl-C as code 3; the rest of a key that
// sends several bytes (cursor and function keys after ESC, a character of several UTF-8 bytes)
// is read and dropped, and such a key gives 0. Keys typed ahead after a one-byte key stay
// waiting for the next prompt.
int read_terminal_key() {
    termios saved;
    if (sys.tcgetattr(STDIN_FILENO, &saved) != 0) return -1;
    saved_terminal = saved;
    std::atomic_signal_fence(std::memory_order_seq_cst);  // the copy is whole before it is used
    terminal_changed = 1;
    termios raw = saved;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
    raw.c_iflag &= ~static_cast<tcflag_t>(IXON);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    sys.tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    unsigned char key = 0;
    ssize_t n = sys.read(STDIN_FILENO, &key, 1);
    int code = n == 1 ? key : n < 0 && errno == EINTR ? 3 : -1;
    if (n == 1 && (key == 27 || key >= 0x80)) {
        raw.c_cc[VMIN] = 0;
        raw.c_cc[VTIME] = key == 27 ? 1 : 0;  // an escape sequence follows within 0.1 s
        sys.tcsetattr(STDIN_FILENO, TCSANOW, &raw);
        unsigned char rest[32];
        while (sys.read(STDIN_FILENO, rest, sizeof rest) > 0) code = 0;
    }
    sys.tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    terminal_changed = 0;
    return code;
}

}  // namespace

}  // namespace platform::posix

namespace platform {
using namespace posix;

void console_write(std::string_view text) {
    console.add(text, write_console);
}

void console_flush() {
    console.flush(write_console);
}

void console_error(std::string_view text) {
    console_flush();
    write_to(STDERR_FILENO, text);
}

bool console_failed() { return console_broken; }

std::string_view console_output_failure() {
    return output_error == 0 ? "" : std::strerror(output_error);
}

bool console_is_terminal() { return sys.isatty(STDOUT_FILENO) != 0; }

bool errors_are_terminal() { return sys.isatty(STDERR_FILENO) != 0; }

bool console_takes_colour() {
    const char* no_colour = std::getenv("NO_COLOR");
    const char* term = std::getenv("TERM");
    return sys.isatty(STDOUT_FILENO) != 0 && (no_colour == nullptr || *no_colour == '\0') &&
           (term == nullptr || std::string_view(term) != "dumb");
}

int status_line_width() {
    if (sys.isatty(STDOUT_FILENO) == 0) return 0;
    winsize size{};
    return sys.window_size(STDOUT_FILENO, &size) == 0 && size.ws_col > 0 ? size.ws_col : 80;
}

std::string_view environment_value(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::size_t processor_count() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    return static_cast<std::size_t>(std::max(CPU_COUNT(&set), 1));
}

std::uint64_t clock_milliseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000u +
           static_cast<std::uint64_t>(now.tv_nsec) / 1'000'000u;
}

void console_finish() {
    if (console.line_open) console_write("\n");
    console_flush();
}

bool key_waiting() { return break_flag != 0; }

bool break_delivered() { return break_flag != 0; }

int read_key() {
    console_flush();
    if (break_flag != 0) {
        break_flag = 0;
        return 3;
    }
    // Keys come from the user at a terminal only: input from a pipe or a file belongs to
    // whatever feeds it (a script's loop, another program), and is left unread.
    // A prompt is answered only where the user sees it: with standard output (or standard
    // error, where an error screen goes) in a file or a pipe, the prompt may have gone there,
    // and nobody at the terminal knows that a key is awaited.
    if (!sys.isatty(STDIN_FILENO) || !sys.isatty(STDOUT_FILENO) || !sys.isatty(STDERR_FILENO)) {
        return -1;
    }
    return read_terminal_key();
}

}  // namespace platform
