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
inline constexpr int max_output_name = 79;
// The output's folder part, '.', its file name and a tag of 14 characters.
inline constexpr int max_temporary_name = max_output_name + 16;
inline constexpr int max_input_path = 99;
inline constexpr int max_file_spec = 65;

// The switches of the command line. Counts are only ever tested for non-zero.
struct RunOptions {
    std::uint16_t ignore_case = 0;
    std::uint16_t word_rule = 0;
    std::uint16_t output_given = 0;
    std::string_view output_text;  // after the "-o" of the most recent -o switch
};

struct RunCounters {
    std::int64_t files_opened = 0;
    std::int64_t files_changed = 0;
    // Set when a file was passed over for lack of room or a failed close: the run then ends with
    // status 1 after its summary.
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

// The current file-name pattern: 8 name and 3 extension positions, each field terminated.
struct NamePattern {
    std::array<char, 9> name{};
    std::array<char, 4> extension{};
};

// The current output file and the input it is made from. The output is written under a
// temporary name and takes its output name when complete.
struct FileHandles {
    std::array<char, max_output_name + 1> output_name{};
    std::array<char, max_temporary_name + 1> temporary_name{};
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

// What `end_run` throws; only `run_program` catches it.
struct RunEnd {
    int status;
};

// Ends the run with the exit status: flushes nothing itself, unwinds to `run_program`.
[[noreturn]] inline void end_run(int status) { throw RunEnd{status}; }

// Console output in the program's own terms: `print` writes text as it stands, `printf_console`
// formats with %s, %d, %ld and %c (into a fixed buffer; longer results are cut).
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
