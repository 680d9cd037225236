// The rewriting engine: one input streamed through a fixed window into a new output file, every
// search text replaced by its replacement, the output kept only when something changed: it is
// written under a temporary name and takes its own only when complete.
#include <cinttypes>
#include <cstring>

#include "replace/matcher.h"
#include "replace/replace.h"

namespace quillo {
namespace {

constexpr std::size_t read_size = 1100;
constexpr std::size_t full_limit = 1024;  // the scan of a full block stops here
constexpr std::size_t block = 1024;       // the output is written in blocks of this size

// The working storage of one file. A full block is scanned only below 1024, and a match looks
// at most 33 bytes ahead (32 of text and the byte after it for -w), so everything it reads lies
// inside the 1100 bytes read; the 45 to 76 unscanned bytes are carried to the next block.
struct Window {
    std::array<unsigned char, 1110> in{};  // the matcher reads whole words up to 8 bytes past p
    std::array<unsigned char, 1100> out;   // at most 1023 + 32 bytes held
    std::size_t fill = 0;
    std::int64_t changes = 0;
};

// Removes the temporary that the output is written under unless the output took its name, so
// that no unfinished or unwanted output is left behind however the call ends. A removal that
// fails is reported: the file stays under the temporary name.
struct OutputGuard {
    Run& run;
    bool armed = true;
    ~OutputGuard() {
        if (!armed) return;
        platform::discard(run.files.output);
        const char* name = run.files.temporary_name.data();
        if (platform::remove_file(name)) return;
        printf_console("\nUnable to remove %s", name);
        run.counters.file_failed = true;
    }
};

struct InputGuard {
    platform::File file;
    ~InputGuard() { platform::close(file); }
};

void write_block(Run& run, Window& w, std::size_t count) {
    std::int64_t written = platform::write(run.files.output, {w.out.data(), count});
    if (written != static_cast<std::int64_t>(count)) {
        print("Write failure, aborting.");
        end_run(1);
    }
}

// Writes a full 1024-byte block once the output holds one, keeping the bytes beyond it.
void flush_full_block(Run& run, Window& w) {
    if (w.fill < block) return;
    write_block(run, w, block);
    std::memmove(w.out.data(), w.out.data() + block, w.fill - block);
    w.fill -= block;
}

// Copies short runs eight bytes at a time: the window leaves room for the bytes copied past
// the end (the input buffer 10 bytes past the 1100 read, the output buffer 76 past 1024).
void copy_bytes(unsigned char* to, const unsigned char* from, std::size_t count) {
    if (count > 64) {
        std::memcpy(to, from, count);
        return;
    }
    for (std::size_t i = 0; i < count; i += 8) std::memcpy(to + i, from + i, 8);
}

// Copies bytes that begin no match, in pieces that end exactly where a block fills.
void copy_run(Run& run, Window& w, const unsigned char* from, std::size_t count) {
    while (count > 0) {
        std::size_t piece = std::min(count, block - w.fill);
        copy_bytes(w.out.data() + w.fill, from, piece);
        w.fill += piece;
        from += piece;
        count -= piece;
        flush_full_block(run, w);
    }
}

// Appends the replacement of pair k (its slot holds 33 bytes, so whole words can be copied) and
// counts the change.
void put_replacement(const Run& run, Window& w, int k) {
    auto index = static_cast<std::size_t>(k);
    std::size_t length = run.pairs.replacement_length[index];
    const unsigned char* text = run.pairs.replacement[index].data();
    for (std::size_t i = 0; i < length; i += 8) std::memcpy(w.out.data() + w.fill + i, text + i, 8);
    w.fill += length;
    ++w.changes;
}

// Translates the block up to the limit, in pieces that end exactly where a block fills; no match
// is longer than one byte, so the scan stops at the limit.
std::size_t translate_block(Run& run, const Matcher& m, Window& w, std::size_t limit) {
    for (std::size_t p = 0; p < limit;) {
        std::size_t piece = std::min(limit - p, block - w.fill);
        w.changes += translate_bytes(m, w.out.data() + w.fill, w.in.data() + p, piece);
        w.fill += piece;
        p += piece;
        flush_full_block(run, w);
    }
    return limit;
}

// Scans the block from offset 0 to the limit and gives the position where the scan stopped,
// which a match that began below the limit may have carried past it. Bytes that begin no
// match, candidates that did not match among them, stay in a pending run that is copied in bulk
// before the next replacement.
std::size_t scan_block(Run& run, const Matcher& m, Window& w, std::size_t limit,
                       std::size_t data_end) {
    if (m.translates) return translate_block(run, m, w, limit);
    const unsigned char* data = w.in.data();
    std::size_t pending = 0;
    std::size_t p = 0;
    while (p < limit) {
        p = find_candidate(m, data, p, limit, data_end);
        if (p == limit) break;
        int k = match_at(run, m, data, p, data_end);
        if (k < 0) {
            ++p;
            continue;
        }
        copy_run(run, w, data + pending, p - pending);
        put_replacement(run, w, k);
        flush_full_block(run, w);
        p += m.plans[static_cast<std::size_t>(k)].length;
        pending = p;
    }
    if (pending < p) copy_run(run, w, data + pending, p - pending);
    return p;
}

// A Ctrl-C waiting between blocks ends the run; any other key is dropped.
void keyboard_test() {
    if (platform::key_waiting() && platform::read_key() == 3) end_run(0);
}

// Streams the whole input through the window; false when a read failed.
bool stream(Run& run, const Matcher& m, Window& w) {
    std::int64_t n = platform::read(run.files.input, {w.in.data(), read_size});
    if (n < 0) return false;
    std::size_t data_end = static_cast<std::size_t>(n);
    bool last = data_end < read_size;
    std::size_t limit = last ? data_end : full_limit;
    for (;;) {
        std::size_t p = scan_block(run, m, w, limit, data_end);
        if (last) return true;
        std::size_t carry = data_end - p;
        std::memmove(w.in.data(), w.in.data() + p, carry);
        n = platform::read(run.files.input, {w.in.data() + carry, read_size - carry});
        if (n < 0) return false;
        data_end = carry + static_cast<std::size_t>(n);
        keyboard_test();
        last = data_end < read_size;
        limit = last ? data_end : full_limit;
    }
}

int drive_of(std::string_view path) {
    if (path.size() >= 2 && path[1] == ':')
        return upper(static_cast<unsigned char>(path[0])) - 'A' + 1;
    return platform::current_drive();
}

// Gives the output its name when something changed; the guard removes it otherwise. Reports
// the outcome.
void finish(Run& run, Window& w, OutputGuard& guard, std::string_view input_path) {
    if (w.fill > 0) write_block(run, w, w.fill);
    if (!platform::close(run.files.output)) {
        printf_console("\nUnable to write %s", run.files.output_name.data());
        run.counters.file_failed = true;
        return;
    }
    if (w.changes == 0) return;
    switch (keep_output(run, input_path)) {
    case Kept::kept:
        guard.armed = false;
        ++run.counters.files_changed;
        printf_console("\nMade  %" PRId64 " change(s) in %s", w.changes,
                       run.files.output_name.data());
        return;
    case Kept::all_taken:
        print("\nCouldn't make output file");
        end_run(1);
    case Kept::failed:
        printf_console("\nUnable to write %s", run.files.output_name.data());
        run.counters.file_failed = true;
        return;
    }
}

}  // namespace

void rewrite_file(Run& run, const platform::FindRecord& entry, std::string_view directory_part) {
    std::array<char, max_input_path + 1> path;
    std::size_t length = directory_part.size() + entry.name.size();
    if (length > max_input_path) {
        // Too long to name: passed over like an entry that cannot be opened.
        printf_console("\n ** %.*s%s **", static_cast<int>(directory_part.size()),
                       directory_part.data(), entry.name.c_str());
        return;
    }
    std::memcpy(path.data(), directory_part.data(), directory_part.size());
    std::memcpy(path.data() + directory_part.size(), entry.name.c_str(), entry.name.size() + 1);
    printf_console("\n ** %s **", path.data());
    // The header is on screen while a long file streams.
    platform::console_flush();

    if (platform::open_for_reading(path.data(), run.files.input) != platform::Opened::opened)
        return;
    InputGuard input{run.files.input};
    ++run.counters.files_opened;
    std::int64_t file_length = std::max<std::int64_t>(platform::file_length(run.files.input), 0);
    if (!make_output_file(run, {path.data(), length})) {
        print("\nCouldn't make output file");
        end_run(1);
    }
    OutputGuard guard{run};
    if (platform::free_space(drive_of({path.data(), length}), path.data()) <
        static_cast<std::uint64_t>(file_length)) {
        printf_console("\nInsufficient disk space for %s", path.data());
        run.counters.file_failed = true;
        return;
    }
    Window w;
    if (!stream(run, build_matcher(run), w)) {
        printf_console("\nUnable to read %s", path.data());
        run.counters.file_failed = true;
        return;
    }
    finish(run, w, guard, {path.data(), length});
}

}  // namespace quillo
