// The Windows backend's folders and listings (the Win32 API, built with mingw-w64): a search's
// names read whole, and a walk's folders held open so that they can be neither moved nor removed,
// each reached from its parent by its name alone.
#ifndef _WIN32
#error "platform/windows/ serves Windows only"
#endif

#include <windows.h>

#include <new>
#include <string>
#include <vector>

#include "platform/windows/internal.h"

namespace platform {
using namespace windows;

namespace {

// A folder that the system reaches through a link (Wine lists a link of the host as a folder).
const char* const reached_through_link = "Reached through a link, which a walk never follows";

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

}  // namespace platform
