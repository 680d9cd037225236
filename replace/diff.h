// The changes of one file as the lines of a unified diff: the original read again, matched as the
// rewrite matches it, and told line by line to a sink, which prints them. Nothing here prints.
#pragma once

#include "records/quillo.h"

namespace quillo {

struct Run;

// A step looks at most 33 bytes past where it begins, and the matcher reads a word from there.
inline constexpr std::size_t diff_reach = max_text + 1 + 8;

// One read of the original, at its own place in the file.
struct DiffCursor {
    platform::File file;
    std::array<unsigned char, diff_read_room + diff_reach + 16> bytes;
    std::size_t at = 0, end = 0;                       // the bytes not yet stepped over: [at, end)
    bool ended = false;                                // the file has no bytes past `end`
    bool failed = false;                               // a read failed
    platform::Reason reason = platform::Reason::none;  // why it failed, or its open did
    std::int64_t done = 0;                             // bytes of the original stepped over
    bool word_before = false;  // the byte of the original before `at` is a byte of a word
};

// The room that showing the changes takes, kept for the whole run: three reads of the original
// (one finds each hunk's extent, one shows its lines as they were, one as they become) and the
// line being shown, with what it becomes when that is one line too, so that the bytes changed
// within it can be marked.
struct DiffSpace {
    DiffSpace() {}
    // Its bytes mean nothing between files: a copy of the run's records leaves them alone.
    DiffSpace(const DiffSpace&) {}
    DiffSpace& operator=(const DiffSpace&) { return *this; }

    std::array<DiffCursor, 3> cursors;
    std::array<unsigned char, diff_line_room> old_line;
    std::array<unsigned char, diff_line_room> new_line;
};

// A hunk: where its lines begin, counted from 0, and how many, in the original and the result.
struct Hunk {
    std::int64_t old_start = 0, old_count = 0;
    std::int64_t new_start = 0, new_count = 0;
};

enum class LineKind : char { context = ' ', removed = '-', added = '+' };

// What the diff hands its sink, in order: a hunk's header, then each of its lines as a start,
// its bytes in one or more pieces (those marked differ from the line it is paired with), and an
// end that tells whether the line had its line end.
struct DiffSink {
    void* context;
    void (*hunk)(void* context, const Hunk& hunk);
    void (*line)(void* context, LineKind kind);
    void (*bytes)(void* context, std::span<const unsigned char> bytes, bool marked);
    void (*line_end)(void* context, bool has_line_end);
};

enum class Diffed { shown, binary, unchanged, failed };

// Reads the original at `path` (the input as it was) and tells the sink the hunks that turn it
// into the rewrite's result: lines are what LF ends, three lines of context, neighbouring hunks
// joined. binary, with nothing told, for a NUL in the first diff_read_room bytes or a line longer
// than diff_line_room; unchanged when the rewrite changes no byte; failed (the reason with it tells
// why) when the original cannot be opened or read, after the hunks told before. `mark` asks for the
// changed bytes of a line that becomes one line to be marked. Prints nothing.
platform::Result<Diffed> show_changes(const Run& run, const char* path, DiffSpace& space,
                                      DiffSink sink, bool mark);

}  // namespace quillo
