// The file-name pattern: a name part turned into a name field and an extension field as long as
// typed, and listed names compared with it field by field, '?' agreeing with any character.
#include "select/select.h"

namespace quillo {
namespace {

// Reads one field from `from` up to a character of `stop` or the end, upper-cased; a '*' ends it
// and the rest of the field is left out. Gives where the reading stopped (past the '*').
std::size_t read_field(std::string_view text, std::size_t from, std::string_view stop,
                       std::array<char, path_room>& field, std::size_t& length, bool& star) {
    length = 0;
    star = false;
    std::size_t i = from;
    for (; i < text.size() && stop.find(text[i]) == std::string_view::npos; ++i) {
        if (text[i] == '*') {
            star = true;
            return i + 1;
        }
        if (length < field.size())
            field[length++] = static_cast<char>(upper(static_cast<unsigned char>(text[i])));
    }
    return i;
}

// One field of a listed name against the pattern's field. Past the listed field's end only '?'
// and a blank agree (with its end); a listed field longer than the pattern's agrees only after
// a '*'.
bool field_agrees(std::string_view field, const char* pattern, std::size_t length, bool star) {
    for (std::size_t i = 0; i < length; ++i) {
        char p = pattern[i];
        if (i >= field.size()) {
            if (p != '?' && p != ' ') return false;
            continue;
        }
        if (p != '?' &&
            static_cast<unsigned char>(p) != upper(static_cast<unsigned char>(field[i])))
            return false;
    }
    return star || field.size() <= length;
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
    name_part = text_before(name_part, name_part.find('\0'));
    std::size_t at = read_field(name_part, 0, ".", p.name, p.name_length, p.name_star);
    // The extension is read only where a '.' stands exactly where the name field ended, so
    // text after a '*' in the name (ab*cd.txt) leaves it empty.
    if (at >= name_part.size() || name_part[at] != '.') return p;
    read_field(name_part, at + 1, "", p.extension, p.extension_length, p.extension_star);
    for (std::size_t i = 0; i < p.extension_length; ++i) p.extension_dots += p.extension[i] == '.';
    return p;
}

bool name_matches_pattern(const NamePattern& p, std::string_view listed_name) {
    listed_name = text_before(listed_name, listed_name.find('\0'));
    if (listed_name.empty() || listed_name[0] == '.') return false;
    std::size_t dot = split_dot(listed_name, p.extension_dots);
    if (dot == std::string_view::npos && p.extension_dots > 0) return false;
    std::string_view name = text_before(listed_name, dot);
    std::string_view extension =
        dot == std::string_view::npos ? std::string_view{} : text_from(listed_name, dot + 1);
    return field_agrees(name, p.name.data(), p.name_length, p.name_star) &&
           field_agrees(extension, p.extension.data(), p.extension_length, p.extension_star);
}

}  // namespace quillo
