// Faults of the real POSIX backend: whole runs in this process on a real folder, with each system
// call of a run failed in turn (EIO, ENOSPC, EINTR, a short count) through the backend's table
// of calls, and after each run the checks that nothing was lost or left: the inputs and an
// existing file unchanged (in place: each input's name holding its original or its whole new
// content, the original under its name or its backup's), no output that is not whole, no
// temporary left unreported, nothing made by a dry run, and a failure that shows in status 1 and
// a message. The same on file systems without a rename that keeps an existing entry, and without
// hard links too; and faults that persist, a disk that stays full and the limit of open files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <span>
#include <sstream>
#include <type_traits>
#include <vector>

#include "driver/driver.h"
#include "platform/posix_calls.h"
#include "tests/in_process.h"
#include "tests/support.h"

namespace quillo::test {
namespace {

// These runs count and hook the backend's steps in the order of a run that takes one file at a
// time; the runs on several threads have tests of their own.
const int one_file_at_a_time = ::setenv("QUILLO_JOBS", "1", 1);

using platform::posix::SystemCalls;
namespace fs = std::filesystem;

using platform::posix::call_names;
using platform::posix::call_place;
constexpr std::size_t call_kinds = call_names.size();
static_assert(call_kinds <= 64, "the calls failed are a bit mask");

enum class Fault { none, eio, enospc, eintr, short_count, emfile };
constexpr std::array<Fault, 4> faults = {Fault::eio, Fault::enospc, Fault::eintr,
                                         Fault::short_count};
const char* fault_name(Fault f) {
    switch (f) {
    case Fault::eio: return "EIO";
    case Fault::enospc: return "ENOSPC";
    case Fault::eintr: return "EINTR";
    case Fault::short_count: return "short";
    case Fault::emfile: return "EMFILE";
    case Fault::none: break;
    }
    return "none";
}

// What the replacement calls do: count each kind, fail the calls chosen by their name (the nth
// use of any of them, or every use from the nth on: a disk that stays full), and take what goes
// to standard output and standard error as the console's text.
struct Injection {
    std::array<int, call_kinds> count{};
    std::uint64_t targets = 0;  // the calls failed, a bit for each place in the table
    int nth = 0;
    bool persists = false;  // every use of the targets from the nth on fails
    Fault fault = Fault::none;
    int uses = 0;  // uses of the targets so far
    bool hit = false;
    bool console_hit = false;   // the call failed was a console write
    bool no_unnamed = false;    // openat with O_TMPFILE gives EOPNOTSUPP
    bool no_noreplace = false;  // renameat2 with RENAME_NOREPLACE gives EINVAL
    bool no_links = false;      // linkat gives EPERM
    bool clones = false;        // a clone is made, as a copy, where the file system has none
    std::string console;

    // Fails the calls named, as `fault` does, from the nth of their uses.
    void aim(const std::vector<std::string_view>& calls, int from, Fault with) {
        targets = 0;
        for (std::string_view call : calls) {
            std::size_t place = call_place(call);
            EXPECT_LT(place, call_kinds) << call;
            targets |= std::uint64_t{1} << place;
        }
        nth = from;
        fault = with;
    }
};
Injection injection;

const SystemCalls& real() { return platform::posix::real_system_calls(); }

bool aimed_at(std::size_t place) { return (injection.targets >> place & 1) != 0; }

// True when this use of the call is to fail; errno is then set for the fault.
bool fails(std::size_t place) {
    ++injection.count[place];
    if (!aimed_at(place)) return false;
    int n = ++injection.uses;
    if (n != injection.nth && !(injection.persists && n > injection.nth)) return false;
    switch (injection.fault) {
    case Fault::eio: errno = EIO; break;
    case Fault::enospc: errno = ENOSPC; break;
    case Fault::eintr: errno = EINTR; break;
    case Fault::emfile: errno = EMFILE; break;
    default: return false;
    }
    injection.hit = true;
    return true;
}

bool cuts_short(std::size_t place) {
    bool cut =
        aimed_at(place) && injection.uses == injection.nth && injection.fault == Fault::short_count;
    // Only the call cut short notes it: the program's two threads make calls at once.
    if (cut) injection.hit = true;
    return cut;
}

// Any entry of the table, counted and failed as the injection asks: a failure gives what the
// system's call gives for one (-1, or no pointer), else the system's call is made.
template <std::size_t place, auto entry>
struct Counted;
template <std::size_t place, class R, class... A, R (*SystemCalls::*entry)(A...)>
struct Counted<place, entry> {
    static R call(A... args) {
        if (!fails(place)) return (real().*entry)(args...);
        if constexpr (std::is_pointer_v<R>) {
            return nullptr;
        } else {
            return R(-1);
        }
    }
};

bool console_fd(int fd) { return fd == STDOUT_FILENO || fd == STDERR_FILENO; }

constexpr std::size_t place_write = call_place("write"), place_writev = call_place("writev"),
                      place_read = call_place("read"), place_openat = call_place("openat"),
                      place_close = call_place("close"), place_renameat2 = call_place("renameat2"),
                      place_linkat = call_place("linkat"), place_closedir = call_place("closedir"),
                      place_posix_fadvise = call_place("posix_fadvise"),
                      place_isatty = call_place("isatty"), place_clone = call_place("clone_file");

ssize_t fake_write(int fd, const void* bytes, size_t count) {
    if (fails(place_write)) {
        injection.console_hit = console_fd(fd);
        return -1;
    }
    if (cuts_short(place_write) && count > 1) count /= 2;
    if (console_fd(fd)) {
        injection.console.append(static_cast<const char*>(bytes), count);
        return static_cast<ssize_t>(count);
    }
    return real().write(fd, bytes, count);
}

ssize_t fake_writev(int fd, const iovec* pieces, int count) {
    if (fails(place_writev)) return -1;
    if (cuts_short(place_writev)) {
        // Half of the first piece only.
        return real().write(fd, pieces[0].iov_base,
                            pieces[0].iov_len > 1 ? pieces[0].iov_len / 2 : 1);
    }
    return real().writev(fd, pieces, count);
}

ssize_t fake_read(int fd, void* into, size_t count) {
    if (fails(place_read)) return -1;
    if (cuts_short(place_read) && count > 1) count /= 2;
    return real().read(fd, into, count);
}

int fake_openat(int dir, const char* name, int flags, mode_t mode) {
    if (fails(place_openat)) return -1;
    if (injection.no_unnamed && (flags & O_TMPFILE) == O_TMPFILE) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return real().openat(dir, name, flags, mode);
}
int fake_close(int fd) {
    // The descriptor is closed whatever is reported, as on Linux.
    if (fails(place_close)) {
        int error = errno;
        real().close(fd);
        errno = error;
        return -1;
    }
    return real().close(fd);
}
int fake_renameat2(int a, const char* from, int b, const char* to, unsigned flags) {
    if (fails(place_renameat2)) return -1;
    if (injection.no_noreplace && flags != 0) {
        errno = EINVAL;
        return -1;
    }
    return real().renameat2(a, from, b, to, flags);
}
int fake_renameat(int a, const char* from, int b, const char* to) {
    return Counted<call_place("renameat"), &SystemCalls::renameat>::call(a, from, b, to);
}
int fake_linkat(int a, const char* from, int b, const char* to, int flags) {
    if (fails(place_linkat)) return -1;
    if (injection.no_links) {
        errno = EPERM;
        return -1;
    }
    return real().linkat(a, from, b, to, flags);
}
int fake_closedir(DIR* dir) {
    if (fails(place_closedir)) {
        real().closedir(dir);
        errno = EIO;
        return -1;
    }
    return real().closedir(dir);
}
// posix_fadvise tells a failure by its number, and isatty by 0.
int fake_posix_fadvise(int fd, off_t offset, off_t length, int advice) {
    return fails(place_posix_fadvise) ? errno : real().posix_fadvise(fd, offset, length, advice);
}
int fake_isatty(int fd) { return fails(place_isatty) ? 0 : real().isatty(fd); }
// A clone as the file system that has one makes it: the output holds the input's bytes and its
// position stays at its start.
int fake_clone_file(int to, int from) {
    if (fails(place_clone)) return -1;
    if (!injection.clones) return real().clone_file(to, from);
    std::array<char, 65536> bytes;
    for (off_t at = 0;;) {
        ssize_t n = ::pread(from, bytes.data(), bytes.size(), at);
        if (n < 0) return -1;
        if (n == 0) return 0;
        if (::pwrite(to, bytes.data(), static_cast<size_t>(n), at) != n) return -1;
        at += n;
    }
}

// Every entry counted, those with more to them than a failure by their own replacements.
SystemCalls injected_calls() {
    SystemCalls calls{};
#define QUILLO_COUNTED(name, ...) calls.name = Counted<call_place(#name), &SystemCalls::name>::call;
    QUILLO_POSIX_CALLS(QUILLO_COUNTED)
#undef QUILLO_COUNTED
    calls.write = fake_write;
    calls.writev = fake_writev;
    calls.read = fake_read;
    calls.openat = fake_openat;
    calls.close = fake_close;
    calls.renameat2 = fake_renameat2;
    calls.linkat = fake_linkat;
    calls.closedir = fake_closedir;
    calls.posix_fadvise = fake_posix_fadvise;
    calls.isatty = fake_isatty;
    calls.clone_file = fake_clone_file;
    return calls;
}
const SystemCalls injected = injected_calls();

// What a folder holds: each name with its bytes.
std::map<std::string, std::string> contents(const fs::path& dir) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(dir)) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        files[entry.path().filename().string()] = bytes.str();
    }
    return files;
}

bool is_temporary(const std::string& name) {
    return name.starts_with('.') && name.find(".quillo-") != std::string::npos;
}

struct RunResult {
    int status = 0;
    std::string console;
    std::map<std::string, std::string> files;
};

// The program run in a fresh folder holding the inputs, through the injected calls.
class Scene {
public:
    Scene() {
        std::string big(600 * 1024, 'x');
        big += "old end";
        inputs_ = {{"a.txt", "old a\n"},
                   {"b.txt", big},
                   {"c.txt", "nothing to change\n"},
                   {"b.tx0", "an existing file, never replaced\n"},
                   {"files.lst", "*.txt\n"}};
    }
    RunResult run(const std::vector<std::string>& args) {
        TempDir dir;
        for (const auto& [name, bytes] : inputs_) dir.write(name, bytes);
        fs::path before = fs::current_path();
        fs::current_path(dir.path());
        platform::posix::start_over();
        injection.console.clear();
        injection.count = {};
        injection.uses = 0;
        injection.hit = injection.console_hit = false;
        platform::posix::system_calls() = injected;
        std::vector<const char*> argv = {"quillo"};
        for (const auto& a : args) argv.push_back(a.c_str());
        argv.push_back(nullptr);
        static quillo::Run run;
        static quillo::Workspace space;
        run = quillo::Run{};
        RunEnd end = run_program(run, space, static_cast<int>(args.size() + 1), argv.data());
        platform::posix::system_calls() = real();
        fs::current_path(before);
        return {end.status, injection.console, contents(dir.path())};
    }
    const std::map<std::string, std::string>& inputs() const { return inputs_; }

private:
    std::map<std::string, std::string> inputs_;
};

// How a run treats its inputs: outputs beside them, in place with backups (-b), or nothing made
// at all (-n).
enum class Mode { outputs, in_place, dry_run };

// The checks after a faulted run, against the run without a fault; "" when all hold. In place,
// an input the run changes holds its original or the whole new content, and its original bytes
// stand under its name or another new name (its backup); every other file is as it was.
std::string violation(const Scene& scene, const RunResult& clean, const RunResult& got,
                      Mode mode) {
    for (const auto& [name, bytes] : scene.inputs()) {
        auto it = got.files.find(name);
        const std::string& changed = clean.files.at(name);
        if (mode != Mode::in_place || changed == bytes) {
            if (it == got.files.end() || it->second != bytes) return name + " changed or lost";
            continue;
        }
        if (it == got.files.end()) return name + " lost";
        if (it->second != bytes && it->second != changed) return name + " holds neither";
        bool backed_up = false;
        for (const auto& [other, other_bytes] : got.files) {
            backed_up = backed_up || (!scene.inputs().count(other) && other_bytes == bytes);
        }
        if (it->second == bytes && backed_up) return "a backup beside the unchanged " + name;
        if (it->second != bytes && !backed_up) return "the original of " + name + " lost";
    }
    if (mode == Mode::dry_run && got.files != scene.inputs()) return "a dry run made a file";
    for (const auto& [name, bytes] : got.files) {
        if (scene.inputs().count(name)) continue;
        if (is_temporary(name)) {
            if (got.console.find("quillo: Unable to remove") == std::string::npos) {
                return "temporary " + name + " left unreported";
            }
            continue;
        }
        auto it = clean.files.find(name);
        if (it == clean.files.end() || it->second != bytes) return "output " + name + " not whole";
    }
    if (got.status == 0 && (got.files != clean.files || got.console != clean.console)) {
        return "a failure changed the run but its status is 0";
    }
    if (got.status != 0 && !injection.console_hit && got.console == clean.console) {
        return "status " + std::to_string(got.status) + " without a message";
    }
    if (got.status != 0 && got.status != 1) return "status " + std::to_string(got.status);
    if (injection.console_hit && injection.fault != Fault::eintr &&
        injection.fault != Fault::short_count && got.status == 0) {
        return "a failed console write with status 0";
    }
    return "";
}

struct Setting {
    const char* name;
    bool no_unnamed;
    bool no_noreplace;
    bool no_links;
    bool clones;
};
// File systems with unnamed files, with named temporaries only, and those without a rename that
// keeps an existing entry, without hard links too; and one that clones files.
constexpr Setting settings[] = {{"unnamed files", false, false, false, false},
                                {"rename without replacing", true, false, false, false},
                                {"hard links only", true, true, false, false},
                                {"neither", true, true, true, false},
                                {"clones", false, false, false, true}};
void use(const Setting& setting) {
    injection.no_unnamed = setting.no_unnamed;
    injection.no_noreplace = setting.no_noreplace;
    injection.no_links = setting.no_links;
    injection.clones = setting.clones;
}

struct Runs {
    Mode mode;
    std::vector<std::string> args;
};
const Runs runs_faulted[] = {
    {Mode::outputs, {"old:new", "*.txt"}},
    {Mode::outputs, {"old:new", "@files.lst"}},
    {Mode::in_place, {"-b", "old:new", "*.txt"}},
    {Mode::dry_run, {"-n", "-b", "old:new", "*.txt"}},
};

// Every call of the run failed in turn with every fault: calls failed, runs and violations are
// printed, and each violation named.
TEST(PosixFaults, EveryFailedCallOfARunLosesNothingAndIsTold) {
    Scene scene;
    int runs = 0, failed_calls = 0, violations = 0;
    for (const Setting& setting : settings) {
        for (const Runs& faulted : runs_faulted) {
            const std::vector<std::string>& args = faulted.args;
            std::string line;
            for (const auto& a : args) line += " " + a;
            SCOPED_TRACE(std::string(setting.name) + ":" + line);
            injection = Injection{};
            use(setting);
            const RunResult clean = scene.run(args);
            ASSERT_EQ(clean.status, 0) << clean.console;
            // What the run makes: outputs beside the inputs, or backups under those names.
            std::map<std::string, std::string> made = {{"a.tx0", "old a\n"},
                                                       {"b.tx1", scene.inputs().at("b.txt")}};
            if (faulted.mode == Mode::outputs) {
                made = {{"a.tx0", "new a\n"}, {"b.tx1", clean.files.at("b.tx1")}};
            }
            if (faulted.mode == Mode::dry_run) {
                EXPECT_EQ(clean.files, scene.inputs());
            } else {
                for (const auto& [name, bytes] : made) {
                    ASSERT_EQ(clean.files.count(name), 1u) << name << clean.console;
                    EXPECT_EQ(clean.files.at(name), bytes) << name;
                }
            }
            if (faulted.mode == Mode::in_place) {
                EXPECT_EQ(clean.files.at("a.txt"), "new a\n");
            }
            const std::array<int, call_kinds> counts = injection.count;
            for (std::size_t call = 0; call < call_kinds; ++call) {
                bool counted = call == place_read || call == place_write || call == place_writev;
                for (int nth = 1; nth <= counts[static_cast<std::size_t>(call)]; ++nth) {
                    bool failed_once = false;
                    for (Fault fault : faults) {
                        if (fault == Fault::short_count && !counted) continue;
                        injection.targets = std::uint64_t{1} << call;
                        injection.nth = nth;
                        injection.fault = fault;
                        RunResult got = scene.run(args);
                        if (!injection.hit) continue;
                        ++runs;
                        if (!failed_once) ++failed_calls;
                        failed_once = true;
                        std::string wrong = violation(scene, clean, got, faulted.mode);
                        if (wrong.empty()) continue;
                        ++violations;
                        ADD_FAILURE() << call_names[call] << " #" << nth << " " << fault_name(fault)
                                      << ": " << wrong << "\nconsole:" << got.console;
                    }
                }
            }
        }
    }
    std::printf("calls failed: %d, runs: %d, violations: %d\n", failed_calls, runs, violations);
    EXPECT_GT(runs, 0);
}

// A run's report file by file: for each header (" ** NAME **"), the lines after it up to the
// next, less the closing summary.
std::vector<std::vector<std::string>> report_by_file(const std::string& console) {
    std::vector<std::vector<std::string>> files;
    std::istringstream in(console);
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with(" ** ")) files.emplace_back();
        if (line.empty() || line.starts_with(" ** ") || line.starts_with(" *** ")) continue;
        if (!files.empty()) files.back().push_back(line);
    }
    return files;
}

// A disk that fills up during the run and stays full (ENOSPC on every store from the kth on: the
// room the system told before is no longer there), and a process at its limit of open files
// (EMFILE on every open from the kth on), for every k the run reaches: each file from the first
// that fails on fails too, told by its name with the system's reason, and a folder or a list
// that cannot be opened is told so; nothing is left behind, neither a temporary nor an output
// that is not whole, every input stays whole, and the run ends with status 1.
TEST(PosixFaults, AFullDiskOrTheDescriptorLimitFailsEveryFileAfterItCleanly) {
    struct Case {
        const char* what;
        std::vector<std::string_view> calls;
        Fault fault;
        const char* reason;
    };
    const Case cases[] = {
        {"a disk that stays full",
         {"writev", "fallocate"},
         Fault::enospc,
         ": No space left on device"},
        {"the limit of open files", {"openat"}, Fault::emfile, ": Too many open files"},
    };
    Scene scene;
    // Outputs written as unnamed files, and under hidden names.
    for (const Setting* setting : {&settings[0], &settings[1]}) {
        for (const Case& c : cases) {
            for (const Runs& faulted : runs_faulted) {
                if (faulted.mode == Mode::dry_run) continue;
                std::string line;
                for (const auto& a : faulted.args) line += " " + a;
                SCOPED_TRACE(std::string(setting->name) + ", " + c.what + ":" + line);
                injection = Injection{};
                use(*setting);
                const RunResult clean = scene.run(faulted.args);
                ASSERT_EQ(clean.status, 0) << clean.console;
                const auto clean_files = report_by_file(clean.console);
                ASSERT_EQ(clean_files.size(), 3u) << clean.console;
                int uses = 0;
                for (std::string_view call : c.calls) uses += injection.count[call_place(call)];
                ASSERT_GT(uses, 0);
                for (int k = 1; k <= uses; ++k) {
                    SCOPED_TRACE("from use " + std::to_string(k));
                    injection = Injection{};
                    use(*setting);
                    injection.aim(c.calls, k, c.fault);
                    injection.persists = true;
                    RunResult got = scene.run(faulted.args);
                    if (!injection.hit) continue;
                    EXPECT_EQ(violation(scene, clean, got, faulted.mode), "") << got.console;
                    EXPECT_EQ(got.status, 1) << got.console;
                    for (const auto& [name, bytes] : got.files) {
                        EXPECT_FALSE(is_temporary(name)) << name << " left\n" << got.console;
                    }
                    // A folder or a list that could not be opened: no file at all, and that told.
                    const auto got_files = report_by_file(got.console);
                    if (got_files.empty()) {
                        EXPECT_EQ(got.files, scene.inputs()) << got.console;
                        EXPECT_NE(got.console.find(c.reason), std::string::npos) << got.console;
                        continue;
                    }
                    // File by file, in the run's order: each as in the run without the fault until
                    // the first that fails, and every one from it on failed, told on one line.
                    ASSERT_EQ(got_files.size(), clean_files.size()) << got.console;
                    bool failed = false;
                    for (std::size_t i = 0; i < got_files.size(); ++i) {
                        const std::vector<std::string>& told = got_files[i];
                        failed = failed || told != clean_files[i];
                        if (!failed) continue;
                        ASSERT_EQ(told.size(), 1u) << got.console;
                        EXPECT_TRUE(told[0].starts_with("quillo: Unable to ")) << told[0];
                        EXPECT_TRUE(told[0].ends_with(c.reason)) << told[0];
                    }
                    EXPECT_TRUE(failed) << got.console;
                }
            }
        }
    }
}

// The command in the folder, through the calls given, the injection as the caller set it: its
// status, console and the folder after.
RunResult run_in(const TempDir& dir, const SystemCalls& calls, std::vector<const char*> argv) {
    RunEnd end = run_in_process(dir.path(), calls, std::move(argv));
    return {end.status, injection.console, contents(dir.path())};
}

// The steps of a run that decide when its new contents are durable, in order: "store" (a write
// to a file), "sync" (a syncfs), "flush" (an fdatasync), "link" and "rename"; "!" marks one that
// failed.
std::vector<std::string> steps;
int failing_sync = 0, failing_flush = 0;  // the nth call to fail with EIO, 0 for none
int syncs = 0, flushes = 0;

SystemCalls traced() {
    SystemCalls calls = injected;
    calls.writev = [](int fd, const iovec* pieces, int count) {
        if (!console_fd(fd)) steps.push_back("store");
        return fake_writev(fd, pieces, count);
    };
    calls.syncfs = [](int fd) {
        bool fail = ++syncs == failing_sync;
        steps.push_back(fail ? "sync!" : "sync");
        if (fail) errno = EIO;
        return fail ? -1 : real().syncfs(fd);
    };
    calls.fdatasync = [](int fd) {
        bool fail = ++flushes == failing_flush;
        steps.push_back(fail ? "flush!" : "flush");
        if (fail) errno = EIO;
        return fail ? -1 : real().fdatasync(fd);
    };
    calls.linkat = [](int a, const char* from, int b, const char* to, int flags) {
        steps.push_back("link");
        return fake_linkat(a, from, b, to, flags);
    };
    calls.renameat = [](int a, const char* from, int b, const char* to) {
        steps.push_back("rename");
        return fake_renameat(a, from, b, to);
    };
    return calls;
}

// A -b run over five files, one batch: every new content is stored and made durable (one syncfs)
// before any file of the batch takes its backup's name or its new content; where the syncfs
// fails, each file is flushed by itself before any publication, and a failed flush fails its
// file alone, which keeps its original and is told in its place in the report.
TEST(PosixFaults, ABatchIsDurableBeforeAnyOfItsFilesIsPublished) {
    struct Case {
        const char* what;
        int failing_sync, failing_flush;
        int flushes;             // fdatasync calls the run makes
        const char* unreplaced;  // the file that keeps its original, or ""
    };
    const Case cases[] = {{"one syncfs", 0, 0, 0, ""},
                          {"the syncfs fails", 1, 0, 5, ""},
                          {"the syncfs and the third flush fail", 1, 3, 5, "c.txt"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt", "e.txt"}) {
            dir.write(name, "old " + std::string(name));
        }
        injection = Injection{};
        steps.clear();
        syncs = flushes = 0;
        failing_sync = c.failing_sync;
        failing_flush = c.failing_flush;
        RunResult got = run_in(dir, traced(), {"quillo", "-b", "old:new", "*.txt"});
        auto first = [&](std::string_view step) {
            return std::find_if(steps.begin(), steps.end(),
                                [&](const std::string& s) { return s.starts_with(step); });
        };
        auto last_store = std::find(steps.rbegin(), steps.rend(), "store").base();
        auto published = std::min(first("link"), first("rename"));
        EXPECT_EQ(std::count(steps.begin(), steps.end(), "store"), 5);
        EXPECT_LE(last_store, first("sync"));
        EXPECT_EQ(std::count(steps.begin(), steps.end(), "sync") + (c.failing_sync ? 1 : 0), 1);
        EXPECT_EQ(flushes, c.flushes);
        // Nothing flushed after the first publication: each was durable before.
        EXPECT_TRUE(std::none_of(published, steps.end(), [](const std::string& s) {
            return s.starts_with("flush") || s.starts_with("sync");
        }));
        std::string expected;
        for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt", "e.txt"}) {
            std::string input = name, backup = input.substr(0, 4) + "0";
            expected += "\n ** " + input + " **";
            if (input == c.unreplaced) {
                expected += "\nquillo: Unable to replace " + input + ": Input/output error";
                EXPECT_EQ(got.files.at(input), "old " + input);
                EXPECT_EQ(got.files.count(backup), 0u);
                continue;
            }
            expected += "\nMade  1 change(s) in " + input + ", the original kept as " + backup;
            EXPECT_EQ(got.files.at(input), "new " + input);
            EXPECT_EQ(got.files.at(backup), "old " + input);
        }
        EXPECT_EQ(got.console, expected + "\n");
        EXPECT_EQ(got.status, *c.unreplaced ? 1 : 0);
        EXPECT_EQ(got.files.size(), 10u - (*c.unreplaced ? 1 : 0));
    }
}

// Another user of a world-writable folder renames the temporary away and plants a symbolic link
// under its name before the move: the link is never published, the input keeps its original, and
// the run fails.
bool steal(const char* from) {
    if (std::string_view(from).find(".quillo-") == std::string_view::npos ||
        fs::exists("stolen")) {
        return false;
    }
    real().renameat(AT_FDCWD, from, AT_FDCWD, "stolen");
    return ::symlink("/etc/passwd", from) == 0;
}

TEST(PosixFaults, ATemporaryReplacedByALinkIsNotPublished) {
    struct Case {
        const char* about;
        std::vector<const char*> argv;
        const char* message;
        bool unnamed;  // an unnamed temporary gets its name before the move too
    };
    const Case cases[] = {
        {"an output beside",
         {"quillo", "old:new", "notes.txt"},
         "quillo: Unable to write notes.tx0",
         false},
        {"in place", {"quillo", "-b", "old:new", "notes.txt"}, "notes.txt", true},
    };
    for (const Case& c : cases) {
        for (const Setting& setting : settings) {
            if (!c.unnamed && !setting.no_unnamed) continue;
            SCOPED_TRACE(std::string(c.about) + ", " + setting.name);
            TempDir dir;
            dir.write("notes.txt", "old");
            injection = Injection{};
            use(setting);
            SystemCalls calls = injected;
            // At the move, the swap happens first.
            calls.renameat2 = [](int a, const char* from, int b, const char* to, unsigned flags) {
                steal(from);
                return fake_renameat2(a, from, b, to, flags);
            };
            calls.renameat = [](int a, const char* from, int b, const char* to) {
                steal(from);
                return fake_renameat(a, from, b, to);
            };
            calls.linkat = [](int a, const char* from, int b, const char* to, int flags) {
                steal(from);
                return fake_linkat(a, from, b, to, flags);
            };
            RunResult end = run_in(dir, calls, c.argv);
            EXPECT_EQ(end.status, 1);
            EXPECT_NE(injection.console.find(c.message), std::string::npos) << injection.console;
            EXPECT_FALSE(fs::is_symlink(dir.path() / "notes.tx0"));
            EXPECT_FALSE(fs::is_symlink(dir.path() / "notes.txt"));
            EXPECT_EQ(dir.read("stolen"), "new");
            if (c.unnamed) {
                EXPECT_EQ(dir.read("notes.txt"), "old");
                EXPECT_FALSE(fs::exists(dir.path() / "notes.tx0"));
            }
        }
    }
}

// A kernel that links no file by its descriptor alone (before Linux 6.10, without the privilege
// to): each unnamed output is linked in by its path under /proc, beside and in place, and the
// descriptor is tried only once.
int descriptor_links = 0;

TEST(PosixFaults, AnUnnamedOutputIsLinkedByItsProcPathWhereTheDescriptorIsRefused) {
    for (std::vector<const char*> argv : {std::vector<const char*>{"quillo", "old:new", "*.txt"},
                                          {"quillo", "-b", "old:new", "*.txt"}}) {
        SCOPED_TRACE(argv[1]);
        TempDir dir;
        dir.write("a.txt", "old a");
        dir.write("b.txt", "old b");
        injection = Injection{};
        descriptor_links = 0;
        SystemCalls calls = injected;
        calls.linkat = [](int a, const char* from, int b, const char* to, int flags) {
            if ((flags & AT_EMPTY_PATH) != 0) {
                ++descriptor_links;
                errno = ENOENT;
                return -1;
            }
            return real().linkat(a, from, b, to, flags);
        };
        RunResult got = run_in(dir, calls, argv);
        EXPECT_EQ(got.status, 0) << got.console;
        EXPECT_EQ(descriptor_links, 1);
        std::map<std::string, std::string> expected = {
            {"a.txt", "old a"}, {"b.txt", "old b"}, {"a.tx0", "new a"}, {"b.tx0", "new b"}};
        if (argv[1] == std::string_view("-b")) {
            expected = {{"a.txt", "new a"}, {"b.txt", "new b"}, {"a.tx0", "old a"},
                        {"b.tx0", "old b"}};
        }
        EXPECT_EQ(got.files, expected);
    }
}

// The room is asked of the system once for many small files, but a file that the room last told
// (less what was written since) might not hold is never refused on that word: the system is
// asked again, and has made room meanwhile.
int room_asked = 0;

TEST(PosixFaults, AFileThatTheRoomLastToldMightNotHoldIsCheckedAfresh) {
    TempDir dir;
    dir.write("a.txt", "old a");
    dir.write("b.txt", "old " + std::string(100 * 1024, 'b'));
    dir.write("c.txt", "old c");
    dir.write("d.txt", "old d");
    injection = Injection{};
    room_asked = 0;
    SystemCalls calls = injected;
    calls.fstatvfs = [](int fd, struct statvfs* vfs) {
        int told = real().fstatvfs(fd, vfs);
        // 16 KiB at first, plenty after.
        vfs->f_frsize = 4096;
        vfs->f_bavail = room_asked++ == 0 ? 4 : 1u << 24;
        return told;
    };
    RunResult got = run_in(dir, calls, {"quillo", "old:new", "*.txt"});
    EXPECT_EQ(got.status, 0) << got.console;
    EXPECT_EQ(got.files.at("b.tx0"), "new " + std::string(100 * 1024, 'b'));
    EXPECT_EQ(got.files.count("d.tx0"), 1u);
    EXPECT_EQ(room_asked, 2);
}

// The inputs opened for reading during a run, by name, each time it opens one.
std::map<std::string, int> inputs_opened;

// A run over a tree passes over a file whose first block holds a NUL: that block is the one the
// rewrite reads, so each input is opened once, and a binary one leaves nothing made beside it.
TEST(PosixFaults, EachInputIsOpenedOnceAndABinaryOneMakesNothing) {
    const std::vector<std::vector<const char*>> runs = {
        {"quillo", "-s", "old:new", "*.txt"},
        {"quillo", "-b", "old:new", "*.txt"},
        {"quillo", "-n", "-b", "old:new", "*.txt"},
    };
    for (const auto& argv : runs) {
        SCOPED_TRACE(argv[1]);
        TempDir dir;
        dir.write("text.txt", "old text");
        dir.write("binary.txt", std::string("old\0binary", 10));
        injection = Injection{};
        inputs_opened.clear();
        SystemCalls calls = injected;
        calls.openat = [](int at, const char* name, int flags, mode_t mode) {
            if ((flags & O_ACCMODE) == O_RDONLY && std::string_view(name).ends_with(".txt")) {
                ++inputs_opened[name];
            }
            return fake_openat(at, name, flags, mode);
        };
        RunResult got = run_in(dir, calls, argv);
        EXPECT_EQ(got.status, 0) << got.console;
        EXPECT_EQ(inputs_opened, (std::map<std::string, int>{{"binary.txt", 1}, {"text.txt", 1}}));
        std::map<std::string, std::string> expected = {
            {"binary.txt", std::string("old\0binary", 10)}, {"text.txt", "old text"}};
        if (std::string_view(argv[1]) == "-s") expected["text.tx0"] = "new text";
        if (std::string_view(argv[1]) == "-b") {
            expected["text.txt"] = "new text";
            expected["text.tx0"] = "old text";
        }
        EXPECT_EQ(got.files, expected);
    }
}

// `quillo -b old:new notes.txt` in a fresh folder through the calls given: its status, console
// and the folder after.
RunResult run_in_place(const SystemCalls& calls) {
    TempDir dir;
    dir.write("notes.txt", "old");
    injection = Injection{};
    return run_in(dir, calls, {"quillo", "-b", "old:new", "notes.txt"});
}

// An editor's save: a new file renamed over notes.txt, once per run.
bool saved = false;
void save_over_input() {
    if (saved) return;
    saved = true;
    std::ofstream("editor.tmp", std::ios::binary) << "EDITOR";
    fs::rename("editor.tmp", "notes.txt");
}

// Another program saves a new notes.txt while -b rewrites the old one: whether before the backup
// link, just after it or right before the rename, the run refuses the file, leaves the save as
// it is under the name and keeps no backup.
TEST(PosixFaults, AnInputSavedOverDuringTheRunIsLeftAsItIs) {
    struct Case {
        const char* about;
        void (*hook)(SystemCalls&);
    };
    const Case cases[] = {
        {"while the new content is flushed",
         [](SystemCalls& c) {
             c.fdatasync = [](int fd) {
                 save_over_input();
                 return real().fdatasync(fd);
             };
         }},
        {"right before the backup link",
         [](SystemCalls& c) {
             c.linkat = [](int a, const char* from, int b, const char* to, int flags) {
                 if (std::string_view(to) == "notes.tx0") save_over_input();
                 return real().linkat(a, from, b, to, flags);
             };
         }},
        {"right after the backup link",
         [](SystemCalls& c) {
             c.linkat = [](int a, const char* from, int b, const char* to, int flags) {
                 int linked = real().linkat(a, from, b, to, flags);
                 if (std::string_view(to) == "notes.tx0") save_over_input();
                 return linked;
             };
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.about);
        saved = false;
        SystemCalls calls = injected;
        c.hook(calls);
        RunResult got = run_in_place(calls);
        EXPECT_TRUE(saved);
        EXPECT_EQ(got.status, 1);
        EXPECT_NE(got.console.find("notes.txt: It was changed during the run; left as it is"),
                  std::string::npos)
            << got.console;
        const std::map<std::string, std::string> left = {{"notes.txt", "EDITOR"}};
        EXPECT_EQ(got.files, left);
    }
}

// The input's name cannot be replaced and the backup's name cannot be removed again (a sticky
// folder another user owns): the run says what it left, and fails.
TEST(PosixFaults, ABackupThatCannotBeRemovedAgainIsTold) {
    SystemCalls calls = injected;
    calls.renameat = [](int, const char*, int, const char*) {
        errno = EPERM;
        return -1;
    };
    calls.unlinkat = [](int dir, const char* name, int flags) {
        if (std::string_view(name) != "notes.tx0") return real().unlinkat(dir, name, flags);
        errno = EPERM;
        return -1;
    };
    RunResult got = run_in_place(calls);
    EXPECT_EQ(got.status, 1);
    EXPECT_NE(
        got.console.find("quillo: Unable to replace notes.txt: Operation not permitted; unable to "
                         "remove notes.tx0: Operation not permitted"),
        std::string::npos)
        << got.console;
    const std::map<std::string, std::string> left = {{"notes.txt", "old"}, {"notes.tx0", "old"}};
    EXPECT_EQ(got.files, left);
}

// Under AddressSanitizer or ThreadSanitizer, whose memory keeps to no limit.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool sanitized_memory = true;
#elif defined(__has_feature)
constexpr bool sanitized_memory =
    __has_feature(address_sanitizer) || __has_feature(thread_sanitizer);
#else
constexpr bool sanitized_memory = false;
#endif

// A folder with more entries than memory holds: the listing gives up with the system's reason,
// the run goes on to its end and fails.
dirent* endless_readdir(DIR*) {
    static dirent entry;
    static unsigned long n = 0;
    entry.d_type = DT_REG;
    std::snprintf(entry.d_name, sizeof entry.d_name, "%0200lu.txt", n++);
    return &entry;
}

TEST(PosixFaults, AListingThatRunsOutOfMemoryIsToldAndFails) {
    if (sanitized_memory) GTEST_SKIP() << "the sanitizer's memory does not keep to a limit";
    TempDir dir;
    dir.write("a.txt", "old");
    int told[2];
    ASSERT_EQ(::pipe(told), 0);
    pid_t child = ::fork();
    if (child == 0) {
        ::close(told[0]);
        if (::chdir(dir.path().c_str()) != 0) ::_exit(127);
        // Room for what the process has now and a little more: the listing takes the rest.
        std::ifstream statm("/proc/self/statm");
        unsigned long pages = 0;
        statm >> pages;
        rlim_t limit = pages * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (64u << 20);
        rlimit room{limit, limit};
        if (::setrlimit(RLIMIT_AS, &room) != 0) ::_exit(126);
        injection = Injection{};
        SystemCalls calls = injected;
        calls.readdir = endless_readdir;
        platform::posix::system_calls() = calls;
        const char* argv[] = {"quillo", "old:new", "*.txt", nullptr};
        static quillo::Run run;
        static quillo::Workspace space;
        space.batches = false;
        int status = run_program(run, space, 3, argv).status;
        platform::posix::system_calls() = real();
        [[maybe_unused]] ssize_t sent =
            ::write(told[1], injection.console.data(), injection.console.size());
        ::_exit(status);
    }
    ::close(told[1]);
    std::string console;
    char buffer[4096];
    for (ssize_t n; (n = ::read(told[0], buffer, sizeof buffer)) > 0;) console.append(buffer, n);
    ::close(told[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 1) << console;
    EXPECT_NE(console.find("quillo: Unable to list "), std::string::npos) << console;
    EXPECT_NE(console.find(": Cannot allocate memory\n"), std::string::npos) << console;
    EXPECT_EQ(dir.names(), std::vector<std::string>{"a.txt"});
}

// A walk over a tree: top/ holding a/, b/ (with b/y/) and c/, a file in each.
void seed_tree(const TempDir& dir) {
    for (const char* folder : {"top/a", "top/b/y", "top/c"}) {
        fs::create_directories(dir.path() / folder);
        dir.write(std::string(folder) + "/f.txt", "old");
    }
}

// Every listing of a walk failed in turn at each of its reads: each run fails with the folder's
// name and reason, and rewrites nothing of what that listing would have given.
TEST(PosixWalk, AListingThatFailsAnywhereInTheWalkIsToldAndFailsTheRun) {
    injection = Injection{};
    {
        TempDir dir;
        seed_tree(dir);
        RunResult end = run_in(dir, injected, {"quillo", "-s", "old:new", "top/*.txt"});
        ASSERT_EQ(end.status, 0) << end.console;
    }
    const int reads = injection.count[call_place("readdir")];
    ASSERT_GE(reads, 5 * 4);  // ".", "..", an entry or two, and the end, in each of 5 folders
    for (int nth = 1; nth <= reads; ++nth) {
        SCOPED_TRACE("readdir " + std::to_string(nth));
        TempDir dir;
        seed_tree(dir);
        injection = Injection{};
        injection.aim({"readdir"}, nth, Fault::eio);
        RunResult end = run_in(dir, injected, {"quillo", "-s", "old:new", "top/*.txt"});
        ASSERT_TRUE(injection.hit);
        EXPECT_EQ(end.status, 1) << end.console;
        EXPECT_NE(end.console.find("quillo: Unable to list top/"), std::string::npos) << end.console;
        EXPECT_NE(end.console.find(": Input/output error\n"), std::string::npos) << end.console;
    }
}

// Another user who owns the tree that root walks moves a folder away and puts a link to a folder
// of root's in its place, and a link to root's file in place of a file, after the walk has listed
// them and at the last moment: just before the program opens each. The walk enters neither link,
// and nothing outside the tree is read or written. The swaps are made by the user `nobody`.
std::string walked_tree;

void swap_as_nobody(const char* name, const char* link) {
    pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(126);
        std::string path = walked_tree + "/" + name;
        bool swapped = ::rename(path.c_str(), (path + ".old").c_str()) == 0 &&
                       ::symlink(link, path.c_str()) == 0;
        ::_exit(swapped ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// The file swapped as it is opened, the folder as it is entered, whichever way it is opened.
int swaps = 0;
int swap_at_open(int at, const char* name, int flags, mode_t mode) {
    std::string_view n = name;
    if (swaps == 0 && n.ends_with("y.txt")) {
        ++swaps;
        swap_as_nobody("a/y.txt", "../../outside/secret.txt");
    }
    if (swaps == 1 && (flags & O_DIRECTORY) != 0 && (n == "sub" || n == "sub/")) {
        ++swaps;
        swap_as_nobody("sub", "../outside");
    }
    return fake_openat(at, name, flags, mode);
}

TEST(PosixWalk, AFolderAndAFileSwappedForLinksDuringTheWalkAreNeverFollowed) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to let the user nobody own the tree";
    TempDir dir;
    fs::permissions(dir.path(),
                    fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::create_directories(dir.path() / "outside");
    fs::permissions(dir.path() / "outside", fs::perms::owner_all);
    dir.write("outside/secret.txt", "old secret");
    fs::permissions(dir.path() / "outside/secret.txt",
                    fs::perms::owner_read | fs::perms::owner_write);
    for (const char* folder : {"tree/a", "tree/sub"}) fs::create_directories(dir.path() / folder);
    dir.write("tree/a/big.txt", "old big");
    dir.write("tree/a/y.txt", "old y");
    dir.write("tree/sub/x.txt", "old x");
    for (const char* path :
         {"tree", "tree/a", "tree/a/big.txt", "tree/a/y.txt", "tree/sub", "tree/sub/x.txt"}) {
        ASSERT_EQ(::chown((dir.path() / path).c_str(), 65534, 65534), 0);
    }
    walked_tree = (dir.path() / "tree").string();
    for (const char* in_place : {"-b", "-s"}) {
        SCOPED_TRACE(in_place);
        swaps = 0;
        injection = Injection{};
        SystemCalls calls = injected;
        calls.openat = swap_at_open;
        fs::path before = fs::current_path();
        fs::current_path(dir.path() / "tree");
        platform::posix::start_over();
        platform::posix::system_calls() = calls;
        std::vector<const char*> argv = {"quillo", "-s", "old:new", "*.txt", nullptr};
        if (in_place == std::string_view("-b")) argv.insert(argv.begin() + 1, "-b");
        static quillo::Run run;
        static quillo::Workspace space;
        space.batches = false;
        run = quillo::Run{};
        RunEnd end = run_program(run, space, static_cast<int>(argv.size() - 1), argv.data());
        platform::posix::system_calls() = real();
        fs::current_path(before);
        ASSERT_EQ(swaps, 2);
        EXPECT_EQ(end.status, 1) << injection.console;
        EXPECT_NE(injection.console.find(
                      "quillo: Unable to list sub/: Replaced by a symbolic link since it was listed\n"),
                  std::string::npos)
            << injection.console;
        EXPECT_NE(injection.console.find(
                      "quillo: Unable to open a/y.txt: Replaced by a symbolic link since it was listed\n"),
                  std::string::npos)
            << injection.console;
        EXPECT_EQ(dir.names("outside"), std::vector<std::string>{"secret.txt"});
        EXPECT_EQ(dir.read("outside/secret.txt"), "old secret");
        EXPECT_EQ(dir.read("tree/sub.old/x.txt"), "old x");
        EXPECT_EQ(dir.read("tree/a/big.txt"),
                  in_place == std::string_view("-b") ? "new big" : "old big");
        // The tree as it was, for the next round.
        fs::remove(dir.path() / "tree/sub");
        fs::rename(dir.path() / "tree/sub.old", dir.path() / "tree/sub");
        fs::remove(dir.path() / "tree/a/y.txt");
        fs::rename(dir.path() / "tree/a/y.txt.old", dir.path() / "tree/a/y.txt");
        EXPECT_EQ(dir.read("tree/a/y.txt"), "old y");
        dir.write("tree/a/big.txt", "old big");
        for (const std::string& name : dir.names("tree/a")) {
            if (name != "big.txt" && name != "y.txt") fs::remove(dir.path() / "tree/a" / name);
        }
    }
}

}  // namespace
}  // namespace quillo::test
