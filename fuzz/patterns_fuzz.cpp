// File-name patterns from fuzzed name parts, compared with fuzzed listed names: the fields stay
// 8 and 3 characters with their terminators, nothing beside them is written, "*.*" selects every
// name not beginning with '.', and a plain 8.3 name selects itself.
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

template <std::size_t N>
void check_field(const std::array<char, N>& field) {
    check(field[N - 1] == '\0', "field terminator overwritten");
    for (std::size_t i = 0; i + 1 < N; ++i) {
        check(field[i] != '\0', "field shorter than its width");
        check(field[i] < 'a' || field[i] > 'z', "lower-case letter in a field");
    }
}

void set_pattern(quillo::Run& run, std::string_view name_part) {
    quillo::set_name_pattern(run, name_part);
    check_field(run.pattern.name);
    check_field(run.pattern.extension);
    for (char c : run.files.output_name) check(c == '\0', "record beside the pattern written");
}

// A name of at most 8 and 3 characters, one '.' at most, no wildcard, nothing that ends it early.
bool plain_short_name(std::string_view name) {
    if (name.empty() || name[0] == '.' ||
        name.find_first_of(std::string_view("*?\0", 3)) != std::string_view::npos) {
        return false;
    }
    std::size_t dot = name.find('.');
    if (dot == std::string_view::npos) return name.size() <= 8;
    return dot <= 8 && name.size() - dot - 1 <= 3 &&
           name.find('.', dot + 1) == std::string_view::npos;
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
        if (!plain_short_name(name)) continue;
        set_pattern(run, name);
        check(quillo::name_matches_pattern(run, name), "a plain name does not select itself");
    }
    return 0;
}
