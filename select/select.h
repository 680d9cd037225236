// Input selection: the input argument turned into the files to rewrite, through list files,
// directory parts and 8.3 file-name patterns.
#pragma once

#include "include/quillo.h"

namespace quillo {

// Makes the name part of a file specification the run's pattern: 8 and 3 positions, '*'
// expanded into '?', letters upper-cased.
void set_name_pattern(Run& run, std::string_view name_part);

// True when the pattern selects the listed name. Names beginning with '.' are never selected;
// names longer than the 8.3 form are split at their last '.' and each field cut to its width.
bool name_matches_pattern(const Run& run, std::string_view listed_name);

// Selects and rewrites the files that the input argument names: one file specification, or '@'
// and a list file of them. Gives 1 when something was selected, else 0. Ends the run through the
// help screen for a file specification longer than 65 characters.
int expand_input_spec(Run& run, std::string_view input_argument);

// Splits one file specification into its directory part and name part and scans the directory;
// gives the number of entries selected.
std::int64_t expand_file_spec(Run& run, std::string_view file_spec);

// Lists the directory named by the directory part once and rewrites every entry the pattern
// selects, in the listing's order; gives the number selected. Stops the run when a break is
// asked for before a further file.
std::int64_t scan_directory(Run& run, std::string_view directory_part);

}  // namespace quillo
