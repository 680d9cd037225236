// The POSIX backend's system-call table (Linux and the BSDs): the system's own calls, which a
// test may replace one by one, and the reset of what a run leaves behind, for a test that runs the
// program more than once in one process.
#include <fcntl.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/fs.h>
#endif

#include <cerrno>

#include "platform/posix/internal.h"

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

}  // namespace

SystemCalls sys = real_calls;

SystemCalls& system_calls() { return sys; }
const SystemCalls& real_system_calls() { return real_calls; }

void start_over() {
    forget_console();
    forget_signals();
    forget_outputs();
    forget_folders();
    forget_files();
}

}  // namespace platform::posix
