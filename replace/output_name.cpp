// Output naming: the first candidate derived from the input path or the -o text, then numbered
// candidates with one to three counter digits, until a name under which nothing exists is found;
// the output is made under a temporary name beside it and moved to the first free candidate
// when complete.
#include <cstdio>
#include <cstring>

#include "driver/driver.h"
#include "replace/replace.h"

namespace quillo {
namespace {

// Room for any candidate formed from an input path, so that one too long for the output name can
// still be shown in full in the message.
constexpr std::size_t candidate_room = path_room + 8;

struct Candidate {
    std::array<char, candidate_room> text{};
    std::size_t length = 0;

    void append(std::string_view part) {
        std::size_t n = std::min(part.size(), candidate_room - 1 - length);
        std::memcpy(text.data() + length, part.data(), n);
        length += n;
        text[length] = '\0';
    }
    void cut(std::size_t at) {
        length = at;
        text[length] = '\0';
    }
    std::string_view view() const { return {text.data(), length}; }
};

// The position of the '.' that begins the extension of the path's file name (the part after its
// last separator), or npos when it has none.
std::size_t extension_dot(std::string_view path) {
    std::size_t name_start = platform::file_name_start(path);
    std::size_t dot = path.rfind('.');
    return dot == std::string_view::npos || dot < name_start ? std::string_view::npos : dot;
}

Candidate first_candidate(const Run& run, std::string_view input_path) {
    Candidate c;
    std::string_view text = run.options.output_text;
    if (run.options.output_given && !text.starts_with('.')) {
        c.append(text);
        return c;
    }
    c.append(input_path);
    std::size_t dot = extension_dot(input_path);
    if (run.options.output_given) {
        if (dot != std::string_view::npos) c.cut(dot);
        c.append(text);
        return c;
    }
    // A name that ends in '.' has an empty extension, like one without a '.': both get ".0".
    std::size_t extension = dot == std::string_view::npos ? 0 : input_path.size() - dot - 1;
    if (extension == 0) {
        c.append(".0");
    } else if (extension <= 2) {
        c.append("0");
    } else if (extension == 3) {
        c.text[c.length - 1] = '0';
    }
    return c;
}

// Where the counter digits of candidate i go. The anchor is the extension's '.' of the first
// candidate and E the length after it; without such a '.', or where the three digits would start
// before the file name, the digits go at the end of the first candidate.
struct Numbering {
    std::size_t base_length;
    std::size_t anchor;  // npos when the digits go at the end
    std::size_t extension;
    std::size_t name_start;

    explicit Numbering(std::string_view first)
        : base_length(first.size()), name_start(platform::file_name_start(first)) {
        anchor = extension_dot(first);
        extension = anchor == std::string_view::npos ? 0 : first.size() - anchor - 1;
    }

    void apply(Candidate& c, int i) const {
        std::array<char, 4> digits;
        std::snprintf(digits.data(), digits.size(), "%3.3d", i);
        int width = i < 10 ? 1 : i < 100 ? 2 : 3;
        // One digit stands at anchor + E; two begin at anchor + min(E, 2); three begin one
        // before anchor + min(E, 1), so MYFILE.D99 is followed by MYFILE100.
        std::size_t at = base_length;
        if (anchor != std::string_view::npos) {
            std::size_t k = width == 1 ? extension : std::min<std::size_t>(extension, 4 - width);
            std::size_t start = anchor + k;
            if (width < 3) {
                at = start;
            } else if (start > name_start) {
                at = start - 1;
            }
        }
        c.cut(at);
        c.append({digits.data() + 3 - width, static_cast<std::size_t>(width)});
    }
};

[[noreturn]] void could_not_open(const Candidate& c) {
    std::array<char, candidate_room + 32> message;
    std::snprintf(message.data(), message.size(), "Could not open %s\n", c.text.data());
    show_help_and_exit(message.data());
}

void set_output_name(Run& run, const Candidate& c) {
    std::size_t n = std::min<std::size_t>(c.length, path_room);
    std::memcpy(run.files.output_name.data(), c.text.data(), n);
    run.files.output_name[n] = '\0';
}

// Gives each candidate for the input path in order to `take` until it gives true; false when
// all 1000 were given.
template <class Take>
bool walk_candidates(const Run& run, std::string_view input_path, Take take) {
    const Candidate first = first_candidate(run, input_path);
    Numbering numbering(first.view());
    for (int i = 0; i <= 999; ++i) {
        // Each number is written over the first candidate: where the digits go at its end, an
        // earlier number may have replaced a character that this one keeps.
        Candidate c = first;
        if (i > 0) numbering.apply(c, i);
        if (take(c)) return true;
    }
    return false;
}

}  // namespace

bool make_output_file(Run& run, std::string_view input_path) {
    return walk_candidates(run, input_path, [&](const Candidate& c) {
        if (c.length > platform::path_limits().output_name) could_not_open(c);
        set_output_name(run, c);
        // Only looked at here: the output takes the name when it is complete (keep_output).
        switch (platform::name_state(c.text.data())) {
        case platform::NameState::taken:
            return false;
        case platform::NameState::failed:
            could_not_open(c);
        case platform::NameState::free:
            break;
        }
        if (platform::create_temporary(c.text.data(), run.files.input, run.files.output,
                                       run.files.temporary_name) != platform::Created::created) {
            could_not_open(c);
        }
        return true;
    });
}

Kept keep_output(Run& run, std::string_view input_path) {
    Kept outcome = Kept::all_taken;
    walk_candidates(run, input_path, [&](const Candidate& c) {
        if (c.length > platform::path_limits().output_name) return false;
        set_output_name(run, c);
        switch (platform::move_to_new_name(run.files.temporary_name.data(), c.text.data())) {
        case platform::Moved::moved:
            outcome = Kept::kept;
            return true;
        case platform::Moved::name_taken:
            return false;
        case platform::Moved::failed:
            outcome = Kept::failed;
            return true;
        }
        return false;
    });
    return outcome;
}

}  // namespace quillo
