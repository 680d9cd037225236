// Replacement: the pair table, the rewriting of one file into its output, and the choice and
// creation of the output file.
#pragma once

#include "include/quillo.h"

namespace quillo {

// Stores the argument (search, ':', replacement) as the next pair, escapes decoded. Gives the
// help screen's outcome when 15 pairs are already stored or a side decodes to more than 32 bytes
// (nothing is stored then).
Outcome add_pair(PairTable& pairs, std::string_view argument);

struct Escape {
    unsigned char byte;
    int digits;  // 0 to 3 decimal digits taken after the backslash
};

// Decodes the escape whose backslash stands at `backslash` in `side`: up to three decimal
// digits, their value modulo 256.
Escape parse_escape(std::string_view side, std::size_t backslash);

// Under -i, once after the command line: every letter of a search text compares without case,
// wherever -i stood and whether the letter was typed or escaped, so the texts are held
// upper-cased.
void fold_search_texts(PairTable& pairs);

enum class Made { made, all_taken, refused };

// An output file as it is made for one input: written under a temporary name beside the name it
// is meant to take.
struct OutputFile {
    Made made = Made::all_taken;
    platform::File file;
    std::array<char, temporary_room + 1> temporary_name{};
    // The first free candidate when the output was created; after keep_output, the name it took
    // or the one its move was refused.
    std::array<char, path_room + 1> name{};
};

// Finds the first free output name for the input path (open as `input`) and creates the output,
// empty, under a temporary name beside it. all_taken when all 1000 candidate names are taken
// (nothing created); refused, with the candidate in `run.refused_name`, when a candidate cannot
// be made or is longer than the system takes: the run then ends through the help screen.
OutputFile make_output_file(Run& run, std::string_view input_path, platform::File input);

enum class Kept { kept, all_taken, failed, kept_leaving_temporary };

// Gives the complete, closed output the first candidate name for the input path under which
// nothing stands now, in the order of make_output_file, never replacing anything; `output.name`
// then holds it. all_taken when no candidate is free (a candidate too long to be an output name
// counts as taken here); failed, with `output.name` holding the candidate, when the move failed
// otherwise. The temporary stays on every outcome but kept; kept_leaving_temporary: the output
// took its name, but the temporary's name could not be removed from it and stays too.
Kept keep_output(const RunOptions& options, std::string_view input_path, OutputFile& output);

// Rewrites the file at `path` (a directory part and a listed name) into a new output file:
// prints its header and its result, adds to the run's counters. A file that is there but cannot
// be opened is reported and marks the run failed; an entry that is no file shows its header only.
// Ends the run on Ctrl-C between blocks (broken), a short write or no free output name (failed,
// reported here) and a candidate that cannot be made (the help screen); the unfinished output it
// created is removed on every way out.
Outcome rewrite_file(Run& run, const char* path);

}  // namespace quillo
