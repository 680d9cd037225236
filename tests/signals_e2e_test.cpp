// Signals on the built binary at chosen moments: Ctrl-C, SIGTERM and SIGHUP end a run cleanly,
// kill -9 at any moment leaves nothing unfinished under an output's name, a signal ignored at
// start stays ignored, and a file planted under the output's name while it is written is kept.
// Each test stops the program (SIGSTOP) where it wants to meet it, or waits until it waits for
// input, so that the moment is a state of the program and not a time. POSIX only.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <thread>

#include "tests/launch.h"

namespace quillo::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// The name an output of `output` is written under until it is complete.
bool is_temporary_of(const std::string& name, const std::string& output) {
    std::string start = "." + output + ".quillo-";
    return name.size() == start.size() + 6 && name.starts_with(start);
}

void make_sparse(const fs::path& path, off_t size, std::string_view tail = "") {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, size), 0);
    off_t at = size - static_cast<off_t>(tail.size());
    ASSERT_EQ(::pwrite(fd, tail.data(), tail.size(), at), static_cast<ssize_t>(tail.size()));
    ::close(fd);
}

// The last bytes of a file.
std::string tail_of(const fs::path& path, std::size_t count) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(-static_cast<std::streamoff>(count), std::ios::end);
    std::string bytes(count, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(count));
    return bytes;
}

// The run stops cleanly, then the process ends by SIGINT, so that the shell sees 130 and a loop
// or a chain of commands around it stops too. The signal comes while the output is written.
TEST(CtrlC, StopsAStreamingRunWithinASecondAndRemovesItsOutput) {
    TempDir dir;
    make_sparse(dir.path() / "big.txt", off_t{2} << 30);
    Launch run(dir.path(), {"old:new", "big.txt"});
    Result result = run.signal_while_writing(dir, SIGINT, 60s);
    ASSERT_NE(result.status, -1) << "the run was not seen writing";
    EXPECT_LT(run.since_interrupt(), 1s);
    EXPECT_EQ(result.status, 128 + SIGINT);
    EXPECT_EQ(result.out, "\n ** big.txt **\n");
    EXPECT_EQ(dir.names(), std::vector<std::string>{"big.txt"});
}

// Makes the launched program the leader of a process group of its own that takes SIGINT, as a
// shell run from a terminal is.
void lead_group() {
    ::setpgid(0, 0);
    ::signal(SIGINT, SIG_DFL);
}

// The shell that started the run sees that Ctrl-C, given as from a terminal, ended it, so that
// neither the rest of a chain of commands nor the rest of a loop runs.
TEST(CtrlC, StopsTheShellChainOrLoopAroundTheRun) {
    const char* scripts[] = {
        R"("$0" old:new big.txt && echo after)",
        R"(for f in big.txt small.txt; do "$0" old:new "$f"; done; echo after)",
    };
    for (const char* script : scripts) {
        SCOPED_TRACE(script);
        TempDir dir;
        make_sparse(dir.path() / "big.txt", off_t{2} << 30);
        dir.write("small.txt", "old");
        Launch run(dir.path(), {"-c", script, QUILLO_BINARY}, lead_group, "/bin/bash");
        pid_t writer = stop_writer(dir, 60s);
        ASSERT_GT(writer, 0);
        run.interrupt_group();
        resume(writer);
        Result result = run.finish(60s);
        EXPECT_EQ(result.status, 128 + SIGINT);
        EXPECT_EQ(result.out, "\n ** big.txt **\n");
        EXPECT_EQ(dir.names(), (std::vector<std::string>{"big.txt", "small.txt"}));
    }
}

TEST(CtrlC, StopsARunOverManySmallFilesBeforeTheNextFile) {
    TempDir dir;
    constexpr int files = 8000;
    for (int i = 0; i < files; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "f%04d.txt", i);
        dir.write(name, "an old line\n");
    }
    Launch run(dir.path(), {"old:new", "*.txt"});
    // Met after its first output and before its last.
    ASSERT_TRUE(stop_at(
        run.pid(), [&] { return dir.exists("f0000.tx0") && !dir.exists("f7999.tx0"); }, 60s));
    run.interrupt();
    resume(run.pid());
    Result result = run.finish(60s);
    EXPECT_LT(run.since_interrupt(), 1s);
    EXPECT_EQ(result.status, 128 + SIGINT);
    EXPECT_TRUE(result.out.ends_with("\n")) << result.out.substr(result.out.size() - 40);
    // Every output left is a whole one that the console reported.
    int outputs = 0;
    for (const std::string& name : dir.names()) {
        if (!name.ends_with(".tx0")) continue;
        ++outputs;
        EXPECT_EQ(dir.read(name), "an new line\n") << name;
        EXPECT_NE(result.out.find("Made  1 change(s) in " + name), std::string::npos) << name;
    }
    EXPECT_GE(outputs, 1);
    EXPECT_LT(outputs, files);
}

TEST(Termination, SigtermOrSighupEndsTheRunAndRemovesItsOutput) {
    for (int signal : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        TempDir dir;
        make_sparse(dir.path() / "big.txt", off_t{2} << 30);
        Launch run(dir.path(), {"old:new", "big.txt"});
        Result result = run.signal_while_writing(dir, signal, 60s);
        ASSERT_NE(result.status, -1) << "the run was not seen writing";
        EXPECT_LT(run.since_interrupt(), 1s);
        EXPECT_EQ(result.status, 128 + signal);
        EXPECT_EQ(dir.names(), std::vector<std::string>{"big.txt"});
    }
}

// SIGQUIT ends a process with a core dump: none is written for the tests.
void no_core() {
    rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
}

// SIGTERM, SIGHUP or SIGQUIT at a moment chosen by the run's progress (its k-th backup made) in a
// -b run over 3,000 files whose report goes into a file: the run stops at its next check and ends
// by the signal, and the report names every backup that stands, each line whole.
TEST(Termination, TheReportNamesEveryBackupWhereverTheSignalComes) {
    constexpr int files = 3000;
    std::mt19937 rng(31);
    for (int round = 0; round < 3; ++round) {
        const int signal = std::array{SIGTERM, SIGHUP, SIGQUIT}[round % 3];
        const int moment = static_cast<int>(rng() % files);
        SCOPED_TRACE("signal " + std::to_string(signal) + " after backup " +
                     std::to_string(moment));
        TempDir dir, logs;
        for (int i = 0; i < files; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "f%04d.txt", i);
            dir.write(name, "an old line\n");
        }
        const std::string log = (logs.path() / "log").string();
        Launch run(dir.path(),
                   {"-c", "exec \"$0\" -b old:new '*.txt' > \"$1\"", QUILLO_BINARY, log},
                   no_core, "/bin/sh");
        // The moment: the run is stopped where its k-th backup stands (unless it is over).
        auto backups = [&] {
            int count = 0;
            for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
                count += e.path().extension() == ".tx0";
            }
            return count;
        };
        bool stopped = stop_at(run.pid(), [&] { return backups() >= moment; }, 60s);
        run.interrupt(signal);
        if (stopped) resume(run.pid());
        Result result = run.finish(60s);
        std::string report = logs.read("log");
        // Ended by the signal, unless the run was over before it came.
        if (result.status != 0) {
            EXPECT_EQ(result.status, 128 + signal);
        }
        if (!report.empty()) {
            EXPECT_TRUE(report.ends_with("\n")) << report.substr(report.size() - 40);
        }
        int kept = 0;
        for (const std::string& name : dir.names()) {
            EXPECT_EQ(name.find(".quillo-"), std::string::npos) << name;
            if (!name.ends_with(".tx0")) continue;
            ++kept;
            std::string input = name.substr(0, name.size() - 1) + "t";
            EXPECT_EQ(dir.read(name), "an old line\n") << name;
            EXPECT_EQ(dir.read(input), "an new line\n") << input;
            EXPECT_NE(report.find("\nMade  1 change(s) in " + input + ", the original kept as " +
                                  name + "\n"),
                      std::string::npos)
                << name;
        }
        // Every file the report names as changed has its backup, and no other file changed.
        std::size_t named = 0;
        for (std::size_t at = report.find("Made  "); at != std::string::npos;
             at = report.find("Made  ", at + 1)) {
            ++named;
        }
        EXPECT_EQ(named, static_cast<std::size_t>(kept));
        EXPECT_GE(kept, moment);
    }
}

// Outputs appear only when complete: whenever a run is killed, its output's name holds nothing
// or the whole output, and what else it leaves is at most its hidden temporary (nothing, where
// the file system has unnamed files). The first kill meets the run while it writes; the others
// fall at random moments of a whole run, its end included.
TEST(KillNine, LeavesNothingUnfinishedUnderAnOutputName) {
    constexpr off_t size = off_t{256} << 20;
    TempDir dir;
    make_sparse(dir.path() / "big.txt", size, "old");
    // How long a whole run takes here: the shortest of three, since a first run may wait on the
    // disk far longer than the rest.
    auto whole = std::chrono::microseconds::max();
    for (int i = 0; i < 3; ++i) {
        auto start = Clock::now();
        ASSERT_EQ(Launch(dir.path(), {"old:new", "big.txt"}).finish(120s).status, 0);
        whole = std::min(
            whole, std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start));
        fs::remove(dir.path() / "big.tx0");
    }
    std::mt19937 rng(13);
    int complete = 0, temporaries = 0, unfinished = 0;
    for (int kill = 0; kill < 20; ++kill) {
        auto moment = std::chrono::microseconds(rng() % (whole.count() * 5 / 4 + 1));
        SCOPED_TRACE(kill == 0 ? "while writing"
                               : std::to_string(moment.count()) + " us of " +
                                     std::to_string(whole.count()));
        Launch run(dir.path(), {"old:new", "big.txt"});
        if (kill == 0) {
            ASSERT_EQ(stop_writer(dir, 60s), run.pid());
        } else {
            std::this_thread::sleep_for(moment);  // picks the moment; no outcome depends on it
        }
        run.interrupt(SIGKILL);
        run.finish(60s);
        if (!dir.exists("big.tx0")) ++unfinished;
        if (kill == 0) {
            EXPECT_FALSE(dir.exists("big.tx0"));
        }
        for (const std::string& name : dir.names()) {
            fs::path path = dir.path() / name;
            if (name == "big.txt") continue;
            if (is_temporary_of(name, "big.tx0")) {
                ++temporaries;
            } else {
                EXPECT_EQ(name, "big.tx0");
                EXPECT_EQ(fs::file_size(path), static_cast<std::uintmax_t>(size));
                EXPECT_EQ(tail_of(path, 4), std::string("\0new", 4));
                ++complete;
            }
            fs::remove(path);
        }
    }
    std::printf("%d kills left a complete output, %d a temporary, %d no output\n", complete,
                temporaries, unfinished);
}

std::string numbered(int i, const char* extension) {
    std::string name = "f";
    name += std::to_string(i);
    name += extension;
    return name;
}

// kill -9 at any moment of a run with -b: each input's name holds its original or its whole
// new content, and the original is under its name or its backup's.
TEST(InPlace, KillNineAtAnyMomentLosesNothing) {
    TempDir dir;
    constexpr int files = 8;
    std::string original;
    for (int i = 0; original.size() < (8u << 20); ++i) {
        original += "line ";
        original += std::to_string(i);
        original += " old\n";
    }
    std::string rewritten = original;
    for (std::size_t at = rewritten.find("old"); at != std::string::npos;
         at = rewritten.find("old", at + 3)) {
        rewritten.replace(at, 3, "new");
    }
    // How long a whole run takes, so that the kills fall within one.
    for (int i = 0; i < files; ++i) dir.write(numbered(i, ".txt"), original);
    auto start = Clock::now();
    ASSERT_EQ(Launch(dir.path(), {"-b", "old:new", "*.txt"}).finish(120s).status, 0);
    auto whole = Clock::now() - start;
    std::mt19937 random(21);
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        for (const std::string& name : dir.names()) fs::remove(dir.path() / name);
        for (int i = 0; i < files; ++i) dir.write(numbered(i, ".txt"), original);
        Launch run(dir.path(), {"-b", "old:new", "*.txt"});
        auto wait = std::chrono::duration_cast<std::chrono::microseconds>(whole) *
                    std::uniform_real_distribution<double>(0.0, 1.0)(random);
        std::this_thread::sleep_for(wait);  // picks the moment; no outcome depends on it
        run.interrupt(SIGKILL);
        run.finish(60s);
        for (int i = 0; i < files; ++i) {
            std::string name = numbered(i, ".txt");
            std::string backup = numbered(i, ".tx0");
            std::string now = dir.read(name);
            EXPECT_TRUE(now == original || now == rewritten) << name << " holds neither";
            EXPECT_TRUE(now == original || (dir.exists(backup) && dir.read(backup) == original))
                << name << " lost its original";
        }
    }
}

// A file made under the output's name while the output is being written stays as it is; the
// output takes the next free name, and the console names that one.
TEST(PlantedOutputName, IsKeptAndTheOutputTakesTheNextName) {
    constexpr off_t size = off_t{1} << 30;
    TempDir dir;
    make_sparse(dir.path() / "big.txt", size, "old");
    Launch run(dir.path(), {"old:new", "big.txt"});
    pid_t writer = stop_writer(dir, 60s);
    ASSERT_EQ(writer, run.pid());
    dir.write("big.tx0", "planted");
    resume(writer);
    Result result = run.finish(120s);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "\n ** big.txt **\nMade  1 change(s) in big.tx1\n");
    EXPECT_TRUE(dir.read("big.tx0") == "planted");
    EXPECT_EQ(fs::file_size(dir.path() / "big.tx1"), static_cast<std::uintmax_t>(size));
    EXPECT_EQ(tail_of(dir.path() / "big.tx1", 3), "new");
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"big.tx0", "big.tx1", "big.txt"}));
}

// A background job of a script is started with SIGINT ignored: a Ctrl-C meant for the
// foreground must not stop it. The signal comes once the run writes, long after its start.
TEST(Signals, SigintIgnoredAtStartStaysIgnored) {
    TempDir dir;
    make_sparse(dir.path() / "big.txt", off_t{256} << 20, "old");
    Launch run(dir.path(), {"old:new", "big.txt"}, [] { ::signal(SIGINT, SIG_IGN); });
    Result result = run.signal_while_writing(dir, SIGINT, 120s);
    ASSERT_NE(result.status, -1) << "the run was not seen writing";
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(fs::file_size(dir.path() / "big.tx0"), std::uintmax_t{256} << 20);
}

// Ctrl-C while the run waits on standard input from a writer that has gone quiet (a slow
// producer in a pipe): the filter and a list read from standard input end at once through
// SIGINT, the filter's half-written output dropped and no file made for the list.
TEST(Filter, SigintWhileWaitingOnAnIdlePipeEndsAtOnce) {
    for (const char* input : {"-", "@/dev/stdin"}) {
        SCOPED_TRACE(input);
        TempDir dir;
        dir.write("a.txt", "old");
        int in[2], out[2];
        ASSERT_EQ(::pipe(in), 0);
        ASSERT_EQ(::pipe(out), 0);
        // A whole first line for the filter; for the list, a name still being written.
        std::string first = std::string(input) == "-" ? "old line\n" : "a.t";
        ASSERT_EQ(::write(in[1], first.data(), first.size()), static_cast<ssize_t>(first.size()));
        pid_t child = ::fork();
        if (child == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
            if (::chdir(dir.path().c_str()) != 0) ::_exit(127);
            ::execl(QUILLO_BINARY, QUILLO_BINARY, "old:new", input, nullptr);
            ::_exit(127);
        }
        ::close(out[1]);
        // The signal meets the run once it has taken what came and waits for more.
        auto waiting = [&] {
            int unread = -1;
            return ::ioctl(in[0], FIONREAD, &unread) == 0 && unread == 0 && waits_in_read(child);
        };
        EXPECT_TRUE(wait_until(waiting, 60s));
        ::close(in[0]);
        ::kill(child, SIGINT);
        int status = 0;
        bool ended = wait_until([&] { return ::waitpid(child, &status, WNOHANG) == child; }, 3s);
        EXPECT_TRUE(ended) << "still running 3 s after SIGINT";
        ::close(in[1]);  // a run that is still waiting sees its input end now
        if (!ended) ::waitpid(child, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
        char buffer[64];
        EXPECT_LE(::read(out[0], buffer, sizeof buffer), 0) << "the filter wrote output";
        ::close(out[0]);
        EXPECT_EQ(dir.names(), std::vector<std::string>{"a.txt"});
    }
}

// A run on several threads stopped by Ctrl-C or SIGTERM while its workers write: every worker
// stops as the one thread does, no temporary is left, and every output that stays is whole and
// reported, as every reported one stays. With -b, every input holds its original or its whole new
// content, and the original stands under its name or its backup's. Small files come first, so
// that some are done as the signal comes, while the large ones are still being written.
TEST(Workers, CtrlCAndSigtermStopEveryWorkerLeavingOnlyWholeReportedOutputs) {
    const std::string original = "old\n" + std::string(1024, 'x') + "old\n";
    const std::string changed = "new\n" + std::string(1024, 'x') + "new\n";
    for (int signal : {SIGINT, SIGTERM}) {
        for (bool in_place : {false, true}) {
            SCOPED_TRACE(std::string(signal == SIGINT ? "SIGINT" : "SIGTERM")
                             .append(in_place ? " -b" : ""));
            TempDir dir;
            for (int i = 0; i < 40; ++i) {
                dir.write(std::string("a").append(std::to_string(100 + i)).append(".txt"), original);
            }
            // A block of text first, so that -b takes them for text files, then a hole.
            const std::string head = "old\n" + std::string(8 << 10, 'x') + "\n";
            for (int i = 0; i < 4; ++i) {
                std::string name = std::string("z").append(std::to_string(i)).append(".txt");
                make_sparse(dir.path() / name, off_t{1} << 30, "old\n");
                int fd = ::open((dir.path() / name).c_str(), O_WRONLY);
                ASSERT_EQ(::pwrite(fd, head.data(), head.size(), 0),
                          static_cast<ssize_t>(head.size()));
                ::close(fd);
            }
            ::setenv("QUILLO_JOBS", "4", 1);
            std::vector<std::string> args = {"old:new", "*.txt"};
            if (in_place) args.insert(args.begin(), "-b");
            Launch run(dir.path(), args);
            Result result = run.signal_while_writing(dir, signal, 60s);
            ASSERT_NE(result.status, -1) << "the run was not seen writing";
            EXPECT_EQ(result.status, 128 + signal);
            std::vector<std::string> reported;
            for (std::size_t at = result.out.find(" change(s) in "); at != std::string::npos;
                 at = result.out.find(" change(s) in ", at + 1)) {
                std::size_t from = at + 14;
                reported.push_back(
                    result.out.substr(from, result.out.find_first_of(",\n", from) - from));
            }
            auto told = [&](const std::string& name) {
                return std::find(reported.begin(), reported.end(), name) != reported.end();
            };
            std::size_t made = 0;
            for (const std::string& name : dir.names()) {
                EXPECT_FALSE(name.starts_with(".")) << name << " left";
                bool input = name.ends_with(".txt");
                made += !input;
                if (name.starts_with("z")) {
                    // Too large to be done by then: neither written over nor given an output.
                    EXPECT_TRUE(input && !told(name)) << name;
                } else if (in_place && input) {
                    std::string bytes = dir.read(name);
                    EXPECT_TRUE(bytes == original || bytes == changed) << name;
                    EXPECT_EQ(bytes == changed, told(name)) << name;
                } else {
                    // An input beside its output, or a backup, holds the original.
                    EXPECT_TRUE(dir.read(name) == (in_place || input ? original : changed)) << name;
                    if (!input && !in_place) {
                        EXPECT_TRUE(told(name)) << name;
                    }
                }
            }
            EXPECT_EQ(made, reported.size());
        }
    }
}

}  // namespace
}  // namespace quillo::test
