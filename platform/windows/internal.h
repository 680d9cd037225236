// What the files of the Windows backend share, and nothing outside platform/ includes: the reason
// of the latest failure, program paths in the system's form, the open files and their blocks,
// the facts of each input as it was opened, the output being written, and the console's streams.
// A run over many files takes them on several threads: what one file's steps touch is each
// thread's own, what the run shares (the files taken, the walk's folders) is taken under a lock.
#pragma once

#include <windows.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/blocks.h"
#include "platform/listing.h"
#include "platform/platform.h"
#include "platform/utf16.h"

namespace platform::windows {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows' wide characters are UTF-16 units");

// Why the latest failure of an operation on this thread happened: the system's error code, taken
// where the call failed, or a reason of the program's own.
extern thread_local DWORD failure_code;
extern thread_local Reason own_reason;

inline void note_failure(DWORD code) {
    failure_code = code;
    own_reason = Reason::none;
}
inline void note_failure() { note_failure(::GetLastError()); }

// Reasons of the backend's own, where the system has no code for what went wrong: below zero,
// their texts in reason_text's table (files.cpp).
namespace own_reason_code {
inline constexpr Reason not_utf8{-1};
// A folder that the system reaches through a link (Wine lists a link of the host as a folder).
inline constexpr Reason reached_through_link{-2};
inline constexpr Reason names_a_stream{-3};
// A file of a walk whose name a link has taken since its folder was listed.
inline constexpr Reason replaced_by_link{-4};
// A failure whose undoing failed too: the text (publish.cpp) tells both, and the name left.
inline constexpr Reason undone_in_part{-5};
}  // namespace own_reason_code
const char* own_text(Reason reason);
const char* undo_text();

// The reason of the system's error code.
inline Reason system_reason(DWORD code) { return Reason{static_cast<int>(code)}; }
inline Reason system_reason() { return system_reason(::GetLastError()); }

// The reason of the latest failure noted (failure_code, own_reason).
Reason noted();

// The outcome with the latest reason noted where it is a failure.
template <class T>
Result<T> told(T outcome) {
    return {outcome, succeeded(outcome) ? Reason::none : noted()};
}

// The system's form of a program path: UTF-16, and past the length that the system takes as it
// stands, the absolute long form (\\?\C:\..., \\?\UNC\server\...) that it takes up to its
// own limit. A path typed in that form already is kept, '/' made '\' as the program reads it.
// False, with the reason noted, when the path is not UTF-8.
bool system_path(std::string_view path, std::wstring& out);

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

using Slot = BlockFiles<HANDLE, Handle>::Slot;

// By file of this thread: the attributes that an output takes from its input at its close
// (read-only, hidden, system, archive, not indexed), or none.
extern thread_local std::array<DWORD, 9> output_attributes;
constexpr DWORD kept_attributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                  FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                                  FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// What a file is as a handle tells it: its volume and index, length, and times of its last
// write and last change. By file of this thread, each input as it was opened.
struct FileFacts {
    BY_HANDLE_FILE_INFORMATION info{};
    LARGE_INTEGER changed{};
    bool known = false;
};
extern thread_local std::array<FileFacts, 9> input_facts;

FileFacts facts_of(HANDLE h);
bool same_facts(const FileFacts& a, const FileFacts& b);

// Set by the control handler, which the system runs on a thread of its own.
extern std::atomic<bool> break_flag;

// The temporary that an output is being written under, in the system's form, until it is moved
// to its name or removed: a second Ctrl-C that ends the process removes it first. Temporaries are
// opened with FILE_SHARE_DELETE, so the name can go while the handle is still open. With it, the
// input it is made from, as that was opened, looked at again before the output takes a name.
// Each thread that writes outputs has its own, and a thread's output is published or removed
// before it makes the next.
struct PendingOutput {
    std::array<wchar_t, 32768> name{};
    std::atomic<bool> valid{false};  // `name` is whole and stands for a temporary on the disk
    FileFacts input;
    std::string input_path;
};

// The pending outputs of every thread that writes them, for the control handler: a place of
// each, taken as the thread first needs its own records and given back as the thread ends.
constexpr std::size_t most_threads = 64;
extern std::array<std::atomic<PendingOutput*>, most_threads> thread_outputs;

// A thread's own records that need more than plain memory: made as the thread first needs them
// and given back as it ends. They hang from the thread's fiber-local slot, whose callback runs
// after the C runtime has let go of its thread-local storage, so that nothing of them lives
// there (thread_local objects with destructors are not safe under mingw's emulated TLS).
struct ThreadOwn {
    BlockFiles<HANDLE, Handle> files;        // the thread's open files
    std::array<std::string, 9> input_paths;  // by file, each input's program path
    PendingOutput pending;
    std::size_t place = most_threads;  // the pending output's place in thread_outputs
    std::string undo;                  // the latest failure whose undoing failed too, in words
    std::string text;                  // the room of reason_text
};
ThreadOwn& own();
inline BlockFiles<HANDLE, Handle>& files() { return own().files; }
inline PendingOutput& pending() { return own().pending; }

// Held while the walk's folders (listing.h) are held, kept, looked in or let go of.
extern std::mutex held_lock;

// The handle as an open file of the run; one that finds no free slot is closed, its reason
// noted, and gives the id 0.
File take_slot(HANDLE handle, bool writing);

// A handle on something that is not a file on a disk (a device such as NUL or CON, a pipe).
bool on_disk(HANDLE handle);

bool is_missing(DWORD error);

// A ':' past the drive names a stream inside an existing file, never a file of its own. The
// drive's ':' may follow the long form's \\?\ or a device path's \\.\.
bool names_a_stream(std::string_view path);

// Opens the path with CreateFileW; INVALID_HANDLE_VALUE with the reason noted when it fails.
HANDLE open_path(const SystemPath& path, DWORD access, DWORD share, SECURITY_ATTRIBUTES* security,
                 DWORD disposition, DWORD flags);

DWORD attributes_of(const SystemPath& path);

// A symbolic link or a junction: a name the system follows by itself to another place.
bool is_link_tag(DWORD attributes, DWORD tag);
bool is_link(const SystemPath& path);

// Whether the standard stream is the console.
bool is_console(DWORD which);

// The system's words for the error code, in UTF-8 without the line end, kept in `room`; empty
// for 0.
std::string_view system_message(DWORD code, std::string& room);

// Whether the system's error code says that the reader of a pipe has gone.
bool reader_gone(DWORD code);

}  // namespace platform::windows
