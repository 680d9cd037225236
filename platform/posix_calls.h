// The system calls of the POSIX backend, for that backend and its fault-injection tests only:
// every call that touches a file, a folder or the console goes through this table, so a test can
// put its own function in any entry (one that fails the nth call with EIO, say) and put the
// system's back afterwards.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <sys/xattr.h>

namespace platform::posix {

struct SystemCalls {
    int (*openat)(int dir, const char* name, int flags, mode_t mode);
    ssize_t (*read)(int fd, void* into, size_t count);
    ssize_t (*write)(int fd, const void* bytes, size_t count);
    ssize_t (*writev)(int fd, const iovec* pieces, int count);
    int (*close)(int fd);
    int (*fstat)(int fd, struct stat* st);
    int (*fstatat)(int dir, const char* name, struct stat* st, int flags);
    int (*fallocate)(int fd, int mode, off_t offset, off_t length);
    int (*ftruncate)(int fd, off_t length);
    int (*fchown)(int fd, uid_t owner, gid_t group);
    int (*fchmod)(int fd, mode_t mode);
    int (*fstatvfs)(int fd, struct statvfs* vfs);
    int (*renameat2)(int from_dir, const char* from, int to_dir, const char* to, unsigned flags);
    int (*renameat)(int from_dir, const char* from, int to_dir, const char* to);
    int (*linkat)(int from_dir, const char* from, int to_dir, const char* to, int flags);
    int (*unlinkat)(int dir, const char* name, int flags);
    DIR* (*fdopendir)(int fd);
    dirent* (*readdir)(DIR* dir);
    int (*closedir)(DIR* dir);
    int (*faccessat)(int dir, const char* name, int mode, int flags);
    int (*fdatasync)(int fd);
    ssize_t (*flistxattr)(int fd, char* names, size_t size);
    ssize_t (*fgetxattr)(int fd, const char* name, void* value, size_t size);
    int (*fsetxattr)(int fd, const char* name, const void* value, size_t size, int flags);
    int (*fremovexattr)(int fd, const char* name);
};

// The table the backend calls through; it starts out holding the system's calls.
SystemCalls& system_calls();

// The system's own calls, for a test to put back or to call from its replacements.
const SystemCalls& real_system_calls();

// Forgets what a run leaves behind in the backend (a console that failed, a break asked for, the
// latest listing, a kernel found to refuse linking a descriptor), for a test that runs the
// program more than once in one process.
void start_over();

}  // namespace platform::posix
