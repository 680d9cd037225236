// Run control and the user interface: the entry operation with the command line, the closing
// summary, the help screen and the character-code table.
#pragma once

#include "include/quillo.h"

namespace quillo {

// Runs the whole program for the argument vector (position 0 is the program's name): reads the
// switches and pairs into `run`, selects and rewrites the files, prints the closing summary.
// Gives how the run ended (its exit status, and whether a break stopped it); every end of the
// run, through `end_run` too, comes back here, and the console's last line is ended.
RunEnd run_program(Run& run, int argc, const char* const* argv);

// Shows the help screen with the message (empty for the plain screen) and offers the code table.
// Ends the run: status 1 for a message, else 0 when declined and 1 after the whole table.
[[noreturn]] void show_help_and_exit(std::string_view message);

// The two screens of the character-code table, with the prompt between them; ends the run with
// `declined_status` when the user declines the second screen and with 1 after it.
[[noreturn]] void show_code_table(int declined_status);

}  // namespace quillo
