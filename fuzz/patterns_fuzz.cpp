// File-name patterns from fuzzed name parts, compared with fuzzed listed names: the fields stay
// in their room, upper-cased, nothing beside them is written, "*.*" selects every name not
// beginning with '.', and any plain name, long or short, with any dots, selects itself.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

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
        check(field[i] != '*', "'*' kept in a field");
    }
}

void set_pattern(quillo::Run& run, std::string_view name_part) {
    quillo::set_name_pattern(run, name_part);
    check_field(run.pattern.name, run.pattern.name_length);
    check_field(run.pattern.extension, run.pattern.extension_length);
    for (char c : run.files.output_name) check(c == '\0', "record beside the pattern written");
}

// A name typed as it is listed: not beginning with '.', no wildcard, nothing that ends it early.
bool plain_name(std::string_view name) {
    return !name.empty() && name[0] != '.' && name.size() <= quillo::path_room &&
           name.find_first_of(std::string_view("*?\0", 3)) == std::string_view::npos;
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
    static quillo::Run run;
    run = quillo::Run{};
    set_pattern(run, lines[0]);
    for (std::size_t i = 1; i < lines.size(); ++i) quillo::name_matches_pattern(run, lines[i]);

    set_pattern(run, "*.*");
    for (std::string_view name : lines) {
        bool selectable = !name.empty() && name[0] != '.';
        check(quillo::name_matches_pattern(run, name) == selectable, "*.* selection wrong");
    }
    for (std::string_view name : lines) {
        if (!plain_name(name)) continue;
        set_pattern(run, name);
        check(quillo::name_matches_pattern(run, name), "a plain name does not select itself");
    }
    return 0;
}
