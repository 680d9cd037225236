// The control side of the in-memory platform, for tests only: seed files and directories, make
// one operation fail, queue keys, and read back the console and the log of operations.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform::fake {

// Forgets every file, fault, key and console byte; the free space becomes unlimited and the path
// limits those of a host with long names (4095 characters, list lines whole).
void reset();

// Files and directories, named by program paths as the code under test spells them; '/' and
// '\\' name the same file, unless use_posix_separators was called.
void add_file(const std::string& path, std::string_view bytes, unsigned mode = 0644);
void add_directory(const std::string& path);
void add_device(const std::string& path);  // exists, lists, never opens
// A symbolic link to the file or folder at `target`: opening it opens the target.
void add_link(const std::string& path, const std::string& target);
// What open_standard_input reads, and what was written to the file open_standard_output gave.
void set_standard_input(std::string_view bytes);
std::string standard_output();
// Whether console_is_terminal says standard output is a terminal (not at first).
void set_terminal(bool terminal);
// The columns of that terminal (80 at first).
void set_terminal_width(int columns);
// Whether errors_are_terminal says standard error is a terminal (not at first).
void set_errors_terminal(bool terminal);
// Whether standard_streams_are_one_file says standard input and output are one file.
void set_streams_one_file(bool one);
// Whether clone_input makes an output share its input's blocks (not at first), for an input of
// more than one lent block.
void set_clones(bool clones);
// Moves the clock on, and from then on by `step` milliseconds at every reading of it.
void advance_clock(std::uint64_t milliseconds, std::uint64_t step = 0);
// Adds nested directories of names no longer than 255 bytes, as a real system holds them, whose
// path with its last separator is `length` characters long (at least 2); gives that path.
std::string add_nested_directories(std::size_t length);
bool exists(const std::string& path);
std::string contents(const std::string& path);
unsigned mode_of(const std::string& path);
std::vector<std::string> paths();

void set_free_space(std::uint64_t bytes);
void set_free_space(const std::string& folder, std::uint64_t bytes);  // paths under the folder
// The limits of the DOS build: 65-character file specifications, 99-character input paths,
// 79-character output names, list lines in 64-character pieces, a '*' ending its pattern field.
void use_dos_limits();
// Names selected as the Windows build selects them (letters without case, dot names ordinary).
void use_windows_rules();
// Only '/' parts the folders of a path, as on POSIX: a '\\' is a character of a name (call it
// before the files are added).
void use_posix_separators();
// The entry is hidden by an attribute, as Windows hides files from dir's wildcards.
void hide(const std::string& path);
void queue_keys(std::string_view keys);  // read one by one; -1 after the last
void press_break();                      // a Ctrl-C delivered as an interrupt

// Faults, counted from the last reset and from 1.
void fail_write(int nth, std::int64_t taken);  // the nth write takes only `taken` bytes
void fail_close(int nth);                      // the nth close of an output reports failure
void fail_read(int nth);                       // the nth read of a file reports failure
void fail_open(const std::string& path);       // an open that the system refuses
void fail_list(const std::string& folder);     // its listing fails ("" the current one)
void fail_remove(int nth);                     // the nth removal fails, the file staying
void fail_move(const std::string& path);       // a move (or a backup) to this free name fails
// A move to this name gives the file the name but leaves the temporary's name too.
void move_leaves_temporary(const std::string& path);
void fail_console();  // a console write has failed: console_failed gives true
// Making the temporary for this output fails as the system fails (too many open files, say).
void fail_create(const std::string& output);
// The reason given with the result of a fault of the kind ("open", "read", "write", "close",
// "remove", "move", "list"); unless set, "Input/output error" for "read" and "list", none for
// the others.
void set_reason(const std::string& fault, const std::string& reason);
// After the nth read (of any file) the file under the path holds the bytes, as another program
// writes it again in place.
void change_at_read(int nth, const std::string& path, std::string_view bytes);
// After the nth write (of any file) a file with the bytes appears under the path.
void plant_at_write(int nth, const std::string& path, std::string_view bytes);

std::string console();        // everything written to the console, in order
std::string plain_console();  // the same without what console_show_codes was given
std::string error_console();  // what went to standard error alone
// Each file operation as "open NAME", "probe NAME", "create NAME", "read NAME N", "write NAME N",
// "close NAME", "discard NAME", "move NAME NEW", "publish TEMPORARY INPUT BACKUP", "remove NAME",
// "list SPEC", "clone NAME", "skip NAME N", in the order made. A
// temporary is named as the backends name it, with the tags 000001, 000002, ... in turn.
const std::vector<std::string>& log();
int key_tests();  // how often key_waiting was asked

}  // namespace platform::fake
