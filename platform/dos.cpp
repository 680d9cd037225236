// The platform services on MS-DOS 3.3 and later (and DOSBox), through int 21h, for the 16-bit
// build: no C library, files by DOS handles, listings in conventional memory above the
// program, Ctrl-C noted by our own int 23h handler.
#include "platform/dos.h"

#include <array>
#include <cstdint>
#include <string_view>

#include "platform/platform.h"

extern "C" {
// From dos/start.S.
extern volatile unsigned char dos_break_flag;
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

[[gnu::noinline]] bool dos_call(Registers& r) {
    bool failed;
    asm volatile("int $0x21"
                 : "=@ccc"(failed), "+a"(r.ax), "+b"(r.bx), "+c"(r.cx), "+d"(r.dx), "+S"(r.si),
                   "+D"(r.di)
                 :
                 : "memory");
    return !failed;
}

// The near address of data in our segment, as DOS takes it in DX and friends.
std::uint16_t near(const void* p) {
    return static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(p));
}

// DOS handles 0 to 4 are the standard ones; a File holds the handle plus one, so that 0 stays
// "no file".
std::uint16_t handle_of(File file) { return static_cast<std::uint16_t>(file.id - 1); }
File file_of(std::uint16_t handle) { return File{static_cast<std::int32_t>(handle) + 1}; }

constexpr std::uint16_t file_not_found = 2, path_not_found = 3, file_exists = 80;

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

// Console text is held here and written with CR LF line ends.
std::array<char, 256> console_text;
std::size_t console_fill = 0;

// Whether a file or a directory stands under the name: its attributes can be read (4300h).
bool entry_exists(const char* path) {
    Registers r;
    r.ax = 0x4300;
    r.dx = near(path);
    return dos_call(r);
}

bool is_device(std::uint16_t handle) {
    Registers r;
    r.ax = 0x4400;
    r.bx = handle;
    return dos_call(r) && (r.dx & 0x80) != 0;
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

}  // namespace

Opened open_for_reading(const char* path, File& file) {
    Registers r;
    r.ax = 0x3D00;  // read only, compatibility sharing
    r.dx = near(path);
    if (!dos_call(r)) {
        return r.ax == file_not_found || r.ax == path_not_found ? Opened::does_not_exist
                                                                : Opened::failed;
    }
    // A device name (CON, NUL, AUX.TXT) opens too, but is no file.
    if (is_device(r.ax)) {
        close(file_of(r.ax));
        return Opened::failed;
    }
    file = file_of(r.ax);
    return Opened::opened;
}

Created dos::create_new(const char* path, File, File& file) {
    Registers r;
    r.ax = 0x5B00;  // create only if no entry stands under the name
    r.cx = 0;       // normal attributes
    r.dx = near(path);
    if (!dos_call(r)) {
        // DOS says "access denied" for a directory under the name.
        return r.ax == file_exists || entry_exists(path) ? Created::name_taken : Created::failed;
    }
    // A device stands under every name with its base name, whatever the extension.
    if (is_device(r.ax)) {
        close(file_of(r.ax));
        return Created::name_taken;
    }
    file = file_of(r.ax);
    return Created::created;
}

std::int64_t read(File file, std::span<unsigned char> into) {
    std::size_t done = 0;
    while (done < into.size()) {
        Registers r;
        r.ax = 0x3F00;
        r.bx = handle_of(file);
        std::size_t piece = into.size() - done;
        r.cx = static_cast<std::uint16_t>(piece > 0x8000 ? 0x8000 : piece);
        r.dx = near(into.data() + done);
        if (!dos_call(r)) return -1;
        if (r.ax == 0) break;
        done += r.ax;
    }
    return static_cast<std::int64_t>(done);
}

std::int64_t write(File file, std::span<const unsigned char> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        std::size_t piece = bytes.size() - done;
        if (piece > 0x8000) piece = 0x8000;
        std::size_t taken = 0;
        write_handle(handle_of(file), bytes.data() + done, piece, taken);
        done += taken;
        if (taken < piece) break;  // the disk is full, or the write failed
    }
    return static_cast<std::int64_t>(done);
}

bool close(File file) {
    Registers r;
    r.ax = 0x3E00;
    r.bx = handle_of(file);
    return dos_call(r);
}

void discard(File file) { close(file); }

bool remove_file(const char* path) {
    Registers r;
    r.ax = 0x4100;
    r.dx = near(path);
    return dos_call(r);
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

int current_drive() {
    Registers r;
    r.ax = 0x1900;
    dos_call(r);
    return (r.ax & 0xFF) + 1;
}

std::uint64_t free_space(int drive, const char*) {
    Registers r;
    r.ax = 0x3600;
    r.dx = static_cast<std::uint16_t>(drive);
    dos_call(r);
    if (r.ax == 0xFFFF) return UINT64_MAX;  // no such drive
    // Sectors per cluster, free clusters, bytes per sector.
    return std::uint64_t{r.ax} * r.bx * r.cx;
}

namespace {
std::int32_t listed_count = 0;  // entries in the latest listing
}  // namespace

bool find_first(const char* search_spec, FindRecord& record) {
    listed_count = dos::list_directory(search_spec);
    record.next = 0;
    return find_next(record);
}

bool find_next(FindRecord& record) {
    if (record.next >= listed_count) return false;
    dos::ListedName name;
    dos::listed_name(record.next++, name);
    record.length = 0;
    for (; name[record.length] != '\0'; ++record.length)
        record.name[record.length] = name[record.length];
    record.name[record.length] = '\0';
    return true;
}

bool open_list(const char* path, File& file) {
    // A directory does not open through 3Dh; a file or a device (CON) does.
    Registers r;
    r.ax = 0x3D00;
    r.dx = near(path);
    if (!dos_call(r)) return false;
    file = file_of(r.ax);
    return true;
}

void console_write(std::string_view text) {
    for (char c : text) {
        if (console_fill + 2 > console_text.size()) console_flush();
        if (c == '\n') console_text[console_fill++] = '\r';
        console_text[console_fill++] = c;
    }
}

void console_flush() {
    if (console_fill == 0) return;  // a write of no bytes would cut a redirected output there
    std::size_t taken;
    write_handle(1, console_text.data(), console_fill, taken);
    console_fill = 0;
}

bool key_waiting() {
    if (dos_break_flag != 0) return true;
    if (!input_is_keyboard) return false;
    Registers r;
    r.ax = 0x0B00;  // DOS may find a Ctrl-C here and call our handler
    dos_call(r);
    return (r.ax & 0xFF) != 0 || dos_break_flag != 0;
}

bool break_requested() { return dos_break_flag != 0; }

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

std::uint16_t listing_base = 0;  // 0: no block held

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
void sift_down(const Entry& item, std::uint16_t hole, std::uint16_t count) {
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
void sort_listing(std::uint16_t count) {
    Entry item;
    for (std::uint16_t i = count / 2; i-- > 0;) {
        far_read(static_cast<std::uint16_t>(listing_base + i), item);
        sift_down(item, i, count);
    }
    for (std::uint16_t last = count; last-- > 1;) {
        far_read(static_cast<std::uint16_t>(listing_base + last), item);
        far_copy(static_cast<std::uint16_t>(listing_base + last), listing_base);
        sift_down(item, 0, last);
    }
}

void give_up_listing() {
    if (listing_base == 0) return;
    Registers r;
    r.ax = 0x4900;
    asm volatile("pushw %%es\n\tmovw %[segment], %%es\n\tint $0x21\n\tpopw %%es"
                 : "+a"(r.ax)
                 : [segment] "b"(listing_base)
                 : "cc", "memory");
    listing_base = 0;
}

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

}  // namespace

std::int32_t list_directory(const char* search_spec) {
    give_up_listing();
    // The largest free block: asking for all of memory fails and says how much there is.
    Registers r;
    r.ax = 0x4800;
    r.bx = 0xFFFF;
    dos_call(r);
    std::uint16_t room = r.bx;
    if (room == 0) return -1;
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
    r.cx = 0xFF;  // every entry: hidden, system, directories, the volume label
    r.dx = near(search_spec);
    for (bool found = dos_call(r); found; found = dos_call(r)) {
        if (count == room) {
            give_up_listing();
            return -1;
        }
        Entry entry{};
        for (std::size_t i = 0; i < sizeof entry.name; ++i) entry.name[i] = find_data.name[i];
        entry.name[sizeof entry.name - 1] = '\0';
        entry.attributes = find_data.attributes;
        far_write(static_cast<std::uint16_t>(listing_base + count), entry);
        ++count;
        r = Registers{};
        r.ax = 0x4F00;
    }
    if (count == 0) {
        give_up_listing();
        return 0;
    }
    resize_block(listing_base, count);
    sort_listing(count);
    return count;
}

void listed_name(std::int32_t index, ListedName& name) {
    Entry entry;
    far_read(static_cast<std::uint16_t>(listing_base + index), entry);
    for (std::size_t i = 0; i < sizeof name; ++i) name[i] = entry.name[i];
}

Created move_to_new_name(const char* from, const char* to) {
    Registers r;
    r.ax = 0x5600;  // DS:DX the old name, ES:DI the new one; refused when the new one exists
    r.dx = near(from);
    r.di = near(to);
    if (dos_call(r)) return Created::created;
    return entry_exists(to) ? Created::name_taken : Created::failed;
}

}  // namespace dos
}  // namespace platform
