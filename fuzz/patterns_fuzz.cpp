// File-name patterns from fuzzed name parts, compared with fuzzed listed names: the fields stay
// in their room, upper-cased, nothing beside them is written, "*.*" selects every name not
// beginning with '.', and any plain name, long or short, with any dots, selects itself, as does
// the name with a run of its characters between two dots given as '*'.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "select/select.h"

namespace {

void check(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

void check_field(const std::array<char, quillo::path_room>& field, std::size_t length) {
    check(length <= field.size(), "field longer than its room");
    for (std::size_t i = 0; i < length; ++i) {
        check(field[i] < 'a' || field[i] > 'z', "lower-case letter in a field");
    }
}

void set_pattern(quillo::NamePattern& pattern, std::string_view name_part) {
    pattern = quillo::make_name_pattern(name_part);
    if (pattern.rules != platform::NameRules::fields) return;
    check_field(pattern.name, pattern.name_length);
    check_field(pattern.extension, pattern.extension_length);
}

// A name typed as it is listed: not beginning with '.', no wildcard, nothing that ends it early.
bool plain_name(std::string_view name) {
    return !name.empty() && name[0] != '.' && name.size() <= quillo::path_room &&
           name.find_first_of(std::string_view("*?[\0", 4)) == std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The first line is the name part, every further line a listed name.
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string_view> lines;
    while (lines.size() < 64) {
        std::size_t end = input.find('\n');
        lines.push_back(input.substr(0, end));
        if (end == std::string_view::npos) break;
        input.remove_prefix(end + 1);
    }
    static quillo::NamePattern pattern;
    set_pattern(pattern, lines[0]);
    for (std::size_t i = 1; i < lines.size(); ++i) quillo::name_matches_pattern(pattern, lines[i]);

    set_pattern(pattern, "*.*");
    for (std::string_view name : lines) {
        // A listed name ends at a NUL, as the system's names do: one that begins with it is empty.
        std::string_view listed = name.substr(0, name.find('\0'));
        // The shell lists for "*.*" the names that hold a '.'.
        bool selectable = !listed.empty() && listed[0] != '.' &&
                          (platform::path_limits().name_rules != platform::NameRules::shell ||
                           listed.find('.') != std::string_view::npos);
        check(quillo::name_matches_pattern(pattern, name) == selectable, "*.* selection wrong");
    }
    for (std::string_view name : lines) {
        if (!plain_name(name)) continue;
        set_pattern(pattern, name);
        check(quillo::name_matches_pattern(pattern, name), "a plain name does not select itself");
        // A run inside one field, chosen by the name's own bytes, given as '*'.
        std::size_t from = static_cast<unsigned char>(name[0]) % name.size();
        std::size_t to = from + static_cast<unsigned char>(name.back()) % (name.size() - from + 1);
        to = std::min(to, name.find('.', from));
        std::string starred = std::string(name.substr(0, from)) + "*" + std::string(name.substr(to));
        if (starred[0] == '.') continue;
        set_pattern(pattern, starred);
        check(quillo::name_matches_pattern(pattern, name), "a '*' for a run does not select");
    }
    return 0;
}
