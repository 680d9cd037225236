// The help screen and the character-code table: fixed texts written in a fixed order, and the
// two prompts that decide the exit status.
#include "driver/driver.h"
#include "include/console.h"

#ifndef QUILLO_VERSION
#error "QUILLO_VERSION comes from the build"
#endif

namespace quillo {
namespace {

constexpr std::array<const char*, 3> introduction = {
    "  Text search and replace program with the simplest of interfaces: ",
    "      quillo  old:new  stale:fresh  myfile.doc",
    "  replaces old or stale with new and fresh. Output file is myfile.do0",
};

constexpr std::array<const char*, 12> usage = {
    " Usage:   quillo [-w] [-i]  s1:r1  [s2:r2] ...   [@]infile  [-ofileout]",
    "      up to 15 pairs where each string pair must have one colon.",
    "    Options:",
    "      -w   replace when source is a word     -i   ignore case on search",
    "      -ofilename - names the output file",
    "      -o.xxx      - xxx is the extension of the output file.",
    "    If -o is not specified or causes a name conflict, the low order of the",
    "    output filename will contain a digit, making the filename unique.",
    "    The input file can be a list of filenames - @ precedes the filelist.",
    "    Use the numeric value for odd characters, eg replace colons with semicolon,",
    "    replace CRLF with LF, and change ctrl-z to space:",
    "            quillo   \\13\\10:\\10    \"\\26: \"   \\58:;    filename",
};

// The first five end their lines; the sixth is continued by the prompt.
constexpr std::array<const char*, 6> notice = {
    "    Quillo never writes an input file and never replaces an existing file.",
    "    In a POSIX shell, quote the arguments that hold \\ ; * ? or blanks:",
    "        quillo   '\\13\\10:\\10'   '\\26: '   '\\58:;'   filename",
    "    Patterns, list files, output names and exit statuses are explained",
    "    in the manual page (man quillo) and in the README.",
    "",
};

constexpr const char* prompt =
    "    >->->->    Display numeric/ASCII conversion table?   press: (y/N)    <-<-<-<";

// Rows 0 to 15 of the first screen; row r shows the codes r and 16 + r by name or as the raw
// byte, and is given the codes 32 + r, 48 + r, ... 112 + r (row 0 from 48, since it names 32).
constexpr std::array<const char*, 16> first_screen = {
    "\n0 - NUL,    16 - \x10,     32 -space, %d - %c,  %d - %c,  %d - %c,   %d - %c,  %d - %c",
    "\n1 - \x01,      17 - \x11,     %d - %c,    %d - %c,  %d - %c,  %d - %c,   %d - %c,  %d - %c",
    "\n2 - \x02,      18 - \x12,     %d - %c,    %d - %c,  %d - %c,  %d - %c,   %d - %c,  %d - %c",
    "\n3 - ctrl-c, 19 - \x13,     %d - %c,    %d - %c,  %d - %c,  %d - %c,   %d - %c,  %d - %c",
    "\n4 - \x04,      20 - \x14,     %d - %c,    %d - %c,  %d - %c,  %d - %c,  %d - %c,  %d - %c",
    "\n5 - \x05,      21 - \x15,     %d - %c,    %d - %c,  %d - %c,  %d - %c,  %d - %c,  %d - %c",
    "\n6 - \x06,      22 - \x16,     %d - %c,    %d - %c,  %d - %c,  %d - %c,  %d - %c,  %d - %c",
    "\n7 - BEL,    23 - \x17,     %d - %c,    %d - %c,  %d - %c,  %d - %c,  %d - %c,  %d - %c",
    "\n8 - BSpace, 24 - \x18,     %d - %c,    %d - %c,  %d - %c,  %d - %c,  %d - %c,  %d - %c",
    "\n9 - Tab,    25 - \x19,     %d - %c,    %d - %c,  %d - %c,  %d - %c,  %d - %c,  %d - %c",
    "\n10 - LFeed, 26 -ctrl-z, %d - %c,    %d - %c,  %d - %c,  %d - %c,  %d - %c,  %d - %c",
    "\n11 - Vtab,  27 - ESC,   %d - %c,    %d - %c,  %d - %c,  %d - %c,  %d - %c,  %d - %c",
    "\n12 - FFeed, 28 - \x1c,     %d - %c,    %d - %c,  %d - %c,  %d - %c,  %d - %c,  %d - %c",
    "\n13 - CRet,  29 - \x1d,     %d - %c,    %d - %c,  %d - %c,  %d - %c,  %d - %c,  %d - %c",
    "\n14 - \x0e,     30 - \x1e,     %d - %c,    %d - %c,  %d - %c,  %d - %c,  %d - %c,  %d - %c",
    "\n15 - \x0f,     31 - \x1f,     %d - %c,    %d - %c,  %d - %c,  %d - %c,  %d - %c,  %d - %c",
};

constexpr const char* second_screen_row =
    "\n%d - %c,   %d - %c,   %d - %c,  %d - %c,  %d - %c,  %d - %c,  %d - %c,  %d - %c";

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
    print("\n  more?   (y/N)");
    if (!user_says_yes()) return declined_status;
    for (int r = 0; r < 16; ++r) {
        print_row(second_screen_row,
                  {128 + r, 144 + r, 160 + r, 176 + r, 192 + r, 208 + r, 224 + r, 240 + r});
    }
    return 1;
}

int show_help_screen(std::string_view message) {
    print_line(message);
    print_line(help_banner);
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

const char* const help_banner =
    "Quillo,  Version " QUILLO_VERSION "   from the Quillo project; its README tells more";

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
    }
    return "";
}

int show_help(const Run& run, Message message) {
    std::array<char, candidate_room + 32> text;
    std::size_t length = format_text(text, message_format(message), {run.refused_name.data()});
    return show_help_screen({text.data(), length});
}

}  // namespace quillo
