// The entry operation: argument checks, the input argument, the argument pass, and the one place
// that turns the outcome of the run into its closing summary or help screen and its status.
#include <algorithm>

#include "driver/driver.h"
#include "driver/report.h"
#include "driver/console.h"
#include "driver/pool.h"
#include "replace/replace.h"
#include "select/select.h"

namespace quillo {
namespace {

// A lone '-' as the input argument names standard input and standard output.
bool is_filter(std::string_view argument) { return argument == "-"; }

// The position of the first "--", which ends the switches; argc when there is none.
int end_of_switches(int argc, const char* const* argv) {
    for (int position = 1; position < argc; ++position) {
        if (std::string_view(argv[position]) == "--") return position;
    }
    return argc;
}

// The last argument, or the one before it when the last is a switch (begins with '-', is not a
// lone '-' and stands before any "--") or is that "--".
int input_position(int argc, const char* const* argv, int switches_end) {
    int last = argc - 1;
    bool switch_last = last <= switches_end && argv[last][0] == '-' && !is_filter(argv[last]);
    return switch_last ? last - 1 : last;
}

// True when the switch's letters are i and w alone, in either case, more than one of them.
bool only_i_and_w(std::string_view letters) {
    if (letters.size() < 2) return false;
    for (char c : letters) {
        unsigned char letter = upper(static_cast<unsigned char>(c));
        if (letter != 'I' && letter != 'W') return false;
    }
    return true;
}

// -i, -w and -o read only the letter after '-' (scripts may write -ifoo), while the letters i and
// w alone (-iw, -wi) are each of them; -a, -b, -d, -n, -q and -s are whole words, so a cluster
// such as -bn is refused rather than taken as -b.
Outcome read_switch(Run& run, const char* argument) {
    if (only_i_and_w(argument + 1)) {
        for (const char* c = argument + 1; *c != '\0'; ++c) {
            (upper(static_cast<unsigned char>(*c)) == 'I' ? run.options.ignore_case
                                                          : run.options.word_rule) = true;
        }
        return go_on;
    }
    unsigned char letter = upper(static_cast<unsigned char>(argument[1]));
    bool whole_word = letter == 'A' || letter == 'B' || letter == 'D' || letter == 'N' ||
                      letter == 'Q' || letter == 'S';
    if (whole_word && argument[2] != '\0') {
        return help(Message::option_not_recognized, argument);
    }
    switch (letter) {
    case 'I':
        run.options.ignore_case = true;
        return go_on;
    case 'O':
        if (argument[2] == '\0') return help(Message::output_name_missing);
        run.options.output_given = true;
        run.options.output_text = argument + 2;
        return go_on;
    case 'W':
        run.options.word_rule = true;
        return go_on;
    case 'A':
        run.options.all_files = true;
        return go_on;
    case 'B':
        run.options.in_place = true;
        return go_on;
    case 'N':
        run.options.dry_run = true;
        return go_on;
    case 'S':
        run.options.subfolders = true;
        return go_on;
    case 'D':
        run.options.diff = true;
        return go_on;
    case 'Q':
        run.options.quiet = true;
        return go_on;
    default:
        return help(Message::option_not_recognized, argument);
    }
}

// A pair argument that names an existing file, beside an input that names another, is most
// likely a file that the shell put there for an unquoted pattern (10:30.txt for *.txt): taken as
// a pair it would rewrite the other files with it. Only where file names can hold ':'; the pair
// is looked up from "./", so that no part of it before a ':' is read as a drive or a folder.
bool pair_is_a_file(std::string_view pair, const char* input) {
    if (platform::path_limits().system != platform::System::posix) return false;
    if (pair == input || input[0] == '@' || is_filter(input)) return false;
    std::array<char, path_room + 3> path{'.', '/'};
    if (pair.size() > path_room) return false;
    for (std::size_t i = 0; i < pair.size(); ++i) path[2 + i] = pair[i];
    return platform::name_state(path.data()) == platform::NameState::taken &&
           platform::name_state(input) == platform::NameState::taken;
}

// One pass from left to right; the first error ends the run. After "--" every argument is a
// pair or the input.
Outcome read_arguments(Run& run, int argc, const char* const* argv, int input, int switches_end) {
    for (int position = 1; position < argc; ++position) {
        std::string_view argument = argv[position];
        Outcome outcome = go_on;
        if (argument.empty()) {
            // An unset shell variable in quotes: what was meant cannot be told.
            outcome = help(Message::empty_argument);
            outcome.position = position;
        } else if (position == switches_end) {
            continue;
        } else if (position == input && is_filter(argument)) {
            run.options.filter = true;
        } else if (argument[0] == '-' && position < switches_end) {
            outcome = read_switch(run, argv[position]);
        } else if (position == input) {
            continue;
        } else if (argument.find(':') == std::string_view::npos) {
            outcome = help(Message::pair_without_colon, argument);
        } else if (pair_is_a_file(argument, argv[input])) {
            outcome = help(Message::pair_is_a_file, argument);
        } else {
            outcome = add_pair(run.pairs, argument);
        }
        if (outcome.ends_run()) return outcome;
    }
    return go_on;
}

// What the selection hands over, rewritten and reported.
struct Rewriting {
    Run& run;
    Reporter& reporter;
    NamesTaken& taken;  // under -n, the names of the changed files so far
    Cancel cancel;
    // Under -b, where the system lets several temporaries wait: the files taken a batch at a
    // time, `batch_files` at most; otherwise null, each file kept as it is done.
    Batch* batch = nullptr;
    std::size_t batch_files = 1;
    // Where the files are rewritten on several threads: the workers; otherwise none.
    [[no_unique_address]] Workers workers{};
};

// Reports a file of the batch, its header first unless it was shown as the file was taken (quiet,
// only once it has changed), and under -d its changes once they are published.
Outcome report_entry(Rewriting& r, const BatchEntry& e) {
    if (!e.header_shown && (!r.reporter.quiet || e.result.output_made)) {
        report_header(r.reporter, e.path.data());
    }
    progress_finished(r.reporter);
    if (e.named && e.result.not_a_file) report_not_a_file(r.reporter, e.path.data());
    if (r.run.options.diff) report_changes(r.reporter, r.run, e.path.data(), e.result);
    return report_file(r.reporter, e.path.data(), e.result);
}

// Makes the batch's new contents durable together, then publishes and reports each file in
// turn. A file whose outcome ends the run ends it there: the files after it are never published
// nor reported, as a run file by file would not have reached them.
Outcome publish_batch(Rewriting& r) {
    if (r.batch == nullptr) return go_on;
    Batch& b = *r.batch;
    make_batch_durable(b);
    Outcome outcome = go_on;
    for (std::size_t i = 0; i < b.count && !outcome.ends_run(); ++i) {
        BatchEntry& e = b.entries[i];
        if (e.waits) publish_waiting(r.run, e.path.data(), e.output, e.result);
        e.waits = false;
        outcome = report_entry(r, e);
    }
    drop_batch(b);
    return outcome;
}

// Takes the file into the batch: its new content left waiting, or its outcome held, for the
// batch's publication, which comes once the batch is full, or at once where the file's outcome
// ends the run. A break drops the batch: none of its new contents is published.
Outcome take_into_batch(Rewriting& r, const Selected& selected) {
    Batch& b = *r.batch;
    BatchEntry& e = b.entries[b.count++];
    copy_text(e.path, selected.name);
    e.named = selected.named;
    e.output = OutputFile{};
    // The first file's header shows as it is read: no line of the batch comes before it.
    e.header_shown = b.count == 1 && !r.reporter.quiet;
    progress_selected(r.reporter);
    if (e.header_shown) report_header(r.reporter, e.path.data());
    e.result = rewrite_file(r.run, r.run.rewrite_space, e.path.data(), r.cancel, selected.kind,
                            selected.typed, nullptr, &e.output);
    e.waits = e.output.made == Made::made;
    b.bytes += r.reporter.progress.current;  // the bytes read, as the status line was told
    if (e.result.error == FileError::broken) {
        drop_batch(b);
        return broken;
    }
    bool ends = e.result.error >= FileError::no_output_name;
    if (ends || b.count == r.batch_files || b.bytes >= batch_bytes) return publish_batch(r);
    return go_on;
}

// The file that the report waits for has begun: its header shows, as in a run file by file
// (quiet, only once it has changed).
void pooled_begun(void* context, PoolEntry& e) {
    Rewriting& r = *static_cast<Rewriting*>(context);
    if (r.reporter.quiet) return;
    report_header(r.reporter, e.path.data());
    e.header_shown = true;
}

// Reports a file that the workers rewrote, as the file would be reported in a run file by file.
Outcome report_pooled(void* context, const PoolEntry& e) {
    Rewriting& r = *static_cast<Rewriting*>(context);
    progress_selected(r.reporter);
    bool shown = e.header_shown || (r.reporter.quiet && !e.result.output_made);
    if (!shown) report_header(r.reporter, e.path.data());
    r.reporter.progress.current = e.bytes;
    progress_finished(r.reporter);
    // The status line counts the files done; no file streams on the program's thread.
    progress_read(&r.reporter, 0, 0);
    if (e.named && e.result.not_a_file) report_not_a_file(r.reporter, e.path.data());
    if (r.run.options.diff) report_changes(r.reporter, r.run, e.path.data(), e.result);
    return report_file(r.reporter, e.path.data(), e.result);
}

PoolReport pool_report(Rewriting& r) { return {pooled_begun, report_pooled, &r}; }

Outcome take_selected(void* context, const Selected& selected) {
    Rewriting& r = *static_cast<Rewriting*>(context);
    if (selected.found == Found::counted) {
        progress_ahead(r.reporter, selected.count);
        return go_on;
    }
    if (selected.found != Found::file) {
        // Reported after the files taken before it.
        if (Outcome outcome = publish_batch(r); outcome.ends_run()) return outcome;
        if (Pool* pool = r.workers.get()) {
            if (Outcome outcome = pool_catch_up(*pool, pool_report(r)); outcome.ends_run()) {
                return outcome;
            }
        }
        report_passed_over(r.reporter, selected);
        return go_on;
    }
    // The user can no longer be told what is done: no further file is taken.
    if (platform::console_failed()) return failed;
    const char* path = selected.name.data();
    // A file that an earlier pattern, line or walk took, or that the run made, is not taken again;
    // a link passed over takes nothing, so the file it points to is still taken by its own name.
    if (!link_passed_over(r.run.options, selected.kind, selected.typed) &&
        !platform::first_time(path)) {
        return go_on;
    }
    if (Pool* pool = r.workers.get()) return pool_take(*pool, selected, pool_report(r));
    if (r.batch != nullptr) return take_into_batch(r, selected);
    progress_selected(r.reporter);
    // Quiet, a file is named only once it has changed.
    if (!r.reporter.quiet) report_header(r.reporter, path);
    FileResult result = rewrite_file(r.run, r.run.rewrite_space, path, r.cancel, selected.kind,
                                     selected.typed, &r.taken);
    progress_finished(r.reporter);
    if (r.reporter.quiet && result.output_made) report_header(r.reporter, path);
    // A folder or device typed by its name is passed over as any entry that is no file is; the
    // user is told why it was not taken.
    if (selected.named && result.not_a_file) report_not_a_file(r.reporter, path);
    if (r.run.options.diff) report_changes(r.reporter, r.run, path, result);
    return report_file(r.reporter, path, result);
}

// The filter: switches that name files have no place beside it.
Outcome filter(Run& run, Reporter& reporter) {
    const RunOptions& o = run.options;
    if (o.output_given || o.in_place || o.subfolders || o.dry_run || o.diff) {
        return help(Message::filter_takes_no_files);
    }
    reporter.filter = true;
    // Such a filter would read back what it writes, and on a file opened for appending never end.
    if (platform::standard_streams_are_one_file()) {
        report_failure(reporter, "Standard input is standard output");
        return failed;
    }
    return report_filter(reporter, filter_standard_streams(run, run.rewrite_space));
}

Outcome read_and_rewrite(Run& run, Reporter& reporter, int argc, const char* const* argv,
                         Workspace& space) {
    if (argc <= 1) return help(Message::none);
    if (argc < 3) return help(Message::too_few_arguments);
    int switches_end = end_of_switches(argc, argv);
    int input = input_position(argc, argv, switches_end);
    if (Outcome outcome = read_arguments(run, argc, argv, input, switches_end);
        outcome.ends_run()) {
        return outcome;
    }
    run.tier_cap = processor_tier_cap();
    prepare_run(run);
    if (run.options.filter) return filter(run, reporter);
    reporter.dry_run = run.options.dry_run;
    reporter.quiet = run.options.quiet;
    if (run.options.diff) {
        start_diff(reporter);
    } else {
        start_progress(reporter);
    }
    space.taken.hashes.fill(0);
    space.taken.count = 0;
    Rewriting rewriting{run, reporter, space.taken,
                        Cancel{break_key_waiting, progress_read, &reporter}};
    // A dry run names each file from the names of those before it, and a list may come from a
    // pipe whose writer waits for each file's report before it names the next: such runs take
    // one file at a time.
    if (has_workers && !run.options.dry_run && argv[input][0] != '@') {
        rewriting.workers.set(start_pool(run, worker_count()));
    }
    if (space.batches && run.options.in_place && !run.options.dry_run &&
        rewriting.workers.get() == nullptr) {
        rewriting.batch = &space.batch;
        rewriting.batch_files = std::min(batch_room, platform::temporaries_waiting_at_once() + 1);
    }
    // Files a listing holds are counted ahead only for a status line.
    Selection selection{&rewriting, take_selected, reporter.progress.width > 0};
    Outcome outcome = expand_input_spec(argv[input], selection, rewriting.cancel,
                                        run.options.subfolders ? &space.walk : nullptr);
    if (Pool* pool = rewriting.workers.get()) {
        Outcome rest = pool_finish(*pool, pool_report(rewriting), outcome.stop == Stop::broken);
        return outcome.ends_run() ? outcome : rest;
    }
    if (outcome.stop == Stop::broken) {
        if (rewriting.batch != nullptr) drop_batch(space.batch);
        return outcome;
    }
    Outcome published = publish_batch(rewriting);
    return outcome.ends_run() ? outcome : published;
}

// Ends the run's report with its closing summary, or shows the help screen that the outcome asks
// for.
Ending end_of(Reporter& reporter, Outcome outcome) {
    erase_progress(reporter);
    Ending ending{outcome.stop};
    if (outcome.stop == Stop::none) report_summary(reporter);
    if (outcome.stop == Stop::help) {
        end_report_line(reporter);
        outcome.subject = shown(reporter.error_escapes, outcome.subject, reporter.subject);
        ending.help_message = outcome.message != Message::none;
        ending.help = show_help(outcome);
    }
    return ending;
}

// What an argument asks for instead of a run: the help screen, or the name and version.
enum class Asked { run, help, version };

// Before any "--"; /? where the system's own commands take it (Windows, MS-DOS).
Asked asked_for(int argc, const char* const* argv) {
    bool slash = platform::path_limits().system != platform::System::posix;
    for (int position = 1; position < argc; ++position) {
        std::string_view argument = argv[position];
        if (argument == "--") break;
        if (argument == "--help" || argument == "-h" || argument == "-?") return Asked::help;
        if (slash && argument == "/?") return Asked::help;
        if (argument == "--version") return Asked::version;
    }
    return Asked::run;
}

Ending run_asked(Run& run, Workspace& space, Reporter& reporter, int argc,
                 const char* const* argv) {
    Ending asked{};
    asked.asked = true;
    switch (asked_for(argc, argv)) {
    case Asked::help:
        asked.help = show_help(go_on);
        return asked;
    case Asked::version:
        show_version();
        return asked;
    case Asked::run:
        break;
    }
    reporter.escapes = platform::console_is_terminal();
    reporter.error_escapes = platform::errors_are_terminal();
    Ending ending = end_of(reporter, read_and_rewrite(run, reporter, argc, argv, space));
    // Under -d the report's last line is on standard error, which the console's finish leaves.
    if (reporter.diff) end_report_line(reporter);
    return ending;
}

}  // namespace

RunEnd run_program(Run& run, Workspace& space, int argc, const char* const* argv) {
    Reporter reporter;
    Ending ending = run_asked(run, space, reporter, argc, argv);
    platform::console_finish();
    ending.console_failed = platform::console_failed();
    return run_end(reporter, ending);
}

std::size_t worker_count() {
    std::size_t processors = std::min<std::size_t>(platform::processor_count(), most_workers);
    std::size_t count = std::min(processors, usual_workers);
    std::string_view jobs = platform::environment_value("QUILLO_JOBS");
    std::size_t asked = 0;
    for (char c : jobs) {
        if (c < '0' || c > '9' || asked > most_workers) return count;
        asked = asked * 10 + static_cast<std::size_t>(c - '0');
    }
    return asked > 0 ? std::min(processors, asked) : count;
}

bool break_key_waiting() { return platform::key_waiting() && platform::read_key() == 3; }

Tier processor_tier_cap() {
    return processor_tier_named(platform::environment_value("QUILLO_CPU"), Tier::vbmi2);
}

}  // namespace quillo
