// Console output in the reporter's own terms: text as it stands, whole lines, and a small
// formatter of our own for the few forms that the messages use.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>

#include "platform/platform.h"

namespace quillo {

inline void print(std::string_view text) { platform::console_write(text); }

// What begins each message line on standard error: the program's name, as the system's own tools
// write theirs (POSIX, Windows); nothing on MS-DOS, whose messages stand alone.
inline std::string_view message_prefix() {
    return platform::path_limits().system == platform::System::dos ? "" : "quillo: ";
}

inline void print_line(std::string_view text) {
    platform::console_write(text);
    platform::console_write("\n");
}

// One argument of a format: a text for %s, or a number for %d (in decimal) and %c (as the byte
// of that value).
struct FormatArgument {
    std::string_view text;
    std::int64_t number = 0;

    FormatArgument(std::string_view t) : text(t) {}
    FormatArgument(const char* t) : text(t) {}
    FormatArgument(std::int64_t n) : number(n) {}
    FormatArgument(int n) : number(n) {}
};

// The decimal digits of n, with a '-' before them when it is negative, at the end of `room`.
inline std::string_view decimal(std::int64_t n, std::array<char, 21>& room) {
    std::uint64_t rest = n < 0 ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
    std::size_t at = room.size();
    do {
        room[--at] = static_cast<char>('0' + rest % 10);
        rest /= 10;
    } while (rest != 0);
    if (n < 0) room[--at] = '-';
    return {room.data() + at, room.size() - at};
}

// Gives the text of `format` to `put` piece by piece, each %s, %d and %c replaced by the next
// argument and %% by '%'; a directive without an argument left shows nothing.
template <class Put>
void format_pieces(Put put, std::string_view format,
                   std::initializer_list<FormatArgument> arguments) {
    const FormatArgument* next = arguments.begin();
    std::size_t from = 0;
    for (std::size_t at = format.find('%'); at != std::string_view::npos && at + 1 < format.size();
         at = format.find('%', from)) {
        put(std::string_view(format.data() + from, at - from));
        char directive = format[at + 1];
        from = at + 2;
        if (directive == '%') {
            put("%");
            continue;
        }
        if (next == arguments.end()) continue;
        const FormatArgument& argument = *next++;
        std::array<char, 21> room;
        if (directive == 's') put(argument.text);
        if (directive == 'd') put(decimal(argument.number, room));
        if (directive == 'c') {
            room[0] = static_cast<char>(argument.number);
            put(std::string_view(room.data(), 1));
        }
    }
    put(std::string_view(format.data() + from, format.size() - from));
}

// Writes the formatted text to the console.
inline void print_format(std::string_view format, std::initializer_list<FormatArgument> arguments) {
    format_pieces(print, format, arguments);
}

// Formats into `into` and gives the length of the text; what does not fit is cut.
inline std::size_t format_text(std::span<char> into, std::string_view format,
                               std::initializer_list<FormatArgument> arguments) {
    std::size_t length = 0;
    format_pieces(
        [&](std::string_view piece) {
            for (char c : piece) {
                if (length < into.size()) into[length++] = c;
            }
        },
        format, arguments);
    return length;
}

}  // namespace quillo
