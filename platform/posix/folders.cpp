// The POSIX backend's folders and listings (Linux and the BSDs): the folder handles that file
// steps are taken relative to, a folder's names read whole, and a walk's folders opened from
// their parent's handle without following a link.
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include "platform/posix/internal.h"

namespace platform::posix {

#ifdef O_PATH
constexpr int folder_flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int folder_flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

thread_local ListedFolder listed;
std::mutex held_lock;

namespace {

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

// Set on the thread that walks (the one that holds the walk's folders).
thread_local bool walks = false;

// The walk's folder of the path, for one operation: on another thread than the walk's only one
// that a file keeps, and then kept for the operation too (`kept` its hold, for let_go_of_folder),
// since only a kept folder stays while the walk goes on.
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

void let_go_of_recent() {
    if (recent.fd >= 0) sys.close(recent.fd);
    recent = {};
}

}  // namespace

FolderRef::FolderRef(const std::string& text) {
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

FolderRef::~FolderRef() {
    if (owned_) sys.close(fd_);
    if (using_recent_) --recent_users;
    let_go_of_folder(kept_);
}

int FolderRef::take() {
    if (owned_) {
        owned_ = false;
        return fd_;
    }
    if (fd_ >= 0 && fd_ == listed.fd) return fd_;
    int copy = fd_ < 0 ? -1 : sys.fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    return copy < 0 ? failing(-1) : copy;
}

void forget_folders() {
    let_go_of_listed();
    listed = {};
    let_go_of_recent();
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

// The entries of the open folder, whole; the reason when a read fails or memory runs out.
Reason read_names(int fd, std::vector<Listed>& names) {
    int copy = sys.fcntl(fd, F_DUPFD_CLOEXEC, 0);
    DIR* dir = copy < 0 ? nullptr : sys.fdopendir(copy);
    if (!dir) {
        Reason why = Reason{errno};
        if (copy >= 0) sys.close(copy);
        return why;
    }
    Reason why = Reason::none;
    try {
        for (;;) {
            errno = 0;
            dirent* entry = sys.readdir(dir);
            if (!entry) {
                why = Reason{errno};
                break;
            }
            names.push_back({entry->d_name, kind_of(fd, *entry)});
        }
    } catch (const std::bad_alloc&) {
        why = Reason{ENOMEM};
    }
    sys.closedir(dir);
    return why;
}

// Raises the soft limit of open files to the hard one: a walk holds a handle for each level of
// its depth, which the soft limit alone (often 1024) may not give for the deepest a path reaches.
void allow_open_files() {
    rlimit files;
    if (sys.getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur >= files.rlim_max) return;
    files.rlim_cur = files.rlim_max;
    sys.setrlimit(RLIMIT_NOFILE, &files);
}

// Lists the open folder and holds it, under its host path; the handle is closed when it fails.
Result<FolderOpened> hold_listed(int fd, std::string text, Folder& folder) {
    walks = true;
    std::vector<Listed> names;
    if (Reason why = read_names(fd, names); why != Reason::none) {
        sys.close(fd);
        return {FolderOpened::failed, why};
    }
    bool held = false;
    {
        std::lock_guard lock(held_lock);
        held = hold_folder(std::move(names), std::move(text), fd, folder);
    }
    if (!held) {
        sys.close(fd);
        return {FolderOpened::failed, Reason{ENOMEM}};
    }
    return {FolderOpened::opened};
}

}  // namespace

}  // namespace platform::posix

namespace platform {
using namespace posix;

bool find_first(const char* search_spec, FindRecord& record) {
    std::string_view spec = search_spec;
    if (spec.ends_with("*.*")) spec.remove_suffix(3);
    release_listing(record);
    let_go_of_listed();
    listed = {host_path(spec), -1};
    int fd = sys.openat(AT_FDCWD, listed.text.empty() ? "." : listed.text.c_str(),
                        O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    record.failed = false;
    record.reason = Reason::none;
    if (fd < 0) {
        record.failed = !missing(errno);
        record.reason = Reason{errno};
        return false;
    }
    std::vector<Listed> names;
    if (Reason why = read_names(fd, names); why != Reason::none) {
        sys.close(fd);
        record.failed = true;
        record.reason = why;
        return false;
    }
    listed.fd = fd;
    return start_listing(std::move(names), record, Reason{ENOMEM});
}

bool find_next(FindRecord& record) { return step_listing(record); }

void find_close(FindRecord& record) { release_listing(record); }

Result<FolderOpened> open_folder(const char* path, Folder& folder) {
    allow_open_files();
    std::string text = host_path(path);
    int fd = sys.openat(AT_FDCWD, text.empty() ? "." : text.c_str(),
                        O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0) return {missing(errno) ? FolderOpened::gone : FolderOpened::failed, Reason{errno}};
    return hold_listed(fd, std::move(text), folder);
}

Result<FolderOpened> open_subfolder(Folder parent, std::string_view name, const char* path,
                                    Folder& folder) {
    const HeldFolder* above = held(parent);
    if (!above) return {FolderOpened::failed, own_reason::folder_above_not_open};
    int dir = static_cast<int>(above->handle);
    std::string entry(name);
    int fd = sys.openat(dir, entry.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
    if (fd >= 0) return hold_listed(fd, host_path(path), folder);
    int error = errno;
    if (error == ENOENT) return {FolderOpened::gone, Reason{error}};
    if (error != ELOOP && error != ENOTDIR) return {FolderOpened::failed, Reason{error}};
    struct stat st;
    bool link =
        sys.fstatat(dir, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
    return {FolderOpened::swapped, link ? own_reason::replaced_by_link : Reason{error}};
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

}  // namespace platform
