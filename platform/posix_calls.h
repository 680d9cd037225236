// The system calls of the POSIX backend, for that backend and its fault-injection tests only:
// every call that touches a file, a folder, the console, the terminal or the process's limit of
// open files goes through this table, so a test can put its own function in any entry (one that
// fails the nth call with EIO, say, or every call from the nth on) and put the system's back
// afterwards. Each entry is named as the system names the call, and a test names it so too.
#pragma once

#include <dirent.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <sys/utsname.h>
#include <sys/xattr.h>
#include <termios.h>

#include <array>
#include <cstddef>
#include <string_view>

// The entries, in the table's order: X(name, result, parameters...). Calls that take a variable
// argument list take here the one argument the backend gives them.
#define QUILLO_POSIX_CALLS(X)                                                                    \
    X(openat, int, int dir, const char* name, int flags, mode_t mode)                            \
    X(read, ssize_t, int fd, void* into, size_t count)                                           \
    X(write, ssize_t, int fd, const void* bytes, size_t count)                                   \
    X(writev, ssize_t, int fd, const iovec* pieces, int count)                                   \
    X(close, int, int fd)                                                                        \
    X(fstat, int, int fd, struct stat* st)                                                       \
    X(fstatat, int, int dir, const char* name, struct stat* st, int flags)                       \
    X(fallocate, int, int fd, int mode, off_t offset, off_t length)                              \
    X(ftruncate, int, int fd, off_t length)                                                      \
    X(fchown, int, int fd, uid_t owner, gid_t group)                                             \
    X(fchmod, int, int fd, mode_t mode)                                                          \
    X(fstatvfs, int, int fd, struct statvfs* vfs)                                                \
    X(renameat2, int, int from_dir, const char* from, int to_dir, const char* to, unsigned flags) \
    X(renameat, int, int from_dir, const char* from, int to_dir, const char* to)                 \
    X(linkat, int, int from_dir, const char* from, int to_dir, const char* to, int flags)        \
    X(unlinkat, int, int dir, const char* name, int flags)                                       \
    X(fdopendir, DIR*, int fd)                                                                   \
    X(readdir, dirent*, DIR* dir)                                                                \
    X(closedir, int, DIR* dir)                                                                   \
    X(faccessat, int, int dir, const char* name, int mode, int flags)                            \
    X(fdatasync, int, int fd)                                                                    \
    X(flistxattr, ssize_t, int fd, char* names, size_t size)                                     \
    X(fgetxattr, ssize_t, int fd, const char* name, void* value, size_t size)                    \
    X(fsetxattr, int, int fd, const char* name, const void* value, size_t size, int flags)       \
    X(fremovexattr, int, int fd, const char* name)                                               \
    X(syncfs, int, int fd)                                                                       \
    X(lseek, off_t, int fd, off_t offset, int whence)                                            \
    /* the whole of `from` into `to` (ioctl FICLONE) */                                         \
    X(clone_file, int, int to, int from)                                                         \
    X(fcntl, int, int fd, int command, int argument)                                             \
    /* gives the error's number, not -1 */                                                       \
    X(posix_fadvise, int, int fd, off_t offset, off_t length, int advice)                        \
    /* 0 for no terminal, with errno */                                                          \
    X(isatty, int, int fd)                                                                       \
    /* the terminal's size (ioctl TIOCGWINSZ) */                                                 \
    X(window_size, int, int fd, winsize* size)                                                   \
    X(tcgetattr, int, int fd, termios* settings)                                                 \
    X(tcsetattr, int, int fd, int when, const termios* settings)                                 \
    X(getrlimit, int, int resource, rlimit* limit)                                               \
    X(setrlimit, int, int resource, const rlimit* limit)                                         \
    X(uname, int, utsname* system)

namespace platform::posix {

struct SystemCalls {
#define QUILLO_POSIX_ENTRY(name, result, ...) result (*name)(__VA_ARGS__);
    QUILLO_POSIX_CALLS(QUILLO_POSIX_ENTRY)
#undef QUILLO_POSIX_ENTRY
};

// The entries' names, in the table's order.
inline constexpr std::array call_names = {
#define QUILLO_POSIX_NAME(name, ...) std::string_view(#name),
    QUILLO_POSIX_CALLS(QUILLO_POSIX_NAME)
#undef QUILLO_POSIX_NAME
};

// The place of the entry with this name; call_names.size() for none.
constexpr std::size_t call_place(std::string_view name) {
    std::size_t i = 0;
    while (i < call_names.size() && call_names[i] != name) ++i;
    return i;
}

// The table the backend calls through; it starts out holding the system's calls.
SystemCalls& system_calls();

// The system's own calls, for a test to put back or to call from its replacements.
const SystemCalls& real_system_calls();

// Forgets what a run leaves behind in the backend (a console that failed, a break asked for, the
// latest listing, a kernel found to refuse linking a descriptor), for a test that runs the
// program more than once in one process.
void start_over();

}  // namespace platform::posix
