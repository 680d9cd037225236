// The operating-system services that the program needs, sized to its tasks. Paths handed to
// these operations are in the program's own form (the separators() part folders, a leading letter
// and ':' name a drive); each backend maps them to its system. One backend is linked into a
// program: posix/ or windows/ for the real tool, fake.cpp for the unit tests.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <type_traits>

namespace platform {

// The characters that separate the folders of a program path: '/', and '\\' on the systems whose
// file names cannot hold one (Windows, MS-DOS). On POSIX a '\\' is a character of a name like any
// other; one the user types is made a '/' as the text enters the program (typed_separators).
std::string_view separators();
inline bool is_separator(char c) { return separators().find(c) != std::string_view::npos; }

// The position just past the last separator of the path (where its file name begins), 0 when it
// holds none; the separators those of this system, or `among`.
inline std::size_t file_name_start(std::string_view path, std::string_view among) {
    std::size_t at = path.find_last_of(among);
    return at == std::string_view::npos ? 0 : at + 1;
}
inline std::size_t file_name_start(std::string_view path) {
    return file_name_start(path, separators());
}

// A '\\' that the user types separates folders on every system: where the program's paths (whose
// separators are those of this system, or `among`) do not separate at it, each one in the text
// becomes '/'.
inline void typed_separators(std::span<char> text, std::string_view among) {
    if (among.find('\\') != std::string_view::npos) return;
    for (char& c : text)
        if (c == '\\') c = '/';
}
inline void typed_separators(std::span<char> text) { typed_separators(text, separators()); }

// The longest texts, in characters, that the system takes. Every backend's limits fit in
// `path_room`, so the program's fixed buffers hold any of them. The MS-DOS build (its flags,
// cmake/dos_flags.cmake, give its room), whose limits are short and whose stack shares one
// 64 KiB segment with all its data, gives a smaller room; `dos_build` tells the core so where
// it is built, and every room and limit that the MS-DOS build keeps small follows from it.
#ifdef QUILLO_PATH_ROOM
inline constexpr bool dos_build = true;
inline constexpr std::size_t path_room = QUILLO_PATH_ROOM;
#else
inline constexpr bool dos_build = false;
inline constexpr std::size_t path_room = 4096;
#endif
enum class System : std::uint8_t { posix, windows, dos };

enum class NameRules : std::uint8_t {
    // Case counts; '*' any run of characters, '?' one character, '[...]' a class; a name
    // beginning with '.' only where the pattern begins with '.'.
    shell,
    // Letters without case; '*' and '*.*' every name, '?' one character or none at a name's or
    // extension's end, a trailing '.' names without an extension, '.' an ordinary first
    // character; names the listing hides by attribute only when typed exactly.
    windows,
    // A name field and an extension field either side of the first '.', letters without case;
    // a '*' ends its field, '?' one character or none at a field's end; dot names never.
    fields,
};

struct PathLimits {
    std::size_t file_spec;    // a file specification, from the command line or a list line
    std::size_t input_path;   // a directory part and a listed name
    std::size_t output_name;  // an output name
    std::size_t list_line;    // a line of a list file
    // True where a longer list line is taken in pieces of `list_line` characters, each a file
    // specification of its own (the LF counts); false where such a line is refused.
    bool list_in_pieces;
    // How a name part selects listed names: as the system's shell lists them (POSIX), as the
    // system's dir command does (Windows), or field by field in the 8.3 form (MS-DOS).
    NameRules name_rules = NameRules::shell;
    // The separator that the system's own paths use, put between the folders that a walk of
    // subfolders joins.
    char separator = '/';
    // The system, for what the program tells its user: how its shell wants arguments quoted,
    // where help is found, and whether messages name the program as the system's tools do.
    System system = System::posix;
};

// The limits DOS programs have always kept: a file specification of 65 characters, an input
// path of 99, an output name of 79, list lines read in pieces of 64, and a '*' that ends its
// pattern field.
inline constexpr PathLimits dos_limits = {
    .file_spec = 65,
    .input_path = 99,
    .output_name = 79,
    .list_line = 64,
    .list_in_pieces = true,
    .name_rules = NameRules::fields,
    .separator = '\\',
    .system = System::dos,
};
static_assert(!dos_build ||
              (dos_limits.input_path < path_room && dos_limits.output_name < path_room));

// The limits of the system the program runs on: on MS-DOS known where the program is built.
#ifdef QUILLO_PATH_ROOM
inline PathLimits path_limits() { return dos_limits; }
#else
PathLimits path_limits();
#endif

// Why an operation failed, given back with its result: the system's own error number (errno on
// POSIX, the code GetLastError gives on Windows, the DOS error code on MS-DOS), or a reason of the
// backend's own where the system has no number for it; `none` where there is nothing to tell.
// On MS-DOS, whose codes all fit in a byte, it is a byte, so that an outcome and its reason
// travel together in one register.
enum class Reason : std::conditional_t<dos_build, std::uint8_t, int> { none = 0 };

// Every slot for a directory's listing is held ("Too many listings open"): on MS-DOS, whose
// listings each take a block of conventional memory; the other systems hold each listing in its
// record.
inline constexpr Reason no_listing_free = Reason{0xF2};

// The reason in the system's own words ("Permission denied", "No space left on device"), or the
// backend's; empty for none. The caller copies it at once: the text may not outlast the next call.
std::string_view reason_text(Reason reason);

// An operation's outcome and, where it failed, why.
template <class Outcome>
struct Result {
    Outcome outcome;
    Reason reason = Reason::none;

    constexpr Result(Outcome o, Reason why = Reason::none) : outcome(o), reason(why) {}
    constexpr operator Outcome() const { return outcome; }
};

// Whether the outcome is a success: true, or an enumeration's first value (opened, created...).
template <class Outcome>
constexpr bool succeeded(Outcome outcome) {
    return static_cast<int>(outcome) == 0;
}
template <>
constexpr bool succeeded(bool outcome) {
    return outcome;
}

// An open file as the backend knows it; 0 is no file.
struct File {
    std::int32_t id = 0;
};

enum class Opened : std::uint8_t { opened, does_not_exist, not_a_file, failed };
enum class Created : std::uint8_t { created, name_taken, failed, system_error };

// Opens an existing regular file for reading, bytes untranslated. Anything else that stands
// under the name (a directory, a FIFO, a device) gives not_a_file; a missing file or a missing
// directory on its path gives does_not_exist; a file the system refuses to open gives failed.
Result<Opened> open_for_reading(const char* path, File& file);

enum class NameState : std::uint8_t { free, taken, failed };

// What a listed entry is: a symbolic link (or any link the system follows by itself, such as a
// junction) is a link whatever it points to, and is never followed by a listing.
enum class EntryKind : std::uint8_t { file, folder, link, other };

// Tells whether anything stands under the name: a file, a directory, a device or a symbolic
// link (even a dangling one) makes it taken, and `kind` (when given) then tells which, the link
// not followed; failed when that cannot be told.
Result<NameState> name_state(const char* path, EntryKind* kind = nullptr);

// Notes the file that stands under the path (through a link) as one the run takes or made: false
// when the run noted that file before, under this name or another (POSIX: the same device and
// inode; Windows: the same volume and file index; MS-DOS: the same full name). True when nothing
// can be told of it (the file is gone): its opening then tells why.
bool first_time(const char* path);

// Creates a new, empty file for writing in the folder that would hold `beside`, under a hidden
// name of its own that no file pattern selects. Its permission bits are those of `like` (an open
// input) with no set-user-ID, set-group-ID or sticky bit while it is written: the output is no
// more readable or writable than the input and keeps its execute bits. As it is moved to its name
// or published it takes all the input had, where the system lets it: the permission bits exactly
// (no mask of the process applied), the owner and group, the access list and the extended
// attributes (the attributes and security descriptor on Windows); the set-user-ID and
// set-group-ID bits only when it takes the input's own name, and only where the owner and group
// are the input's. Where the group cannot be
// the input's, no group or other user gets any access. Its program path goes into `name`. Failed
// when the folder cannot take it, `beside` has no file name, or the name does not fit;
// system_error when the system failed for another reason (too many open files, an I/O error), which
// its reason tells. Until it is moved or removed, a signal that ends the process removes it.
Result<Created> create_temporary(const char* beside, File like, File& file, std::span<char> name);

enum class Moved : std::uint8_t { moved, name_taken, failed, moved_leaving_temporary, changed };

// Gives the closed file `from` the name `to` in the same folder, only while nothing stands under
// `to`: an existing entry, even a dangling symbolic link, gives name_taken and is never replaced.
// Only the file that create_temporary made is moved: where another entry stands under `from`,
// the move fails and leaves it. moved_leaving_temporary: the file has its new name, but a second
// name under `from` could not be removed and is left. changed: the input it was made from is no
// longer the file that was read as it was opened (another file under its name, or another
// length or time of change), and nothing was moved. The file takes the input's metadata as
// create_temporary tells.
Result<Moved> move_to_new_name(const char* from, const char* to);

// Puts the content of the complete, closed temporaries named on the disk together, with as few
// flushes as the system needs (one for each file system where a failure can still be told file
// by file), so that publish_with_backup need not flush each; one whose flush failed fails its
// publication with the system's reason. Nothing else changes.
// How many complete, closed temporaries may wait for their publication at once beside the one
// being written (0 where each is published or removed before the next is made): each holds what
// its publication needs, such as open handles, until then. On MS-DOS each output is published or
// removed before the next is made, which is known where the program is built.
#ifdef QUILLO_PATH_ROOM
inline void make_durable(std::span<const char* const>) {}
inline std::size_t temporaries_waiting_at_once() { return 0; }
#else
void make_durable(std::span<const char* const> temporaries);
std::size_t temporaries_waiting_at_once();
#endif

enum class Published : std::uint8_t {
    published,
    backup_taken,
    is_link,
    backup_failed,
    failed,
    changed
};

// Puts the complete, closed temporary `temporary` in the place of the file `input` (in the same
// folder), the input's bytes kept whole under the new name `backup`, and replaces nothing else: at
// every moment, a power cut included, the input's name holds the original or the new content,
// and the original bytes stand under the input's name or the backup's. The new file gets the
// input's owner and group where the system allows, and never more access than the input had.
// Other hard links to the input keep the original. backup_taken when something stands under
// `backup`, is_link when the input's name is a symbolic link (never replaced by a regular file),
// failed otherwise; on each of these the input is as it was and the temporary stays. changed when
// the input is no longer the file that was read as it was opened (move_to_new_name): nothing is
// replaced and no backup stays.
Result<Published> publish_with_backup(const char* temporary, const char* input, const char* backup);

// The process's standard input and standard output as files for read_block and write, their
// bytes untranslated on every system; closing one leaves the process's own stream open. Once
// standard output is taken, console_error writes to standard error on every system (MS-DOS
// included), so that nothing else joins the bytes written there. False when the stream cannot be
// had.
Result<bool> open_standard_input(File& file);
Result<bool> open_standard_output(File& file);

// True when standard input and standard output are one regular file (the same one opened twice,
// as `< notes.txt >> notes.txt` does): a filter would read back what it writes. False on MS-DOS,
// which cannot tell.
bool standard_streams_are_one_file();

// True when the reason of a failed write to standard output is that its reader had gone away (a
// pipe closed by `head`): no fault of the run's.
bool reader_went_away(Reason reason);

// Reads up to the span's size; gives the count read (0 at the end) or -1 on failure.
Result<std::int64_t> read(File file, std::span<unsigned char> into);

// A block of an input file lent by the backend, valid until the next read_block of the file or
// its close. The 16 bytes after the block may be read too; their values mean nothing.
struct InputBlock {
    unsigned char* bytes = nullptr;
    std::size_t size = 0;
    bool last = false;    // the file ends in this block
    bool failed = false;  // a read failed; nothing is lent
    // Set with `failed`: the file held fewer or more bytes than its length as it was opened, so
    // it was changed while it was read.
    bool changed = false;
    Reason reason = Reason::none;  // why the read failed
};

// The most bytes that read_block keeps from one block for the next.
inline constexpr std::size_t max_kept = 128;

// Lends the next block of an input opened by open_for_reading: the last `keep` bytes of the block
// lent before (none at the first call), then as many of the file's next bytes as the backend's
// block holds, which is at least 1024 in a block that is not the last. The caller may change the
// bytes of the block, except those it has given to write since the block was lent: a backend may
// hold on to them in place of a copy until the next read_block of the file.
InputBlock read_block(File file, std::size_t keep);

// What is done with each block of an input in turn: `take` is given the block (or its failed
// read) and gives how many of its last bytes to keep in front of the next, or `stop_blocks` to
// end there.
struct BlockStep {
    std::size_t (*take)(void* context, const InputBlock& block);
    void* context;
};
inline constexpr std::size_t stop_blocks = ~std::size_t{0};

// Gives each block of an input opened by open_for_reading to the step, as read_block lends them,
// until the step stops or has taken the last block or a failed read. A backend may take the
// steps on more than one thread of the process, one at a time and in order, each after all that
// the one before did; the call returns once the last step has ended.
void each_block(File file, BlockStep step);

// each_block with every step on the calling thread.
inline void each_block_in_turn(File file, BlockStep step) {
    std::size_t keep = 0;
    for (;;) {
        InputBlock b = read_block(file, keep);
        keep = step.take(step.context, b);
        if (keep == stop_blocks || b.last || b.failed) return;
    }
}

// Writes the bytes; gives the count taken, which is below the span's size when the write, or an
// earlier one whose bytes the backend held back, fell short. Bytes outside a block lent by
// read_block may be changed as soon as the call returns.
Result<std::int64_t> write(File file, std::span<const unsigned char> bytes);

enum class Cloned : std::uint8_t { cloned, not_cloned, failed };

// Makes the new, empty output `output` hold the bytes of the input `input` (opened by
// open_for_reading) in blocks the two files share, where the file system clones files and the
// input is longer than one block of the backend: write then goes on from the output's start, each
// write putting its own blocks in the place of shared ones, and skip passes bytes over. not_cloned
// where it cannot (another file system, a clone refused, a smaller input): the output is still
// empty. failed when a clone that failed part way left bytes that could not be taken away again,
// with its reason. MS-DOS clones no files: there it is known where the program is
// built, so that the clone's code is left out of its one 64 KiB code segment.
// Moves an output that clone_input made past the next `count` bytes, which keep the input's; what
// write was given before is stored first. False, with its reason, when it cannot.
#ifdef QUILLO_PATH_ROOM
inline Result<Cloned> clone_input(File, File) { return Cloned::not_cloned; }
inline Result<bool> skip(File, std::uint64_t) { return false; }
#else
Result<Cloned> clone_input(File output, File input);
Result<bool> skip(File output, std::uint64_t count);
#endif

// Closes the file; false when its bytes could not all be stored.
Result<bool> close(File file);

// Closes a file that is being given up: bytes still held back are dropped, errors ignored.
void discard(File file);

// Deletes the file under the name, a read-only one too; false when it could not.
Result<bool> remove_file(const char* path);

// The length of an open file in bytes, or -1 when it cannot be told.
std::int64_t file_length(File file);

// Free bytes on the file system that holds the path's folder (the file itself need not exist; a
// leading letter and ':' name a drive where the system has drives), room that the output being
// written has reserved included; UINT64_MAX when it cannot be told. A backend may give what the
// system told for the folder up to a second before, less the bytes written since, but only where
// that is more than any open input's length: a count that an input's length exceeds is always
// the system's own.
std::uint64_t free_space(const char* path);

// Whether create_temporary could make a file beside the path, as far as the system tells without
// making one: created when the folder is there, is a folder, may be written and is on writable
// media; else failed or system_error as create_temporary would give them, with its reason.
Result<Created> folder_takes_files(const char* path);

// Room for a listed name and its NUL: the longest name of a POSIX system (255 bytes) and of
// Windows (255 UTF-16 units, up to 765 bytes of UTF-8) fit. The MS-DOS build, with the smaller
// path room and names of at most 12 characters, keeps its stack for other things.
inline constexpr std::size_t name_room = dos_build ? 260 : 766;

// One directory search, stepped by find_first and find_next. `name` holds the current entry's
// listed name, zero-terminated, and `kind` what stands under it; `listing` is the listing of this
// search that the backend made (null none) and `next` its place in it. The record is the
// listing's holder: the listing is given back when the search steps past its last entry, by
// find_close, or when the record goes, so searches open at once each keep their own.
struct Listing;  // as the backend keeps it

struct FindRecord {
    std::array<char, name_room> name{};
    std::size_t length = 0;
    EntryKind kind = EntryKind::file;
    // The system hides the entry from its own listings by an attribute (Windows: hidden or
    // system), not by its name.
    bool hidden = false;
    Listing* listing = nullptr;
    std::int32_t next = 0;
    // Set by find_first when the directory could not be listed whole (a read error, no memory
    // for its listing, no slot free for it): nothing of it is given, and `reason` tells why.
    bool failed = false;
    Reason reason = Reason::none;

    FindRecord() = default;
    FindRecord(const FindRecord&) = delete;
    FindRecord& operator=(const FindRecord&) = delete;
    ~FindRecord();

    std::string_view view() const { return {name.data(), length}; }
};

// Starts a search with a specification ending in "*.*" (a directory part before it): true when
// the record holds a first entry, false when the directory is missing or empty, or cannot be
// listed (`failed` and `reason` then set). The listing is taken once, whole, into the record's own
// and sorted by name byte for byte, so entries made during the search are not reached by it. A
// listing the record held before is given back first; other records' listings stay as they are.
// On MS-DOS, where every slot for a listing is taken, the search fails with no_listing_free.
bool find_first(const char* search_spec, FindRecord& record);

// Steps to the next entry of the listing: false when there is none (the listing is then given
// back).
bool find_next(FindRecord& record);

// Gives the record's listing back before its end; nothing when it holds none.
void find_close(FindRecord& record);

inline FindRecord::~FindRecord() { find_close(*this); }

// A folder that a walk of subfolders holds open, as the backend knows it; 0 is none. It is
// listed once, whole, when it is opened, and the files of the walk in it are reached through it:
// a folder or file on its path that is moved away and replaced by a link meanwhile is never
// followed.
struct Folder {
    std::int32_t id = 0;
};

// gone: nothing stands under the name; swapped: a link or something other than a folder stands
// there now (the reason tells which); failed: the folder could not be opened or listed whole
// (an I/O error, no memory or handle left), for the reason given with it.
enum class FolderOpened : std::uint8_t { opened, gone, swapped, failed };

// Opens and lists the folder that the directory part `path` names ("" the current folder), as the
// system reaches it (the user named it: a link on its path is followed).
Result<FolderOpened> open_folder(const char* path, Folder& folder);

// Opens and lists the subfolder `name` of the open folder `parent`, from the parent itself and
// never through a link. `path` is its directory part (the parent's, the name and a separator):
// the paths of its files, which the walk hands on, are reached through it while it is open. A
// file of it that its listing gave as a regular file is never opened through a link either
// (open_for_reading then fails, and its reason tells why).
Result<FolderOpened> open_subfolder(Folder parent, std::string_view name, const char* path,
                                    Folder& folder);

// Puts the entry at `next` (0 the first) of the open folder's listing, sorted by name byte for
// byte, in `record` and moves `next` past it; false past the last entry. The listing is the
// folder's as it was opened: entries made since are not in it.
bool folder_entry(Folder folder, std::int32_t& next, FindRecord& record);

// Gives the folder and its listing back.
void close_folder(Folder folder);

// Keeps the walk's open folder that holds the path open, with its listing, for a file of it that
// another thread of the run rewrites after the walk has gone on: the file is still reached
// through it. Gives the hold, 0 where no walk's folder holds the path (or the system keeps no
// folder open for a walk); let_go_of_folder gives it back, and the folder goes once the walk and
// every hold have let go of it.
#ifdef QUILLO_PATH_ROOM
inline std::int32_t keep_folder_of(const char*) { return 0; }
inline void let_go_of_folder(std::int32_t) {}
#else
std::int32_t keep_folder_of(const char* path);
void let_go_of_folder(std::int32_t hold);
#endif

// Opens a list of file specifications for reading: a regular file, a pipe or a terminal. A
// missing file or a directory gives does_not_exist, another device not_a_file, a system's
// refusal failed; a FIFO without a writer opens (and reads as empty) without waiting for one.
Result<Opened> open_list(const char* path, File& file);

// Writes a message line to where the system's programs put their complaints: standard error on
// POSIX and Windows (what standard output holds is written first, so that the two keep their
// order on one terminal), standard output on MS-DOS.
void console_error(std::string_view text);

// True once a write to standard output or standard error has failed (a reader of a pipe that
// went away does not count): the run then ends with status 1.
bool console_failed();

// Empty while every write to standard output has gone through; after the first that failed
// (other than to a reader that went away), the system's reason for it.
std::string_view console_output_failure();

// Milliseconds from a start of the backend's choosing, never going back: for telling how long a
// run has taken.
std::uint64_t clock_milliseconds();

// The value of the environment variable `name` as the process has it, or an empty text where it
// is not set (always, on MS-DOS, which reads no environment). The text stays as long as no
// variable is changed.
#ifdef QUILLO_PATH_ROOM
inline std::string_view environment_value(const char*) { return {}; }
#else
std::string_view environment_value(const char* name);
#endif

// How many processors the process may run on, for a run that rewrites files on several threads
// at once: 1 where it cannot use more (the test platform; MS-DOS, known where the program is
// built).
#ifdef QUILLO_PATH_ROOM
inline std::size_t processor_count() { return 1; }
#else
std::size_t processor_count();
#endif

// True when standard output is a terminal or the console (not a pipe or a file).
bool console_is_terminal();

// True when standard output is a terminal that shows colours by escape sequences, and the user
// has not turned them off (NO_COLOR set and not empty, TERM=dumb): a POSIX terminal, a Windows
// console that takes them (its virtual-terminal mode is turned on here). Never on MS-DOS.
bool console_takes_colour();

// True when console_error writes to a terminal or the console: standard error on POSIX and
// Windows, standard output on MS-DOS.
bool errors_are_terminal();

// The width in columns of the terminal on which standard output can draw a status line and
// redraw it in place ('\r' and blanks) at no cost to the run: a POSIX terminal or a Windows
// console (80 where the width cannot be told). 0 where there is none: a pipe, a file, and always
// on MS-DOS, whose console draws each character through the BIOS: there it is known where the
// program is built, so that the status line's code is left out of its one 64 KiB code segment.
#ifdef QUILLO_PATH_ROOM
inline int status_line_width() { return 0; }
#else
int status_line_width();
#endif

// Writes bytes to standard output as they stand; the backend may hold them until console_flush
// or a key is awaited.
void console_write(std::string_view text);
void console_flush();

// Writes bytes that stand for the characters of the PC's code page 437, the codes 0 to 31 and
// 127 included (the code table), to standard output, or with `to_errors` where console_error
// writes: on a terminal each byte is shown as its glyph, so that no control code reaches it;
// elsewhere (a pipe, a file) the bytes are written as they stand.
void console_show_codes(std::string_view codes, bool to_errors);

// Writes what is held and ends the console's last line when the run left it open, where the
// system's shell expects output to end with a line end. Called once, as the run ends.
void console_finish();

// True when a key is waiting. A Ctrl-C the system delivered as an interrupt counts as a
// waiting key whose code is 3.
bool key_waiting();

// True when the system delivered a Ctrl-C as an interrupt that no key read has taken yet; no key
// is looked at, so that standard input stays whole for a run that reads it as data.
bool break_delivered();

// Waits for one key from the keyboard and gives its code without echo: 0 for a key without a
// character, 3 for Ctrl-C, -1 when no key can come or nobody sees the prompt (standard input or,
// on POSIX and Windows, standard output or standard error is not a terminal; standard input has
// ended). Settings that
// the wait changes are restored before it returns, and by every signal that ends the process
// meanwhile.
int read_key();

// Sets up what the backend needs for a run (the break and ending signals); undone by the
// process's end.
void start_run();

// Ends the process by the signal that asked the run to end from outside (on POSIX: SIGTERM,
// SIGHUP, SIGQUIT and the other signals whose default ends a process), where one came: such a
// signal stops the run as a break does, at its next check, so that the report is written out
// whole first. Returns when none came (always, on the other systems). Called from the process's
// start, after the run has ended and its console is finished.
void end_as_asked();

// Ends the process as the system ends a program that its user broke off with Ctrl-C, so that a
// shell loop or a chain of commands that started it stops too: by SIGINT on POSIX (a shell shows
// status 130), with STATUS_CONTROL_C_EXIT on Windows; on MS-DOS, which has no such end, with
// `status`. Called from the process's start, after the run that the break stopped has ended and
// its console is finished.
[[noreturn]] void end_by_break(int status);

}  // namespace platform
