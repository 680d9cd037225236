// Replacement: the pair table and its first-byte index, the rewriting of one file into its
// output, and the choice and creation of the output file.
#pragma once

#include "include/quillo.h"

namespace quillo {

// Stores the argument (search, ':', replacement) as the next pair, escapes decoded. Ends the run
// through the help screen when 15 pairs are already stored or a side decodes to more than 32
// bytes.
void add_pair(Run& run, std::string_view argument);

struct Escape {
    unsigned char byte;
    int digits;  // 0 to 3 decimal digits taken after the backslash
};

// Decodes the escape whose backslash stands at `backslash` in `side`: up to three decimal
// digits, their value modulo 256.
Escape parse_escape(std::string_view side, std::size_t backslash);

// Once after the command line: under -i folds every search text to upper case, then marks each
// byte value with which a search text can begin (both cases of a letter under -i).
void build_first_byte_index(Run& run);

// Finds the first free output name for the input path and creates the output, empty, under a
// temporary name beside it; leaves the output name, the temporary name and the handle in
// `run.files`. Gives false when all 1000 candidate names are taken (nothing created). Ends the
// run through the help screen when a candidate cannot be made or is longer than the system takes.
bool make_output_file(Run& run, std::string_view input_path);

enum class Kept { kept, all_taken, failed };

// Gives the complete, closed output the first candidate name for the input path under which
// nothing stands now, in the order of make_output_file, never replacing anything; the output
// name then holds it. all_taken when no candidate is free (a candidate too long to be an output
// name counts as taken here); failed, with the output name holding the candidate, when the move
// failed otherwise. The temporary stays on every outcome but kept.
Kept keep_output(Run& run, std::string_view input_path);

// Rewrites the directory entry named by `entry` (in `directory_part`) into a new output file:
// prints its header and its result, adds to the run's counters. A file that is there but cannot
// be opened is reported and marks the run failed; an entry that is no file shows its header only.
// Ends the run on Ctrl-C between blocks (status 0), a short write (status 1) or no free output name
// (status 1); the unfinished output it created is then removed.
void rewrite_file(Run& run, const platform::FindRecord& entry, std::string_view directory_part);

}  // namespace quillo
