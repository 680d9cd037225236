// The changes of one file as a unified diff. The original is read again and matched as the
// rewrite matches it, one step at a time: a pair's match, or unchanged bytes up to the next place
// a text may begin or through the next LF. Lines of the original and of the result that end
// together bound a unit; a unit holding a change is shown as its lines removed and added, and
// every other unit is one unchanged line. One read runs ahead to find where a hunk ends, so that
// its header can be told first; a second shows its lines, and a third the lines a change becomes
// when they are too many to hold.
#include "replace/diff.h"

#include <algorithm>
#include <cstring>

#include "replace/replace.h"

namespace quillo {
namespace {

constexpr std::int64_t context = 3;

bool open_cursor(DiffCursor& c, const char* path) {
    c.at = c.end = 0;
    c.ended = c.failed = false;
    c.done = 0;
    c.word_before = false;  // the file's start counts as the end of a word
    c.file = {};
    c.reason = platform::Reason::none;
    platform::Result<platform::Opened> opened = platform::open_for_reading(path, c.file);
    if (opened == platform::Opened::opened) return true;
    c.failed = true;
    c.reason = opened.reason;
    return false;
}

void close_cursor(DiffCursor& c) {
    if (c.file.id != 0) platform::close(c.file);
    c.file = {};
}

// Reads on so that a step from `at` can look as far as it needs, unless the file ends first.
void fill(DiffCursor& c) {
    if (c.ended || c.end - c.at >= diff_reach) return;
    std::memmove(c.bytes.data(), c.bytes.data() + c.at, c.end - c.at);
    c.end -= c.at;
    c.at = 0;
    constexpr std::size_t room = diff_read_room + diff_reach;
    while (c.end < room) {
        platform::Result<std::int64_t> n =
            platform::read(c.file, {c.bytes.data() + c.end, room - c.end});
        if (n <= 0) {
            c.failed = n < 0;
            c.reason = n.reason;
            c.ended = true;
            return;
        }
        c.end += static_cast<std::size_t>(n);
    }
}

// What the steps read from the run: its pairs, and which bytes may begin a search text.
struct Texts {
    const Run& run;
    std::array<bool, 256> begins{};
};

Texts texts_of(const Run& run) {
    Texts t{run};
    for (int k = 0; k < run.pairs.count; ++k) {
        auto index = static_cast<std::size_t>(k);
        if (run.pairs.search_length[index] == 0) continue;
        unsigned char first = run.pairs.search[index][0];
        t.begins[first] = true;
        // The texts are held upper-cased under -i.
        if (run.options.ignore_case && first >= 'A' && first <= 'Z') t.begins[first + 32] = true;
    }
    return t;
}

// The pair whose text stands at the start of `data` (valid up to `end`) and decides there, the
// first in table order; -1 when none does or the word rule turns it down.
int pair_at(const Texts& t, const unsigned char* data, std::size_t end) {
    const PairTable& pairs = t.run.pairs;
    for (int k = 0; k < pairs.count; ++k) {
        auto index = static_cast<std::size_t>(k);
        std::size_t length = pairs.search_length[index];
        if (length == 0 || length > end) continue;
        std::size_t i = 0;
        while (i < length) {
            unsigned char b = t.run.options.ignore_case ? upper(data[i]) : data[i];
            if (b != pairs.search[index][i]) break;
            ++i;
        }
        if (i < length) continue;
        bool refused = t.run.options.word_rule && length < end && is_word_byte(data[length]);
        return refused ? -1 : k;
    }
    return -1;
}

struct Step {
    std::span<const unsigned char> old_bytes, new_bytes;
    bool changed = false;  // shown as a change: the bytes differ, or a match spans a line end
};

// The next step at the cursor; no bytes at the end of the file.
Step next_step(const Texts& t, DiffCursor& c) {
    fill(c);
    const unsigned char* data = c.bytes.data() + c.at;
    std::size_t end = c.end - c.at;
    if (end == 0) return {};
    // Under -w no match is taken where a word goes on before it.
    bool in_word = t.run.options.word_rule && c.word_before;
    int k = t.begins[data[0]] && !in_word ? pair_at(t, data, end) : -1;
    Step step;
    if (k >= 0) {
        auto index = static_cast<std::size_t>(k);
        std::size_t length = t.run.pairs.search_length[index];
        step.old_bytes = {data, length};
        step.new_bytes = {t.run.pairs.replacement[index].data(),
                          t.run.pairs.replacement_length[index]};
        const void* line_end = std::memchr(data, '\n', length - 1);
        step.changed = line_end != nullptr || length != step.new_bytes.size() ||
                       std::memcmp(data, step.new_bytes.data(), length) != 0;
    } else {
        // Matches are tried only where all that they may look at has been read.
        std::size_t limit = c.ended ? end : end - (max_text + 1);
        std::size_t n = 1;
        while (n < limit && data[n - 1] != '\n' && !t.begins[data[n]]) ++n;
        step.old_bytes = step.new_bytes = {data, n};
    }
    c.at += step.old_bytes.size();
    c.done += static_cast<std::int64_t>(step.old_bytes.size());
    c.word_before = is_word_byte(step.old_bytes.back());
    return step;
}

// Where a walk stands in the lines of the original and of the result.
struct Sides {
    std::int64_t old_lines = 0, new_lines = 0;  // lines ended
    bool old_open = false, new_open = false;    // a line begun and not yet ended
};

std::int64_t line_ends(std::span<const unsigned char> bytes) {
    std::int64_t n = 0;
    for (unsigned char b : bytes) n += b == '\n';
    return n;
}

void advance(Sides& s, const Step& step) {
    s.old_lines += line_ends(step.old_bytes);
    s.new_lines += line_ends(step.new_bytes);
    if (!step.old_bytes.empty()) s.old_open = step.old_bytes.back() != '\n';
    if (!step.new_bytes.empty()) s.new_open = step.new_bytes.back() != '\n';
}

bool at_boundary(const Sides& s) { return !s.old_open && !s.new_open; }

// The read that runs ahead: it walks unit by unit and tells each hunk once the hunk can grow no
// more, three unchanged lines past its last change and four more, or at the file's end.
struct HunkFinder {
    const Texts& t;
    DiffCursor& c;
    Sides s;
    std::int64_t unchanged = 0;  // unchanged lines since the last change, or the file's start
    bool open = false;
    Hunk hunk;
    std::int64_t change_old_end = 0, change_new_end = 0;
};

// A unit has ended, lines [old_from, old_to) of the original, [new_from, new_to) of the result:
// true when the hunk is complete.
bool end_unit(HunkFinder& f, std::int64_t old_from, std::int64_t old_to, std::int64_t new_from,
              std::int64_t new_to, bool changed) {
    if (changed) {
        if (!f.open) {
            std::int64_t lead = std::min(context, f.unchanged);
            f.hunk.old_start = old_from - lead;
            f.hunk.new_start = new_from - lead;
            f.open = true;
        }
        f.change_old_end = old_to;
        f.change_new_end = new_to;
        f.unchanged = 0;
        return false;
    }
    f.unchanged += old_to - old_from;
    return f.open && f.unchanged > 2 * context;
}

void close_hunk(HunkFinder& f) {
    std::int64_t trail = std::min(context, f.unchanged);
    f.hunk.old_count = f.change_old_end + trail - f.hunk.old_start;
    f.hunk.new_count = f.change_new_end + trail - f.hunk.new_start;
    f.open = false;
}

bool next_hunk(HunkFinder& f) {
    for (;;) {
        Sides from = f.s;
        bool changed = false;
        Step step;
        do {
            step = next_step(f.t, f.c);
            advance(f.s, step);
            changed = changed || step.changed;
        } while (!step.old_bytes.empty() && !at_boundary(f.s));
        // At the end, a line without its line end counts as a line.
        std::int64_t old_to = f.s.old_lines + f.s.old_open;
        std::int64_t new_to = f.s.new_lines + f.s.new_open;
        bool unit = old_to > from.old_lines || new_to > from.new_lines;
        if (unit && end_unit(f, from.old_lines, old_to, from.new_lines, new_to, changed)) {
            close_hunk(f);
            return true;
        }
        if (!step.old_bytes.empty()) continue;
        if (!f.open) return false;
        close_hunk(f);
        return true;
    }
}

// The reads that show a hunk's lines: `c` the original's lines as they were, `after` those a
// change becomes when the held room cannot take them.
struct Printer {
    const Texts& t;
    DiffCursor& c;
    DiffCursor& after;
    DiffSpace& space;
    DiffSink sink;
    bool mark;
    const char* path;
    Sides s;
    bool after_open = false;
};

void tell_line(const Printer& p, LineKind kind, std::span<const unsigned char> bytes,
               bool has_line_end) {
    p.sink.line(p.sink.context, kind);
    if (!bytes.empty()) p.sink.bytes(p.sink.context, bytes, false);
    p.sink.line_end(p.sink.context, has_line_end);
}

// A line that becomes one line: the bytes between their common start and end marked.
void tell_pair(const Printer& p, std::span<const unsigned char> was, bool was_ended,
               std::span<const unsigned char> now, bool now_ended) {
    std::size_t head = 0, tail = 0;
    while (head < was.size() && head < now.size() && was[head] == now[head]) ++head;
    while (tail < was.size() - head && tail < now.size() - head &&
           was[was.size() - 1 - tail] == now[now.size() - 1 - tail]) {
        ++tail;
    }
    auto tell = [&](LineKind kind, std::span<const unsigned char> bytes, bool ended) {
        p.sink.line(p.sink.context, kind);
        p.sink.bytes(p.sink.context, bytes.first(head), false);
        p.sink.bytes(p.sink.context, bytes.subspan(head, bytes.size() - head - tail), true);
        p.sink.bytes(p.sink.context, bytes.last(tail), false);
        p.sink.line_end(p.sink.context, ended);
    };
    tell(LineKind::removed, was, was_ended);
    tell(LineKind::added, now, now_ended);
}

// How many bytes stand before the first LF: all of them when there is none.
std::size_t line_before_end(std::span<const unsigned char> bytes) {
    return static_cast<std::size_t>(std::find(bytes.begin(), bytes.end(), '\n') - bytes.begin());
}

// The result's lines of one change, held whole: each as a line added.
void tell_added(const Printer& p, std::span<const unsigned char> bytes) {
    while (!bytes.empty()) {
        std::size_t n = line_before_end(bytes);
        bool found = n < bytes.size();
        tell_line(p, LineKind::added, bytes.first(n), found);
        bytes = bytes.subspan(found ? n + 1 : n);
    }
}

// The result's lines of the change at [from, to) of the original, read again: the lines added
// told as they come, however long.
bool tell_added_again(Printer& p, std::int64_t from, std::int64_t to) {
    if (!p.after_open && !open_cursor(p.after, p.path)) return false;
    p.after_open = true;
    bool line_begun = false;
    while (p.after.done < to) {
        Step step = next_step(p.t, p.after);
        if (step.old_bytes.empty()) break;
        if (p.after.done <= from) continue;
        std::span<const unsigned char> bytes = step.new_bytes;
        while (!bytes.empty()) {
            if (!line_begun) p.sink.line(p.sink.context, LineKind::added);
            line_begun = true;
            std::size_t n = line_before_end(bytes);
            bool found = n < bytes.size();
            if (n > 0) p.sink.bytes(p.sink.context, bytes.first(n), false);
            if (found) {
                p.sink.line_end(p.sink.context, true);
                line_begun = false;
            }
            bytes = bytes.subspan(found ? n + 1 : n);
        }
    }
    if (line_begun) p.sink.line_end(p.sink.context, false);
    return !p.after.failed;
}

// Walks one unit; its lines are told when `shown`. Gives false when a read failed.
bool print_unit(Printer& p, bool shown) {
    auto& old_line = p.space.old_line;
    auto& new_line = p.space.new_line;
    std::size_t old_fill = 0, new_fill = 0;
    bool new_held = true, changed = false;
    // The unit's last line of the original is held to its end, to be paired with what it
    // becomes; the lines before it are told as they end.
    bool last_held = false, last_ended = false;
    std::int64_t from = p.c.done, told = 0;
    Step step;
    do {
        step = next_step(p.t, p.c);
        advance(p.s, step);
        changed = changed || step.changed;
        if (!shown) continue;
        std::size_t added = step.new_bytes.size();
        new_held = new_held && new_fill + added <= new_line.size();
        if (new_held && added > 0) {
            std::memcpy(new_line.data() + new_fill, step.new_bytes.data(), added);
            new_fill += added;
        }
        for (std::size_t i = 0; i < step.old_bytes.size(); ++i) {
            unsigned char b = step.old_bytes[i];
            if (b != '\n') {
                if (old_fill < old_line.size()) old_line[old_fill++] = b;
                continue;
            }
            if (i + 1 == step.old_bytes.size() && at_boundary(p.s)) {
                last_held = last_ended = true;
                break;
            }
            tell_line(p, LineKind::removed, {old_line.data(), old_fill}, true);
            old_fill = 0;
            ++told;
        }
    } while (!step.old_bytes.empty() && !at_boundary(p.s));
    if (!shown) return !p.c.failed;
    // At the file's end, a line without its line end.
    if (step.old_bytes.empty() && old_fill > 0) last_held = true;
    std::span<const unsigned char> was{old_line.data(), old_fill};
    std::span<const unsigned char> now{new_line.data(), new_fill};
    if (!changed) {
        if (last_held) tell_line(p, LineKind::context, was, last_ended);
        return !p.c.failed;
    }
    bool one_new =
        new_held && !now.empty() && std::memchr(now.data(), '\n', now.size() - 1) == nullptr;
    if (last_held && told == 0 && p.mark && one_new) {
        bool now_ended = now.back() == '\n';
        tell_pair(p, was, last_ended, now.first(now.size() - now_ended), now_ended);
        return !p.c.failed;
    }
    if (last_held) tell_line(p, LineKind::removed, was, last_ended);
    if (new_held) {
        tell_added(p, now);
        return !p.c.failed;
    }
    return tell_added_again(p, from, p.c.done) && !p.c.failed;
}

// Tells the hunk: its header, then its units, the walk first brought to its first line.
bool print_hunk(Printer& p, const Hunk& hunk) {
    while (p.s.old_lines < hunk.old_start) {
        if (!print_unit(p, false)) return false;
    }
    p.sink.hunk(p.sink.context, hunk);
    std::int64_t old_end = hunk.old_start + hunk.old_count;
    while (p.s.old_lines + p.s.old_open < old_end || !at_boundary(p.s)) {
        if (p.c.ended && p.c.at == p.c.end) break;
        if (!print_unit(p, true)) return false;
    }
    return true;
}

// True when the original is to be told as binary: a NUL in its first diff_read_room bytes, or a
// line longer than a diff shows.
bool is_binary(DiffCursor& c) {
    std::size_t line = 0;
    bool first = true;
    for (;;) {
        c.at = c.end;
        fill(c);
        if (c.failed || c.end == 0) return false;
        std::span<const unsigned char> bytes{c.bytes.data(), c.end};
        std::size_t head = std::min(bytes.size(), diff_read_room);
        if (first && std::memchr(bytes.data(), 0, head) != nullptr) return true;
        first = false;
        for (unsigned char b : bytes) {
            line = b == '\n' ? 0 : line + 1;
            if (line > diff_line_room) return true;
        }
        if (c.ended) return false;
    }
}

}  // namespace

// The reason of the cursor that failed first.
platform::Reason failure_of(const DiffSpace& space) {
    for (const DiffCursor& c : space.cursors) {
        if (c.failed) return c.reason;
    }
    return platform::Reason::none;
}

platform::Result<Diffed> show_changes(const Run& run, const char* path, DiffSpace& space,
                                      DiffSink sink, bool mark) {
    auto& [ahead, shown, again] = space.cursors;
    for (DiffCursor& c : space.cursors) c.failed = false;
    if (!open_cursor(ahead, path)) return {Diffed::failed, ahead.reason};
    bool binary = is_binary(ahead);
    bool read_failed = ahead.failed;
    close_cursor(ahead);
    if (read_failed) return {Diffed::failed, ahead.reason};
    if (binary) return Diffed::binary;
    Texts t = texts_of(run);
    if (!open_cursor(ahead, path)) return {Diffed::failed, ahead.reason};
    if (!open_cursor(shown, path)) {
        close_cursor(ahead);
        return {Diffed::failed, shown.reason};
    }
    HunkFinder finder{t, ahead, {}, 0, false, {}, 0, 0};
    Printer printer{t, shown, again, space, sink, mark, path, {}, false};
    bool any = false, failed = false;
    while (!failed && next_hunk(finder)) {
        any = true;
        failed = !print_hunk(printer, finder.hunk);
    }
    failed = failed || ahead.failed;
    close_cursor(ahead);
    close_cursor(shown);
    if (printer.after_open) close_cursor(again);
    if (failed) return {Diffed::failed, failure_of(space)};
    return any ? Diffed::shown : Diffed::unchanged;
}

}  // namespace quillo
