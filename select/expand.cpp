// Input expansion: a file specification or a list file of them, each split into a directory
// part and a name part, the directory listed once and every selected entry rewritten.
#include <cstring>

#include "select/select.h"

namespace quillo {
namespace {

// Reads the list through a small buffer of its own: CR bytes are dropped wherever they stand and
// the byte 0x1A ends the list; a read error ends it too, its reason kept.
struct ListReader {
    platform::File file;
    std::array<unsigned char, 512> buffer;
    std::size_t at = 0;
    std::size_t size = 0;
    bool ended = false;
    bool failed = false;
    bool started = false;  // a first piece of the list has been read
    std::array<char, 80> reason{};
    std::size_t reason_length = 0;

    int next() {
        for (;;) {
            if (ended) return -1;
            if (at == size) {
                platform::Result<std::int64_t> n =
                    platform::read(file, {buffer.data(), buffer.size()});
                if (n <= 0) {
                    ended = true;
                    failed = n < 0;
                    if (failed) keep_reason(n.reason);
                    continue;
                }
                // A list saved as UTF-8 with a byte-order mark begins with a name all the same.
                at = started || n < 3 || std::memcmp(buffer.data(), "\xEF\xBB\xBF", 3) != 0 ? 0 : 3;
                started = true;
                size = static_cast<std::size_t>(n);
                if (at == size) continue;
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

    void keep_reason(platform::Reason failure) {
        std::string_view why = platform::reason_text(failure);
        reason_length = why.size() < reason.size() ? why.size() : reason.size();
        std::memcpy(reason.data(), why.data(), reason_length);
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

// True when the name part names one file as typed: not empty, no wildcard, and not a name that
// the system's listings never show.
bool names_one_file(const NamePattern& pattern, std::string_view name_part) {
    return !name_part.empty() && !pattern.wildcard && !leaves_out_dot_name(pattern, name_part);
}

// True when an entry stands under the file specification's own name, whatever it holds: on the
// hosts a name typed or listed exactly selects that entry alone, '?', '*' and '[' in it
// included. `kind` tells what it is. MS-DOS selects through its fields alone, as its commands do.
bool names_entry(std::string_view file_spec, std::size_t split, platform::EntryKind& kind) {
    if (platform::path_limits().name_rules == platform::NameRules::fields) return false;
    if (split == file_spec.size() || file_spec.size() > path_room) return false;
    std::array<char, path_room + 1> name{};
    std::memcpy(name.data(), file_spec.data(), file_spec.size());
    return platform::name_state(name.data(), &kind) == platform::NameState::taken;
}

// True when nothing stands under the folder's name, or the system cannot even look it up: a
// directory part ending in its separator, not a drive ("C:", "C:\\") or a name before ':' that
// is read as one.
bool missing_folder(std::string_view directory_part) {
    std::array<char, path_room + 1> folder{};
    std::size_t length = directory_part.size() - 1;
    if (length >= folder.size() || directory_part.back() == ':' ||
        directory_part[length - 1] == ':')
        return false;
    std::memcpy(folder.data(), directory_part.data(), length);
    // A name the system cannot even look up (longer than 8.3 on MS-DOS) names no folder either.
    return platform::name_state(folder.data()) != platform::NameState::taken;
}

// Where the name part of a file specification begins: after its last separator, else after its
// last ':'.
std::size_t name_part_start(std::string_view file_spec) {
    std::size_t split = platform::file_name_start(file_spec);
    if (split > 0) return split;
    std::size_t colon = file_spec.rfind(':');
    return colon == std::string_view::npos ? 0 : colon + 1;
}

// Puts the file specification or list name that the user gave, typed or listed, into `into` as
// a program path, and gives it: a '\\' in it separates folders, unless an entry stands under the
// text as it is (a name holding '\\', as `find` lists it). The text is no longer than `into`
// holds with its NUL.
std::string_view as_program_path(std::string_view text, std::span<char> into) {
    std::memcpy(into.data(), text.data(), text.size());
    into[text.size()] = '\0';
    std::span<char> path = into.first(text.size());
    if (platform::is_separator('\\') || text.find('\\') == std::string_view::npos ||
        platform::name_state(into.data()) == platform::NameState::taken)
        return {path.data(), path.size()};
    platform::typed_separators(path);
    return {path.data(), path.size()};
}

// A listed name that cannot follow a directory part without being read as a further directory
// part (it holds a separator) would name a different file: it is never selected.
bool selectable(std::string_view name) { return platform::file_name_start(name) == 0; }

// Puts the path of the name in the folder that the directory part names into `into`,
// zero-terminated; false when it does not fit.
bool join(std::string_view directory_part, std::string_view name, std::span<char> into) {
    if (directory_part.size() + name.size() >= into.size()) return false;
    std::memcpy(into.data(), directory_part.data(), directory_part.size());
    std::memcpy(into.data() + directory_part.size(), name.data(), name.size());
    into[directory_part.size() + name.size()] = '\0';
    return true;
}

// Puts in `spec` the search for every entry of the folder that the directory part names; false
// when the directory part is too long to name one.
bool every_entry(std::string_view directory_part, std::array<char, path_room + name_room>& spec) {
    return directory_part.size() <= path_room && join(directory_part, "*.*", spec);
}

// A name typed without a wildcard that selected nothing is handed on as missing: the user named a
// file that is not there.
Outcome missing(std::string_view directory_part, const NamePattern& pattern,
                std::string_view name_part, Selection selection) {
    std::array<char, path_room + name_room> path;
    if (!names_one_file(pattern, name_part) || !join(directory_part, name_part, path)) {
        return go_on;
    }
    return selection({Found::missing_file, path.data()});
}

// Hands one listed entry of the folder to the selection, unless a break ends the run first.
Outcome offer(std::string_view directory_part, std::string_view name, platform::EntryKind kind,
              bool named, bool typed, Selection selection, Cancel cancel) {
    // A Ctrl-C given while earlier files were rewritten stops the run before the next one.
    if (cancel.requested()) return broken;
    // A name holding ':' in the current folder is written after "./", so that its text before the
    // ':' is not read as a folder or a drive.
    if (directory_part.empty() && name.find(':') != std::string_view::npos) directory_part = "./";
    // A listed name and its directory part always fit.
    std::array<char, path_room + name_room + 2> path;
    join(directory_part, name, path);
    Selected file{Found::file, path.data()};
    file.kind = kind;
    file.named = named;
    file.typed = typed;
    return selection(file);
}

// Selects what each line of the list names, in turn.
Outcome expand_list(ListReader& list, std::string_view list_name, Selection selection,
                    Cancel cancel, FolderWalk* subfolders) {
    const platform::PathLimits limits = platform::path_limits();
    // Where lines are not taken in pieces, a piece one longer than a line may be holds its LF.
    std::size_t piece_size = limits.list_in_pieces ? limits.list_line : limits.list_line + 1;
    Outcome outcome = go_on;
    Piece piece;
    std::size_t length;
    for (std::int64_t line = 1; !outcome.ends_run() && read_piece(list, piece, piece_size, length);
         ++line) {
        if (!limits.list_in_pieces && length == piece_size && piece[length - 1] != '\n') {
            skip_rest_of_line(list);
            outcome = selection({Found::long_line, list_name, line});
            continue;
        }
        std::string_view spec(piece.data(), length);
        spec = text_before(spec, spec.find_first_of(std::string_view("\0\n\r", 3)));
        // An empty line selects nothing, and lists nothing either.
        if (spec.empty()) continue;
        outcome = expand_file_spec(spec, selection, cancel, subfolders);
    }
    return outcome;
}

// Opens the list that '@' names (`list_name`, the name as typed): standard input for "-" where
// '-' names no file (not on MS-DOS; the name then becomes "standard input"), else the file. False,
// with `outcome` the selection's answer, when there is nothing to read: a list that is not there
// or cannot be read is handed on, '@' alone or a folder lists nothing.
bool open_named_list(std::string_view name, std::array<char, path_room + 1>& list_name,
                     platform::File& file, Selection selection, Outcome& outcome) {
    if (name == "-" && platform::path_limits().system != platform::System::dos) {
        copy_text(list_name, "standard input");
        platform::Result<bool> taken = platform::open_standard_input(file);
        if (taken) return true;
        outcome = selection(
            {Found::unreadable_list, list_name.data(), 0, platform::reason_text(taken.reason)});
        return false;
    }
    platform::Result<platform::Opened> opened = platform::open_list(list_name.data(), file);
    switch (opened) {
    case platform::Opened::opened:
        return true;
    case platform::Opened::does_not_exist: {
        std::string_view reason = platform::reason_text(opened.reason);
        if (name.empty() || platform::name_state(list_name.data()) != platform::NameState::free) {
            return false;
        }
        outcome = selection({Found::unopened_list, list_name.data(), 0, reason});
        return false;
    }
    case platform::Opened::not_a_file:
        // A device that may never end (/dev/zero) is not read.
        outcome = selection(
            {Found::unreadable_list, list_name.data(), 0, platform::reason_text(opened.reason)});
        return false;
    case platform::Opened::failed:
        outcome = selection(
            {Found::unopened_list, list_name.data(), 0, platform::reason_text(opened.reason)});
        return false;
    }
    return false;
}

}  // namespace

Outcome expand_input_spec(std::string_view input_argument, Selection selection, Cancel cancel,
                          FolderWalk* subfolders) {
    const platform::PathLimits limits = platform::path_limits();
    if (!input_argument.starts_with('@')) {
        if (input_argument.size() > limits.file_spec) return help(Message::file_spec_too_long);
        return expand_file_spec(input_argument, selection, cancel, subfolders, true);
    }
    std::array<char, path_room + 1> list_name{};
    std::string_view name = text_from(input_argument, 1);
    if (name.size() > path_room) return help(Message::file_spec_too_long);
    name = as_program_path(name, list_name);
    ListReader list{};
    if (Outcome outcome = go_on; !open_named_list(name, list_name, list.file, selection, outcome)) {
        return outcome;
    }
    Outcome outcome = expand_list(list, list_name.data(), selection, cancel, subfolders);
    // A read error is told from the list's end: what was read before it has been selected, the
    // line it cut is not.
    // A read that a break delivered as an interrupt cut short ends as the break.
    if (list.failed && !outcome.ends_run() && platform::break_delivered()) outcome = broken;
    if (list.failed && !outcome.ends_run()) {
        outcome = selection({Found::unreadable_list,
                             list_name.data(),
                             0,
                             {list.reason.data(), list.reason_length}});
    }
    platform::close(list.file);
    return outcome;
}

Outcome expand_file_spec(std::string_view file_spec, Selection selection, Cancel cancel,
                         FolderWalk* subfolders, bool typed) {
    std::array<char, path_room + 1> spec{};
    if (file_spec.size() < spec.size()) file_spec = as_program_path(file_spec, spec);
    std::size_t split = name_part_start(file_spec);
    platform::EntryKind kind = platform::EntryKind::file;
    bool exact = names_entry(file_spec, split, kind);
    std::string_view directory_part = text_before(file_spec, split);
    std::string_view name_part = text_from(file_spec, split);
    // Under -s a folder, named or ending in its separator, stands for every file under it.
    std::array<char, path_room + 3> every_file{};
    if (subfolders && (name_part.empty() || (exact && kind == platform::EntryKind::folder)) &&
        file_spec.size() <= path_room) {
        std::size_t length = file_spec.size();
        std::memcpy(every_file.data(), file_spec.data(), length);
        if (!name_part.empty()) every_file[length++] = platform::path_limits().separator;
        directory_part = {every_file.data(), length};
        every_file[length] = '*';
        name_part = {every_file.data() + length, 1};
        exact = false;
    }
    const NamePattern pattern = make_name_pattern(name_part);
    if (exact && !subfolders)
        return offer(directory_part, name_part, kind, true, typed, selection, cancel);
    // The folders the walk holds are closed on every way out.
    struct Closing {
        FolderWalk* walk;
        ~Closing() {
            if (walk != nullptr) end_walk(*walk);
        }
    } closing{subfolders};
    Walked step = subfolders ? start_walk(*subfolders, directory_part) : Walked::done;
    if (step == Walked::unlisted) {
        // Nothing below the folder can be found; a name typed without a wildcard still names its
        // file there.
        std::string_view folder = directory_part.empty() ? "." : directory_part;
        Outcome told = selection({Found::unlisted_folder, folder, 0, subfolders->reason});
        if (told.ends_run()) return told;
        if (exact) return offer(directory_part, name_part, kind, true, typed, selection, cancel);
        if (!names_one_file(pattern, name_part)) return told;
        return scan_directory(directory_part, pattern, selection, cancel, name_part);
    }
    // The walk lists its folder for the files too; where there is none, the search tells so.
    bool walking = step == Walked::folder;
    Outcome outcome =
        exact ? offer(directory_part, name_part, kind, true, typed, selection, cancel)
              : scan_directory(directory_part, pattern, selection, cancel, name_part, walking,
                               walking ? subfolders->folder() : platform::Folder{});
    if (!walking || outcome.ends_run()) return outcome;
    FolderWalk& walk = *subfolders;
    for (step = next_folder(walk); step != Walked::done; step = next_folder(walk)) {
        if (step == Walked::folder) {
            outcome = scan_directory({walk.path.data(), walk.length}, pattern, selection, cancel,
                                     name_part, true, walk.folder());
        } else if (step == Walked::too_long) {
            outcome = selection({Found::folder_too_long, walk.path.data()});
        } else {
            outcome = selection({Found::unlisted_folder, walk.path.data(), 0, walk.reason});
        }
        if (outcome.ends_run()) return outcome;
    }
    return go_on;
}

namespace {

// True when the listing's current entry is one that the pattern selects; in a walk a folder is
// entered in its turn, not shown among the files, and what the system hides by an attribute is
// left out, as its own listings leave it out.
bool selected_entry(const platform::FindRecord& record, const NamePattern& pattern, bool walking) {
    std::string_view name = record.view();
    return selectable(name) && name_matches_pattern(pattern, name) &&
           !(walking && record.kind == platform::EntryKind::folder) && !record.hidden;
}

// Tells the selection how many files the folder is about to select: from the listing of the
// open folder `listed` where the walk holds one, else from a search `spec` of its own.
Outcome count_selected(const char* spec, std::string_view directory_part,
                       const NamePattern& pattern, Selection selection, bool walking,
                       platform::Folder listed) {
    platform::FindRecord record;
    std::int64_t count = 0;
    std::int32_t next = 0;
    auto step = [&](bool first) {
        if (listed.id != 0) return platform::folder_entry(listed, next, record);
        return first ? platform::find_first(spec, record) : platform::find_next(record);
    };
    for (bool more = step(true); more; more = step(false)) {
        count += selected_entry(record, pattern, walking);
    }
    if (count == 0) return go_on;
    Selected counted{Found::counted, directory_part};
    counted.count = count;
    return selection(counted);
}

}  // namespace

Outcome scan_directory(std::string_view directory_part, const NamePattern& pattern,
                       Selection selection, Cancel cancel, std::string_view name_part, bool walking,
                       platform::Folder listed) {
    std::array<char, path_room + name_room> path{};
    if (!every_entry(directory_part, path)) return go_on;
    // Counted first, so that the listing that selects is the one the files are opened from.
    if (selection.counts) {
        Outcome outcome =
            count_selected(path.data(), directory_part, pattern, selection, walking, listed);
        if (outcome.ends_run()) return outcome;
    }
    platform::FindRecord record;
    std::int32_t next = 0;
    bool found = listed.id != 0 ? platform::folder_entry(listed, next, record)
                                : platform::find_first(path.data(), record);
    if (!found && listed.id != 0) return go_on;
    if (!found) {
        if (record.failed) {
            // A folder may be searched without being listed: a name without a wildcard still
            // names its file, as typed.
            std::string_view reason = platform::reason_text(record.reason);
            if (names_one_file(pattern, name_part) && join(directory_part, name_part, path)) {
                return selection({Found::file, path.data()});
            }
            std::string_view folder = directory_part.empty() ? "." : directory_part;
            return selection({Found::unlisted_folder, folder, 0, reason});
        }
        // A folder that is not there is told; an empty one, or a root such as "/" or "C:", is not.
        std::string_view reason = platform::reason_text(record.reason);
        if (!walking && directory_part.size() > 1 && missing_folder(directory_part)) {
            return selection({Found::unlisted_folder, directory_part, 0, reason});
        }
        return walking ? go_on : missing(directory_part, pattern, name_part, selection);
    }
    bool selected = false;
    do {
        if (!selected_entry(record, pattern, walking)) continue;
        selected = true;
        Outcome outcome = offer(directory_part, record.view(), record.kind,
                                names_one_file(pattern, name_part), false, selection, cancel);
        if (outcome.ends_run()) return outcome;
    } while (listed.id != 0 ? platform::folder_entry(listed, next, record)
                            : platform::find_next(record));
    if (selected || walking) return go_on;
    return missing(directory_part, pattern, name_part, selection);
}

}  // namespace quillo
