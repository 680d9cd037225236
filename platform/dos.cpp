// The platform services on MS-DOS 3.3 and later (and DOSBox), through int 21h, for the 16-bit
// build: no C library, files by DOS handles, inputs lent in small blocks read ahead, outputs
// written behind, listings in conventional memory above the program, Ctrl-C noted by our own
// int 23h handler.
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

// The DOS error code of the last call that failed, which failure_reason tells in words. An
// operation that probes further after a failure puts back the code of the failure it reports.
std::uint16_t last_error = 0;

// Codes of our own, for failures that DOS itself does not report as such.
constexpr std::uint16_t disk_full = 0x27,  // a write took fewer bytes than it was given
    critical_errors = 0x13,                // the codes of the critical errors follow from here
    not_a_dos_name = 0xF0,                 // longer than 8.3: DOS would cut it without a word
    path_too_long = 0xF1,
    too_many_listings = 0xF2,              // every slot for a listing is held
    undone_in_part = 0xF3;                 // a failure whose undoing failed too: undo_text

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

// The core's path buffers live on the stack, which shares the 64 KiB data segment: their room is
// set for DOS by QUILLO_PATH_ROOM in cmake/dos_flags.cmake (a build folder configured before
// that needs a fresh configure).
static_assert(path_room <= 256, "the DOS build's path room is too large for its stack");

std::string_view separators() { return "\\/"; }

namespace {

// The length of the open file and the date and time of its last write (57h), into `facts`.
bool look_at(File file, SeenInput& facts) {
    Registers r;
    r.ax = 0x5700;
    r.bx = handle_of(file);
    if (!dos_call(r)) return false;
    facts.time = r.cx;
    facts.date = r.dx;
    std::int64_t length = file_length(file);
    facts.length = static_cast<std::int32_t>(length);
    return length >= 0;
}

}  // namespace

Opened open_for_reading(const char* path, File& file) {
    Registers r;
    r.ax = 0x3D00;  // read only, compatibility sharing
    r.dx = near(path);
    if (!dos_call(r)) {
        if (r.ax == file_not_found || r.ax == path_not_found) return Opened::does_not_exist;
        // A directory refuses to open ("access denied"): it is no file.
        std::uint16_t refusal = r.ax, error = 0;
        std::int32_t attributes = attributes_of(path, error);
        if (attributes >= 0 && (attributes & directory_attribute) != 0) return Opened::not_a_file;
        last_error = refusal;
        return Opened::failed;
    }
    // A device name (CON, NUL, AUX.TXT) opens too, but is no file.
    if (is_device(r.ax)) {
        close_handle(r.ax);
        return Opened::not_a_file;
    }
    file = file_of(r.ax);
    std::size_t length = std::strlen(path);
    seen.known = length < seen.path.size() && look_at(file, seen);
    if (seen.known) std::memcpy(seen.path.data(), path, length + 1);
    return Opened::opened;
}

namespace {

// Whether the input opened last is still the file that was read, as it was opened: the same
// length and time of its last write under its name. A file that could not be looked at as it
// was opened counts as the same; unknown when it cannot be opened again for another reason than
// being gone.
enum class Looked { same, other, unknown };

Looked input_as_seen() {
    if (!seen.known) return Looked::same;
    Registers r;
    r.ax = 0x3D00;
    r.dx = near(seen.path.data());
    if (!dos_call(r)) {
        return last_error == file_not_found || last_error == path_not_found ? Looked::other
                                                                            : Looked::unknown;
    }
    std::uint16_t handle = r.ax;
    SeenInput now;
    bool looked = look_at(file_of(handle), now);
    close_handle(handle);
    if (!looked) return Looked::unknown;
    bool same = now.length == seen.length && now.date == seen.date && now.time == seen.time;
    return same ? Looked::same : Looked::other;
}

}  // namespace

namespace {

// Where the path's file name begins: past its last separator, or past a drive's ':' (C:NAME).
std::size_t name_start(std::string_view path) {
    std::size_t cut = path.find_last_of("\\/:");
    return cut == std::string_view::npos ? 0 : cut + 1;
}

// Whether the path's file name is one that DOS keeps as written: up to 8 characters, and up to
// 3 after a '.'. DOS cuts a longer one without a word (MYFILE100 names MYFILE10), so such a
// name cannot be made as the program would report it.
bool is_short_name(std::string_view path) {
    std::size_t start = name_start(path);
    std::string_view name(path.data() + start, path.size() - start);
    std::size_t dot = name.find('.');
    if (dot == std::string_view::npos) return !name.empty() && name.size() <= 8;
    std::string_view extension(name.data() + dot + 1, name.size() - dot - 1);
    return dot > 0 && dot <= 8 && extension.size() <= 3 &&
           extension.find('.') == std::string_view::npos;
}

}  // namespace

NameState name_state(const char* path, EntryKind* kind) {
    if (!is_short_name(path)) {
        fail_with(not_a_dos_name);
        return NameState::failed;
    }
    std::uint16_t error = 0;
    std::int32_t attributes = attributes_of(path, error);
    if (attributes >= 0) {
        if (kind)
            *kind = (attributes & directory_attribute) != 0 ? EntryKind::folder : EntryKind::file;
        return NameState::taken;
    }
    // A missing folder on the path is free too: making the file there then fails.
    if (error != file_not_found && error != path_not_found) return NameState::failed;
    // A device stands under its name in every folder, whatever the extension.
    Registers r;
    r.ax = 0x3D00;
    r.dx = near(path);
    if (!dos_call(r)) return NameState::free;
    close_handle(r.ax);
    return NameState::taken;
}

namespace {

// The full names of the files the run took or made, each as two hashes of its letters: room for
// a few hundred, after which every further file counts as new.
std::array<std::uint64_t, 256> names_taken;
std::size_t names_taken_count = 0;

std::uint64_t name_hash(const char* name) {
    std::uint32_t a = 2166136261u, b = 5381;
    for (; *name != '\0'; ++name) {
        auto c = static_cast<unsigned char>(*name);
        a = (a ^ c) * 16777619u;
        b = b * 33 + c;
    }
    return std::uint64_t{a} << 32 | b;
}

}  // namespace

bool first_time(const char* path) {
    // The full name that DOS makes of the path (60h): drive, folders and name upper-cased, ".."
    // and the current folder resolved.
    std::array<char, 128> full{};
    Registers r;
    r.ax = 0x6000;
    r.si = near(path);
    r.di = near(full.data());
    if (!is_short_name(path) || !dos_call(r)) return true;
    std::uint64_t hash = name_hash(full.data());
    for (std::size_t i = 0; i < names_taken_count; ++i) {
        if (names_taken[i] == hash) return false;
    }
    if (names_taken_count < names_taken.size()) names_taken[names_taken_count++] = hash;
    return true;
}

Created create_temporary(const char* beside, File, File& file, std::span<char> name) {
    std::string_view b = beside;
    std::size_t start = name_start(b);
    std::size_t length = start + temporary_form.size();
    if (start == b.size() || length >= name.size() || length >= pending_name.size()) {
        fail_with(start == b.size() ? not_a_dos_name : path_too_long);
        return Created::failed;
    }
    std::memcpy(name.data(), beside, start);
    std::memcpy(name.data() + start, temporary_form.data(), temporary_form.size());
    name[length] = '\0';
    // Taken once, then counted up: a name left by an earlier run is passed over.
    static std::uint32_t seed = time_seed();
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::uint32_t n = seed++ % 100000u;
        for (std::size_t i = start + 7; i >= start + 3; --i, n /= 10) {
            name[i] = static_cast<char>('0' + n % 10);
        }
        Registers r;
        r.ax = 0x5B00;  // create only if no entry stands under the name
        r.cx = hidden_attribute;
        r.dx = near(name.data());
        if (!dos_call(r)) {
            // A directory under the name gives "access denied".
            std::uint16_t refusal = last_error;
            if (r.ax == file_exists || name_state(name.data()) == NameState::taken) continue;
            fail_with(refusal);
            return Created::failed;
        }
        file = file_of(r.ax);
        if (writer.id == 0) {
            writer = file;
            held_fill = 0;
            writer_failed = false;
        }
        std::memcpy(pending_name.data(), name.data(), length + 1);
        pending = true;
        return Created::created;
    }
    fail_with(file_exists);
    return Created::failed;
}

namespace {

// Renames within a folder (56h: DS:DX the old name, ES:DI the new one); refused when the new
// name exists.
bool rename_to_new(const char* from, const char* to) {
    Registers r;
    r.ax = 0x5600;
    r.dx = near(from);
    r.di = near(to);
    return dos_call(r);
}

}  // namespace

Moved move_to_new_name(const char* from, const char* to) {
    NameState state = name_state(to);
    if (state != NameState::free)
        return state == NameState::taken ? Moved::name_taken : Moved::failed;
    if (Looked now = input_as_seen(); now != Looked::same) {
        return now == Looked::other ? Moved::changed : Moved::failed;
    }
    // A normal file from here on: the output must not stay hidden under its name.
    if (!set_attributes(from, archive_attribute)) return Moved::failed;
    if (!rename_to_new(from, to)) {
        std::uint16_t refusal = last_error;
        if (name_state(to) == NameState::taken) return Moved::name_taken;
        fail_with(refusal);
        return Moved::failed;
    }
    if (pending && std::string_view(from) == pending_name.data()) pending = false;
    return Moved::moved;
}

namespace {

std::string_view reason_for(std::uint16_t error);

// Notes, after the failure noted, that putting the original back failed too: its words, the
// backup's name that holds the original, and the second failure's words, as far as they fit.
void tell_undone_in_part(const char* backup, std::uint16_t second) {
    std::size_t at = 0;
    for (std::string_view part : {reason_for(last_error),
                                  std::string_view("; unable to give the original its name back "
                                                   "from "),
                                  std::string_view(backup), std::string_view(": "),
                                  reason_for(second)}) {
        std::size_t room = undo_text.size() - 1 - at;
        std::size_t n = part.size() < room ? part.size() : room;
        std::memcpy(undo_text.data() + at, part.data(), n);
        at += n;
    }
    undo_text[at] = '\0';
    last_error = undone_in_part;
}

}  // namespace

Published publish_with_backup(const char* temporary, const char* input, const char* backup) {
    NameState state = name_state(backup);
    if (state != NameState::free) {
        return state == NameState::taken ? Published::backup_taken : Published::failed;
    }
    std::uint16_t error = 0;
    std::int32_t attributes = attributes_of(input, error);
    if (attributes < 0 || (attributes & (directory_attribute | volume_attribute)) != 0) {
        return Published::failed;
    }
    if (Looked now = input_as_seen(); now != Looked::same) {
        return now == Looked::other ? Published::changed : Published::failed;
    }
    // The new content is a normal file from here on, read-only when the input was.
    auto kept = static_cast<std::uint16_t>((attributes & read_only_attribute) | archive_attribute);
    if (!set_attributes(temporary, kept)) return Published::failed;
    // DOS has no second name for a file: the original moves to the backup's name, then the new
    // content to the input's; a failure of the second move puts the original back.
    if (!rename_to_new(input, backup)) {
        std::uint16_t refusal = last_error;
        if (name_state(backup) == NameState::taken) return Published::backup_taken;
        fail_with(refusal);
        return Published::failed;
    }
    if (!rename_to_new(temporary, input)) {
        std::uint16_t refusal = last_error;
        bool put_back = rename_to_new(backup, input);
        std::uint16_t second = last_error;
        set_attributes(temporary, hidden_attribute);
        fail_with(refusal);
        if (!put_back) tell_undone_in_part(backup, second);
        return Published::failed;
    }
    if (pending && std::string_view(temporary) == pending_name.data()) pending = false;
    return Published::published;
}

namespace {

// A standard handle as a file of our own (45h duplicates it, so that closing the file leaves the
// handle open), in raw mode where it is a device, so that DOS passes every byte as it stands.
bool take_stream(std::uint16_t handle, File& file) {
    Registers r;
    r.ax = 0x4500;
    r.bx = handle;
    if (!dos_call(r)) return false;
    std::uint16_t own = r.ax;
    r = Registers{};
    r.ax = 0x4400;
    r.bx = own;
    if (dos_call(r) && (r.dx & 0x80) != 0) {
        r.ax = 0x4401;
        r.bx = own;
        r.dx = static_cast<std::uint16_t>((r.dx & 0xFF) | 0x20);
        dos_call(r);
    }
    file = file_of(own);
    return true;
}

}  // namespace

bool open_standard_input(File& file) { return take_stream(0, file); }

// DOS keeps no identity of an open file that two handles could be compared by.
bool standard_streams_are_one_file() { return false; }

// A write to a device or a file never finds a reader gone: DOS has no pipes between programs.
bool reader_went_away() { return false; }

bool open_standard_output(File& file) {
    if (!take_stream(1, file)) return false;
    console_handle = 2;
    if (writer.id == 0) {
        writer = file;
        held_fill = 0;
        writer_failed = false;
    }
    return true;
}

std::int64_t read(File file, std::span<unsigned char> into) {
    return read_all(handle_of(file), into.data(), into.size());
}

InputBlock read_block(File file, std::size_t keep) {
    if (reader.id != file.id) {
        if (reader.id != 0) return {nullptr, 0, false, true};  // another input holds the block
        reader = file;
        lent_size = 0;
        reader_left = seen.known ? seen.length : -1;
    }
    if (keep > lent_size) keep = lent_size;
    if (keep > max_kept) keep = max_kept;
    unsigned char* start = reading.bytes - keep;
    if (keep > 0) std::memmove(start, lent + lent_size - keep, keep);
    std::int64_t n = read_all(handle_of(file), reading.bytes, read_size);
    if (n < 0) return {nullptr, 0, false, true};
    // Bytes past the length the file had as it was opened, or its end before it: the file was
    // changed while it was read.
    if (reader_left >= 0) {
        reader_left -= static_cast<std::int32_t>(n);
        bool ended = static_cast<std::size_t>(n) < read_size;
        if (reader_left < 0 || (ended && reader_left > 0)) return {nullptr, 0, false, true, true};
    }
    lent = start;
    lent_size = keep + static_cast<std::size_t>(n);
    return {start, lent_size, static_cast<std::size_t>(n) < read_size, false};
}

void each_block(File file, BlockStep step) { each_block_in_turn(file, step); }

std::int64_t write(File file, std::span<const unsigned char> bytes) {
    if (file.id != writer.id) {
        return static_cast<std::int64_t>(write_pieces(handle_of(file), bytes.data(), bytes.size()));
    }
    if (writer_failed) return 0;
    // A run longer than the block goes to DOS as it stands, after what is held.
    if (bytes.size() >= write_size) {
        if (!flush_held() || !write_all(handle_of(file), bytes.data(), bytes.size())) {
            writer_failed = true;
            return 0;
        }
        return static_cast<std::int64_t>(bytes.size());
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        if (held_fill == write_size && !flush_held()) return 0;
        std::size_t piece = bytes.size() - done;
        if (piece > write_size - held_fill) piece = write_size - held_fill;
        std::memcpy(held.data() + held_fill, bytes.data() + done, piece);
        held_fill += piece;
        done += piece;
    }
    return static_cast<std::int64_t>(done);
}

namespace {

// Frees what the backend holds for the file: the input's block, the output's held bytes.
void release(File file) {
    if (file.id == reader.id) reader = File{};
    if (file.id == writer.id) {
        writer = File{};
        held_fill = 0;
    }
}

}  // namespace


bool close(File file) {
    bool stored = file.id != writer.id || flush_held();
    release(file);
    return close_handle(handle_of(file)) && stored;
}

void discard(File file) {
    release(file);
    close_handle(handle_of(file));
}

bool remove_file(const char* path) {
    bool removed = delete_name(path);
    if (!removed) {
        // A read-only file is made writable first; a directory or a label is left alone.
        std::uint16_t refusal = last_error, error = 0;
        std::int32_t attributes = attributes_of(path, error);
        removed = attributes >= 0 && (attributes & read_only_attribute) != 0 &&
                  (attributes & (directory_attribute | volume_attribute)) == 0 &&
                  set_attributes(path, 0) && delete_name(path);
        if (!removed && (attributes < 0 || (attributes & read_only_attribute) == 0))
            fail_with(refusal);
    }
    if (removed && pending && std::string_view(path) == pending_name.data()) pending = false;
    return removed;
}

std::int64_t file_length(File file) {
    // Seeks to the end and back to where the file stood.
    Registers r;
    r.ax = 0x4201;
    r.bx = handle_of(file);
    if (!dos_call(r)) return -1;
    std::uint16_t at_high = r.dx, at_low = r.ax;
    r = Registers{};
    r.ax = 0x4202;
    r.bx = handle_of(file);
    if (!dos_call(r)) return -1;
    std::int64_t length = (std::int64_t{r.dx} << 16) | r.ax;
    r = Registers{};
    r.ax = 0x4200;
    r.bx = handle_of(file);
    r.cx = at_high;
    r.dx = at_low;
    if (!dos_call(r)) return -1;
    return length;
}

int dos::current_drive() {
    Registers r;
    r.ax = 0x1900;
    dos_call(r);
    return (r.ax & 0xFF) + 1;
}

std::uint64_t free_space(const char* path) {
    // The drive that a leading letter and ':' name, else the current one.
    std::string_view p = path;
    bool lettered = p.size() >= 2 && p[1] == ':' && (p[0] | 0x20) >= 'a' && (p[0] | 0x20) <= 'z';
    int drive = lettered ? (p[0] | 0x20) - 'a' + 1 : dos::current_drive();
    Registers r;
    r.ax = 0x3600;
    r.dx = static_cast<std::uint16_t>(drive);
    dos_call(r);
    if (r.ax == 0xFFFF) return UINT64_MAX;  // no such drive
    // Sectors per cluster, free clusters, bytes per sector.
    return std::uint64_t{r.ax} * r.bx * r.cx;
}

Created folder_takes_files(const char* path) {
    // The folder part without its last separator; a root or the current folder is taken as there.
    std::string_view p = path;
    std::size_t name_start = file_name_start(p);
    std::string_view folder = p.substr(0, name_start == 0 ? 0 : name_start - 1);
    bool lettered = folder.size() >= 2 && folder[1] == ':';
    if (folder.size() <= (lettered ? 2u : 0u)) return Created::created;
    std::array<char, 128> text{};
    if (folder.size() >= text.size()) {
        last_error = path_too_long;
        return Created::failed;
    }
    std::memcpy(text.data(), folder.data(), folder.size());
    std::uint16_t error = 0;
    std::int32_t attributes = attributes_of(text.data(), error);
    if (attributes < 0 || (attributes & directory_attribute) == 0) {
        last_error = attributes < 0 ? error : 3;  // path not found
        return Created::failed;
    }
    return Created::created;
}

namespace {
std::int32_t listed_count[dos::listing_slots] = {};  // entries in each slot's listing
bool held_slot[dos::listing_slots] = {};  // held by a walk's open folder, its listing empty too

int free_slot() {
    int slot = 0;
    while (slot < dos::listing_slots && (dos::slot_taken(slot) || held_slot[slot])) ++slot;
    return slot;
}

// The listed entry `index` of the slot into the record.
void take_entry(int slot, std::int32_t index, FindRecord& record) {
    dos::ListedName name;
    unsigned char attributes = dos::listed_name(slot, index, name);
    record.kind = (attributes & directory_attribute) != 0 ? EntryKind::folder
                  : (attributes & volume_attribute) != 0  ? EntryKind::other
                                                          : EntryKind::file;
    record.length = 0;
    for (; name[record.length] != '\0'; ++record.length)
        record.name[record.length] = name[record.length];
    record.name[record.length] = '\0';
}

}  // namespace

bool find_first(const char* search_spec, FindRecord& record) {
    find_close(record);
    record.next = 0;
    record.failed = false;
    int slot = free_slot();
    if (slot == dos::listing_slots) {
        fail_with(too_many_listings);
        record.failed = true;
        return false;
    }
    std::int32_t count = dos::list_directory(search_spec, slot);
    record.failed = count < 0;
    if (count <= 0) return false;
    listed_count[slot] = count;
    record.listing = slot;
    return find_next(record);
}

bool find_next(FindRecord& record) {
    if (record.listing < 0) return false;
    if (record.next >= listed_count[record.listing]) {
        find_close(record);
        return false;
    }
    take_entry(record.listing, record.next++, record);
    return true;
}

void find_close(FindRecord& record) {
    if (record.listing < 0) return;
    dos::give_up_listing(record.listing);
    record.listing = -1;
}

// MS-DOS has no links: a walk's folders are listed by their paths.
FolderOpened open_folder(const char* path, Folder& folder) {
    std::array<char, path_room + 4> spec{};
    std::size_t length = 0;
    for (; path[length] != '\0'; ++length) {
        if (length + 4 > spec.size()) {
            fail_with(path_too_long);
            return FolderOpened::failed;
        }
        spec[length] = path[length];
    }
    for (char c : {'*', '.', '*'}) spec[length++] = c;
    int slot = free_slot();
    if (slot == dos::listing_slots) {
        fail_with(too_many_listings);
        return FolderOpened::failed;
    }
    std::int32_t count = dos::list_directory(spec.data(), slot);
    if (count < 0) return FolderOpened::failed;
    listed_count[slot] = count;
    held_slot[slot] = true;
    folder.id = slot + 1;
    return FolderOpened::opened;
}

FolderOpened open_subfolder(Folder, std::string_view, const char* path, Folder& folder) {
    return open_folder(path, folder);
}

bool folder_entry(Folder folder, std::int32_t& next, FindRecord& record) {
    int slot = folder.id - 1;
    if (slot < 0 || slot >= dos::listing_slots || !held_slot[slot]) return false;
    if (next < 0 || next >= listed_count[slot]) return false;
    take_entry(slot, next++, record);
    return true;
}

void close_folder(Folder folder) {
    int slot = folder.id - 1;
    if (slot < 0 || slot >= dos::listing_slots || !held_slot[slot]) return;
    dos::give_up_listing(slot);
    held_slot[slot] = false;
}

Opened open_list(const char* path, File& file) {
    // A directory does not open through 3Dh; a file or a device (CON) does.
    Registers r;
    r.ax = 0x3D00;
    r.dx = near(path);
    if (!dos_call(r)) {
        // A list that is there but refuses to open (no handle free, denied) is told with the
        // reason; a missing one, or a directory, lists nothing.
        std::uint16_t refusal = last_error;
        std::uint16_t error = 0;
        if (refusal == file_not_found || refusal == path_not_found) return Opened::does_not_exist;
        std::int32_t attributes = attributes_of(path, error);
        if (attributes >= 0 && (attributes & directory_attribute) != 0)
            return Opened::does_not_exist;
        fail_with(refusal);
        return Opened::failed;
    }
    file = file_of(r.ax);
    return Opened::opened;
}

bool console_failed() { return console_failure != 0; }

void console_write(std::string_view text) {
    if (!text.empty()) line_open = text.back() != '\n';
    for (char c : text) {
        if (c == '\n') console_add('\r');
        console_add(c);
    }
}

void console_flush() {
    if (console_fill == 0) return;  // a write of no bytes would cut a redirected output there
    // The reason of the latest file failure stays as it was.
    std::uint16_t error = last_error;
    std::size_t taken;
    bool written = write_handle(console_handle, console_text.data(), console_fill, taken);
    if (console_failure == 0 && (!written || taken < console_fill)) {
        console_failure = written ? disk_full : last_error;
    }
    last_error = error;
    console_fill = 0;
}

// The console shows code page 437 itself: the codes go out as they are.
// Complaints go to standard output too.
void console_show_codes(std::string_view codes, bool) {
    if (!codes.empty()) line_open = true;
    for (char c : codes) console_add(c);
}

// The words for the DOS error codes that the program can meet, each a code byte and its text.
constexpr char reasons[] =
    "\x01Invalid function\0\x02"
    "File not found\0\x03Path not found\0"
    "\x04Too many open files\0\x05"
    "Access denied\0\x06Invalid handle\0"
    "\x08Not enough memory\0\x0FInvalid drive\0\x13Write protected\0\x14Unknown unit\0"
    "\x15"
    "Drive not ready\0\x17"
    "Data error\0\x19Seek error\0\x1AUnknown media type\0"
    "\x1BSector not found\0\x1DWrite fault\0\x1ERead fault\0\x1FGeneral failure\0"
    "\x20Sharing violation\0\x21Lock violation\0\x22Invalid disk change\0"
    "\x27"
    "Disk full\0\x50"
    "File exists\0\x52"
    "Cannot make directory entry\0"
    "\xF0Not a DOS file name\0\xF1Path too long\0\xF2Too many listings open\0";

namespace {

std::string_view reason_for(std::uint16_t error) {
    for (const char* at = reasons; at < reasons + sizeof reasons - 1; at += std::strlen(at) + 1) {
        if (static_cast<unsigned char>(*at) == error) return at + 1;
    }
    return "";
}

}  // namespace

std::string_view failure_reason() {
    return last_error == undone_in_part ? std::string_view(undo_text.data()) : reason_for(last_error);
}

std::string_view console_output_failure() { return reason_for(console_failure); }

// DOS programs put every line on standard output.
void console_error(std::string_view text) { console_write(text); }

bool console_is_terminal() {
    // The console's output device (bits 7 and 1), not a file or another device (PRN, NUL).
    Registers r;
    r.ax = 0x4400;
    r.bx = 1;
    return dos_call(r) && (r.dx & 0x82) == 0x82;
}

// Every line goes to standard output.
bool errors_are_terminal() { return console_is_terminal(); }

// The DOS console shows no escape sequences without ANSI.SYS, which a program cannot tell.
bool console_takes_colour() { return false; }


// The time of day in hundredths of a second (2Ch), a day added each time it passes midnight.
std::uint64_t clock_milliseconds() {
    static std::uint32_t last = 0;
    static std::uint64_t days = 0;
    std::uint32_t now = time_seed();
    if (now < last) ++days;
    last = now;
    return (days * 8'640'000u + now) * 10u;
}

void console_finish() {
    if (line_open) console_write("\n");
    console_flush();
}

bool break_delivered() { return dos_break_flag != 0; }

bool key_waiting() {
    if (dos_break_flag != 0) return true;
    if (!input_is_keyboard) return false;
    Registers r;
    r.ax = 0x0B00;  // DOS may find a Ctrl-C here and call our handler
    dos_call(r);
    return (r.ax & 0xFF) != 0 || dos_break_flag != 0;
}

int read_key() {
    console_flush();
    if (take_break()) return 3;
    auto next = input_is_keyboard ? read_keyboard_byte : read_input_byte;
    int key = next();
    // A key without a character comes as 0 and a second byte, its scan code.
    if (key == 0) next();
    // Ctrl-Break while waiting reaches us through the handler.
    if (take_break()) return 3;
    return key;
}

void start_run() {
    input_is_keyboard = stdin_is_keyboard();
    // Set interrupt vectors 23h (Ctrl-C) and 24h (critical error) to our handlers; DOS restores
    // both from the PSP when the program ends.
    asm volatile(
        "pushw %%ds\n\t"
        "pushw %%cs\n\t"
        "popw %%ds\n\t"
        "movw $0x2523, %%ax\n\t"
        "movw $dos_break_handler, %%dx\n\t"
        "int $0x21\n\t"
        "movw $0x2524, %%ax\n\t"
        "movw $dos_critical_error_handler, %%dx\n\t"
        "int $0x21\n\t"
        "popw %%ds"
        :
        :
        : "ax", "dx", "memory");
}

void end_as_asked() {}

// Ctrl-C ends the DOS program with the run's status: 0 for a rewrite broken off, as it always
// has, 1 at an error's help screen.
void end_by_break(int status) {
    if (pending) remove_file(pending_name.data());
    asm volatile("int $0x21"
                 :
                 : "a"(static_cast<unsigned short>(0x4C00 | (status & 0xFF)))
                 : "memory");
    __builtin_unreachable();
}

// The listing: one paragraph per entry in a block of conventional memory from DOS (48h), entry
// i at segment base + i, offset 0, so that a directory of thousands of entries fits beside the
// program's 64 KiB.
namespace dos {
namespace {

struct Entry {
    ListedName name;
    unsigned char attributes;
    unsigned char spare[2];
};
static_assert(sizeof(Entry) == 16);

std::uint16_t listing_bases[listing_slots] = {};  // each slot's block; 0: none held

void far_read(std::uint16_t segment, Entry& entry) {
    void* to = &entry;
    const void* from = nullptr;
    std::uint32_t count = sizeof entry;
    asm volatile("pushw %%ds\n\tmovw %[segment], %%ds\n\trep movsb\n\tpopw %%ds"
                 : "+D"(to), "+S"(from), "+c"(count)
                 : [segment] "a"(segment)
                 : "memory");
}

void far_write(std::uint16_t segment, const Entry& entry) {
    void* to = nullptr;
    const void* from = &entry;
    std::uint32_t count = sizeof entry;
    asm volatile("pushw %%es\n\tmovw %[segment], %%es\n\trep movsb\n\tpopw %%es"
                 : "+D"(to), "+S"(from), "+c"(count)
                 : [segment] "a"(segment)
                 : "memory");
}

void far_copy(std::uint16_t to_segment, std::uint16_t from_segment) {
    void* to = nullptr;
    const void* from = nullptr;
    std::uint32_t count = sizeof(Entry);
    asm volatile(
        "pushw %%ds\n\tpushw %%es\n\tmovw %[t], %%es\n\tmovw %[f], %%ds\n\t"
        "rep movsb\n\tpopw %%es\n\tpopw %%ds"
        : "+D"(to), "+S"(from), "+c"(count)
        : [t] "a"(to_segment), [f] "d"(from_segment)
        : "memory");
}

bool before(const Entry& a, const Entry& b) {
    for (std::size_t i = 0; i < sizeof a.name; ++i) {
        auto x = static_cast<unsigned char>(a.name[i]), y = static_cast<unsigned char>(b.name[i]);
        if (x != y) return x < y;
        if (x == 0) return false;
    }
    return false;
}

// Moves `item` down from slot `hole` of the heap of `count` entries to where it belongs.
void sift_down(std::uint16_t listing_base, const Entry& item, std::uint16_t hole,
               std::uint16_t count) {
    Entry child, other;
    for (;;) {
        std::uint32_t c = 2u * hole + 1;
        if (c >= count) break;
        far_read(static_cast<std::uint16_t>(listing_base + c), child);
        if (c + 1 < count) {
            far_read(static_cast<std::uint16_t>(listing_base + c + 1), other);
            if (before(child, other)) {
                child = other;
                ++c;
            }
        }
        if (!before(item, child)) break;
        far_copy(static_cast<std::uint16_t>(listing_base + hole),
                 static_cast<std::uint16_t>(listing_base + c));
        hole = static_cast<std::uint16_t>(c);
    }
    far_write(static_cast<std::uint16_t>(listing_base + hole), item);
}

// Heap sort in place: no memory beyond the listing, n log n steps.
void sort_listing(std::uint16_t listing_base, std::uint16_t count) {
    Entry item;
    for (std::uint16_t i = count / 2; i-- > 0;) {
        far_read(static_cast<std::uint16_t>(listing_base + i), item);
        sift_down(listing_base, item, i, count);
    }
    for (std::uint16_t last = count; last-- > 1;) {
        far_read(static_cast<std::uint16_t>(listing_base + last), item);
        far_copy(static_cast<std::uint16_t>(listing_base + last), listing_base);
        sift_down(listing_base, item, 0, last);
    }
}

}  // namespace

bool slot_taken(int slot) { return listing_bases[slot] != 0; }

void give_up_listing(int slot) {
    std::uint16_t& listing_base = listing_bases[slot];
    if (listing_base == 0) return;
    Registers r;
    r.ax = 0x4900;
    asm volatile("pushw %%es\n\tmovw %[segment], %%es\n\tint $0x21\n\tpopw %%es"
                 : "+a"(r.ax)
                 : [segment] "b"(listing_base)
                 : "cc", "memory");
    listing_base = 0;
}

namespace {

// Resizes the block at `segment` (4Ah) to `paragraphs`.
bool resize_block(std::uint16_t segment, std::uint16_t paragraphs) {
    bool failed;
    std::uint16_t ax = 0x4A00;
    asm volatile("pushw %%es\n\tmovw %[segment], %%es\n\tint $0x21\n\tpopw %%es"
                 : "=@ccc"(failed), "+a"(ax), "+b"(paragraphs)
                 : [segment] "d"(segment)
                 : "memory");
    return !failed;
}

// The search's own DTA: DOS keeps the search's state in it and writes each entry there.
struct FindData {
    unsigned char state[21];
    unsigned char attributes;
    std::uint16_t time, date;
    std::uint32_t size;
    ListedName name;
} __attribute__((packed));
static_assert(sizeof(FindData) == 43);

FindData find_data;

// Whether the listed name has the form of an output's temporary (~QLnnnnn.$$$): no pattern
// selects one, since on DOS no name is hidden by its form alone.
bool is_temporary(const ListedName& name) {
    for (std::size_t i = 0; i < temporary_form.size(); ++i) {
        char c = name[i], f = temporary_form[i];
        if (f == '0' ? c < '0' || c > '9' : c != f) return false;
    }
    return name[temporary_form.size()] == '\0';
}

}  // namespace

std::int32_t list_directory(const char* search_spec, int slot) {
    std::uint16_t& listing_base = listing_bases[slot];
    give_up_listing(slot);
    // The largest free block: asking for all of memory fails and says how much there is.
    Registers r;
    r.ax = 0x4800;
    r.bx = 0xFFFF;
    dos_call(r);
    std::uint16_t room = r.bx;
    if (room == 0) {
        fail_with(not_enough_memory);
        return -1;
    }
    r = Registers{};
    r.ax = 0x4800;
    r.bx = room;
    if (!dos_call(r)) return -1;
    listing_base = r.ax;

    r = Registers{};
    r.ax = 0x1A00;
    r.dx = near(&find_data);
    dos_call(r);
    std::uint16_t count = 0;
    r = Registers{};
    r.ax = 0x4E00;
    // Hidden and system files and directories too, never the volume label, which is no file
    // (DIR does not list it either).
    r.cx = hidden_attribute | system_attribute | directory_attribute;
    r.dx = near(search_spec);
    bool found = dos_call(r);
    for (; found; found = dos_call(r)) {
        r = Registers{};
        r.ax = 0x4F00;
        if (is_temporary(find_data.name) || (find_data.attributes & volume_attribute) != 0)
            continue;
        if (count == room) {
            give_up_listing(slot);
            fail_with(not_enough_memory);
            return -1;
        }
        Entry entry{};
        for (std::size_t i = 0; i < sizeof entry.name; ++i) entry.name[i] = find_data.name[i];
        entry.name[sizeof entry.name - 1] = '\0';
        entry.attributes = find_data.attributes;
        far_write(static_cast<std::uint16_t>(listing_base + count), entry);
        ++count;
    }
    // The search ends with "no more files", or at once with "not found" where nothing is there;
    // any other error (a failed read of the disk) leaves the listing partial.
    if (last_error != no_more_files && last_error != file_not_found &&
        last_error != path_not_found) {
        give_up_listing(slot);
        return -1;
    }
    if (count == 0) {
        give_up_listing(slot);
        return 0;
    }
    resize_block(listing_base, count);
    sort_listing(listing_base, count);
    return count;
}

unsigned char listed_name(int slot, std::int32_t index, ListedName& name) {
    Entry entry;
    far_read(static_cast<std::uint16_t>(listing_bases[slot] + index), entry);
    for (std::size_t i = 0; i < sizeof name; ++i) name[i] = entry.name[i];
    return entry.attributes;
}

}  // namespace dos
}  // namespace platform
