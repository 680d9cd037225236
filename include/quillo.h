// The run-wide records of the program: its options, its counters and the pair table, and the
// outcome by which an operation tells its callers that the run has to end. One `Run` lives for
// the whole process; the operations that need it receive it first.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "platform/platform.h"

namespace quillo {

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
    could_not_open,  // names `Run::refused_name`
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

    bool ends_run() const { return stop != Stop::none; }
};

inline constexpr Outcome go_on{};
inline constexpr Outcome failed{Stop::failed};
inline constexpr Outcome broken{Stop::broken};
inline constexpr Outcome help(Message message) { return {Stop::help, message}; }

struct Run {
    RunOptions options;
    RunCounters counters;
    PairTable pairs;
    // The output name that could not be made, which Message::could_not_open names: set by the
    // output naming as it gives that outcome, read by the driver's help screen.
    std::array<char, candidate_room> refused_name{};
};

// How the run ended: its exit status, and whether the user's break (Ctrl-C) stopped it, which the
// process then passes on to the system that started it.
struct RunEnd {
    int status;
    bool by_break = false;
};

// The first n characters of the text (all of it when it is shorter), and the text from position
// n on (empty when it is shorter): substr's parts, without its check that throws.
inline std::string_view text_before(std::string_view text, std::size_t n) {
    return {text.data(), n < text.size() ? n : text.size()};
}
inline std::string_view text_from(std::string_view text, std::size_t n) {
    std::size_t from = n < text.size() ? n : text.size();
    return {text.data() + from, text.size() - from};
}

// Upper-casing and the letters and digits of the word rule, the same for every locale.
inline unsigned char upper(unsigned char c) { return c >= 'a' && c <= 'z' ? c - 32 : c; }
inline bool is_letter_or_digit(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

}  // namespace quillo
