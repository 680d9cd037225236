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

ListedFolder listed;
const char* const replaced_by_link = "Replaced by a symbolic link since it was listed";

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
ListedFolder recent;
int recent_users = 0;

void let_go_of_recent() {
    if (recent.fd >= 0) sys.close(recent.fd);
    recent = {};
}

}  // namespace

FolderRef::FolderRef(const std::string& text) {
    if (HeldFolder* folder = held_at(text)) {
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
    release_all_listings();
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
    int copy = sys.fcntl(fd, F_DUPFD_CLOEXEC, 0);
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

// Raises the soft limit of open files to the hard one: a walk holds a handle for each level of
// its depth, which the soft limit alone (often 1024) may not give for the deepest a path reaches.
void allow_open_files() {
    rlimit files;
    if (sys.getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur >= files.rlim_max) return;
    files.rlim_cur = files.rlim_max;
    sys.setrlimit(RLIMIT_NOFILE, &files);
}

// Lists the open folder and holds it, under its host path; the handle is closed when it fails.
FolderOpened hold_listed(int fd, std::string text, Folder& folder) {
    std::vector<Listed> names;
    if (!read_names(fd, names)) {
        sys.close(fd);
        return FolderOpened::failed;
    }
    if (!hold_folder(std::move(names), std::move(text), fd, folder)) {
        sys.close(fd);
        errno = ENOMEM;
        return failing(FolderOpened::failed);
    }
    return FolderOpened::opened;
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
    if (last_error == ENOENT) return FolderOpened::gone;
    if (last_error != ELOOP && last_error != ENOTDIR) return FolderOpened::failed;
    struct stat st;
    bool link =
        sys.fstatat(dir, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
    return link ? failing(FolderOpened::swapped, replaced_by_link) : FolderOpened::swapped;
}

bool folder_entry(Folder folder, std::int32_t& next, FindRecord& record) {
    return held_entry(folder, next, record);
}

void close_folder(Folder folder) {
    std::intptr_t handle = release_folder(folder);
    if (handle >= 0) sys.close(static_cast<int>(handle));
}

}  // namespace platform
