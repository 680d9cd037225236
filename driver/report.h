// The reporter: what happened to each file turned into the run's lines, the counters of the run
// and the exit status. The run's report goes to standard output, each failure to standard error
// on a line of its own, and the two keep their order on one terminal.
#pragma once

#include "driver/driver.h"
#include "records/quillo.h"
#include "replace/replace.h"
#include "select/select.h"

namespace quillo {

struct RunCounters {
    std::int64_t files_opened = 0;
    std::int64_t files_changed = 0;
    std::int64_t changes = 0;  // made in the files changed
    // Set when a file or a list line was passed over (it could not be opened or read, there was
    // no room, a close failed, a line was too long): the run then ends with status 1 after its
    // summary.
    bool file_failed = false;
    // Under -s and -b: the binary files and the symbolic links that were passed over.
    std::int64_t binary_passed = 0;
    std::int64_t links_passed = 0;
};

// The status line of a long run on a terminal: files done of those selected so far, the current
// file's percentage and the rate, drawn in place once the run has taken a second.
struct Progress {
    int width = 0;              // the terminal's columns, 0 when there is no status line
    std::uint64_t start = 0;    // the run's start, on the platform's clock
    std::uint64_t drawn = 0;    // when the line was drawn last
    std::int64_t selected = 0;  // files selected so far, those a listing holds ahead included
    std::int64_t ahead = 0;     // of them, those counted ahead and not handed over yet
    std::int64_t done = 0;      // of them, those finished
    std::int64_t bytes = 0;     // read of the finished files
    std::int64_t current = 0;   // read of the current file
    std::int64_t length = 0;    // the current file's length
    std::size_t shown = 0;      // characters of the line on the screen; 0 when none is
};

struct Reporter {
    RunCounters counters;
    // The output name that could not be made, which Message::could_not_open names.
    std::array<char, candidate_room> refused_name{};
    bool line_open = false;   // the report's last line on standard output is not ended
    bool line_ended = false;  // a failure line ended it: the next line end is not repeated
    // Standard output, and where failure lines go, are terminals: the names and echoed
    // arguments written there have their control bytes shown as '?'. Each stream is told apart,
    // so that a name reaches a file or a pipe as it is while the other stream is a terminal.
    bool escapes = false;
    bool error_escapes = false;
    std::array<char, 96> refused_reason{};
    std::array<char, candidate_room> subject{};  // the help screen's subject as shown
    bool dry_run = false;  // -n: what a run would make is reported
    bool filter = false;   // '-': nothing but failures is reported, and no summary
    bool quiet = false;    // -q: changed files and failures only, and a closing total
    // -d: each changed file's changes go to standard output as a unified diff, coloured where
    // `colour`, and the report to standard error.
    bool diff = false;
    bool colour = false;
    bool diff_failed = false;  // a write of the diff fell short: no more is written
    Progress progress;
};

// The name as it is to be shown: with `escapes` (the stream is a terminal) each control byte
// becomes '?', so that no name can drive the terminal; otherwise the name as it is. The text may
// be put in `room`.
std::string_view shown(bool escapes, std::string_view name, std::span<char> room);

// Writes a piece of the run's report to standard output; each line begins with its line end.
void report(Reporter& reporter, std::string_view text);

// Writes one failure line to standard error: the text, then ": " and the reason when there is
// one. The report's open line is ended first.
void report_failure(Reporter& reporter, std::string_view text, std::string_view reason = {});

// The header of a selected entry, shown before it is read.
// The entry typed by its name is no regular file (a folder, a FIFO, a device): passed over.
void report_not_a_file(Reporter& reporter, const char* path);

void report_header(Reporter& reporter, const char* path);

// Reports what happened to the file at `path` and counts it; gives the outcome that ends the run
// for a failure that ends it (the help screen for a name that cannot be made).
Outcome report_file(Reporter& reporter, const char* path, const FileResult& result);

// Under -d, before its report: the changes made in the file at `path` (read again from the
// original: the input, or under -b its backup) as a unified diff on standard output, or the
// line telling that it is binary. A failure to read it again is reported, and the run fails.
void report_changes(Reporter& reporter, Run& run, const char* path, const FileResult& result);

// Reports a list line, list or folder that the selection passed over; the run then fails.
void report_passed_over(Reporter& reporter, const Selected& selected);

// Ends the report's open line before something else (the help screen) is shown.
void end_report_line(Reporter& reporter);

// Under -d: the report goes to standard error from here on, on every system, and the diff to
// standard output, coloured where it is a terminal that shows colours. No status line is drawn.
void start_diff(Reporter& reporter);

// Starts the status line's clock, where standard output takes one.
void start_progress(Reporter& reporter);

// A file is selected, or finished, or `count` files are about to be: counted for the status
// line.
void progress_selected(Reporter& reporter);
void progress_ahead(Reporter& reporter, std::int64_t count);
void progress_finished(Reporter& reporter);

// How far the current file has come, for Cancel::read: `context` is the Reporter.
void progress_read(void* context, std::int64_t done, std::int64_t length);

// Takes the status line off the screen; every line of the report does so first.
void erase_progress(Reporter& reporter);

// Reports a failure of the filter from standard input to standard output on standard error; gives
// the outcome that a break ends the run with.
Outcome report_filter(Reporter& reporter, const FileResult& result);

// The closing summary of a run that went through (none for the filter).
void report_summary(Reporter& reporter);

// How the run came to its end, as the driver saw it.
struct Ending {
    Stop stop = Stop::none;  // what the run's steps gave
    // An argument asked for the help screen or the version: no run was made.
    bool asked = false;
    // The help screen, shown for an argument error (Stop::help) or because it was asked for: how
    // it ended, and whether it showed an error's message.
    HelpEnd help = HelpEnd::declined;
    bool help_message = false;
    bool console_failed = false;  // a write to the console fell short, at any time of the run
};

// The one place that decides the exit status, and whether the break ended the run (which the
// process then passes on to the system that started it). 0 for a run that did its job and for
// the help screen asked for; 1 when no file was opened, a file or list line failed, the run was
// ended by a failure, a help screen showed an error or the whole code table, or the console's
// writes failed (reported here, unless a break ended the run); 0 for a break.
RunEnd run_end(Reporter& reporter, const Ending& ending);

}  // namespace quillo
