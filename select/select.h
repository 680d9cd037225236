// Input selection: the input argument turned into the files to rewrite, through list files,
// directory parts and file-name patterns. Each selected file is handed to the caller's action.
#pragma once

#include "include/quillo.h"

namespace quillo {

// A file-name pattern: a name field and an extension field as typed, upper-cased, each either
// compared whole or, after a '*', only up to it.
struct NamePattern {
    std::array<char, path_room> name{};
    std::array<char, path_room> extension{};
    std::size_t name_length = 0;
    std::size_t extension_length = 0;
    bool name_star = false;          // the name field ended at a '*': any rest agrees
    bool extension_star = false;     // the same for the extension field
    std::size_t extension_dots = 0;  // the '.' characters inside the extension field
};

// The pattern of the name part of a file specification: the name field up to its first '.', the
// extension field after it, each as long as typed and upper-cased; a '*' ends its field.
NamePattern make_name_pattern(std::string_view name_part);

// True when the pattern selects the listed name. Names beginning with '.' are never selected.
// The name is split at its last '.' (at an earlier one when the pattern's extension holds '.'
// itself); letters compare without case, '?' agrees with one character or with the end of the
// field, a blank only with a blank or the field's end, and after a '*' anything agrees.
bool name_matches_pattern(const NamePattern& pattern, std::string_view listed_name);

// What is done with each selected file, named by its path (the directory part and the listed
// name): the driver's rewriting. Its outcome ends the selection when it ends the run.
using FileAction = Outcome (*)(Run& run, const char* path);

// Selects the files that the input argument names, one file specification or '@' and a list
// file of them, and gives each to `action`. Gives the help screen's outcome for a file
// specification longer than the system takes. A list line longer than that is reported and
// passed over, and the run then ends with status 1; so does a list that is no file or pipe or
// cannot be read to its end, which is named with the system's reason. An empty line selects
// nothing. The list file is closed on every outcome.
Outcome expand_input_spec(Run& run, std::string_view input_argument, FileAction action);

// Splits one file specification into its directory part (up to its last '\' or '/', else its
// last ':') and name part, and selects from the directory.
Outcome expand_file_spec(Run& run, std::string_view file_spec, FileAction action);

// Lists the directory named by the directory part once and gives every entry the pattern
// selects to `action`, in the listing's order. Stops the run (broken) when a break is asked for
// before a further file, and (failed) once a console write has failed. A directory that cannot
// be listed is reported and fails the run, unless the pattern names one file (no wildcard): then
// `name_part`, the name as typed, is given to `action` on its own.
Outcome scan_directory(Run& run, std::string_view directory_part, const NamePattern& pattern,
                       FileAction action, std::string_view name_part = {});

}  // namespace quillo

namespace quillo {

// A walk of the folders below a directory part, one folder at a time and no heap: a folder's
// subfolders in name order, each with everything below it before the next. Symbolic links to
// folders are never entered, nor folders whose names begin with '.' (a dot folder named in the
// directory part itself is walked). Only the current folder's path is held: each step lists the
// folder it looks in again.
struct FolderWalk {
    std::array<char, path_room + name_room + 2> path{};  // the current folder's directory part
    std::size_t root = 0;                               // the length of the walk's own part
    std::size_t length = 0;
    std::array<char, name_room> after{};  // in the current folder: the subfolder last passed
    std::size_t after_length = 0;
    char separator = '/';  // the one that ends the walk's own part, else the system's
};

enum class Walked : std::uint8_t {
    folder,    // `path` names the next folder
    too_long,  // `path` names a folder whose files could not be named: it is passed over
    done,
};

// Starts a walk below the directory part (empty for the current folder); false when the part is
// longer than a walk can hold.
bool start_walk(FolderWalk& walk, std::string_view directory_part);

// Steps to the next folder of the walk, in the order told above; a folder too long for the
// system's file specifications is given once, so that the caller can report it, and the walk
// goes on past it. A folder that cannot be listed has no subfolders here.
Walked next_folder(FolderWalk& walk);

}  // namespace quillo
