// The entry operation: argument checks, the input argument, the argument pass, and the one place
// that turns the outcome of the run into its closing summary or help screen and its status.
#include "driver/driver.h"
#include "include/console.h"
#include "replace/replace.h"
#include "select/select.h"

namespace quillo {
namespace {

// The last argument, or the one before it when the last begins with '-'.
int input_position(int argc, const char* const* argv) {
    int last = argc - 1;
    return argv[last][0] == '-' ? last - 1 : last;
}

Outcome read_switch(Run& run, const char* argument) {
    switch (upper(static_cast<unsigned char>(argument[1]))) {
    case 'I':
        run.options.ignore_case = true;
        return go_on;
    case 'O':
        run.options.output_given = true;
        run.options.output_text = argument + 2;
        return go_on;
    case 'W':
        run.options.word_rule = true;
        return go_on;
    default:
        return help(Message::option_not_recognized);
    }
}

// One pass from left to right; it stops at an empty argument, and the first error ends the run.
Outcome read_arguments(Run& run, int argc, const char* const* argv, int input) {
    for (int position = 1; position < argc && argv[position][0] != '\0'; ++position) {
        std::string_view argument = argv[position];
        Outcome outcome = go_on;
        if (argument[0] == '-') {
            outcome = read_switch(run, argv[position]);
        } else if (position == input) {
            continue;
        } else if (argument.find(':') != std::string_view::npos) {
            outcome = add_pair(run.pairs, argument);
        } else {
            outcome = help(Message::pair_without_colon);
        }
        if (outcome.ends_run()) return outcome;
    }
    return go_on;
}

Outcome read_and_rewrite(Run& run, int argc, const char* const* argv) {
    if (argc <= 1) return help(Message::none);
    if (argc < 3) return help(Message::too_few_arguments);
    int input = input_position(argc, argv);
    if (Outcome outcome = read_arguments(run, argc, argv, input); outcome.ends_run()) {
        return outcome;
    }
    if (run.options.ignore_case) fold_search_texts(run.pairs);
    return expand_input_spec(run, argv[input], rewrite_file);
}

// The closing summary of a run that went through, and its status.
int summarize(const Run& run) {
    if (run.counters.files_opened == 0) {
        print_line("\n *** No matching files ***  ");
    } else if (run.counters.files_changed == 0) {
        print_line("\n *** No file changes made ***  ");
    }
    return run.counters.file_failed ? 1 : 0;
}

RunEnd end_of(const Run& run, Outcome outcome) {
    switch (outcome.stop) {
    case Stop::none:
        return {summarize(run)};
    case Stop::help:
        return {show_help(run, outcome.message)};
    case Stop::failed:
        return {1};
    case Stop::broken:
        return {0, true};
    }
    return {1};
}

}  // namespace

RunEnd run_program(Run& run, int argc, const char* const* argv) {
    RunEnd end = end_of(run, read_and_rewrite(run, argc, argv));
    platform::console_finish();
    // Messages that could not be written leave the run unfinished for whoever reads them.
    if (platform::console_failed() && !end.by_break) end.status = 1;
    return end;
}

}  // namespace quillo
