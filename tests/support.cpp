// End-to-end test support on POSIX systems: temporary folders and runs of the built binary.
#include "tests/support.h"

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "tests/launch.h"

namespace quillo::test {

using Clock = std::chrono::steady_clock;

TempDir::TempDir() {
    // mkdtemp replaces the X's in place with a unique ending, so it needs a string of its own that
    // it may write to.
    std::string templ = (std::filesystem::temp_directory_path() / "quillo-test-XXXXXX").string();
    if (!::mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
    path_ = templ;
}

TempDir::~TempDir() {
    // The overloads that take an error code do not throw for file system errors, which matters in
    // a destructor: an exception leaving it would end the test program.
    std::error_code ignored;
    // Tests make files read-only or plant odd entries; make the folder removable again.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
}

Launch::Launch(const std::filesystem::path& dir, const std::vector<std::string>& args,
               const std::function<void()>& before_exec, const char* program,
               std::string_view input) {
    int out[2], in[2], err[2];
    if (::pipe(out) != 0 || ::pipe(in) != 0 || ::pipe(err) != 0) {
        throw std::runtime_error("pipe failed");
    }
    // The input is in the pipe before the program starts: a program that ends, or closes its
    // input, before reading it cannot make the write fail (or raise SIGPIPE in the test).
    if (input.size() > 65536) throw std::runtime_error("input larger than a pipe holds");
    if (!input.empty() &&
        ::write(in[1], input.data(), input.size()) != static_cast<ssize_t>(input.size())) {
        throw std::runtime_error("write failed");
    }
    ::close(in[1]);
    pid_ = ::fork();
    if (pid_ == 0) {
        ::dup2(in[0], STDIN_FILENO);
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(err[1], STDERR_FILENO);
        for (int fd : {in[0], out[0], out[1], err[0], err[1]}) ::close(fd);
        if (::chdir(dir.c_str()) != 0) ::_exit(127);
        if (before_exec) before_exec();
        std::vector<char*> argv{const_cast<char*>(program)};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(program, argv.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    err_ = err[0];
    out_ = out[0];
}

Launch::~Launch() {
    // finish sets pid_ to -1 once it has waited for the child, so a process already reaped is not
    // signalled again.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
    if (err_ >= 0) ::close(err_);
}

// The time is taken before the signal goes out, so since_interrupt includes its delivery. Call
// this before finish, which gives up the pid.
void Launch::interrupt(int signal) {
    interrupted_ = Clock::now();
    ::kill(pid_, signal);
}

// A negative pid addresses a process group, so the child must lead one of its own. The constructor
// does not arrange that; before_exec can.
void Launch::interrupt_group() {
    interrupted_ = Clock::now();
    ::kill(-pid_, SIGINT);
}

Result Launch::signal_while_writing(const TempDir& dir, int signal,
                                    std::chrono::milliseconds limit) {
    pid_t writer = stop_writer(dir, limit);
    if (writer != pid_) {
        if (writer > 0) resume(writer);
        return {};
    }
    interrupt(signal);
    resume(writer);
    return finish(limit);
}

Result Launch::finish(std::chrono::milliseconds limit) {
    Result result;
    // One deadline for the whole run: each poll gets only the time left, so steady output does not
    // extend it. When it passes, the result has the output so far and status -1.
    auto deadline = Clock::now() + limit;
    char buffer[4096];
    // Both pipes are read as they fill, so that neither stops the program while the other is read.
    pollfd p[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    std::string* into[2] = {&result.out, &result.err};
    while (p[0].fd >= 0 || p[1].fd >= 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0 || ::poll(p, 2, static_cast<int>(left.count())) == 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
            return result;
        }
        for (int i = 0; i < 2; ++i) {
            if (p[i].fd < 0 || p[i].revents == 0) continue;
            ssize_t n = ::read(p[i].fd, buffer, sizeof buffer);
            if (n <= 0) {
                // poll passes over negative descriptors, and the loop ends once both are -1. The
                // descriptors themselves stay open until the destructor closes them.
                p[i].fd = -1;
                continue;
            }
            into[i]->append(buffer, static_cast<std::size_t>(n));
        }
    }
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    // The shell's convention: a program ended by SIGINT, signal 2, gives 130.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

std::chrono::milliseconds Launch::since_interrupt() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - interrupted_);
}

Result run_quillo(const std::filesystem::path& dir, const std::vector<std::string>& args,
                  std::string_view input) {
    // Long enough for the run over a file of more than 4 GiB.
    return Launch(dir, args, {}, QUILLO_BINARY, input).finish(std::chrono::minutes(15));
}

bool wait_until(const std::function<bool()>& state, std::chrono::milliseconds limit) {
    auto deadline = Clock::now() + limit;
    while (!state()) {
        if (Clock::now() > deadline) return false;
        ::usleep(1000);
    }
    return true;
}

namespace {

std::string first_line(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// The letter of the process's state: R running, S sleeping, T stopped; 0 once it is gone.
char state_of(pid_t pid) {
    std::string stat = first_line("/proc/" + std::to_string(pid) + "/stat");
    std::size_t name_end = stat.rfind(')');
    return name_end == std::string::npos || name_end + 2 >= stat.size() ? 0 : stat[name_end + 2];
}

}  // namespace

pid_t writer_in(const TempDir& dir, std::int64_t bytes) {
    const std::string folder = dir.path().string() + "/";
    std::error_code ignored;
    for (const auto& process : std::filesystem::directory_iterator("/proc", ignored)) {
        std::string id = process.path().filename().string();
        if (id.find_first_not_of("0123456789") != std::string::npos) continue;
        for (const auto& fd : std::filesystem::directory_iterator(process.path() / "fd", ignored)) {
            std::string target = std::filesystem::read_symlink(fd.path(), ignored).string();
            if (!target.starts_with(folder)) continue;
            // An unnamed file shows as "#" and a number; a hidden temporary by its name.
            std::string_view name = std::string_view(target).substr(folder.size());
            if (!name.starts_with('#') && name.find(".quillo-") == std::string_view::npos) continue;
            struct stat st;
            if (::stat(fd.path().c_str(), &st) == 0 && st.st_size >= bytes) return std::stoi(id);
        }
    }
    return -1;
}

bool stop_at(pid_t pid, const std::function<bool()>& state, std::chrono::milliseconds limit) {
    if (!wait_until(state, limit)) return false;
    ::kill(pid, SIGSTOP);
    // A stop takes effect once the process next runs: until then it shows as running or asleep.
    auto settled = [pid] {
        return std::string_view("RSD").find(state_of(pid)) == std::string_view::npos;
    };
    if (!wait_until(settled, limit) || state_of(pid) != 'T' || !state()) {
        resume(pid);
        return false;
    }
    return true;
}

pid_t stop_writer(const TempDir& dir, std::chrono::milliseconds limit) {
    pid_t writer = -1;
    auto writing = [&] { return (writer = writer_in(dir)) > 0; };
    if (!wait_until(writing, limit)) return -1;
    pid_t seen = writer;
    auto still_writing = [&] { return writing() && writer == seen; };
    return stop_at(seen, still_writing, limit) ? seen : -1;
}

void resume(pid_t pid) { ::kill(pid, SIGCONT); }

bool waits_in_read(pid_t pid) {
    std::string call = first_line("/proc/" + std::to_string(pid) + "/syscall");
    return state_of(pid) == 'S' && call.starts_with(std::to_string(SYS_read) + " ");
}

}  // namespace quillo::test
