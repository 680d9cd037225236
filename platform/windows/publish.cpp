// The Windows backend's temporaries and their publication (the Win32 API, built with mingw-w64):
// an output written under a hidden name with its input's access list, moved to its name without
// replacing anything, and the new content of an input put under its name with the original kept.
#ifndef _WIN32
#error "platform/windows/ serves Windows only"
#endif

#include <windows.h>
// After windows.h, which it needs.
#include <aclapi.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>

#include "platform/windows/internal.h"

namespace platform {
using namespace windows;

namespace {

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

}  // namespace

Result<Created> create_temporary(const char* beside, File like, File& file, std::span<char> name) {
    if (names_a_stream(beside)) return told(Created::failed);
    DWORD attributes = 0;
    CopiedAccess access;
    FileFacts input_as_opened;
    std::string input_path;
    if (Slot* input = files().find(like)) {
        // An input whose attributes cannot be told gives no output that might be writable where
        // the input is not.
        BY_HANDLE_FILE_INFORMATION info;
        if (!::GetFileInformationByHandle(input->handle, &info)) {
            note_failure();
            return told(Created::failed);
        }
        attributes = info.dwFileAttributes & kept_attributes;
        if (!copy_access(input->handle, access)) access.attributes.lpSecurityDescriptor = nullptr;
        input_as_opened = input_facts[static_cast<std::size_t>(like.id)];
        input_path = own().input_paths[static_cast<std::size_t>(like.id)];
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
            return told(Created::failed);
        }
        SystemPath system(name.data());
        PendingOutput& output = pending();
        if (!system.valid || system.text.size() >= output.name.size()) return told(Created::failed);
        // CREATE_NEW: a new file of our own; anything under the name, a link even, is left alone.
        HANDLE h = open_path(system, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                             &access.attributes, CREATE_NEW, FILE_ATTRIBUTE_HIDDEN);
        if (h == INVALID_HANDLE_VALUE) {
            DWORD error = ::GetLastError();
            if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
            return told(Created::failed);
        }
        file = take_slot(h, true);
        if (file.id == 0) {
            ::DeleteFileW(system.c_str());
            return told(Created::failed);
        }
        output_attributes[static_cast<std::size_t>(file.id)] = attributes;
        output.valid = false;
        std::copy(system.text.begin(), system.text.end(), output.name.begin());
        output.name[system.text.size()] = L'\0';
        output.input = input_as_opened;
        output.input_path = std::move(input_path);
        output.valid = true;
        return told(Created::created);
    }
    note_failure(ERROR_FILE_EXISTS);
    return told(Created::failed);
}

namespace {

enum class Looked { same, other, unknown };

// The input that the pending output is made from, looked at again through a handle of its name
// just before the output takes a name: `same` while it is the file that was read, as it was
// opened (the same volume and index, length, times of its last write and change); unknown, with
// the reason, when it cannot be looked at. An input whose facts could not be told at its open
// counts as the same.
Looked input_now() {
    const PendingOutput& output = pending();
    if (!output.input.known) return Looked::same;
    SystemPath path(output.input_path);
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
    return same_facts(now, output.input) ? Looked::same : Looked::other;
}

}  // namespace

Result<Moved> move_to_new_name(const char* from, const char* to) {
    // A device name would take the file away from the disk: taken, like any existing entry.
    NameState state = name_state(to);
    if (state != NameState::free)
        return told(state == NameState::taken ? Moved::name_taken : Moved::failed);
    if (Looked now = input_now(); now != Looked::same) {
        return told(now == Looked::other ? Moved::changed : Moved::failed);
    }
    SystemPath source(from), target(to);
    if (!source.valid || !target.valid) return told(Moved::failed);
    // No MOVEFILE_REPLACE_EXISTING: an existing entry makes the move fail, never replaced.
    if (::MoveFileExW(source.c_str(), target.c_str(), 0)) {
        pending().valid = false;
        return told(Moved::moved);
    }
    DWORD error = ::GetLastError();
    if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) return told(Moved::name_taken);
    if (name_state(to) == NameState::taken) return told(Moved::name_taken);
    note_failure(error);
    return told(Moved::failed);
}

namespace {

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
    std::string room;
    std::string& undo = own().undo;
    undo = std::string(reason_text(noted())) + what + backup + ": " +
           std::string(system_message(error, room));
    for (char& c : undo) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    }
    own_reason = own_reason_code::undone_in_part;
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

const char* windows::undo_text() { return own().undo.c_str(); }

Result<Published> publish_with_backup(const char* temporary, const char* input,
                                      const char* backup) {
    if (names_a_stream(backup)) return told(Published::failed);
    SystemPath from(temporary), original(input), kept(backup);
    if (!from.valid || !original.valid || !kept.valid) return told(Published::failed);
    DWORD attributes = ::GetFileAttributesW(original.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        note_failure();
        return told(Published::failed);
    }
    if (is_link(original)) return told(Published::is_link);
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        note_failure(ERROR_ACCESS_DENIED);
        return told(Published::failed);
    }
    NameState state = name_state(backup);
    if (state != NameState::free) {
        return told(state == NameState::taken ? Published::backup_taken : Published::failed);
    }
    if (!commit_to_disk(from)) return told(Published::failed);
    if (Looked now = input_now(); now != Looked::same) {
        return told(now == Looked::other ? Published::changed : Published::failed);
    }
    // A program that holds the input open without letting it be replaced would refuse the move
    // only after the backup's name is made: asked first, the file fails with nothing made.
    HANDLE replaceable =
        open_path(original, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT);
    if (replaceable == INVALID_HANDLE_VALUE) {
        note_failure();
        return told(Published::failed);
    }
    ::CloseHandle(replaceable);
    // The original gains its second name first, so that it always has one; the move then puts
    // the new content under the input's name in one step.
    if (::CreateHardLinkW(kept.c_str(), original.c_str(), nullptr)) {
        if (replace_input(from, original, kept, backup, attributes)) {
            pending().valid = false;
            return told(Published::published);
        }
        return told(Published::failed);
    }
    DWORD error = ::GetLastError();
    if (already_exists(error)) return told(Published::backup_taken);
    // Where the file system has no hard links: the original moves to the backup's name, then the
    // new content to the input's; a failure of the second move puts the original back.
    if (!::MoveFileExW(original.c_str(), kept.c_str(), 0)) {
        error = ::GetLastError();
        if (already_exists(error)) return told(Published::backup_taken);
        note_failure(error);
        return told(Published::failed);
    }
    if (::MoveFileExW(from.c_str(), original.c_str(), 0)) {
        pending().valid = false;
        return told(Published::published);
    }
    note_failure();
    if (!::MoveFileExW(kept.c_str(), original.c_str(), 0)) {
        undone_in_part("; unable to give the original its name back from ", backup);
    }
    return told(Published::failed);
}

// Each output is published or removed before the next is made.
void make_durable(std::span<const char* const>) {}

std::size_t temporaries_waiting_at_once() { return 0; }

}  // namespace platform
