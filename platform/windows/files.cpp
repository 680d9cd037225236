// The Windows backend's files (the Win32 API, built with mingw-w64): program paths in UTF-8,
// handed to the system's wide-character calls as UTF-16 (in the long form past MAX_PATH), inputs
// opened and looked at, outputs closed or removed, the room on a drive, and the list file.
#ifndef _WIN32
#error "platform/windows/ serves Windows only"
#endif

#include <windows.h>
// After windows.h, which it needs.
#include <winternl.h>

#include <algorithm>
#include <new>
#include <set>
#include <string>

#include "platform/windows/internal.h"

// The program selects files itself: the C runtime must hand "*.TXT" over as it was typed.
extern "C" {
int _dowildcard = 0;
}

namespace platform::windows {

thread_local DWORD failure_code = 0;
thread_local Reason own_reason = Reason::none;

thread_local std::array<DWORD, 9> output_attributes{};
thread_local std::array<FileFacts, 9> input_facts{};
std::array<std::atomic<PendingOutput*>, most_threads> thread_outputs{};

namespace {

void WINAPI let_go_of_thread(void* records) {
    auto* t = static_cast<ThreadOwn*>(records);
    if (t == nullptr) return;
    if (t->place < most_threads) thread_outputs[t->place].store(nullptr);
    delete t;
}

thread_local ThreadOwn* own_records = nullptr;

}  // namespace

ThreadOwn& own() {
    if (own_records != nullptr) return *own_records;
    static const DWORD slot = ::FlsAlloc(let_go_of_thread);
    auto* t = new ThreadOwn;
    for (std::size_t i = 0; i < most_threads; ++i) {
        PendingOutput* none = nullptr;
        if (thread_outputs[i].compare_exchange_strong(none, &t->pending)) {
            t->place = i;
            break;
        }
    }
    if (slot != FLS_OUT_OF_INDEXES) ::FlsSetValue(slot, t);
    own_records = t;
    return *t;
}

bool system_path(std::string_view path, std::wstring& out) {
    std::u16string wide;
    if (!append_utf16(path, wide)) {
        failure_code = 0;
        own_reason = own_reason_code::not_utf8;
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

File take_slot(HANDLE handle, bool writing) {
    File file = files().take(handle, writing);
    if (file.id == 0) {
        ::CloseHandle(handle);
        note_failure(ERROR_TOO_MANY_OPEN_FILES);
        return file;
    }
    output_attributes[static_cast<std::size_t>(file.id)] = 0;
    return file;
}

bool on_disk(HANDLE handle) { return ::GetFileType(handle) == FILE_TYPE_DISK; }

bool is_missing(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
           error == ERROR_INVALID_DRIVE || error == ERROR_BAD_NETPATH ||
           error == ERROR_INVALID_NAME;
}

bool names_a_stream(std::string_view path) {
    for (std::string_view prefix : {"\\\\?\\", "\\\\.\\", "//?/", "//./"}) {
        if (path.starts_with(prefix)) path.remove_prefix(prefix.size());
    }
    if (path.size() >= 2 && path[1] == ':') path.remove_prefix(2);
    if (path.find(':') == std::string_view::npos) return false;
    failure_code = 0;
    own_reason = own_reason_code::names_a_stream;
    return true;
}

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

namespace {

// A file or folder of a walk whose name a link has taken since its folder was listed.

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

// The files the run took or made, by volume serial number and file index; the run's threads note
// them in turn.
std::set<std::pair<DWORD, std::uint64_t>> files_taken;
std::mutex files_taken_lock;

bool take_identity(HANDLE h) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(h, &info)) return true;
    std::uint64_t index = std::uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow;
    std::lock_guard lock(files_taken_lock);
    try {
        return files_taken.insert({info.dwVolumeSerialNumber, index}).second;
    } catch (const std::bad_alloc&) {
        return true;
    }
}

}  // namespace

}  // namespace platform::windows

namespace platform {
using namespace windows;

// Every path goes to the system in its long form where it needs it, so the system's own limits
// are what is left: 255 characters for a name, 32,767 for the whole path.
PathLimits path_limits() {
    constexpr std::size_t longest = path_room - 1;
    return {longest, longest, longest, longest, false, NameRules::windows, '\\', System::windows};
}

std::string_view separators() { return "\\/"; }

Result<Opened> open_for_reading(const char* path, File& file) {
    SystemPath system(path);
    // In a walk's folder, a name that its listing gave as no link is opened as no link.
    std::string_view p = path;
    bool no_link = false;
    {
        std::lock_guard lock(held_lock);
        const HeldFolder* walked = held_at(p.substr(0, file_name_start(p)));
        no_link = walked != nullptr && listed_kind(*walked, p.substr(file_name_start(p)),
                                                   EntryKind::file) != EntryKind::link;
    }
    HANDLE h =
        open_path(system, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                  FILE_FLAG_SEQUENTIAL_SCAN | (no_link ? FILE_FLAG_OPEN_REPARSE_POINT : 0));
    if (h == INVALID_HANDLE_VALUE) {
        if (!system.valid) return told(Opened::failed);
        DWORD error = ::GetLastError();
        if (is_missing(error)) return told(Opened::does_not_exist);
        // A folder refuses to open as a file ("access denied"): it is no file.
        DWORD attributes = attributes_of(system);
        bool folder =
            attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        return told(folder ? Opened::not_a_file : Opened::failed);
    }
    if (!on_disk(h)) {
        ::CloseHandle(h);
        return told(Opened::not_a_file);
    }
    FileFacts facts = facts_of(h);
    if (no_link && facts.known &&
        (facts.info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        ::CloseHandle(h);
        own_reason = own_reason_code::replaced_by_link;
        return told(Opened::failed);
    }
    file = take_slot(h, false);
    if (file.id == 0) return told(Opened::failed);
    input_facts[static_cast<std::size_t>(file.id)] = facts;
    std::uint64_t length = std::uint64_t{facts.info.nFileSizeHigh} << 32 | facts.info.nFileSizeLow;
    if (facts.known && length > 0) {
        Slot* s = files().find(file);
        s->end_known = true;
        s->to_end = length;
    }
    own().input_paths[static_cast<std::size_t>(file.id)] = path;
    return told(Opened::opened);
}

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

Result<NameState> name_state(const char* path, EntryKind* kind) {
    if (names_a_stream(path)) return told(NameState::failed);
    SystemPath system(path);
    if (!system.valid) return told(NameState::failed);
    // Opened for no access, without following a link: whatever opens stands under the name, a
    // directory or a device (NUL, CON, AUX.TX0) too.
    HANDLE h = open_path(system, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT);
    if (h != INVALID_HANDLE_VALUE) {
        if (kind) *kind = kind_of_handle(h, system);
        ::CloseHandle(h);
        return told(NameState::taken);
    }
    DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
        return told(NameState::free);
    // A file whose deletion is pending, or one locked away, may refuse the open: taken.
    if (attributes_of(system) != INVALID_FILE_ATTRIBUTES) return told(NameState::taken);
    return told(is_missing(error) ? NameState::failed : NameState::taken);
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

Result<bool> open_standard_input(File& file) {
    return told(take_stream(STD_INPUT_HANDLE, false, file));
}

Result<bool> open_standard_output(File& file) {
    return told(take_stream(STD_OUTPUT_HANDLE, true, file));
}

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

bool reader_went_away(Reason reason) {
    return static_cast<int>(reason) > 0 && reader_gone(static_cast<DWORD>(reason));
}

Result<std::int64_t> read(File file, std::span<unsigned char> into) {
    std::int64_t n = files().read(file, into);
    return {n, n < 0 ? noted() : Reason::none};
}

InputBlock read_block(File file, std::size_t keep) {
    InputBlock b = files().read_block(file, keep);
    if (b.failed && !b.changed) b.reason = noted();
    return b;
}

void each_block(File file, BlockStep step) { each_block_in_turn(file, step); }

Result<std::int64_t> write(File file, std::span<const unsigned char> bytes) {
    std::int64_t n = files().write(file, bytes);
    return {n, n < static_cast<std::int64_t>(bytes.size()) ? noted() : Reason::none};
}

// No file system of Windows is asked to clone: outputs are written whole.
Result<Cloned> clone_input(File, File) { return Cloned::not_cloned; }
Result<bool> skip(File, std::uint64_t) { return false; }

Result<bool> close(File file) {
    Slot* s = files().find(file);
    if (!s) return told(false);
    bool stored = !s->writing || files().flush(*s);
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
    files().release(*s);
    return told(stored && closed);
}

void discard(File file) {
    Slot* s = files().find(file);
    if (!s) return;
    ::CloseHandle(s->handle);
    files().release(*s);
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

Result<bool> remove_file(const char* path) {
    SystemPath system(path);
    if (!delete_file(system)) return told(false);
    PendingOutput& output = pending();
    if (output.valid && system.text == output.name.data()) output.valid = false;
    return told(true);
}

std::int64_t file_length(File file) {
    Slot* s = files().find(file);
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

Result<Created> folder_takes_files(const char* path) {
    // Only that the folder is there is asked: whether it may be written is told by making a file.
    std::string_view p = path;
    std::size_t name_start = file_name_start(p);
    if (name_start == 0) return told(Created::created);
    SystemPath system(p.substr(0, name_start));
    if (!system.valid) return told(Created::failed);
    DWORD attributes = ::GetFileAttributesW(system.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        note_failure();
        return told(Created::failed);
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        note_failure(ERROR_DIRECTORY);
        return told(Created::failed);
    }
    return told(Created::created);
}

Result<Opened> open_list(const char* path, File& file) {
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
            return told(Opened::does_not_exist);
        }
        note_failure(error);
        return told(Opened::failed);
    }
    file = take_slot(h, false);
    return told(file.id != 0 ? Opened::opened : Opened::failed);
}

namespace windows {

const char* own_text(Reason reason) {
    static constexpr const char* texts[] = {
        "The name is not UTF-8",
        "Reached through a link, which a walk never follows",
        "A ':' past the drive names a stream of a file",
        "Replaced by a symbolic link since it was listed",
    };
    if (reason == own_reason_code::undone_in_part) return undo_text();
    return texts[-static_cast<int>(reason) - 1];
}

Reason noted() { return own_reason != Reason::none ? own_reason : system_reason(failure_code); }

}  // namespace windows

std::string_view reason_text(Reason reason) {
    int code = static_cast<int>(reason);
    if (code < 0) return own_text(reason);
    return code == 0 ? std::string_view()
                     : system_message(static_cast<DWORD>(code), own().text);
}

}  // namespace platform
