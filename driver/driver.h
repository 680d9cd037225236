// Run control and the user interface: the entry operation with the command line, the closing
// summary, the help screen and the character-code table.
#pragma once

#include "replace/replace.h"
#include "select/select.h"

namespace quillo {

// The run's large fixed records beside `Run`, in one place that the caller keeps for the whole
// run (the program keeps it static, on every system), so that no frame of the run is large and a
// small stack holds the run.
struct Workspace {
    Batch batch;       // under -b, the files made durable together
    NamesTaken taken;  // under -n, the names of the changed files so far
    FolderWalk walk;   // under -s, the walk of the folders below a file specification
    // Under -b the files are taken a batch at a time, where the system lets several temporaries
    // wait; false: each file is published on its own.
    bool batches = true;
};

// Runs the whole program for the argument vector (position 0 is the program's name): reads the
// switches and pairs into `run`, selects and rewrites the files with the room of `space`, and
// prints the closing summary or the help screen. Gives how the run ended (its exit status, and
// whether a break stopped it); the console's last line is ended.
RunEnd run_program(Run& run, Workspace& space, int argc, const char* const* argv);

// How the help screen ended: a prompt declined (or no key came), the whole character-code table
// shown, or a Ctrl-C at a prompt.
enum class HelpEnd : std::uint8_t { declined, table_shown, broken };

// Shows the help screen with the outcome's message and reason (Message::none for the plain
// screen; an error screen goes where complaints go) and offers the code table. Gives how the
// screen ended; the reporter turns that into the run's status.
HelpEnd show_help(const Outcome& outcome);

// True when the user asks to break the run: a Ctrl-C waiting among the keys, or delivered as an
// interrupt. Another key waiting is taken and dropped. The run's Cancel asks it.
bool break_key_waiting();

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
