// Input selection: the input argument turned into the files to rewrite, through list files,
// directory parts and file-name patterns.
#pragma once

#include "include/quillo.h"

namespace quillo {

// Makes the name part of a file specification the run's pattern: the name field up to its first
// '.', the extension field after it, each as long as typed and upper-cased; a '*' ends its field.
void set_name_pattern(Run& run, std::string_view name_part);

// True when the pattern selects the listed name. Names beginning with '.' are never selected.
// The name is split at its last '.' (at an earlier one when the pattern's extension holds '.'
// itself); letters compare without case, '?' agrees with one character or with the end of the
// field, a blank only with a blank or the field's end, and after a '*' anything agrees.
bool name_matches_pattern(const Run& run, std::string_view listed_name);

// Selects and rewrites the files that the input argument names: one file specification, or '@'
// and a list file of them. Gives 1 when something was selected, else 0. Ends the run through the
// help screen for a file specification longer than the system takes. A list line longer than
// that is reported and passed over, and the run then ends with status 1.
int expand_input_spec(Run& run, std::string_view input_argument);

// Splits one file specification into its directory part (up to its last '\' or '/', else its
// last ':') and name part and scans the directory; gives the number of entries selected.
std::int64_t expand_file_spec(Run& run, std::string_view file_spec);

// Lists the directory named by the directory part once and rewrites every entry the pattern
// selects, in the listing's order; gives the number selected. Stops the run when a break is
// asked for before a further file.
std::int64_t scan_directory(Run& run, std::string_view directory_part);

}  // namespace quillo
