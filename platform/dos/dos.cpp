// The platform services on MS-DOS 3.3 and later (and DOSBox), through int 21h, for the 16-bit
// build: no C library, files by DOS handles, inputs lent in small blocks read ahead, outputs
// written behind, listings in conventional memory above the program, Ctrl-C noted by our own
// int 23h handler. The backend is one translation unit, its parts included below by concern:
// its code has to fit the program's 64 KiB segment beside the core, and the helpers here, each
// called from several parts, cost 400 bytes more as calls between separate files. This file
// holds what the parts share: the int 21h call, the reason of the latest failure, the input's
// and the output's blocks, the temporary being written and the console's text.
#include "platform/dos.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "platform/platform.h"

extern "C" {
// From dos/start.S.
extern volatile unsigned char dos_break_flag;
extern volatile std::uint16_t dos_critical_error;  // 0x100 and its code, once one failed a call
void dos_break_handler();
void dos_critical_error_handler();
}

namespace platform {
namespace {

// The registers of one int 21h call; false when DOS reports an error (carry set), AX then
// holding its code.
struct Registers {
    std::uint16_t ax = 0, bx = 0, cx = 0, dx = 0, si = 0, di = 0;
};

// The DOS error code of the last call that failed, given with its result. An
// operation that probes further after a failure puts back the code of the failure it reports.
std::uint16_t last_error = 0;

// Codes of our own, for failures that DOS itself does not report as such.
constexpr std::uint16_t disk_full = 0x27,  // a write took fewer bytes than it was given
    critical_errors = 0x13,                // the codes of the critical errors follow from here
    not_a_dos_name = 0xF0,                 // longer than 8.3: DOS would cut it without a word
    path_too_long = 0xF1,
                        too_many_listings = 0xF2,  // every slot for a listing is held
    undone_in_part = 0xF3;                         // a failure whose undoing failed too: undo_text
static_assert(no_listing_free == static_cast<Reason>(too_many_listings));

[[gnu::noinline]] bool dos_call(Registers& r) {
    bool failed;
    dos_critical_error = 0;
    asm volatile("int $0x21"
                 : "=@ccc"(failed), "+a"(r.ax), "+b"(r.bx), "+c"(r.cx), "+d"(r.dx), "+S"(r.si),
                   "+D"(r.di)
                 :
                 : "memory");
    if (failed) {
        std::uint16_t critical = dos_critical_error;
        last_error = critical != 0 ? critical_errors + (critical & 0xFF) : r.ax;
    }
    return !failed;
}

bool fail_with(std::uint16_t code) {
    last_error = code;
    return false;
}

// The outcome with the latest error where it is a failure.
template <class T>
Result<T> told(T outcome) {
    return {outcome, succeeded(outcome) ? Reason::none : static_cast<Reason>(last_error)};
}

// The near address of data in our segment, as DOS takes it in DX and friends.
std::uint16_t near(const void* p) {
    return static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(p));
}

// DOS handles 0 to 4 are the standard ones; a File holds the handle plus one, so that 0 stays
// "no file".
std::uint16_t handle_of(File file) { return static_cast<std::uint16_t>(file.id - 1); }
File file_of(std::uint16_t handle) { return File{static_cast<std::int32_t>(handle) + 1}; }

constexpr std::uint16_t file_not_found = 2, path_not_found = 3, not_enough_memory = 8,
                        no_more_files = 18, file_exists = 80;
constexpr std::uint16_t read_only_attribute = 0x01, hidden_attribute = 0x02,
                        system_attribute = 0x04, volume_attribute = 0x08,
                        directory_attribute = 0x10, archive_attribute = 0x20;

bool write_handle(std::uint16_t handle, const void* bytes, std::size_t count, std::size_t& taken) {
    Registers r;
    r.ax = 0x4000;
    r.bx = handle;
    r.cx = static_cast<std::uint16_t>(count);
    r.dx = near(bytes);
    bool ok = dos_call(r);
    taken = ok ? r.ax : 0;
    return ok;
}

// Writes the bytes in pieces that 40h takes, up to the first that falls short (a full disk, a
// failed write): the count stored.
std::size_t write_pieces(std::uint16_t handle, const unsigned char* bytes, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        std::size_t piece = count - done > 0x8000 ? 0x8000 : count - done;
        std::size_t taken = 0;
        // DOS takes fewer bytes, without an error, where the disk is full.
        if (write_handle(handle, bytes + done, piece, taken) && taken < piece) fail_with(disk_full);
        done += taken;
        if (taken < piece) break;
    }
    return done;
}

bool write_all(std::uint16_t handle, const unsigned char* bytes, std::size_t count) {
    return write_pieces(handle, bytes, count) == count;
}

// Reads until `count` bytes are in or the file ends: the count read, or -1 when a read failed.
std::int64_t read_all(std::uint16_t handle, unsigned char* into, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        Registers r;
        r.ax = 0x3F00;
        r.bx = handle;
        std::size_t piece = count - done;
        r.cx = static_cast<std::uint16_t>(piece > 0x8000 ? 0x8000 : piece);
        r.dx = near(into + done);
        if (!dos_call(r)) return -1;
        if (r.ax == 0) break;
        done += r.ax;
    }
    return static_cast<std::int64_t>(done);
}

// The attributes of whatever stands under the name (4300h), or -1 with the error in `error`.
std::int32_t attributes_of(const char* path, std::uint16_t& error) {
    Registers r;
    r.ax = 0x4300;
    r.dx = near(path);
    if (!dos_call(r)) {
        error = r.ax;
        return -1;
    }
    return r.cx;
}

bool set_attributes(const char* path, std::uint16_t attributes) {
    Registers r;
    r.ax = 0x4301;
    r.cx = attributes;
    r.dx = near(path);
    return dos_call(r);
}

bool is_device(std::uint16_t handle) {
    Registers r;
    r.ax = 0x4400;
    r.bx = handle;
    return dos_call(r) && (r.dx & 0x80) != 0;
}

bool close_handle(std::uint16_t handle) {
    Registers r;
    r.ax = 0x3E00;
    r.bx = handle;
    return dos_call(r);
}

bool delete_name(const char* path) {
    Registers r;
    r.ax = 0x4100;
    r.dx = near(path);
    return dos_call(r);
}

// The input that read_block lends from: one at a time, in blocks of `read_size` bytes read
// ahead, so that a block costs one call of DOS. The bytes kept from the block before go just in
// front of it, and the engine may read 16 bytes past its end.
constexpr std::size_t read_size = 16384;
struct ReadBlock {
    unsigned char kept[max_kept];
    unsigned char bytes[read_size];
    unsigned char past_end[16];
};
ReadBlock reading;
File reader;                    // the input bound to the block; none before its first read_block
std::int32_t reader_left = 0;   // its bytes not yet read of the length it had as it was opened
unsigned char* lent = nullptr;  // the block lent last, and its size
std::size_t lent_size = 0;

// The output being written: its bytes are held here and given to DOS a block at a time.
constexpr std::size_t write_size = 16384;
std::array<unsigned char, write_size> held;
std::size_t held_fill = 0;
File writer;
bool writer_failed = false;  // a held-back write fell short; every later write is refused

bool flush_held() {
    if (!writer_failed && held_fill > 0 && !write_all(handle_of(writer), held.data(), held_fill)) {
        writer_failed = true;
    }
    held_fill = 0;
    return !writer_failed;
}

// The temporary that an output is being written under, until it is moved to its name or
// removed: the end of the process by a break removes it first.
std::array<char, 144> pending_name;
bool pending = false;

// The input opened last, as it was opened: its path, length, and the date and time DOS keeps
// of its last write, looked at again before its output takes a name. DOS has one input at a time.
struct SeenInput {
    std::array<char, 100> path;
    std::int32_t length = -1;
    std::uint16_t date = 0, time = 0;
    bool known = false;
};
SeenInput seen;

// The words of a failure whose undoing failed too (undone_in_part).
std::array<char, 160> undo_text;

// Temporaries are named ~QLnnnnn.$$$ with five digits, beside the output.
constexpr std::string_view temporary_form = "~QL00000.$$$";

// Console text is held here and written with CR LF line ends.
std::array<char, 256> console_text;
std::size_t console_fill = 0;
bool line_open = false;  // the last console byte given was not a line end
// Standard output, or standard error once standard output carries a filter's bytes.
std::uint16_t console_handle = 1;
// Why the first console write that fell short did (a full disk under a redirection); 0 while
// none has.
std::uint16_t console_failure = 0;

void console_add(char c) {
    if (console_fill == console_text.size()) console_flush();
    console_text[console_fill++] = c;
}

// Standard input: the keyboard (keys through 0Bh and 07h) or anything else, a file or a device
// (keys as bytes through 3Fh, which tells where it ends). Told once, at the start of the run.
bool input_is_keyboard = false;

bool stdin_is_keyboard() {
    Registers r;
    r.ax = 0x4400;
    r.bx = 0;
    // A character device (bit 7) that is the console's input (bit 0).
    return dos_call(r) && (r.dx & 0x81) == 0x81;
}

int read_input_byte() {
    unsigned char byte = 0;
    Registers r;
    r.ax = 0x3F00;
    r.bx = 0;
    r.cx = 1;
    r.dx = near(&byte);
    if (!dos_call(r) || r.ax == 0) return -1;
    return byte;
}

int read_keyboard_byte() {
    Registers r;
    r.ax = 0x0700;
    dos_call(r);
    return r.ax & 0xFF;
}

bool take_break() {
    if (dos_break_flag == 0) return false;
    dos_break_flag = 0;
    return true;
}

// A number for the first temporary name of the run: the time of day in hundredths of a second.
std::uint32_t time_seed() {
    Registers r;
    r.ax = 0x2C00;
    dos_call(r);
    std::uint32_t minutes = (r.cx >> 8) * 60u + (r.cx & 0xFF);
    return minutes * 6000u + (r.dx >> 8) * 100u + (r.dx & 0xFF);
}

}  // namespace

}  // namespace platform

// The parts, by concern.
#include "platform/dos/console.inc"
#include "platform/dos/files.inc"
#include "platform/dos/folders.inc"
#include "platform/dos/publish.inc"
#include "platform/dos/signals.inc"
