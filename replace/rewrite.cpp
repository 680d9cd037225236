// The rewriting engine: one input streamed through a fixed window into a new output file, every
// search text replaced by its replacement, the output kept only when something changed.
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

// Removes the output that this call created unless the call finished with it, so that no
// half-written output is left behind when the run ends inside the rewriting.
struct OutputGuard {
    Run& run;
    bool armed = true;
    ~OutputGuard() {
        if (!armed) return;
        platform::discard(run.files.output);
        platform::remove_file(run.files.output_name.data());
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
    if (platform::key_waiting() && platform::read_key() == 3) end_run_by_break();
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

// Keeps the output when something changed, else deletes it; reports the outcome.
void finish(Run& run, Window& w, OutputGuard& guard) {
    if (w.fill > 0) write_block(run, w, w.fill);
    guard.armed = false;
    const char* name = run.files.output_name.data();
    if (!platform::close(run.files.output)) {
        platform::remove_file(name);
        printf_console("\nUnable to write %s", name);
        run.counters.file_failed = true;
        return;
    }
    if (w.changes == 0) {
        platform::remove_file(name);
        return;
    }
    ++run.counters.files_changed;
    printf_console("\nMade  %" PRId64 " change(s) in %s", w.changes, name);
}

}  // namespace

void rewrite_file(Run& run, const platform::FindRecord& entry, std::string_view directory_part) {
    const auto directory_length = static_cast<int>(directory_part.size());
    printf_console("\n ** %.*s%s **", directory_length, directory_part.data(), entry.name.c_str());
    // The header is on screen while a long file streams.
    platform::console_flush();
    std::array<char, path_room + 1> path;
    std::size_t length = directory_part.size() + entry.name.size();
    platform::Opened opened = platform::Opened::failed;  // a path too long to name is refused
    if (length <= platform::path_limits().input_path) {
        std::memcpy(path.data(), directory_part.data(), directory_part.size());
        std::memcpy(path.data() + directory_part.size(), entry.name.c_str(), entry.name.size() + 1);
        opened = platform::open_for_reading(path.data(), run.files.input);
    }
    if (opened != platform::Opened::opened) {
        // An entry that is gone, or is no file (a directory, a device), is passed over with its
        // header; a file that is there but cannot be read is reported and fails the run.
        if (opened != platform::Opened::failed) return;
        printf_console("\nUnable to open %.*s%s", directory_length, directory_part.data(),
                       entry.name.c_str());
        run.counters.file_failed = true;
        return;
    }
    InputGuard input{run.files.input};
    ++run.counters.files_opened;
    std::int64_t file_length = std::max<std::int64_t>(platform::file_length(run.files.input), 0);
    if (!make_output_file(run, {path.data(), length})) {
        print("\nCouldn't make output file");
        end_run(1);
    }
    OutputGuard guard{run};
    // The room that matters is that of the file system which holds the output.
    const char* output = run.files.output_name.data();
    if (platform::free_space(drive_of(output), output) < static_cast<std::uint64_t>(file_length)) {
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
    finish(run, w, guard);
}

}  // namespace quillo
