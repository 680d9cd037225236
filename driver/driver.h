// Run control and the user interface: the entry operation with the command line, the closing
// summary, the help screen and the character-code table.
#pragma once

#include "replace/replace.h"

namespace quillo {

// Runs the whole program for the argument vector (position 0 is the program's name): reads the
// switches and pairs into `run`, selects and rewrites the files, and prints the closing summary
// or the help screen. Gives how the run ended (its exit status, and whether a break stopped it);
// the console's last line is ended. `batch` is room for the files of a -b run to be made durable
// together; without it each file is published on its own.
RunEnd run_program(Run& run, int argc, const char* const* argv, Batch* batch = nullptr);

// Shows the help screen with the outcome's message and reason (Message::none for the plain
// screen; an error screen goes where complaints go) and offers the code table. Gives how the run
// ends: status 1 for a message, else 0 when declined and 1 after the whole table; a Ctrl-C at a
// prompt ends it as a break.
RunEnd show_help(const Outcome& outcome);

// The help screen that an argument asked for: as the plain one, but status 0 however it ends
// (a Ctrl-C at a prompt still ends the run as a break).
RunEnd show_asked_help();

// The highest processor tier that the engine may take: the one that the environment variable
// QUILLO_CPU names, else (unset, or naming no tier) the highest.
Tier processor_tier_cap();

// How many files a run rewrites at once: one for each processor, at most `usual_workers` (past
// that many, the file system's own locks for making files cost more than the threads gain), or
// as many as the environment variable QUILLO_JOBS asks, at most one for each processor and
// `most_workers` (unset, 0 or no number: as if unset). 1 takes the files one after another on
// the program's own thread.
inline constexpr std::size_t usual_workers = 8;
inline constexpr std::size_t most_workers = 16;
std::size_t worker_count();

// Writes the program's name and version as a line.
void show_version();

// The help screen's message for an argument error, as a format whose one %s names what the
// message is about; empty for none.
std::string_view message_format(Message message);

}  // namespace quillo
