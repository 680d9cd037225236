// The POSIX backend's temporaries (Linux and the BSDs): an output is written under a hidden name
// or as an unnamed file, recorded for removal before any ending signal can see it, held among
// those that wait for their publication, and made durable in batches.
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/posix/internal.h"

namespace platform::posix {

thread_local PendingOutput pending;
thread_local volatile sig_atomic_t pending_valid = 0;
thread_local std::array<PendingOutput, most_waiting> waiting;
thread_local std::array<volatile sig_atomic_t, most_waiting> waiting_valid{};
std::array<std::atomic<ThreadOutputs*>, most_threads> thread_outputs{};

namespace {

// A thread's place among the outputs that a signal ending the process removes, for as long as
// the thread lives.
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
    OutputsNoted(const OutputsNoted&) = delete;
    OutputsNoted& operator=(const OutputsNoted&) = delete;
};

}  // namespace

void note_thread_outputs() { thread_local OutputsNoted noted; }

namespace {

// Closes the pending output's folder handle, unless the listed folder still shares it.
void close_pending_folder() {
    if (pending.folder >= 0 && pending.folder != listed.fd) sys.close(pending.folder);
    pending.folder = -1;
}

}  // namespace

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

namespace {

// Notes the new output's identity for the move. It is made with its input's owner bits alone:
// nobody else can open it while it is written, and it takes the rest of the input's metadata as
// it is published (take_input_metadata).
bool note_identity(int fd) {
    struct stat st;
    if (sys.fstat(fd, &st) != 0) return failing(false);
    pending.device = st.st_dev;
    pending.inode = st.st_ino;
    pending.owner = st.st_uid;
    pending.group = st.st_gid;
    return true;
}

}  // namespace

void forget_pending() {
    pending_valid = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    close_pending_folder();
    if (pending.file >= 0) sys.close(pending.file);
    pending.file = -1;
    if (pending.input_file >= 0) sys.close(pending.input_file);
    pending.input_file = -1;
    pending.input_id = 0;
    pending.unnamed = false;
    pending.closed = pending.durable = false;
    pending.sync_error = 0;
}

namespace {

// True where an unnamed file can be linked in by the path of its descriptor under /proc.
bool unnamed_files_linkable() {
    static const bool linkable = sys.faccessat(AT_FDCWD, "/proc/self/fd", X_OK, 0) == 0;
    return linkable;
}

// Where the kernel lets a process link a file it opened by its descriptor alone: see
// link_unnamed_file.
thread_local bool link_by_descriptor = true;

}  // namespace

// Gives the open unnamed file `fd` the name `to` in the folder, failing on any existing entry:
// by the descriptor itself where the kernel lets a process link a file it opened (Linux 6.10 on,
// or with the privilege to), else by the path that names the descriptor under /proc, which costs
// the kernel a walk of that path. An older kernel refuses the first with ENOENT, and is then
// asked the second way only.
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

namespace {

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

}  // namespace

bool remove_pending() {
    SignalsHeld held;
    if (pending.unnamed) {
        forget_pending();
        return true;
    }
    // What stands there now may be another's: it stays. One that cannot be looked at is taken
    // for the temporary, and so is any entry before the file made could be looked at.
    bool known = pending.device != 0 || pending.inode != 0;
    bool removed = (known && identity(pending.folder, pending.name, pending.device,
                                      pending.inode) == Identity::other) ||
                   sys.unlinkat(pending.folder, pending.name, 0) == 0 || failing(false);
    if (removed) forget_pending();
    return removed;
}

namespace {

// Gives the pending output a folder's handle of its own, where it shares the listed folder's, so
// that it can wait; false when none can be had.
bool own_folder() {
    if (pending.folder != listed.fd) return true;
    int own = sys.fcntl(pending.folder, F_DUPFD_CLOEXEC, 0);
    if (own < 0) return false;
    pending.folder = own;
    return true;
}

// Moves the pending output, complete and closed, among those that wait for their publication;
// false when it is not complete, when none of their places is free, or when its folder's handle,
// shared with the listed folder, cannot be had for it alone.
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

}  // namespace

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

// How a failed create is told: a name that no folder could take is the name's fault; anything
// else (a folder the user may not write or a read-only file system, too many open files, an I/O
// error, no room) is the system's, and fails that file alone.
Created refusal() {
    switch (own().own_reason != Reason::none ? 0 : own().last_error) {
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

void forget_outputs() {
    link_by_descriptor = true;
    for (std::size_t i = 0; i < most_waiting; ++i) {
        if (waiting_valid[i] != 0 && take_pending(waiting[i].folder_text, waiting[i].name)) {
            remove_pending();
        }
    }
}

namespace {

// True where one syncfs tells a failure to store any file of its file system since the file
// whose descriptor it is given was opened: Linux from 5.8 on. Elsewhere each file is flushed by
// itself, so that no failure goes untold.
bool syncfs_tells_failures() {
#ifdef __linux__
    static const bool tells = [] {
        utsname system{};
        if (sys.uname(&system) != 0) return false;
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

}  // namespace platform::posix

namespace platform {
using namespace posix;

Result<Created> create_temporary(const char* beside, File like, File& file, std::span<char> name) {
    if (like.id < 1 || !files().find(like))
        return told(failing(Created::failed, own_reason::no_input));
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
    int folder = -1;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::array<char, 6> tag = name_tag(seed++);
        if (!temporary_name_beside(beside, {tag.data(), tag.size()}, name)) {
            {
                errno = ENAMETOOLONG;
                return told(failing(Created::failed));
            }
        }
        HostName host = split_host(name.data());
        if (host.name.size() > NAME_MAX) {
            errno = ENAMETOOLONG;
            return told(failing(Created::failed));
        }
        if (folder < 0) {
            folder = FolderRef(host.folder).take();
            if (folder < 0) return told(refusal());
            pending.folder = folder;
            pending.folder_text = host.folder;
        }
        int fd = attempt == 0 ? create_unnamed(folder, host.name, mode) : -1;
        if (attempt == 0 && fd < 0 && unnamed_files_linkable() && !no_unnamed_files(errno)) {
            failing(0);
            close_pending_folder();
            return told(refusal());
        }
        if (fd < 0) fd = create_recorded(folder, host.name, mode);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) {
            failing(0);
            close_pending_folder();
            return told(refusal());
        }
        pending.input_id = like.id;
        if (!note_identity(fd)) {
            int error = own().last_error;
            sys.close(fd);
            pending.file = -1;
            remove_pending();
            own().last_error = error;
            return told(refusal());
        }
        pending.reserved = reserve_room(fd, input.st.st_size);
        file = take_slot(fd, true);
        if (file.id == 0) {
            pending.file = -1;
            remove_pending();
            {
                errno = EMFILE;
                return told(failing(Created::system_error));
            }
        }
        files().find(file)->reserved = pending.reserved > 0;
        return told(Created::created);
    }
    close_pending_folder();
    return told(failing(Created::failed, own_reason::no_free_temporary_name));
}

namespace {

// One syncfs of a file system stores every temporary on it that was closed before it began,
// whichever thread closed it: a thread that needs its temporaries stored waits for one that
// begins after its call, or begins it itself, so that the run's workers share their flushes.
// One is under way at a time.
struct SharedSync {
    std::mutex lock;
    std::condition_variable ended;
    std::uint64_t begun = 0, done = 0;  // syncs begun and ended, numbered from 1
    dev_t device = 0;                   // of the latest
    bool stored = false;                // the latest ended without failing
};
SharedSync shared_sync;

bool sync_shared(int fd, dev_t device) {
    SharedSync& s = shared_sync;
    std::unique_lock lock(s.lock);
    const std::uint64_t needed = s.begun + 1;
    for (;;) {
        if (s.done >= needed && s.device == device) return s.stored;
        if (s.begun == s.done) {
            std::uint64_t mine = ++s.begun;
            s.device = device;
            lock.unlock();
            bool stored = sys.syncfs(fd) == 0;
            lock.lock();
            s.done = mine;
            s.stored = stored;
            s.ended.notify_all();
            return stored;
        }
        s.ended.wait(lock);
    }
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
        bool stored = syncfs_tells_failures() && sync_shared(records[i]->file, device);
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
    rlimit files{};
    if (sys.getrlimit(RLIMIT_NOFILE, &files) != 0) return 0;
    rlim_t spare = files.rlim_cur > 64 ? (files.rlim_cur - 64) / 3 : 0;
    return static_cast<std::size_t>(std::min<rlim_t>(spare, most_waiting));
}

}  // namespace platform
