// The walk of subfolders: depth first, in name order, holding only the current folder's path and
// the name of the subfolder it last left, so that its depth is bounded by the path's room alone.
#include <cstring>

#include "select/select.h"

namespace quillo {
namespace {

std::string_view current(const FolderWalk& walk) { return {walk.path.data(), walk.length}; }

// A subfolder that the walk enters: a real folder (no link), whose name neither begins with '.'
// (nor is "." or "..") nor holds what would read as a further directory part.
bool enters(const platform::FindRecord& record) {
    std::string_view name = record.view();
    return record.kind == platform::EntryKind::folder && !name.empty() && !name.starts_with('.') &&
           platform::file_name_start(name) == 0 && name.find(':') == std::string_view::npos;
}

// Lists the current folder and finds its first subfolder, in name order, after the one last
// left; its name goes to `after`. Gives false when there is none. A folder that cannot be listed
// has none: the caller, which listed it for its files just before, has reported it.
bool next_subfolder(FolderWalk& walk) {
    std::array<char, path_room + name_room + 6> spec{};
    std::memcpy(spec.data(), walk.path.data(), walk.length);
    std::memcpy(spec.data() + walk.length, "*.*", 4);
    platform::FindRecord record;
    if (!platform::find_first(spec.data(), record)) return false;
    std::string_view after(walk.after.data(), walk.after_length);
    do {
        if (!enters(record) || record.view() <= after) continue;
        std::memcpy(walk.after.data(), record.name.data(), record.length + 1);
        walk.after_length = record.length;
        return true;
    } while (platform::find_next(record));
    return false;
}

// Back to the folder above the current one, the folder left becoming the one last passed.
void go_up(FolderWalk& walk) {
    std::size_t end = walk.length - 1;  // the separator that ends the current folder's part
    std::size_t start = platform::file_name_start(text_before(current(walk), end));
    if (start < walk.root) start = walk.root;
    walk.after_length = end - start;
    std::memcpy(walk.after.data(), walk.path.data() + start, walk.after_length);
    walk.after[walk.after_length] = '\0';
    walk.length = start;
}

}  // namespace

bool start_walk(FolderWalk& walk, std::string_view directory_part) {
    walk = FolderWalk{};
    if (directory_part.size() > path_room) return false;
    std::memcpy(walk.path.data(), directory_part.data(), directory_part.size());
    walk.root = walk.length = directory_part.size();
    // The folders joined as the user wrote the part, else as the system writes its paths.
    walk.separator = !directory_part.empty() && platform::is_separator(directory_part.back())
                         ? directory_part.back()
                         : platform::path_limits().separator;
    return true;
}

Walked next_folder(FolderWalk& walk) {
    const std::size_t limit = platform::path_limits().file_spec;
    for (;;) {
        std::size_t before = walk.length;
        if (!next_subfolder(walk)) {
            // Done with this folder: on to the one above, unless this is where the walk began.
            if (walk.length == walk.root) return Walked::done;
            go_up(walk);
            continue;
        }
        std::size_t length = before + walk.after_length + 1;
        if (length + 3 > limit || length + 1 > walk.path.size()) {
            // Shown as the folder's path; the walk stays in the folder above, past it.
            std::memcpy(walk.path.data() + before, walk.after.data(), walk.after_length);
            walk.path[before + walk.after_length] = '\0';
            walk.length = before;
            return Walked::too_long;
        }
        std::memcpy(walk.path.data() + before, walk.after.data(), walk.after_length);
        walk.path[length - 1] = walk.separator;
        walk.path[length] = '\0';
        walk.length = length;
        walk.after_length = 0;
        walk.after[0] = '\0';
        return Walked::folder;
    }
}

}  // namespace quillo
