// The file-name pattern: a name part turned into 8 name and 3 extension positions, and listed
// names compared with it position by position, '?' agreeing with anything.
#include "select/select.h"

namespace quillo {

void set_name_pattern(Run& run, std::string_view name_part) {
    NamePattern& pattern = run.pattern;
    pattern.name.fill(' ');
    pattern.extension.fill(' ');
    pattern.name[8] = '\0';
    pattern.extension[3] = '\0';
    std::size_t i = 0;
    while (i < 8 && i < name_part.size() && name_part[i] != '\0') {
        char c = name_part[i];
        if (c == '*') {
            for (std::size_t j = i; j < 8; ++j) pattern.name[j] = '?';
            ++i;
            break;
        }
        if (c == '.') break;
        pattern.name[i++] = static_cast<char>(upper(static_cast<unsigned char>(c)));
    }
    // The extension is read only where a '.' stands exactly where the name scan stopped.
    if (i >= name_part.size() || name_part[i] != '.') return;
    ++i;
    for (std::size_t j = 0; j < 3 && i < name_part.size() && name_part[i] != '\0'; ++j, ++i) {
        if (name_part[i] == '*') {
            for (; j < 3; ++j) pattern.extension[j] = '?';
            return;
        }
        pattern.extension[j] = static_cast<char>(upper(static_cast<unsigned char>(name_part[i])));
    }
}

namespace {

// Compares one field of a listed name (blank-filled to the width) with the pattern's field.
bool field_agrees(std::string_view field, const char* pattern, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) {
        unsigned char c = i < field.size() ? upper(static_cast<unsigned char>(field[i])) : ' ';
        if (pattern[i] != '?' && static_cast<unsigned char>(pattern[i]) != c) return false;
    }
    return true;
}

}  // namespace

bool name_matches_pattern(const Run& run, std::string_view listed_name) {
    if (listed_name.empty() || listed_name[0] == '.') return false;
    listed_name = listed_name.substr(0, listed_name.find('\0'));
    // A short 8.3 name holds at most one '.'; longer names are split at their last one, and
    // each field is compared in its first 8 or 3 characters.
    std::size_t dot = listed_name.rfind('.');
    std::string_view name = listed_name.substr(0, dot);
    std::string_view extension =
        dot == std::string_view::npos ? std::string_view{} : listed_name.substr(dot + 1);
    return field_agrees(name.substr(0, 8), run.pattern.name.data(), 8) &&
           field_agrees(extension.substr(0, 3), run.pattern.extension.data(), 3);
}

}  // namespace quillo
