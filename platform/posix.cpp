// The platform services on POSIX systems (Linux and the BSDs): program paths mapped to host
// paths, every file step taken relative to its folder's open handle, files read ahead and
// written behind in large blocks, outputs moved into place without replacing anything, SIGINT as
// the break key, keys only from a terminal, and the code table in the glyphs of the terminal's
// character set.
#include <dirent.h>
#include <fcntl.h>
#include <langinfo.h>
#include <limits.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/uio.h>
#include <sys/utsname.h>
#include <sys/xattr.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/fs.h>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <clocale>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <system_error>
#include <thread>

#include "platform/blocks.h"
#include "platform/cp437.h"
#include "platform/listing.h"
#include "platform/platform.h"
#include "platform/posix_calls.h"

// The system calls, through the table that a test may change.
namespace platform::posix {
namespace {

int open_at(int dir, const char* name, int flags, mode_t mode) {
    return ::openat(dir, name, flags, mode);
}

int rename_at2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
#ifdef RENAME_NOREPLACE
    return ::renameat2(from_dir, from, to_dir, to, flags);
#else
    (void)from_dir, (void)from, (void)to_dir, (void)to, (void)flags;
    errno = ENOSYS;
    return -1;
#endif
}

int allocate(int fd, int mode, off_t offset, off_t length) {
#ifdef FALLOC_FL_KEEP_SIZE
    return ::fallocate(fd, mode, offset, length);
#else
    (void)fd, (void)mode, (void)offset, (void)length;
    errno = EOPNOTSUPP;
    return -1;
#endif
}

int sync_file_system(int fd) {
#ifdef __linux__
    return ::syncfs(fd);
#else
    (void)fd;
    errno = ENOSYS;
    return -1;
#endif
}

int clone_whole(int to, int from) {
#ifdef FICLONE
    return ::ioctl(to, FICLONE, from);
#else
    (void)to, (void)from;
    errno = EOPNOTSUPP;
    return -1;
#endif
}

constexpr SystemCalls real_calls{open_at,    ::read,     ::write,     ::writev,    ::close,
                                 ::fstat,    ::fstatat,  allocate,    ::ftruncate, ::fchown,
                                 ::fchmod,   ::fstatvfs, rename_at2,  ::renameat,  ::linkat,
                                 ::unlinkat, ::fdopendir, ::readdir,  ::closedir,  ::faccessat,
                                 ::fdatasync, ::flistxattr, ::fgetxattr, ::fsetxattr,
                                 ::fremovexattr, sync_file_system, ::lseek, clone_whole};
SystemCalls calls = real_calls;

}  // namespace

SystemCalls& system_calls() { return calls; }
const SystemCalls& real_system_calls() { return real_calls; }

}  // namespace platform::posix

namespace platform {
namespace {

posix::SystemCalls& sys = posix::calls;

#ifdef O_PATH
constexpr int folder_flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int folder_flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif
#ifndef RENAME_NOREPLACE
constexpr unsigned RENAME_NOREPLACE = 1;
#endif

// The reason of the latest failure, taken where it happened: errno itself is changed by the
// cleanup calls after it. `own().own_reason`, when set, is a reason of ours where the system has none.
// Why a store fell short: the system's error, or a reason of ours; neither when it did not.
struct StoreFailure {
    int error = 0;
    const char* reason = nullptr;

    bool failed() const { return error != 0 || reason != nullptr; }
};

class Helper;
struct Descriptor;

// What the file steps of one thread share: the reason of its latest failure, its open files and
// the helper that stores their blocks behind it. Each thread that reads or writes files has its
// own (a worker of a run over many files too); the helper takes on the one whose blocks it
// takes turns at.
struct ThreadFiles {
    int last_error = 0;
    const char* own_reason = nullptr;
    bool stored_behind = false;  // a store was handed to the helper rather than made at once
    StoreFailure failure_at_once;
    std::uint64_t files_written = 0;  // handed over to be stored, whether stored yet or not
    Helper* helper = nullptr;
    BlockFiles<int, Descriptor>* files = nullptr;
};
thread_local ThreadFiles own_files;
thread_local ThreadFiles* taken_on = nullptr;
ThreadFiles& own() { return taken_on ? *taken_on : own_files; }

template <class T>
T failing(T result) {
    own().last_error = errno;
    own().own_reason = nullptr;
    return result;
}

template <class T>
T failing(T result, const char* reason) {
    own().own_reason = reason;
    return result;
}

// Set by the first Ctrl-C (SIGINT), for the run to stop at its next check, on whichever thread
// takes the step then (lock-free, so that the handler may set it).
std::atomic<int> break_flag{0};
static_assert(std::atomic<int>::is_always_lock_free);

// Stores the pieces whole in one system call while it takes them whole, the rest resumed where it
// stopped; touches nothing but the descriptor, so that it can run on the store thread.
StoreFailure store_pieces(int fd, const Piece* pieces, std::size_t count) {
    std::array<iovec, most_pieces> vectors;
    while (count > 0) {
        std::size_t n = std::min(count, vectors.size());
        for (std::size_t i = 0; i < n; ++i) {
            vectors[i] = {const_cast<unsigned char*>(pieces[i].bytes), pieces[i].size};
        }
        ssize_t written = sys.writev(fd, vectors.data(), static_cast<int>(n));
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) return {errno, nullptr};
        if (written == 0) return {0, "Nothing could be written"};
        auto left = static_cast<std::size_t>(written);
        std::size_t whole = 0;
        while (whole < n && left >= pieces[whole].size) left -= pieces[whole++].size;
        if (whole < n) {
            // Short: the rest of the piece it stopped in, alone, before the pieces after it.
            Piece rest{pieces[whole].bytes + left, pieces[whole].size - left};
            if (StoreFailure f = store_pieces(fd, &rest, 1); f.failed()) return f;
            ++whole;
        }
        pieces += whole;
        count -= whole;
    }
    return {};
}

// Notes a store's failure as the latest, on the program's own thread.
bool stored(StoreFailure f) {
    if (!f.failed()) return true;
    if (f.reason != nullptr) return failing(false, f.reason);
    errno = f.error;
    return failing(false);
}

// The steps of an input's blocks as the program's thread and the helper share them (take_turns).
struct Relay {
    File input;
    BlockStep step;
    ThreadFiles* owner;  // the file steps of the thread whose input it is
    std::atomic<std::uint64_t> read{0};   // blocks read so far
    std::atomic<std::uint64_t> taken{0};  // blocks whose step has ended
    std::atomic<std::uint64_t> blocks{~std::uint64_t{0}};  // how many, once the last is read
    std::atomic<bool> stopped{false};     // the last step has ended
    std::atomic<bool> helper_out{false};  // the helper has left its turns
    std::size_t keep = 0;                 // bytes of the block taken last kept for the next
};
void take_turns(Relay& relay, int worker);

// The second thread: it stores an output's blocks while the program reads and rewrites the
// next, and it takes turns with the program's thread at the blocks of a large input. One store
// at a time is under way: asked of whichever thread waits (or made by the one that asked, when
// it has to wait for it itself), or held by the thread that composed it, to be made once it has
// handed on its turn. Each side first watches for the other a little while, about as long as a
// block takes, before it sleeps: waking a sleeping thread for every block costs more than the
// overlap gains. It takes no signal: they all go to the program's thread, whose handler may then
// end the process with the store unfinished (an output that is never published).
class Helper {
public:
    // False when no thread could be started; the caller then stores the pieces itself.
    bool start(int fd, const Piece* pieces, std::size_t count) {
        if (!running_ && !launch()) return false;
        take(fd, pieces, count, State::asked);
        changed();
        return true;
    }
    void hold(int fd, const Piece* pieces, std::size_t count) {
        take(fd, pieces, count, State::held);
    }
    // Makes the store held by this thread.
    void store_held() { serve(); }
    // Waits for the store under way, never one this thread holds.
    StoreFailure finish() {
        wait_serving([this] { return state_.load(std::memory_order_acquire) == State::idle; });
        std::lock_guard lock(mutex_);
        return failure_;
    }
    // Gives the helper its turns at the relay's blocks; false when no thread could be started.
    bool relay(Relay& r) {
        if (!running_ && !launch()) return false;
        relay_.store(&r, std::memory_order_release);
        changed();
        return true;
    }
    // Waits until `ready()`, making the stores asked meanwhile.
    template <class Ready>
    void wait_serving(Ready ready) {
        for (;;) {
            for (int i = 0; i < watches && !ready() && !asked(); ++i) {
#if defined(__x86_64__) || defined(__i386__)
                __builtin_ia32_pause();
#endif
            }
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return asked() || ready(); });
            if (!asked()) return;
            state_.store(State::storing, std::memory_order_relaxed);
            lock.unlock();
            serve();
        }
    }
    // Wakes the other side after a change it may be waiting for.
    void changed() {
        { std::lock_guard lock(mutex_); }
        changed_.notify_all();
    }

private:
    enum class State { idle, asked, storing, held };
    static constexpr int watches = 20000;
    bool asked() const { return state_.load(std::memory_order_acquire) == State::asked; }
    void take(int fd, const Piece* pieces, std::size_t count, State state) {
        std::lock_guard lock(mutex_);
        fd_ = fd;
        std::copy(pieces, pieces + count, pieces_.begin());
        count_ = count;
        state_.store(state, std::memory_order_release);
    }
    void serve() {
        StoreFailure f = store_pieces(fd_, pieces_.data(), count_);
        {
            std::lock_guard lock(mutex_);
            failure_ = f;
            state_.store(State::idle, std::memory_order_release);
        }
        changed_.notify_all();
    }
    bool launch() {
        sigset_t all, before;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &before);
        try {
            std::thread([this] { run(); }).detach();
            running_ = true;
        } catch (const std::system_error&) {
        }
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
        return running_;
    }
    [[noreturn]] void run() {
        for (;;) {
            Relay* r = nullptr;
            wait_serving([&] { return (r = relay_.load(std::memory_order_acquire)) != nullptr; });
            relay_.store(nullptr, std::memory_order_relaxed);
            taken_on = r->owner;
            take_turns(*r, 1);
            taken_on = nullptr;
            r->helper_out.store(true, std::memory_order_release);
            changed();
        }
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    std::atomic<State> state_{State::idle};
    std::atomic<Relay*> relay_{nullptr};
    bool running_ = false;
    int fd_ = -1;
    std::array<Piece, most_pieces> pieces_{};
    std::size_t count_ = 0;
    StoreFailure failure_;
};
// Never destroyed: its thread still waits on it while the process exits.
// Each thread that writes outputs has its own, made as it first stores; never destroyed, as
// its thread still waits on it while the process exits.
Helper& helper() {
    if (own().helper == nullptr) own().helper = new Helper;
    return *own().helper;
}


void count_written(const Piece* pieces, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) own().files_written += pieces[i].size;
}

// Whole reads and writes on a descriptor, resumed after a signal; a failure notes its reason.
// A read that the user's break cut short (one waiting on a terminal or an idle pipe) fails
// instead, so that the break is seen at once.
struct Descriptor {
    static constexpr bool stores_behind = true;
    static void start_store(int fd, const Piece* pieces, std::size_t count) {
        count_written(pieces, count);
        own().stored_behind = helper().start(fd, pieces, count);
        if (!own().stored_behind) own().failure_at_once = store_pieces(fd, pieces, count);
    }
    static void hold_store(int fd, const Piece* pieces, std::size_t count) {
        count_written(pieces, count);
        helper().hold(fd, pieces, count);
        own().stored_behind = true;
    }
    static bool finish_store() {
        return stored(own().stored_behind ? helper().finish() : own().failure_at_once);
    }
    static std::int64_t read(int fd, unsigned char* into, std::size_t count) {
        std::int64_t n = read_unnoted(fd, into, count);
        return n >= 0 ? n : failing(-1);
    }
    // The same with a failure's reason left in errno, for a thread that may not note it.
    static std::int64_t read_unnoted(int fd, unsigned char* into, std::size_t count) {
        for (;;) {
            // A break that came while no read waited would leave a read on a pipe or a terminal
            // waiting for good: it returns as if the break had come during it. A regular file's
            // read never waits, and the run stops at its next check between blocks.
            if (break_flag != 0 && waits_for_a_writer(fd)) {
                errno = EINTR;
                return -1;
            }
            ssize_t n = sys.read(fd, into, count);
            if (n >= 0 || errno != EINTR || break_flag != 0) return n;
        }
    }
    static bool waits_for_a_writer(int fd) {
        struct stat st {};
        return sys.fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISBLK(st.st_mode));
    }
    static bool write_all(int fd, const unsigned char* bytes, std::size_t count) {
        while (count > 0) {
            ssize_t n = sys.write(fd, bytes, count);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return failing(false);
            if (n == 0) return failing(false, "Nothing could be written");
            bytes += n;
            count -= static_cast<std::size_t>(n);
        }
        return true;
    }
    static bool write_pieces(int fd, const Piece* pieces, std::size_t count) {
        count_written(pieces, count);
        return stored(store_pieces(fd, pieces, count));
    }
    static bool skip(int fd, std::uint64_t count) {
        return sys.lseek(fd, static_cast<off_t>(count), SEEK_CUR) >= 0 || failing(false);
    }
};

// Each thread's open files, made as it first opens one: its blocks take memory only as they are
// used, and a worker's are given back as it ends.
using OpenFiles = BlockFiles<int, Descriptor>;
OpenFiles& files() {
    thread_local std::unique_ptr<OpenFiles> held;
    if (own().files == nullptr) {
        held.reset(new OpenFiles);
        own().files = held.get();
    }
    return *own().files;
}
using Slot = BlockFiles<int, Descriptor>::Slot;

// An input as it was opened, by file id: what its fstat told, from which an output is made and
// against which the input is looked at again before the output takes a name, and where it stands.
struct InputFacts {
    struct stat st {};
    std::string folder;  // as the host names it, "" for the current one
    std::string name;
};
thread_local std::array<InputFacts, 9> input_facts;

// The temporary that an output is being written under, until it is moved to its name or
// removed: its folder's handle, its name there, and the file itself. A signal that ends the
// process removes it first. The ending signals are held while it is recorded and forgotten, so
// the handler never sees half a record. Where the file system can, the output is an unnamed file
// (O_TMPFILE) that the move links in: until then no name shows it, and it goes with the process
// however that ends. Its descriptor then stays open past close until the move or removal.
struct PendingOutput {
    int folder = -1;
    std::string folder_text;  // the folder as the host names it, "" for the current one
    char name[NAME_MAX + 1] = {};  // the name it has, or would be given by publish_with_backup
    bool unnamed = false;
    int file = -1;
    dev_t device = 0;
    ino_t inode = 0;
    std::uint64_t reserved = 0;  // bytes the disk holds for it beyond what is written
    // The input it is made from, as that was opened, and a descriptor of it from which the
    // output takes the input's metadata as it is published.
    InputFacts input;
    int input_file = -1;
    bool closed = false;   // its bytes are all written and its file closed
    bool durable = false;  // make_durable put its content on the disk
    int sync_error = 0;    // why make_durable could not
};
thread_local PendingOutput pending;
thread_local volatile sig_atomic_t pending_valid = 0;

// Complete temporaries that wait for their publication while further outputs are written, so
// that a batch of them is made durable together: each a record as the pending output's, with its
// folder's handle its own. One is taken back as the pending output to be published or removed.
constexpr std::size_t most_waiting = 255;
thread_local std::array<PendingOutput, most_waiting> waiting;
thread_local std::array<volatile sig_atomic_t, most_waiting> waiting_valid{};

// The outputs of every thread that writes them, for a signal that ends the process: each
// thread's are put here as it first makes one, and taken away as it ends.
struct ThreadOutputs {
    PendingOutput* pending;
    volatile sig_atomic_t* pending_valid;
    std::array<PendingOutput, most_waiting>* waiting;
    std::array<volatile sig_atomic_t, most_waiting>* waiting_valid;
};
constexpr std::size_t most_threads = 64;
std::array<std::atomic<ThreadOutputs*>, most_threads> thread_outputs{};

struct OutputsNoted {
    ThreadOutputs outputs{&pending, &pending_valid, &waiting, &waiting_valid};
    std::size_t place = most_threads;
    OutputsNoted() {
        for (std::size_t i = 0; i < most_threads; ++i) {
            ThreadOutputs* none = nullptr;
            if (thread_outputs[i].compare_exchange_strong(none, &outputs)) {
                place = i;
                return;
            }
        }
    }
    ~OutputsNoted() {
        if (place < most_threads) thread_outputs[place].store(nullptr);
    }
};
void note_thread_outputs() { thread_local OutputsNoted noted; }

// The signals that end the process are held back while a temporary is recorded or moved: one
// that comes meanwhile is only noted, and ends the process as the last hold is let go. Holding
// costs no system call, as a file's steps take it several times.
std::atomic<int> holds{0};
std::atomic<int> held_signal{0};
void end_by_signal(int signal);

struct SignalsHeld {
    SignalsHeld() {
        ++holds;
    }
    ~SignalsHeld() {
        if (--holds == 0 && held_signal != 0) end_by_signal(held_signal);
    }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;
};

// A program path in host form: a drive letter and ':' at the start name the one file system
// ("C:\rest" is "/rest", "B:REPORT.DOC" is "REPORT.DOC"); in what is left, when it holds no
// separator, the text up to its last ':' names a directory ("old:new" is "old:/new"). A '\' is
// a character of a name, as the system holds it.
std::string host_path(std::string_view p) {
    if (p.size() >= 2 && p[1] == ':' && ((p[0] | 0x20) >= 'a' && (p[0] | 0x20) <= 'z')) {
        p.remove_prefix(2);
    }
    std::string host;
    std::size_t colon = p.rfind(':');
    if (colon != std::string_view::npos && p.find('/') == std::string_view::npos) {
        host.assign(p.substr(0, colon + 1)).push_back('/');
        p.remove_prefix(colon + 1);
    }
    host.append(p);
    return host;
}

// A host path split into its folder (up to and with its last '/', "" for the current folder)
// and the name in it.
struct HostName {
    std::string folder;
    std::string name;
};

HostName split_host(const char* path) {
    std::string host = host_path(path);
    std::size_t slash = host.rfind('/');
    if (slash == std::string::npos) return {"", host};
    return {host.substr(0, slash + 1), host.substr(slash + 1)};
}

// The folder of the latest listing, held open: its entries are opened relative to it, so they
// are those it listed and their paths need not fit the system's limit whole.
struct ListedFolder {
    std::string text;
    int fd = -1;
};
thread_local ListedFolder listed;

// Closes the pending output's folder handle, unless the listed folder still shares it.
void close_pending_folder() {
    if (pending.folder >= 0 && pending.folder != listed.fd) sys.close(pending.folder);
    pending.folder = -1;
}

// Gives up the listed folder's handle; one that the pending output shares stays open for it,
// which then closes it as its own.
void let_go_of_listed() {
    if (listed.fd >= 0 && listed.fd != pending.folder) sys.close(listed.fd);
    listed.fd = -1;
}

// The folder that the operations before looked in last, held open: a list of names in one folder
// looks each up, opens and notes it there, and the folder is opened once for all of them. It is
// replaced only while no operation uses it.
thread_local ListedFolder recent;
thread_local int recent_users = 0;

void let_go_of_recent() {
    if (recent.fd >= 0) sys.close(recent.fd);
    recent = {};
}

// The walk's folders are held by the program's thread and used by the run's others too: each
// step that finds, holds or gives one back takes this lock. A folder found stays where it is
// while a file keeps it (the walk's thread alone gives it back otherwise).
std::mutex held_lock;

// Set on the thread that walks (the one that holds the folders).
thread_local bool walks = false;

// The walk's folder of the path, for one operation: on another thread only one that a file
// keeps, and kept for the operation too (`kept` is then its id, to let go of with let_go_of_folder).
HeldFolder* held_folder_at(const std::string& text, std::int32_t& kept) {
    std::lock_guard lock(held_lock);
    if (walks) return held_at(text);
    std::deque<HeldFolder>& folders = held_folders();
    for (std::size_t i = folders.size(); i-- > 0;) {
        HeldFolder& f = folders[i];
        if (!f.taken || f.keepers == 0 || f.path != text) continue;
        ++f.keepers;
        kept = static_cast<std::int32_t>(i + 1);
        return &f;
    }
    return nullptr;
}

// A folder's handle for the steps of one operation: the listed folder's, the pending output's,
// the recent one's, or one opened for it (kept as the recent one where it can be).
class FolderRef {
public:
    explicit FolderRef(const std::string& text) {
        if (HeldFolder* folder = held_folder_at(text, kept_)) {
            fd_ = static_cast<int>(folder->handle);
            walked_ = folder;
        } else if (listed.fd >= 0 && text == listed.text) {
            fd_ = listed.fd;
        } else if (pending_valid != 0 && text == pending.folder_text) {
            fd_ = pending.folder;
        } else if (recent.fd >= 0 && text == recent.text) {
            fd_ = recent.fd;
            using_recent_ = true;
            ++recent_users;
        } else {
            fd_ = sys.openat(AT_FDCWD, text.empty() ? "." : text.c_str(), folder_flags, 0);
            if (fd_ < 0) {
                failing(0);
                return;
            }
            if (recent_users > 0) {
                owned_ = true;
                return;
            }
            let_go_of_recent();
            recent = {text, fd_};
            using_recent_ = true;
            ++recent_users;
        }
    }
    ~FolderRef() {
        if (owned_) sys.close(fd_);
        if (using_recent_) --recent_users;
        let_go_of_folder(kept_);
    }
    FolderRef(const FolderRef&) = delete;
    FolderRef& operator=(const FolderRef&) = delete;
    int fd() const { return fd_; }
    // The walk's folder whose handle this is, or null.
    const HeldFolder* walked() const { return walked_; }
    // A handle for the pending output's record, which outlives this operation: the listed
    // folder's is shared with it (see let_go_of_listed), any other is its own; -1 when none could
    // be had.
    int take() {
        if (owned_) {
            owned_ = false;
            return fd_;
        }
        if (fd_ >= 0 && fd_ == listed.fd) return fd_;
        int copy = fd_ < 0 ? -1 : ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
        return copy < 0 ? failing(-1) : copy;
    }

private:
    int fd_ = -1;
    bool owned_ = false;
    bool using_recent_ = false;
    const HeldFolder* walked_ = nullptr;
    std::int32_t kept_ = 0;
};

// A file or folder of a walk whose name a link has taken since its folder was listed.
const char* const replaced_by_link = "Replaced by a symbolic link since it was listed";

File take_slot(int fd, bool writing) {
    File file = files().take(fd, writing);
    if (file.id == 0) {
        sys.close(fd);
        failing(0, "Too many open files");
    }
    return file;
}

void release(Slot& s) {
    files().finish_store();  // the descriptor may be in a store under way
    sys.close(s.handle);
    files().release(s);
}

bool missing(int error) { return error == ENOENT || error == ENOTDIR; }

enum class Identity { same, other, unknown };

// Whether the entry under the name in the folder is the file with this device and inode:
// unknown when it cannot be looked at (gone is another).
Identity identity(int folder, const char* name, dev_t device, ino_t inode) {
    struct stat st;
    if (sys.fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT ? Identity::other : Identity::unknown;
    }
    return st.st_dev == device && st.st_ino == inode ? Identity::same : Identity::other;
}

}  // namespace

PathLimits path_limits() {
#ifdef PATH_MAX
    constexpr std::size_t longest = std::min<std::size_t>(PATH_MAX - 1, path_room);
#else
    constexpr std::size_t longest = path_room;
#endif
    return {longest, longest, longest, longest, false, NameRules::shell, '/'};
}

std::string_view separators() { return "/"; }

Opened open_for_reading(const char* path, File& file) {
    HostName host = split_host(path);
    FolderRef folder(host.folder);
    if (folder.fd() < 0) return missing(own().last_error) ? Opened::does_not_exist : Opened::failed;
    // In a walk's folder, a name that its listing gave as no link is opened as no link.
    bool no_link = folder.walked() != nullptr &&
                   listed_kind(*folder.walked(), host.name, EntryKind::file) != EntryKind::link;
    // O_NONBLOCK keeps a FIFO from blocking the open; it is refused just below.
    int fd =
        sys.openat(folder.fd(), host.name.c_str(),
                   O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC | (no_link ? O_NOFOLLOW : 0), 0);
    struct stat st;
    if (fd < 0) {
        failing(0);
        if (no_link && own().last_error == ELOOP) return failing(Opened::failed, replaced_by_link);
        if (missing(own().last_error)) return Opened::does_not_exist;
        // A directory or a device that refuses to open is no file, whatever the refusal.
        int error = own().last_error;
        bool no_file = sys.fstatat(folder.fd(), host.name.c_str(), &st, 0) == 0 &&
                       !S_ISREG(st.st_mode);
        own().last_error = error;
        return no_file ? Opened::not_a_file : Opened::failed;
    }
    if (sys.fstat(fd, &st) != 0) {
        failing(0);
        sys.close(fd);
        return Opened::failed;
    }
    if (!S_ISREG(st.st_mode)) {
        sys.close(fd);
        return Opened::not_a_file;
    }
    // Only O_NONBLOCK among the flags it was opened with is one that F_SETFL changes.
    ::fcntl(fd, F_SETFL, O_RDONLY);
#ifdef POSIX_FADV_SEQUENTIAL
    // Read start to end once: the system may read further ahead. A file that one block holds is
    // read in one call, with nothing ahead to read.
    if (st.st_size > static_cast<off_t>(io_block)) ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
    file = take_slot(fd, false);
    if (file.id == 0) return Opened::failed;
    // A length of 0 may be no length at all (files under /proc): such a file is read to a read
    // that gives nothing.
    if (st.st_size > 0) {
        Slot* s = files().find(file);
        s->end_known = true;
        s->to_end = static_cast<std::uint64_t>(st.st_size);
    }
    input_facts[static_cast<std::size_t>(file.id)] = {st, std::move(host.folder),
                                                      std::move(host.name)};
    return Opened::opened;
}

namespace {

EntryKind kind_of_mode(mode_t mode) {
    if (S_ISLNK(mode)) return EntryKind::link;
    if (S_ISDIR(mode)) return EntryKind::folder;
    return S_ISREG(mode) ? EntryKind::file : EntryKind::other;
}

// The files the run took or made, by device and inode.
// The files the run took or made, by device and inode; the run's threads note them in turn.
std::set<std::pair<dev_t, ino_t>> files_taken;
std::mutex files_taken_lock;

bool note_taken(dev_t device, ino_t inode) {
    std::lock_guard lock(files_taken_lock);
    try {
        return files_taken.insert({device, inode}).second;
    } catch (const std::bad_alloc&) {
        return true;
    }
}

}  // namespace

NameState name_state(const char* path, EntryKind* kind) {
    HostName host = split_host(path);
    FolderRef folder(host.folder);
    // A missing folder on the path is free too: making the file there then fails.
    if (folder.fd() < 0) return missing(own().last_error) ? NameState::free : NameState::failed;
    struct stat st;
    if (sys.fstatat(folder.fd(), host.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (kind) *kind = kind_of_mode(st.st_mode);
        return NameState::taken;
    }
    return missing(errno) ? NameState::free : failing(NameState::failed);
}

bool first_time(const char* path) {
    HostName host = split_host(path);
    FolderRef folder(host.folder);
    struct stat st;
    if (folder.fd() < 0 || sys.fstatat(folder.fd(), host.name.c_str(), &st, 0) != 0) return true;
    return note_taken(st.st_dev, st.st_ino);
}

namespace {

// Reserves room on the disk for an output as long as its input, where the file system can, past
// the output's end: the system then maps the pages written into room it holds already, which
// costs it less than reserving room for each page as it comes. Only for an input of more than
// one block: a smaller output gains nothing, and the reserving and trimming cost two calls.
// Gives the bytes reserved, which trim_room then gives back where the output did not use them.
std::uint64_t reserve_room(int fd, off_t length) {
    if (length <= static_cast<off_t>(io_block)) return 0;
#ifdef FALLOC_FL_KEEP_SIZE
    struct stat st;
    if (sys.fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, length) == 0 && sys.fstat(fd, &st) == 0) {
        return static_cast<std::uint64_t>(st.st_blocks) * 512;
    }
#else
    (void)fd;
#endif
    return 0;
}

// Gives back the room past the output's end; where it cannot, the room stays with the file.
void trim_room(int fd) {
    struct stat st;
    if (sys.fstat(fd, &st) == 0) sys.ftruncate(fd, st.st_size);
}

// Notes the new output's identity for the move. It is made with its input's owner bits alone:
// nobody else can open it while it is written, and it takes the rest of the input's metadata as
// it is published (take_input_metadata).
bool note_identity(int fd) {
    struct stat st;
    if (sys.fstat(fd, &st) != 0) return failing(false);
    pending.device = st.st_dev;
    pending.inode = st.st_ino;
    return true;
}

// Forgets the pending output; its folder's handle is closed. Called with the signals held.
void forget_pending() {
    pending_valid = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    close_pending_folder();
    if (pending.file >= 0) sys.close(pending.file);
    pending.file = -1;
    if (pending.input_file >= 0) sys.close(pending.input_file);
    pending.input_file = -1;
    pending.unnamed = false;
    pending.closed = pending.durable = false;
    pending.sync_error = 0;
}

// True where an unnamed file can be linked in by the path of its descriptor under /proc.
bool unnamed_files_linkable() {
    static const bool linkable = ::access("/proc/self/fd", X_OK) == 0;
    return linkable;
}

// Gives the open unnamed file `fd` the name `to` in the folder, failing on any existing entry:
// by the descriptor itself where the kernel lets a process link a file it opened (Linux 6.10 on,
// or with the privilege to), else by the path that names the descriptor under /proc, which costs
// the kernel a walk of that path. An older kernel refuses the first with ENOENT, and is then
// asked the second way only.
thread_local bool link_by_descriptor = true;

int link_unnamed_file(int fd, int to_dir, const char* to) {
#ifdef AT_EMPTY_PATH
    if (link_by_descriptor) {
        if (sys.linkat(fd, "", to_dir, to, AT_EMPTY_PATH) == 0) return 0;
        if (errno != ENOENT) return -1;
    }
#endif
    std::array<char, 32> path{};
    std::snprintf(path.data(), path.size(), "/proc/self/fd/%d", fd);
    int linked = sys.linkat(AT_FDCWD, path.data(), to_dir, to, AT_SYMLINK_FOLLOW);
#ifdef AT_EMPTY_PATH
    if (linked == 0) link_by_descriptor = false;
#endif
    return linked;
}

// Makes the output an unnamed file in the folder and records it; -1 where the file system
// cannot (errno then tells whether it failed otherwise).
int create_unnamed(int folder, const std::string& name, mode_t mode) {
#ifdef O_TMPFILE
    if (!unnamed_files_linkable()) return -1;
    int fd = sys.openat(folder, ".", O_WRONLY | O_TMPFILE | O_NOCTTY | O_CLOEXEC, mode);
    if (fd < 0) return -1;
    // No signal need be held: until the record counts, a signal that ends the process sees
    // nothing, and an unnamed file leaves nothing behind either way.
    std::memcpy(pending.name, name.c_str(), name.size() + 1);
    pending.file = fd;
    pending.unnamed = true;
    pending.device = 0;
    pending.inode = 0;
    pending.reserved = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    pending_valid = 1;
    return fd;
#else
    (void)folder, (void)name, (void)mode;
    errno = EOPNOTSUPP;
    return -1;
#endif
}

// Where the file system or the kernel has no unnamed files.
bool no_unnamed_files(int error) {
    return error == EOPNOTSUPP || error == EISDIR || error == EINVAL || error == ENOSYS;
}

// Creates the temporary `name` exclusively in the folder and records it for removal before a
// signal can end the process. Gives the descriptor, or -1 with errno (EEXIST when taken).
int create_recorded(int folder, const std::string& name, mode_t mode) {
    SignalsHeld held;
    // O_EXCL: a new file of our own; anything under the name, a link even, is left alone.
    int fd = sys.openat(folder, name.c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return -1;
    std::memcpy(pending.name, name.c_str(), name.size() + 1);
    pending.file = fd;
    pending.device = 0;
    pending.inode = 0;
    pending.reserved = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);  // the record is whole before it counts
    pending_valid = 1;
    return fd;
}

// Removes the pending temporary, if the entry under its name is still the file made.
bool remove_pending() {
    SignalsHeld held;
    if (pending.unnamed) {
        forget_pending();
        return true;
    }
    // What stands there now may be another's: it stays. One that cannot be looked at is taken
    // for the temporary, and so is any entry before the file made could be looked at.
    bool known = pending.device != 0 || pending.inode != 0;
    bool removed =
        (known && identity(pending.folder, pending.name, pending.device, pending.inode) ==
                      Identity::other) ||
        sys.unlinkat(pending.folder, pending.name, 0) == 0 || failing(false);
    if (removed) forget_pending();
    return removed;
}

// Moves the pending output, complete and closed, among those that wait for their publication;
// false when it is not complete, when none of their places is free, or when its folder's handle,
// shared with the listed folder, cannot be had for it alone.
// Gives the pending output a folder's handle of its own, where it shares the listed folder's, so
// that it can wait; false when none can be had.
bool own_folder() {
    if (pending.folder != listed.fd) return true;
    int own = ::fcntl(pending.folder, F_DUPFD_CLOEXEC, 0);
    if (own < 0) return false;
    pending.folder = own;
    return true;
}

bool park_pending() {
    if (pending_valid == 0 || !pending.closed) return false;
    std::size_t free = 0;
    while (free < most_waiting && waiting_valid[free] != 0) ++free;
    if (free == most_waiting || !own_folder()) return false;
    SignalsHeld held;
    waiting[free] = std::move(pending);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    waiting_valid[free] = 1;
    pending_valid = 0;
    pending.folder = pending.file = pending.input_file = -1;
    return true;
}

// The waiting output under the name, or -1.
int waiting_place(const std::string& folder, const std::string& name) {
    for (std::size_t i = 0; i < most_waiting; ++i) {
        if (waiting_valid[i] != 0 && waiting[i].folder_text == folder && waiting[i].name == name) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// Makes the temporary under the name the pending output, taking it back from those that wait
// (the pending one, complete, waits in its place); false when it is neither.
bool take_pending(const std::string& folder, const std::string& name) {
    if (pending_valid != 0 && pending.folder_text == folder && pending.name == name) return true;
    int place = waiting_place(folder, name);
    if (place < 0) return false;
    auto i = static_cast<std::size_t>(place);
    if (pending_valid != 0) {
        // A complete pending output waits in the place of the one taken.
        if (!pending.closed || !own_folder()) return false;
        SignalsHeld held;
        std::swap(pending, waiting[i]);
        return true;
    }
    SignalsHeld held;
    pending = std::move(waiting[i]);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    pending_valid = 1;
    waiting_valid[i] = 0;
    waiting[i].folder = waiting[i].file = waiting[i].input_file = -1;
    return true;
}

}  // namespace

namespace {

// How a failed create is told: a name that no folder could take is the name's fault; anything
// else (a folder the user may not write or a read-only file system, too many open files, an I/O
// error, no room) is the system's, and fails that file alone.
Created refusal() {
    switch (own().own_reason ? 0 : own().last_error) {
    case 0:
    case ENAMETOOLONG:
    case ENOENT:
    case ENOTDIR:
    case EINVAL:
    case EISDIR:
    case ELOOP:
    case EEXIST:
    case EILSEQ:
        return Created::failed;
    default:
        return Created::system_error;
    }
}

}  // namespace

Created create_temporary(const char* beside, File like, File& file, std::span<char> name) {
    if (like.id < 1 || !files().find(like)) return failing(Created::failed, "No input");
    note_thread_outputs();
    const InputFacts& input = input_facts[static_cast<std::size_t>(like.id)];
    const mode_t mode = input.st.st_mode & 0700;
    // Taken once: runs started together differ by their process number, and the names of one
    // run by a count.
    static std::atomic<std::uint64_t> seed{0};
    if (seed == 0) {
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        seed = static_cast<std::uint64_t>(::getpid()) << 40 ^
               static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000u ^
               static_cast<std::uint64_t>(now.tv_nsec);
    }
    // A complete output made before waits for its publication; any other is given up.
    if (pending_valid != 0 && !park_pending() && !remove_pending()) {
        SignalsHeld held;
        forget_pending();
    }
    pending.unnamed = pending.closed = pending.durable = false;
    pending.sync_error = 0;
    pending.input = input;
    const int input_fd = files().find(like)->handle;
    int folder = -1;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::array<char, 6> tag = name_tag(seed++);
        if (!temporary_name_beside(beside, {tag.data(), tag.size()}, name)) {
            return failing(Created::failed, "File name too long");
        }
        HostName host = split_host(name.data());
        if (host.name.size() > NAME_MAX) return failing(Created::failed, "File name too long");
        if (folder < 0) {
            folder = FolderRef(host.folder).take();
            if (folder < 0) return refusal();
            pending.folder = folder;
            pending.folder_text = host.folder;
        }
        int fd = attempt == 0 ? create_unnamed(folder, host.name, mode) : -1;
        if (attempt == 0 && fd < 0 && unnamed_files_linkable() && !no_unnamed_files(errno)) {
            failing(0);
            close_pending_folder();
            return refusal();
        }
        if (fd < 0) fd = create_recorded(folder, host.name, mode);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) {
            failing(0);
            close_pending_folder();
            return refusal();
        }
        if (note_identity(fd)) {
            pending.input_file = ::fcntl(input_fd, F_DUPFD_CLOEXEC, 0);
            if (pending.input_file < 0) failing(0);
        }
        if (pending.input_file < 0) {
            int error = own().last_error;
            sys.close(fd);
            pending.file = -1;
            remove_pending();
            own().last_error = error;
            return refusal();
        }
        pending.reserved = reserve_room(fd, input.st.st_size);
        file = take_slot(fd, true);
        if (file.id == 0) {
            pending.file = -1;
            remove_pending();
            return failing(Created::system_error, "Too many open files");
        }
        files().find(file)->reserved = pending.reserved > 0;
        return Created::created;
    }
    close_pending_folder();
    return failing(Created::failed, "No free temporary name");
}

namespace {

constexpr const char* replaced = "The temporary file was replaced by another";

// A file by its device and inode: the pending output, or an input as it was looked at.
struct FileId {
    dev_t device = 0;
    ino_t inode = 0;
};

FileId pending_id() { return {pending.device, pending.inode}; }

// What the run makes is noted as taken before it shows under a name, so that a listing that
// another thread of the run makes meanwhile never takes it for a file to rewrite. Not a step
// that can fail: it is asked outside the system-call table.
void note_made() {
    struct stat st;
    if (pending.device != 0 || pending.inode != 0) {
        note_taken(pending.device, pending.inode);
    } else if (pending.file >= 0 && ::fstat(pending.file, &st) == 0) {
        note_taken(st.st_dev, st.st_ino);
    }
}

// The entry under `to` must be the file moved: where another stood under `from` when it was
// moved, it goes back there, or, where it cannot, its new name goes; the move fails.
Moved check_moved(int from_dir, const char* from, int to_dir, const char* to, FileId id) {
    if (identity(to_dir, to, id.device, id.inode) != Identity::other) return Moved::moved;
    if (sys.renameat2(to_dir, to, from_dir, from, RENAME_NOREPLACE) != 0) {
        sys.unlinkat(to_dir, to, 0);
    }
    return failing(Moved::failed, replaced);
}

bool no_such_rename(int error) {
    return error == EINVAL || error == ENOSYS || error == ENOTSUP || error == EOPNOTSUPP;
}

bool no_hard_links(int error) {
    return error == EPERM || error == ENOSYS || error == ENOTSUP || error == EOPNOTSUPP ||
           error == EMLINK;
}

// After a second name was linked: the first name goes. Where it cannot, the second goes again,
// and where that fails too, the output stands under both.
Moved drop_first_name(int from_dir, const char* from, int to_dir, const char* to, FileId id) {
    if (identity(to_dir, to, id.device, id.inode) == Identity::other) {
        sys.unlinkat(to_dir, to, 0);
        return failing(Moved::failed, replaced);
    }
    if (sys.unlinkat(from_dir, from, 0) == 0) return Moved::moved;
    failing(0);
    int error = own().last_error;
    if (sys.unlinkat(to_dir, to, 0) == 0) {
        own().last_error = error;
        return Moved::failed;
    }
    own().last_error = error;
    return Moved::moved_leaving_temporary;
}

// Where it has neither a rename that keeps an existing entry nor hard links: the name is reserved
// by an exclusive create, then the output is renamed over that reservation, and only while the
// entry there is still the reservation. Killed in between, the run leaves an empty file under
// the name beside the temporary.
Moved publish_over_reservation(int from_dir, const char* from, int to_dir, const char* to,
                               FileId id) {
    int fd = sys.openat(to_dir, to, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return errno == EEXIST ? Moved::name_taken : failing(Moved::failed);
    struct stat reservation;
    bool known = sys.fstat(fd, &reservation) == 0 || failing(false);
    sys.close(fd);
    if (!known) {
        sys.unlinkat(to_dir, to, 0);
        return Moved::failed;
    }
    Identity still = identity(to_dir, to, reservation.st_dev, reservation.st_ino);
    if (still == Identity::other) {
        return failing(Moved::failed, "The reserved name was taken by another file");
    }
    if (still == Identity::unknown) {
        // Made a moment ago and not to be told apart: the reservation goes again.
        failing(0);
        int error = own().last_error;
        sys.unlinkat(to_dir, to, 0);
        own().last_error = error;
        return Moved::failed;
    }
    if (sys.renameat(from_dir, from, to_dir, to) == 0) {
        return check_moved(from_dir, from, to_dir, to, id);
    }
    failing(0);
    int error = own().last_error;
    if (identity(to_dir, to, reservation.st_dev, reservation.st_ino) == Identity::same) {
        sys.unlinkat(to_dir, to, 0);
    }
    own().last_error = error;
    return Moved::failed;
}

// Gives the file under `from` the name `to` without replacing anything: a rename that keeps an
// existing entry, else a second name by a hard link, else a reservation renamed over. `id` is
// the file that is to stand under `to` after.
Moved publish(int from_dir, const char* from, int to_dir, const char* to, FileId id) {
    if (sys.renameat2(from_dir, from, to_dir, to, RENAME_NOREPLACE) == 0) {
        return check_moved(from_dir, from, to_dir, to, id);
    }
    if (errno == EEXIST) return Moved::name_taken;
    if (!no_such_rename(errno)) return failing(Moved::failed);
    if (sys.linkat(from_dir, from, to_dir, to, 0) == 0) {
        return drop_first_name(from_dir, from, to_dir, to, id);
    }
    if (errno == EEXIST) return Moved::name_taken;
    if (!no_hard_links(errno)) return failing(Moved::failed);
    return publish_over_reservation(from_dir, from, to_dir, to, id);
}

bool same_time(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Whether `now`, what stands under the input's name, is the input as it was opened: the same
// file (device and inode), of the same length, neither modified nor changed (its metadata) since.
bool as_opened(const struct stat& now, const struct stat& opened) {
    return now.st_dev == opened.st_dev && now.st_ino == opened.st_ino &&
           now.st_size == opened.st_size && same_time(now.st_mtim, opened.st_mtim) &&
           same_time(now.st_ctim, opened.st_ctim);
}

// The input looked at again under its name, following a link as its open did, just before its
// output takes a name: unknown when it cannot be looked at (its reason noted).
Identity input_now(const InputFacts& input) {
    FolderRef folder(input.folder);
    if (folder.fd() < 0) return Identity::unknown;
    struct stat now;
    if (sys.fstatat(folder.fd(), input.name.c_str(), &now, 0) != 0) {
        if (missing(errno)) return Identity::other;
        return failing(Identity::unknown);
    }
    return as_opened(now, input.st) ? Identity::same : Identity::other;
}

// The extended attributes that an output takes from its input: the user's, the system's
// security labels where this process may set them, and the access list.
bool carried_attribute(std::string_view name) {
    return name.starts_with("user.") || name.starts_with("security.") ||
           name == "system.posix_acl_access";
}

// Attributes the system will not let this process set, or the file system does not hold: the
// output goes without them, as it would be made by any program of this user.
bool attribute_refused(int error) {
    return error == EPERM || error == EACCES || error == ENOTSUP || error == EOPNOTSUPP ||
           error == EINVAL;
}

// Gives the output `out` the carried extended attributes of the input `in` (the input's access
// list among them, or none where it has none). False, with the reason, only on a failure that
// is no refusal (an I/O error, no room for them).
bool copy_attributes(int out, int in) {
    std::vector<char> names(1024), value;
    ssize_t listed;
    while ((listed = sys.flistxattr(in, names.data(), names.size())) < 0 && errno == ERANGE) {
        names.resize(names.size() * 4);
    }
    if (listed < 0) return attribute_refused(errno) || failing(false);
    bool has_list = false;
    for (std::size_t at = 0; at < static_cast<std::size_t>(listed);) {
        const char* name = names.data() + at;
        at += std::strlen(name) + 1;
        if (!carried_attribute(name)) continue;
        has_list = has_list || std::string_view(name) == "system.posix_acl_access";
        ssize_t size = sys.fgetxattr(in, name, nullptr, 0);
        if (size >= 0) value.resize(static_cast<std::size_t>(size));
        if (size >= 0) size = sys.fgetxattr(in, name, value.data(), value.size());
        if (size < 0) {
            if (errno == ENODATA || attribute_refused(errno)) continue;
            return failing(false);
        }
        if (sys.fsetxattr(out, name, value.data(), static_cast<std::size_t>(size), 0) != 0 &&
            !attribute_refused(errno)) {
            return failing(false);
        }
    }
    // An access list the output took from its folder's default list is not the input's.
    if (!has_list && sys.fremovexattr(out, "system.posix_acl_access") != 0 && errno != ENODATA &&
        !attribute_refused(errno)) {
        return failing(false);
    }
    return true;
}

// Gives the complete output `out` all its input had as it was opened (`in` a descriptor of it):
// the owner and group where the system lets them be given (as root), else the group alone where
// it may; the extended attributes and access list; then the permission bits exactly, with the
// set-user-ID, set-group-ID and sticky bits only for the new content of the input's own name
// (`in_place`) and only where owner and group are the input's: a copy under a new name is never a
// second program that runs with its owner's rights. Where the group stays another, neither that
// group nor others get any access, so that no user gains any the input did not give. Comes after
// the last write: a write by a user without the privilege takes the set-user-ID bit away again.
// False, with the reason, where the output's bits could not be set.
bool take_input_metadata(int out, int in, const struct stat& input, bool in_place) {
    struct stat st;
    if (sys.fstat(out, &st) != 0) return failing(false);
    if (st.st_uid != input.st_uid || st.st_gid != input.st_gid) {
        if (sys.fchown(out, input.st_uid, input.st_gid) != 0 && st.st_gid != input.st_gid) {
            sys.fchown(out, static_cast<uid_t>(-1), input.st_gid);
        }
        if (sys.fstat(out, &st) != 0) return failing(false);
    }
    if (!copy_attributes(out, in)) return false;
    bool group = st.st_gid == input.st_gid;
    bool special = in_place && group && st.st_uid == input.st_uid;
    mode_t mode = input.st_mode & (special ? 07777 : group ? 0777 : 0700);
    return sys.fchmod(out, mode) == 0 || failing(false);
}

// Links the unnamed output in under the name, which fails on any existing entry; its descriptor
// is closed then, and where that fails the name goes again.
Moved link_unnamed(int to_dir, const char* to) {
    if (link_unnamed_file(pending.file, to_dir, to) != 0) {
        return errno == EEXIST ? Moved::name_taken : failing(Moved::failed);
    }
    int fd = pending.file;
    pending.file = -1;
    if (sys.close(fd) == 0) return Moved::moved;
    failing(0);
    int error = own().last_error;
    sys.unlinkat(to_dir, to, 0);
    own().last_error = error;
    return Moved::failed;
}

}  // namespace

Moved move_to_new_name(const char* from, const char* to) {
    HostName source = split_host(from);
    HostName target = split_host(to);
    if (!take_pending(source.folder, source.name)) {
        return failing(Moved::failed, "Not the file being written");
    }
    note_made();
    FolderRef to_folder(target.folder);
    if (to_folder.fd() < 0) return Moved::failed;
    if (Identity now = input_now(pending.input); now != Identity::same) {
        return now == Identity::other ? Moved::changed : Moved::failed;
    }
    if (pending.file >= 0 &&
        !take_input_metadata(pending.file, pending.input_file, pending.input.st, false)) {
        return Moved::failed;
    }
    SignalsHeld held;
    Moved moved = pending.unnamed ? link_unnamed(to_folder.fd(), target.name.c_str())
                                  : publish(pending.folder, pending.name, to_folder.fd(),
                                            target.name.c_str(), pending_id());
    if (moved == Moved::moved || moved == Moved::moved_leaving_temporary) forget_pending();
    return moved;
}

namespace {

// Gives an unnamed pending output the name recorded for it, for the steps that move it by name;
// its descriptor stays open until the output is published or removed.
bool name_unnamed() {
    if (!pending.unnamed) return true;
    SignalsHeld held;
    if (link_unnamed_file(pending.file, pending.folder, pending.name) != 0) {
        return failing(false);
    }
    pending.unnamed = false;
    return true;
}

// Puts the original, kept under the backup's name alone, back under the input's name, replacing
// nothing; where it cannot, it stays under the backup's name. The reason noted is kept.
void put_back(int keep_dir, const char* keep, int in_dir, const char* in, FileId original) {
    int error = own().last_error;
    const char* reason = own().own_reason;
    publish(keep_dir, keep, in_dir, in, original);
    own().last_error = error;
    own().own_reason = reason;
}

// The words for an input changed during the run, where they go into a longer reason.
constexpr const char* changed_input = "It was changed during the run; left as it is";

bool same_file(const struct stat& st, FileId id) {
    return st.st_dev == id.device && st.st_ino == id.inode;
}

// False where the folder is sticky and the file is neither this user's nor in this user's
// folder: the system will refuse to replace it there (root excepted).
bool may_replace(int folder, const struct stat& file) {
    struct stat st;
    if (sys.fstat(folder, &st) != 0 || (st.st_mode & S_ISVTX) == 0) return true;
    uid_t user = ::geteuid();
    return user == 0 || user == file.st_uid || user == st.st_uid;
}

// The reason of a failure after which the backup's name could not be removed again: both the
// failure and what it left.
thread_local char undo_reason[NAME_MAX + 256];

// Removes the backup's second name again, the reason noted kept; where the system refuses, the
// reason says so and names what stays, and it gives false.
bool drop_backup(int keep_dir, const char* keep, const char* backup) {
    int error = own().last_error;
    const char* reason = own().own_reason ? own().own_reason : std::strerror(error);
    if (sys.unlinkat(keep_dir, keep, 0) == 0) {
        own().last_error = error;
        return true;
    }
    int n = std::snprintf(undo_reason, sizeof undo_reason, "%s; unable to remove %s: %s", reason,
                          backup, std::strerror(errno));
    // The name goes to the console inside the reason: no control byte of it goes with it.
    for (int i = 0; i < n && i < static_cast<int>(sizeof undo_reason) - 1; ++i) {
        unsigned char c = static_cast<unsigned char>(undo_reason[i]);
        if (c < 0x20 || c == 0x7f) undo_reason[i] = '?';
    }
    own().own_reason = undo_reason;
    return false;
}

}  // namespace

Published publish_with_backup(const char* temporary, const char* input, const char* backup) {
    HostName source = split_host(temporary), target = split_host(input), kept = split_host(backup);
    if (!take_pending(source.folder, source.name)) {
        return failing(Published::failed, "Not the file being written");
    }
    note_made();
    // The new content is on the disk before it takes the input's name, so that a power cut
    // after the rename cannot leave the name holding less: made so with others before, or here.
    if (pending.sync_error != 0) {
        errno = pending.sync_error;
        return failing(Published::failed);
    }
    if (pending.file >= 0 && !pending.durable && sys.fdatasync(pending.file) != 0) {
        return failing(Published::failed);
    }
    if (!name_unnamed()) return Published::failed;
    FolderRef in_folder(target.folder), keep_folder(kept.folder);
    if (in_folder.fd() < 0 || keep_folder.fd() < 0) return Published::failed;
    int in_dir = in_folder.fd(), keep_dir = keep_folder.fd();
    const char* in = target.name.c_str();
    const char* keep = kept.name.c_str();
    struct stat st;
    if (sys.fstatat(in_dir, in, &st, AT_SYMLINK_NOFOLLOW) != 0) return failing(Published::failed);
    if (S_ISLNK(st.st_mode)) return Published::is_link;
    if (!S_ISREG(st.st_mode)) return failing(Published::failed, "Not a file");
    // Only over the file that was read, as it was read: another saved under its name meanwhile,
    // or the file written again, stays as it is.
    const FileId original{pending.input.st.st_dev, pending.input.st.st_ino};
    if (!as_opened(st, pending.input.st)) return Published::changed;
    if (!may_replace(in_dir, st)) {
        errno = EPERM;
        return failing(Published::failed);
    }
    if (pending.file >= 0 && !take_input_metadata(pending.file, pending.input_file, st, true)) {
        return Published::failed;
    }
    // Only the file this run wrote is published.
    Identity written = identity(pending.folder, pending.name, pending.device, pending.inode);
    if (written == Identity::unknown) return failing(Published::failed);
    if (written == Identity::other) return failing(Published::failed, replaced);
    SignalsHeld held;
    // The original gains the backup's name first, as a second name, so that it always has one.
    // Where the file system has no hard links, it moves to the backup's name instead, without
    // replacing anything there.
    bool linked = sys.linkat(in_dir, in, keep_dir, keep, 0) == 0;
    if (!linked) {
        if (errno == EEXIST) return Published::backup_taken;
        if (!no_hard_links(errno)) return failing(Published::backup_failed);
        switch (publish(in_dir, in, keep_dir, keep, original)) {
        case Moved::moved:
            break;
        case Moved::moved_leaving_temporary:
            linked = true;  // the original stands under both names
            break;
        case Moved::name_taken:
            return Published::backup_taken;
        case Moved::failed:
        case Moved::changed:
            return Published::backup_failed;
        }
    } else {
        // A save under the input's name just before the link made the backup that file.
        struct stat now_in, now_kept;
        bool seen = sys.fstatat(keep_dir, keep, &now_kept, AT_SYMLINK_NOFOLLOW) == 0 &&
                    sys.fstatat(in_dir, in, &now_in, AT_SYMLINK_NOFOLLOW) == 0;
        if (!seen || !same_file(now_kept, original) || !same_file(now_in, original)) {
            if (seen) failing(0, changed_input);
            else failing(0);
            // The backup's name goes where its file has another name or is the original,
            // never the only name of a file saved meanwhile.
            bool drop = !seen || same_file(now_kept, original) ||
                        same_file(now_kept, {now_in.st_dev, now_in.st_ino});
            if (drop && !drop_backup(keep_dir, keep, backup)) return Published::failed;
            return seen ? Published::changed : Published::failed;
        }
    }
    // The new content then takes the input's name in one step; that name alone is replaced.
    if (sys.renameat(pending.folder, pending.name, in_dir, in) != 0) {
        failing(0);
        if (linked) {
            drop_backup(keep_dir, keep, backup);
        } else {
            put_back(keep_dir, keep, in_dir, in, original);
        }
        return Published::failed;
    }
    if (check_moved(pending.folder, pending.name, in_dir, in, pending_id()) != Moved::moved) {
        put_back(keep_dir, keep, in_dir, in, original);
        return Published::failed;
    }
    forget_pending();
    return Published::published;
}

namespace {

// A stream of the process as a file of our own: its descriptor duplicated, so that closing the
// file leaves the stream itself open.
bool take_stream(int fd, bool writing, File& file) {
    int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (own < 0) return false;
    file = take_slot(own, writing);
    return file.id != 0;
}

}  // namespace

bool open_standard_input(File& file) { return take_stream(STDIN_FILENO, false, file); }

bool open_standard_output(File& file) { return take_stream(STDOUT_FILENO, true, file); }

bool standard_streams_are_one_file() {
    struct stat in{}, out{};
    return ::fstat(STDIN_FILENO, &in) == 0 && ::fstat(STDOUT_FILENO, &out) == 0 &&
           S_ISREG(in.st_mode) && in.st_dev == out.st_dev && in.st_ino == out.st_ino;
}

bool reader_went_away() { return own().last_error == EPIPE; }

std::int64_t read(File file, std::span<unsigned char> into) { return files().read(file, into); }

InputBlock read_block(File file, std::size_t keep) { return files().read_block(file, keep); }

namespace {

// The blocks of an input taken by two threads in turn: the program's thread (worker 0) the even
// ones, the helper (worker 1) the odd, each in its own of the input's two blocks. A worker reads
// its block once the one before is read, takes the step once the one before is taken, and then,
// having handed the kept bytes and the turn to the other, stores the block's output itself while
// the other takes the next: each block is read, rewritten and written from the cache of one
// processor, and two of them are under way at once.
void take_turns(Relay& r, int me) {
    Helper& h = helper();
    for (auto k = static_cast<std::uint64_t>(me);; k += 2) {
        // The worker's block is free: the store of the block it held ended before it came here.
        h.wait_serving([&] {
            return r.read.load(std::memory_order_acquire) == k ||
                   r.blocks.load(std::memory_order_acquire) <= k ||
                   r.stopped.load(std::memory_order_acquire);
        });
        if (r.blocks.load(std::memory_order_acquire) <= k || r.stopped.load()) break;
        // A failed read is noted on the step's turn, where the failure's reason is read.
        int error = 0;
        BlockFiles<int, Descriptor>::Fetched f =
            files().fetch(r.input, me, [&error](int fd, unsigned char* into, std::size_t count) {
                std::int64_t n = Descriptor::read_unnoted(fd, into, count);
                if (n < 0) error = errno;
                return n;
            });
        if (f.last || f.failed) r.blocks.store(k + 1, std::memory_order_release);
        r.read.store(k + 1, std::memory_order_release);
        h.changed();
        h.wait_serving([&] {
            return r.taken.load(std::memory_order_acquire) == k ||
                   r.stopped.load(std::memory_order_acquire);
        });
        if (r.stopped.load(std::memory_order_acquire)) break;
        if (f.failed) {
            errno = error;
            failing(0);
        }
        std::size_t keep = r.step.take(r.step.context, files().lend(r.input, me, r.keep, f));
        if (keep == stop_blocks || f.last || f.failed) {
            r.stopped.store(true, std::memory_order_release);
            h.changed();
            break;
        }
        // The other worker's block is in no store once the one under way has ended.
        files().finish_store();
        r.keep = files().keep_before(r.input, 1 - me, keep);
        bool held = files().hold_lent_pieces();
        r.taken.store(k + 1, std::memory_order_release);
        h.changed();
        if (held) h.store_held();
    }
}

}  // namespace

// Two threads pay only for a file of several blocks whose end is known, where no read waits on
// another program (a pipe's or a terminal's wait would be cut short by a break only on the
// program's own thread).
void each_block(File file, BlockStep step) {
    Slot* s = files().find(file);
    if (!s || s->writing || !s->end_known || s->to_end <= io_block) {
        return each_block_in_turn(file, step);
    }
    Relay r{file, step, &own()};
    if (!helper().relay(r)) return each_block_in_turn(file, step);
    take_turns(r, 0);
    helper().wait_serving([&] { return r.helper_out.load(std::memory_order_acquire); });
}

std::int64_t write(File file, std::span<const unsigned char> bytes) {
    return files().write(file, bytes);
}

namespace {

// A clone that did nothing: the file system or the kernel clones no files, or not between these
// two (another file system, a file it cannot share).
bool clone_refused(int error) {
    return error == EOPNOTSUPP || error == ENOTTY || error == EXDEV || error == EINVAL ||
           error == EBADF || error == ENOSYS || error == EPERM;
}

}  // namespace

Cloned clone_input(File output, File input) {
    Slot* out = files().find(output);
    Slot* in = files().find(input);
    if (!out || !in || !out->writing || in->writing) return Cloned::not_cloned;
    const struct stat& st = input_facts[static_cast<std::size_t>(input.id)].st;
    if (st.st_size <= static_cast<off_t>(io_block)) return Cloned::not_cloned;
    struct stat now;
    if (sys.clone_file(out->handle, in->handle) == 0) {
        // Another length than the input had at its open: it was changed since, and the copy
        // that the output is then made by tells so.
        if (sys.fstat(out->handle, &now) == 0 && now.st_size == st.st_size) {
            // The clone took the place of the room reserved for a copy.
            out->reserved = false;
            if (pending_valid != 0 && pending.file == out->handle) pending.reserved = 0;
            return Cloned::cloned;
        }
    } else if (clone_refused(errno)) {
        return Cloned::not_cloned;
    }
    // What a clone that failed part way left goes, so that the output is written whole.
    if (sys.ftruncate(out->handle, 0) != 0) return failing(Cloned::failed);
    return Cloned::not_cloned;
}

bool skip(File output, std::uint64_t count) { return files().skip(output, count); }

bool close(File file) {
    Slot* s = files().find(file);
    if (!s) return false;
    bool stored = !s->writing || files().flush(*s);
    if (s->reserved) trim_room(s->handle);
    bool ours = s->writing && pending_valid != 0 && pending.file == s->handle;
    // The output stays open until it is published or removed, so that its owner can be given
    // and its identity told by the descriptor: an unnamed one by this very descriptor (closed,
    // it would be gone), a named one by a copy, the close of this one telling the system's
    // last word on the writes.
    if (ours && !pending.unnamed) {
        int copy = ::fcntl(s->handle, F_DUPFD_CLOEXEC, 0);
        pending.file = copy < 0 ? failing(-1) : copy;
        stored = stored && copy >= 0;
    }
    bool closed = (ours && pending.unnamed) || sys.close(s->handle) == 0 || failing(false);
    if (ours) {
        pending.reserved = 0;
        pending.closed = true;
    }
    files().release(*s);
    return stored && closed;
}

void discard(File file) {
    Slot* s = files().find(file);
    if (!s) return;
    if (s->writing && pending_valid != 0 && pending.file == s->handle) pending.file = -1;
    release(*s);
}


bool remove_file(const char* path) {
    HostName host = split_host(path);
    if (take_pending(host.folder, host.name)) return remove_pending();
    FolderRef folder(host.folder);
    return folder.fd() >= 0 && (sys.unlinkat(folder.fd(), host.name.c_str(), 0) == 0 ||
                                failing(false));
}

std::int64_t file_length(File file) {
    Slot* s = files().find(file);
    if (!s) return -1;
    if (!s->writing) return input_facts[static_cast<std::size_t>(file.id)].st.st_size;
    files().finish_store();
    struct stat st;
    if (sys.fstat(s->handle, &st) != 0) return failing(-1);
    return static_cast<std::int64_t>(st.st_size);
}

namespace {

// The room that a folder's file system had when last asked, and when that was. A check of the
// room for a file is answered from it, less all that the run has written since, while that was
// less than a second ago and leaves more than any open input's length: only an answer that
// tells of enough room is taken from it, so that every "no room" is the system's own.
struct RoomSeen {
    std::string folder;
    bool known = false;
    std::uint64_t free = 0;
    std::uint64_t written = 0;  // own().files_written then
    std::uint64_t at = 0;       // clock_milliseconds() then
};
thread_local RoomSeen room_seen;

std::uint64_t longest_open_input() {
    std::uint64_t longest = 0;
    for (std::size_t id = 1; id < input_facts.size(); ++id) {
        Slot* s = files().find(File{static_cast<std::int32_t>(id)});
        if (s && !s->writing) {
            longest = std::max(longest, static_cast<std::uint64_t>(input_facts[id].st.st_size));
        }
    }
    return longest;
}

}  // namespace

std::uint64_t free_space(const char* path) {
    HostName host = split_host(path);
    // The room reserved for the output being written is room it has.
    std::uint64_t reserved =
        pending_valid != 0 && host.folder == pending.folder_text ? pending.reserved : 0;
    std::uint64_t now = clock_milliseconds();
    if (room_seen.known && reserved == 0 && host.folder == room_seen.folder &&
        now - room_seen.at < 1000) {
        std::uint64_t since = own().files_written - room_seen.written;
        std::uint64_t left = room_seen.free - std::min(room_seen.free, since);
        if (left > longest_open_input()) return left;
    }
    FolderRef folder(host.folder);
    struct statvfs vfs;
    room_seen.known = false;
    if (folder.fd() < 0 || sys.fstatvfs(folder.fd(), &vfs) != 0) return failing(UINT64_MAX);
    std::uint64_t free =
        static_cast<std::uint64_t>(vfs.f_bavail) * static_cast<std::uint64_t>(vfs.f_frsize);
    room_seen = {host.folder, true, free, own().files_written, now};
    return free + reserved;
}

namespace {

// True where one syncfs tells a failure to store any file of its file system since the file
// whose descriptor it is given was opened: Linux from 5.8 on. Elsewhere each file is flushed by
// itself, so that no failure goes untold.
bool syncfs_tells_failures() {
#ifdef __linux__
    static const bool tells = [] {
        utsname system{};
        if (::uname(&system) != 0) return false;
        unsigned major = 0, minor = 0;
        if (std::sscanf(system.release, "%u.%u", &major, &minor) != 2) return false;
        return major > 5 || (major == 5 && minor >= 8);
    }();
    return tells;
#else
    return false;
#endif
}

// The record of the temporary under the program path: the pending output's or a waiting one's.
PendingOutput* record_of(const char* temporary) {
    HostName host = split_host(temporary);
    if (pending_valid != 0 && pending.folder_text == host.folder && pending.name == host.name) {
        return &pending;
    }
    int place = waiting_place(host.folder, host.name);
    return place < 0 ? nullptr : &waiting[static_cast<std::size_t>(place)];
}

}  // namespace

void make_durable(std::span<const char* const> temporaries) {
    std::array<PendingOutput*, most_waiting + 1> records{};
    std::size_t count = 0;
    for (const char* name : temporaries) {
        PendingOutput* r = record_of(name);
        if (r && r->closed && r->file >= 0 && !r->durable && count < records.size()) {
            records[count++] = r;
        }
    }
    // One syncfs for each file system stores all its temporaries, the costly part of the
    // flush (its journal's commit) made once; where it fails, each file is flushed by itself
    // to tell which failed, and its failure stays with its record for its publication.
    std::array<bool, most_waiting + 1> done{};
    for (std::size_t i = 0; i < count; ++i) {
        if (done[i]) continue;
        const dev_t device = records[i]->device;
        bool stored = syncfs_tells_failures() && sys.syncfs(records[i]->file) == 0;
        for (std::size_t j = i; j < count; ++j) {
            if (done[j] || records[j]->device != device) continue;
            done[j] = true;
            if (stored || sys.fdatasync(records[j]->file) == 0) {
                records[j]->durable = true;
            } else {
                records[j]->sync_error = errno;
            }
        }
    }
}

std::size_t temporaries_waiting_at_once() {
    // Each waiting temporary holds three descriptors: its file, its folder and its input.
    rlimit open_files{};
    if (::getrlimit(RLIMIT_NOFILE, &open_files) != 0) return 0;
    rlim_t spare = open_files.rlim_cur > 64 ? (open_files.rlim_cur - 64) / 3 : 0;
    return static_cast<std::size_t>(std::min<rlim_t>(spare, most_waiting));
}

Created folder_takes_files(const char* path) {
    FolderRef folder(split_host(path).folder);
    if (folder.fd() < 0) return refusal();
    if (sys.faccessat(folder.fd(), ".", W_OK | X_OK, AT_EACCESS) != 0) {
        failing(0);
        return refusal();
    }
    struct statvfs vfs;
    if (sys.fstatvfs(folder.fd(), &vfs) == 0 && (vfs.f_flag & ST_RDONLY) != 0) {
        errno = EROFS;
        failing(0);
        return refusal();
    }
    return Created::created;
}

namespace {

// What the entry is, from the listing where the file system tells it, else from the entry itself
// (never through a link).
EntryKind kind_of(int folder, const dirent& entry) {
#ifdef DT_UNKNOWN
    switch (entry.d_type) {
    case DT_REG:
        return EntryKind::file;
    case DT_DIR:
        return EntryKind::folder;
    case DT_LNK:
        return EntryKind::link;
    case DT_UNKNOWN:
        break;
    default:
        return EntryKind::other;
    }
#endif
    struct stat st;
    if (sys.fstatat(folder, entry.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return EntryKind::other;
    return kind_of_mode(st.st_mode);
}

// The entries of the open folder, whole; false with the reason noted when a read fails or memory
// runs out.
bool read_names(int fd, std::vector<Listed>& names) {
    int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    DIR* dir = copy < 0 ? nullptr : sys.fdopendir(copy);
    if (!dir) {
        failing(0);
        if (copy >= 0) sys.close(copy);
        return false;
    }
    bool whole = true;
    try {
        for (;;) {
            errno = 0;
            dirent* entry = sys.readdir(dir);
            if (!entry) {
                whole = errno == 0 || failing(false);
                break;
            }
            names.push_back({entry->d_name, kind_of(fd, *entry)});
        }
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
        whole = failing(false);
    }
    sys.closedir(dir);
    return whole;
}

}  // namespace

bool find_first(const char* search_spec, FindRecord& record) {
    std::string_view spec = search_spec;
    if (spec.ends_with("*.*")) spec.remove_suffix(3);
    release_listing(record);
    let_go_of_listed();
    listed = {host_path(spec), -1};
    int fd = sys.openat(AT_FDCWD, listed.text.empty() ? "." : listed.text.c_str(),
                        O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    record.failed = false;
    if (fd < 0) {
        record.failed = !missing(errno);
        return failing(false);
    }
    std::vector<Listed> names;
    if (!read_names(fd, names)) {
        sys.close(fd);
        record.failed = true;
        return false;
    }
    listed.fd = fd;
    if (!take_listing(record)) {
        record.failed = true;
        return failing(false, no_slot_free);
    }
    return start_listing(std::move(names), record);
}

bool find_next(FindRecord& record) { return step_listing(record); }

void find_close(FindRecord& record) { release_listing(record); }

namespace {

// Raises the soft limit of open files to the hard one: a walk holds a handle for each level of
// its depth, which the soft limit alone (often 1024) may not give for the deepest a path reaches.
void allow_open_files() {
    rlimit open_files;
    if (::getrlimit(RLIMIT_NOFILE, &open_files) != 0 || open_files.rlim_cur >= open_files.rlim_max) {
        return;
    }
    open_files.rlim_cur = open_files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &open_files);
}

// Lists the open folder and holds it, under its host path; the handle is closed when it fails.
FolderOpened hold_listed(int fd, std::string text, Folder& folder) {
    walks = true;
    std::vector<Listed> names;
    if (!read_names(fd, names)) {
        sys.close(fd);
        return FolderOpened::failed;
    }
    bool held = false;
    {
        std::lock_guard lock(held_lock);
        held = hold_folder(std::move(names), std::move(text), fd, folder);
    }
    if (!held) {
        sys.close(fd);
        errno = ENOMEM;
        return failing(FolderOpened::failed);
    }
    return FolderOpened::opened;
}

}  // namespace

FolderOpened open_folder(const char* path, Folder& folder) {
    allow_open_files();
    std::string text = host_path(path);
    int fd = sys.openat(AT_FDCWD, text.empty() ? "." : text.c_str(),
                        O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0) return failing(missing(errno) ? FolderOpened::gone : FolderOpened::failed);
    return hold_listed(fd, std::move(text), folder);
}

FolderOpened open_subfolder(Folder parent, std::string_view name, const char* path,
                            Folder& folder) {
    const HeldFolder* above = held(parent);
    if (!above) return failing(FolderOpened::failed, "The folder above is not open");
    int dir = static_cast<int>(above->handle);
    std::string entry(name);
    int fd = sys.openat(dir, entry.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
    if (fd >= 0) return hold_listed(fd, host_path(path), folder);
    failing(0);
    if (own().last_error == ENOENT) return FolderOpened::gone;
    if (own().last_error != ELOOP && own().last_error != ENOTDIR) return FolderOpened::failed;
    struct stat st;
    bool link =
        sys.fstatat(dir, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
    return link ? failing(FolderOpened::swapped, replaced_by_link) : FolderOpened::swapped;
}

bool folder_entry(Folder folder, std::int32_t& next, FindRecord& record) {
    return held_entry(folder, next, record);
}

void close_folder(Folder folder) {
    std::intptr_t handle = -1;
    {
        std::lock_guard lock(held_lock);
        handle = release_folder(folder);
    }
    if (handle >= 0) sys.close(static_cast<int>(handle));
}

std::int32_t keep_folder_of(const char* path) {
    HostName host = split_host(path);
    std::lock_guard lock(held_lock);
    return keep_held_at(host.folder);
}

void let_go_of_folder(std::int32_t hold) {
    if (hold == 0) return;
    std::intptr_t handle = -1;
    {
        std::lock_guard lock(held_lock);
        handle = let_go_held(hold);
    }
    if (handle >= 0) sys.close(static_cast<int>(handle));
}

Opened open_list(const char* path, File& file) {
    // Without blocking: a FIFO opens at once, with or without a writer, and reads as its writers
    // give it (empty when it has none).
    int fd = sys.openat(AT_FDCWD, host_path(path).c_str(),
                        O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0);
    if (fd < 0) return failing(missing(errno) ? Opened::does_not_exist : Opened::failed);
    struct stat st;
    if (sys.fstat(fd, &st) != 0) {
        failing(0);
        sys.close(fd);
        return Opened::failed;
    }
    // A directory holds no lines, as where it does not open at all; a device other than a
    // terminal may never end (/dev/zero) or not be text at all.
    if (S_ISDIR(st.st_mode)) {
        sys.close(fd);
        return Opened::does_not_exist;
    }
    if (!S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode) && !::isatty(fd)) {
        sys.close(fd);
        return failing(Opened::not_a_file, "Not a file or a pipe");
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    file = take_slot(fd, false);
    return file.id != 0 ? Opened::opened : Opened::failed;
}

std::string_view failure_reason() {
    if (own().own_reason) return own().own_reason;
    return own().last_error == 0 ? "" : std::strerror(own().last_error);
}

namespace {

// The terminal's settings as a key wait found them, put back by any signal that ends the
// process during the wait.
termios saved_terminal;
volatile sig_atomic_t terminal_changed = 0;

// Ends the process by the signal, first giving the terminal back its settings and removing the
// temporary of the output being written, so that no unfinished output is left behind under a
// finished-looking name.
void end_by_signal(int signal) {
    if (holds != 0) {
        held_signal = signal;
        return;
    }
    if (terminal_changed != 0) ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_terminal);
    for (const std::atomic<ThreadOutputs*>& noted : thread_outputs) {
        const ThreadOutputs* t = noted.load();
        if (t == nullptr) continue;
        if (*t->pending_valid != 0 && !t->pending->unnamed) {
            ::unlinkat(t->pending->folder, t->pending->name, 0);
        }
        for (std::size_t i = 0; i < most_waiting; ++i) {
            const PendingOutput& w = (*t->waiting)[i];
            if ((*t->waiting_valid)[i] != 0 && !w.unnamed) ::unlinkat(w.folder, w.name, 0);
        }
    }
    ::signal(signal, SIG_DFL);
    // To the process: a worker that lets the last hold go takes no signal itself.
    ::kill(::getpid(), signal);
}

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

ConsoleText console;
bool line_open = false;  // the last console byte given ends no line and returns no carriage
bool console_broken = false;   // a console write failed
int output_error = 0;          // why the first failed write to standard output failed

// Writes to the console's descriptor; a failure other than a reader that went away is noted for
// the run's status, and leaves the reason of the latest file failure as it was.
void write_to(int fd, std::string_view text) {
    int error = own().last_error;
    const char* reason = own().own_reason;
    if (!Descriptor::write_all(fd, reinterpret_cast<const unsigned char*>(text.data()),
                               text.size()) &&
        own().last_error != EPIPE) {
        console_broken = true;
        if (fd == STDOUT_FILENO && output_error == 0) output_error = own().last_error;
    }
    own().last_error = error;
    own().own_reason = reason;
}

void write_console(std::string_view text) { write_to(STDOUT_FILENO, text); }

// True when the user's locale gives its characters in UTF-8. The locale is read and then set
// back to "C", so that nothing else in the program depends on it.
bool locale_is_utf8() {
    if (!std::setlocale(LC_CTYPE, "")) return false;
    std::string_view codeset = ::nl_langinfo(CODESET);
    bool utf8 = codeset == "UTF-8" || codeset == "utf8";
    std::setlocale(LC_CTYPE, "C");
    return utf8;
}

// Appends the glyph of the code-page byte: in UTF-8, or, for a terminal of another character
// set, the byte itself when it is printable ASCII and '?' when it is not.
void append_glyph(std::string& out, unsigned char code, bool utf8) {
    char32_t c = cp437_glyphs[code];
    if (!utf8) {
        out.push_back(code >= 32 && code < 127 ? static_cast<char>(code) : '?');
    } else if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

}  // namespace

void console_write(std::string_view text) {
    // A carriage return ends the erased status line: the cursor is at a line's start.
    if (!text.empty()) line_open = text.back() != '\n' && text.back() != '\r';
    console.add(text, write_console);
}

void console_flush() {
    write_console(console.held());
    console.clear();
}

void console_show_codes(std::string_view codes, bool to_errors) {
    auto put = to_errors ? console_error : console_write;
    if (!::isatty(to_errors ? STDERR_FILENO : STDOUT_FILENO)) return put(codes);
    static const bool utf8 = locale_is_utf8();
    std::string glyphs;
    for (char code : codes) append_glyph(glyphs, static_cast<unsigned char>(code), utf8);
    put(glyphs);
}

void console_error(std::string_view text) {
    console_flush();
    write_to(STDERR_FILENO, text);
}

bool console_failed() { return console_broken; }

std::string_view console_output_failure() {
    return output_error == 0 ? "" : std::strerror(output_error);
}

bool console_is_terminal() { return ::isatty(STDOUT_FILENO) != 0; }

bool errors_are_terminal() { return ::isatty(STDERR_FILENO) != 0; }

bool console_takes_colour() {
    const char* no_colour = std::getenv("NO_COLOR");
    const char* term = std::getenv("TERM");
    return ::isatty(STDOUT_FILENO) != 0 && (no_colour == nullptr || *no_colour == '\0') &&
           (term == nullptr || std::string_view(term) != "dumb");
}

int status_line_width() {
    if (::isatty(STDOUT_FILENO) == 0) return 0;
    winsize size{};
    return ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : 80;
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
    if (line_open) console_write("\n");
    console_flush();
}

bool key_waiting() { return break_flag != 0; }

bool break_delivered() { return break_flag != 0; }

namespace {

// One key from a terminal: raw, without echo and with Ctrl-C as code 3; the rest of a key that
// sends several bytes (cursor and function keys after ESC, a character of several UTF-8 bytes)
// is read and dropped, and such a key gives 0. Keys typed ahead after a one-byte key stay
// waiting for the next prompt.
int read_terminal_key() {
    termios saved;
    if (::tcgetattr(STDIN_FILENO, &saved) != 0) return -1;
    saved_terminal = saved;
    std::atomic_signal_fence(std::memory_order_seq_cst);  // the copy is whole before it is used
    terminal_changed = 1;
    termios raw = saved;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
    raw.c_iflag &= ~static_cast<tcflag_t>(IXON);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    ::tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    unsigned char key = 0;
    ssize_t n = ::read(STDIN_FILENO, &key, 1);
    int code = n == 1 ? key : n < 0 && errno == EINTR ? 3 : -1;
    if (n == 1 && (key == 27 || key >= 0x80)) {
        raw.c_cc[VMIN] = 0;
        raw.c_cc[VTIME] = key == 27 ? 1 : 0;  // an escape sequence follows within 0.1 s
        ::tcsetattr(STDIN_FILENO, TCSANOW, &raw);
        unsigned char rest[32];
        while (::read(STDIN_FILENO, rest, sizeof rest) > 0) code = 0;
    }
    ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    terminal_changed = 0;
    return code;
}

// True when the signal was ignored as the program started (under nohup, or SIGINT in a
// background job of a script): such a signal stays ignored.
bool ignored_at_start(int signal) {
    struct sigaction before {};
    return ::sigaction(signal, nullptr, &before) == 0 && before.sa_handler == SIG_IGN;
}

}  // namespace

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
    if (!::isatty(STDIN_FILENO) || !::isatty(STDOUT_FILENO) || !::isatty(STDERR_FILENO)) {
        return -1;
    }
    return read_terminal_key();
}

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

void posix::start_over() {
    link_by_descriptor = true;
    room_seen.known = false;
    console_broken = false;
    output_error = 0;
    line_open = false;
    console.clear();
    break_flag = 0;
    ending_signal = 0;
    for (std::size_t i = 0; i < most_waiting; ++i) {
        if (waiting_valid[i] != 0 && take_pending(waiting[i].folder_text, waiting[i].name)) {
            remove_pending();
        }
    }
    let_go_of_listed();
    listed = {};
    let_go_of_recent();
    release_all_listings();
    files_taken.clear();
}

namespace {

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

void end_as_asked() {
    if (ending_signal != 0) end_by_own_signal(ending_signal);
}

void end_by_break(int) { end_by_own_signal(SIGINT); }

}  // namespace platform
