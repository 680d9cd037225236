// The entry operation: argument checks, the input argument, the argument pass, the closing
// summary and the one place where the run's end is caught.
#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "driver/driver.h"
#include "replace/replace.h"
#include "select/select.h"

namespace quillo {

void print(std::string_view text) { platform::console_write(text); }

void print_line(std::string_view text) {
    platform::console_write(text);
    platform::console_write("\n");
}

void printf_console(const char* format, ...) {
    std::array<char, path_room + 1024> buffer;
    std::va_list args;
    va_start(args, format);
    int length = std::vsnprintf(buffer.data(), buffer.size(), format, args);
    va_end(args);
    if (length < 0) return;
    // %c may place a zero byte in the text, so the length comes from vsnprintf, not from a NUL.
    auto size = std::min<std::size_t>(static_cast<std::size_t>(length), buffer.size() - 1);
    platform::console_write({buffer.data(), size});
}

namespace {

// The last argument, or the one before it when the last begins with '-'.
int input_position(int argc, const char* const* argv) {
    int last = argc - 1;
    return argv[last][0] == '-' ? last - 1 : last;
}

void read_switch(Run& run, const char* argument) {
    switch (upper(static_cast<unsigned char>(argument[1]))) {
    case 'I':
        run.options.ignore_case = true;
        return;
    case 'O':
        run.options.output_given = true;
        run.options.output_text = argument + 2;
        return;
    case 'W':
        run.options.word_rule = true;
        return;
    default:
        show_help_and_exit("Option not recognized\n");
    }
}

// One pass from left to right; it stops at an empty argument, and the first error ends the run.
void read_arguments(Run& run, int argc, const char* const* argv, int input) {
    for (int position = 1; position < argc && argv[position][0] != '\0'; ++position) {
        std::string_view argument = argv[position];
        if (argument[0] == '-') {
            read_switch(run, argv[position]);
        } else if (position == input) {
            continue;
        } else if (argument.find(':') != std::string_view::npos) {
            add_pair(run, argument);
        } else {
            show_help_and_exit("Text pair without :\n");
        }
    }
}

int run_whole(Run& run, int argc, const char* const* argv) {
    if (argc <= 1) show_help_and_exit("");
    if (argc < 3) show_help_and_exit("Too few arguments\n");
    int input = input_position(argc, argv);
    read_arguments(run, argc, argv, input);
    build_first_byte_index(run);
    expand_input_spec(run, argv[input]);
    if (run.counters.files_opened == 0) {
        print_line("\n *** No matching files ***  ");
    } else if (run.counters.files_changed == 0) {
        print_line("\n *** No file changes made ***  ");
    }
    return run.counters.file_failed ? 1 : 0;
}

}  // namespace

RunEnd run_program(Run& run, int argc, const char* const* argv) {
    RunEnd end{0};
    try {
        end.status = run_whole(run, argc, argv);
    } catch (const RunEnd& caught) {
        end = caught;
    }
    platform::console_finish();
    return end;
}

}  // namespace quillo
