// Input selection: the input argument turned into the files to rewrite, through list files,
// directory parts and file-name patterns. Each selected file is handed to the caller's action.
#pragma once

#include "records/quillo.h"

namespace quillo {

// A file-name pattern under the system's rules: on MS-DOS a name field and an extension field
// as typed, upper-cased, '*' and '?' kept; elsewhere the name part whole (on Windows its
// wildcards marked as the system's own matching reads them).
struct NamePattern {
    platform::NameRules rules = platform::NameRules::shell;
    std::array<char, path_room> name{};
    std::array<char, path_room> extension{};
    std::size_t name_length = 0;
    std::size_t extension_length = 0;
    std::size_t extension_dots = 0;  // the '.' characters inside the extension field
    bool dot_first = false;          // the name part begins with '.'
    bool wildcard = false;           // the name part holds a character that stands for others
};

// The pattern of the name part of a file specification, under the rules of the system the
// program runs on.
NamePattern make_name_pattern(std::string_view name_part);

// True when the pattern's rules leave out a name that begins with '.', whatever else it holds:
// "." and ".." always; on POSIX, as the shell does, unless the pattern begins with '.'; on
// MS-DOS every one, as its listings never show one.
bool leaves_out_dot_name(const NamePattern& pattern, std::string_view name);

// True when the pattern selects the listed name, never one that leaves_out_dot_name leaves out.
// On POSIX as the shell lists it: case counts, '*' any run of characters, '?' one character (of
// UTF-8, else one byte), a bracket expression one character of its class. On Windows as dir
// lists it: letters without case, '*' and "*.*" every name. On MS-DOS field by field: '*' agrees
// with any run of characters of its field, '?' with one character or with the end of the field,
// a blank only with a blank or the field's end.
bool name_matches_pattern(const NamePattern& pattern, std::string_view listed_name);

// What the selection hands to its caller, in order: each selected path, and each list line, list
// or folder that it had to pass over.
enum class Found : std::uint8_t {
    file,             // `name` is the selected path (a directory part and a listed name)
    long_line,        // line `line` of the list file `name` is longer than the system takes
    unopened_list,    // the list file `name` does not exist or does not open, for `reason`
    unreadable_list,  // reading the list file `name` failed for `reason` (after what it gave)
    unlisted_folder,  // the folder `name` could not be listed, for `reason`
    folder_too_long,  // under -s: the folder `name` is too long for a file specification
    counted,          // the next `count` files come from the listing of the folder `name`
    missing_file,     // the file `name`, typed without a wildcard, is not there
};
struct Selected {
    Found found = Found::file;
    std::string_view name{};  // zero-terminated for a file and a folder
    std::int64_t line = 0;
    std::string_view reason{};
    platform::EntryKind kind = platform::EntryKind::file;  // what the listing said of a file
    bool named = false;  // the file specification names this file exactly, without a wildcard
    bool typed = false;  // named exactly on the command line itself, not by a list or a walk
    std::int64_t count = 0;  // for `counted`
};

struct FolderWalk;

// The caller's handler of what is selected. Its outcome ends the selection when it ends the run.
struct Selection {
    void* context = nullptr;
    Outcome (*take)(void* context, const Selected& selected) = nullptr;
    // The caller is told how many files each folder's listing selects before they come
    // (Found::counted), at the cost of listing the folder twice: for a status line.
    bool counts = false;

    Outcome operator()(const Selected& selected) const { return take(context, selected); }
};

// Selects the files that the input argument names, one file specification or '@' and a list
// file of them ("@-": standard input, except on MS-DOS, where '-' is a file's name), and gives
// each to `selection`. Gives the help screen's outcome for a file
// specification longer than the system takes. A list line longer than that, and a list file
// whose reading fails or that is a device other than a terminal, are handed on too; a list file
// that does not exist (or is a folder) selects nothing, and so does an empty line. The list file
// is closed on every outcome. With `subfolders`, the room of a walk (the run's, large on the
// hosts), each file specification selects in the folders of the walk below its directory part
// too.
Outcome expand_input_spec(std::string_view input_argument, Selection selection, Cancel cancel = {},
                          FolderWalk* subfolders = nullptr);

// Splits one file specification into its directory part (up to its last separator, else its
// last ':') and name part, and selects from the directory; with `subfolders`, then from each
// folder of the walk below it in turn, a folder too long to list handed on. A '\\' in it
// separates folders, unless an entry stands under the text as it is. On the hosts a
// specification under which an entry stands selects that entry alone (`typed`: as typed on the
// command line); with `subfolders` a folder, named or ending in its separator, selects every
// file under it.
Outcome expand_file_spec(std::string_view file_spec, Selection selection, Cancel cancel = {},
                         FolderWalk* subfolders = nullptr, bool typed = false);

// Lists the directory named by the directory part once and gives every entry the pattern
// selects to `selection`, in the listing's order; a folder that cannot be listed is handed on,
// unless the pattern names one file (no wildcard): `name_part`, the name as typed, is then
// selected on its own. Outside a walk, a name without a wildcard that selects nothing is handed
// on as missing. While `walking` subfolders, the folders among the entries are left to the
// walk. Where a walk holds the folder open (`listed`), its listing is taken. Stops the run
// (broken) when a break is asked for before a further file.
Outcome scan_directory(std::string_view directory_part, const NamePattern& pattern,
                       Selection selection, Cancel cancel = {}, std::string_view name_part = {},
                       bool walking = false, platform::Folder listed = {});

}  // namespace quillo

namespace quillo {

// A walk of the folders below a directory part, no heap of its own: a folder's subfolders in name
// order, each with everything below it before the next. Symbolic links to folders are never
// entered, nor folders whose names begin with '.' (a dot folder named in the directory part itself
// is walked). Each folder is opened from the one above it, never through a link, and listed once;
// the walk holds open the folders from its start down to the current one.
struct WalkLevel {
    platform::Folder folder;
    std::int32_t next = 0;   // the entry of its listing to look at next
    std::size_t length = 0;  // the length of its directory part in the walk's path
};

// Each level adds a name and a separator to the path, which a file specification still holds.
inline constexpr std::size_t walk_depth =
    (platform::dos_build ? platform::dos_limits.file_spec : path_room) / 2 + 2;

struct FolderWalk {
    std::array<char, path_room + name_room + 2> path{};  // the current folder's directory part
    std::size_t length = 0;
    std::array<WalkLevel, walk_depth> levels{};
    std::size_t depth = 0;
    char separator = '/';  // the one that ends the walk's own part, else the system's
    std::string_view reason{};  // why the folder in `path` was passed over (Walked::unlisted)

    FolderWalk() = default;
    FolderWalk(const FolderWalk&) = delete;
    FolderWalk& operator=(const FolderWalk&) = delete;
    // The current folder, open and listed.
    platform::Folder folder() const {
        return depth > 0 ? levels[depth - 1].folder : platform::Folder{};
    }
};

enum class Walked : std::uint8_t {
    folder,    // `path` names the next folder, `folder()` holds it
    too_long,  // `path` names a folder whose files could not be named: it is passed over
    unlisted,  // `path` names a folder that could not be opened or listed, or that a link or a
               // file has taken since the folder above was listed, for `reason`: passed over
    done,
};

// Starts a walk at the folder of the directory part (empty for the current folder), opened and
// listed: folder, `folder()` holding it; unlisted, for `reason`, when it is there but cannot be
// listed; done when the part is longer than a walk can hold or no folder stands under it (a
// search of it tells so).
Walked start_walk(FolderWalk& walk, std::string_view directory_part);

// Closes the folders that the walk holds open; it may be started again.
void end_walk(FolderWalk& walk);

// Steps to the next folder of the walk, in the order told above, closing those it is done with;
// a folder too long for the system's file specifications, or one that could not be opened, is
// given once, so that the caller can report it, and the walk goes on past it. A folder that is
// gone since the folder above was listed is passed over without a word.
Walked next_folder(FolderWalk& walk);

}  // namespace quillo
