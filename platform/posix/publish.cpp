// The POSIX backend's publication (Linux and the BSDs): a complete output moved to its name
// without replacing anything, by the first way the file system offers, and checked to be the
// file written; and the new content of an input put under its name with the original kept.
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/posix/internal.h"

namespace platform {
using namespace posix;
namespace {

#ifndef RENAME_NOREPLACE
constexpr unsigned RENAME_NOREPLACE = 1;
#endif

constexpr Reason replaced = own_reason::temporary_replaced;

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
        return failing(Moved::failed, own_reason::reserved_name_taken);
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

Result<Moved> move_to_new_name(const char* from, const char* to) {
    HostName source = split_host(from);
    HostName target = split_host(to);
    if (!take_pending(source.folder, source.name)) {
        return told(failing(Moved::failed, own_reason::not_being_written));
    }
    note_made();
    FolderRef to_folder(target.folder);
    if (to_folder.fd() < 0) return told(Moved::failed);
    if (Identity now = input_now(pending.input); now != Identity::same) {
        return told(now == Identity::other ? Moved::changed : Moved::failed);
    }
    if (pending.file >= 0 &&
        !take_input_metadata(pending.input.st, false)) {
        return told(Moved::failed);
    }
    SignalsHeld held;
    Moved moved = pending.unnamed ? link_unnamed(to_folder.fd(), target.name.c_str())
                                  : publish(pending.folder, pending.name, to_folder.fd(),
                                            target.name.c_str(), pending_id());
    if (moved == Moved::moved || moved == Moved::moved_leaving_temporary) {
        just_moved = {true, target.folder, target.name, pending.device, pending.inode};
        forget_pending();
    }
    return told(moved);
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
    Reason reason = own().own_reason;
    publish(keep_dir, keep, in_dir, in, original);
    own().last_error = error;
    own().own_reason = reason;
}

constexpr Reason changed_input = own_reason::input_changed;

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

}  // namespace

const char* posix::undo_text() { return undo_reason; }

namespace {

// Removes the backup's second name again, the reason noted kept; where the system refuses, the
// reason says so and names what stays, and it gives false.
bool drop_backup(int keep_dir, const char* keep, const char* backup) {
    int error = own().last_error;
    std::string_view reason = reason_text(noted());
    if (sys.unlinkat(keep_dir, keep, 0) == 0) {
        own().last_error = error;
        return true;
    }
    int n =
        std::snprintf(undo_reason, sizeof undo_reason, "%.*s; unable to remove %s: %s",
                      static_cast<int>(reason.size()), reason.data(), backup, std::strerror(errno));
    // The name goes to the console inside the reason: no control byte of it goes with it.
    for (int i = 0; i < n && i < static_cast<int>(sizeof undo_reason) - 1; ++i) {
        unsigned char c = static_cast<unsigned char>(undo_reason[i]);
        if (c < 0x20 || c == 0x7f) undo_reason[i] = '?';
    }
    own().own_reason = own_reason::undone_in_part;
    return false;
}

}  // namespace

Result<Published> publish_with_backup(const char* temporary, const char* input,
                                      const char* backup) {
    HostName source = split_host(temporary), target = split_host(input), kept = split_host(backup);
    if (!take_pending(source.folder, source.name)) {
        return told(failing(Published::failed, own_reason::not_being_written));
    }
    note_made();
    // The new content is on the disk before it takes the input's name, so that a power cut
    // after the rename cannot leave the name holding less: made so with others before, or here.
    if (pending.sync_error != 0) {
        errno = pending.sync_error;
        return told(failing(Published::failed));
    }
    if (pending.file >= 0 && !pending.durable && sys.fdatasync(pending.file) != 0) {
        return told(failing(Published::failed));
    }
    if (!name_unnamed()) return told(Published::failed);
    FolderRef in_folder(target.folder), keep_folder(kept.folder);
    if (in_folder.fd() < 0 || keep_folder.fd() < 0) return told(Published::failed);
    int in_dir = in_folder.fd(), keep_dir = keep_folder.fd();
    const char* in = target.name.c_str();
    const char* keep = kept.name.c_str();
    struct stat st;
    if (sys.fstatat(in_dir, in, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return told(failing(Published::failed));
    if (S_ISLNK(st.st_mode)) return told(Published::is_link);
    if (!S_ISREG(st.st_mode)) return told(failing(Published::failed, own_reason::not_a_file));
    // Only over the file that was read, as it was read: another saved under its name meanwhile,
    // or the file written again, stays as it is.
    const FileId original{pending.input.st.st_dev, pending.input.st.st_ino};
    if (!as_opened(st, pending.input.st)) return told(Published::changed);
    if (!may_replace(in_dir, st)) {
        errno = EPERM;
        return told(failing(Published::failed));
    }
    if (pending.file >= 0 && !take_input_metadata(st, true)) {
        return told(Published::failed);
    }
    // Only the file this run wrote is published.
    Identity written = identity(pending.folder, pending.name, pending.device, pending.inode);
    if (written == Identity::unknown) return told(failing(Published::failed));
    if (written == Identity::other) return told(failing(Published::failed, replaced));
    SignalsHeld held;
    // The original gains the backup's name first, as a second name, so that it always has one.
    // Where the file system has no hard links, it moves to the backup's name instead, without
    // replacing anything there.
    bool linked = sys.linkat(in_dir, in, keep_dir, keep, 0) == 0;
    if (!linked) {
        if (errno == EEXIST) return told(Published::backup_taken);
        if (!no_hard_links(errno)) return told(failing(Published::backup_failed));
        switch (publish(in_dir, in, keep_dir, keep, original)) {
        case Moved::moved:
            break;
        case Moved::moved_leaving_temporary:
            linked = true;  // the original stands under both names
            break;
        case Moved::name_taken:
            return told(Published::backup_taken);
        case Moved::failed:
        case Moved::changed:
            return told(Published::backup_failed);
        }
    } else {
        // A save under the input's name just before the link made the backup that file.
        struct stat now_in, now_kept;
        bool seen = sys.fstatat(keep_dir, keep, &now_kept, AT_SYMLINK_NOFOLLOW) == 0 &&
                    sys.fstatat(in_dir, in, &now_in, AT_SYMLINK_NOFOLLOW) == 0;
        if (!seen || !same_file(now_kept, original) || !same_file(now_in, original)) {
            if (seen)
                failing(0, changed_input);
            else
                failing(0);
            // The backup's name goes where its file has another name or is the original,
            // never the only name of a file saved meanwhile.
            bool drop = !seen || same_file(now_kept, original) ||
                        same_file(now_kept, {now_in.st_dev, now_in.st_ino});
            if (drop && !drop_backup(keep_dir, keep, backup)) return told(Published::failed);
            return told(seen ? Published::changed : Published::failed);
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
        return told(Published::failed);
    }
    if (check_moved(pending.folder, pending.name, in_dir, in, pending_id()) != Moved::moved) {
        put_back(keep_dir, keep, in_dir, in, original);
        return told(Published::failed);
    }
    forget_pending();
    return told(Published::published);
}

}  // namespace platform
