// A small DOS program that runs one operation of the DOS backend per start and prints what it
// gave, for the tests in DOSBox:
//   PROBE ARGS ...          each argument in brackets
//   PROBE OPEN name         the outcome of opening for reading, and the file's length
//   PROBE COPY in out       in copied to a new file out, in pieces of 1100 bytes
//   PROBE CREATE name       the outcome of the exclusive create
//   PROBE DEL name          whether the file was deleted
//   PROBE MOVE from to      the outcome of the move to a new name
//   PROBE LIST spec         the listing, one name a line
//   PROBE COUNT spec        the listing's count, and whether it is in order
//   PROBE DRIVE             the current drive, and whether its free space can be told
//   PROBE KEYS              whether a key waits, then each key's code until the input ends
//   PROBE DIV a b           a / b and a % b of 64-bit numbers, signed and unsigned
//   PROBE EXIT n            ends with status n
#include <array>
#include <cstdint>
#include <string_view>

#include "platform/dos.h"
#include "platform/platform.h"

namespace platform {
// The backend's exclusive create (int 21h 5Bh), which the program reaches through its temporaries
// only; the probe tries it by itself.
Created create_new(const char* path, File like, File& file);
}  // namespace platform

namespace {

void say(std::string_view text) { platform::console_write(text); }

void say_number(std::uint64_t n, bool negative = false) {
    std::array<char, 21> digits;
    std::size_t at = digits.size();
    do {
        digits[--at] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n != 0);
    if (negative) say("-");
    say({digits.data() + at, digits.size() - at});
}

void say_signed(std::int64_t n) {
    auto u = static_cast<std::uint64_t>(n);
    say_number(n < 0 ? ~u + 1 : u, n < 0);
}

std::int64_t parse(std::string_view text) {
    bool negative = !text.empty() && text[0] == '-';
    if (negative) text.remove_prefix(1);
    std::uint64_t n = 0;
    for (char c : text) n = n * 10 + static_cast<std::uint64_t>(c - '0');
    return static_cast<std::int64_t>(negative ? ~n + 1 : n);
}

const char* opened_text(platform::Opened o) {
    return o == platform::Opened::opened           ? "opened"
           : o == platform::Opened::does_not_exist ? "does not exist"
                                                   : "failed";
}

const char* created_text(platform::Created c) {
    return c == platform::Created::created      ? "created"
           : c == platform::Created::name_taken ? "name taken"
                                                : "failed";
}

int open(const char* name) {
    platform::File file;
    platform::Opened o = platform::open_for_reading(name, file);
    say(opened_text(o));
    if (o == platform::Opened::opened) {
        say(" ");
        say_signed(platform::file_length(file));
        platform::close(file);
    }
    say("\n");
    return o == platform::Opened::opened ? 0 : 1;
}

std::array<unsigned char, 1100> piece;

int copy(const char* from, const char* to) {
    platform::File in, out;
    if (platform::open_for_reading(from, in) != platform::Opened::opened) return 1;
    platform::Created c = platform::create_new(to, in, out);
    say(created_text(c));
    say("\n");
    if (c != platform::Created::created) return 1;
    std::int64_t total = 0;
    for (;;) {
        std::int64_t n = platform::read(in, piece);
        if (n <= 0) break;
        if (platform::write(out, {piece.data(), static_cast<std::size_t>(n)}) != n) return 2;
        total += n;
    }
    bool closed = platform::close(out);
    platform::close(in);
    say_signed(total);
    say(closed ? " copied\n" : " not stored\n");
    return 0;
}

int create(const char* name) {
    platform::File file;
    platform::Created c = platform::create_new(name, platform::File{}, file);
    say(created_text(c));
    say("\n");
    if (c == platform::Created::created) {
        platform::write(file, {reinterpret_cast<const unsigned char*>("new"), 3});
        platform::close(file);
    }
    return 0;
}

int list(const char* spec, bool all) {
    std::int32_t count = platform::dos::list_directory(spec);
    bool ordered = true;
    platform::dos::ListedName name, last = "";
    for (std::int32_t i = 0; i < count; ++i) {
        platform::dos::listed_name(i, name);
        if (std::string_view(last) > std::string_view(name)) ordered = false;
        if (all) {
            say(name);
            say("\n");
        }
        for (std::size_t k = 0; k < sizeof name; ++k) last[k] = name[k];
    }
    if (!all) {
        say_signed(count);
        say(ordered ? " in order\n" : " out of order\n");
    }
    return 0;
}

int keys() {
    say(platform::key_waiting() ? "waiting\n" : "none waiting\n");
    for (int key; (key = platform::read_key()) != -1;) {
        say_number(static_cast<std::uint64_t>(key));
        say(" ");
    }
    say("end\n");
    return 0;
}

int divide(std::string_view a, std::string_view b) {
    std::int64_t x = parse(a), y = parse(b);
    say_signed(x / y);
    say(" ");
    say_signed(x % y);
    say(" ");
    say_number(static_cast<std::uint64_t>(x) / static_cast<std::uint64_t>(y));
    say(" ");
    say_number(static_cast<std::uint64_t>(x) % static_cast<std::uint64_t>(y));
    say("\n");
    return 0;
}

int run(int argc, char** argv) {
    std::string_view command = argc > 1 ? argv[1] : "";
    if (command == "ARGS") {
        for (int i = 2; i < argc; ++i) {
            say("[");
            say(argv[i]);
            say("]\n");
        }
        return 0;
    }
    if (command == "DRIVE") {
        int drive = platform::current_drive();
        say_number(static_cast<std::uint64_t>(drive));
        std::uint64_t space = platform::free_space(drive, "");
        say(space != UINT64_MAX && space > 0 ? " free space told\n" : " no free space\n");
        return 0;
    }
    if (command == "KEYS") return keys();
    if (argc < 3) return 255;
    if (command == "OPEN") return open(argv[2]);
    if (command == "CREATE") return create(argv[2]);
    if (command == "DEL") {
        say(platform::remove_file(argv[2]) ? "deleted\n" : "not deleted\n");
        return 0;
    }
    if (command == "LIST") return list(argv[2], true);
    if (command == "COUNT") return list(argv[2], false);
    if (command == "EXIT") return static_cast<int>(parse(argv[2]));
    if (argc < 4) return 255;
    if (command == "COPY") return copy(argv[2], argv[3]);
    if (command == "MOVE") {
        say(created_text(platform::dos::move_to_new_name(argv[2], argv[3])));
        say("\n");
        return 0;
    }
    if (command == "DIV") return divide(argv[2], argv[3]);
    return 255;
}

}  // namespace

int main(int argc, char** argv) {
    platform::start_run();
    int status = run(argc, argv);
    platform::console_flush();
    return status;
}
