// The help screen and the character-code table as a user must see them, written out here on
// their own so that the program's texts are checked against them byte for byte.
#pragma once

#include <array>
#include <cstdio>
#include <string>
#include <string_view>

namespace quillo::test {

inline constexpr std::string_view help_prompt =
    "    >->->->    Display numeric/ASCII conversion table?   press: (y/N)    <-<-<-<";
inline constexpr std::string_view more_prompt = "\n  more?   (y/N)";

// The screen up to and including the first prompt, for a message (empty for the plain screen).
inline std::string expected_help_screen(std::string_view message) {
    std::string s(message);
    s += "\n";
    s += "Quillo,  Version 1.2   from the Quillo project; its README tells more\n";
    if (message.empty()) {
        s += "  Text search and replace program with the simplest of interfaces: \n"
             "      quillo  old:new  stale:fresh  myfile.doc\n"
             "  replaces old or stale with new and fresh. Output file is myfile.do0\n";
    } else {
        s += "\n ERROR:    ";
        s += message;
    }
    s += "\n"
         " Usage:   quillo [-w] [-i]  s1:r1  [s2:r2] ...   [@]infile  [-ofileout]\n"
         "      up to 15 pairs where each string pair must have one colon.\n"
         "    Options:\n"
         "      -w   replace when source is a word     -i   ignore case on search\n"
         "      -ofilename - names the output file\n"
         "      -o.xxx      - xxx is the extension of the output file.\n"
         "    If -o is not specified or causes a name conflict, the low order of the\n"
         "    output filename will contain a digit, making the filename unique.\n"
         "    The input file can be a list of filenames - @ precedes the filelist.\n"
         "    Use the numeric value for odd characters, eg replace colons with semicolon,\n"
         "    replace CRLF with LF, and change ctrl-z to space:\n"
         R"(            quillo   \13\10:\10    "\26: "   \58:;    filename)"
         "\n\n"
         "    Quillo never writes an input file and never replaces an existing file.\n"
         "    In a POSIX shell, quote the arguments that hold \\ ; * ? or blanks:\n"
         R"(        quillo   '\13\10:\10'   '\26: '   '\58:;'   filename)"
         "\n"
         "    Patterns, list files, output names and exit statuses are explained\n"
         "    in the manual page (man quillo) and in the README.\n";
    s += help_prompt;
    return s;
}

// Rows 0 to 15 of the first screen as formats, each %d and %c taking the same code.
inline constexpr std::array<std::string_view, 16> first_screen_rows = {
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
