// The reporter: one place that turns what happened into lines and counts it.
#include "driver/report.h"

#include <algorithm>

#include "driver/console.h"

namespace quillo {

namespace {

// The report's text goes to standard output, or under -d to standard error, beside the diff.
void put_report(const Reporter& reporter, std::string_view text) {
    if (reporter.diff) {
        platform::console_error(text);
    } else {
        print(text);
    }
}

}  // namespace

void report(Reporter& reporter, std::string_view text) {
    erase_progress(reporter);
    if (reporter.line_ended && text.starts_with('\n')) text = text_from(text, 1);
    reporter.line_ended = false;
    if (text.empty()) return;
    put_report(reporter, text);
    reporter.line_open = text.back() != '\n';
}

void end_report_line(Reporter& reporter) {
    if (reporter.line_open) put_report(reporter, "\n");
    reporter.line_open = false;
}

void report_failure(Reporter& reporter, std::string_view text, std::string_view reason) {
    erase_progress(reporter);
    end_report_line(reporter);
    reporter.line_ended = true;
    std::array<char, 2 * path_room + 160> line;
    std::size_t length = reason.empty()
                             ? format_text(line, "%s%s\n", {message_prefix(), text})
                             : format_text(line, "%s%s: %s\n", {message_prefix(), text, reason});
    platform::console_error({line.data(), length});
}

std::string_view shown(bool escapes, std::string_view name, std::span<char> room) {
    if (!escapes) return name;
    std::size_t length = name.size() < room.size() ? name.size() : room.size();
    for (std::size_t i = 0; i < length; ++i) {
        auto c = static_cast<unsigned char>(name[i]);
        room[i] = c < 0x20 || c == 0x7F ? '?' : name[i];
    }
    return {room.data(), length};
}

namespace {

// Draws the status line when the run has taken a second and the line is a quarter of a second
// old: on a line of its own, below the report's open line, which it ends (the report's next
// line end is then not repeated, so the finished screen is the same).
void draw_progress(Reporter& reporter) {
    Progress& p = reporter.progress;
    if (p.width <= 0) return;
    std::uint64_t now = platform::clock_milliseconds();
    if (now - p.start < 1000 || (p.shown != 0 && now - p.drawn < 250)) return;
    if (p.shown == 0) {
        end_report_line(reporter);
        reporter.line_ended = true;
    }
    std::int64_t percent = p.length > 0 ? p.current * 100 / p.length : 0;
    auto milliseconds = static_cast<std::int64_t>(now - p.start);
    std::int64_t rate = (p.bytes + p.current) / (milliseconds * 1000);
    std::array<char, 120> line;
    line[0] = '\r';
    std::size_t length =
        1 + format_text(std::span(line).subspan(1, 80), "%d of %d files, %d%% of this one, %d MB/s",
                        {p.done, p.selected, percent, rate});
    // Narrower than the terminal, so that it never wraps onto a row that '\r' cannot reach.
    length = std::min(length, static_cast<std::size_t>(p.width));
    // Blanks over what the line before showed past this one's end.
    while (length < p.shown + 1 && length < line.size()) line[length++] = ' ';
    print({line.data(), length});
    platform::console_flush();
    p.shown = length - 1;
    p.drawn = now;
}

// One failure line whose format names one text, with the reason.
void failure(Reporter& reporter, std::string_view format, std::string_view name,
             std::string_view reason = {}) {
    std::array<char, path_room + name_room> room;
    std::array<char, 2 * path_room + 64> text;
    std::size_t length = format_text(text, format, {shown(reporter.error_escapes, name, room)});
    report_failure(reporter, {text.data(), length}, reason);
}

// One failure line whose format names two texts, with the reason.
void failure(Reporter& reporter, std::string_view format, std::string_view first,
             std::string_view second, std::string_view reason) {
    std::array<char, path_room + name_room> room, second_room;
    std::array<char, 3 * path_room + 64> text;
    std::size_t length = format_text(text, format,
                                     {shown(reporter.error_escapes, first, room),
                                      shown(reporter.error_escapes, second, second_room)});
    report_failure(reporter, {text.data(), length}, reason);
}

std::string_view text_of(const auto& room) { return std::string_view(room.data()); }

// The line of the file's error, and the outcome of one that ends the run.
Outcome report_error(Reporter& reporter, const char* path, const FileResult& result) {
    std::string_view reason = text_of(result.reason);
    std::string_view output = text_of(result.output_name);
    switch (result.error) {
    case FileError::none:
    case FileError::broken:
        break;
    case FileError::cannot_open:
        failure(reporter, "Unable to open %s", path, reason);
        break;
    case FileError::cannot_read:
        failure(reporter, "Unable to read %s", path, reason);
        break;
    case FileError::no_room:
        failure(reporter, "Insufficient disk space for %s", path);
        break;
    case FileError::cannot_write:
        failure(reporter, "Unable to write %s", output, reason);
        break;
    case FileError::cannot_keep:
        failure(reporter, "Unable to keep %s as %s", path, text_of(result.backup_name), reason);
        break;
    case FileError::cannot_replace:
        failure(reporter, "Unable to replace %s", path, reason);
        break;
    case FileError::changed:
        failure(reporter, "Unable to replace %s", path,
                "It was changed during the run; left as it is");
        break;
    case FileError::is_link:
        failure(reporter, "%s: a symbolic link is not replaced; name the file it points to", path);
        break;
    case FileError::cannot_make:
        failure(reporter, "Unable to make %s", output,
                reason.empty() ? "File name too long" : reason);
        break;
    case FileError::no_output_name:
        failure(reporter, "Couldn't make output file for %s", path);
        return failed;
    case FileError::write_failed:
        failure(reporter, "Write failure on %s, aborting", output, reason);
        return failed;
    case FileError::output_refused:
        copy_text(reporter.refused_name, output);
        copy_text(reporter.refused_reason, reason);
        return help(Message::could_not_open, text_of(reporter.refused_name),
                    text_of(reporter.refused_reason));
    }
    if (result.error == FileError::broken) return broken;
    if (result.error != FileError::none) reporter.counters.file_failed = true;
    return go_on;
}

}  // namespace

void start_diff(Reporter& reporter) {
    reporter.diff = true;
    reporter.colour = platform::console_takes_colour();
    reporter.escapes = reporter.error_escapes;
    // Once standard output has been taken, console_error writes to standard error on every
    // system, MS-DOS included.
    platform::File out;
    if (platform::open_standard_output(out)) platform::close(out);
}

void start_progress(Reporter& reporter) {
    reporter.progress.width = platform::status_line_width();
    if (reporter.progress.width > 0) reporter.progress.start = platform::clock_milliseconds();
}

void progress_selected(Reporter& reporter) {
    Progress& p = reporter.progress;
    if (p.ahead > 0) {
        --p.ahead;
    } else {
        ++p.selected;
    }
    p.current = p.length = 0;
}

void progress_ahead(Reporter& reporter, std::int64_t count) {
    reporter.progress.selected += count;
    reporter.progress.ahead += count;
}

void progress_finished(Reporter& reporter) {
    Progress& p = reporter.progress;
    ++p.done;
    p.bytes += p.current;
    p.current = p.length = 0;
}

void progress_read(void* context, std::int64_t done, std::int64_t length) {
    Reporter& reporter = *static_cast<Reporter*>(context);
    reporter.progress.current = done;
    reporter.progress.length = length;
    // Told after each block: unless it was the last, the file streams on.
    if (done != length) platform::console_flush();
    draw_progress(reporter);
}

void erase_progress(Reporter& reporter) {
    Progress& p = reporter.progress;
    if (p.shown == 0) return;
    std::array<char, 84> blank;
    std::size_t length = 0;
    blank[length++] = '\r';
    while (length < p.shown + 1 && length + 1 < blank.size()) blank[length++] = ' ';
    blank[length++] = '\r';
    print({blank.data(), length});
    p.shown = 0;
}

void report_not_a_file(Reporter& reporter, const char* path) {
    failure(reporter, "%s: not a regular file, passed over", path);
}

void report_header(Reporter& reporter, const char* path) {
    std::array<char, path_room + name_room> room;
    std::array<char, path_room + name_room + 16> text;
    std::size_t length = format_text(text, "\n ** %s **", {shown(reporter.escapes, path, room)});
    report(reporter, {text.data(), length});
    // The header is on screen while a long file streams: on a terminal at once, into a file or a
    // pipe once the file takes more than one block (progress_read), so that the lines of many
    // small files go out in few writes.
    if (reporter.escapes) platform::console_flush();
}

Outcome report_file(Reporter& reporter, const char* path, const FileResult& result) {
    RunCounters& counters = reporter.counters;
    std::string_view output = text_of(result.output_name);
    if (result.opened) ++counters.files_opened;
    counters.binary_passed += result.binary;
    counters.links_passed += result.link;
    if (result.output_made) {
        ++counters.files_changed;
        counters.changes += result.changes;
        std::array<char, candidate_room> room, backup_room;
        std::array<char, 2 * candidate_room + 64> text;
        std::size_t length = format_text(
            text,
            reporter.dry_run ? "\nWould make  %d change(s) in %s" : "\nMade  %d change(s) in %s",
            {result.changes, shown(reporter.escapes, output, room)});
        if (result.backup_name[0] != '\0') {
            length +=
                format_text(std::span(text).subspan(length), ", the original kept as %s",
                            {shown(reporter.escapes, text_of(result.backup_name), backup_room)});
        }
        report(reporter, {text.data(), length});
    }
    Outcome outcome = report_error(reporter, path, result);
    if (result.left_behind[0] != '\0') {
        failure(reporter, "Unable to remove %s", text_of(result.left_behind),
                text_of(result.removal_reason));
        counters.file_failed = true;
    }
    return outcome;
}

namespace {

// The colours of a diff on a terminal, as git's: the names bold, a hunk's header cyan, lines
// removed red and added green, the bytes changed within a line in reverse video.
constexpr std::string_view bold = "\x1b[1m", cyan = "\x1b[36m", red = "\x1b[31m",
                           green = "\x1b[32m", reverse = "\x1b[7m", unreverse = "\x1b[27m",
                           plain = "\x1b[m";

struct DiffPrinter {
    Reporter& reporter;
    std::string_view name;  // the file's path as the diff names it
    platform::File out{};
    bool names_told = false;
    LineKind kind = LineKind::context;
    std::array<char, 96> reason{};  // why a write fell short
    platform::Reason why = platform::Reason::none;
};

// Notes that writing the diff failed, for the reason given.
void diff_failed(DiffPrinter& p, platform::Reason why) {
    p.reporter.diff_failed = true;
    p.why = why;
    copy_text(p.reason, platform::reason_text(why));
}

void put(DiffPrinter& p, std::string_view text) {
    if (p.reporter.diff_failed || text.empty()) return;
    std::span bytes{reinterpret_cast<const unsigned char*>(text.data()), text.size()};
    platform::Result<std::int64_t> written = platform::write(p.out, bytes);
    if (written == static_cast<std::int64_t>(text.size())) return;
    diff_failed(p, written.reason);
}

void put_colour(DiffPrinter& p, std::string_view colour) {
    if (p.reporter.colour) put(p, colour);
}

// "--- a/NAME" and "+++ b/NAME"; a name that holds a blank ends with a tab, which tells patch
// where it ends.
void tell_names(DiffPrinter& p) {
    std::string_view tab = p.name.find(' ') != std::string_view::npos ? "\t" : "";
    for (std::string_view side : {"--- a/", "+++ b/"}) {
        put_colour(p, bold);
        put(p, side);
        put(p, p.name);
        put(p, tab);
        put_colour(p, plain);
        put(p, "\n");
    }
    p.names_told = true;
}

// A hunk's range on one side: a hunk without lines there names the line before it, and one of a
// single line gives no count.
std::string_view range(std::span<char> room, char side, std::int64_t start, std::int64_t count) {
    std::int64_t first = count == 0 ? start : start + 1;
    std::size_t length = count == 1 ? format_text(room, "%c%d", {side, first})
                                    : format_text(room, "%c%d,%d", {side, first, count});
    return {room.data(), length};
}

void tell_hunk(void* context, const Hunk& hunk) {
    DiffPrinter& p = *static_cast<DiffPrinter*>(context);
    if (!p.names_told) tell_names(p);
    std::array<char, 48> old_room, new_room;
    put_colour(p, cyan);
    put(p, "@@ ");
    put(p, range(old_room, '-', hunk.old_start, hunk.old_count));
    put(p, " ");
    put(p, range(new_room, '+', hunk.new_start, hunk.new_count));
    put(p, " @@");
    put_colour(p, plain);
    put(p, "\n");
}

void tell_line(void* context, LineKind kind) {
    DiffPrinter& p = *static_cast<DiffPrinter*>(context);
    p.kind = kind;
    if (kind == LineKind::removed) put_colour(p, red);
    if (kind == LineKind::added) put_colour(p, green);
    char mark = static_cast<char>(kind);
    put(p, {&mark, 1});
}

void tell_bytes(void* context, std::span<const unsigned char> bytes, bool marked) {
    DiffPrinter& p = *static_cast<DiffPrinter*>(context);
    if (bytes.empty()) return;
    if (marked) put_colour(p, reverse);
    put(p, {reinterpret_cast<const char*>(bytes.data()), bytes.size()});
    if (marked) put_colour(p, unreverse);
}

void tell_line_end(void* context, bool has_line_end) {
    DiffPrinter& p = *static_cast<DiffPrinter*>(context);
    if (p.kind != LineKind::context) put_colour(p, plain);
    put(p, has_line_end ? "\n" : "\n\\ No newline at end of file\n");
}

}  // namespace

void report_changes(Reporter& reporter, Run& run, const char* path, const FileResult& result) {
    if (!result.output_made || reporter.diff_failed) return;
    const RunOptions& o = run.options;
    // Under -b the input's name holds the new content, and the backup the original.
    const char* original = o.in_place && !o.dry_run ? result.backup_name.data() : path;
    // patch and git take '/' between the folders of a name.
    std::array<char, path_room + 1> name;
    copy_text(name, path);
    for (char& c : name) c = c == '\\' ? '/' : c;
    DiffPrinter p{reporter, text_of(name)};
    if (platform::Result<bool> opened = platform::open_standard_output(p.out); !opened) {
        diff_failed(p, opened.reason);
    } else {
        DiffSink sink{&p, tell_hunk, tell_line, tell_bytes, tell_line_end};
        platform::Result<Diffed> diffed =
            show_changes(run, original, run.diff_space, sink, reporter.colour);
        std::array<char, 96> read_reason;
        copy_text(read_reason, platform::reason_text(diffed.reason));
        if (diffed == Diffed::binary) {
            std::array<char, 2 * path_room + 64> text;
            put(p, {text.data(),
                    format_text(text, "Binary files a/%s and b/%s differ\n", {p.name, p.name})});
        }
        platform::Result<bool> closed = platform::close(p.out);
        if (!closed && !reporter.diff_failed) diff_failed(p, closed.reason);
        if (diffed == Diffed::failed) {
            failure(reporter, "Unable to read %s again", original, text_of(read_reason));
            reporter.counters.file_failed = true;
        }
    }
    // A reader that went away (`| head`) took what it wanted.
    if (reporter.diff_failed && !platform::reader_went_away(p.why)) {
        report_failure(reporter, "Unable to write standard output", text_of(p.reason));
        reporter.counters.file_failed = true;
    }
}

void report_passed_over(Reporter& reporter, const Selected& selected) {
    // A name typed exactly that is not there is told as the system's tools tell it, and the
    // status stays what the other files make it; on MS-DOS the summary alone tells it, as it
    // always has.
    if (selected.found == Found::missing_file) {
        if (platform::path_limits().system != platform::System::dos) {
            failure(reporter, "%s: No such file or directory", selected.name);
        }
        return;
    }
    reporter.counters.file_failed = true;
    if (selected.found == Found::unopened_list) {
        failure(reporter, "Unable to open %s", selected.name, selected.reason);
        return;
    }
    if (selected.found == Found::unreadable_list) {
        failure(reporter, "Unable to read %s", selected.name, selected.reason);
        return;
    }
    if (selected.found == Found::unlisted_folder) {
        failure(reporter, "Unable to list %s", selected.name, selected.reason);
        return;
    }
    if (selected.found == Found::folder_too_long) {
        failure(reporter, "Folder %s is passed over: its path is too long", selected.name);
        return;
    }
    std::array<char, path_room + 1> room;
    std::array<char, path_room + 64> text;
    std::size_t length =
        format_text(text, "Line %d of %s is too long",
                    {selected.line, shown(reporter.error_escapes, selected.name, room)});
    report_failure(reporter, {text.data(), length});
}

Outcome report_filter(Reporter& reporter, const FileResult& result) {
    std::string_view reason = text_of(result.reason);
    switch (result.error) {
    case FileError::cannot_read:
        report_failure(reporter, "Unable to read standard input", reason);
        break;
    case FileError::write_failed:
    case FileError::cannot_write:
        report_failure(reporter, "Unable to write standard output", reason);
        break;
    case FileError::broken:
        return broken;
    default:
        break;
    }
    if (result.error != FileError::none) reporter.counters.file_failed = true;
    return go_on;
}

namespace {

// A closing line of what a tree run passed over, when it passed over any.
void report_passed(Reporter& reporter, std::int64_t count, std::string_view one,
                   std::string_view many) {
    if (count == 0) return;
    std::array<char, 64> text;
    std::size_t length = format_text(text, count == 1 ? one : many, {count});
    report(reporter, {text.data(), length});
}

}  // namespace

namespace {

// Nothing was selected: a failure too, so that a script sees the mistyped name or folder.
bool nothing_selected(const RunCounters& c) { return c.files_opened == 0 && c.links_passed == 0; }

}  // namespace

void report_summary(Reporter& reporter) {
    if (reporter.filter) return;
    report_passed(reporter, reporter.counters.binary_passed, "\n%d binary file passed over",
                  "\n%d binary files passed over");
    report_passed(reporter, reporter.counters.links_passed, "\n%d symbolic link passed over",
                  "\n%d symbolic links passed over");
    const RunCounters& c = reporter.counters;
    if (nothing_selected(c)) {
        report(reporter, "\n *** No matching files ***  \n");
    } else if (reporter.quiet) {
        std::array<char, 128> text;
        std::size_t length = format_text(
            text, "\n%s  %d change(s) in %d of %d files\n",
            {reporter.dry_run ? "Would make" : "Made", c.changes, c.files_changed, c.files_opened});
        report(reporter, {text.data(), length});
    } else if (c.files_changed == 0) {
        report(reporter, "\n *** No file changes made ***  \n");
    }
}

namespace {

int status_of(const Reporter& reporter, const Ending& ending) {
    if (ending.asked) return 0;
    switch (ending.stop) {
    case Stop::none: {
        const RunCounters& c = reporter.counters;
        return c.file_failed || (!reporter.filter && nothing_selected(c)) ? 1 : 0;
    }
    case Stop::help:
        // A screen shown for an error never ends with status 0: the run did not do its job.
        return ending.help_message || ending.help == HelpEnd::table_shown ? 1 : 0;
    case Stop::failed:
        return 1;
    case Stop::broken:
        return 0;
    }
    return 1;
}

}  // namespace

RunEnd run_end(Reporter& reporter, const Ending& ending) {
    bool by_break = ending.stop == Stop::broken ||
                    ((ending.stop == Stop::help || ending.asked) && ending.help == HelpEnd::broken);
    RunEnd end{status_of(reporter, ending), by_break};
    // Messages that could not be written leave the run unfinished for whoever reads them.
    if (ending.console_failed && !by_break) {
        end.status = 1;
        std::string_view reason = platform::console_output_failure();
        // The console's finish has ended the report's last line.
        reporter.line_open = false;
        if (!reason.empty()) report_failure(reporter, "Unable to write standard output", reason);
    }
    return end;
}

}  // namespace quillo
