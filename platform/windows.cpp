// The platform services on Windows (the Win32 console API, built with mingw-w64): program paths
// in UTF-8, handed to the system's wide-character calls as UTF-16 (in the long form past MAX_PATH),
// files read ahead and written behind in large blocks, outputs moved into place without replacing
// anything, Ctrl-C and Ctrl-Break through a console control handler, keys only from the console,
// and text on the console in its wide characters.
#ifndef _WIN32
#error "platform/windows.cpp serves Windows only"
#endif

#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <conio.h>
#include <winternl.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <set>
#include <string>

#include "platform/blocks.h"
#include "platform/cp437.h"
#include "platform/listing.h"
#include "platform/platform.h"
#include "platform/utf16.h"

// The program selects files itself: the C runtime must hand "*.TXT" over as it was typed.
extern "C" {
int _dowildcard = 0;
}

namespace platform {
namespace {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows' wide characters are UTF-16 units");

// Why the latest failure of an operation happened: the system's error code, taken where the call
// failed, or a reason of the program's own.
DWORD failure_code = 0;
const char* own_reason = nullptr;

void note_failure(DWORD code) {
    failure_code = code;
    own_reason = nullptr;
}
void note_failure() { note_failure(::GetLastError()); }

// A file or folder of a walk whose name a link has taken since its folder was listed, and a
// folder that the system reaches through a link (Wine lists a link of the host as a folder).
const char* const replaced_by_link = "Replaced by a symbolic link since it was listed";
const char* const reached_through_link = "Reached through a link, which a walk never follows";

// The system's form of a program path: UTF-16, and past the length that the system takes as it
// stands, the absolute long form (\\?\C:\..., \\?\UNC\server\...) that it takes up to its
// own limit. A path typed in that form already is kept, '/' made '\' as the program reads it.
// False, with the reason noted, when the path is not UTF-8.
bool system_path(std::string_view path, std::wstring& out) {
    std::u16string wide;
    if (!append_utf16(path, wide)) {
        failure_code = 0;
        own_reason = "The name is not UTF-8";
        return false;
    }
    out.assign(wide.begin(), wide.end());
    if (out.starts_with(L"\\\\?\\")) {
        std::replace(out.begin(), out.end(), L'/', L'\\');
        return true;
    }
    DWORD n = ::GetFullPathNameW(out.c_str(), 0, nullptr, nullptr);
    if (n == 0) return true;  // the call it is made for gives the reason
    std::wstring full(n, L'\0');
    n = ::GetFullPathNameW(out.c_str(), n, full.data(), nullptr);
    full.resize(n);
    // Shorter paths go as they stand, so that a device name (NUL, CON) keeps its meaning.
    if (n < MAX_PATH || full.starts_with(L"\\\\.\\") || full.starts_with(L"\\\\?\\")) return true;
    out = full.starts_with(L"\\\\") ? L"\\\\?\\UNC" + full.substr(1) : L"\\\\?\\" + full;
    return true;
}

// A program path in the system's form, for one call.
struct SystemPath {
    explicit SystemPath(std::string_view path) : valid(system_path(path, text)) {}
    const wchar_t* c_str() const { return text.c_str(); }
    std::wstring text;
    bool valid;
};

// Whole reads and writes on a handle.
struct Handle {
    static std::int64_t read(HANDLE handle, unsigned char* into, std::size_t count) {
        DWORD n = 0;
        if (::ReadFile(handle, into, static_cast<DWORD>(count), &n, nullptr)) return n;
        // The writer of a pipe has gone: that is the end of the list, not a failure.
        if (::GetLastError() == ERROR_BROKEN_PIPE) return 0;
        note_failure();
        return -1;
    }
    static bool write_all(HANDLE handle, const unsigned char* bytes, std::size_t count) {
        while (count > 0) {
            DWORD piece = static_cast<DWORD>(std::min<std::size_t>(count, 1u << 30));
            DWORD written = 0;
            if (!::WriteFile(handle, bytes, piece, &written, nullptr)) {
                note_failure();
                return false;
            }
            if (written == 0) {
                note_failure(ERROR_DISK_FULL);
                return false;
            }
            bytes += written;
            count -= written;
        }
        return true;
    }
    static constexpr bool stores_behind = false;
    static bool write_pieces(HANDLE handle, const Piece* pieces, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            if (!write_all(handle, pieces[i].bytes, pieces[i].size)) return false;
        }
        return true;
    }
};

BlockFiles<HANDLE, Handle> files;
using Slot = BlockFiles<HANDLE, Handle>::Slot;

// By file: the attributes that an output takes from its input at its close (read-only, hidden,
// system, archive, not indexed), or none.
std::array<DWORD, 9> output_attributes{};
constexpr DWORD kept_attributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                  FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                                  FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// What a file is as a handle tells it: its volume and index, length, and times of its last
// write and last change. By file, each input as it was opened.
struct FileFacts {
    BY_HANDLE_FILE_INFORMATION info{};
    LARGE_INTEGER changed{};
    bool known = false;
};
std::array<FileFacts, 9> input_facts{};
std::array<std::string, 9> input_paths;  // each input's program path

FileFacts facts_of(HANDLE h) {
    FileFacts f;
    FILE_BASIC_INFO basic{};
    f.known = ::GetFileInformationByHandle(h, &f.info) &&
              ::GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic);
    f.changed = basic.ChangeTime;
    return f;
}

bool same_facts(const FileFacts& a, const FileFacts& b) {
    const BY_HANDLE_FILE_INFORMATION &x = a.info, &y = b.info;
    return a.known && b.known && x.dwVolumeSerialNumber == y.dwVolumeSerialNumber &&
           x.nFileIndexHigh == y.nFileIndexHigh && x.nFileIndexLow == y.nFileIndexLow &&
           x.nFileSizeHigh == y.nFileSizeHigh && x.nFileSizeLow == y.nFileSizeLow &&
           x.ftLastWriteTime.dwLowDateTime == y.ftLastWriteTime.dwLowDateTime &&
           x.ftLastWriteTime.dwHighDateTime == y.ftLastWriteTime.dwHighDateTime &&
           a.changed.QuadPart == b.changed.QuadPart;
}

// Set by the control handler, which the system runs on a thread of its own.
std::atomic<bool> break_flag{false};

// The temporary that an output is being written under, in the system's form, until it is moved
// to its name or removed: a second Ctrl-C that ends the process removes it first. Temporaries are
// opened with FILE_SHARE_DELETE, so the name can go while the handle is still open. With it, the
// input it is made from, as that was opened, looked at again before the output takes a name.
std::array<wchar_t, 32768> pending_output;
std::atomic<bool> pending_valid{false};
FileFacts pending_input;
std::string pending_input_path;

File take_slot(HANDLE handle, bool writing) {
    File file = files.take(handle, writing);
    if (file.id == 0) {
        ::CloseHandle(handle);
        note_failure(ERROR_TOO_MANY_OPEN_FILES);
        return file;
    }
    output_attributes[static_cast<std::size_t>(file.id)] = 0;
    return file;
}

// A handle on something that is not a file on a disk (a device such as NUL or CON, a pipe).
bool on_disk(HANDLE handle) { return ::GetFileType(handle) == FILE_TYPE_DISK; }

bool is_missing(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
           error == ERROR_INVALID_DRIVE || error == ERROR_BAD_NETPATH ||
           error == ERROR_INVALID_NAME;
}

// A ':' past the drive names a stream inside an existing file, never a file of its own. The
// drive's ':' may follow the long form's \\?\ or a device path's \\.\.
bool names_a_stream(std::string_view path) {
    for (std::string_view prefix : {"\\\\?\\", "\\\\.\\", "//?/", "//./"}) {
        if (path.starts_with(prefix)) path.remove_prefix(prefix.size());
    }
    if (path.size() >= 2 && path[1] == ':') path.remove_prefix(2);
    if (path.find(':') == std::string_view::npos) return false;
    failure_code = 0;
    own_reason = "A ':' past the drive names a stream of a file";
    return true;
}

BOOL WINAPI on_control(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    if (!break_flag.exchange(true)) return TRUE;
    // A second Ctrl-C: the run did not stop, so end it here, without an unfinished output.
    if (pending_valid) ::DeleteFileW(pending_output.data());
    return FALSE;  // the system's own handler ends the process
}

// The access list that an output is created with: the input's, protected from what the output's
// folder would add, so that a private input never gives a copy that others can read. One entry
// ahead of the input's lets the user who runs the program read, write and remove the output.
struct CopiedAccess {
    PSECURITY_DESCRIPTOR input_descriptor = nullptr;
    std::unique_ptr<unsigned char[]> list;
    SECURITY_DESCRIPTOR descriptor;
    SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
    ~CopiedAccess() { ::LocalFree(input_descriptor); }
};

// The user who runs the program, into `buffer`; null when it cannot be told.
PSID running_user(std::array<unsigned char, 256>& buffer) {
    HANDLE token;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return nullptr;
    DWORD n = 0;
    BOOL ok = ::GetTokenInformation(token, TokenUser, buffer.data(), buffer.size(), &n);
    ::CloseHandle(token);
    return ok ? reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid : nullptr;
}

// Fills `access` from the input; false leaves the output to the folder's own access list.
bool copy_access(HANDLE input, CopiedAccess& access) {
    PACL from = nullptr;
    std::array<unsigned char, 256> user_buffer;
    PSID user = running_user(user_buffer);
    if (!user || ::GetSecurityInfo(input, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                   nullptr, &from, nullptr, &access.input_descriptor) != 0) {
        return false;
    }
    if (!from) return false;  // no list at all: everyone has every access already
    ACL_SIZE_INFORMATION size;
    if (!::GetAclInformation(from, &size, sizeof size, AclSizeInformation)) return false;
    DWORD bytes = size.AclBytesInUse + sizeof(ACCESS_ALLOWED_ACE) + ::GetLengthSid(user);
    access.list = std::make_unique<unsigned char[]>(bytes);
    PACL to = reinterpret_cast<PACL>(access.list.get());
    DWORD revision = std::max<DWORD>(from->AclRevision, ACL_REVISION);
    if (!::InitializeAcl(to, bytes, revision) ||
        !::AddAccessAllowedAce(to, revision, FILE_GENERIC_READ | FILE_GENERIC_WRITE | DELETE,
                               user)) {
        return false;
    }
    for (DWORD i = 0; i < size.AceCount; ++i) {
        ACE_HEADER* entry;
        if (!::GetAce(from, i, reinterpret_cast<void**>(&entry))) return false;
        entry->AceFlags &= static_cast<BYTE>(~INHERITED_ACE);  // the output's own from now on
        if (!::AddAce(to, revision, MAXDWORD, entry, entry->AceSize)) return false;
    }
    access.attributes.lpSecurityDescriptor = &access.descriptor;
    return ::InitializeSecurityDescriptor(&access.descriptor, SECURITY_DESCRIPTOR_REVISION) &&
           ::SetSecurityDescriptorDacl(&access.descriptor, TRUE, to, FALSE) &&
           ::SetSecurityDescriptorControl(&access.descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
}

ConsoleText console;
bool line_open = false;  // the last console byte given ends no line and returns no carriage

bool is_console(DWORD which) {
    DWORD mode;
    return ::GetConsoleMode(::GetStdHandle(which), &mode) != 0;
}

// Console text to standard output or standard error. A console is given characters: the UTF-8
// text as UTF-16, whatever the console's code page, a byte that is no UTF-8 as U+FFFD, and the
// start of a character that the next text completes kept until then. A pipe or a file gets the
// bytes as they stand. Line ends go out as CR LF either way.
// The system's words for the error code, in UTF-8 without the line end, kept in `room`; empty
// for 0.
std::string_view system_message(DWORD code, std::string& room) {
    room.clear();
    if (code == 0) return room;
    wchar_t* text = nullptr;
    DWORD n = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    if (n != 0) append_utf8({reinterpret_cast<const char16_t*>(text), n}, room);
    ::LocalFree(text);
    while (!room.empty() && (room.back() == '\n' || room.back() == '\r' || room.back() == ' ')) {
        room.pop_back();
    }
    return room;
}

// Set by the first console write that failed, other than to a reader that went away: the run
// then ends with status 1, and the reason of a failed write to standard output is told.
bool console_broken = false;
DWORD output_error = 0;

// Whether the system's error code says that the reader of a pipe has gone.
bool reader_gone(DWORD code) {
    return code == ERROR_NO_DATA || code == ERROR_BROKEN_PIPE || code == ERROR_PIPE_NOT_CONNECTED;
}

struct ConsoleStream {
    DWORD which;
    std::string open;  // the start of a character held for the next text

    void write(std::string_view text) {
        HANDLE handle = ::GetStdHandle(which);
        if (!is_console(which)) {
            write_bytes(handle, text);
            return;
        }
        std::string bytes = open + std::string(text);
        std::size_t held = unfinished_character(bytes);
        open = bytes.substr(bytes.size() - held);
        write_characters(handle, std::string_view(bytes).substr(0, bytes.size() - held));
    }
    void finish() {
        if (!open.empty() && is_console(which)) write_characters(::GetStdHandle(which), open);
        open.clear();
    }

    void write_bytes(HANDLE handle, std::string_view text) const {
        std::string out;
        for (char c : text) {
            if (c == '\n') out += '\r';
            out += c;
        }
        if (Handle::write_all(handle, reinterpret_cast<const unsigned char*>(out.data()),
                              out.size())) {
            return;
        }
        DWORD code = ::GetLastError();
        if (reader_gone(code)) return;
        console_broken = true;
        if (which == STD_OUTPUT_HANDLE && output_error == 0) output_error = code;
    }
    static void write_characters(HANDLE handle, std::string_view text) {
        std::u16string wide;
        while (!text.empty()) {
            char32_t c = 0;
            std::size_t length = utf8_sequence(text, c);
            if (length == 0) {
                wide += u'\uFFFD';
                text.remove_prefix(1);
                continue;
            }
            if (c == '\n') wide += u'\r';
            append_utf16(text.substr(0, length), wide);
            text.remove_prefix(length);
        }
        // In pieces, as older consoles take at most about 64 KiB in one call.
        for (std::size_t at = 0; at < wide.size(); at += 8192) {
            DWORD piece = static_cast<DWORD>(std::min<std::size_t>(8192, wide.size() - at));
            DWORD written = 0;
            ::WriteConsoleW(handle, reinterpret_cast<const wchar_t*>(wide.data()) + at, piece,
                            &written, nullptr);
        }
    }
};

ConsoleStream standard_output{STD_OUTPUT_HANDLE, {}};
ConsoleStream standard_error{STD_ERROR_HANDLE, {}};

void write_console(std::string_view text) { standard_output.write(text); }

bool stdin_is_console() { return is_console(STD_INPUT_HANDLE); }

// Opens the path with CreateFileW; INVALID_HANDLE_VALUE with the reason noted when it fails.
HANDLE open_path(const SystemPath& path, DWORD access, DWORD share, SECURITY_ATTRIBUTES* security,
                 DWORD disposition, DWORD flags) {
    if (!path.valid) {
        ::SetLastError(ERROR_INVALID_NAME);
        return INVALID_HANDLE_VALUE;
    }
    HANDLE h = ::CreateFileW(path.c_str(), access, share, security, disposition, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD error = ::GetLastError();
        note_failure(error);
        ::SetLastError(error);
    }
    return h;
}

DWORD attributes_of(const SystemPath& path) {
    return path.valid ? ::GetFileAttributesW(path.c_str()) : INVALID_FILE_ATTRIBUTES;
}

}  // namespace

// Every path goes to the system in its long form where it needs it, so the system's own limits
// are what is left: 255 characters for a name, 32,767 for the whole path.
PathLimits path_limits() {
    constexpr std::size_t longest = path_room - 1;
    return {longest, longest, longest, longest, false, NameRules::windows, '\\', System::windows};
}

std::string_view separators() { return "\\/"; }

Opened open_for_reading(const char* path, File& file) {
    SystemPath system(path);
    // In a walk's folder, a name that its listing gave as no link is opened as no link.
    std::string_view p = path;
    const HeldFolder* walked = held_at(p.substr(0, file_name_start(p)));
    bool no_link = walked != nullptr && listed_kind(*walked, p.substr(file_name_start(p)),
                                                    EntryKind::file) != EntryKind::link;
    HANDLE h =
        open_path(system, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                  FILE_FLAG_SEQUENTIAL_SCAN | (no_link ? FILE_FLAG_OPEN_REPARSE_POINT : 0));
    if (h == INVALID_HANDLE_VALUE) {
        if (!system.valid) return Opened::failed;
        DWORD error = ::GetLastError();
        if (is_missing(error)) return Opened::does_not_exist;
        // A folder refuses to open as a file ("access denied"): it is no file.
        DWORD attributes = attributes_of(system);
        bool folder =
            attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        return folder ? Opened::not_a_file : Opened::failed;
    }
    if (!on_disk(h)) {
        ::CloseHandle(h);
        return Opened::not_a_file;
    }
    FileFacts facts = facts_of(h);
    if (no_link && facts.known &&
        (facts.info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        ::CloseHandle(h);
        own_reason = replaced_by_link;
        return Opened::failed;
    }
    file = take_slot(h, false);
    if (file.id == 0) return Opened::failed;
    input_facts[static_cast<std::size_t>(file.id)] = facts;
    std::uint64_t length = std::uint64_t{facts.info.nFileSizeHigh} << 32 | facts.info.nFileSizeLow;
    if (facts.known && length > 0) {
        Slot* s = files.find(file);
        s->end_known = true;
        s->to_end = length;
    }
    input_paths[static_cast<std::size_t>(file.id)] = path;
    return Opened::opened;
}

namespace {

bool is_link(const SystemPath& path);

// What the open handle stands for, a link not followed.
EntryKind kind_of_handle(HANDLE h, const SystemPath& path) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!on_disk(h) || !::GetFileInformationByHandle(h, &info)) return EntryKind::other;
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && is_link(path)) {
        return EntryKind::link;
    }
    return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? EntryKind::folder
                                                                   : EntryKind::file;
}

// The files the run took or made, by volume serial number and file index.
std::set<std::pair<DWORD, std::uint64_t>> files_taken;

bool take_identity(HANDLE h) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(h, &info)) return true;
    std::uint64_t index = std::uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow;
    try {
        return files_taken.insert({info.dwVolumeSerialNumber, index}).second;
    } catch (const std::bad_alloc&) {
        return true;
    }
}

}  // namespace

bool first_time(const char* path) {
    SystemPath system(path);
    if (!system.valid) return true;
    HANDLE h = open_path(system, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
    if (h == INVALID_HANDLE_VALUE) return true;
    bool first = !on_disk(h) || take_identity(h);
    ::CloseHandle(h);
    return first;
}

NameState name_state(const char* path, EntryKind* kind) {
    if (names_a_stream(path)) return NameState::failed;
    SystemPath system(path);
    if (!system.valid) return NameState::failed;
    // Opened for no access, without following a link: whatever opens stands under the name, a
    // directory or a device (NUL, CON, AUX.TX0) too.
    HANDLE h = open_path(system, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT);
    if (h != INVALID_HANDLE_VALUE) {
        if (kind) *kind = kind_of_handle(h, system);
        ::CloseHandle(h);
        return NameState::taken;
    }
    DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return NameState::free;
    // A file whose deletion is pending, or one locked away, may refuse the open: taken.
    if (attributes_of(system) != INVALID_FILE_ATTRIBUTES) return NameState::taken;
    return is_missing(error) ? NameState::failed : NameState::taken;
}

Created create_temporary(const char* beside, File like, File& file, std::span<char> name) {
    if (names_a_stream(beside)) return Created::failed;
    DWORD attributes = 0;
    CopiedAccess access;
    FileFacts input_as_opened;
    std::string input_path;
    if (Slot* input = files.find(like)) {
        // An input whose attributes cannot be told gives no output that might be writable where
        // the input is not.
        BY_HANDLE_FILE_INFORMATION info;
        if (!::GetFileInformationByHandle(input->handle, &info)) {
            note_failure();
            return Created::failed;
        }
        attributes = info.dwFileAttributes & kept_attributes;
        if (!copy_access(input->handle, access)) access.attributes.lpSecurityDescriptor = nullptr;
        input_as_opened = input_facts[static_cast<std::size_t>(like.id)];
        input_path = input_paths[static_cast<std::size_t>(like.id)];
    }
    LARGE_INTEGER now{};
    ::QueryPerformanceCounter(&now);
    // Runs started together differ by their process number.
    std::uint64_t seed = static_cast<std::uint64_t>(::GetCurrentProcessId()) << 40 ^
                         static_cast<std::uint64_t>(now.QuadPart);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::array<char, 6> tag = name_tag(seed + static_cast<std::uint64_t>(attempt));
        if (!temporary_name_beside(beside, {tag.data(), tag.size()}, name)) {
            note_failure(ERROR_FILENAME_EXCED_RANGE);
            return Created::failed;
        }
        SystemPath system(name.data());
        if (!system.valid || system.text.size() >= pending_output.size()) return Created::failed;
        // CREATE_NEW: a new file of our own; anything under the name, a link even, is left alone.
        HANDLE h = open_path(system, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                             &access.attributes, CREATE_NEW, FILE_ATTRIBUTE_HIDDEN);
        if (h == INVALID_HANDLE_VALUE) {
            DWORD error = ::GetLastError();
            if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
            return Created::failed;
        }
        file = take_slot(h, true);
        if (file.id == 0) {
            ::DeleteFileW(system.c_str());
            return Created::failed;
        }
        output_attributes[static_cast<std::size_t>(file.id)] = attributes;
        pending_valid = false;
        std::copy(system.text.begin(), system.text.end(), pending_output.begin());
        pending_output[system.text.size()] = L'\0';
        pending_input = input_as_opened;
        pending_input_path = std::move(input_path);
        pending_valid = true;
        return Created::created;
    }
    note_failure(ERROR_FILE_EXISTS);
    return Created::failed;
}

namespace {

enum class Looked { same, other, unknown };

// The input that the pending output is made from, looked at again through a handle of its name
// just before the output takes a name: `same` while it is the file that was read, as it was
// opened (the same volume and index, length, times of its last write and change); unknown, with
// the reason, when it cannot be looked at. An input whose facts could not be told at its open
// counts as the same.
Looked input_now() {
    if (!pending_input.known) return Looked::same;
    SystemPath path(pending_input_path);
    HANDLE h = open_path(path, FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD error = ::GetLastError();
        if (is_missing(error)) return Looked::other;
        note_failure(error);
        return Looked::unknown;
    }
    FileFacts now = facts_of(h);
    ::CloseHandle(h);
    return same_facts(now, pending_input) ? Looked::same : Looked::other;
}

}  // namespace

Moved move_to_new_name(const char* from, const char* to) {
    // A device name would take the file away from the disk: taken, like any existing entry.
    NameState state = name_state(to);
    if (state != NameState::free)
        return state == NameState::taken ? Moved::name_taken : Moved::failed;
    if (Looked now = input_now(); now != Looked::same) {
        return now == Looked::other ? Moved::changed : Moved::failed;
    }
    SystemPath source(from), target(to);
    if (!source.valid || !target.valid) return Moved::failed;
    // No MOVEFILE_REPLACE_EXISTING: an existing entry makes the move fail, never replaced.
    if (::MoveFileExW(source.c_str(), target.c_str(), 0)) {
        pending_valid = false;
        return Moved::moved;
    }
    DWORD error = ::GetLastError();
    if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) return Moved::name_taken;
    if (name_state(to) == NameState::taken) return Moved::name_taken;
    note_failure(error);
    return Moved::failed;
}

namespace {

// A symbolic link or a junction: a name the system follows by itself to another place.
bool is_link_tag(DWORD attributes, DWORD tag) {
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
           (tag == IO_REPARSE_TAG_SYMLINK || tag == IO_REPARSE_TAG_MOUNT_POINT);
}

bool is_link(const SystemPath& path) {
    WIN32_FIND_DATAW data;
    HANDLE search = ::FindFirstFileW(path.c_str(), &data);
    if (search == INVALID_HANDLE_VALUE) return false;
    ::FindClose(search);
    return is_link_tag(data.dwFileAttributes, data.dwReserved0);
}

// Puts the content written under the path on the disk, so that a power cut after it takes the
// input's name cannot leave that name holding less.
bool commit_to_disk(const SystemPath& path) {
    HANDLE h = open_path(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
    if (h == INVALID_HANDLE_VALUE) return false;
    bool flushed = ::FlushFileBuffers(h) != 0;
    if (!flushed) note_failure();
    ::CloseHandle(h);
    return flushed;
}

// Adds to the failure noted that a step undoing it failed too, with the name it left and the
// system's reason, no control character of the name shown.
void undone_in_part(const char* what, const char* backup) {
    DWORD error = ::GetLastError();
    static std::string undo;
    std::string room;
    undo = std::string(failure_reason()) + what + backup + ": " +
           std::string(system_message(error, room));
    for (char& c : undo) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    }
    own_reason = undo.c_str();
}

// Removes the backup's second name again; where the system refuses, the reason says so.
void drop_backup(const SystemPath& kept, const char* backup) {
    if (!::DeleteFileW(kept.c_str())) undone_in_part("; unable to remove ", backup);
}

// Puts the temporary under the input's name, its old content already kept under a second name:
// a read-only input is made writable for the move and the kept original read-only again. Where
// the move fails, the second name goes again, the original writable until it has; where that
// fails too, the reason names what stays.
bool replace_input(const SystemPath& temporary, const SystemPath& input, const SystemPath& kept,
                   const char* backup, DWORD attributes) {
    bool read_only = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
    if (read_only)
        ::SetFileAttributesW(input.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY});
    bool moved = ::MoveFileExW(temporary.c_str(), input.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
    if (!moved) {
        note_failure();
        drop_backup(kept, backup);
    }
    if (read_only) ::SetFileAttributesW(moved ? kept.c_str() : input.c_str(), attributes);
    return moved;
}

bool already_exists(DWORD error) {
    return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
}

}  // namespace

Published publish_with_backup(const char* temporary, const char* input, const char* backup) {
    if (names_a_stream(backup)) return Published::failed;
    SystemPath from(temporary), original(input), kept(backup);
    if (!from.valid || !original.valid || !kept.valid) return Published::failed;
    DWORD attributes = ::GetFileAttributesW(original.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        note_failure();
        return Published::failed;
    }
    if (is_link(original)) return Published::is_link;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        note_failure(ERROR_ACCESS_DENIED);
        return Published::failed;
    }
    NameState state = name_state(backup);
    if (state != NameState::free) {
        return state == NameState::taken ? Published::backup_taken : Published::failed;
    }
    if (!commit_to_disk(from)) return Published::failed;
    if (Looked now = input_now(); now != Looked::same) {
        return now == Looked::other ? Published::changed : Published::failed;
    }
    // A program that holds the input open without letting it be replaced would refuse the move
    // only after the backup's name is made: asked first, the file fails with nothing made.
    HANDLE replaceable = open_path(original, DELETE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT);
    if (replaceable == INVALID_HANDLE_VALUE) {
        note_failure();
        return Published::failed;
    }
    ::CloseHandle(replaceable);
    // The original gains its second name first, so that it always has one; the move then puts
    // the new content under the input's name in one step.
    if (::CreateHardLinkW(kept.c_str(), original.c_str(), nullptr)) {
        if (replace_input(from, original, kept, backup, attributes)) {
            pending_valid = false;
            return Published::published;
        }
        return Published::failed;
    }
    DWORD error = ::GetLastError();
    if (already_exists(error)) return Published::backup_taken;
    // Where the file system has no hard links: the original moves to the backup's name, then the
    // new content to the input's; a failure of the second move puts the original back.
    if (!::MoveFileExW(original.c_str(), kept.c_str(), 0)) {
        error = ::GetLastError();
        if (already_exists(error)) return Published::backup_taken;
        note_failure(error);
        return Published::failed;
    }
    if (::MoveFileExW(from.c_str(), original.c_str(), 0)) {
        pending_valid = false;
        return Published::published;
    }
    note_failure();
    if (!::MoveFileExW(kept.c_str(), original.c_str(), 0)) {
        undone_in_part("; unable to give the original its name back from ", backup);
    }
    return Published::failed;
}

namespace {

// A stream of the process as a file of our own: its handle duplicated, so that closing the file
// leaves the stream itself open.
bool take_stream(DWORD which, bool writing, File& file) {
    HANDLE own;
    HANDLE process = ::GetCurrentProcess();
    if (!::DuplicateHandle(process, ::GetStdHandle(which), process, &own, 0, FALSE,
                           DUPLICATE_SAME_ACCESS)) {
        note_failure();
        return false;
    }
    file = take_slot(own, writing);
    return file.id != 0;
}

}  // namespace

bool open_standard_input(File& file) { return take_stream(STD_INPUT_HANDLE, false, file); }

bool open_standard_output(File& file) { return take_stream(STD_OUTPUT_HANDLE, true, file); }

namespace {

// The index of the file open under the handle (its FILE_INTERNAL_INFORMATION), which needs no
// access right on the handle; false where the system does not tell it.
bool file_index(HANDLE handle, LONGLONG& index) {
    IO_STATUS_BLOCK status{};
    LARGE_INTEGER internal{};
    constexpr auto internal_information = static_cast<FILE_INFORMATION_CLASS>(6);
    if (::NtQueryInformationFile(handle, &status, &internal, sizeof internal,
                                 internal_information) != 0) {
        return false;
    }
    index = internal.QuadPart;
    return true;
}

}  // namespace

bool standard_streams_are_one_file() {
    HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE), output = ::GetStdHandle(STD_OUTPUT_HANDLE);
    if (::GetFileType(input) != FILE_TYPE_DISK || ::GetFileType(output) != FILE_TYPE_DISK) {
        return false;
    }
    BY_HANDLE_FILE_INFORMATION in{}, out{};
    if (::GetFileInformationByHandle(input, &in) && ::GetFileInformationByHandle(output, &out)) {
        return in.dwVolumeSerialNumber == out.dwVolumeSerialNumber &&
               in.nFileIndexHigh == out.nFileIndexHigh && in.nFileIndexLow == out.nFileIndexLow;
    }
    // Where the volume cannot be told (a handle opened for appending alone, Wine's handles of a
    // Unix shell's files), the file's index and its length: files of two volumes share both by
    // chance alone, and such a run is then refused, never lost.
    LONGLONG a = 0, b = 0;
    LARGE_INTEGER m{}, n{};
    return file_index(input, a) && file_index(output, b) && a == b && ::GetFileSizeEx(input, &m) &&
           ::GetFileSizeEx(output, &n) && m.QuadPart == n.QuadPart;
}

bool reader_went_away() { return own_reason == nullptr && reader_gone(failure_code); }

std::int64_t read(File file, std::span<unsigned char> into) { return files.read(file, into); }

InputBlock read_block(File file, std::size_t keep) { return files.read_block(file, keep); }

void each_block(File file, BlockStep step) { each_block_in_turn(file, step); }

std::int64_t write(File file, std::span<const unsigned char> bytes) {
    return files.write(file, bytes);
}

// No file system of Windows is asked to clone: outputs are written whole.
Cloned clone_input(File, File) { return Cloned::not_cloned; }
bool skip(File, std::uint64_t) { return false; }

bool close(File file) {
    Slot* s = files.find(file);
    if (!s) return false;
    bool stored = !s->writing || files.flush(*s);
    if (s->writing) {
        // The output is complete: from here on it is no longer hidden unless its input is, and it
        // has the input's attributes, read-only among them.
        FILE_BASIC_INFO info{};
        DWORD attributes = output_attributes[static_cast<std::size_t>(file.id)];
        info.FileAttributes = attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL;
        ::SetFileInformationByHandle(s->handle, FileBasicInfo, &info, sizeof info);
    }
    bool closed = ::CloseHandle(s->handle) != 0;
    if (!closed) note_failure();
    files.release(*s);
    return stored && closed;
}

void discard(File file) {
    Slot* s = files.find(file);
    if (!s) return;
    ::CloseHandle(s->handle);
    files.release(*s);
}

namespace {

bool delete_file(const SystemPath& path) {
    if (!path.valid) return false;
    if (::DeleteFileW(path.c_str())) return true;
    DWORD error = ::GetLastError();
    // A read-only output (made from a read-only input) is still ours to remove.
    DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_READONLY) == 0) {
        note_failure(error);
        return false;
    }
    ::SetFileAttributesW(path.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
    if (::DeleteFileW(path.c_str())) return true;
    note_failure();
    return false;
}

}  // namespace

bool remove_file(const char* path) {
    SystemPath system(path);
    if (!delete_file(system)) return false;
    if (pending_valid && system.text == pending_output.data()) pending_valid = false;
    return true;
}

std::int64_t file_length(File file) {
    Slot* s = files.find(file);
    LARGE_INTEGER size;
    if (!s) return -1;
    if (!::GetFileSizeEx(s->handle, &size)) {
        note_failure();
        return -1;
    }
    return static_cast<std::int64_t>(size.QuadPart);
}

std::uint64_t free_space(const char* path) {
    // Asked of the folder that will hold the file, so that a share (\\server\share\) or a drive
    // mounted in a folder answers for itself; "C:name" asks drive C, a bare name the current
    // directory's drive.
    std::string_view p = path;
    std::size_t name_start = file_name_start(p);
    std::string folder;
    if (name_start != 0) {
        folder.assign(p.substr(0, name_start));
    } else if (p.size() >= 2 && p[1] == ':' && (p[0] | 0x20) >= 'a' && (p[0] | 0x20) <= 'z') {
        folder = {p[0], ':', '\\'};
    } else {
        folder = ".\\";
    }
    SystemPath system(folder);
    ULARGE_INTEGER available;
    if (!system.valid || !::GetDiskFreeSpaceExW(system.c_str(), &available, nullptr, nullptr)) {
        note_failure();
        return UINT64_MAX;
    }
    return available.QuadPart;
}

Created folder_takes_files(const char* path) {
    // Only that the folder is there is asked: whether it may be written is told by making a file.
    std::string_view p = path;
    std::size_t name_start = file_name_start(p);
    if (name_start == 0) return Created::created;
    SystemPath system(p.substr(0, name_start));
    if (!system.valid) return Created::failed;
    DWORD attributes = ::GetFileAttributesW(system.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        note_failure();
        return Created::failed;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        note_failure(ERROR_DIRECTORY);
        return Created::failed;
    }
    return Created::created;
}

namespace {

// Takes the entries of a search into `names`, the first already in `data`; gives the error that
// ended it: ERROR_NO_MORE_FILES at its end, ERROR_NOT_ENOUGH_MEMORY when the names do not fit.
DWORD read_listing(HANDLE search, WIN32_FIND_DATAW& data, std::vector<Listed>& names) {
    try {
        do {
            EntryKind kind = is_link_tag(data.dwFileAttributes, data.dwReserved0) ? EntryKind::link
                             : (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0
                                 ? EntryKind::folder
                                 : EntryKind::file;
            // What dir leaves out of a wildcard's listing.
            bool hidden =
                (data.dwFileAttributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) != 0;
            names.push_back({{}, kind, hidden});
            append_utf8(reinterpret_cast<const char16_t*>(data.cFileName), names.back().name);
        } while (::FindNextFileW(search, &data));
        return ::GetLastError();
    } catch (const std::bad_alloc&) {
        names = {};
        return ERROR_NOT_ENOUGH_MEMORY;
    }
}

enum class Listing { listed, missing, failed };

// The entries that the search specification finds, into `names`: missing when the folder is not
// there or has nothing to list (a drive's empty root), failed, with the reason noted, when it is
// there but refuses its listing or the listing broke off.
Listing list_entries(const char* search_spec, std::vector<Listed>& names) {
    SystemPath system(search_spec);
    if (!system.valid) return Listing::failed;
    WIN32_FIND_DATAW data;
    HANDLE search = ::FindFirstFileW(system.c_str(), &data);
    if (search == INVALID_HANDLE_VALUE) {
        DWORD error = ::GetLastError();
        note_failure(error);
        return is_missing(error) || error == ERROR_DIRECTORY ? Listing::missing : Listing::failed;
    }
    DWORD error = read_listing(search, data, names);
    ::FindClose(search);
    // A listing that broke off is not taken for the whole folder: nothing is selected from it.
    if (error != ERROR_NO_MORE_FILES) {
        note_failure(error);
        return Listing::failed;
    }
    return Listing::listed;
}

}  // namespace

bool find_first(const char* search_spec, FindRecord& record) {
    release_listing(record);
    std::vector<Listed> names;
    Listing listing = list_entries(search_spec, names);
    if (listing != Listing::listed) {
        record.failed = listing == Listing::failed;
        return false;
    }
    if (!take_listing(record)) {
        own_reason = no_slot_free;
        record.failed = true;
        return false;
    }
    return start_listing(std::move(names), record);
}

namespace {

// The path that the system reached the open file or folder by, links resolved; empty when it
// cannot be told.
std::wstring final_path(HANDLE h) {
    DWORD n = ::GetFinalPathNameByHandleW(h, nullptr, 0, FILE_NAME_NORMALIZED);
    if (n == 0) return {};
    std::wstring path(n, L'\0');
    n = ::GetFinalPathNameByHandleW(h, path.data(), n, FILE_NAME_NORMALIZED);
    path.resize(n);
    return path;
}

// The folder of the directory part, opened for its attributes alone and shared for reading and
// writing but not for deletion: while the walk holds it, it can be neither moved nor removed.
HANDLE pin_folder(const char* path, DWORD flags) {
    return open_path(SystemPath(std::string(path) + "."), FILE_READ_ATTRIBUTES,
                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS | flags);
}

// Lists the pinned folder and holds it; the handle is closed when that fails.
FolderOpened hold_listed(const char* path, HANDLE h, Folder& folder) {
    std::vector<Listed> names;
    if (list_entries((std::string(path) + "*").c_str(), names) == Listing::failed) {
        ::CloseHandle(h);
        return FolderOpened::failed;
    }
    if (!hold_folder(std::move(names), path, reinterpret_cast<std::intptr_t>(h), folder)) {
        ::CloseHandle(h);
        note_failure(ERROR_NOT_ENOUGH_MEMORY);
        return FolderOpened::failed;
    }
    return FolderOpened::opened;
}

bool same_path(const std::wstring& a, const std::wstring& b) {
    return !a.empty() && ::CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

}  // namespace

FolderOpened open_folder(const char* path, Folder& folder) {
    HANDLE h = pin_folder(path, 0);
    if (h == INVALID_HANDLE_VALUE) {
        return is_missing(::GetLastError()) ? FolderOpened::gone : FolderOpened::failed;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(h, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        note_failure(ERROR_DIRECTORY);
        ::CloseHandle(h);
        return FolderOpened::gone;
    }
    return hold_listed(path, h, folder);
}

FolderOpened open_subfolder(Folder parent, std::string_view name, const char* path,
                            Folder& folder) {
    const HeldFolder* above = held(parent);
    if (!above) {
        note_failure(ERROR_INVALID_HANDLE);
        return FolderOpened::failed;
    }
    std::wstring expected = final_path(reinterpret_cast<HANDLE>(above->handle));
    HANDLE h = pin_folder(path, FILE_FLAG_OPEN_REPARSE_POINT);
    if (h == INVALID_HANDLE_VALUE) {
        return is_missing(::GetLastError()) ? FolderOpened::gone : FolderOpened::failed;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(h, &info)) {
        note_failure();
        ::CloseHandle(h);
        return FolderOpened::failed;
    }
    // The folder must be reached from the one above by its name alone: a link on the way, or in
    // its place, is never followed.
    std::u16string wide;
    append_utf16(name, wide);
    if (!expected.empty() && expected.back() != L'\\') expected += L'\\';
    expected.append(wide.begin(), wide.end());
    bool link = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
                !same_path(expected, final_path(h));
    if (link || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        if (link) own_reason = reached_through_link;
        if (!link) note_failure(ERROR_DIRECTORY);
        ::CloseHandle(h);
        return FolderOpened::swapped;
    }
    return hold_listed(path, h, folder);
}

bool folder_entry(Folder folder, std::int32_t& next, FindRecord& record) {
    return held_entry(folder, next, record);
}

void close_folder(Folder folder) {
    std::intptr_t handle = release_folder(folder);
    if (handle != -1) ::CloseHandle(reinterpret_cast<HANDLE>(handle));
}

bool find_next(FindRecord& record) { return step_listing(record); }

void find_close(FindRecord& record) { release_listing(record); }

Opened open_list(const char* path, File& file) {
    // A file, a pipe or the console (CON) may hold the list; a directory does not open.
    SystemPath system(path);
    HANDLE h = open_path(system, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN);
    if (h == INVALID_HANDLE_VALUE) {
        // A list that is there but does not open (locked, denied) is told with the reason; a
        // missing one, or a directory, lists nothing.
        DWORD error = ::GetLastError();
        DWORD attributes = attributes_of(system);
        if (!system.valid || is_missing(error) || attributes == INVALID_FILE_ATTRIBUTES ||
            (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            return Opened::does_not_exist;
        }
        note_failure(error);
        return Opened::failed;
    }
    file = take_slot(h, false);
    return file.id != 0 ? Opened::opened : Opened::failed;
}

bool console_failed() { return console_broken; }

std::string_view console_output_failure() {
    static std::string reason;
    return system_message(output_error, reason);
}

void console_write(std::string_view text) {
    // A carriage return ends the erased status line: the cursor is at a line's start.
    if (!text.empty()) line_open = text.back() != '\n' && text.back() != '\r';
    console.add(text, write_console);
}

void console_flush() {
    write_console(console.held());
    console.clear();
}

void console_show_codes(std::string_view codes, bool to_errors) {
    DWORD stream = to_errors ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE;
    if (!is_console(stream)) {
        if (to_errors) return console_error(codes);
        return console_write(codes);
    }
    // The console's wide-character output shows every glyph whatever its code page.
    console_flush();
    std::wstring glyphs;
    for (char code : codes) glyphs.push_back(cp437_glyphs[static_cast<unsigned char>(code)]);
    DWORD written = 0;
    ::WriteConsoleW(::GetStdHandle(stream), glyphs.data(), static_cast<DWORD>(glyphs.size()),
                    &written, nullptr);
    if (!to_errors) line_open = !codes.empty();
}

std::string_view failure_reason() {
    static std::string reason;
    if (own_reason) return reason = own_reason;
    return system_message(failure_code, reason);
}

void console_error(std::string_view text) {
    console_flush();
    standard_error.write(text);
    standard_error.finish();
}

bool console_is_terminal() { return is_console(STD_OUTPUT_HANDLE); }

bool errors_are_terminal() { return is_console(STD_ERROR_HANDLE); }

bool console_takes_colour() {
    wchar_t no_colour[2];
    if (::GetEnvironmentVariableW(L"NO_COLOR", no_colour, 2) > 0) return false;
    HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (!is_console(STD_OUTPUT_HANDLE) || !::GetConsoleMode(out, &mode)) return false;
    return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
           ::SetConsoleMode(out, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

int status_line_width() {
    if (!is_console(STD_OUTPUT_HANDLE)) return 0;
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!::GetConsoleScreenBufferInfo(::GetStdHandle(STD_OUTPUT_HANDLE), &info)) return 80;
    int width = info.srWindow.Right - info.srWindow.Left + 1;
    return width > 0 ? width : 80;
}

std::string_view environment_value(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// One file at a time: the backend keeps its state for one thread.
std::size_t processor_count() { return 1; }

// Its runs take one file at a time: the walk's folders need no other keeper.
std::int32_t keep_folder_of(const char*) { return 0; }
void let_go_of_folder(std::int32_t) {}

std::uint64_t clock_milliseconds() { return ::GetTickCount64(); }

void console_finish() {
    if (line_open) console_write("\n");
    console_flush();
    standard_output.finish();
}

bool key_waiting() { return break_flag || (stdin_is_console() && ::_kbhit() != 0); }

bool break_delivered() { return break_flag; }

int read_key() {
    console_flush();
    if (break_flag.exchange(false)) return 3;
    // Keys come from the user at the console only: input from a pipe or a file belongs to
    // whatever feeds it, and is left unread.
    // A prompt is answered only where the user sees it, with standard output on the console too.
    // (standard error too, where an error screen goes).
    if (!stdin_is_console() || !is_console(STD_OUTPUT_HANDLE) || !is_console(STD_ERROR_HANDLE)) {
        return -1;
    }
    // _getch reads raw: Ctrl-C comes as the code 3. A key without a character (a cursor or
    // function key) comes as 0 or 0xE0 with its scan code already waiting; that is dropped.
    int key = ::_getch();
    if ((key == 0 || key == 0xE0) && ::_kbhit() != 0) {
        ::_getch();
        return 0;
    }
    return key;
}

void start_run() { ::SetConsoleCtrlHandler(on_control, TRUE); }

// Each output is published or removed before the next is made.
void make_durable(std::span<const char* const>) {}

std::size_t temporaries_waiting_at_once() { return 0; }

void end_as_asked() {}

void end_by_break(int) { ::ExitProcess(STATUS_CONTROL_C_EXIT); }

}  // namespace platform
