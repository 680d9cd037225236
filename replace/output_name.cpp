// Output naming: the first candidate derived from the input path or the -o text, then numbered
// candidates with one to three counter digits, until a name under which nothing exists is found;
// the output is made under a temporary name beside it and moved to the first free candidate
// when complete.
#include <algorithm>
#include <cstring>

#include "replace/replace.h"

namespace quillo {
namespace {

void append(Candidate& c, std::string_view part) {
    std::size_t n = std::min(part.size(), candidate_room - 1 - c.length);
    std::memcpy(c.text.data() + c.length, part.data(), n);
    c.length += n;
    c.text[c.length] = '\0';
}

void cut(Candidate& c, std::size_t at) {
    c.length = at;
    c.text[c.length] = '\0';
}

// The position of the '.' that begins the extension of the path's file name (the part after its
// last separator), or npos when it has none.
std::size_t extension_dot(std::string_view path, std::string_view separators) {
    std::size_t name_start = platform::file_name_start(path, separators);
    std::size_t dot = path.rfind('.');
    return dot == std::string_view::npos || dot < name_start ? std::string_view::npos : dot;
}

Candidate first_candidate(const RunOptions& options, std::string_view input_path,
                          std::string_view separators) {
    Candidate c;
    std::string_view text = options.output_text;
    if (options.output_given && !text.starts_with('.')) {
        append(c, text);
        platform::typed_separators({c.text.data(), c.length}, separators);
        return c;
    }
    append(c, input_path);
    std::size_t dot = extension_dot(input_path, separators);
    if (options.output_given) {
        if (dot != std::string_view::npos) cut(c, dot);
        std::size_t typed = c.length;
        append(c, text);
        platform::typed_separators({c.text.data() + typed, c.length - typed}, separators);
        return c;
    }
    // A name that ends in '.' has an empty extension, like one without a '.': both get ".0".
    std::size_t extension = dot == std::string_view::npos ? 0 : input_path.size() - dot - 1;
    if (extension == 0) {
        append(c, ".0");
    } else if (extension <= 2) {
        append(c, "0");
    } else if (extension == 3) {
        c.text[c.length - 1] = '0';
    }
    return c;
}

// Writes the counter i (1 to 999) into the first candidate. The anchor is the extension's '.' of
// the first candidate and E the length after it; one digit stands at anchor + E, two begin at
// anchor + min(E, 2), three begin one before anchor + min(E, 1), so MYFILE.D99 is followed by
// MYFILE100. Without such a '.', or where the three digits would start before the file name, the
// digits go at the end of the first candidate.
void number(Candidate& c, int i, std::string_view separators) {
    std::size_t anchor = extension_dot(c.view(), separators);
    std::size_t at = c.length;
    int width = i < 10 ? 1 : i < 100 ? 2 : 3;
    if (anchor != std::string_view::npos) {
        std::size_t extension = c.length - anchor - 1;
        std::size_t k = width == 1 ? extension : std::min<std::size_t>(extension, 4 - width);
        std::size_t start = anchor + k;
        if (width < 3) {
            at = start;
        } else if (start > platform::file_name_start(c.view(), separators)) {
            at = start - 1;
        }
    }
    const std::array<char, 3> digits = {static_cast<char>('0' + i / 100),
                                        static_cast<char>('0' + i / 10 % 10),
                                        static_cast<char>('0' + i % 10)};
    cut(c, at);
    append(c, {digits.data() + 3 - width, static_cast<std::size_t>(width)});
}

void copy_name(std::span<char> into, const Candidate& c) {
    std::size_t n = std::min(c.length, into.size() - 1);
    std::memcpy(into.data(), c.text.data(), n);
    into[n] = '\0';
}

// Gives each candidate for the input path in order to `take` until it gives true; false when
// all 1000 were given.
template <class Take>
bool walk_candidates(const RunOptions& options, std::string_view input_path, Take take) {
    for (int i = 0; i <= 999; ++i) {
        if (take(candidate_name(options, input_path, i, platform::separators()))) return true;
    }
    return false;
}

// Takes candidate c for the output when nothing stands under it and the temporary beside it can
// be made: made, with the output's file and temporary name; all_taken when something stands
// under the name, so that the search goes on; refused when the name cannot be made, and failed
// when the system failed otherwise, with its reason.
Made try_candidate(const Candidate& c, platform::File input, OutputFile& output) {
    if (c.length > platform::path_limits().output_name) return Made::refused;
    // Only looked at here: the output takes the name when it is complete (keep_output).
    platform::Result<platform::NameState> state = platform::name_state(c.text.data());
    switch (state) {
    case platform::NameState::taken:
        return Made::all_taken;
    case platform::NameState::failed:
        copy_text(output.reason, platform::reason_text(state.reason));
        return Made::refused;
    case platform::NameState::free:
        break;
    }
    platform::Result<platform::Created> created =
        platform::create_temporary(c.text.data(), input, output.file, output.temporary_name);
    copy_text(output.reason, platform::reason_text(created.reason));
    switch (created) {
    case platform::Created::created:
        return Made::made;
    case platform::Created::system_error:
        // Not the name's fault: this file fails, and the run goes on.
        return Made::failed;
    case platform::Created::name_taken:
    case platform::Created::failed:
        break;
    }
    return Made::refused;
}

}  // namespace

Candidate candidate_name(const RunOptions& options, std::string_view input_path, int i,
                         std::string_view separators) {
    Candidate c = first_candidate(options, input_path, separators);
    if (i > 0) number(c, i, separators);
    return c;
}

OutputFile make_output_file(const RunOptions& options, std::string_view input_path,
                            platform::File input) {
    OutputFile output;
    walk_candidates(options, input_path, [&](const Candidate& c) {
        output.made = try_candidate(c, input, output);
        if (output.made == Made::all_taken) return false;
        copy_name(output.name, c);
        return true;
    });
    return output;
}

Kept keep_output(const RunOptions& options, std::string_view input_path, OutputFile& output) {
    Kept outcome = Kept::all_taken;
    walk_candidates(options, input_path, [&](const Candidate& c) {
        if (c.length > platform::path_limits().output_name) return false;
        platform::Result<platform::Moved> moved =
            platform::move_to_new_name(output.temporary_name.data(), c.text.data());
        copy_text(output.reason, platform::reason_text(moved.reason));
        switch (moved) {
        case platform::Moved::moved:
            outcome = Kept::kept;
            break;
        case platform::Moved::moved_leaving_temporary:
            outcome = Kept::kept_leaving_temporary;
            break;
        case platform::Moved::name_taken:
            return false;
        case platform::Moved::failed:
            outcome = Kept::failed;
            break;
        case platform::Moved::changed:
            outcome = Kept::changed;
            break;
        }
        copy_name(output.name, c);
        return true;
    });
    return outcome;
}

Kept keep_in_place(const RunOptions& options, const char* input_path, OutputFile& output) {
    Kept outcome = Kept::all_taken;
    walk_candidates(options, input_path, [&](const Candidate& c) {
        if (c.length > platform::path_limits().output_name) return false;
        platform::Result<platform::Published> published =
            platform::publish_with_backup(output.temporary_name.data(), input_path, c.text.data());
        copy_text(output.reason, platform::reason_text(published.reason));
        switch (published) {
        case platform::Published::published:
            outcome = Kept::kept;
            break;
        case platform::Published::backup_taken:
            return false;
        case platform::Published::is_link:
            outcome = Kept::is_link;
            break;
        case platform::Published::backup_failed:
            outcome = Kept::backup_failed;
            break;
        case platform::Published::failed:
            outcome = Kept::failed;
            break;
        case platform::Published::changed:
            outcome = Kept::changed;
            break;
        }
        copy_name(output.name, c);
        return true;
    });
    return outcome;
}

namespace {

// The hash of a name as the system compares names: FNV-1a over its bytes, each separator as a
// backslash and, where names ignore case, each letter upper-cased; never 0, a free place's mark.
std::uint64_t name_hash(std::string_view name) {
    // Names that differ only in case name one file where names are not the shell's (Windows,
    // MS-DOS).
    const bool fold = platform::path_limits().name_rules != platform::NameRules::shell;
    std::uint64_t hash = 14695981039346656037u;
    for (char c : name) {
        auto byte = static_cast<unsigned char>(platform::is_separator(c) ? '\\' : c);
        hash = (hash ^ (fold ? upper(byte) : byte)) * 1099511628211u;
    }
    return hash == 0 ? 1 : hash;
}

// The place of the hash in the table: where it stands, or the free place where it would go.
std::size_t place_of(const NamesTaken& taken, std::uint64_t hash) {
    std::size_t at = static_cast<std::size_t>(hash % names_taken_room);
    while (taken.hashes[at] != 0 && taken.hashes[at] != hash) at = (at + 1) % names_taken_room;
    return at;
}

}  // namespace

bool take_name(NamesTaken& taken, std::string_view name) {
    std::uint64_t hash = name_hash(name);
    std::size_t at = place_of(taken, hash);
    if (taken.hashes[at] == hash) return true;
    if (taken.count >= names_taken_room / 4 * 3) return false;
    taken.hashes[at] = hash;
    ++taken.count;
    return true;
}

bool name_taken(const NamesTaken& taken, std::string_view name) {
    std::uint64_t hash = name_hash(name);
    return taken.hashes[place_of(taken, hash)] == hash;
}

Made find_output_name(const RunOptions& options, std::string_view input_path,
                      const NamesTaken* taken, std::array<char, candidate_room>& name) {
    Made made = Made::all_taken;
    walk_candidates(options, input_path, [&](const Candidate& c) {
        made = Made::refused;
        if (c.length <= platform::path_limits().output_name) {
            if (taken != nullptr && name_taken(*taken, c.view())) {
                made = Made::all_taken;
                return false;
            }
            platform::NameState state = platform::name_state(c.text.data());
            if (state == platform::NameState::taken) {
                made = Made::all_taken;
                return false;
            }
            if (state == platform::NameState::free) made = Made::made;
        }
        copy_name(name, c);
        return true;
    });
    return made;
}

}  // namespace quillo
