// For the backends only: the blocks that inputs are read into and lent from, the write-behind
// beneath the engine's writes, and the held console text, the same on every system. A backend
// supplies its handle type and two whole operations on a handle; everything else about a file
// stays in the backend.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "platform/platform.h"

namespace platform {

// Files move in blocks of this size, so that a request costs a memory copy, not a system call,
// and the engine scans a block lent in place while it is still in the processor's cache.
inline constexpr std::size_t io_block = 512 * 1024;
// An output is written in stretches that begin and end on a multiple of this many bytes of the
// file but its last: the system stores a write that fills its large pages of the file cache
// whole faster (a sixth less system time than writes that end on 4 KiB pages between them).
inline constexpr std::size_t write_unit = 64 * 1024;

// Page-aligned, so that the system's copies into and out of it run at full speed. The bytes kept
// from one read block for the next go just before it, in an output's block the bytes held back
// past its last whole write unit, and the engine may read a little past its end. Blocks of slots
// that are never used are never touched and take no memory, and of the room before a block only
// the pages used.
struct alignas(4096) Block {
    unsigned char kept[write_unit];
    unsigned char bytes[io_block];
    unsigned char past_end[64];
};
static_assert(max_kept <= sizeof Block::kept && write_unit <= sizeof Block::kept);
static_assert(io_block % write_unit == 0);

// A run of bytes that a write holds: copied into the output's block, or still in a read block
// (a long run of unchanged input), written from there before that block is read into again.
struct Piece {
    const unsigned char* bytes;
    std::size_t size;
};

// Runs of lent input shorter than this are copied: a copy costs less than a piece of a write.
inline constexpr std::size_t least_lent_piece = 512;
// The pieces an output holds before it must be written, as many as one system call takes
// (Linux's IOV_MAX). A block's pieces then go in one store, even where most of it is lent in
// runs of least_lent_piece between replacements; a store made while the block is still being
// composed would wait for the one before it, and the block read next would wait for this one.
inline constexpr std::size_t most_pieces = 1024;

template <class Handle>
struct BlockSlot {
    Handle handle{};
    bool open = false;
    bool writing = false;
    bool failed = false;   // a held-back write fell short; every later write is refused
    std::size_t at = 0;    // reading: next byte to give; writing: bytes copied into the block
    std::size_t size = 0;  // reading: bytes held (from `at` on); writing: pieces held
    unsigned char* lent = nullptr;  // reading: the start of the block lent by read_block
    bool holds_lent = false;        // writing: a piece lies in a read block
    bool reserved = false;          // writing: room past the end that close gives back
    // Reading: the bytes up to the end the file had as it was opened, where the backend knows
    // it; a read that reaches that end is the last, without one more read to find it.
    bool end_known = false;
    std::uint64_t to_end = 0;
    Block* block = nullptr;  // of `blocks`, the one read into or copied into now
    std::array<Block*, 2> blocks{};
    Piece* pieces = nullptr;  // most_pieces of them, kept apart so that opening a file is cheap
};

// The open files: an input, its output and a list file, so eight is plenty. `Raw` gives
//   static std::int64_t read(Handle, unsigned char*, std::size_t): count, 0 at the end, -1;
//   static bool write_pieces(Handle, const Piece*, std::size_t): false when short;
//   static bool skip(Handle, std::uint64_t): moves the handle on past bytes (only where
//       outputs are cloned); false when it cannot;
//   static constexpr bool stores_behind: true where it also gives
//   static void start_store(Handle, const Piece*, std::size_t): begins storing the pieces
//       elsewhere (another thread) and returns at once, the pieces' bytes left as they are;
//   static bool finish_store(): waits for that store to end; false when it fell short;
//   static void hold_store(Handle, const Piece*, std::size_t): takes the pieces as the store
//       under way, which the caller of hold_lent_pieces then makes itself (see there).
// Each file has two blocks and takes them in turn: while the bytes of one are stored behind the
// program's back, the next input is read into the other, and the next output copied there. One
// store at most is under way; it is waited for before either of its blocks is used again, before
// a file is released, and before a whole flush gives its answer.
template <class Handle, class Raw>
class BlockFiles {
public:
    using Slot = BlockSlot<Handle>;

    // A slot for the handle, or File{} when all are in use (the caller closes the handle).
    File take(Handle handle, bool writing) {
        for (std::size_t i = 0; i < slots_.size(); ++i) {
            if (slots_[i].open) continue;
            slots_[i] = Slot{};
            slots_[i].handle = handle;
            slots_[i].open = true;
            slots_[i].writing = writing;
            slots_[i].blocks = {&blocks_[2 * i], &blocks_[2 * i + 1]};
            slots_[i].block = slots_[i].blocks[0];
            slots_[i].pieces = pieces_[i].data();
            return File{static_cast<std::int32_t>(i + 1)};
        }
        return File{};
    }

    Slot* find(File file) {
        if (file.id < 1 || file.id > static_cast<std::int32_t>(slots_.size())) return nullptr;
        Slot& s = slots_[static_cast<std::size_t>(file.id - 1)];
        return s.open ? &s : nullptr;
    }

    // Fills the request whole unless the file ends; -1 when a read failed.
    std::int64_t read(File file, std::span<unsigned char> into) {
        Slot* s = find(file);
        if (!s || s->writing) return -1;
        std::size_t done = 0;
        while (done < into.size()) {
            if (s->size == 0) {
                finish_store();
                std::int64_t n = Raw::read(s->handle, s->block->bytes, io_block);
                if (n < 0) return -1;
                if (n == 0) break;
                s->at = 0;
                s->size = static_cast<std::size_t>(n);
            }
            std::size_t piece = std::min(into.size() - done, s->size);
            std::memcpy(into.data() + done, s->block->bytes + s->at, piece);
            s->at += piece;
            s->size -= piece;
            done += piece;
        }
        return static_cast<std::int64_t>(done);
    }

    // Lends the file's other block whole, the kept bytes copied in front of it; outputs that
    // still hold pieces of the block lent before are stored first (behind, where the system
    // can), and a store begun before them is waited for, since it may hold pieces of this one.
    platform::InputBlock read_block(File file, std::size_t keep) {
        Slot* s = find(file);
        if (!s || s->writing) return {nullptr, 0, false, true};
        // The store under way may hold pieces of the other block; the ones begun here hold the
        // block lent before.
        finish_store();
        for (Slot& out : slots_) {
            if (out.open && out.writing && out.holds_lent) flush(out, false);
        }
        int next = other_index(*s);
        keep = keep_before(file, next, keep);
        return lend(file, next, keep, fetch(file, next));
    }

    // The parts of read_block, for steps taken on two threads, each with one of the input's
    // blocks (`which`) for its turns. The next bytes of the file read into the block:
    struct Fetched {
        std::size_t size = 0;
        bool last = false, failed = false, changed = false;
    };
    Fetched fetch(File file, int which) { return fetch(file, which, Raw::read); }
    // The same through `read`, which is called as Raw::read is.
    template <class Read>
    Fetched fetch(File file, int which, Read read) {
        Slot* s = find(file);
        if (!s || s->writing) return {0, false, true};
        unsigned char* into = s->blocks[static_cast<std::size_t>(which)]->bytes;
        std::size_t n = 0;
        bool ended = false;
        while (n < io_block && !ended) {
            std::int64_t got = read(s->handle, into + n, io_block - n);
            if (got < 0) return {0, false, true};
            // Where the length at the open is known, an end before it, or bytes past it, tell
            // that the file was cut or grown while it was read: its bytes are not one version.
            auto count = static_cast<std::uint64_t>(got);
            if (s->end_known && (count == 0 || count > s->to_end)) return {0, false, true, true};
            if (got == 0) break;
            n += static_cast<std::size_t>(got);
            if (!s->end_known) continue;
            s->to_end -= count;
            ended = s->to_end == 0;
        }
        return {n, n < io_block || ended, false};
    }
    // The last `keep` bytes of the block lent now copied to just before the block; gives how many
    // (no more than it holds, nor max_kept). The block must be in no store under way.
    std::size_t keep_before(File file, int which, std::size_t keep) {
        Slot* s = find(file);
        if (!s || s->writing) return 0;
        keep = std::min({keep, s->size, max_kept});
        unsigned char* start = s->blocks[static_cast<std::size_t>(which)]->bytes - keep;
        if (keep > 0) std::memcpy(start, s->lent + s->size - keep, keep);
        return keep;
    }
    // The block lent: the kept bytes, then those fetched.
    platform::InputBlock lend(File file, int which, std::size_t keep, Fetched f) {
        Slot* s = find(file);
        if (!s || s->writing || f.failed) return {nullptr, 0, false, true, f.changed};
        s->block = s->blocks[static_cast<std::size_t>(which)];
        s->lent = s->block->bytes - keep;
        s->size = keep + f.size;
        return {s->lent, s->size, f.last, false};
    }
    // Flushes the outputs that hold pieces of the block lent now, as read_block would before the
    // next, but the last of them (the one output, as the engine writes them) handed to
    // Raw::hold_store for the caller to store; each flush waits for the store under way first.
    // False when nothing was handed over.
    bool hold_lent_pieces() {
        Slot* last = nullptr;
        for (Slot& out : slots_) {
            if (!out.open || !out.writing || !out.holds_lent) continue;
            if (last) flush(*last, false);
            last = &out;
        }
        return last && flush(*last, false, true) && storing_ == last;
    }

    // Takes the bytes: a long run of a lent read block as it stands, anything else copied into
    // the block; a write that held-back bytes could not follow is short.
    std::int64_t write(File file, std::span<const unsigned char> bytes) {
        Slot* s = find(file);
        if (!s || !s->writing || s->failed) return 0;
        if (bytes.size() >= least_lent_piece && lent_by_a_read(bytes)) {
            if (s->size == most_pieces && !flush(*s, false)) return 0;
            add_piece(*s, bytes.data(), bytes.size());
            s->holds_lent = true;
            return static_cast<std::int64_t>(bytes.size());
        }
        std::size_t done = 0;
        while (done < bytes.size()) {
            if ((s->at == io_block || s->size == most_pieces) && !flush(*s, false)) return 0;
            std::size_t piece = std::min(bytes.size() - done, io_block - s->at);
            unsigned char* to = s->block->bytes + s->at;
            std::memcpy(to, bytes.data() + done, piece);
            add_piece(*s, to, piece);
            s->at += piece;
            done += piece;
        }
        return static_cast<std::int64_t>(done);
    }

    // Writes the held pieces out: false when they, or earlier ones, could not all be stored.
    // Unless `whole`, the bytes past the output's last whole write unit are held back, moved to
    // just before the output's other block, where the next bytes join them: every write but the
    // last then begins and ends on a write unit of the file. Unless `whole` the pieces may still
    // be being stored when it returns; a failure then shows at a later flush. `by_caller` hands
    // them to Raw::hold_store whatever their size.
    bool flush(Slot& s, bool whole = true, bool by_caller = false) {
        std::size_t held = 0;
        for (std::size_t i = 0; i < s.size; ++i) held += s.pieces[i].size;
        std::size_t tail = whole ? 0 : held % write_unit;
        // Pieces [0, n) and `part` bytes of piece n go now, the rest is the tail.
        std::size_t n = 0, before = 0;
        while (n < s.size && before + s.pieces[n].size <= held - tail) before += s.pieces[n++].size;
        std::size_t part = held - tail - before;
        Piece split = n < s.size ? s.pieces[n] : Piece{};
        if (part > 0) s.pieces[n].size = part;
        std::size_t count = n + (part > 0 ? 1 : 0);
        // A store that has not ended yet may hold pieces of the other block.
        finish_store();
        bool behind = false;
        if (!s.failed && count > 0) {
            // A small store costs less made at once than handed over.
            if constexpr (Raw::stores_behind) {
                behind = by_caller || (!whole && held - tail >= io_block / 4);
                if (by_caller) {
                    Raw::hold_store(s.handle, s.pieces, count);
                } else if (behind) {
                    Raw::start_store(s.handle, s.pieces, count);
                }
            }
            if (behind) {
                storing_ = &s;
            } else if (!Raw::write_pieces(s.handle, s.pieces, count)) {
                s.failed = true;
            }
        }
        std::size_t pieces = s.size;
        s.size = 0;
        s.at = 0;
        s.holds_lent = false;
        // The next bytes go to the other block while this one may still be being stored.
        if (behind) s.block = other_block(s);
        if (s.failed || tail == 0) return !s.failed;
        // The tail goes before the block, moved down in order: unless the block changed, the
        // first piece may be the tail held back before, in place.
        unsigned char* to = s.block->bytes - tail;
        s.pieces[s.size++] = {to, tail};
        std::memmove(to, split.bytes + part, split.size - part);
        to += split.size - part;
        for (std::size_t i = n + 1; i < pieces; ++i) {
            std::memmove(to, s.pieces[i].bytes, s.pieces[i].size);
            to += s.pieces[i].size;
        }
        return true;
    }

    // Stores what the output holds, whole, and moves it past `count` bytes that the file holds
    // already. False when a store fell short or the move failed; every later write is then
    // refused.
    bool skip(File file, std::uint64_t count) {
        Slot* s = find(file);
        if (!s || !s->writing || s->failed || !flush(*s)) return false;
        if (count > 0 && !Raw::skip(s->handle, count)) s->failed = true;
        return !s->failed;
    }

    // Frees the slot once no store is under way (it may hold pieces of the slot's blocks); bytes
    // still held are dropped.
    void release(Slot& s) {
        finish_store();
        s.open = false;
        s.size = 0;
    }

    // Waits for the store under way, if any; one that fell short fails its file.
    void finish_store() {
        if constexpr (Raw::stores_behind) {
            if (storing_ == nullptr) return;
            if (!Raw::finish_store()) storing_->failed = true;
            storing_ = nullptr;
        }
    }

private:
    static int other_index(const Slot& s) { return s.block == s.blocks[0] ? 1 : 0; }
    static Block* other_block(const Slot& s) {
        return s.blocks[static_cast<std::size_t>(other_index(s))];
    }

    bool lent_by_a_read(std::span<const unsigned char> bytes) const {
        auto* first = reinterpret_cast<const unsigned char*>(blocks_.data());
        auto* end = first + sizeof blocks_;
        if (bytes.data() < first || bytes.data() + bytes.size() > end) return false;
        auto index = static_cast<std::size_t>(bytes.data() - first) / sizeof(Block) / 2;
        return slots_[index].open && !slots_[index].writing;
    }

    // Appends a piece, joined to the last one when it follows on from it in memory; the caller
    // has made room for one more.
    static void add_piece(Slot& s, const unsigned char* bytes, std::size_t size) {
        if (s.size > 0) {
            Piece& last = s.pieces[s.size - 1];
            if (last.bytes + last.size == bytes) {
                last.size += size;
                return;
            }
        }
        s.pieces[s.size++] = {bytes, size};
    }

    std::array<Slot, 8> slots_{};
    std::array<Block, 16> blocks_;
    std::array<std::array<Piece, most_pieces>, 8> pieces_;
    Slot* storing_ = nullptr;  // the file whose store is under way
};

// Console text held until it is flushed. Each text added goes out whole in one write, never
// cut at the end of a full buffer: `flush` is called with the held texts before one that does
// not fit, and with a text longer than the buffer itself. So a write that fails, or a process
// that ends, never leaves a report's line cut in two where the console stops.
class ConsoleText {
public:
    // The last console byte given ends no line and returns no carriage: the run's last words
    // begin a line of their own.
    bool line_open = false;

    template <class Flush>
    void add(std::string_view text, Flush flush) {
        // A carriage return ends the erased status line: the cursor is at a line's start.
        if (!text.empty()) line_open = text.back() != '\n' && text.back() != '\r';
        if (text.size() > bytes_.size() - fill_ && fill_ > 0) {
            flush(held());
            fill_ = 0;
        }
        if (text.size() > bytes_.size()) return flush(text);
        std::memcpy(bytes_.data() + fill_, text.data(), text.size());
        fill_ += text.size();
    }
    std::string_view held() const { return {bytes_.data(), fill_}; }
    template <class Flush>
    void flush(Flush flush) {
        flush(held());
        fill_ = 0;
    }
    void clear() {
        fill_ = 0;
        line_open = false;
    }

private:
    std::array<char, 8192> bytes_;
    std::size_t fill_ = 0;
};

// The temporary name beside an output in program form: the output's folder part (up to its last
// separator or ':'), then '.', the output's file name and ".quillo-" with the six characters of
// `tag`. False when the output has no file name or the result does not fit `name`.
inline bool temporary_name_beside(std::string_view beside, std::string_view tag,
                                  std::span<char> name) {
    std::size_t colon = beside.rfind(':');
    std::size_t start = file_name_start(beside);
    if (colon != std::string_view::npos && colon >= start) start = colon + 1;
    std::string_view folder = beside.substr(0, start);
    // A file name kept short enough that the temporary fits every file system's name limit, and
    // cut between characters of UTF-8, so that a Windows name stays one the system can hold.
    std::string_view file = beside.substr(start);
    std::size_t keep = std::min<std::size_t>(file.size(), 200);
    while (keep > 0 && keep < file.size() &&
           (static_cast<unsigned char>(file[keep]) & 0xC0) == 0x80)
        --keep;
    file = file.substr(0, keep);
    if (file.empty()) return false;
    std::string_view parts[] = {folder, ".", file, ".quillo-", tag.substr(0, 6)};
    std::size_t at = 0;
    for (std::string_view part : parts) {
        if (at + part.size() >= name.size()) return false;
        std::memcpy(name.data() + at, part.data(), part.size());
        at += part.size();
    }
    name[at] = '\0';
    return true;
}

// Six letters and digits from a number, for the temporary name.
inline std::array<char, 6> name_tag(std::uint64_t seed) {
    constexpr std::string_view alphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
    // One round of splitmix64, so that neighbouring seeds give unrelated tags.
    seed += 0x9e3779b97f4a7c15u;
    seed = (seed ^ (seed >> 30)) * 0xbf58476d1ce4e5b9u;
    seed = (seed ^ (seed >> 27)) * 0x94d049bb133111ebu;
    seed ^= seed >> 31;
    std::array<char, 6> tag;
    for (char& c : tag) {
        c = alphabet[seed % alphabet.size()];
        seed /= alphabet.size();
    }
    return tag;
}

}  // namespace platform
