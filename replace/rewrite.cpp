// The rewriting engine: one input streamed through a fixed window into a new output file, every
// search text replaced by its replacement, the output kept only when something changed: it is
// written under a temporary name and takes its own only when complete.
#include <cstring>
#include <type_traits>

#include "replace/matcher.h"
#include "replace/replace.h"

namespace quillo {
namespace {

// A full block is scanned up to this many bytes before its end: a match looks at most 33 bytes
// ahead (32 of text and the byte after it for -w), and one that begins below the limit ends at
// most 31 bytes past it, so everything it reads lies inside the block; the 45 to 76 unscanned
// bytes are kept for the next block.
constexpr std::size_t reach = 76;
constexpr std::size_t staging_block = 1024;  // staged output is written in blocks of this size
constexpr std::size_t long_run = 512;  // a run of unchanged input this long is written from
                                       // the block, not staged

// The output of one file as it is composed. A block's output is composed in the block itself,
// the input it replaces overwritten, for as long as it is no longer than that input; from a
// replacement that would outgrow it on, the rest of the block's output is staged here, long runs
// of unchanged input apart.
struct Window {
    Window(platform::File file, const PairTable& table) : output(file), pairs(table) {}

    platform::File output;
    const PairTable& pairs;
    unsigned char* data = nullptr;  // the block lent by the platform
    std::size_t data_end = 0;       // its size
    std::size_t from = 0, to = 0;   // composed in the block and not yet written: [from, to)
    bool in_place = true;
    std::array<unsigned char, 1100> staged;  // at most 1023 + 32 bytes held
    std::size_t fill = 0;
    Candidates candidates;  // what the search for them learnt in the blocks before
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
    bool dry = false;  // -n: the output is composed and counted, never written
    // The output began as a clone of the input, every byte at its input's offset: only the
    // blocks with a change are written over it (end_block).
    bool over_clone = false;
};

// Removes the temporary that the output is written under unless the output took its name, so
// that no unfinished or unwanted output is left behind however the call ends. A removal that
// fails leaves the file under the temporary name, which the result then holds.
struct OutputGuard {
    OutputFile& output;
    FileResult& result;
    bool armed = true;
    ~OutputGuard() {
        if (!armed) return;
        platform::discard(output.file);
        const char* name = output.temporary_name.data();
        if (platform::remove_file(name)) return;
        copy_text(result.left_behind, name);
        copy_text(result.removal_reason, platform::failure_reason());
    }
};

void write_bytes(Window& w, const unsigned char* bytes, std::size_t count) {
    if (count == 0 || w.write_failed || w.dry) return;
    std::int64_t written = platform::write(w.output, {bytes, count});
    if (written != static_cast<std::int64_t>(count)) w.write_failed = true;
}

// Writes a full 1024-byte block once the staged output holds one, keeping the bytes beyond it.
void flush_full_block(Window& w) {
    if (w.fill < staging_block) return;
    write_bytes(w, w.staged.data(), staging_block);
    std::memmove(w.staged.data(), w.staged.data() + staging_block, w.fill - staging_block);
    w.fill -= staging_block;
}

// Copies short runs eight bytes at a time: the block may be read 16 bytes past its end, and the
// staging buffer leaves room for the bytes copied past what it holds.
void copy_bytes(unsigned char* to, const unsigned char* from, std::size_t count) {
    if (count > 64) {
        std::memcpy(to, from, count);
        return;
    }
    for (std::size_t i = 0; i < count; i += 8) std::memcpy(to + i, from + i, 8);
}

// Stages bytes in pieces that end exactly where a block fills.
void stage(Window& w, const unsigned char* from, std::size_t count) {
    while (count > 0) {
        std::size_t piece = std::min(count, staging_block - w.fill);
        copy_bytes(w.staged.data() + w.fill, from, piece);
        w.fill += piece;
        from += piece;
        count -= piece;
        flush_full_block(w);
    }
}

// Moves `count` bytes down the block to `to`, from at least 16 bytes above it, sixteen bytes a
// time: each is loaded before a store can reach it, and the last store ends no higher than the
// bytes moved did, below the bytes not yet scanned.
inline void move_down(unsigned char* to, const unsigned char* from, std::size_t count) {
    for (std::size_t i = 0; i < count; i += 16) std::memcpy(to + i, from + i, 16);
}

void stage_run(Window& w, std::size_t from, std::size_t to) {
    std::size_t count = to - from;
    if (count >= long_run) {
        write_bytes(w, w.staged.data(), w.fill);
        w.fill = 0;
        write_bytes(w, w.data + from, count);
    } else {
        stage(w, w.data + from, count);
    }
}

// A run of unchanged input up to this long moves down the block in one step of this many bytes
// (most lines of text are shorter).
constexpr std::size_t short_run = 128;

// Moves a short run down the block as `short_run` bytes, all loaded before any is stored: the
// bytes stored past the run fall on input already used, below the run's end.
inline void move_short_run(unsigned char* to, const unsigned char* from) {
    std::array<simd::Bytes16, short_run / 16> run;
    for (std::size_t i = 0; i < run.size(); ++i) run[i] = simd::load16(from + 16 * i);
    for (std::size_t i = 0; i < run.size(); ++i) std::memcpy(to + 16 * i, &run[i], 16);
}

// Moves the unchanged input [from, to) of the block down to `at`, where the block's output has
// reached, and gives where the output then reaches.
inline std::size_t move_run(unsigned char* data, std::size_t at, std::size_t from, std::size_t to,
                            std::size_t data_end) {
    if (to - from <= short_run && at + short_run <= to && from + short_run <= data_end) {
        move_short_run(data + at, data + from);
    } else if (at + 16 <= from) {
        move_down(data + at, data + from, to - from);
    } else if (at != from) {
        std::memmove(data + at, data + from, to - from);
    }
    return at + (to - from);
}

// The unchanged input [from, to) of the block goes to the output.
inline void put_run(Window& w, std::size_t from, std::size_t to) {
    if (!w.in_place) return stage_run(w, from, to);
    w.to = move_run(w.data, w.to, from, to, w.data_end);
}

void stage_replacement(Window& w, const unsigned char* text, std::size_t length) {
    if (w.in_place) {
        write_bytes(w, w.data + w.from, w.to - w.from);
        w.in_place = false;
    }
    // The slot holds 33 bytes, so whole words can be copied.
    for (std::size_t i = 0; i < length; i += 8) {
        std::memcpy(w.staged.data() + w.fill + i, text + i, 8);
    }
    w.fill += length;
    flush_full_block(w);
}

// The sixteen bytes at `to` with a text of at most 16 bytes, from its 33-byte slot, over their
// first `length`: no branch on its length. Only where there are vectors.
inline simd::Bytes16 text_over(const unsigned char* to, const unsigned char* text,
                               std::size_t length) {
    static constexpr std::array<unsigned char, 32> ones_then_zeros = {
        0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
        0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    simd::Bytes16 taken = simd::load16(ones_then_zeros.data() + 16 - length);
    return (simd::load16(text) & taken) | (simd::load16(to) & ~taken);
}

// Stores such a text at `to` as one store of sixteen bytes that leaves those past it as they
// were.
inline void put_short_text(unsigned char* to, const unsigned char* text, std::size_t length) {
    simd::Bytes16 bytes = text_over(to, text, length);
    std::memcpy(to, &bytes, 16);
}

// The replacement of pair k for its search text at p goes to the output, and the change counts.
// In the block it may overwrite the matched text and the input before it, never what follows.
inline void put_replacement(const Matcher& m, Window& w, int k, std::size_t p) {
    auto index = static_cast<std::size_t>(k);
    std::size_t length = w.pairs.replacement_length[index];
    const unsigned char* text = w.pairs.replacement[index].data();
    std::size_t end = p + m.plans[index].length;  // the first byte after the match
    ++w.changes;
    if (!w.in_place || w.to + length > end) return stage_replacement(w, text, length);
    if (simd::vectors && length <= 16 && w.to + 16 <= w.data_end) {
        put_short_text(w.data + w.to, text, length);
    } else if (length <= 16 && w.to + 16 <= end) {
        std::memcpy(w.data + w.to, text, 16);  // from the 33-byte slot
    } else {
        std::memcpy(w.data + w.to, text, length);
    }
    w.to += length;
}

// Writes what the block's output holds, before the block is read into again. Over a clone of the
// input, a block without a change is passed over: the clone holds its bytes where they go.
void end_block(Window& w, bool changed) {
    if (w.over_clone && !changed) {
        if (!w.write_failed && !platform::skip(w.output, w.to - w.from)) w.write_failed = true;
        return;
    }
    if (w.in_place) write_bytes(w, w.data + w.from, w.to - w.from);
    write_bytes(w, w.staged.data(), w.fill);
    w.fill = 0;
}

// Calls found(q, k) for each match of pair k at q, in order, that begins below the limit and at
// or past the end of the match before, which found gives back; `match` gives the pair that
// matches at a candidate, as match_at does. Under -w a match is taken only where the input byte
// before it is no byte of a word: `word_before` tells it for the block's first byte, and is left
// telling it for the byte where the scan stopped. Gives that position, which a match that began
// below the limit may have carried past it. found may change the block below the end of the match.
// Built without the word rule's steps when `word_rule` is false, that is, where the run is known
// to have no -w.
template <bool word_rule, class Match, class Found>
inline std::size_t each_match(const Matcher& m, Candidates& c, const unsigned char* data,
                              std::size_t limit, std::size_t data_end, bool& word_before,
                              Match match, Found found) {
    std::size_t p = 0;
    // found leaves the input from the end of the last match on as it was, so the byte before a
    // later candidate is read from the block; the one before the end of that match is its text's
    // last byte.
    std::size_t match_end = 0;
    bool word_at_end = word_before;
    // True when a byte of a word stands before q, under -w.
    auto word_before_at = [&](std::size_t q) {
        if (!word_rule || !m.word_rule) return false;
        return q <= match_end ? word_at_end : m.refused[data[q - 1]] != 0;
    };
    auto take = [&](std::size_t q, int k) {
        std::size_t end = found(q, k);
        if constexpr (word_rule) {
            match_end = end;
            word_at_end = (m.ends_in_word >> k & 1) != 0;
        }
        return end;
    };
    // Candidates a stretch at a time, while the search for them can read far enough; without
    // vectors, position by position below.
    std::size_t base = 0;
    while (simd::vectors && base < limit && data_end - base >= 64 + candidate_reach) {
        std::size_t count =
            std::min(candidate_stretch, (data_end - base - candidate_reach) & ~std::size_t{63});
        // The pairs that decide at the stretch's candidates first, kept where one matched, then
        // the matches that begin past the one before: two loops whose branches mostly go one
        // way, where one loop would branch on each outcome. A candidate inside a match is
        // decided too, and then passed over.
        std::size_t tried = c.find(m, data + base, count), matched = 0;
        while (tried > 0 && base + c.at[tried - 1] >= limit) --tried;
        for (std::size_t i = 0; i < tried; ++i) {
            std::size_t q = base + c.at[i];
            int k = match(q);
            c.at[matched] = c.at[i];
            c.pair[matched] = static_cast<std::uint8_t>(k);
            matched += k >= 0;
        }
        // The byte before is looked at only where a pair matched, past the match before.
        for (std::size_t j = 0; j < matched; ++j) {
            std::size_t q = base + c.at[j];
            if (q < p || word_before_at(q)) continue;  // inside the last match, or in a word
            p = take(q, c.pair[j]);
        }
        c.missed(tried - matched);
        base += count;
    }
    p = std::max(p, std::min(base, limit));
    while (p < limit) {
        p = find_candidate(m, data, p, limit, data_end);
        if (p == limit) break;
        int k = word_before_at(p) ? -1 : match(p);
        p = k < 0 ? p + 1 : take(p, k);
    }
    if constexpr (word_rule) word_before = p <= match_end ? word_at_end : m.refused[data[p - 1]];
    return p;
}

// A lone text of one or two bytes whose replacement is no longer than it: the block's output
// stays in the block, and the loop keeps where it reaches in a register. Built without the word
// rule's steps where the run is known to have no -w.
template <bool maybe_word_rule>
std::size_t scan_shrinking(const Matcher& m, Window& w, std::size_t limit, std::size_t data_end) {
    unsigned char* data = w.data;
    const std::size_t length = m.plans[m.lone].length;
    const std::size_t replaced = w.pairs.replacement_length[m.lone];
    const simd::Bytes16 text = simd::load16(w.pairs.replacement[m.lone].data());  // 33-byte slot
    const bool word_rule = maybe_word_rule && m.word_rule;
    const int lone = static_cast<int>(m.lone);
    std::size_t at = 0, pending = 0;
    std::int64_t changes = 0;
    // match_at for the lone text, with what it reads held in registers.
    auto match = [=](std::size_t q) {
        return lone_text_at(lone, length, word_rule, data, q, data_end);
    };
    auto found = [&](std::size_t q, int) {
        at = move_run(data, at, pending, q, data_end);
        pending = q + length;
        if (at + 16 <= pending) {
            std::memcpy(data + at, &text, 16);
        } else {
            std::memcpy(data + at, &text, replaced);
        }
        at += replaced;
        ++changes;
        return pending;
    };
    std::size_t p = each_match<maybe_word_rule>(m, w.candidates, data, limit, data_end,
                                                w.word_before, match, found);
    w.to = move_run(data, at, pending, p, data_end);
    w.changes += changes;
    return p;
}

// A lone two-byte text whose match drops one of its bytes: sixteen positions a step, the bytes
// kept packed down the block by a byte shuffle, the rest one at a time. Where the dropped byte is
// the second, a match at the last position of a step drops the first byte of the next.
[[maybe_unused]] std::size_t scan_dropping(const Matcher& m, Window& w, std::size_t limit,
                                           std::size_t data_end) {
    unsigned char* data = w.data;
    const unsigned char x[2] = {m.bytes[0], m.bytes[1]}, y[2] = {m.rare[0], m.rare[1]};
    simd::Dropped d = m.compresses
                          ? simd::drop_bytes_compressed(data, limit, data_end, x, y, m.drops == 1)
                          : simd::drop_bytes(data, limit, data_end, x, y, m.drops == 1);
    // Past the second byte of a match that began in the last step.
    std::size_t i = d.from + d.carry, at = d.to;
    auto is = [](unsigned char b, const unsigned char(&in)[2]) { return b == in[0] || b == in[1]; };
    while (i < limit) {
        if (i + 1 < data_end && is(data[i], x) && is(data[i + 1], y)) {
            data[at++] = data[i + 1 - static_cast<std::size_t>(m.drops)];
            i += 2;
            ++d.changes;
        } else {
            data[at++] = data[i++];
        }
    }
    w.to = at;
    w.changes += d.changes;
    return i;
}

// Every replacement no longer than its search text: the block's output stays in the block, and
// the loop keeps where it reaches in a register, as for a lone short text.
template <bool fold, bool word_rule>
std::size_t scan_in_place(const Matcher& m, Window& w, std::size_t limit, std::size_t data_end) {
    unsigned char* data = w.data;
    const PairTable& pairs = w.pairs;
    std::size_t at = 0, pending = 0;
    std::int64_t changes = 0;
    auto match = [&m, data, data_end](std::size_t q) {
        return decide_as<fold, word_rule>(m, data, q, data_end);
    };
    auto found = [&](std::size_t q, int k) {
        auto index = static_cast<std::size_t>(k);
        std::size_t length = pairs.replacement_length[index];
        const unsigned char* text = pairs.replacement[index].data();
        at = move_run(data, at, pending, q, data_end);
        pending = q + m.plans[index].length;
        if (length <= 16 && at + 16 <= data_end) {
            put_short_text(data + at, text, length);
        } else {
            std::memcpy(data + at, text, length);
        }
        at += length;
        ++changes;
        return pending;
    };
    std::size_t p =
        each_match<word_rule>(m, w.candidates, data, limit, data_end, w.word_before, match, found);
    w.to = move_run(data, at, pending, p, data_end);
    w.changes += changes;
    return p;
}

// Every replacement as long as its search text: each overwrites its match, and the input
// around the matches stays where it is.
template <bool fold, bool word_rule>
std::size_t scan_over(const Matcher& m, Window& w, std::size_t limit, std::size_t data_end) {
    unsigned char* data = w.data;
    const PairTable& pairs = w.pairs;
    std::int64_t changes = 0;
    auto match = [&m, data, data_end](std::size_t q) {
        return decide_as<fold, word_rule>(m, data, q, data_end);
    };
    // A short text's sixteen bytes are held back until the next match has loaded its own: a
    // load that a store just before it partly covers waits for that store. The bytes past a
    // text are input that no match before the next one changes, and the later store writes
    // them last. Before the first match, the block's own first bytes are held, which storing
    // leaves as they are; a block has room for sixteen bytes past its end.
    simd::Bytes16 held = simd::load16(data);
    std::size_t held_at = 0;
    auto put_held = [&] { std::memcpy(data + held_at, &held, 16); };
    auto found = [&](std::size_t q, int k) {
        auto index = static_cast<std::size_t>(k);
        std::size_t length = pairs.replacement_length[index];
        const unsigned char* text = pairs.replacement[index].data();
        if (length <= 16 && q + 16 <= data_end) {
            simd::Bytes16 bytes = text_over(data + q, text, length);
            put_held();
            held = bytes;
            held_at = q;
        } else {
            put_held();
            std::memcpy(data + q, text, length);
            held = simd::load16(data);
            held_at = 0;
        }
        ++changes;
        return q + length;
    };
    std::size_t p =
        each_match<word_rule>(m, w.candidates, data, limit, data_end, w.word_before, match, found);
    put_held();
    w.to = p;
    w.changes += changes;
    return p;
}

// How the replacements' lengths stand to their search texts' (an empty text matches nothing):
// every one as long, none longer, or some longer.
enum class Lengths { kept, shrunk, grown };

Lengths lengths_of(const Matcher& m, const PairTable& pairs) {
    Lengths lengths = Lengths::kept;
    for (int k = 0; k < pairs.count; ++k) {
        auto index = static_cast<std::size_t>(k);
        std::size_t length = m.plans[index].length, replaced = pairs.replacement_length[index];
        if (length == 0 || replaced == length) continue;
        if (replaced > length) return Lengths::grown;
        lengths = Lengths::shrunk;
    }
    return lengths;
}

// Every search text one byte long, without -w: each byte below the limit goes out as the text
// that a table gives for its value (its pair's replacement, or itself), gathered in a buffer
// that is written as it fills; `copied` bytes of a text are copied, past its end too. The table
// is made for each block, which costs less than a look at the pairs for each byte.
template <std::size_t copied>
std::size_t map_bytes(const Matcher& m, Window& w, std::size_t limit) {
    std::array<std::array<unsigned char, max_text>, 256> text;
    // The length of each byte's text, and 1 << 32 when a pair replaces it: one addition keeps
    // the buffer's fill in the low half of a word and the changes in the high half.
    std::array<std::uint64_t, 256> step;
    for (std::size_t b = 0; b < 256; ++b) {
        if (m.starts[b] == 0) {
            text[b][0] = static_cast<unsigned char>(b);
            step[b] = 1;
            continue;
        }
        auto k = static_cast<std::size_t>(simd::lowest_bit(std::uint32_t{m.starts[b]}));
        std::memcpy(text[b].data(), w.pairs.replacement[k].data(), max_text);
        step[b] = w.pairs.replacement_length[k] | std::uint64_t{1} << 32;
    }
    // Eight bytes go out between two looks at the buffer's fill, each with room for a whole text.
    std::array<unsigned char, 8192 + 8 * max_text> out;
    const unsigned char* data = w.data;
    std::uint64_t held = 0;  // the fill, and the changes since the last write
    std::size_t i = 0;
    std::int64_t changes = 0;
    auto put = [&](unsigned char b) {
        std::memcpy(out.data() + static_cast<std::uint32_t>(held), text[b].data(), copied);
        held += step[b];
    };
    auto write = [&] {
        write_bytes(w, out.data(), static_cast<std::uint32_t>(held));
        changes += static_cast<std::int64_t>(held >> 32);
        held = 0;
    };
    for (; i + 8 <= limit; i += 8) {
#pragma GCC unroll 8
        for (std::size_t j = 0; j < 8; ++j) put(data[i + j]);
        if (static_cast<std::uint32_t>(held) >= 8192) write();
    }
    for (; i < limit; ++i) put(data[i]);
    write();
    w.changes += changes;
    return limit;
}

// map_bytes where no replacement is longer than two bytes and the processor compresses bytes:
// 64 bytes a step, in pieces whose output fills the buffer at most, the rest one at a time.
std::size_t map_short_texts(const Matcher& m, Window& w, std::size_t limit) {
    simd::ShortTexts t;
    for (std::size_t b = 0; b < 256; ++b) {
        t.first[b] = static_cast<unsigned char>(b);
        t.flags[b] = 1;
        if (m.starts[b] == 0) continue;
        auto k = static_cast<std::size_t>(simd::lowest_bit(std::uint32_t{m.starts[b]}));
        std::size_t length = w.pairs.replacement_length[k];
        t.first[b] = w.pairs.replacement[k][0];
        t.second[b] = w.pairs.replacement[k][1];
        t.flags[b] = static_cast<unsigned char>((length >= 1) | (length == 2) << 1 | 4);
    }
    std::array<unsigned char, 8192 + 64> out;
    const unsigned char* data = w.data;
    std::int64_t changes = 0;
    std::size_t i = 0;
    for (std::size_t piece; (piece = std::min<std::size_t>(limit - i, 4096) & ~std::size_t{63});
         i += piece) {
        write_bytes(w, out.data(), simd::map_short_texts(t, data + i, piece, out.data(), changes));
    }
    std::size_t fill = 0;
    for (; i < limit; ++i) {
        unsigned char b = data[i], flags = t.flags[b];
        out[fill] = t.first[b];
        out[fill + (flags & 1)] = t.second[b];
        fill += (flags & 1) + (flags >> 1 & 1);
        changes += flags >> 2;
    }
    write_bytes(w, out.data(), fill);
    w.changes += changes;
    return limit;
}

[[maybe_unused]] std::size_t scan_bytes(const Matcher& m, Window& w, std::size_t limit) {
    bool short_texts = m.compresses;  // and a processor that compresses bytes
    for (int k = 0; k < w.pairs.count; ++k) {
        short_texts = short_texts && w.pairs.replacement_length[static_cast<std::size_t>(k)] <= 2;
    }
    if (short_texts) return map_short_texts(m, w, limit);
    for (int k = 0; k < w.pairs.count; ++k) {
        if (w.pairs.replacement_length[static_cast<std::size_t>(k)] > 16) {
            return map_bytes<max_text>(m, w, limit);
        }
    }
    return map_bytes<16>(m, w, limit);
}

// Any replacements: the block's output is composed in the block for as long as it is no longer
// than the input it replaces, and staged from there on. Built for the switches of the run where
// there are vectors; the build without them keeps one plain path, which tests the switches.
template <bool fold, bool word_rule>
std::size_t scan_any(const Matcher& m, Window& w, std::size_t limit, std::size_t data_end) {
    std::size_t pending = 0;
    auto match = [&m, &w, data_end](std::size_t q) {
        if constexpr (simd::vectors) return decide_as<fold, word_rule>(m, w.data, q, data_end);
        return match_at(m, w.data, q, data_end);
    };
    auto found = [&](std::size_t q, int k) {
        put_run(w, pending, q);
        put_replacement(m, w, k, q);
        pending = q + m.plans[static_cast<std::size_t>(k)].length;
        return pending;
    };
    // The build without vectors tests the switches as it goes.
    constexpr bool maybe_word_rule = word_rule || !simd::vectors;
    std::size_t p = each_match<maybe_word_rule>(m, w.candidates, w.data, limit, data_end,
                                                w.word_before, match, found);
    put_run(w, pending, p);
    return p;
}

// Gives body(fold, word_rule) with the run's -i and -w as constants of their own types, so that
// the scan built for them tests neither in its loops.
template <class Body>
std::size_t with_switches(const Matcher& m, Body body) {
    using on = std::true_type;
    using off = std::false_type;
    if (m.fold) return m.word_rule ? body(on{}, on{}) : body(on{}, off{});
    return m.word_rule ? body(off{}, on{}) : body(off{}, off{});
}

// The scan for the pairs' lengths and the run's switches. The build without vectors (MS-DOS)
// has the one plain scan, which tests the switches as it goes, so that its code stays small.
template <bool vectors = simd::vectors>
std::size_t scan_pairs(const Matcher& m, Window& w, std::size_t limit, std::size_t data_end) {
    if constexpr (vectors) {
        return with_switches(m, [&](auto fold, auto word_rule) {
            constexpr bool f = decltype(fold)::value, r = decltype(word_rule)::value;
            switch (lengths_of(m, w.pairs)) {
            case Lengths::kept:
                return scan_over<f, r>(m, w, limit, data_end);
            case Lengths::shrunk:
                return scan_in_place<f, r>(m, w, limit, data_end);
            case Lengths::grown:
                break;
            }
            return scan_any<f, r>(m, w, limit, data_end);
        });
    } else {
        return scan_any<false, false>(m, w, limit, data_end);
    }
}

// Scans the block from offset 0 to the limit and gives the position where the scan stopped.
// Bytes that begin no match, candidates that did not match among them, are put out as one run
// before the next replacement. When every pair replaces one byte by one, the block is translated
// in place.
std::size_t scan_block(const Matcher& m, Window& w, std::size_t limit, std::size_t data_end) {
    w.from = w.to = 0;
    w.data_end = data_end;
    w.in_place = true;
    if (m.translates) {
        w.changes += translate_bytes(m, w.data, w.data, limit);
        w.to = limit;
        return limit;
    }
    // The build without vectors (MS-DOS) keeps the plain paths alone, so that its code stays
    // small.
    if constexpr (simd::vectors) {
        if (m.maps_bytes) return scan_bytes(m, w, limit);
    }
    if (m.whole_candidates && w.pairs.replacement_length[m.lone] <= m.plans[m.lone].length) {
        std::int64_t before = w.changes;
        // Packing looks at no byte around a match, which the word rule needs.
        bool packs = w.dense_drops && m.drops >= 0 && m.shuffles && !m.word_rule;
        std::size_t p = 0;
        if constexpr (simd::vectors) {
            if (packs) {
                p = scan_dropping(m, w, limit, data_end);
            } else {
                p = m.word_rule ? scan_shrinking<true>(m, w, limit, data_end)
                                : scan_shrinking<false>(m, w, limit, data_end);
            }
        } else {
            p = scan_shrinking<true>(m, w, limit, data_end);
        }
        w.dense_drops = (w.changes - before) * 24 > static_cast<std::int64_t>(limit);
        return p;
    }
    return scan_pairs(m, w, limit, data_end);
}

enum class Streamed { done, read_failed, write_failed, broken, changed };

// The stream through one input's blocks, block by block: what each step learns for the next.
struct Streaming {
    platform::File input;
    const Matcher& m;
    Window& w;
    Cancel cancel;
    std::int64_t done = 0, length = -1;
    std::size_t kept = 0;
    Streamed result = Streamed::done;
};

std::size_t stream_block(void* context, const platform::InputBlock& b) {
    Streaming& s = *static_cast<Streaming*>(context);
    // A read that a break delivered as an interrupt cut short ends as the break.
    if (b.failed) {
        s.result = b.changed                       ? Streamed::changed
                   : platform::break_delivered() ? Streamed::broken
                                                 : Streamed::read_failed;
        return platform::stop_blocks;
    }
    // Before each block but the first (every block before the last holds bytes).
    if (s.done > 0 && s.cancel.requested()) {
        s.result = Streamed::broken;
        return platform::stop_blocks;
    }
    s.done += static_cast<std::int64_t>(b.size - s.kept);
    s.w.data = b.bytes;
    std::int64_t before = s.w.changes;
    std::size_t p = scan_block(s.m, s.w, b.last ? b.size : b.size - reach, b.size);
    end_block(s.w, s.w.changes != before);
    if (s.w.write_failed) {
        s.result = Streamed::write_failed;
        return platform::stop_blocks;
    }
    if (b.last) {
        s.cancel.tell(s.done, s.done);
        return platform::stop_blocks;
    }
    if (s.cancel.read && s.length < 0) s.length = platform::file_length(s.input);
    s.cancel.tell(s.done, s.length);
    s.kept = b.size - p;
    return s.kept;
}

// Streams the whole input through blocks lent by the platform, until its end, a failed read or
// write, or a Ctrl-C.
Streamed stream(platform::File input, const Matcher& m, Window& w, Cancel cancel) {
    Streaming s{input, m, w, cancel};
    platform::each_block(input, {stream_block, &s});
    return s.result;
}

// Marks the result failed with the error and the system's reason for it, taken at once.
void fail(FileResult& result, FileError error) {
    result.error = error;
    copy_text(result.reason, platform::failure_reason());
}

// The names of a changed file for its report: the output's, or under -b the input's own, which
// holds the new content, and the backup's.
void name_result(const RunOptions& options, const char* input_path, const char* name,
                 FileResult& result) {
    result.output_made = true;
    copy_text(result.output_name, options.in_place ? input_path : name);
    if (options.in_place) copy_text(result.backup_name, name);
    // What the run made is never taken later in it, wherever a walk or a pattern finds it.
    if (!options.dry_run) platform::first_time(options.in_place ? input_path : name);
}

// Gives the complete, closed output its name, or under -b the input's with the original under a
// backup name; the guard removes it where that fails.
void keep(const Run& run, OutputGuard& guard, const char* input_path, FileResult& result) {
    OutputFile& output = guard.output;
    Kept kept = run.options.in_place ? keep_in_place(run.options, input_path, output)
                                     : keep_output(run.options, input_path, output);
    switch (kept) {
    case Kept::kept_leaving_temporary:
        copy_text(result.left_behind, output.temporary_name.data());
        copy_text(result.removal_reason, platform::failure_reason());
        [[fallthrough]];
    case Kept::kept:
        guard.armed = false;
        return name_result(run.options, input_path, output.name.data(), result);
    case Kept::all_taken:
        result.error = FileError::no_output_name;
        return;
    case Kept::is_link:
        result.error = FileError::is_link;
        return;
    case Kept::changed:
        result.error = FileError::changed;
        return;
    case Kept::backup_failed:
        copy_text(result.output_name, input_path);
        copy_text(result.backup_name, output.name.data());
        return fail(result, FileError::cannot_keep);
    case Kept::failed:
        copy_text(result.output_name, run.options.in_place ? input_path : output.name.data());
        return fail(result,
                    run.options.in_place ? FileError::cannot_replace : FileError::cannot_write);
    }
}

// Keeps the output when something changed, or leaves it waiting in `waiting`, closed, for its
// publication with others; the guard removes it otherwise.
void finish(const Run& run, const Window& w, OutputGuard& guard, const char* input_path,
            platform::File& input, OutputFile* waiting, FileResult& result) {
    OutputFile& output = guard.output;
    if (!platform::close(output.file)) return fail(result, FileError::cannot_write);
    if (w.changes == 0) return;
    // The input is closed before its name moves: a system may refuse to rename an open file.
    platform::close(input);
    input = platform::File{};
    if (waiting == nullptr) return keep(run, guard, input_path, result);
    *waiting = output;
    guard.armed = false;
}

// True when the file system that will hold the output named has room for the input's length.
bool room_for(platform::File input, const char* name) {
    std::int64_t file_length = std::max<std::int64_t>(platform::file_length(input), 0);
    return platform::free_space(name) >= static_cast<std::uint64_t>(file_length);
}

// Where every replacement is as long as its text, each output byte stands at its input's offset:
// the output then begins as a clone of the input where the file system makes one. False when a
// failed clone left the output unusable.
bool start_over_clone(const Run& run, platform::File input, Window& w) {
    if (lengths_of(run.matcher, run.pairs) != Lengths::kept) return true;
    platform::Cloned cloned = platform::clone_input(w.output, input);
    w.over_clone = cloned == platform::Cloned::cloned;
    return cloned != platform::Cloned::failed;
}

// Rewrites the open input into the output made for it, which the guard removes on every way out
// but a kept output.
void rewrite_into(const Run& run, const char* path, platform::File& input, OutputFile& output,
                  Cancel cancel, OutputFile* waiting, FileResult& result) {
    OutputGuard guard{output, result};
    copy_text(result.output_name, output.name.data());
    Window w(output.file, run.pairs);
    if (!start_over_clone(run, input, w)) return fail(result, FileError::cannot_write);
    // The room that matters is that of the file system which holds the output; a clone takes
    // room only for the blocks written over it.
    if (!w.over_clone && !room_for(input, output.name.data())) {
        result.error = FileError::no_room;
        return;
    }
    Streamed streamed = stream(input, run.matcher, w, cancel);
    result.changes = w.changes;
    switch (streamed) {
    case Streamed::done:
        return finish(run, w, guard, path, input, waiting, result);
    case Streamed::read_failed:
        return fail(result, FileError::cannot_read);
    case Streamed::write_failed:
        return fail(result, FileError::write_failed);
    case Streamed::broken:
        result.error = FileError::broken;
        return;
    case Streamed::changed:
        result.error = FileError::changed;
        return;
    }
}

// Opens the file at the path for reading; false when it is not rewritten: an entry that is gone,
// or is no file (a directory, a device), has no error; a file that is there but cannot be read,
// or a path too long to name, fails with cannot_open.
bool open_input(const char* path, platform::File& input, FileResult& result) {
    platform::Opened opened = platform::Opened::failed;
    if (std::string_view(path).size() <= platform::path_limits().input_path) {
        opened = platform::open_for_reading(path, input);
    }
    if (opened == platform::Opened::opened) return true;
    if (opened == platform::Opened::failed) fail(result, FileError::cannot_open);
    result.not_a_file = opened == platform::Opened::not_a_file;
    return false;
}

// Closes the input on every way out, unless it was closed before.
struct InputGuard {
    platform::File& file;
    ~InputGuard() {
        if (file.id != 0) platform::close(file);
    }
};

// A name that cannot be made fails its file alone, unless -o names the one output of the run:
// the command line itself is then wrong, and the help screen says so.
FileError refusal(const RunOptions& options) {
    bool one_name = options.output_given && !options.output_text.starts_with('.');
    return one_name ? FileError::output_refused : FileError::cannot_make;
}

// The bytes of a file's start that tell a binary file: one NUL among them makes it one.
constexpr std::size_t binary_probe = path_room < 1024 ? 512 : 4096;

// True when the file at the path holds a NUL byte in its first block; read through a handle of
// its own, so that the rewrite reads the file from its start.
bool looks_binary(const char* path) {
    platform::File probe;
    if (platform::open_for_reading(path, probe) != platform::Opened::opened) return false;
    std::array<unsigned char, binary_probe> start;
    std::int64_t n = platform::read(probe, start);
    platform::close(probe);
    return n > 0 && std::memchr(start.data(), 0, static_cast<std::size_t>(n)) != nullptr;
}

// Under -n: the input read and counted as a rewrite reads it, the names that a run would take
// found now, and nothing made, moved or removed.
void count_changes(const Run& run, const char* path, platform::File input, Cancel cancel,
                   NamesTaken& taken, FileResult& result) {
    std::array<char, candidate_room> name{};
    switch (find_output_name(run.options, path, taken, name)) {
    case Made::made:
        break;
    case Made::all_taken:
        result.error = FileError::no_output_name;
        return;
    case Made::refused:
    case Made::failed:  // nothing is made here
        copy_text(result.output_name, name.data());
        result.error = refusal(run.options);
        return;
    }
    // A folder that plainly takes no new file fails as making the output there would.
    platform::Created could = platform::folder_takes_files(name.data());
    if (could != platform::Created::created) {
        copy_text(result.output_name, name.data());
        return fail(result, could == platform::Created::failed ? refusal(run.options)
                                                               : FileError::cannot_write);
    }
    if (!room_for(input, name.data())) {
        result.error = FileError::no_room;
        return;
    }
    Window w(platform::File{}, run.pairs);
    w.dry = true;
    Streamed streamed = stream(input, run.matcher, w, cancel);
    result.changes = w.changes;
    if (streamed == Streamed::read_failed) return fail(result, FileError::cannot_read);
    if (streamed == Streamed::broken) result.error = FileError::broken;
    if (streamed == Streamed::changed) result.error = FileError::changed;
    if (streamed == Streamed::done && w.changes > 0) {
        name_result(run.options, path, name.data(), result);
        take_name(taken, name.data());
    }
}

}  // namespace

void prepare_run(Run& run) {
    if (run.options.ignore_case) fold_search_texts(run.pairs);
    run.matcher = build_matcher(run.pairs, run.options, run.tier_cap);
}

FileResult rewrite_file(const Run& run, const char* path, Cancel cancel, platform::EntryKind kind,
                        bool named, NamesTaken* taken, OutputFile* waiting) {
    FileResult result;
    const RunOptions& o = run.options;
    // A link that a pattern, a list or a walk found is no file of the tree's own to replace.
    if (link_passed_over(o, kind, named)) {
        result.link = true;
        return result;
    }
    platform::File input;
    if (!open_input(path, input, result)) return result;
    InputGuard input_guard{input};
    result.opened = true;
    // A link that -b would replace by a regular file is refused before anything is made.
    if (o.in_place && kind == platform::EntryKind::link) {
        result.error = FileError::is_link;
        return result;
    }
    // A run over a tree passes over what is no text, unless the file was named or -a asks.
    if ((o.in_place || o.subfolders) && !o.all_files && !named && looks_binary(path)) {
        result.binary = true;
        return result;
    }
    if (run.options.dry_run) {
        NamesTaken none;
        count_changes(run, path, input, cancel, taken ? *taken : none, result);
        return result;
    }
    OutputFile output = make_output_file(run.options, path, input);
    switch (output.made) {
    case Made::made:
        rewrite_into(run, path, input, output, cancel, waiting, result);
        break;
    case Made::all_taken:
        result.error = FileError::no_output_name;
        break;
    case Made::refused:
        copy_text(result.output_name, output.name.data());
        copy_text(result.reason, output.reason.data());
        result.error = refusal(run.options);
        break;
    case Made::failed:
        copy_text(result.output_name, output.name.data());
        copy_text(result.reason, output.reason.data());
        result.error = FileError::cannot_write;
        break;
    }
    return result;
}

void publish_waiting(const Run& run, const char* path, OutputFile& output, FileResult& result) {
    OutputGuard guard{output, result};
    keep(run, guard, path, result);
}

void make_batch_durable(Batch& batch) {
    std::array<const char*, batch_room> waiting;
    std::size_t count = 0;
    for (std::size_t i = 0; i < batch.count; ++i) {
        if (batch.entries[i].waits) waiting[count++] = batch.entries[i].output.temporary_name.data();
    }
    if (count > 1) platform::make_durable({waiting.data(), count});
}

void drop_batch(Batch& batch) {
    for (std::size_t i = 0; i < batch.count; ++i) {
        BatchEntry& e = batch.entries[i];
        if (e.waits) platform::remove_file(e.output.temporary_name.data());
        e.waits = false;
    }
    batch.count = 0;
    batch.bytes = 0;
}

FileResult filter_standard_streams(const Run& run) {
    FileResult result;
    platform::File input, output;
    if (!platform::open_standard_input(input)) {
        fail(result, FileError::cannot_read);
        return result;
    }
    InputGuard input_guard{input};
    if (!platform::open_standard_output(output)) {
        fail(result, FileError::cannot_write);
        return result;
    }
    result.opened = true;
    Window w(output, run.pairs);
    // Only a break delivered as an interrupt stops it: the keys standard input holds are data.
    Streamed streamed = stream(input, run.matcher, w, Cancel{platform::break_delivered});
    result.changes = w.changes;
    // The reason is taken before the output is given up, which may fail in words of its own.
    if (streamed == Streamed::read_failed) fail(result, FileError::cannot_read);
    if (streamed == Streamed::write_failed) fail(result, FileError::write_failed);
    if (streamed == Streamed::broken) result.error = FileError::broken;
    bool reader_gone = streamed == Streamed::write_failed && platform::reader_went_away();
    if (streamed != Streamed::done) {
        platform::discard(output);
    } else if (!platform::close(output)) {
        fail(result, FileError::cannot_write);
        reader_gone = platform::reader_went_away();
    }
    // A reader that went away (`| head`) took what it wanted: the filter ends as if done.
    if (reader_gone) result.error = FileError::none;
    return result;
}

}  // namespace quillo
