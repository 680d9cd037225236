// The run-wide records of the program: its options, its counters, the pair table, the file-name
// pattern and the current output file. One `Run` lives for the whole process; every operation
// receives it first. Fatal conditions end the run through `end_run`.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "platform/platform.h"

namespace quillo {

inline constexpr int max_pairs = 15;
inline constexpr int max_text = 32;  // bytes of a search or replacement text
// Room for the longest path that any system takes, without its NUL.
using platform::path_room;
// A temporary's name: the output's folder part, '.', its file name and a tag of 14 characters.
inline constexpr std::size_t temporary_room = path_room + 16;

// The switches of the command line: a switch given again changes nothing.
struct RunOptions {
    bool ignore_case = false;
    bool word_rule = false;
    bool output_given = false;
    std::string_view output_text;  // after the "-o" of the most recent -o switch
};

struct RunCounters {
    std::int64_t files_opened = 0;
    std::int64_t files_changed = 0;
    // Set when a file or a list line was passed over (it could not be opened or read, there was
    // no room, a close failed, a line was too long): the run then ends with status 1 after its
    // summary.
    bool file_failed = false;
};

// Up to 15 pairs in command-line order; every text is zero-terminated in a 33-byte slot.
struct PairTable {
    std::int16_t count = 0;
    std::array<std::array<unsigned char, max_text + 1>, max_pairs> search{};
    std::array<std::array<unsigned char, max_text + 1>, max_pairs> replacement{};
    std::array<std::uint8_t, max_pairs> search_length{};
    std::array<std::uint8_t, max_pairs> replacement_length{};
    std::array<unsigned char, 256> first_byte{};  // 1 where some search text may begin
};

// The current file-name pattern: a name field and an extension field as typed, upper-cased,
// each either compared whole or, after a '*', only up to it.
struct NamePattern {
    std::array<char, path_room> name{};
    std::array<char, path_room> extension{};
    std::size_t name_length = 0;
    std::size_t extension_length = 0;
    bool name_star = false;          // the name field ended at a '*': any rest agrees
    bool extension_star = false;     // the same for the extension field
    std::size_t extension_dots = 0;  // the '.' characters inside the extension field
};

// The current output file and the input it is made from. The output is written under a
// temporary name and takes its output name when complete.
struct FileHandles {
    std::array<char, path_room + 1> output_name{};
    std::array<char, temporary_room + 1> temporary_name{};
    platform::File output;
    platform::File input;
};

struct Run {
    RunOptions options;
    RunCounters counters;
    PairTable pairs;
    NamePattern pattern;
    FileHandles files;
};

// How the run ended: its exit status, and whether the user's break (Ctrl-C) stopped it, which the
// process then passes on to the system that started it. What `end_run` throws; only
// `run_program` catches it.
struct RunEnd {
    int status;
    bool by_break = false;
};

// Ends the run with the exit status: flushes nothing itself, unwinds to `run_program`.
[[noreturn]] inline void end_run(int status) { throw RunEnd{status}; }

// Ends the run because the user broke it off with Ctrl-C: status 0, marked as a break.
[[noreturn]] inline void end_run_by_break() { throw RunEnd{0, true}; }

// Console output in the program's own terms: `print` writes text as it stands, `printf_console`
// formats with %s, %d, %ld and %c (into a fixed buffer that holds the longest path with room
// around it; longer results are cut).
void print(std::string_view text);
void print_line(std::string_view text);
#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
void printf_console(const char* format, ...);

// Upper-casing and the letters and digits of the word rule, the same for every locale.
inline unsigned char upper(unsigned char c) { return c >= 'a' && c <= 'z' ? c - 32 : c; }
inline bool is_letter_or_digit(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

}  // namespace quillo
