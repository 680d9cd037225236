// The platform services on POSIX systems (Linux and the BSDs): program paths mapped to host
// paths, files read ahead and written behind in large blocks, outputs moved into place without
// replacing anything, SIGINT as the break key, keys only from a terminal, and the code table in the
// glyphs of the terminal's character set.
#include <dirent.h>
#include <fcntl.h>
#include <langinfo.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/uio.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>

#include "platform/blocks.h"
#include "platform/cp437.h"
#include "platform/listing.h"
#include "platform/platform.h"

namespace platform {
namespace {

// Whole reads and writes on a descriptor, resumed after a signal.
struct Descriptor {
    static std::int64_t read(int fd, unsigned char* into, std::size_t count) {
        for (;;) {
            ssize_t n = ::read(fd, into, count);
            if (n >= 0 || errno != EINTR) return n;
        }
    }
    static bool write_all(int fd, const unsigned char* bytes, std::size_t count) {
        while (count > 0) {
            ssize_t n = ::write(fd, bytes, count);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            bytes += n;
            count -= static_cast<std::size_t>(n);
        }
        return true;
    }
    // The pieces in one system call while it takes them whole, the rest resumed where it stopped.
    static bool write_pieces(int fd, const Piece* pieces, std::size_t count) {
        std::array<iovec, 64> vectors;
        while (count > 0) {
            std::size_t n = std::min(count, vectors.size());
            for (std::size_t i = 0; i < n; ++i) {
                vectors[i] = {const_cast<unsigned char*>(pieces[i].bytes), pieces[i].size};
            }
            ssize_t written = ::writev(fd, vectors.data(), static_cast<int>(n));
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) return false;
            auto left = static_cast<std::size_t>(written);
            std::size_t whole = 0;
            while (whole < n && left >= pieces[whole].size) left -= pieces[whole++].size;
            if (whole < n) {
                // Short: the rest of the piece it stopped in, then the pieces after it.
                if (!write_all(fd, pieces[whole].bytes + left, pieces[whole].size - left)) {
                    return false;
                }
                ++whole;
            }
            pieces += whole;
            count -= whole;
        }
        return true;
    }
};

BlockFiles<int, Descriptor> files;
using Slot = BlockFiles<int, Descriptor>::Slot;

volatile sig_atomic_t break_flag = 0;

// The host path of the temporary that an output is being written under, until it is moved to
// its name or removed: a signal that ends the process removes it first.
char pending_output[4096];
volatile sig_atomic_t pending_valid = 0;

// A program path in host form: a drive letter and ':' at the start name the one file system
// ("C:\rest" is "/rest", "B:REPORT.DOC" is "REPORT.DOC"); in what is left, when it holds no
// separator, the text up to its last ':' names a directory ("old:new" is "old:/new"); every '\'
// becomes '/'.
std::string host_path(const char* path) {
    std::string_view p = path;
    if (p.size() >= 2 && p[1] == ':' && ((p[0] | 0x20) >= 'a' && (p[0] | 0x20) <= 'z')) {
        p.remove_prefix(2);
    }
    std::string host;
    std::size_t colon = p.rfind(':');
    if (colon != std::string_view::npos && p.find_first_of(separators) == std::string_view::npos) {
        host.assign(p.substr(0, colon + 1)).push_back('/');
        p.remove_prefix(colon + 1);
    }
    host.append(p);
    std::replace(host.begin(), host.end(), '\\', '/');
    return host;
}

File take_slot(int fd, bool writing) {
    File file = files.take(fd, writing);
    if (file.id == 0) ::close(fd);
    return file;
}

void release(Slot& s) {
    ::close(s.handle);
    files.release(s);
}

// The terminal's settings as a key wait found them, put back by any signal that ends the
// process during the wait.
termios saved_terminal;
volatile sig_atomic_t terminal_changed = 0;

// Ends the process by the signal, first giving the terminal back its settings and removing the
// temporary of the output being written, so that no unfinished output is left behind under a
// finished-looking name.
void end_by_signal(int signal) {
    if (terminal_changed != 0) ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_terminal);
    if (pending_valid != 0) ::unlink(pending_output);
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

// The first Ctrl-C asks the run to stop between blocks; a second, when it did not, ends it here.
void on_interrupt(int signal) {
    if (break_flag == 0) {
        break_flag = 1;
        return;
    }
    end_by_signal(signal);
}

ConsoleText console;
bool line_open = false;  // the last console byte given was not a line end

void write_console(std::string_view text) {
    Descriptor::write_all(STDOUT_FILENO, reinterpret_cast<const unsigned char*>(text.data()),
                          text.size());
}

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

PathLimits path_limits() {
#ifdef PATH_MAX
    constexpr std::size_t longest = std::min<std::size_t>(PATH_MAX - 1, path_room);
#else
    constexpr std::size_t longest = path_room;
#endif
    return {longest, longest, longest, longest, false};
}

Opened open_for_reading(const char* path, File& file) {
    std::string host = host_path(path);
    // O_NONBLOCK keeps a FIFO from blocking the open; it is refused just below.
    int fd = ::open(host.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR) return Opened::does_not_exist;
        // A directory or a device that refuses to open is no file, whatever the refusal.
        return ::stat(host.c_str(), &st) == 0 && !S_ISREG(st.st_mode) ? Opened::not_a_file
                                                                      : Opened::failed;
    }
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return Opened::failed;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return Opened::not_a_file;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
#ifdef POSIX_FADV_SEQUENTIAL
    // Read start to end once: the system may read further ahead.
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
    file = take_slot(fd, false);
    return file.id != 0 ? Opened::opened : Opened::failed;
}

NameState name_state(const char* path) {
    struct stat st;
    if (::lstat(host_path(path).c_str(), &st) == 0) return NameState::taken;
    // A missing folder on the path is free too: making the file there then fails.
    return errno == ENOENT || errno == ENOTDIR ? NameState::free : NameState::failed;
}

namespace {

// Reserves room on the disk for an output as long as its input, where the file system can, past
// the output's end: the system then maps the pages written into room it holds already, which
// costs it less than reserving room for each page as it comes. Only for an input of more than
// one block: a smaller output gains nothing, and the reserving and trimming cost two calls.
// Gives whether room was reserved, which trim_room then gives back where the output did not use
// it.
bool reserve_room(int fd, off_t length) {
#ifdef FALLOC_FL_KEEP_SIZE
    return length > static_cast<off_t>(io_block) &&
           ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, length) == 0;
#else
    (void)fd;
    (void)length;
    return false;
#endif
}

// Gives back the room past the output's end; where it cannot, the room stays with the file.
void trim_room(int fd) {
    struct stat st;
    if (::fstat(fd, &st) == 0) ::ftruncate(fd, st.st_size);
}

}  // namespace

Created create_temporary(const char* beside, File like, File& file, std::span<char> name) {
    mode_t mode = 0666;
    off_t length = 0;
    if (Slot* input = files.find(like)) {
        struct stat st;
        if (::fstat(input->handle, &st) == 0) {
            mode = st.st_mode & 0777;
            length = st.st_size;
        }
    }
    // Taken once: runs started together differ by their process number, and the names of one
    // run by a count.
    static std::uint64_t seed = 0;
    if (seed == 0) {
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        seed = static_cast<std::uint64_t>(::getpid()) << 40 ^
               static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000u ^
               static_cast<std::uint64_t>(now.tv_nsec);
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::array<char, 6> tag = name_tag(seed++);
        if (!temporary_name_beside(beside, {tag.data(), tag.size()}, name)) return Created::failed;
        std::string host = host_path(name.data());
        // O_EXCL: a new file of our own; anything under the name, a link even, is left alone.
        int fd = ::open(host.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, mode);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) return Created::failed;
        bool reserved = reserve_room(fd, length);
        file = take_slot(fd, true);
        if (file.id == 0) {
            ::unlink(host.c_str());
            return Created::failed;
        }
        files.find(file)->reserved = reserved;
        pending_valid = 0;
        std::size_t n = std::min(host.size(), sizeof pending_output - 1);
        std::memcpy(pending_output, host.c_str(), n);
        pending_output[n] = '\0';
        pending_valid = 1;
        return Created::created;
    }
    return Created::failed;
}

namespace {

// Renames without replacing: 0, or -1 with errno (EEXIST when the target exists).
int rename_no_replace(const char* source, const char* target) {
#ifdef RENAME_NOREPLACE
    int renamed = ::renameat2(AT_FDCWD, source, AT_FDCWD, target, RENAME_NOREPLACE);
    if (renamed == 0 || (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)) return renamed;
#endif
    // Where the system or the file system cannot rename without replacing: a second link under
    // the new name, which fails on any existing entry, then the first link goes.
    if (::link(source, target) != 0) return -1;
    if (::unlink(source) == 0) return 0;
    int error = errno;
    ::unlink(target);
    errno = error;
    return -1;
}

}  // namespace

Moved move_to_new_name(const char* from, const char* to) {
    std::string source = host_path(from);
    std::string target = host_path(to);
    if (rename_no_replace(source.c_str(), target.c_str()) != 0) {
        return errno == EEXIST ? Moved::name_taken : Moved::failed;
    }
    pending_valid = 0;
    return Moved::moved;
}

namespace {

// The new file's owner and group those of the input where the system lets them be given; where
// the group stays another, its bits go, so that no group gains access the input did not give it.
void take_owner(const char* temporary, const struct stat& input) {
    struct stat st;
    if (::lstat(temporary, &st) != 0) return;
    if (st.st_uid == input.st_uid && st.st_gid == input.st_gid) return;
    if (::chown(temporary, input.st_uid, input.st_gid) == 0) return;
    if (st.st_gid != input.st_gid && ::chown(temporary, static_cast<uid_t>(-1), input.st_gid) == 0)
        return;
    if (st.st_gid != input.st_gid) ::chmod(temporary, st.st_mode & 0707);
}

}  // namespace

Published publish_with_backup(const char* temporary, const char* input, const char* backup) {
    std::string from = host_path(temporary), in = host_path(input), keep = host_path(backup);
    struct stat st;
    if (::lstat(in.c_str(), &st) != 0) return Published::failed;
    if (S_ISLNK(st.st_mode)) return Published::is_link;
    if (!S_ISREG(st.st_mode)) return Published::failed;
    take_owner(from.c_str(), st);
    // The original gains its second name first, so that it always has one; the rename then puts
    // the new content under the input's name in one step.
    if (::link(in.c_str(), keep.c_str()) == 0) {
        if (::rename(from.c_str(), in.c_str()) == 0) {
            pending_valid = 0;
            return Published::published;
        }
        int error = errno;
        ::unlink(keep.c_str());
        errno = error;
        return Published::failed;
    }
    if (errno == EEXIST) return Published::backup_taken;
    // Where the file system has no hard links: the original moves to the backup's name, then the
    // new content to the input's; a failure of the second move puts the original back.
    if (rename_no_replace(in.c_str(), keep.c_str()) != 0) {
        return errno == EEXIST ? Published::backup_taken : Published::failed;
    }
    if (rename_no_replace(from.c_str(), in.c_str()) == 0) {
        pending_valid = 0;
        return Published::published;
    }
    int error = errno;
    rename_no_replace(keep.c_str(), in.c_str());
    errno = error;
    return Published::failed;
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

std::int64_t read(File file, std::span<unsigned char> into) { return files.read(file, into); }

InputBlock read_block(File file, std::size_t keep) { return files.read_block(file, keep); }

std::int64_t write(File file, std::span<const unsigned char> bytes) {
    return files.write(file, bytes);
}

bool close(File file) {
    Slot* s = files.find(file);
    if (!s) return false;
    bool stored = !s->writing || files.flush(*s);
    if (s->reserved) trim_room(s->handle);
    bool closed = ::close(s->handle) == 0;
    files.release(*s);
    return stored && closed;
}

void discard(File file) {
    if (Slot* s = files.find(file)) release(*s);
}

bool remove_file(const char* path) {
    std::string host = host_path(path);
    if (::unlink(host.c_str()) != 0) return false;
    if (pending_valid != 0 && host == pending_output) pending_valid = 0;
    return true;
}

std::int64_t file_length(File file) {
    Slot* s = files.find(file);
    struct stat st;
    if (!s || ::fstat(s->handle, &st) != 0) return -1;
    return static_cast<std::int64_t>(st.st_size);
}

int current_drive() { return 3; }

std::uint64_t free_space(int, const char* path) {
    struct statvfs vfs;
    if (::statvfs(host_path(path).c_str(), &vfs) != 0) return UINT64_MAX;
    return static_cast<std::uint64_t>(vfs.f_bavail) * static_cast<std::uint64_t>(vfs.f_frsize);
}

namespace {

EntryKind kind_of_mode(mode_t mode) {
    if (S_ISLNK(mode)) return EntryKind::link;
    if (S_ISDIR(mode)) return EntryKind::folder;
    return S_ISREG(mode) ? EntryKind::file : EntryKind::other;
}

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
    if (::fstatat(folder, entry.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return EntryKind::other;
    return kind_of_mode(st.st_mode);
}

}  // namespace

bool find_first(const char* search_spec, FindRecord& record) {
    std::string_view spec = search_spec;
    if (spec.ends_with("*.*")) spec.remove_suffix(3);
    std::string directory = host_path(std::string(spec).c_str());
    DIR* dir = ::opendir(directory.empty() ? "." : directory.c_str());
    if (!dir) return false;
    std::vector<Listed> names;
    while (dirent* entry = ::readdir(dir)) {
        names.push_back({entry->d_name, kind_of(::dirfd(dir), *entry)});
    }
    ::closedir(dir);
    return start_listing(std::move(names), record);
}

bool find_next(FindRecord& record) { return step_listing(record); }

bool open_list(const char* path, File& file) {
    int fd = ::open(host_path(path).c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        return false;
    }
    file = take_slot(fd, false);
    return file.id != 0;
}

void console_write(std::string_view text) {
    if (!text.empty()) line_open = text.back() != '\n';
    console.add(text, write_console);
}

void console_flush() {
    write_console(console.held());
    console.clear();
}

void console_show_codes(std::string_view codes) {
    if (!::isatty(STDOUT_FILENO)) {
        console_write(codes);
        return;
    }
    static const bool utf8 = locale_is_utf8();
    std::string glyphs;
    for (char code : codes) append_glyph(glyphs, static_cast<unsigned char>(code), utf8);
    console_write(glyphs);
}

std::string_view failure_reason() { return errno == 0 ? "" : std::strerror(errno); }

void console_error(std::string_view text) {
    console_flush();
    Descriptor::write_all(STDERR_FILENO, reinterpret_cast<const unsigned char*>(text.data()),
                          text.size());
}

bool console_is_terminal() { return ::isatty(STDOUT_FILENO) != 0; }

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

}  // namespace

int read_key() {
    console_flush();
    if (break_flag != 0) {
        break_flag = 0;
        return 3;
    }
    // Keys come from the user at a terminal only: input from a pipe or a file belongs to
    // whatever feeds it (a script's loop, another program), and is left unread.
    if (!::isatty(STDIN_FILENO)) return -1;
    return read_terminal_key();
}

void start_run() {
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    // Asked to end from outside (kill, a closed terminal, a timer): at once, without an
    // unfinished output, the terminal as it was. A signal ignored when the program started (under
    // nohup, for instance) stays ignored.
    action.sa_handler = end_by_signal;
    for (int signal :
         {SIGHUP, SIGQUIT, SIGTERM, SIGALRM, SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF, SIGXCPU}) {
        struct sigaction before {};
        if (::sigaction(signal, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
        ::sigaction(signal, &action, nullptr);
    }
    // A reader of standard output that goes away must not end the run in the middle of a file.
    ::signal(SIGPIPE, SIG_IGN);
}

void end_by_break() {
    ::signal(SIGINT, SIG_DFL);
    sigset_t interrupt;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    ::sigprocmask(SIG_UNBLOCK, &interrupt, nullptr);
    ::raise(SIGINT);
    ::_exit(128 + SIGINT);  // not reached: the signal ends the process
}

}  // namespace platform
