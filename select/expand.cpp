// Input expansion: a file specification or a list file of them, each split into a directory
// part and a name part, the directory listed once and every selected entry rewritten.
#include <cinttypes>
#include <cstring>

#include "driver/driver.h"
#include "replace/replace.h"
#include "select/select.h"

namespace quillo {
namespace {

// Reads the list through a small buffer of its own: CR bytes are dropped wherever they stand and
// the byte 0x1A ends the list; a read error ends it too.
struct ListReader {
    platform::File file;
    std::array<unsigned char, 512> buffer;
    std::size_t at = 0;
    std::size_t size = 0;
    bool ended = false;
    bool failed = false;

    int next() {
        for (;;) {
            if (ended) return -1;
            if (at == size) {
                std::int64_t n = platform::read(file, {buffer.data(), buffer.size()});
                if (n <= 0) {
                    ended = true;
                    failed = n < 0;
                    continue;
                }
                at = 0;
                size = static_cast<std::size_t>(n);
            }
            unsigned char c = buffer[at++];
            if (c == '\r') continue;
            if (c == 0x1A) {
                ended = true;
                continue;
            }
            return c;
        }
    }
};

using Piece = std::array<char, path_room + 2>;

// Takes the next piece: up to and with a LF, or `size` bytes, or what is left. False at the end,
// and for a piece in which a read failed, since its text may be cut anywhere.
bool read_piece(ListReader& list, Piece& piece, std::size_t size, std::size_t& length) {
    length = 0;
    while (length < size) {
        int c = list.next();
        if (c < 0) break;
        piece[length++] = static_cast<char>(c);
        if (c == '\n') break;
    }
    piece[length] = '\0';
    return length > 0 && !list.failed;
}

void skip_rest_of_line(ListReader& list) {
    for (int c = list.next(); c >= 0 && c != '\n'; c = list.next()) {
    }
}

}  // namespace

int expand_input_spec(Run& run, std::string_view input_argument) {
    const platform::PathLimits limits = platform::path_limits();
    if (!input_argument.starts_with('@')) {
        if (input_argument.size() > limits.file_spec)
            show_help_and_exit("File specification too long\n");
        return expand_file_spec(run, input_argument) != 0 ? 1 : 0;
    }
    std::array<char, path_room + 1> list_name{};
    std::string_view name = input_argument.substr(1);
    if (name.size() > path_room) show_help_and_exit("File specification too long\n");
    std::memcpy(list_name.data(), name.data(), name.size());
    ListReader list{};
    if (!platform::open_list(list_name.data(), list.file)) return 0;
    // Where lines are not taken in pieces, a piece one longer than a line may be holds its LF.
    std::size_t piece_size = limits.list_in_pieces ? limits.list_line : limits.list_line + 1;
    bool any = false;
    Piece piece;
    std::size_t length;
    for (std::int64_t line = 1; read_piece(list, piece, piece_size, length); ++line) {
        if (!limits.list_in_pieces && length == piece_size && piece[length - 1] != '\n') {
            skip_rest_of_line(list);
            printf_console("\nLine %" PRId64 " of %s is too long", line, list_name.data());
            run.counters.file_failed = true;
            continue;
        }
        std::string_view spec(piece.data(), length);
        spec = spec.substr(0, spec.find_first_of(std::string_view("\0\n\r", 3)));
        if (expand_file_spec(run, spec) != 0) any = true;
    }
    platform::close(list.file);
    return any ? 1 : 0;
}

std::int64_t expand_file_spec(Run& run, std::string_view file_spec) {
    std::size_t split = platform::file_name_start(file_spec);
    if (split == 0) {
        std::size_t colon = file_spec.rfind(':');
        split = colon == std::string_view::npos ? 0 : colon + 1;
    }
    set_name_pattern(run, file_spec.substr(split));
    return scan_directory(run, file_spec.substr(0, split));
}

std::int64_t scan_directory(Run& run, std::string_view directory_part) {
    std::array<char, path_room + 4> search_spec{};
    if (directory_part.size() + 4 > search_spec.size()) return 0;
    std::memcpy(search_spec.data(), directory_part.data(), directory_part.size());
    std::memcpy(search_spec.data() + directory_part.size(), "*.*", 4);
    platform::FindRecord record;
    if (!platform::find_first(search_spec.data(), record)) return 0;
    std::int64_t count = 0;
    do {
        // A name holding a separator or ':' cannot be written after a directory part without
        // being read as a further directory part, so it would name a different file; it is
        // never selected.
        if (platform::file_name_start(record.name) != 0 ||
            record.name.find(':') != std::string::npos)
            continue;
        if (record.name.starts_with('.') || !name_matches_pattern(run, record.name)) continue;
        // A Ctrl-C given while earlier files were rewritten stops the run before the next one.
        if (platform::break_requested()) end_run_by_break();
        ++count;
        rewrite_file(run, record, directory_part);
    } while (platform::find_next(record));
    return count;
}

}  // namespace quillo
