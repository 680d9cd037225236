// The fixed texts of the help screen and of the character-code table, as flat data in the order
// they are shown; the tests build the screens a user must see from them.
#pragma once

#include <array>

#ifndef QUILLO_VERSION
#error "QUILLO_VERSION comes from the build"
#endif

namespace quillo::help_text {

inline constexpr const char* banner =
    "Quillo,  Version " QUILLO_VERSION "   from the Quillo project; its README tells more";

inline constexpr const char* version_line = "quillo " QUILLO_VERSION;

inline constexpr std::array<const char*, 3> introduction = {
    "  Text search and replace program with the simplest of interfaces: ",
    "      quillo  old:new  stale:fresh  myfile.doc",
    "  replaces old or stale with new and fresh. Output file is myfile.do0",
};

// The usage lines; the example follows in the form of the system's shell.
inline constexpr std::array<const char*, 13> usage = {
    " Usage:   quillo [-w] [-i]  s1:r1  [s2:r2] ...   [@]infile  [-ofileout]",
    "      up to 15 pairs where each string pair must have one colon.",
    "    Options:",
    "      -w   replace when source is a word     -i   ignore case on search",
    "      -ofilename - names the output file",
    "      -o.xxx      - xxx is the extension of the output file.",
    "      -b in place, backed up  -n dry run  -s subfolders  - as infile: a filter",
    "      -d the changes as a diff for patch -p1   -q quiet: changed files, a total",
    "    If -o is not specified or causes a name conflict, the low order of the",
    "    output filename will contain a digit, making the filename unique.",
    "    The input file can be a list of filenames - @ precedes the filelist.",
    "    Use the numeric value for odd characters, eg replace colons with semicolon,",
    "    replace CRLF with LF, and change ctrl-z to space:",
};

// What the screen says of the system it runs on: the example as its shell takes it, and the
// notice, whose first three lines end their lines while the fourth is continued by the prompt.
// With an error's line above it, the screen fills the 25 lines of the DOS console.
struct SystemHelp {
    const char* example;
    std::array<const char*, 4> notice;
};

inline constexpr SystemHelp posix_help = {
    "            quillo   '\\13\\10:\\10'   '\\26: '   '\\58:;'   filename",
    {
        "    Quillo writes an input file only under -b, and never replaces another file.",
        "    Quote pairs and file patterns: the shell changes \\ ; * ? and blanks.",
        "    -iw is -i -w; -- ends the switches; @- reads stdin; more: man quillo",
        "",
    },
};

inline constexpr SystemHelp windows_help = {
    "            quillo   \"\\13\\10:\\10\"   \"\\26: \"   \"\\58:;\"   filename",
    {
        "    Quillo writes an input file only under -b, and never replaces another file.",
        "    At the command prompt, quote an argument that holds blanks, & | < > or ^.",
        "    -iw is -i -w; -- ends the switches; @- reads stdin; this screen: quillo /?",
        "",
    },
};

inline constexpr SystemHelp dos_help = {
    "            quillo   \\13\\10:\\10    \"\\26: \"   \\58:;    filename",
    {
        "    Quillo writes an input file only under -b, and never replaces another file.",
        "    Put an argument that holds blanks in double quotes, as shown above.",
        "    -iw is -i -w; -- ends the switches; this screen: quillo /?",
        "",
    },
};

inline constexpr const char* prompt =
    "    >->->->    Display numeric/ASCII conversion table?   press: (y/N)    <-<-<-<";

// Rows 0 to 15 of the first screen; row r shows the codes r and 16 + r by name or as the raw
// byte, and is given the codes 32 + r, 48 + r, ... 112 + r (row 0 from 48, since it names 32).
inline constexpr std::array<const char*, 16> first_screen = {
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

inline constexpr const char* second_screen_row =
    "\n%d - %c,   %d - %c,   %d - %c,  %d - %c,  %d - %c,  %d - %c,  %d - %c,  %d - %c";

inline constexpr const char* more_prompt = "\n  more?   (y/N)";

}  // namespace quillo::help_text
