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

// What the selection hands to its caller, in order: each selected path, and each list line that
// it had to pass over.
enum class Found : std::uint8_t {
    file,       // `name` is the selected path (a directory part and a listed name)
    long_line,  // line `line` of the list file `name` is longer than the system takes
};
struct Selected {
    Found found = Found::file;
    const char* name = "";
    std::int64_t line = 0;
};

// The caller's handler of what is selected. Its outcome ends the selection when it ends the run.
struct Selection {
    void* context = nullptr;
    Outcome (*take)(void* context, const Selected& selected) = nullptr;

    Outcome operator()(const Selected& selected) const { return take(context, selected); }
};

// Selects the files that the input argument names, one file specification or '@' and a list
// file of them, and gives each to `selection`. Gives the help screen's outcome for a file
// specification longer than the system takes. A list line longer than that is handed on too;
// a list file that cannot be opened selects nothing. The list file is closed on every outcome.
Outcome expand_input_spec(std::string_view input_argument, Selection selection, Cancel cancel = {});

// Splits one file specification into its directory part (up to its last '\' or '/', else its
// last ':') and name part, and selects from the directory.
Outcome expand_file_spec(std::string_view file_spec, Selection selection, Cancel cancel = {});

// Lists the directory named by the directory part once and gives every entry the pattern
// selects to `selection`, in the listing's order. Stops the run (broken) when a break is asked
// for before a further file.
Outcome scan_directory(std::string_view directory_part, const NamePattern& pattern,
                       Selection selection, Cancel cancel = {});

}  // namespace quillo
