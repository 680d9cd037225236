// The platform services on Windows (the Win32 console API, built with mingw-w64): program paths
// used as they stand, files read ahead and written behind in large blocks, outputs moved into
// place without replacing anything, Ctrl-C and Ctrl-Break through a console control handler, keys
// only from the console, and the code table in the console's wide characters.
#ifndef _WIN32
#error "platform/windows.cpp serves Windows only"
#endif

#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <conio.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>

#include "platform/blocks.h"
#include "platform/cp437.h"
#include "platform/listing.h"
#include "platform/platform.h"

// The program selects files itself: the C runtime must hand "*.TXT" over as it was typed.
extern "C" {
int _dowildcard = 0;
}

namespace platform {
namespace {

// Whole reads and writes on a handle.
struct Handle {
    static std::int64_t read(HANDLE handle, unsigned char* into, std::size_t count) {
        DWORD n = 0;
        if (::ReadFile(handle, into, static_cast<DWORD>(count), &n, nullptr)) return n;
        // The writer of a pipe has gone: that is the end of the list, not a failure.
        return ::GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
    }
    static bool write_all(HANDLE handle, const unsigned char* bytes, std::size_t count) {
        while (count > 0) {
            DWORD piece = static_cast<DWORD>(std::min<std::size_t>(count, 1u << 30));
            DWORD written = 0;
            if (!::WriteFile(handle, bytes, piece, &written, nullptr) || written == 0) return false;
            bytes += written;
            count -= written;
        }
        return true;
    }
    static bool write_pieces(HANDLE handle, const Piece* pieces, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            if (!write_all(handle, pieces[i].bytes, pieces[i].size)) return false;
        }
        return true;
    }
};

BlockFiles<HANDLE, Handle> files;
using Slot = BlockFiles<HANDLE, Handle>::Slot;

// By file: an output made from a read-only input becomes read-only at its close.
std::array<bool, 9> read_only_output{};

// Set by the control handler, which the system runs on a thread of its own.
std::atomic<bool> break_flag{false};

// The temporary that an output is being written under, until it is moved to its name or
// removed: a second Ctrl-C that ends the process removes it first. Temporaries are opened with
// FILE_SHARE_DELETE, so the name can go while the handle is still open.
char pending_output[path_room + 16 + 1];
std::atomic<bool> pending_valid{false};

File take_slot(HANDLE handle, bool writing) {
    File file = files.take(handle, writing);
    if (file.id == 0) ::CloseHandle(handle);
    read_only_output[static_cast<std::size_t>(file.id)] = false;
    return file;
}

// A handle on something that is not a file on a disk (a device such as NUL or CON, a pipe).
bool on_disk(HANDLE handle) { return ::GetFileType(handle) == FILE_TYPE_DISK; }

bool is_missing(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
           error == ERROR_INVALID_DRIVE || error == ERROR_BAD_NETPATH ||
           error == ERROR_INVALID_NAME;
}

// A ':' past the drive names a stream inside an existing file, never a file of its own.
bool names_a_stream(const char* path) {
    return std::strchr(path + (path[0] != '\0' && path[1] == ':' ? 2 : 0), ':') != nullptr;
}

BOOL WINAPI on_control(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    if (!break_flag.exchange(true)) return TRUE;
    // A second Ctrl-C: the run did not stop, so end it here, without an unfinished output.
    if (pending_valid) ::DeleteFileA(pending_output);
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
bool line_open = false;  // the last console byte given was not a line end

// Text mode: every line end goes out as CR LF.
void write_console(std::string_view text) {
    std::array<unsigned char, 2 * 8192> out;
    std::size_t n = 0;
    for (char c : text) {
        if (c == '\n') out[n++] = '\r';
        out[n++] = static_cast<unsigned char>(c);
    }
    Handle::write_all(::GetStdHandle(STD_OUTPUT_HANDLE), out.data(), n);
}

bool is_console(DWORD which) {
    DWORD mode;
    return ::GetConsoleMode(::GetStdHandle(which), &mode) != 0;
}

// True where the system takes paths longer than MAX_PATH for this process (Windows 10 1607 on,
// with long paths enabled for the machine and the program).
bool long_paths_enabled() {
    HMODULE ntdll = ::GetModuleHandleA("ntdll.dll");
    if (!ntdll) return false;
    using Query = BOOLEAN(WINAPI*)();
    auto query = reinterpret_cast<Query>(
        reinterpret_cast<void*>(::GetProcAddress(ntdll, "RtlAreLongPathsEnabled")));
    return query && query();
}

bool stdin_is_console() { return is_console(STD_INPUT_HANDLE); }

}  // namespace

PathLimits path_limits() {
    static const std::size_t longest = long_paths_enabled() ? path_room : MAX_PATH - 1;
    return {longest, longest, longest, longest, false};
}

Opened open_for_reading(const char* path, File& file) {
    HANDLE h = ::CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD error = ::GetLastError();
        if (is_missing(error)) return Opened::does_not_exist;
        // A folder refuses to open as a file ("access denied"): it is no file.
        DWORD attributes = ::GetFileAttributesA(path);
        bool folder =
            attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        return folder ? Opened::not_a_file : Opened::failed;
    }
    if (!on_disk(h)) {
        ::CloseHandle(h);
        return Opened::not_a_file;
    }
    file = take_slot(h, false);
    return file.id != 0 ? Opened::opened : Opened::failed;
}

NameState name_state(const char* path) {
    if (names_a_stream(path)) return NameState::failed;
    // Opened for no access, without following a link: whatever opens stands under the name, a
    // directory or a device (NUL, CON, AUX.TX0) too.
    HANDLE h = ::CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        ::CloseHandle(h);
        return NameState::taken;
    }
    DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return NameState::free;
    // A file whose deletion is pending, or one locked away, may refuse the open: taken.
    if (::GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES) return NameState::taken;
    return is_missing(error) ? NameState::failed : NameState::taken;
}

Created create_temporary(const char* beside, File like, File& file, std::span<char> name) {
    if (names_a_stream(beside)) return Created::failed;
    bool read_only = false;
    CopiedAccess access;
    if (Slot* input = files.find(like)) {
        BY_HANDLE_FILE_INFORMATION info;
        if (::GetFileInformationByHandle(input->handle, &info)) {
            read_only = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
        }
        if (!copy_access(input->handle, access)) access.attributes.lpSecurityDescriptor = nullptr;
    }
    LARGE_INTEGER now{};
    ::QueryPerformanceCounter(&now);
    // Runs started together differ by their process number.
    std::uint64_t seed = static_cast<std::uint64_t>(::GetCurrentProcessId()) << 40 ^
                         static_cast<std::uint64_t>(now.QuadPart);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::array<char, 6> tag = name_tag(seed + static_cast<std::uint64_t>(attempt));
        if (!temporary_name_beside(beside, {tag.data(), tag.size()}, name)) return Created::failed;
        // CREATE_NEW: a new file of our own; anything under the name, a link even, is left alone.
        HANDLE h = ::CreateFileA(name.data(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                 &access.attributes, CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            DWORD error = ::GetLastError();
            if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
            return Created::failed;
        }
        file = take_slot(h, true);
        if (file.id == 0) {
            ::DeleteFileA(name.data());
            return Created::failed;
        }
        read_only_output[static_cast<std::size_t>(file.id)] = read_only;
        pending_valid = false;
        std::size_t n = std::min(std::strlen(name.data()), sizeof pending_output - 1);
        std::memcpy(pending_output, name.data(), n);
        pending_output[n] = '\0';
        pending_valid = true;
        return Created::created;
    }
    return Created::failed;
}

Moved move_to_new_name(const char* from, const char* to) {
    // A device name would take the file away from the disk: taken, like any existing entry.
    NameState state = name_state(to);
    if (state != NameState::free)
        return state == NameState::taken ? Moved::name_taken : Moved::failed;
    // No MOVEFILE_REPLACE_EXISTING: an existing entry makes the move fail, never replaced.
    if (::MoveFileExA(from, to, 0)) {
        pending_valid = false;
        return Moved::moved;
    }
    DWORD error = ::GetLastError();
    if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) return Moved::name_taken;
    return name_state(to) == NameState::taken ? Moved::name_taken : Moved::failed;
}

std::int64_t read(File file, std::span<unsigned char> into) { return files.read(file, into); }

InputBlock read_block(File file, std::size_t keep) { return files.read_block(file, keep); }

std::int64_t write(File file, std::span<const unsigned char> bytes) {
    return files.write(file, bytes);
}

bool close(File file) {
    Slot* s = files.find(file);
    if (!s) return false;
    bool stored = !s->writing || files.flush(*s);
    if (s->writing) {
        // The output is complete: from here on it is no longer hidden, and it is read-only when
        // made from a read-only input.
        FILE_BASIC_INFO info{};
        info.FileAttributes = read_only_output[static_cast<std::size_t>(file.id)]
                                  ? FILE_ATTRIBUTE_READONLY
                                  : FILE_ATTRIBUTE_NORMAL;
        ::SetFileInformationByHandle(s->handle, FileBasicInfo, &info, sizeof info);
    }
    bool closed = ::CloseHandle(s->handle) != 0;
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

bool delete_file(const char* path) {
    if (::DeleteFileA(path)) return true;
    // A read-only output (made from a read-only input) is still ours to remove.
    DWORD attributes = ::GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_READONLY) == 0) {
        return false;
    }
    ::SetFileAttributesA(path, attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
    return ::DeleteFileA(path) != 0;
}

}  // namespace

bool remove_file(const char* path) {
    if (!delete_file(path)) return false;
    if (pending_valid && std::strcmp(path, pending_output) == 0) pending_valid = false;
    return true;
}

std::int64_t file_length(File file) {
    Slot* s = files.find(file);
    LARGE_INTEGER size;
    if (!s || !::GetFileSizeEx(s->handle, &size)) return -1;
    return static_cast<std::int64_t>(size.QuadPart);
}

int current_drive() {
    // A current directory on a network share (\\server\share) has no drive letter: 0.
    char directory[MAX_PATH + 1];
    DWORD n = ::GetCurrentDirectoryA(sizeof directory, directory);
    if (n < 2 || n > MAX_PATH || directory[1] != ':') return 0;
    char letter = static_cast<char>(directory[0] & ~0x20);
    return letter >= 'A' && letter <= 'Z' ? letter - 'A' + 1 : 0;
}

std::uint64_t free_space(int drive, const char* path) {
    // Asked of the folder that holds the file, so that a share (\\server\share\) or a drive
    // mounted in a folder answers for itself; "C:name" asks drive C, a bare name the current
    // directory's drive.
    std::string_view p = path;
    std::size_t name_start = file_name_start(p);
    std::string folder;
    if (name_start != 0) {
        folder.assign(p.substr(0, name_start));
    } else if (p.size() >= 2 && p[1] == ':' && drive >= 1 && drive <= 26) {
        folder = {static_cast<char>('A' + drive - 1), ':', '\\'};
    }
    ULARGE_INTEGER available;
    if (!::GetDiskFreeSpaceExA(folder.empty() ? nullptr : folder.c_str(), &available, nullptr,
                               nullptr)) {
        return UINT64_MAX;
    }
    return available.QuadPart;
}

Found find_first(const char* search_spec, FindRecord& record) {
    WIN32_FIND_DATAA data;
    HANDLE search = ::FindFirstFileA(search_spec, &data);
    if (search == INVALID_HANDLE_VALUE) return Found::none;
    std::vector<std::string> names;
    do {
        names.emplace_back(data.cFileName);
    } while (::FindNextFileA(search, &data));
    ::FindClose(search);
    return start_listing(std::move(names), record) ? Found::entry : Found::none;
}

bool find_next(FindRecord& record) { return step_listing(record); }

Opened open_list(const char* path, File& file) {
    // A file, a pipe or the console (CON) may hold the list; a directory does not open.
    HANDLE h = ::CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE) return Opened::does_not_exist;
    file = take_slot(h, false);
    return file.id != 0 ? Opened::opened : Opened::failed;
}

bool console_failed() { return false; }

void console_write(std::string_view text) {
    if (!text.empty()) line_open = text.back() != '\n';
    console.add(text, write_console);
}

void console_flush() {
    write_console(console.held());
    console.clear();
}

void console_show_codes(std::string_view codes) {
    if (!is_console(STD_OUTPUT_HANDLE)) {
        console_write(codes);
        return;
    }
    // The console's wide-character output shows every glyph whatever its code page.
    console_flush();
    std::wstring glyphs;
    for (char code : codes) glyphs.push_back(cp437_glyphs[static_cast<unsigned char>(code)]);
    DWORD written = 0;
    ::WriteConsoleW(::GetStdHandle(STD_OUTPUT_HANDLE), glyphs.data(),
                    static_cast<DWORD>(glyphs.size()), &written, nullptr);
    line_open = !codes.empty();
}

std::string_view failure_reason() { return ""; }

void console_error(std::string_view text) {
    console_flush();
    std::string out;
    for (char c : text) {
        if (c == '\n') out.push_back('\r');
        out.push_back(c);
    }
    Handle::write_all(::GetStdHandle(STD_ERROR_HANDLE),
                      reinterpret_cast<const unsigned char*>(out.data()), out.size());
}

bool console_is_terminal() { return is_console(STD_OUTPUT_HANDLE); }

void console_finish() {
    if (line_open) console_write("\n");
    console_flush();
}

bool key_waiting() { return break_flag || (stdin_is_console() && ::_kbhit() != 0); }

bool break_requested() { return break_flag; }

int read_key() {
    console_flush();
    if (break_flag.exchange(false)) return 3;
    // Keys come from the user at the console only: input from a pipe or a file belongs to
    // whatever feeds it, and is left unread.
    if (!stdin_is_console()) return -1;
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

void end_by_break() { ::ExitProcess(STATUS_CONTROL_C_EXIT); }

}  // namespace platform
