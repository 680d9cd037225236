// The built binary on a pseudo-terminal that the test makes itself: keys typed at the help
// screen's prompts, the terminal's settings after every way out, and the code table in the
// terminal's glyphs; and standard input that is no terminal, which is never read. POSIX only.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "platform/cp437.h"
#include "tests/help_text.h"
#include "tests/launch.h"

namespace quillo::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

bool same_settings(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
           cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

// A run of quillo with a fresh pseudo-terminal as its controlling terminal, standard input and
// standard error; standard output goes to the terminal too, or to a pipe. The test keeps the
// terminal's other side open, so that it can read its settings at any time.
enum class Errors { terminal, null, pipe };  // where standard error goes

class Terminal {
public:
    // `files` are made in the run's folder first, each holding "old" (a name ending in '/' is
    // made a folder).
    Terminal(const std::vector<std::string>& args, const char* locale, bool output_to_pipe = false,
             const std::vector<std::string>& files = {}, Errors errors = Errors::terminal) {
        for (const std::string& name : files) {
            if (name.ends_with('/')) {
                std::filesystem::create_directory(dir_.path() / name.substr(0, name.size() - 1));
            } else {
                dir_.write(name, "old");
            }
        }
        if (::openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) {
            throw std::runtime_error("openpty failed");
        }
        int out[2] = {-1, -1};
        if (output_to_pipe && ::pipe(out) != 0) throw std::runtime_error("pipe failed");
        int err[2] = {-1, -1};
        if (errors == Errors::pipe && ::pipe(err) != 0) throw std::runtime_error("pipe failed");
        ::tcgetattr(slave_, &before_);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setsid();
            ::ioctl(slave_, TIOCSCTTY, 0);
            ::dup2(slave_, STDIN_FILENO);
            ::dup2(output_to_pipe ? out[1] : slave_, STDOUT_FILENO);
            int error = errors == Errors::null   ? ::open("/dev/null", O_WRONLY)
                        : errors == Errors::pipe ? err[1]
                                                 : slave_;
            ::dup2(error, STDERR_FILENO);
            for (int fd : {master_, slave_, out[0], out[1], err[0], err[1]}) {
                if (fd >= 0) ::close(fd);
            }
            if (::chdir(dir_.path().c_str()) != 0) ::_exit(127);
            ::unsetenv("LANG");
            ::unsetenv("LC_CTYPE");
            ::setenv("LC_ALL", locale, 1);
            std::vector<char*> argv{const_cast<char*>(QUILLO_BINARY)};
            for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(QUILLO_BINARY, argv.data());
            ::_exit(127);
        }
        output_ = master_;
        if (err[1] >= 0) ::close(err[1]);
        errors_ = err[0];
        if (output_to_pipe) {
            ::close(out[1]);
            output_ = out[0];
        }
    }
    ~Terminal() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        for (int fd : {master_, slave_}) ::close(fd);
        if (output_ != master_) ::close(output_);
        if (errors_ >= 0) ::close(errors_);
    }

    // What the terminal shows when standard output went to a pipe; read once the program has
    // ended.
    std::string screen() {
        std::string text;
        char buffer[4096];
        for (pollfd p{master_, POLLIN, 0}; ::poll(&p, 1, 50) > 0 && (p.revents & POLLIN) != 0;) {
            ssize_t n = ::read(master_, buffer, sizeof buffer);
            if (n <= 0) break;
            text.append(buffer, static_cast<std::size_t>(n));
        }
        return program_lines(text);
    }

    // What standard error's pipe holds; read once the program has ended.
    std::string errors() const {
        std::string text;
        char buffer[4096];
        for (ssize_t n; (n = ::read(errors_, buffer, sizeof buffer)) > 0;) {
            text.append(buffer, static_cast<std::size_t>(n));
        }
        return text;
    }

    // The settings as the terminal had them before the program started, and as it has them now.
    const termios& before() const { return before_; }
    termios now() const {
        termios t;
        ::tcgetattr(slave_, &t);
        return t;
    }

    // Reads the program's output until its lines hold `text` `times` times and the program waits
    // for a key (the terminal no longer reads lines); false when that did not come within a minute.
    bool wait_for_prompt(std::string_view text, int times = 1) {
        auto deadline = Clock::now() + 60s;
        while (Clock::now() < deadline) {
            read_some(10ms);
            if (occurrences(program_lines(out_), text) >= times && (now().c_lflag & ICANON) == 0) {
                return true;
            }
        }
        return false;
    }

    void type(std::string_view keys) {
        if (::write(master_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) {
            throw std::runtime_error("write failed");
        }
    }

    void signal(int signal) { ::kill(pid_, signal); }

    // Waits until the program has read all that was typed and waits in a read for more; false
    // when that did not come within a minute.
    bool waits_for_input() const {
        return wait_until(
            [this] {
                int unread = -1;
                return ::ioctl(slave_, FIONREAD, &unread) == 0 && unread == 0 &&
                       waits_in_read(pid_);
            },
            60s);
    }

    // Waits for the end of the program (at most a minute, then it is killed and the status is -1)
    // and gives its status and output.
    Result finish() {
        Result result;
        auto deadline = Clock::now() + 60s;
        int status = 0;
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (Clock::now() > deadline) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, nullptr, 0);
                pid_ = -1;
                return result;
            }
            read_some(10ms);
        }
        pid_ = -1;
        while (read_some(50ms)) {
        }
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        result.out = output_ == master_ ? program_lines(out_) : out_;
        return result;
    }

private:
    static int occurrences(const std::string& in, std::string_view text) {
        int n = 0;
        for (std::size_t at = in.find(text); at != std::string::npos; at = in.find(text, at + 1)) {
            ++n;
        }
        return n;
    }
    // Reads what is there within the wait; false when nothing came.
    bool read_some(std::chrono::milliseconds wait) {
        pollfd p{output_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0 || (p.revents & POLLIN) == 0) {
            return false;
        }
        char buffer[4096];
        ssize_t n = ::read(output_, buffer, sizeof buffer);
        if (n <= 0) return false;
        out_.append(buffer, static_cast<std::size_t>(n));
        return true;
    }

    TempDir dir_;
    int master_ = -1, slave_ = -1;
    int output_ = -1;
    int errors_ = -1;
    pid_t pid_ = -1;
    termios before_{};
    std::string out_;
};

// What the terminal shows for the table's bytes in UTF-8: every row's line end, then each byte
// as its code page 437 character.
std::string in_glyphs(const std::string& table) {
    std::string out;
    for (char byte : table) {
        char32_t c = platform::cp437_glyphs[static_cast<unsigned char>(byte)];
        if (byte == '\n') {
            out += '\n';
        } else if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
        } else {
            out +=
                {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
                 static_cast<char>(0x80 | (c & 0x3F))};
        }
    }
    return out;
}

const std::vector<std::string> plain = {};
const std::vector<std::string> too_few = {"x"};

// Each key at each prompt: only y and Y go on; Enter, n, Escape and a cursor key decline. The
// terminal is as it was after every way out, and the screen ends with its line ended.
TEST(TerminalKeys, EachKeyAtEachPromptAndTheTerminalAsItWas) {
    struct Case {
        std::vector<std::string> keys;  // one per prompt
        bool whole_table;
    };
    const std::vector<std::string> declines = {"n", "\r", "\x1b", "\x1b[A"};
    std::vector<Case> cases;
    for (const std::string& no : declines) {
        cases.push_back({{no}, false});
        cases.push_back({{"y", no}, false});
    }
    cases.push_back({{"y", "y"}, true});
    cases.push_back({{"Y", "Y"}, true});
    for (const auto& args : {plain, too_few}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::PrintToString(c.keys) + (args.empty() ? " plain" : " error"));
            Terminal terminal(args, "C");
            ASSERT_TRUE(terminal.wait_for_prompt(help_prompt));
            // While the key is awaited it is neither echoed nor taken as a signal.
            EXPECT_EQ(terminal.now().c_lflag & (ECHO | ISIG), 0u);
            terminal.type(c.keys[0]);
            if (c.keys.size() > 1) {
                ASSERT_TRUE(terminal.wait_for_prompt("more?   (y/N)"));
                terminal.type(c.keys[1]);
            }
            Result result = terminal.finish();
            EXPECT_EQ(result.status, c.whole_table || !args.empty() ? 1 : 0);
            EXPECT_TRUE(same_settings(terminal.now(), terminal.before()));
            std::string message = args.empty() ? "" : "Too few arguments\n";
            std::size_t table_from = expected_help_screen(message).size();
            std::string shown = expected_help_screen(message);
            if (c.keys.size() > 1) {
                shown = expected_whole_help(message);
                if (!c.whole_table) shown.resize(table_from + expected_first_screen().size());
                if (!c.whole_table) shown += more_prompt;
            }
            // In the C locale the table shows printable ASCII, and '?' for every other code.
            std::string table = shown.substr(table_from);
            for (char& byte : table) {
                unsigned char code = static_cast<unsigned char>(byte);
                if (byte != '\n' && (code < 32 || code >= 127)) byte = '?';
            }
            EXPECT_EQ(result.out, shown.substr(0, table_from) + table + "\n");
        }
    }
}

// In a UTF-8 locale every byte of the table shows as its glyph: no control code reaches the
// terminal, and the rows keep their layout, names and prompts.
TEST(TerminalCodeTable, ShownInCodePageGlyphsInAUtf8Locale) {
    Terminal terminal(plain, "C.UTF-8");
    ASSERT_TRUE(terminal.wait_for_prompt(help_prompt));
    terminal.type("y");
    ASSERT_TRUE(terminal.wait_for_prompt("more?   (y/N)"));
    terminal.type("y");
    Result result = terminal.finish();
    EXPECT_EQ(result.status, 1);
    std::string screen = expected_help_screen("");
    std::string table =
        expected_first_screen() + std::string(more_prompt) + expected_second_screen();
    EXPECT_EQ(result.out, screen + in_glyphs(table) + "\n");
    for (const char* glyph :
         {"\n1 - \u263a,      17 - \u25c4,", "\n14 - \u266b,", "127 - \u2302", "\n128 - \u00c7,",
          "176 - \u2591", "224 - \u03b1", "255 - \u00a0\n"}) {
        EXPECT_NE(result.out.find(glyph), std::string::npos) << glyph;
    }
    for (char byte : result.out) {
        unsigned char code = static_cast<unsigned char>(byte);
        EXPECT_TRUE(code == '\n' || (code >= 32 && code != 127)) << int{code};
    }
    EXPECT_TRUE(same_settings(terminal.now(), terminal.before()));
}

// Ctrl-C at either prompt (it reaches the program as the code 3, not as a signal) ends it as
// Ctrl-C does during a run: through SIGINT, status 130, so that a calling script stops too; the
// terminal is as it was.
TEST(TerminalKeys, CtrlCAtAPromptEndsTheProgramThroughSigint) {
    for (const auto& args : {plain, too_few}) {
        for (bool at_second : {false, true}) {
            SCOPED_TRACE(std::string(args.empty() ? "plain" : "error") +
                         (at_second ? " at more?" : " at the first prompt"));
            Terminal terminal(args, "C");
            ASSERT_TRUE(terminal.wait_for_prompt(help_prompt));
            if (at_second) {
                terminal.type("y");
                ASSERT_TRUE(terminal.wait_for_prompt("more?   (y/N)"));
            }
            terminal.type("\x03");
            Result result = terminal.finish();
            EXPECT_EQ(result.status, 128 + SIGINT);
            EXPECT_TRUE(same_settings(terminal.now(), terminal.before()));
        }
    }
}

// Keys from the terminal, standard output to a file or pipe: nobody sees the prompt there, so
// it declines at once and no key is read; an error screen still reaches the terminal through
// standard error. The same with standard error elsewhere, where an error screen's prompt goes.
TEST(TerminalKeys, PromptWithStandardOutputOrErrorRedirectedDeclinesAtOnce) {
    for (const auto& args : {plain, too_few}) {
        SCOPED_TRACE(args.empty() ? "plain" : "error");
        Terminal terminal(args, "C", true);
        Result result = terminal.finish();
        EXPECT_EQ(result.status, args.empty() ? 0 : 1);
        EXPECT_EQ(result.out, args.empty() ? expected_help_screen("") + "\n" : "");
        EXPECT_TRUE(same_settings(terminal.now(), terminal.before()));

        Terminal quiet(args, "C", false, {}, Errors::null);
        result = quiet.finish();
        EXPECT_EQ(result.status, args.empty() ? 0 : 1);
        EXPECT_EQ(result.out, args.empty() ? expected_help_screen("") + "\n" : "");
    }
}

// On a terminal, a control byte in a listed name or in an echoed argument is shown as '?', so
// that no name can drive the terminal; into a pipe names are written as they are.
TEST(TerminalNames, ControlBytesAreShownAsQuestionMarksOnATerminalOnly) {
    const std::string name = "a\x1b[2Jb\x07.txt";
    {
        Terminal terminal({"old:new", "*.txt"}, "C", false, {name});
        Result result = terminal.finish();
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, "\n ** a?[2Jb?.txt **\nMade  1 change(s) in a?[2Jb?.tx0\n");
    }
    {
        Terminal terminal({"\x1b]0;owned\x07", "x:y", "in.txt"}, "C");
        ASSERT_TRUE(terminal.wait_for_prompt(help_prompt));
        terminal.type("n");
        Result result = terminal.finish();
        EXPECT_EQ(result.status, 1);
        EXPECT_TRUE(result.out.starts_with("quillo: Text pair without : in ?]0;owned?\n"))
            << result.out;
        EXPECT_EQ(result.out.find_first_of("\x1b\x07"), std::string::npos);
    }
    TempDir dir;
    dir.write(name, "old");
    Result piped = run_quillo(dir.path(), {"old:new", "*.txt"});
    EXPECT_EQ(piped.out, "\n ** " + name + " **\nMade  1 change(s) in a\x1b[2Jb\x07.tx0\n");
}

// Each stream is escaped by whether it is a terminal itself: with standard output in a pipe,
// the failure line on the terminal is escaped and the report in the pipe is not; with standard
// error in a pipe, it holds the name as it is while the report on the terminal is escaped. The
// same for an argument echoed on the error screen.
TEST(TerminalNames, EachStreamIsEscapedByWhetherItIsATerminal) {
    const std::string folder = "d\x1b]0;x\x07";
    const std::string report = "\n ** " + folder + " **\n *** No matching files ***  \n";
    const std::string line = ": not a regular file, passed over\n";
    {
        Terminal terminal({"old:new", folder}, "C", true, {folder + "/"});
        Result result = terminal.finish();
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, report);
        EXPECT_EQ(terminal.screen(), "quillo: d?]0;x?" + line);
    }
    {
        Terminal terminal({"old:new", folder}, "C", false, {folder + "/"}, Errors::pipe);
        Result result = terminal.finish();
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(terminal.errors(), "quillo: " + folder + line);
        EXPECT_EQ(result.out, "\n ** d?]0;x? **\n *** No matching files ***  \n");
    }
    const std::vector<std::string> bad_option{"-\x1b" "c", "a", "b"};
    {
        Terminal terminal(bad_option, "C", false, {}, Errors::pipe);
        EXPECT_EQ(terminal.finish().status, 1);
        EXPECT_TRUE(
            terminal.errors().starts_with("quillo: Option not recognized: -\x1b"
                                          "c\n"));
    }
    {
        Terminal terminal(bad_option, "C", true);
        EXPECT_EQ(terminal.finish().status, 1);
        std::string screen = terminal.screen();
        EXPECT_TRUE(screen.starts_with("quillo: Option not recognized: -?c\n")) << screen;
        EXPECT_EQ(screen.find('\x1b'), std::string::npos);
    }
}

// -d on a terminal colours the diff as git does and marks the bytes changed within a line; into
// a pipe, with NO_COLOR set or with TERM=dumb, it writes no escape sequence.
TEST(TerminalDiff, ColouredOnATerminalOnly) {
    const std::string coloured =
        "\x1b[1m--- a/a.txt\x1b[m\n\x1b[1m+++ b/a.txt\x1b[m\n\x1b[36m@@ -1 +1 @@\x1b[m\n"
        "\x1b[31m-\x1b[7mol\x1b[27md\x1b[m\n\\ No newline at end of file\n"
        "\x1b[32m+\x1b[7mxy\x1b[27md\x1b[m\n\\ No newline at end of file\n";
    const std::string plain =
        "--- a/a.txt\n+++ b/a.txt\n@@ -1 +1 @@\n-old\n\\ No newline at end of file\n"
        "+xyd\n\\ No newline at end of file\n";
    const std::vector<std::string> args = {"-n", "-d", "ol:xy", "a.txt"};
    {
        Terminal terminal(args, "C", false, {"a.txt"}, Errors::pipe);
        Result result = terminal.finish();
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, coloured);
        EXPECT_EQ(terminal.errors(), "\n ** a.txt **\nWould make  1 change(s) in a.tx0\n");
    }
    {
        Terminal terminal(args, "C", true, {"a.txt"});
        EXPECT_EQ(terminal.finish().out, plain);
    }
    for (auto [name, value] : {std::pair{"NO_COLOR", "1"}, std::pair{"TERM", "dumb"}}) {
        SCOPED_TRACE(name);
        const char* before = std::getenv(name);
        std::string kept = before ? before : "";
        ::setenv(name, value, 1);
        Terminal terminal(args, "C", false, {"a.txt"}, Errors::pipe);
        Result result = terminal.finish();
        if (before) {
            ::setenv(name, kept.c_str(), 1);
        } else {
            ::unsetenv(name);
        }
        EXPECT_EQ(result.out, plain);
    }
}

// A signal that ends the program while it waits for a key gives the terminal its settings back.
// Ctrl-C typed while the filter waits for the next line from the terminal ends it at once
// through SIGINT; what it had read is not written out.
TEST(TerminalSignals, CtrlCWhileTheFilterWaitsForALineEndsItThroughSigint) {
    Terminal terminal({"old:new", "-"}, "C", true);
    ASSERT_TRUE(terminal.waits_for_input());
    terminal.type("old line\n");
    // Ctrl-C once the line is taken and the filter waits for the next.
    ASSERT_TRUE(terminal.waits_for_input());
    terminal.type("\x03");
    Result result = terminal.finish();
    EXPECT_EQ(result.status, 128 + SIGINT);
    EXPECT_EQ(result.out, "");
}

TEST(TerminalSignals, EndingSignalAtThePromptRestoresTheTerminal) {
    for (int signal : {SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGALRM}) {
        SCOPED_TRACE(signal);
        Terminal terminal(plain, "C");
        ASSERT_TRUE(terminal.wait_for_prompt(help_prompt));
        ASSERT_FALSE(same_settings(terminal.now(), terminal.before()));
        terminal.signal(signal);
        Result result = terminal.finish();
        EXPECT_EQ(result.status, 128 + signal);
        EXPECT_TRUE(same_settings(terminal.now(), terminal.before()));
    }
}

// Standard input that is a file or a pipe is never read: the prompt declines at once, whatever
// waits there or whether anything ever comes, and the input is left to whoever feeds it.
TEST(KeysFromNoTerminal, PromptDeclinesAtOnceAndReadsNothing) {
    for (const auto& args : {plain, too_few}) {
        SCOPED_TRACE(args.size());
        TempDir dir;
        dir.write("keys", "yy\n");
        int file = ::open((dir.path() / "keys").c_str(), O_RDONLY);
        int silent[2], out[2];
        ASSERT_TRUE(file >= 0 && ::pipe(silent) == 0 && ::pipe(out) == 0);
        for (int input : {file, silent[0]}) {
            SCOPED_TRACE(input == file ? "file" : "pipe that stays empty");
            auto started = Clock::now();
            pid_t pid = ::fork();
            if (pid == 0) {
                ::dup2(input, STDIN_FILENO);
                ::dup2(out[1], STDOUT_FILENO);
                ::dup2(out[1], STDERR_FILENO);
                std::vector<char*> argv{const_cast<char*>(QUILLO_BINARY)};
                for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
                argv.push_back(nullptr);
                ::execv(QUILLO_BINARY, argv.data());
                ::_exit(127);
            }
            int status = 0;
            while (::waitpid(pid, &status, WNOHANG) == 0 && Clock::now() - started < 30s) {
                std::this_thread::sleep_for(5ms);
            }
            if (Clock::now() - started >= 30s) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                FAIL() << "still waiting for a key after 30 s";
            }
            ASSERT_TRUE(WIFEXITED(status));
            EXPECT_EQ(WEXITSTATUS(status), args.empty() ? 0 : 1);
        }
        EXPECT_EQ(::lseek(file, 0, SEEK_CUR), 0);
        ::close(out[1]);
        std::string shown;
        char buffer[4096];
        for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) shown.append(buffer, n);
        std::string screen = expected_help_screen(args.empty() ? "" : "Too few arguments\n");
        EXPECT_EQ(shown, screen + "\n" + screen + "\n");
        for (int fd : {file, silent[0], silent[1], out[0]}) ::close(fd);
    }
}

// What a terminal shows of the bytes: '\r' goes back to the line's start, later characters cover
// earlier ones, and blanks at the ends of lines are not seen.
std::string screen_of(std::string_view bytes) {
    std::vector<std::string> lines(1);
    std::size_t column = 0;
    for (char c : bytes) {
        if (c == '\r') {
            column = 0;
        } else if (c == '\n') {
            lines.emplace_back();
            column = 0;
        } else {
            std::string& line = lines.back();
            if (line.size() <= column) line.resize(column + 1, ' ');
            line[column++] = c;
        }
    }
    std::string shown;
    for (std::string& line : lines) {
        line.erase(line.find_last_not_of(' ') + 1);
        shown += line + "\n";
    }
    return shown;
}

// The run's list of files comes through a FIFO that the test holds open from before the start:
// its first line at once, its second a second after the run has read the first and waits for
// more, so that the run takes longer than the second after which the status line is drawn. Standard
// output is a fresh pseudo-terminal, or a pipe; gives everything written there.
std::string run_slowly(const TempDir& dir, bool terminal, std::string first = "a.txt",
                       std::string second = "b.txt") {
    std::filesystem::path fifo = dir.path() / "files.lst";
    ::mkfifo(fifo.c_str(), 0644);
    // Open for reading too, so that the open does not wait and the run finds a writer at once.
    int list = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    first += '\n';
    second += '\n';
    EXPECT_EQ(::write(list, first.data(), first.size()), static_cast<ssize_t>(first.size()));
    int master = -1, slave = -1, out[2] = {-1, -1};
    if (terminal) {
        EXPECT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    } else {
        EXPECT_EQ(::pipe(out), 0);
        master = out[0];
        slave = out[1];
    }
    pid_t child = ::fork();
    if (child == 0) {
        ::setsid();
        ::dup2(slave, 1);
        ::close(master);
        ::close(slave);
        if (::chdir(dir.path().c_str()) != 0) ::_exit(127);
        ::execl(QUILLO_BINARY, QUILLO_BINARY, "old:new", "@files.lst", nullptr);
        ::_exit(127);
    }
    ::close(slave);
    // The run's clock started before it read the list: a second after it is seen waiting for
    // the list's next line, more than a second of the run has passed. The wait is the time the
    // behaviour needs, not a guess.
    auto waiting = [&] {
        int unread = -1;
        return ::ioctl(list, FIONREAD, &unread) == 0 && unread == 0 && waits_in_read(child);
    };
    EXPECT_TRUE(wait_until(waiting, 60s));
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(::write(list, second.data(), second.size()), static_cast<ssize_t>(second.size()));
    ::close(list);
    std::string shown;
    char buffer[4096];
    for (;;) {
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, 60'000) <= 0) break;
        ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0) break;  // EIO once the terminal's last writer is gone
        shown.append(buffer, static_cast<std::size_t>(n));
    }
    ::waitpid(child, nullptr, 0);
    ::close(master);
    return shown;
}

TEST(ProgressLine, ShownOnATerminalOnceARunTakesASecondAndErasedFromTheFinishedScreen) {
    TempDir dir;
    dir.write("a.txt", "old");
    dir.write("b.txt", "old");
    const std::string report =
        "\n ** a.txt **\nMade  1 change(s) in a.tx0\n ** b.txt **\nMade  1 change(s) in b.tx0\n";
    std::string terminal = run_slowly(dir, true);
    EXPECT_NE(terminal.find("\r1 of 2 files, 100% of this one, 0 MB/s"), std::string::npos)
        << terminal;
    EXPECT_EQ(screen_of(terminal), screen_of(report)) << terminal;
    std::filesystem::remove(dir.path() / "a.tx0");
    std::filesystem::remove(dir.path() / "b.tx0");
    std::filesystem::remove(dir.path() / "files.lst");
    EXPECT_EQ(run_slowly(dir, false), report);
}

// The files of a folder's listing count as selected as soon as it is listed: as the first of
// the three is rewritten, after the list's first file, the line tells four.
TEST(ProgressLine, CountsTheFilesOfAListingAsSelectedAtOnce) {
    TempDir dir;
    for (const char* name : {"a.txt", "b.txt", "c.txt", "first.txt"}) dir.write(name, "old");
    std::string terminal = run_slowly(dir, true, "first.txt", "?.txt");
    EXPECT_NE(terminal.find("\r1 of 4 files, 100% of this one"), std::string::npos) << terminal;
}

}  // namespace
}  // namespace quillo::test
