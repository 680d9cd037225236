// The walk of subfolders: depth first, in name order, each folder opened from the one above it
// and listed once, so that its cost grows with the entries alone and a folder moved away and
// replaced by a link while the walk runs is never entered.
#include <cstring>

#include "select/select.h"

namespace quillo {
namespace {

// A subfolder that the walk enters: a real folder (no link), whose name neither begins with '.'
// (nor is "." or "..") nor holds what would read as a further directory part.
bool enters(const platform::FindRecord& record) {
    std::string_view name = record.view();
    return record.kind == platform::EntryKind::folder && !name.empty() && !name.starts_with('.') &&
           platform::file_name_start(name) == 0 && name.find(':') == std::string_view::npos;
}

}  // namespace

void end_walk(FolderWalk& walk) {
    while (walk.depth > 0) platform::close_folder(walk.levels[--walk.depth].folder);
}

Walked start_walk(FolderWalk& walk, std::string_view directory_part) {
    end_walk(walk);
    walk.length = 0;
    walk.reason = {};
    if (directory_part.size() > path_room) return Walked::done;
    std::memcpy(walk.path.data(), directory_part.data(), directory_part.size());
    walk.path[directory_part.size()] = '\0';
    // The folders joined as the user wrote the part, else as the system writes its paths.
    walk.separator = !directory_part.empty() && platform::is_separator(directory_part.back())
                         ? directory_part.back()
                         : platform::path_limits().separator;
    platform::Folder folder;
    platform::Result<platform::FolderOpened> opened =
        platform::open_folder(walk.path.data(), folder);
    switch (opened) {
    case platform::FolderOpened::opened:
        break;
    case platform::FolderOpened::gone:
    case platform::FolderOpened::swapped:
        return Walked::done;
    case platform::FolderOpened::failed:
        walk.reason = platform::reason_text(opened.reason);
        return Walked::unlisted;
    }
    walk.levels[0] = {folder, 0, directory_part.size()};
    walk.depth = 1;
    walk.length = directory_part.size();
    return Walked::folder;
}

Walked next_folder(FolderWalk& walk) {
    const std::size_t limit = platform::path_limits().file_spec;
    platform::FindRecord record;
    while (walk.depth > 0) {
        WalkLevel& level = walk.levels[walk.depth - 1];
        if (!platform::folder_entry(level.folder, level.next, record)) {
            // Done with this folder: on to the one above.
            platform::close_folder(level.folder);
            --walk.depth;
            continue;
        }
        if (!enters(record)) continue;
        const std::size_t before = level.length;
        const std::size_t length = before + record.length + 1;
        std::memcpy(walk.path.data() + before, record.name.data(), record.length);
        if (length + 3 > limit || length + 1 > walk.path.size() ||
            walk.depth == walk.levels.size()) {
            // Shown as the folder's path; the walk stays in the folder above, past it.
            walk.path[before + record.length] = '\0';
            return Walked::too_long;
        }
        walk.path[length - 1] = walk.separator;
        walk.path[length] = '\0';
        platform::Folder folder;
        platform::Result<platform::FolderOpened> opened =
            platform::open_subfolder(level.folder, record.view(), walk.path.data(), folder);
        switch (opened) {
        case platform::FolderOpened::opened:
            walk.levels[walk.depth++] = {folder, 0, length};
            walk.length = length;
            return Walked::folder;
        case platform::FolderOpened::gone:
            continue;
        case platform::FolderOpened::swapped:
        case platform::FolderOpened::failed:
            walk.reason = platform::reason_text(opened.reason);
            return Walked::unlisted;
        }
    }
    return Walked::done;
}

}  // namespace quillo
