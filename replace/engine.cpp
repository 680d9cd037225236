// The byte engine: one input streamed through blocks that the platform lends, each block scanned
// for the search texts and its output composed in the block or staged, then written.
#include "replace/engine.h"

#include <cstring>
#include <type_traits>

namespace quillo {
namespace {

// A full block is scanned up to this many bytes before its end: a match looks at most 33 bytes
// ahead (32 of text and the byte after it for -w), and one that begins below the limit ends at
// most 31 bytes past it, so everything it reads lies inside the block; the 45 to 76 unscanned
// bytes are kept for the next block.
constexpr std::size_t reach = 76;
constexpr std::size_t staging_block = 1024;  // staged output is written in blocks of this size
constexpr std::size_t long_run = 512;        // a run of unchanged input this long is written from
                                             // the block, not staged

void write_bytes(Window& w, const unsigned char* bytes, std::size_t count) {
    if (count == 0 || w.write_failed || w.dry) return;
    platform::Result<std::int64_t> written = platform::write(w.output, {bytes, count});
    if (written == static_cast<std::int64_t>(count)) return;
    w.write_failed = true;
    w.reason = written.reason;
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
        if (w.write_failed) return;
        platform::Result<bool> skipped = platform::skip(w.output, w.to - w.from);
        w.write_failed = !skipped;
        w.reason = skipped.reason;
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
    simd::Dropped d = m.tier >= Tier::vbmi2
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

// Every pair replaces one byte by one: the block is translated in place.
std::size_t translate_block(const Matcher& m, Window& w, std::size_t limit) {
    w.changes += translate_bytes(m, w.data, w.data, limit);
    w.to = limit;
    return limit;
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

// A lone short text replaced by no longer a text; where its matches only drop a byte and came
// dense in the block before, the block is packed by byte shuffles.
std::size_t scan_lone(const Matcher& m, Window& w, std::size_t limit, std::size_t data_end) {
    std::int64_t before = w.changes;
    std::size_t p = 0;
    if (m.scan == Scan::lone_dropping && w.dense_drops) {
        p = scan_dropping(m, w, limit, data_end);
    } else {
        p = m.word_rule ? scan_shrinking<true>(m, w, limit, data_end)
                        : scan_shrinking<false>(m, w, limit, data_end);
    }
    w.dense_drops = (w.changes - before) * 24 > static_cast<std::int64_t>(limit);
    return p;
}

// Scans the block from offset 0 to the limit by the matcher's scan and gives the position where
// the scan stopped. Bytes that begin no match, candidates that did not match among them, are put
// out as one run before the next replacement.
std::size_t scan_block(const Matcher& m, Window& w, std::size_t limit, std::size_t data_end) {
    w.from = w.to = 0;
    w.data_end = data_end;
    w.in_place = true;
    // The build without vectors (MS-DOS) has the translation and the one plain scan alone, which
    // tests the switches as it goes, so that its code stays small.
    if constexpr (!simd::vectors) {
        if (m.scan == Scan::translate) return translate_block(m, w, limit);
        return scan_any<false, false>(m, w, limit, data_end);
    } else {
        switch (m.scan) {
        case Scan::translate:
            return translate_block(m, w, limit);
        case Scan::map_short:
            return map_short_texts(m, w, limit);
        case Scan::map_bytes:
            return map_bytes<16>(m, w, limit);
        case Scan::map_long:
            return map_bytes<max_text>(m, w, limit);
        case Scan::lone_shrinking:
        case Scan::lone_dropping:
            return scan_lone(m, w, limit, data_end);
        case Scan::over:
            return with_switches(m, [&](auto f, auto r) {
                return scan_over<decltype(f)::value, decltype(r)::value>(m, w, limit, data_end);
            });
        case Scan::in_place:
            return with_switches(m, [&](auto f, auto r) {
                return scan_in_place<decltype(f)::value, decltype(r)::value>(m, w, limit, data_end);
            });
        case Scan::any:
            break;
        }
        return with_switches(m, [&](auto f, auto r) {
            return scan_any<decltype(f)::value, decltype(r)::value>(m, w, limit, data_end);
        });
    }
}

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
        s.w.reason = b.reason;
        s.result = b.changed                     ? Streamed::changed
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

}  // namespace

Streamed stream(platform::File input, const Matcher& m, Window& w, Cancel cancel) {
    Streaming s{input, m, w, cancel};
    platform::each_block(input, {stream_block, &s});
    return s.result;
}

}  // namespace quillo
