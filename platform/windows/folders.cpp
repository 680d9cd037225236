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

namespace platform::windows {

std::mutex held_lock;

}  // namespace platform::windows

namespace platform {
using namespace windows;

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

enum class Search { listed, missing, failed };

// The entries that the search specification finds, into `names`: missing when the folder is not
// there or has nothing to list (a drive's empty root), failed, with its reason, when it is there
// but refuses its listing or the listing broke off.
Result<Search> list_entries(const char* search_spec, std::vector<Listed>& names) {
    SystemPath system(search_spec);
    if (!system.valid) return {Search::failed, own_reason_code::not_utf8};
    WIN32_FIND_DATAW data;
    HANDLE search = ::FindFirstFileW(system.c_str(), &data);
    if (search == INVALID_HANDLE_VALUE) {
        DWORD error = ::GetLastError();
        bool none = is_missing(error) || error == ERROR_DIRECTORY;
        return {none ? Search::missing : Search::failed, system_reason(error)};
    }
    DWORD error = read_listing(search, data, names);
    ::FindClose(search);
    // A listing that broke off is not taken for the whole folder: nothing is selected from it.
    if (error != ERROR_NO_MORE_FILES) return {Search::failed, system_reason(error)};
    return {Search::listed};
}

}  // namespace

bool find_first(const char* search_spec, FindRecord& record) {
    release_listing(record);
    std::vector<Listed> names;
    Result<Search> listing = list_entries(search_spec, names);
    record.failed = listing == Search::failed;
    record.reason = listing.reason;
    if (listing != Search::listed) return false;
    return start_listing(std::move(names), record, system_reason(ERROR_NOT_ENOUGH_MEMORY));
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
Result<FolderOpened> hold_listed(const char* path, HANDLE h, Folder& folder) {
    std::vector<Listed> names;
    Result<Search> listing = list_entries((std::string(path) + "*").c_str(), names);
    if (listing == Search::failed) {
        ::CloseHandle(h);
        return {FolderOpened::failed, listing.reason};
    }
    bool taken = false;
    {
        std::lock_guard lock(held_lock);
        taken = hold_folder(std::move(names), path, reinterpret_cast<std::intptr_t>(h), folder);
    }
    if (!taken) {
        ::CloseHandle(h);
        return {FolderOpened::failed, system_reason(ERROR_NOT_ENOUGH_MEMORY)};
    }
    return {FolderOpened::opened};
}

bool same_path(const std::wstring& a, const std::wstring& b) {
    return !a.empty() && ::CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

}  // namespace

Result<FolderOpened> open_folder(const char* path, Folder& folder) {
    HANDLE h = pin_folder(path, 0);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD error = ::GetLastError();
        return {is_missing(error) ? FolderOpened::gone : FolderOpened::failed,
                system_reason(error)};
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(h, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        ::CloseHandle(h);
        return {FolderOpened::gone, system_reason(ERROR_DIRECTORY)};
    }
    return hold_listed(path, h, folder);
}

Result<FolderOpened> open_subfolder(Folder parent, std::string_view name, const char* path,
                                    Folder& folder) {
    std::intptr_t above = -1;
    {
        std::lock_guard lock(held_lock);
        if (const HeldFolder* f = held(parent)) above = f->handle;
    }
    if (above == -1) return {FolderOpened::failed, system_reason(ERROR_INVALID_HANDLE)};
    std::wstring expected = final_path(reinterpret_cast<HANDLE>(above));
    HANDLE h = pin_folder(path, FILE_FLAG_OPEN_REPARSE_POINT);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD error = ::GetLastError();
        return {is_missing(error) ? FolderOpened::gone : FolderOpened::failed,
                system_reason(error)};
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(h, &info)) {
        Reason why = system_reason();
        ::CloseHandle(h);
        return {FolderOpened::failed, why};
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
        ::CloseHandle(h);
        return {FolderOpened::swapped,
                link ? own_reason_code::reached_through_link : system_reason(ERROR_DIRECTORY)};
    }
    return hold_listed(path, h, folder);
}

bool folder_entry(Folder folder, std::int32_t& next, FindRecord& record) {
    return held_entry(folder, next, record);
}

void close_folder(Folder folder) {
    std::intptr_t handle = -1;
    {
        std::lock_guard lock(held_lock);
        handle = release_folder(folder);
    }
    if (handle != -1) ::CloseHandle(reinterpret_cast<HANDLE>(handle));
}

std::int32_t keep_folder_of(const char* path) {
    std::string_view p = path;
    std::lock_guard lock(held_lock);
    return keep_held_at(p.substr(0, file_name_start(p)));
}

void let_go_of_folder(std::int32_t hold) {
    if (hold == 0) return;
    std::intptr_t handle = -1;
    {
        std::lock_guard lock(held_lock);
        handle = let_go_held(hold);
    }
    if (handle != -1) ::CloseHandle(reinterpret_cast<HANDLE>(handle));
}

bool find_next(FindRecord& record) { return step_listing(record); }

void find_close(FindRecord& record) { release_listing(record); }

}  // namespace platform
