// The help screen and the character-code table: fixed texts written in a fixed order, and the
// two prompts whose answers end the screen.
#include "driver/driver.h"
#include "driver/help_text.h"
#include "driver/console.h"

namespace quillo {
namespace {

using namespace help_text;

// Where the screen goes: standard output, or for an error screen, whole, where complaints go.
struct Screen {
    bool error = false;

    void put(std::string_view text) const {
        if (error) return platform::console_error(text);
        print(text);
    }
    void put_line(std::string_view text) const {
        put(text);
        put("\n");
    }
};

// Formats one row whose conversions are %d and %c pairs, each code given twice. A row begins
// with its line end; what follows stands for code-page characters, raw control codes included,
// which the console shows as such.
void print_row(Screen screen, const char* format, std::array<int, 8> codes) {
    std::array<char, 160> row;
    std::size_t length = format_text(
        row, format,
        {codes[0], codes[0], codes[1], codes[1], codes[2], codes[2], codes[3], codes[3], codes[4],
         codes[4], codes[5], codes[5], codes[6], codes[6], codes[7], codes[7]});
    if (length <= 1) return;
    screen.put({row.data(), 1});
    platform::console_show_codes({row.data() + 1, length - 1}, screen.error);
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

// How the screen ends for an answer that is not yes.
HelpEnd declined(Answer answer) {
    return answer == Answer::broken ? HelpEnd::broken : HelpEnd::declined;
}

// The two screens of the character-code table, with the prompt between them.
HelpEnd show_code_table(Screen screen) {
    for (int r = 0; r < 16; ++r) {
        if (r == 0) {
            print_row(screen, first_screen[0], {48, 64, 80, 96, 112});
        } else {
            print_row(screen, first_screen[r], {32 + r, 48 + r, 64 + r, 80 + r, 96 + r, 112 + r});
        }
    }
    screen.put(more_prompt);
    if (Answer answer = ask(); answer != Answer::yes) return declined(answer);
    for (int r = 0; r < 16; ++r) {
        print_row(screen, second_screen_row,
                  {128 + r, 144 + r, 160 + r, 176 + r, 192 + r, 208 + r, 224 + r, 240 + r});
    }
    return HelpEnd::table_shown;
}

const SystemHelp& system_help() {
    switch (platform::path_limits().system) {
    case platform::System::posix:
        break;
    case platform::System::windows:
        return windows_help;
    case platform::System::dos:
        return dos_help;
    }
    return posix_help;
}

// The screen, with the message of an error (empty for none) and its prompt. Where messages name
// the program, the first line of an error screen does.
HelpEnd show_help_screen(std::string_view message) {
    Screen screen{!message.empty()};
    const SystemHelp& system = system_help();
    if (screen.error) screen.put(message_prefix());
    screen.put_line(message);
    screen.put_line(banner);
    if (screen.error) {
        screen.put("\n ERROR:    ");
        screen.put(message);
    } else {
        for (const char* line : introduction) screen.put_line(line);
    }
    screen.put_line("");
    for (const char* line : usage) screen.put_line(line);
    screen.put_line(system.example);
    screen.put_line("");
    for (std::size_t i = 0; i + 1 < system.notice.size(); ++i) screen.put_line(system.notice[i]);
    screen.put(system.notice.back());
    screen.put(prompt);
    Answer answer = ask();
    HelpEnd end = answer == Answer::yes ? show_code_table(screen) : declined(answer);
    // The screen's last line is ended where it stands, as the run's end does for standard output.
    if (screen.error) screen.put("\n");
    return end;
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
    case Message::empty_argument:
        return "Empty argument %d";
    case Message::bare_backslash:
        return "Escape without a decimal code in %s (write \\92 for a backslash)";
    case Message::empty_search_text:
        return "Empty search text in %s";
    case Message::pair_is_a_file:
        return "%s is a file here; quote the file pattern, or write the pair's : as \\58";
    }
    return "";
}

HelpEnd show_help(const Outcome& outcome) {
    std::array<char, candidate_room + 160> text;
    FormatArgument subject(outcome.subject);
    subject.number = outcome.position;
    std::size_t length = format_text(text, message_format(outcome.message), {subject});
    if (!outcome.reason.empty()) {
        length += format_text(std::span(text).subspan(length), ": %s", {outcome.reason});
    }
    if (length > 0) length += format_text(std::span(text).subspan(length), "\n", {});
    return show_help_screen({text.data(), length});
}

void show_version() { print_line(version_line); }

}  // namespace quillo
