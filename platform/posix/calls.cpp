// The POSIX backend's system-call table (Linux and the BSDs): the system's own calls, which a
// test may replace one by one, and the reset of what a run leaves behind, for a test that runs the
// program more than once in one process.
#include <fcntl.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/fs.h>
#endif

#include <cerrno>

#include "platform/posix/internal.h"

// The system calls, through the table that a test may change.
namespace platform::posix {
namespace {

// Each wrapper gives a fixed signature to a call that is variadic or that some systems lack, so
// that the table can hold a plain pointer to it. Where the headers lack a call, its wrapper fails
// through the usual error return, and callers need no platform test of their own. The backend
// calls through the changeable copy, while the constant table keeps the real entries to restore
// from.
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

// The destination comes first, as in the ioctl. Without FICLONE the error is one that
// clone_refused() accepts, so clone_input() answers not_cloned and leaves the output untouched.
int clone_whole(int to, int from) {
#ifdef FICLONE
    return ::ioctl(to, FICLONE, from);
#else
    (void)to, (void)from;
    errno = EOPNOTSUPP;
    return -1;
#endif
}

// The argument is an int, so commands that take a pointer, such as the record locks, cannot go
// through here.
int control(int fd, int command, int argument) { return ::fcntl(fd, command, argument); }

// Like posix_fadvise itself, this returns the error number and leaves errno alone.
int advise(int fd, off_t offset, off_t length, int advice) {
#ifdef POSIX_FADV_SEQUENTIAL
    return ::posix_fadvise(fd, offset, length, advice);
#else
    (void)fd, (void)offset, (void)length, (void)advice;
    return ENOSYS;
#endif
}

int window_size(int fd, winsize* size) { return ::ioctl(fd, TIOCGWINSZ, size); }

// Designated initializers must keep the order in which SystemCalls declares its members.
constexpr SystemCalls real_calls{
    .openat = open_at,
    .read = ::read,
    .write = ::write,
    .writev = ::writev,
    .close = ::close,
    .fstat = ::fstat,
    .fstatat = ::fstatat,
    .fallocate = allocate,
    .ftruncate = ::ftruncate,
    .fchown = ::fchown,
    .fchmod = ::fchmod,
    .fstatvfs = ::fstatvfs,
    .renameat2 = rename_at2,
    .renameat = ::renameat,
    .linkat = ::linkat,
    .unlinkat = ::unlinkat,
    .fdopendir = ::fdopendir,
    .readdir = ::readdir,
    .closedir = ::closedir,
    .faccessat = ::faccessat,
    .fdatasync = ::fdatasync,
    .flistxattr = ::flistxattr,
    .fgetxattr = ::fgetxattr,
    .fsetxattr = ::fsetxattr,
    .fremovexattr = ::fremovexattr,
    .syncfs = sync_file_system,
    .lseek = ::lseek,
    .clone_file = clone_whole,
    .fcntl = control,
    .posix_fadvise = advise,
    .isatty = ::isatty,
    .window_size = window_size,
    .tcgetattr = ::tcgetattr,
    .tcsetattr = ::tcsetattr,
    .getrlimit = ::getrlimit,
    .setrlimit = ::setrlimit,
    .uname = ::uname,
};

}  // namespace

// All threads share this without a lock, and the helper thread calls writev through it: change
// entries only while no store is under way.
SystemCalls sys = real_calls;

SystemCalls& system_calls() { return sys; }
const SystemCalls& real_system_calls() { return real_calls; }

// Replaced entries in sys stay replaced. The room last seen on a disk is thread-local, so only the
// calling thread's is forgotten.
void start_over() {
    forget_console();
    forget_signals();
    forget_outputs();
    forget_folders();
    forget_files();
}

}  // namespace platform::posix
