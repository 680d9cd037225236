// For the backends that take a directory's listing into the heap (POSIX, Windows and the fake):
// a search's listing, the names and what each is, sorted byte for byte, and the steps through
// them. Beside them, the folders a walk holds open, each with its listing, as many as the walk is
// deep.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <deque>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace platform {

struct Listed {
    std::string name;
    EntryKind kind = EntryKind::file;
    bool hidden = false;

    bool operator<(const Listed& other) const { return name < other.name; }
};

// A search's listing, which its record holds until it gives it back.
struct Listing {
    std::vector<Listed> names;
};

// Gives the record's listing back, its names freed.
inline void release_listing(FindRecord& record) {
    delete record.listing;
    record.listing = nullptr;
}

// Steps the record to the next name of its listing; a name too long for the record's room (no
// real system lists one) is passed over. Past the last name the listing is given back.
inline bool step_listing(FindRecord& record) {
    if (!record.listing) return false;
    const std::vector<Listed>& names = record.listing->names;
    for (; static_cast<std::size_t>(record.next) < names.size(); ++record.next) {
        const Listed& entry = names[static_cast<std::size_t>(record.next)];
        if (entry.name.size() >= record.name.size()) continue;
        std::memcpy(record.name.data(), entry.name.c_str(), entry.name.size() + 1);
        record.length = entry.name.size();
        record.kind = entry.kind;
        record.hidden = entry.hidden;
        ++record.next;
        return true;
    }
    release_listing(record);
    return false;
}

// Gives back the listing the record held and makes the entries its new one, sorted by name, the
// record stepped to the first; false, the record failed with the backend's reason `no_memory`,
// when no memory is left for it.
inline bool start_listing(std::vector<Listed> names, FindRecord& record, Reason no_memory) {
    release_listing(record);
    record.next = 0;
    std::sort(names.begin(), names.end());
    record.listing = new (std::nothrow) Listing{std::move(names)};
    if (record.listing) return step_listing(record);
    record.failed = true;
    record.reason = no_memory;
    return false;
}

// A folder a walk holds open: its listing, sorted, its path as the backend names it, and the
// backend's handle of it (-1 none).
// A file handed to another thread of the run keeps its folder: the walk's leaving it then only
// marks it `closing`, and the last keeper gives it back.
struct HeldFolder {
    bool taken = false;
    std::vector<Listed> names;
    std::string path;
    std::intptr_t handle = -1;
    int keepers = 0;
    bool closing = false;
};

// A deque: a folder held stays where it is while others are held after it.
inline std::deque<HeldFolder>& held_folders() {
    static std::deque<HeldFolder> folders;
    return folders;
}

// Holds the folder under a free place; false, the names dropped, when no memory is left for it.
inline bool hold_folder(std::vector<Listed> names, std::string path, std::intptr_t handle,
                        Folder& folder) {
    std::deque<HeldFolder>& folders = held_folders();
    std::size_t i = 0;
    while (i < folders.size() && folders[i].taken) ++i;
    try {
        if (i == folders.size()) folders.emplace_back();
    } catch (const std::bad_alloc&) {
        return false;
    }
    std::sort(names.begin(), names.end());
    folders[i] = {true, std::move(names), std::move(path), handle};
    folder.id = static_cast<std::int32_t>(i + 1);
    return true;
}

// The held folder, or null for none.
inline HeldFolder* held(Folder folder) {
    std::deque<HeldFolder>& folders = held_folders();
    std::size_t i = static_cast<std::size_t>(folder.id) - 1;
    return folder.id > 0 && i < folders.size() && folders[i].taken ? &folders[i] : nullptr;
}

// The most recently held folder of the path, or null.
inline HeldFolder* held_at(std::string_view path) {
    std::deque<HeldFolder>& folders = held_folders();
    for (std::size_t i = folders.size(); i-- > 0;) {
        if (folders[i].taken && folders[i].path == path) return &folders[i];
    }
    return nullptr;
}

// What the folder's listing said stands under the name; `missing` when it lists no such name.
inline EntryKind listed_kind(const HeldFolder& folder, std::string_view name, EntryKind missing) {
    auto it =
        std::lower_bound(folder.names.begin(), folder.names.end(), name,
                         [](const Listed& entry, std::string_view n) { return entry.name < n; });
    return it != folder.names.end() && it->name == name ? it->kind : missing;
}

inline bool held_entry(Folder folder, std::int32_t& next, FindRecord& record) {
    HeldFolder* f = held(folder);
    if (!f || next < 0) return false;
    while (static_cast<std::size_t>(next) < f->names.size()) {
        const Listed& entry = f->names[static_cast<std::size_t>(next++)];
        // A name too long for the record's room (no real system lists one) is passed over.
        if (entry.name.size() >= record.name.size()) continue;
        std::memcpy(record.name.data(), entry.name.c_str(), entry.name.size() + 1);
        record.length = entry.name.size();
        record.kind = entry.kind;
        record.hidden = entry.hidden;
        return true;
    }
    return false;
}

// Gives the folder's place back and its handle to the backend to close (-1 none); while a file
// keeps it, it is only marked, and -1 is given.
inline std::intptr_t release_folder(Folder folder) {
    HeldFolder* f = held(folder);
    if (!f) return -1;
    if (f->keepers > 0) {
        f->closing = true;
        return -1;
    }
    std::intptr_t handle = f->handle;
    *f = {};
    return handle;
}

// A file's hold on the folder of the path: the folder's id, 0 when none is held.
inline std::int32_t keep_held_at(std::string_view path) {
    std::deque<HeldFolder>& folders = held_folders();
    for (std::size_t i = folders.size(); i-- > 0;) {
        if (folders[i].taken && !folders[i].closing && folders[i].path == path) {
            ++folders[i].keepers;
            return static_cast<std::int32_t>(i + 1);
        }
    }
    return 0;
}

// Lets go of a hold; gives the handle to close when the walk left the folder before (-1 none).
inline std::intptr_t let_go_held(std::int32_t id) {
    HeldFolder* f = held(Folder{id});
    if (!f || --f->keepers > 0 || !f->closing) return -1;
    std::intptr_t handle = f->handle;
    *f = {};
    return handle;
}

}  // namespace platform
