// The byte engine of a file's rewrite: the window through which one input streams, its output
// composed in the input's blocks or staged, every search text replaced by its replacement.
#pragma once

#include <array>
#include <cstdint>

#include "records/quillo.h"
#include "replace/matcher.h"

namespace quillo {

// The output of one file as it is composed. A block's output is composed in the block itself,
// the input it replaces overwritten, for as long as it is no longer than that input; from a
// replacement that would outgrow it on, the rest of the block's output is staged here, long runs
// of unchanged input apart.
struct Window {
    Window(platform::File file, const PairTable& table, Candidates& room)
        : output(file), pairs(table), candidates(room) {
        candidates.start_file();
    }

    platform::File output;
    const PairTable& pairs;
    unsigned char* data = nullptr;  // the block lent by the platform
    std::size_t data_end = 0;       // its size
    std::size_t from = 0, to = 0;   // composed in the block and not yet written: [from, to)
    bool in_place = true;
    std::array<unsigned char, 1100> staged;  // at most 1023 + 32 bytes held
    std::size_t fill = 0;
    Candidates& candidates;  // what the search for them learnt in the blocks before
    // Matches that drop a byte came more often than once in 24 bytes in the block before: the
    // block's bytes are packed sixteen at a time, which costs less than moving each run then.
    bool dense_drops = false;
    std::int64_t changes = 0;
    // Under -w: the input byte before the block's first is a byte of a word. The input's start
    // counts as the end of a word.
    bool word_before = false;
    // Set by a write that fell short: nothing more is written, and the stream ends after the
    // block.
    bool write_failed = false;
    platform::Reason reason = platform::Reason::none;  // why the write or a read failed
    bool dry = false;  // -n: the output is composed and counted, never written
    // The output began as a clone of the input, every byte at its input's offset: only the
    // blocks with a change are written over it (end_block).
    bool over_clone = false;
};

enum class Streamed { done, read_failed, write_failed, broken, changed };

// Streams the whole input through blocks lent by the platform, until its end, a failed read or
// write, or a Ctrl-C asked of `cancel` between blocks; the output goes to the window's file
// (nothing under -n), and the window holds the changes made.
Streamed stream(platform::File input, const Matcher& m, Window& w, Cancel cancel);

}  // namespace quillo
