// The operating-system services that the program needs, sized to its tasks. Paths handed to
// these operations are in the program's own form ('\' and ':' separate, a leading letter and ':'
// name a drive); each backend maps them to its system. One backend is linked into a program:
// posix.cpp or windows.cpp for the real tool, fake.cpp for the unit tests.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// An open file as the backend knows it; 0 is no file.
struct File {
    std::int32_t id = 0;
};

enum class Opened { opened, does_not_exist, failed };
enum class Created { created, name_taken, failed };

// Opens an existing regular file for reading, bytes untranslated. Anything else that stands
// under the name (a directory, a FIFO, a device) counts as failed; a missing file or a missing
// directory on its path gives does_not_exist.
Opened open_for_reading(const char* path, File& file);

enum class NameState { free, taken, failed };

// Tells whether anything stands under the name: a file, a directory, a device or a symbolic
// link (even a dangling one) makes it taken; failed when that cannot be told.
NameState name_state(const char* path);

// Creates a new, empty file for writing in the folder that would hold `beside`, under a hidden
// name of its own that no file pattern selects, with permission bits no wider than those of
// `like` (an open input); its program path goes into `name`. Failed when the folder cannot take
// it, `beside` has no file name, or the name does not fit. Until it is moved or removed, a
// signal that ends the process removes it.
Created create_temporary(const char* beside, File like, File& file, std::span<char> name);

enum class Moved { moved, name_taken, failed };

// Gives the closed file `from` the name `to` in the same folder, only while nothing stands under
// `to`: an existing entry, even a dangling symbolic link, gives name_taken and is never replaced.
Moved move_to_new_name(const char* from, const char* to);

// Reads up to the span's size; gives the count read (0 at the end) or -1 on failure.
std::int64_t read(File file, std::span<unsigned char> into);

// Writes the bytes; gives the count taken, which is below the span's size when the write, or an
// earlier one whose bytes the backend held back, fell short.
std::int64_t write(File file, std::span<const unsigned char> bytes);

// Closes the file; false when its bytes could not all be stored.
bool close(File file);

// Closes a file that is being given up: bytes still held back are dropped, errors ignored.
void discard(File file);

// Deletes the file under the name, a read-only one too; false when it could not.
bool remove_file(const char* path);

// The length of an open file in bytes, or -1 when it cannot be told.
std::int64_t file_length(File file);

// The current drive: 1 for A, 2 for B, 3 for C, and so on.
int current_drive();

// Free bytes on the drive (1 for A, ...) that holds the path; UINT64_MAX when it cannot be told.
std::uint64_t free_space(int drive, const char* path);

// One directory search. The backend fills it at find_first and steps it at find_next; `name`
// is the current entry's listed name.
struct FindRecord {
    std::string name;
    std::vector<std::string> entries;
    std::size_t next = 0;
};

// Starts a search with a specification ending in "*.*" (a directory part before it): true when
// the record holds a first entry, false when the directory cannot be listed or is empty. The
// listing is taken once, sorted by name byte for byte, so entries made during the search are not
// reached by it.
bool find_first(const char* search_spec, FindRecord& record);

// Steps to the next entry of the listing: false when there is none. The same for every backend,
// since the listing is taken whole at find_first.
inline bool find_next(FindRecord& record) {
    if (record.next >= record.entries.size()) return false;
    record.name = record.entries[record.next++];
    return true;
}

// Opens a list of file specifications for reading (a regular file, a pipe or a terminal; not a
// directory). Gives false when it cannot be opened.
bool open_list(const char* path, File& file);

// Writes bytes to standard output as they stand; the backend may hold them until console_flush
// or a key is awaited.
void console_write(std::string_view text);
void console_flush();

// True when a key is waiting. A Ctrl-C the system delivered as an interrupt counts as a
// waiting key whose code is 3.
bool key_waiting();

// Waits for one key and gives its code without echo: 0 for a key without a character, 3 for
// Ctrl-C, -1 when no further key can come (the input has ended).
int read_key();

// True when the user has asked to break the run (Ctrl-C) and no key read has taken it yet.
bool break_requested();

// Sets up what the backend needs for a run (the break handler); undone by the process's end.
void start_run();

}  // namespace platform
