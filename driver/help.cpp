// The help screen and the character-code table: fixed texts written in a fixed order, and the
// two prompts that decide the exit status.
#include "driver/driver.h"
#include "driver/help_text.h"
#include "include/console.h"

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

// Reads one key: true for y or Y. Whatever else comes declines, and so does no key at all
// (standard input is no terminal, or it has ended).
bool user_says_yes() {
    int key = platform::read_key();
    return key == 'y' || key == 'Y';
}

// The two screens of the character-code table, with the prompt between them; gives
// `declined_status` when the user declines the second screen and 1 after it.
int show_code_table(int declined_status) {
    for (int r = 0; r < 16; ++r) {
        if (r == 0) {
            print_row(first_screen[0], {48, 64, 80, 96, 112});
        } else {
            print_row(first_screen[r], {32 + r, 48 + r, 64 + r, 80 + r, 96 + r, 112 + r});
        }
    }
    print(more_prompt);
    if (!user_says_yes()) return declined_status;
    for (int r = 0; r < 16; ++r) {
        print_row(second_screen_row,
                  {128 + r, 144 + r, 160 + r, 176 + r, 192 + r, 208 + r, 224 + r, 240 + r});
    }
    return 1;
}

int show_help_screen(std::string_view message) {
    print_line(message);
    print_line(banner);
    if (!message.empty()) {
        print("\n ERROR:    ");
        print(message);
    } else {
        for (const char* line : introduction) print_line(line);
    }
    print_line("");
    for (const char* line : usage) print_line(line);
    print_line("");
    for (std::size_t i = 0; i + 1 < notice.size(); ++i) print_line(notice[i]);
    print(notice.back());
    print(prompt);
    // A screen shown for an error never ends with status 0: the run did not do its job.
    int declined_status = message.empty() ? 0 : 1;
    if (!user_says_yes()) return declined_status;
    return show_code_table(declined_status);
}

}  // namespace

std::string_view message_format(Message message) {
    switch (message) {
    case Message::none:
        return "";
    case Message::option_not_recognized:
        return "Option not recognized\n";
    case Message::pair_without_colon:
        return "Text pair without :\n";
    case Message::too_few_arguments:
        return "Too few arguments\n";
    case Message::pairs_exceed_15:
        return "String pairs exceed 15\n";
    case Message::text_too_long:
        return "Text longer than 32 bytes\n";
    case Message::file_spec_too_long:
        return "File specification too long\n";
    case Message::could_not_open:
        return "Could not open %s\n";
    case Message::filter_takes_no_files:
        return "Standard input takes no -o, -b, -s or -n\n";
    }
    return "";
}

int show_help(const Outcome& outcome) {
    std::array<char, candidate_room + 32> text;
    std::size_t length = format_text(text, message_format(outcome.message), {outcome.subject});
    return show_help_screen({text.data(), length});
}

}  // namespace quillo
