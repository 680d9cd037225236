// A file's rewrite: the input opened, its output made under a temporary name and streamed
// through the byte engine, then kept under its own name only when complete and changed, or
// removed; under -n only counted; and the filter of standard input to standard output.
#include <cstring>

#include "replace/engine.h"
#include "replace/replace.h"

namespace quillo {
namespace {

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
        platform::Result<bool> removed = platform::remove_file(name);
        if (removed) return;
        copy_text(result.left_behind, name);
        copy_text(result.removal_reason, platform::reason_text(removed.reason));
    }
};

// Marks the result failed with the error and the system's reason for it.
void fail(FileResult& result, FileError error, platform::Reason reason) {
    result.error = error;
    copy_text(result.reason, platform::reason_text(reason));
}
void fail(FileResult& result, FileError error, std::string_view reason) {
    result.error = error;
    copy_text(result.reason, reason);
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
        copy_text(result.removal_reason, output.reason.data());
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
        return fail(result, FileError::cannot_keep, output.reason.data());
    case Kept::failed:
        copy_text(result.output_name, run.options.in_place ? input_path : output.name.data());
        return fail(result,
                    run.options.in_place ? FileError::cannot_replace : FileError::cannot_write,
                    output.reason.data());
    }
}

// Keeps the output when something changed, or leaves it waiting in `waiting`, closed, for its
// publication with others; the guard removes it otherwise.
void finish(const Run& run, const Window& w, OutputGuard& guard, const char* input_path,
            platform::File& input, OutputFile* waiting, FileResult& result) {
    OutputFile& output = guard.output;
    if (platform::Result<bool> closed = platform::close(output.file); !closed) {
        return fail(result, FileError::cannot_write, closed.reason);
    }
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
// failed clone left the output unusable, its reason in the window.
bool start_over_clone(const Run& run, platform::File input, Window& w) {
    if (run.matcher.replaced != Lengths::kept) return true;
    platform::Result<platform::Cloned> cloned = platform::clone_input(w.output, input);
    w.over_clone = cloned == platform::Cloned::cloned;
    w.reason = cloned.reason;
    return cloned != platform::Cloned::failed;
}

// Rewrites the open input into the output made for it, which the guard removes on every way out
// but a kept output.
void rewrite_into(const Run& run, RewriteSpace& space, const char* path, platform::File& input,
                  OutputFile& output, Cancel cancel, OutputFile* waiting, FileResult& result) {
    OutputGuard guard{output, result};
    copy_text(result.output_name, output.name.data());
    Window w(output.file, run.pairs, space.candidates);
    if (!start_over_clone(run, input, w)) return fail(result, FileError::cannot_write, w.reason);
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
        return fail(result, FileError::cannot_read, w.reason);
    case Streamed::write_failed:
        return fail(result, FileError::write_failed, w.reason);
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
    platform::Result<platform::Opened> opened = platform::Opened::failed;
    if (std::string_view(path).size() <= platform::path_limits().input_path) {
        opened = platform::open_for_reading(path, input);
    }
    if (opened == platform::Opened::opened) return true;
    if (opened == platform::Opened::failed) fail(result, FileError::cannot_open, opened.reason);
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
void count_changes(const Run& run, RewriteSpace& space, const char* path, platform::File input,
                   Cancel cancel, NamesTaken* taken, FileResult& result) {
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
    platform::Result<platform::Created> could = platform::folder_takes_files(name.data());
    if (could != platform::Created::created) {
        copy_text(result.output_name, name.data());
        return fail(
            result,
            could == platform::Created::failed ? refusal(run.options) : FileError::cannot_write,
            could.reason);
    }
    if (!room_for(input, name.data())) {
        result.error = FileError::no_room;
        return;
    }
    Window w(platform::File{}, run.pairs, space.candidates);
    w.dry = true;
    Streamed streamed = stream(input, run.matcher, w, cancel);
    result.changes = w.changes;
    if (streamed == Streamed::read_failed) return fail(result, FileError::cannot_read, w.reason);
    if (streamed == Streamed::broken) result.error = FileError::broken;
    if (streamed == Streamed::changed) result.error = FileError::changed;
    if (streamed == Streamed::done && w.changes > 0) {
        name_result(run.options, path, name.data(), result);
        if (taken != nullptr) take_name(*taken, name.data());
    }
}

}  // namespace

// Kept out of line: the matcher is built in a frame of its own, some KiB that would otherwise stay
// in the frame of the caller all through the run's deepest calls (MS-DOS has 11 KiB of stack).
__attribute__((noinline)) void prepare_run(Run& run) {
    if (run.options.ignore_case) fold_search_texts(run.pairs);
    run.matcher = build_matcher(run.pairs, run.options, run.tier_cap);
}

FileResult rewrite_file(const Run& run, RewriteSpace& space, const char* path, Cancel cancel,
                        platform::EntryKind kind, bool named, NamesTaken* taken,
                        OutputFile* waiting) {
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
        count_changes(run, space, path, input, cancel, taken, result);
        return result;
    }
    OutputFile output = make_output_file(run.options, path, input);
    switch (output.made) {
    case Made::made:
        rewrite_into(run, space, path, input, output, cancel, waiting, result);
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
        if (batch.entries[i].waits)
            waiting[count++] = batch.entries[i].output.temporary_name.data();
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

FileResult filter_standard_streams(const Run& run, RewriteSpace& space) {
    FileResult result;
    platform::File input, output;
    if (platform::Result<bool> opened = platform::open_standard_input(input); !opened) {
        fail(result, FileError::cannot_read, opened.reason);
        return result;
    }
    InputGuard input_guard{input};
    if (platform::Result<bool> opened = platform::open_standard_output(output); !opened) {
        fail(result, FileError::cannot_write, opened.reason);
        return result;
    }
    result.opened = true;
    Window w(output, run.pairs, space.candidates);
    // Only a break delivered as an interrupt stops it: the keys standard input holds are data.
    Streamed streamed = stream(input, run.matcher, w, Cancel{platform::break_delivered});
    result.changes = w.changes;
    // The reason is taken before the output is given up, which may fail in words of its own.
    if (streamed == Streamed::read_failed) fail(result, FileError::cannot_read, w.reason);
    if (streamed == Streamed::write_failed) fail(result, FileError::write_failed, w.reason);
    if (streamed == Streamed::broken) result.error = FileError::broken;
    bool reader_gone = streamed == Streamed::write_failed && platform::reader_went_away(w.reason);
    if (streamed != Streamed::done) {
        platform::discard(output);
    } else if (platform::Result<bool> closed = platform::close(output); !closed) {
        fail(result, FileError::cannot_write, closed.reason);
        reader_gone = platform::reader_went_away(closed.reason);
    }
    // A reader that went away (`| head`) took what it wanted: the filter ends as if done.
    if (reader_gone) result.error = FileError::none;
    return result;
}

}  // namespace quillo
