// The Windows backend's console (the Win32 console API, built with mingw-w64): text on the
// console in its wide characters and into a pipe or a file as bytes, the console's width and
// colour, and keys only from the console.
#ifndef _WIN32
#error "platform/windows/ serves Windows only"
#endif

#include <windows.h>
// After windows.h, which it needs.
#include <conio.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <string>

#include "platform/cp437.h"
#include "platform/windows/internal.h"

namespace platform::windows {

bool is_console(DWORD which) {
    DWORD mode;
    return ::GetConsoleMode(::GetStdHandle(which), &mode) != 0;
}

std::string_view system_message(DWORD code, std::string& room) {
    room.clear();
    if (code == 0) return room;
    wchar_t* text = nullptr;
    DWORD n = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    if (n != 0) append_utf8({reinterpret_cast<const char16_t*>(text), n}, room);
    ::LocalFree(text);
    while (!room.empty() && (room.back() == '\n' || room.back() == '\r' || room.back() == ' ')) {
        room.pop_back();
    }
    return room;
}

bool reader_gone(DWORD code) {
    return code == ERROR_NO_DATA || code == ERROR_BROKEN_PIPE || code == ERROR_PIPE_NOT_CONNECTED;
}

namespace {

// Set by the first console write that failed, other than to a reader that went away: the run
// then ends with status 1, and the reason of a failed write to standard output is told.
bool console_broken = false;
DWORD output_error = 0;

ConsoleText console;

// Console text to standard output or standard error. A console is given characters: the UTF-8
// text as UTF-16, whatever the console's code page, a byte that is no UTF-8 as U+FFFD, and the
// start of a character that the next text completes kept until then. A pipe or a file gets the
// bytes as they stand. Line ends go out as CR LF either way.
struct ConsoleStream {
    DWORD which;
    std::string open;  // the start of a character held for the next text

    void write(std::string_view text) {
        HANDLE handle = ::GetStdHandle(which);
        if (!is_console(which)) {
            write_bytes(handle, text);
            return;
        }
        std::string bytes = open + std::string(text);
        std::size_t held = unfinished_character(bytes);
        open = bytes.substr(bytes.size() - held);
        write_characters(handle, std::string_view(bytes).substr(0, bytes.size() - held));
    }
    void finish() {
        if (!open.empty() && is_console(which)) write_characters(::GetStdHandle(which), open);
        open.clear();
    }

    void write_bytes(HANDLE handle, std::string_view text) const {
        std::string out;
        for (char c : text) {
            if (c == '\n') out += '\r';
            out += c;
        }
        if (Handle::write_all(handle, reinterpret_cast<const unsigned char*>(out.data()),
                              out.size())) {
            return;
        }
        DWORD code = ::GetLastError();
        if (reader_gone(code)) return;
        console_broken = true;
        if (which == STD_OUTPUT_HANDLE && output_error == 0) output_error = code;
    }
    static void write_characters(HANDLE handle, std::string_view text) {
        std::u16string wide;
        while (!text.empty()) {
            char32_t c = 0;
            std::size_t length = utf8_sequence(text, c);
            if (length == 0) {
                wide += u'\uFFFD';
                text.remove_prefix(1);
                continue;
            }
            if (c == '\n') wide += u'\r';
            append_utf16(text.substr(0, length), wide);
            text.remove_prefix(length);
        }
        // In pieces, as older consoles take at most about 64 KiB in one call.
        for (std::size_t at = 0; at < wide.size(); at += 8192) {
            DWORD piece = static_cast<DWORD>(std::min<std::size_t>(8192, wide.size() - at));
            DWORD written = 0;
            ::WriteConsoleW(handle, reinterpret_cast<const wchar_t*>(wide.data()) + at, piece,
                            &written, nullptr);
        }
    }
};

ConsoleStream standard_output{STD_OUTPUT_HANDLE, {}};
ConsoleStream standard_error{STD_ERROR_HANDLE, {}};

void write_console(std::string_view text) { standard_output.write(text); }

bool stdin_is_console() { return is_console(STD_INPUT_HANDLE); }

}  // namespace

}  // namespace platform::windows

namespace platform {
using namespace windows;

bool console_failed() { return console_broken; }

std::string_view console_output_failure() {
    static std::string reason;
    return system_message(output_error, reason);
}

void console_write(std::string_view text) {
    console.add(text, write_console);
}

void console_flush() {
    console.flush(write_console);
}

void console_show_codes(std::string_view codes, bool to_errors) {
    DWORD stream = to_errors ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE;
    if (!is_console(stream)) {
        if (to_errors) return console_error(codes);
        return console_write(codes);
    }
    // The console's wide-character output shows every glyph whatever its code page.
    console_flush();
    std::wstring glyphs;
    for (char code : codes) glyphs.push_back(cp437_glyphs[static_cast<unsigned char>(code)]);
    DWORD written = 0;
    ::WriteConsoleW(::GetStdHandle(stream), glyphs.data(), static_cast<DWORD>(glyphs.size()),
                    &written, nullptr);
    if (!to_errors) console.line_open = !codes.empty();
}

void console_error(std::string_view text) {
    console_flush();
    standard_error.write(text);
    standard_error.finish();
}

bool console_is_terminal() { return is_console(STD_OUTPUT_HANDLE); }

bool errors_are_terminal() { return is_console(STD_ERROR_HANDLE); }

bool console_takes_colour() {
    wchar_t no_colour[2];
    if (::GetEnvironmentVariableW(L"NO_COLOR", no_colour, 2) > 0) return false;
    HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (!is_console(STD_OUTPUT_HANDLE) || !::GetConsoleMode(out, &mode)) return false;
    return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
           ::SetConsoleMode(out, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

int status_line_width() {
    if (!is_console(STD_OUTPUT_HANDLE)) return 0;
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!::GetConsoleScreenBufferInfo(::GetStdHandle(STD_OUTPUT_HANDLE), &info)) return 80;
    int width = info.srWindow.Right - info.srWindow.Left + 1;
    return width > 0 ? width : 80;
}

std::string_view environment_value(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// The processors the process may run on, as its affinity mask tells them.
std::size_t processor_count() {
    DWORD_PTR process = 0, system = 0;
    if (!::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system)) return 1;
    return static_cast<std::size_t>(std::max(std::popcount(process), 1));
}

std::uint64_t clock_milliseconds() { return ::GetTickCount64(); }

void console_finish() {
    if (console.line_open) console_write("\n");
    console_flush();
    standard_output.finish();
}

bool key_waiting() { return break_flag || (stdin_is_console() && ::_kbhit() != 0); }

bool break_delivered() { return break_flag; }

int read_key() {
    console_flush();
    if (break_flag.exchange(false)) return 3;
    // Keys come from the user at the console only: input from a pipe or a file belongs to
    // whatever feeds it, and is left unread.
    // A prompt is answered only where the user sees it, with standard output on the console too.
    // (standard error too, where an error screen goes).
    if (!stdin_is_console() || !is_console(STD_OUTPUT_HANDLE) || !is_console(STD_ERROR_HANDLE)) {
        return -1;
    }
    // _getch reads raw: Ctrl-C comes as the code 3. A key without a character (a cursor or
    // function key) comes as 0 or 0xE0 with its scan code already waiting; that is dropped.
    int key = ::_getch();
    if ((key == 0 || key == 0xE0) && ::_kbhit() != 0) {
        ::_getch();
        return 0;
    }
    return key;
}

}  // namespace platform
