// The file-name pattern: a name part turned into a name field and an extension field, and listed
// names compared with it field by field: '*' agrees with any run of characters, '?' with any one.
#include "select/select.h"

namespace quillo {
namespace {

// Reads one field from `from` up to a character of `stop` or the end, upper-cased. Where the
// system's commands end a field at a '*', the rest of the field is left out after it. Gives
// where the reading stopped.
std::size_t read_field(std::string_view text, std::size_t from, std::string_view stop,
                       bool star_ends_field, std::array<char, path_room>& field,
                       std::size_t& length) {
    length = 0;
    std::size_t i = from;
    for (; i < text.size() && stop.find(text[i]) == std::string_view::npos; ++i) {
        if (length < field.size())
            field[length++] = static_cast<char>(upper(static_cast<unsigned char>(text[i])));
        if (text[i] == '*' && star_ends_field) {
            while (i < text.size() && stop.find(text[i]) == std::string_view::npos) ++i;
            return i;
        }
    }
    return i;
}

// One character of a listed field against one of the pattern's, which is no '*'.
bool agrees(char pattern, char listed) {
    return pattern == '?' ||
           static_cast<unsigned char>(pattern) == upper(static_cast<unsigned char>(listed));
}

// One field of a listed name against the pattern's field: each '*' takes any run of characters
// (the shortest first, a longer one when the rest does not agree), and past the listed field's
// end only '*', '?' and a blank agree (with its end).
bool field_agrees(std::string_view field, std::string_view pattern) {
    std::size_t f = 0, p = 0;
    std::size_t after_star = std::string_view::npos, star_took = 0;
    while (f < field.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            after_star = ++p;
            star_took = f;
        } else if (p < pattern.size() && agrees(pattern[p], field[f])) {
            ++p;
            ++f;
        } else if (after_star != std::string_view::npos) {
            p = after_star;
            f = ++star_took;
        } else {
            return false;
        }
    }
    for (; p < pattern.size(); ++p) {
        if (pattern[p] != '*' && pattern[p] != '?' && pattern[p] != ' ') return false;
    }
    return true;
}

// Where a listed name splits into name and extension: the '.' that leaves the extension as many
// '.' as the pattern's extension holds (the last '.' when it holds none); npos when there is
// no such '.'.
std::size_t split_dot(std::string_view name, std::size_t dots) {
    std::size_t end = name.size();
    for (std::size_t k = 0; end > 0; ++k) {
        std::size_t dot = name.rfind('.', end - 1);
        if (dot == std::string_view::npos || k == dots) return dot;
        end = dot;
    }
    return std::string_view::npos;
}

}  // namespace

NamePattern make_name_pattern(std::string_view name_part) {
    NamePattern p;
    const platform::PathLimits limits = platform::path_limits();
    name_part = text_before(name_part, name_part.find('\0'));
    std::size_t at = read_field(name_part, 0, ".", limits.star_ends_field, p.name, p.name_length);
    if (at < name_part.size()) {
        read_field(name_part, at + 1, "", limits.star_ends_field, p.extension, p.extension_length);
    }
    for (std::size_t i = 0; i < p.extension_length; ++i) p.extension_dots += p.extension[i] == '.';
    p.selects_dot_names =
        limits.exact_dot_names && name_part.find_first_of("*?") == std::string_view::npos;
    return p;
}

bool name_matches_pattern(const NamePattern& p, std::string_view listed_name) {
    listed_name = text_before(listed_name, listed_name.find('\0'));
    if (listed_name.empty() || listed_name == "." || listed_name == "..") return false;
    if (listed_name[0] == '.' && !p.selects_dot_names) return false;
    std::size_t dot = split_dot(listed_name, p.extension_dots);
    if (dot == std::string_view::npos && p.extension_dots > 0) return false;
    std::string_view name = text_before(listed_name, dot);
    std::string_view extension =
        dot == std::string_view::npos ? std::string_view{} : text_from(listed_name, dot + 1);
    return field_agrees(name, {p.name.data(), p.name_length}) &&
           field_agrees(extension, {p.extension.data(), p.extension_length});
}

}  // namespace quillo
