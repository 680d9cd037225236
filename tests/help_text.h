// The help screen and the character-code table as a user must see them: the program's own fixed
// texts, arranged and filled in here on their own, so that the screens are checked byte for byte.
#pragma once

#include <array>
#include <cstdio>
#include <string>
#include <string_view>

#include "driver/help_text.h"
#include "platform/platform.h"

namespace quillo::test {

inline constexpr std::string_view help_prompt = help_text::prompt;
inline constexpr std::string_view more_prompt = help_text::more_prompt;

// The screen up to and including the first prompt, for a message (empty for the plain screen):
// the message (after the program's name, where the system's messages name it), the banner, the
// error line or the introduction, the usage with its example as the system's shell takes it and
// the notice, each line ended, and the prompt after the notice's last line.
inline std::string expected_help_screen(std::string_view message,
                                        platform::System system = platform::System::posix) {
    const help_text::SystemHelp& own = system == platform::System::windows ? help_text::windows_help
                                       : system == platform::System::dos   ? help_text::dos_help
                                                                           : help_text::posix_help;
    std::string s = message.empty() || system == platform::System::dos ? "" : "quillo: ";
    s += message;
    s += "\n";
    s += help_text::banner;
    s += "\n";
    if (message.empty()) {
        for (const char* line : help_text::introduction) s += std::string(line) + "\n";
    } else {
        s += "\n ERROR:    ";
        s += message;
    }
    s += "\n";
    for (const char* line : help_text::usage) s += std::string(line) + "\n";
    s += std::string(own.example) + "\n";
    s += "\n";
    for (const char* line : own.notice) s += std::string(line) + "\n";
    s.pop_back();  // the last notice line is continued by the prompt
    s += help_prompt;
    return s;
}

// Rows 0 to 15 of the first screen as formats, each %d and %c taking the same code.
inline constexpr const auto& first_screen_rows = help_text::first_screen;

// Fills the format's conversions in order: each "%d" with the next code in decimal, the "%c"
// after it with that code's byte.
inline std::string fill_row(std::string_view format, int first_code, int step) {
    std::string row;
    int code = first_code;
    for (std::size_t at = 0; at < format.size(); ++at) {
        if (format[at] != '%') {
            row += format[at];
            continue;
        }
        char conversion = format[++at];
        if (conversion == 'd') {
            row += std::to_string(code);
        } else {
            row += static_cast<char>(code);
            code += step;
        }
    }
    return row;
}

// Codes 0 to 127 in eight columns of sixteen; the codes from 33 on are filled in.
inline std::string expected_first_screen() {
    std::string s;
    for (int r = 0; r < 16; ++r) s += fill_row(first_screen_rows[r], r == 0 ? 48 : 32 + r, 16);
    return s;
}

// Codes 128 to 255 in eight columns of sixteen, each as its number and its raw byte.
inline std::string expected_second_screen() {
    std::string s;
    for (int r = 0; r < 16; ++r) {
        s += "\n";
        for (int column = 0; column < 8; ++column) {
            int code = 128 + 16 * column + r;
            s += std::to_string(code) + " - " + static_cast<char>(code);
            if (column < 7) s += column < 2 ? ",   " : ",  ";
        }
    }
    return s;
}

inline std::string expected_whole_help(std::string_view message) {
    return expected_help_screen(message) + expected_first_screen() + std::string(more_prompt) +
           expected_second_screen();
}

}  // namespace quillo::test
