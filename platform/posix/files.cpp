// The POSIX backend's files (Linux and the BSDs): program paths mapped to host paths, every file
// step taken relative to its folder's open handle, inputs opened and looked at, outputs closed,
// cloned or removed, the room on a disk, and the list file.
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <set>

#include "platform/posix/internal.h"

namespace platform::posix {

namespace {
thread_local ThreadFiles own_files;
}  // namespace
thread_local ThreadFiles* taken_on = nullptr;
ThreadFiles& own() { return taken_on ? *taken_on : own_files; }
thread_local std::array<InputFacts, 9> input_facts;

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

HostName split_host(const char* path) {
    std::string host = host_path(path);
    std::size_t slash = host.rfind('/');
    if (slash == std::string::npos) return {"", host};
    return {host.substr(0, slash + 1), host.substr(slash + 1)};
}

File take_slot(int fd, bool writing) {
    File file = files().take(fd, writing);
    if (file.id == 0) {
        sys.close(fd);
        errno = EMFILE;
        failing(0);
    }
    return file;
}

Identity identity(int folder, const char* name, dev_t device, ino_t inode) {
    struct stat st;
    if (sys.fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT ? Identity::other : Identity::unknown;
    }
    return st.st_dev == device && st.st_ino == inode ? Identity::same : Identity::other;
}

EntryKind kind_of_mode(mode_t mode) {
    if (S_ISLNK(mode)) return EntryKind::link;
    if (S_ISDIR(mode)) return EntryKind::folder;
    return S_ISREG(mode) ? EntryKind::file : EntryKind::other;
}

namespace {

// The files the run took or made, by device and inode; the run's threads note them in turn.
std::set<std::pair<dev_t, ino_t>> files_taken;
std::mutex files_taken_lock;

void release(Slot& s) {
    files().finish_store();  // the descriptor may be in a store under way
    sys.close(s.handle);
    files().release(s);
}

// The room that a folder's file system had when last asked, and when that was. A check of the
// room for a file is answered from it, less all that the run has written since, while that was
// less than a second ago and leaves more than any open input's length: only an answer that
// tells of enough room is taken from it, so that every "no room" is the system's own.
struct RoomSeen {
    std::string folder;
    bool known = false;
    std::uint64_t free = 0;
    std::uint64_t written = 0;  // files_written then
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

void forget_files() {
    room_seen.known = false;
    std::lock_guard lock(files_taken_lock);
    files_taken.clear();
}

bool note_taken(dev_t device, ino_t inode) {
    std::lock_guard lock(files_taken_lock);
    try {
        return files_taken.insert({device, inode}).second;
    } catch (const std::bad_alloc&) {
        return true;
    }
}

}  // namespace platform::posix

namespace platform {
using namespace posix;

PathLimits path_limits() {
#ifdef PATH_MAX
    constexpr std::size_t longest = std::min<std::size_t>(PATH_MAX - 1, path_room);
#else
    constexpr std::size_t longest = path_room;
#endif
    return {longest, longest, longest, longest, false, NameRules::shell, '/'};
}

std::string_view separators() { return "/"; }

Result<Opened> open_for_reading(const char* path, File& file) {
    HostName host = split_host(path);
    FolderRef folder(host.folder);
    if (folder.fd() < 0)
        return told(missing(own().last_error) ? Opened::does_not_exist : Opened::failed);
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
        if (no_link && own().last_error == ELOOP)
            return told(failing(Opened::failed, own_reason::replaced_by_link));
        if (missing(own().last_error)) return told(Opened::does_not_exist);
        // A directory or a device that refuses to open is no file, whatever the refusal.
        int error = own().last_error;
        bool no_file =
            sys.fstatat(folder.fd(), host.name.c_str(), &st, 0) == 0 && !S_ISREG(st.st_mode);
        own().last_error = error;
        return told(no_file ? Opened::not_a_file : Opened::failed);
    }
    if (sys.fstat(fd, &st) != 0) {
        failing(0);
        sys.close(fd);
        return told(Opened::failed);
    }
    if (!S_ISREG(st.st_mode)) {
        sys.close(fd);
        return told(Opened::not_a_file);
    }
    // Only O_NONBLOCK among the flags it was opened with is one that F_SETFL changes.
    sys.fcntl(fd, F_SETFL, O_RDONLY);
#ifdef POSIX_FADV_SEQUENTIAL
    // Read start to end once: the system may read further ahead. A file that one block holds is
    // read in one call, with nothing ahead to read.
    if (st.st_size > static_cast<off_t>(io_block))
        sys.posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
    file = take_slot(fd, false);
    if (file.id == 0) return told(Opened::failed);
    // A length of 0 may be no length at all (files under /proc): such a file is read to a read
    // that gives nothing.
    if (st.st_size > 0) {
        Slot* s = files().find(file);
        s->end_known = true;
        s->to_end = static_cast<std::uint64_t>(st.st_size);
    }
    input_facts[static_cast<std::size_t>(file.id)] = {st, std::move(host.folder),
                                                      std::move(host.name)};
    return told(Opened::opened);
}

Result<NameState> name_state(const char* path, EntryKind* kind) {
    HostName host = split_host(path);
    FolderRef folder(host.folder);
    // A missing folder on the path is free too: making the file there then fails.
    if (folder.fd() < 0)
        return told(missing(own().last_error) ? NameState::free : NameState::failed);
    struct stat st;
    if (sys.fstatat(folder.fd(), host.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (kind) *kind = kind_of_mode(st.st_mode);
        return told(NameState::taken);
    }
    return told(missing(errno) ? NameState::free : failing(NameState::failed));
}

bool first_time(const char* path) {
    HostName host = split_host(path);
    FolderRef folder(host.folder);
    struct stat st;
    if (folder.fd() < 0 || sys.fstatat(folder.fd(), host.name.c_str(), &st, 0) != 0) return true;
    return note_taken(st.st_dev, st.st_ino);
}

namespace {

// A stream of the process as a file of our own: its descriptor duplicated, so that closing the
// file leaves the stream itself open.
bool take_stream(int fd, bool writing, File& file) {
    int own = sys.fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (own < 0) return false;
    file = take_slot(own, writing);
    return file.id != 0;
}

}  // namespace

Result<bool> open_standard_input(File& file) {
    return told(take_stream(STDIN_FILENO, false, file));
}

Result<bool> open_standard_output(File& file) {
    return told(take_stream(STDOUT_FILENO, true, file));
}

bool standard_streams_are_one_file() {
    struct stat in {
    }, out{};
    return sys.fstat(STDIN_FILENO, &in) == 0 && sys.fstat(STDOUT_FILENO, &out) == 0 &&
           S_ISREG(in.st_mode) && in.st_dev == out.st_dev && in.st_ino == out.st_ino;
}

bool reader_went_away(Reason reason) { return reason == Reason{EPIPE}; }

Result<std::int64_t> read(File file, std::span<unsigned char> into) {
    std::int64_t n = files().read(file, into);
    return {n, n < 0 ? noted() : Reason::none};
}

InputBlock read_block(File file, std::size_t keep) {
    InputBlock b = files().read_block(file, keep);
    if (b.failed && !b.changed) b.reason = noted();
    return b;
}

Result<std::int64_t> write(File file, std::span<const unsigned char> bytes) {
    std::int64_t n = files().write(file, bytes);
    return {n, n < static_cast<std::int64_t>(bytes.size()) ? noted() : Reason::none};
}

namespace {

// A clone that did nothing: the file system or the kernel clones no files, or not between these
// two (another file system, a file it cannot share).
bool clone_refused(int error) {
    return error == EOPNOTSUPP || error == ENOTTY || error == EXDEV || error == EINVAL ||
           error == EBADF || error == ENOSYS || error == EPERM;
}

}  // namespace

Result<Cloned> clone_input(File output, File input) {
    Slot* out = files().find(output);
    Slot* in = files().find(input);
    if (!out || !in || !out->writing || in->writing) return told(Cloned::not_cloned);
    const struct stat& st = input_facts[static_cast<std::size_t>(input.id)].st;
    if (st.st_size <= static_cast<off_t>(io_block)) return told(Cloned::not_cloned);
    struct stat now;
    if (sys.clone_file(out->handle, in->handle) == 0) {
        // Another length than the input had at its open: it was changed since, and the copy
        // that the output is then made by tells so.
        if (sys.fstat(out->handle, &now) == 0 && now.st_size == st.st_size) {
            // The clone took the place of the room reserved for a copy.
            out->reserved = false;
            if (pending_valid != 0 && pending.file == out->handle) pending.reserved = 0;
            return told(Cloned::cloned);
        }
    } else if (clone_refused(errno)) {
        return told(Cloned::not_cloned);
    }
    // What a clone that failed part way left goes, so that the output is written whole.
    if (sys.ftruncate(out->handle, 0) != 0) return told(failing(Cloned::failed));
    return told(Cloned::not_cloned);
}

Result<bool> skip(File output, std::uint64_t count) { return told(files().skip(output, count)); }

Result<bool> close(File file) {
    Slot* s = files().find(file);
    if (!s) return told(false);
    bool stored = !s->writing || files().flush(*s);
    if (s->reserved) trim_room(s->handle);
    bool ours = s->writing && pending_valid != 0 && pending.file == s->handle;
    // The output stays open until it is published or removed, so that its owner can be given
    // and its identity told by the descriptor: an unnamed one by this very descriptor (closed,
    // it would be gone), a named one by a copy, the close of this one telling the system's
    // last word on the writes.
    if (ours && !pending.unnamed) {
        int copy = sys.fcntl(s->handle, F_DUPFD_CLOEXEC, 0);
        pending.file = copy < 0 ? failing(-1) : copy;
        stored = stored && copy >= 0;
    }
    bool closed = (ours && pending.unnamed) || sys.close(s->handle) == 0 || failing(false);
    if (ours) {
        pending.reserved = 0;
        pending.closed = true;
    }
    files().release(*s);
    return told(stored && closed);
}

void discard(File file) {
    Slot* s = files().find(file);
    if (!s) return;
    if (s->writing && pending_valid != 0 && pending.file == s->handle) pending.file = -1;
    release(*s);
}

Result<bool> remove_file(const char* path) {
    HostName host = split_host(path);
    if (take_pending(host.folder, host.name)) return told(remove_pending());
    FolderRef folder(host.folder);
    return told(folder.fd() >= 0 &&
                (sys.unlinkat(folder.fd(), host.name.c_str(), 0) == 0 || failing(false)));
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

Result<Created> folder_takes_files(const char* path) {
    FolderRef folder(split_host(path).folder);
    if (folder.fd() < 0) return told(refusal());
    if (sys.faccessat(folder.fd(), ".", W_OK | X_OK, AT_EACCESS) != 0) {
        failing(0);
        return told(refusal());
    }
    struct statvfs vfs;
    if (sys.fstatvfs(folder.fd(), &vfs) == 0 && (vfs.f_flag & ST_RDONLY) != 0) {
        errno = EROFS;
        failing(0);
        return told(refusal());
    }
    return told(Created::created);
}

Result<Opened> open_list(const char* path, File& file) {
    // Without blocking: a FIFO opens at once, with or without a writer, and reads as its writers
    // give it (empty when it has none).
    int fd = sys.openat(AT_FDCWD, host_path(path).c_str(),
                        O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0);
    if (fd < 0) return told(failing(missing(errno) ? Opened::does_not_exist : Opened::failed));
    struct stat st;
    if (sys.fstat(fd, &st) != 0) {
        failing(0);
        sys.close(fd);
        return told(Opened::failed);
    }
    // A directory holds no lines, as where it does not open at all; a device other than a
    // terminal may never end (/dev/zero) or not be text at all.
    if (S_ISDIR(st.st_mode)) {
        sys.close(fd);
        return told(Opened::does_not_exist);
    }
    if (!S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode) && !sys.isatty(fd)) {
        sys.close(fd);
        return told(failing(Opened::not_a_file, own_reason::not_a_file_or_pipe));
    }
    // Flags that could not be read are not set: they would be no flags of this descriptor.
    int flags = sys.fcntl(fd, F_GETFL, 0);
    if (flags >= 0) sys.fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    file = take_slot(fd, false);
    return told(file.id != 0 ? Opened::opened : Opened::failed);
}

namespace posix {

const char* own_text(Reason reason) {
    static constexpr const char* texts[] = {
        "Replaced by a symbolic link since it was listed",
        "The folder above is not open",
        "Nothing could be written",
        "Not a file or a pipe",
        "The reserved name was taken by another file",
        "Not the file being written",
        "Not a file",
        "No input",
        "No free temporary name",
        "The temporary file was replaced by another",
        "It was changed during the run; left as it is",
    };
    if (reason == own_reason::undone_in_part) return undo_text();
    return texts[-static_cast<int>(reason) - 1];
}

}  // namespace posix

std::string_view reason_text(Reason reason) {
    int code = static_cast<int>(reason);
    if (code < 0) return own_text(reason);
    return code == 0 ? "" : std::strerror(code);
}

}  // namespace platform
