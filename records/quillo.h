// The run-wide records of the program, data only: its options and the pair table, what happened
// to each file as a value, the user's break as the operations see it, and the outcome by which
// an operation tells its callers that the run has to end.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "platform/platform.h"
#include "platform/text.h"

namespace quillo {

using platform::copy_text;
using platform::is_word_byte;
using platform::text_before;
using platform::text_from;
using platform::upper;

inline constexpr int max_pairs = 15;
inline constexpr int max_text = 32;  // bytes of a search or replacement text
// Room for the longest path that any system takes, without its NUL.
using platform::name_room;
using platform::path_room;
// A temporary's name: the output's folder part, '.', its file name and a tag of 14 characters.
inline constexpr std::size_t temporary_room = path_room + 16;
// Room for any output name candidate formed from an input path, so that one too long to be an
// output name can still be shown in full in a message.
inline constexpr std::size_t candidate_room = path_room + 8;

// The rooms of the run's fixed tables, small in the MS-DOS build, whose data shares one 64 KiB
// segment: the names held under -n, the files of a -b batch, and the longest line that a diff
// shows (a file with a longer one is told as binary) with the reads that fill it.
inline constexpr std::size_t names_taken_room = platform::dos_build ? 64 : 8192;
inline constexpr std::size_t batch_room = platform::dos_build ? 1 : 256;
inline constexpr std::size_t diff_line_room = platform::dos_build ? 1024 : 64 * 1024;
inline constexpr std::size_t diff_read_room = platform::dos_build ? 512 : 64 * 1024;

// The switches of the command line: a switch given again changes nothing.
struct RunOptions {
    bool ignore_case = false;
    bool word_rule = false;
    bool output_given = false;
    std::string_view output_text;  // after the "-o" of the most recent -o switch
    bool in_place = false;    // -b: the input's name takes the new content, a backup the old
    bool dry_run = false;     // -n: everything read and counted, nothing made, moved or removed
    bool subfolders = false;  // -s: every folder below the one typed selects too
    bool all_files = false;   // -a: under -s and -b, binary files are rewritten too
    bool filter = false;      // '-' as the input: standard input to standard output
    bool diff = false;        // -d: each changed file's changes shown as a unified diff
    bool quiet = false;       // -q: only changed files and failures reported, and a total
};

// Up to 15 pairs in command-line order; every text in a 33-byte slot with its length, a zero
// byte after it (a text may hold the byte 0 itself).
struct PairTable {
    std::int16_t count = 0;
    std::array<std::array<unsigned char, max_text + 1>, max_pairs> search{};
    std::array<std::array<unsigned char, max_text + 1>, max_pairs> replacement{};
    std::array<std::uint8_t, max_pairs> search_length{};
    std::array<std::uint8_t, max_pairs> replacement_length{};
};

// The messages of the help screen that argument errors show.
enum class Message : std::uint8_t {
    none,
    option_not_recognized,
    pair_without_colon,
    too_few_arguments,
    pairs_exceed_15,
    text_too_long,
    file_spec_too_long,
    could_not_open,  // names the output name that could not be made
    output_name_missing,
    filter_takes_no_files,  // '-' with -o, -b, -s or -n
    empty_argument,         // names the argument's position
    bare_backslash,         // a backslash without a decimal code after it
    empty_search_text,
    pair_is_a_file,  // a pair argument that names a file beside the input file: a shell's pattern
};

// How a step of the run came out: go on, or end the run in one of these ways.
enum class Stop : std::uint8_t {
    none,    // the run goes on
    help,    // an argument error: the help screen with the outcome's message
    failed,  // reported where it happened; the run ends with status 1
    broken,  // the user broke the run off with Ctrl-C: status 0, passed on to the system
};

// What an operation that can end the run gives back; its callers pass it up to the driver,
// which alone shows the help screen and decides the exit status.
struct Outcome {
    Stop stop = Stop::none;
    Message message = Message::none;
    // What the message names: the argument or name it is about, and the system's reason where
    // it gave one (they live as long as the run).
    std::string_view subject{};
    std::string_view reason{};
    int position = 0;  // the argument's position on the command line, where the message names it

    bool ends_run() const { return stop != Stop::none; }
};

inline constexpr Outcome go_on{};
inline constexpr Outcome failed{Stop::failed};
inline constexpr Outcome broken{Stop::broken};
inline constexpr Outcome help(Message message, std::string_view subject = {},
                              std::string_view reason = {}) {
    return {Stop::help, message, subject, reason};
}

// What went wrong with one file, if anything. Those from `no_output_name` on end the run.
enum class FileError : std::uint8_t {
    none,
    cannot_open,     // the file is there but the system refused to open it
    cannot_read,     // a read failed
    no_room,         // the output's file system has less room than the input's length
    cannot_write,    // the output's close or its move to its name failed
    cannot_keep,     // under -b: the original could not take the backup's name; nothing changed
    cannot_replace,  // under -b: the new content could not take the input's name; nothing changed
    is_link,         // under -b: the input's name is a symbolic link, which is never replaced
    cannot_make,     // the output's or the backup's name cannot be made (too long, refused)
    changed,         // the input was changed while it was read or before its output took a name
    no_output_name,  // all 1000 candidate names are taken: the run ends
    write_failed,    // a write fell short: the run ends
    output_refused,  // a candidate name cannot be made: the run ends with the help screen
    broken,          // the user broke the run off between blocks
};

// What happened to one selected entry, for the reporter to turn into lines.
struct FileResult {
    bool opened = false;  // a file was opened and read (an entry that is no file is not)
    bool not_a_file = false;  // the entry is a folder, a FIFO or a device, and was not read
    // Under -s or -b, for a file that a wildcard, a list or a walk selected: it is binary (a NUL
    // in its first block), or a symbolic link under -b, and was passed over.
    bool binary = false;
    bool link = false;
    std::int64_t changes = 0;
    bool output_made = false;  // the output took its name
    FileError error = FileError::none;
    // The output's name once made, the candidate on cannot_write and output_refused; under -b
    // the input's own name, and the original's name in `backup_name`. Under -n the names that a
    // run would make.
    std::array<char, candidate_room> output_name{};
    std::array<char, candidate_room> backup_name{};
    // The temporary that could not be removed (empty when it was, or none was made).
    std::array<char, temporary_room + 1> left_behind{};
    // The system's words for the failure and for the removal that failed, when it gave any.
    std::array<char, 96> reason{};
    std::array<char, 96> removal_reason{};
};

// The user's break as the run's operations see it: asked before each file and between blocks
// (never, unless `asked` is given; the driver asks the keyboard). It also hears how far the file
// being read has come, for a status line: after each block the bytes read and the file's length
// (asked of the system only for a file of several blocks, and the bytes read at its end).
struct Cancel {
    bool (*asked)() = [] { return false; };
    void (*read)(void* context, std::int64_t done, std::int64_t length) = nullptr;
    void* context = nullptr;

    bool requested() const { return asked(); }
    void tell(std::int64_t done, std::int64_t length) const {
        if (read) read(context, done, length);
    }
};

// How the run ended: its exit status, and whether the user's break (Ctrl-C) stopped it, which the
// process then passes on to the system that started it.
struct RunEnd {
    int status;
    bool by_break = false;
};

}  // namespace quillo
