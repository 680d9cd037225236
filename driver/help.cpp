// The help screen and the character-code table: fixed texts written in a fixed order, and the
// two prompts that decide the exit status.
#include "driver/driver.h"
#include "driver/help_text.h"
#include "driver/console.h"

namespace quillo {
namespace {

using namespace help_text;

// Formats one row whose conversions are %d and %c pairs, each code given twice. A row begins
// with its line end; what follows stands for code-page characters, raw control codes included,
// which the console shows as such.
void print_row(const char* format, std::array<int, 8> codes) {
    std::array<char, 160> row;
    std::size_t length = format_text(
        row, format,
        {codes[0], codes[0], codes[1], codes[1], codes[2], codes[2], codes[3], codes[3], codes[4],
         codes[4], codes[5], codes[5], codes[6], codes[6], codes[7], codes[7]});
    if (length <= 1) return;
    print({row.data(), 1});
    platform::console_show_codes({row.data() + 1, length - 1});
}

// The answer at a prompt: y or Y; Ctrl-C, which ends the run as a break does elsewhere; or
// whatever else comes, no key at all included (standard input or output is no terminal, or
// standard input has ended).
enum class Answer { yes, no, broken };

Answer ask() {
    int key = platform::read_key();
    if (key == 3) return Answer::broken;
    return key == 'y' || key == 'Y' ? Answer::yes : Answer::no;
}

// The end of the run for an answer that is not yes.
RunEnd declined(Answer answer, int status) {
    return answer == Answer::broken ? RunEnd{0, true} : RunEnd{status};
}

// The two screens of the character-code table, with the prompt between them; gives
// `declined_status` when the user declines the second screen and 1 after it.
RunEnd show_code_table(int declined_status) {
    for (int r = 0; r < 16; ++r) {
        if (r == 0) {
            print_row(first_screen[0], {48, 64, 80, 96, 112});
        } else {
            print_row(first_screen[r], {32 + r, 48 + r, 64 + r, 80 + r, 96 + r, 112 + r});
        }
    }
    print(more_prompt);
    if (Answer answer = ask(); answer != Answer::yes) return declined(answer, declined_status);
    for (int r = 0; r < 16; ++r) {
        print_row(second_screen_row,
                  {128 + r, 144 + r, 160 + r, 176 + r, 192 + r, 208 + r, 224 + r, 240 + r});
    }
    return {1};
}

// Writes a piece of the screen: to standard output, or for an error screen to where complaints
// go.
void put(bool error, std::string_view text) {
    if (error) {
        platform::console_error(text);
    } else {
        print(text);
    }
}

void put_line(bool error, std::string_view text) {
    put(error, text);
    put(error, "\n");
}

// The screen, with the message of an error (empty for none) and its prompt; `declined_status`
// is the status when a prompt is declined.
RunEnd show_help_screen(std::string_view message, int declined_status) {
    bool error = !message.empty();
    put_line(error, message);
    put_line(error, banner);
    if (error) {
        put(error, "\n ERROR:    ");
        put(error, message);
    } else {
        for (const char* line : introduction) put_line(error, line);
    }
    put_line(error, "");
    for (const char* line : usage) put_line(error, line);
    put_line(error, platform::path_limits().quoted_examples ? quoted_example : dos_example);
    put_line(error, "");
    for (std::size_t i = 0; i + 1 < notice.size(); ++i) put_line(error, notice[i]);
    put(error, notice.back());
    put(error, prompt);
    Answer answer = ask();
    if (answer == Answer::yes) return show_code_table(declined_status);
    // The prompt's line is ended where it stands, as the run's end does for standard output.
    if (error) put(error, "\n");
    return declined(answer, declined_status);
}

}  // namespace

std::string_view message_format(Message message) {
    switch (message) {
    case Message::none:
        return "";
    case Message::option_not_recognized:
        return "Option not recognized: %s";
    case Message::pair_without_colon:
        return "Text pair without : in %s";
    case Message::too_few_arguments:
        return "Too few arguments";
    case Message::pairs_exceed_15:
        return "String pairs exceed 15: %s";
    case Message::text_too_long:
        return "Text longer than 32 bytes: %s";
    case Message::file_spec_too_long:
        return "File specification too long";
    case Message::could_not_open:
        return "Could not open %s";
    case Message::output_name_missing:
        return "No output name after -o";
    case Message::filter_takes_no_files:
        return "Standard input takes no -o, -b, -s, -n or -d";
    }
    return "";
}

RunEnd show_help(const Outcome& outcome) {
    std::array<char, candidate_room + 160> text;
    std::size_t length = format_text(text, message_format(outcome.message), {outcome.subject});
    if (!outcome.reason.empty()) {
        length += format_text(std::span(text).subspan(length), ": %s", {outcome.reason});
    }
    if (length > 0) length += format_text(std::span(text).subspan(length), "\n", {});
    // A screen shown for an error never ends with status 0: the run did not do its job.
    return show_help_screen({text.data(), length}, length > 0 ? 1 : 0);
}

RunEnd show_asked_help() {
    RunEnd end = show_help_screen("", 0);
    return end.by_break ? end : RunEnd{0};
}

void show_version() { print_line(version_line); }

}  // namespace quillo
