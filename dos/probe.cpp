// A small DOS program that runs one operation of the DOS backend per start and prints what it
// gave, for the tests in DOSBox:
//   PROBE ARGS ...          each argument in brackets
//   PROBE LIMITS            the path limits
//   PROBE OPEN name         the outcome of opening for reading, and the file's length
//   PROBE STATE name        whether anything stands under the name
//   PROBE TEMP out [out2]   a temporary beside each output, holding "new"; its name with the
//                           digits shown as 'n', then the listing of its folder
//   PROBE BLOCKS in out k   in copied block by block (k bytes kept from each block for the
//                           next) into a temporary beside out, written in pieces of 1024 bytes,
//                           then moved to out; the temporary is removed when out is taken
//   PROBE MOVE from to      the outcome of the move to a new name
//   PROBE DEL name          whether the file was deleted
//   PROBE LIST spec         the listing, one name a line
//   PROBE COUNT spec        the listing's count, and whether it is in order
//   PROBE DRIVE             the current drive, and whether its free space can be told
//   PROBE KEYS              whether a key waits, then each key's code until the input ends
//   PROBE CODES             a line, then code bytes, then the console finished
//   PROBE BREAK out         a temporary beside out, then the end by a break
//   PROBE DIV a b           a / b and a % b of 64-bit numbers, signed and unsigned
//   PROBE EXIT n            ends with status n
//   PROBE HANDLES name      opens the file until DOS refuses one more
//   PROBE CLOSE             closes a handle that was never opened
//   PROBE CRITICAL          calls the critical-error handler as DOS does
//   PROBE TERMINAL name     whether standard output is a terminal while it is the file or
//                           device opened under the name
//   PROBE ROOM n spec       lists the folder with only n paragraphs of memory left free
//   PROBE WHY command ...   any of these, then the reason for the last failure
#include <array>
#include <cstdint>
#include <cstring>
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

// The reason of the latest failed call that a command made, for WHY.
platform::Reason latest = platform::Reason::none;

template <class T>
T noted(platform::Result<T> result) {
    if (result.reason != platform::Reason::none) latest = result.reason;
    return result.outcome;
}

const char* opened_text(platform::Opened o) {
    return o == platform::Opened::opened           ? "opened"
           : o == platform::Opened::does_not_exist ? "does not exist"
           : o == platform::Opened::not_a_file     ? "not a file"
                                                   : "failed";
}

const char* created_text(platform::Created c) {
    return c == platform::Created::created      ? "created"
           : c == platform::Created::name_taken ? "name taken"
                                                : "failed";
}

const char* moved_text(platform::Moved m) {
    return m == platform::Moved::moved        ? "moved"
           : m == platform::Moved::name_taken ? "name taken"
                                              : "failed";
}

const char* state_text(platform::NameState s) {
    return s == platform::NameState::free    ? "free"
           : s == platform::NameState::taken ? "taken"
                                             : "failed";
}

// The attributes DOS gives for the name (4300h), -1 when it gives none.
int attributes_of(const char* name) {
    std::uint16_t ax = 0x4300, cx = 0;
    bool failed;
    asm volatile("int $0x21" : "=@ccc"(failed), "+a"(ax), "=c"(cx) : "d"(name) : "memory");
    return failed ? -1 : cx;
}

int open(const char* name) {
    platform::File file;
    platform::Opened o = noted(platform::open_for_reading(name, file));
    say(opened_text(o));
    if (o == platform::Opened::opened) {
        say(" ");
        say_signed(platform::file_length(file));
        platform::close(file);
    }
    say("\n");
    return o == platform::Opened::opened ? 0 : 1;
}

int list(const char* spec, bool all) {
    std::int32_t count = platform::dos::list_directory(spec, 0);
    bool ordered = true;
    platform::dos::ListedName name, last = "";
    for (std::int32_t i = 0; i < count; ++i) {
        platform::dos::listed_name(0, i, name);
        if (std::string_view(last) > std::string_view(name)) ordered = false;
        if (all) {
            say(name);
            say("\n");
        }
        for (std::size_t k = 0; k < sizeof name; ++k) last[k] = name[k];
    }
    platform::dos::give_up_listing(0);
    if (!all) {
        say_signed(count);
        say(ordered ? " in order\n" : " out of order\n");
    }
    return 0;
}

std::array<std::array<char, 100>, 2> temporary;

// Shows a temporary's name with its digits as 'n', since they differ from run to run.
void say_temporary(const char* name) {
    std::array<char, 100> shown{};
    for (std::size_t i = 0; name[i] != '\0' && i + 1 < shown.size(); ++i) {
        shown[i] = name[i] >= '0' && name[i] <= '9' ? 'n' : name[i];
    }
    say(shown.data());
    say("\n");
}

int make_temporaries(int count, char** outputs) {
    for (int i = 0; i < count; ++i) {
        platform::File file;
        platform::Created c = noted(platform::create_temporary(outputs[i], {}, file, temporary[i]));
        say(created_text(c));
        say(" ");
        if (c != platform::Created::created) return 1;
        say_temporary(temporary[i].data());
        platform::write(file, {reinterpret_cast<const unsigned char*>("new"), 3});
        if (!noted(platform::close(file))) say("not stored\n");
    }
    if (count == 2 && std::string_view(temporary[0].data()) == temporary[1].data()) say("same\n");
    // The folder of the first, as a listing sees it.
    std::array<char, 104> spec{};
    std::size_t folder = platform::file_name_start(outputs[0]);
    std::memcpy(spec.data(), outputs[0], folder);
    std::memcpy(spec.data() + folder, "*.*", 4);
    return list(spec.data(), true);
}

// Copies `from` block by block, checking what each block lends, and writes the new bytes of
// each in pieces of 1024 bytes, as the engine stages its output.
int copy_blocks(const char* from, const char* to, std::size_t keep) {
    platform::File in, out;
    if (platform::open_for_reading(from, in) != platform::Opened::opened) return 1;
    if (platform::create_temporary(to, in, out, temporary[0]) != platform::Created::created) {
        return 1;
    }
    static std::array<unsigned char, platform::max_kept> tail;
    std::size_t blocks = 0, kept = 0, faults = 0;
    std::int64_t total = 0;
    for (platform::InputBlock b = platform::read_block(in, 0);;
         b = platform::read_block(in, keep)) {
        if (b.failed) return 2;
        ++blocks;
        if (b.size < kept || std::memcmp(b.bytes, tail.data(), kept) != 0) ++faults;
        if (!b.last && b.size < kept + 1024) ++faults;
        for (std::size_t at = kept; at < b.size; at += 1024) {
            std::size_t piece = b.size - at < 1024 ? b.size - at : 1024;
            if (platform::write(out, {b.bytes + at, piece}) != static_cast<std::int64_t>(piece)) {
                return 2;
            }
        }
        total += static_cast<std::int64_t>(b.size - kept);
        if (b.last) break;
        kept = keep < b.size ? keep : b.size;
        if (kept > platform::max_kept) kept = platform::max_kept;
        std::memcpy(tail.data(), b.bytes + b.size - kept, kept);
    }
    bool stored = platform::close(out);
    platform::close(in);
    say_signed(total);
    say(stored ? " bytes stored, " : " bytes not stored, ");
    say(blocks > 2 ? "several blocks" : blocks == 2 ? "two blocks" : "one block");
    say(faults == 0 ? ", kept bytes right\n" : ", kept bytes wrong\n");
    platform::Moved m = platform::move_to_new_name(temporary[0].data(), to);
    say(moved_text(m));
    if (m == platform::Moved::moved) {
        say((attributes_of(to) & 0x02) != 0 ? ", hidden" : ", not hidden");
    } else if (!platform::remove_file(temporary[0].data())) {
        say(", temporary left");
    }
    say("\n");
    return 0;
}

int codes() {
    say("codes:\n");
    platform::console_show_codes(std::string_view("\x01\n\r\x1a\x7f\xfe\0", 7), false);
    platform::console_finish();
    return 0;
}

[[noreturn]] void end_by_break(char* output) {
    platform::File file;
    platform::Created c = platform::create_temporary(output, {}, file, temporary[0]);
    say(created_text(c));
    say("\n");
    platform::write(file, {reinterpret_cast<const unsigned char*>("part"), 4});
    platform::console_finish();
    platform::end_by_break(0);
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

int limits() {
    platform::PathLimits l = platform::path_limits();
    for (std::size_t n : {l.file_spec, l.input_path, l.output_name, l.list_line}) {
        say_number(n);
        say(" ");
    }
    say(l.list_in_pieces ? "in pieces" : "whole");
    say(l.name_rules == platform::NameRules::fields ? ", star ends its field\n" : "\n");
    return 0;
}

int handles(const char* name) {
    platform::File file;
    while (noted(platform::open_for_reading(name, file)) == platform::Opened::opened) {
    }
    say("refused\n");
    return 0;
}

// Takes the largest free block of memory but `left` paragraphs, then lists the folder.
// Two listings open at once, stepped in turn, each entry shown as "1 NAME" or "2 NAME"; a third
// search while every other slot is held by a walk's folder is told first.
int two_listings(const char* first_spec, const char* second_spec) {
    platform::FindRecord first, second, third;
    bool more_first = platform::find_first(first_spec, first);
    bool more_second = platform::find_first(second_spec, second);
    // The first specification's folder, without its "*.*".
    char folder_path[80] = {};
    for (std::size_t i = 0; first_spec[i] != '\0' && first_spec[i] != '*' && i + 1 < 80; ++i) {
        folder_path[i] = first_spec[i];
    }
    platform::Folder folders[platform::dos::listing_slots];
    int held = 0;
    while (held < platform::dos::listing_slots &&
           platform::open_folder(folder_path, folders[held]) == platform::FolderOpened::opened) {
        ++held;
    }
    if (!platform::find_first(first_spec, third) && third.failed) {
        say("third: ");
        say(platform::reason_text(third.reason));
        say("\n");
    }
    while (held > 0) platform::close_folder(folders[--held]);
    while (more_first || more_second) {
        if (more_first) {
            say("1 ");
            say(first.view());
            say("\n");
            more_first = platform::find_next(first);
        }
        if (more_second) {
            say("2 ");
            say(second.view());
            say("\n");
            more_second = platform::find_next(second);
        }
    }
    return 0;
}

int room(std::uint16_t left, const char* spec) {
    std::uint16_t ax = 0x4800, bx = 0xFFFF;
    asm volatile("int $0x21" : "+a"(ax), "+b"(bx) : : "cc", "memory");
    ax = 0x4800;
    bx = static_cast<std::uint16_t>(bx - left);
    asm volatile("int $0x21" : "+a"(ax), "+b"(bx) : : "cc", "memory");
    platform::FindRecord record;
    std::int32_t count = 0;
    for (bool found = platform::find_first(spec, record); found;
         found = platform::find_next(record)) {
        ++count;
    }
    if (record.failed) latest = record.reason;
    say(record.failed ? "failed\n" : "listed ");
    if (!record.failed) {
        say_signed(count);
        say("\n");
    }
    return 0;
}

// The DOS call with these registers (bx and cx taken and given back); the carry clear.
bool call(std::uint16_t ax, std::uint16_t& bx, std::uint16_t cx = 0, const void* dx = nullptr) {
    bool failed;
    asm volatile("int $0x21" : "=@ccc"(failed), "+a"(ax), "+b"(bx), "+c"(cx) : "d"(dx) : "memory");
    if (!failed) bx = ax;
    return !failed;
}

extern "C" volatile std::uint16_t dos_critical_error;

// Calls the critical-error handler as DOS would for a write-protected disk (code 0 in DI), with
// DS naming another segment: it must answer "fail" and note the code in the program's data.
int critical() {
    std::uint16_t ax = 0x1A00, di = 0x7700, bx = 0x1234;
    asm volatile("pushw %%ds\n\tpushw $0x40\n\tpopw %%ds\n\tint $0x24\n\tpopw %%ds"
                 : "+a"(ax), "+D"(di), "+b"(bx)
                 :
                 : "memory");
    say((ax & 0xFF) == 3 ? "fail" : "no fail");
    say(di == 0x7700 && bx == 0x1234 ? ", registers kept" : ", registers changed");
    // The code in the low byte, 1 in the high byte.
    say(dos_critical_error == 0x0100 ? ", write protection noted\n" : ", nothing noted\n");
    return 0;
}

int terminal(const char* name) {
    std::uint16_t saved = 1, opened = 0;
    if (!call(0x4500, saved)) return 1;  // a second handle for standard output
    if (!call(0x3D01, opened, 0, name)) return 1;
    std::uint16_t out = opened;
    call(0x4600, out, 1);  // handle 1 names the file or device
    bool is_terminal = platform::console_is_terminal();
    out = saved;
    call(0x4600, out, 1);
    call(0x3E00, opened);
    call(0x3E00, saved);
    say(is_terminal ? "terminal\n" : "no terminal\n");
    return 0;
}

int run(int argc, char** argv) {
    std::string_view command = argc > 1 ? argv[1] : "";
    if (command == "WHY") {
        int status = run(argc - 1, argv + 1);
        say("why: ");
        say(platform::reason_text(latest));
        say("\n");
        return status;
    }
    if (command == "CRITICAL") return critical();
    if (command == "CLOSE") {
        say(noted(platform::close(platform::File{100})) ? "closed\n" : "not closed\n");
        return 0;
    }
    if (command == "ARGS") {
        for (int i = 2; i < argc; ++i) {
            say("[");
            say(argv[i]);
            say("]\n");
        }
        return 0;
    }
    if (command == "LIMITS") return limits();
    if (command == "DRIVE") {
        int drive = platform::dos::current_drive();
        say_number(static_cast<std::uint64_t>(drive));
        std::uint64_t space = platform::free_space("");
        say(space != UINT64_MAX && space > 0 ? " free space told\n" : " no free space\n");
        return 0;
    }
    if (command == "KEYS") return keys();
    if (command == "CODES") return codes();
    if (argc < 3) return 255;
    if (command == "OPEN") return open(argv[2]);
    if (command == "TERMINAL") return terminal(argv[2]);
    if (command == "STATE") {
        say(state_text(noted(platform::name_state(argv[2]))));
        say("\n");
        return 0;
    }
    if (command == "TEMP") return make_temporaries(argc > 3 ? 2 : 1, argv + 2);
    if (command == "BREAK") end_by_break(argv[2]);
    if (command == "DEL") {
        say(noted(platform::remove_file(argv[2])) ? "deleted\n" : "not deleted\n");
        return 0;
    }
    if (command == "LIST") return list(argv[2], true);
    if (command == "COUNT") return list(argv[2], false);
    if (command == "EXIT") return static_cast<int>(parse(argv[2]));
    if (command == "HANDLES") return handles(argv[2]);
    if (argc < 4) return 255;
    if (command == "MOVE") {
        say(moved_text(noted(platform::move_to_new_name(argv[2], argv[3]))));
        say("\n");
        return 0;
    }
    if (command == "DIV") return divide(argv[2], argv[3]);
    if (command == "TWO") return two_listings(argv[2], argv[3]);
    if (command == "ROOM") return room(static_cast<std::uint16_t>(parse(argv[2])), argv[3]);
    if (argc < 5) return 255;
    if (command == "BLOCKS")
        return copy_blocks(argv[2], argv[3], static_cast<std::size_t>(parse(argv[4])));
    return 255;
}

}  // namespace

int main(int argc, char** argv) {
    platform::start_run();
    int status = run(argc, argv);
    platform::console_flush();
    return status;
}
