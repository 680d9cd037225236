// Replacement: the pair table, the rewriting of one file into its output, and the choice and
// creation of the output file.
#pragma once

#include "records/quillo.h"
#include "replace/diff.h"
#include "replace/matcher.h"

namespace quillo {

// Stores the argument (search, ':', replacement) as the next pair, escapes decoded. Gives the
// help screen's outcome when 15 pairs are already stored, a side holds a backslash without a
// decimal code or decodes to more than 32 bytes, or the search text is empty (nothing is stored
// then).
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

// The working storage of one file's rewrite that is too large for a small stack (about 30 KiB
// where there are vectors): whoever rewrites files owns one, each thread that does its own, and
// lends it to each rewrite in turn. Its bytes mean nothing between files.
struct RewriteSpace {
    RewriteSpace() = default;
    RewriteSpace(const RewriteSpace&) {}
    RewriteSpace& operator=(const RewriteSpace&) { return *this; }

    Candidates candidates;
};

// The run's settings as everything below the driver reads them: the switches, the pair table
// and the matcher built from them once, after the command line.
struct Run {
    RunOptions options;
    PairTable pairs;
    Tier tier_cap = Tier::vbmi2;  // the highest tier the searches may take
    Matcher matcher;
    DiffSpace diff_space;        // the room that showing the changes (-d) takes
    RewriteSpace rewrite_space;  // the room of the rewrites on the program's own thread
};

// Once the command line is read: folds the search texts under -i and builds the matcher for the
// processor's tier, at most `tier_cap`.
void prepare_run(Run& run);

enum class Made { made, all_taken, refused, failed };

// An output file as it is made for one input: written under a temporary name beside the name it
// is meant to take.
struct OutputFile {
    Made made = Made::all_taken;
    platform::File file;
    std::array<char, temporary_room + 1> temporary_name{};
    // The first free candidate when the output was created; after keep_output, the name it took
    // or the one its move was refused.
    std::array<char, candidate_room> name{};
    // The system's reason when a call about the candidate failed (empty for a name too long).
    std::array<char, 96> reason{};
};

// A name that an output could take, zero-terminated; cut where it outgrows candidate_room.
struct Candidate {
    std::array<char, candidate_room> text{};
    std::size_t length = 0;

    std::string_view view() const { return {text.data(), length}; }
};

// Candidate i (0 to 999) of the output names for the input path, in the order in which they are
// tried: 0 is the one derived from the path (or taken from -o), 1 to 999 carry a counter of one
// to three digits. `separators` are those of the system's paths (platform::separators()); the
// name depends on nothing else than the arguments, and nothing is looked up.
Candidate candidate_name(const RunOptions& options, std::string_view input_path, int i,
                         std::string_view separators);

// Finds the first free output name for the input path (open as `input`) and creates the output,
// empty, under a temporary name beside it. all_taken when all 1000 candidate names are taken
// (nothing created); refused, with the candidate in `output.name`, when a candidate cannot be
// made or is longer than the system takes: the run then ends through the help screen.
OutputFile make_output_file(const RunOptions& options, std::string_view input_path,
                            platform::File input);

enum class Kept { kept, all_taken, failed, kept_leaving_temporary, is_link, backup_failed, changed };

// Gives the complete, closed output the first candidate name for the input path under which
// nothing stands now, in the order of make_output_file, never replacing anything; `output.name`
// then holds it. all_taken when no candidate is free (a candidate too long to be an output name
// counts as taken here); failed, with `output.name` holding the candidate, when the move failed
// otherwise. The temporary stays on every outcome but kept; kept_leaving_temporary: the output
// took its name, but the temporary's name could not be removed from it and stays too. changed
// when the input is no longer as it was opened: nothing was moved.
Kept keep_output(const RunOptions& options, std::string_view input_path, OutputFile& output);

// Under -b: puts the complete, closed output in the place of the input (a program path, which
// names a file of a folder) and keeps the original under the first candidate name under which
// nothing stands now, which `output.name` then holds. all_taken and failed as for keep_output;
// is_link when the input's name is a symbolic link; changed when the input is no longer as it
// was opened. The temporary stays on every outcome but kept, and the input is as it was.
Kept keep_in_place(const RunOptions& options, const char* input_path, OutputFile& output);

// Under -n: the names that the changed files before would have taken (outputs, or backups
// under -b), so that each file is told the name a run would give it. Each is held as a 64-bit
// hash of its text, separators alike and, where the system's names ignore case, letters
// upper-cased; the table's room is fixed, and a name past three quarters of it is not held.
struct NamesTaken {
    std::array<std::uint64_t, names_taken_room> hashes{};  // 0 marks a free place
    std::size_t count = 0;
};

// Notes the name as taken by this run; true when it is held.
bool take_name(NamesTaken& taken, std::string_view name);

// True when the name was noted as taken by this run.
bool name_taken(const NamesTaken& taken, std::string_view name);

// Under -n: the first candidate name for the input path under which nothing stands now and that
// no earlier file of the run takes (none where `taken` is null), into `name`; made, all_taken or
// refused (`name` holding the candidate) as make_output_file would give them, without making
// anything.
Made find_output_name(const RunOptions& options, std::string_view input_path,
                      const NamesTaken* taken, std::array<char, candidate_room>& name);

// Under -b, a symbolic link that a pattern, a list or a walk found (not `named`) is passed over:
// it is neither read nor replaced.
inline bool link_passed_over(const RunOptions& options, platform::EntryKind kind, bool named) {
    return options.in_place && kind == platform::EntryKind::link && !named;
}

// Rewrites the file at `path` (a directory part and a listed name) into a new output file and
// gives what happened: whether it was opened, the changes, the output's name and the error with
// the system's reason. An entry that is gone or is no file is not opened and has no error. The
// unfinished output it created is removed on every way out; a break asked between blocks stops
// it (FileError::broken). Prints nothing. `kind` is what the listing said stands under the path;
// `named` tells a file typed exactly on the command line from one that a pattern, a list or a
// walk found. Under -b a symbolic link is refused when named (FileError::is_link) and passed over
// otherwise (`link`); under -s or -b a binary file (a NUL in its first block) that was not named
// is passed over (`binary`) unless -a is given. A name that cannot be made fails the file
// (cannot_make), or ends the run (output_refused) when -o names the run's one output. Under -n
// nothing is made: the result names what a run would make, counting the names in `taken`, to
// which the file's own is added. A kept output is noted with platform::first_time, so that the
// run never takes it again. With `waiting`, a changed file's complete output is not kept but put
// there, closed, its temporary left for publish_waiting (the result then has the changes and no
// names yet). The rewrite works in `space`.
FileResult rewrite_file(const Run& run, RewriteSpace& space, const char* path, Cancel cancel = {},
                        platform::EntryKind kind = platform::EntryKind::file, bool named = false,
                        NamesTaken* taken = nullptr, OutputFile* waiting = nullptr);

// Keeps an output that rewrite_file left waiting for the input at `path`, as rewrite_file would
// have kept it, and names or fails the result so; where it cannot be kept, its temporary is
// removed.
void publish_waiting(const Run& run, const char* path, OutputFile& output, FileResult& result);

// Under -b: the files of a run taken a batch at a time, so that the new contents are made durable
// together, at the cost of one flush to the disk for many files: each file rewritten, its new
// content left waiting under its temporary, then all of them made durable, then each published
// in turn. Bounded in files and in bytes; a plain record of the files in the order they came,
// each with what happened to it, for the report.
inline constexpr std::int64_t batch_bytes = std::int64_t{32} << 20;
struct BatchEntry {
    std::array<char, path_room + name_room> path{};
    FileResult result;
    OutputFile output;          // its temporary, while it waits
    bool waits = false;         // the new content waits under its temporary for publication
    bool header_shown = false;  // its header was reported as it was taken
    bool named = false;         // the file specification named this file exactly
};
struct Batch {
    std::array<BatchEntry, batch_room> entries;
    std::size_t count = 0;
    std::int64_t bytes = 0;  // the lengths of the files taken
};

// Makes the content of the batch's waiting outputs durable together (platform::make_durable),
// so that each publication need not flush its own.
void make_batch_durable(Batch& batch);

// Removes the temporaries of the batch's waiting outputs, which are never published, and empties
// the batch.
void drop_batch(Batch& batch);

// Rewrites standard input to standard output, whole, in binary; gives cannot_read, write_failed
// or cannot_write (with the system's reason) when a read, a write or the output's close failed,
// and broken when a break was delivered between blocks. Only a break interrupts it: keys are
// never read, since standard input is the data. Prints nothing; works in `space`.
FileResult filter_standard_streams(const Run& run, RewriteSpace& space);

}  // namespace quillo
