// The pair table: arguments of the form search:replacement stored with their escapes decoded,
// and the index of the bytes with which a search text can begin.
#include "driver/driver.h"
#include "replace/replace.h"

namespace quillo {
namespace {

// Decodes one side into a slot, an escape giving one byte. A zero byte ends the text, and what
// follows it is not read. A text of more than 32 bytes ends the run through the help screen:
// it is never cut, since a shorter search text would match where the typed one does not.
std::uint8_t copy_side(std::string_view side, std::array<unsigned char, max_text + 1>& slot) {
    std::size_t p = 0;
    std::uint8_t n = 0;
    while (p < side.size()) {
        auto byte = static_cast<unsigned char>(side[p]);
        if (side[p] == '\\') {
            Escape escape = parse_escape(side, p);
            byte = escape.byte;
            p += 1 + static_cast<std::size_t>(escape.digits);
        } else {
            ++p;
        }
        if (byte == 0) break;
        if (n == max_text) show_help_and_exit("Text longer than 32 bytes\n");
        slot[n++] = byte;
    }
    slot[n] = 0;
    return n;
}

}  // namespace

Escape parse_escape(std::string_view side, std::size_t backslash) {
    int value = 0;
    int digits = 0;
    for (std::size_t p = backslash + 1; digits < 3 && p < side.size(); ++p, ++digits) {
        if (side[p] < '0' || side[p] > '9') break;
        value = value * 10 + (side[p] - '0');
    }
    return {static_cast<unsigned char>(value % 256), digits};
}

void add_pair(Run& run, std::string_view argument) {
    PairTable& pairs = run.pairs;
    if (pairs.count == max_pairs) show_help_and_exit("String pairs exceed 15\n");
    std::size_t colon = argument.find(':');
    // Both sides are decoded before either is stored, so a refused side stores nothing.
    std::array<unsigned char, max_text + 1> search{};
    std::array<unsigned char, max_text + 1> replacement{};
    std::uint8_t search_length = copy_side(argument.substr(0, colon), search);
    std::uint8_t replacement_length = copy_side(argument.substr(colon + 1), replacement);
    int k = pairs.count;
    pairs.search[k] = search;
    pairs.replacement[k] = replacement;
    pairs.search_length[k] = search_length;
    pairs.replacement_length[k] = replacement_length;
    ++pairs.count;
}

void build_first_byte_index(Run& run) {
    PairTable& pairs = run.pairs;
    bool fold = run.options.ignore_case;
    for (int k = 0; k < pairs.count; ++k) {
        // Under -i every letter of a search text compares without case, wherever -i stood and
        // whether the letter was typed or escaped: the text is held upper-cased.
        if (fold) {
            for (int i = 0; i < pairs.search_length[k]; ++i) {
                pairs.search[k][i] = upper(pairs.search[k][i]);
            }
        }
        if (pairs.search_length[k] == 0) continue;
        unsigned char b = pairs.search[k][0];
        pairs.first_byte[b] = 1;
        if (fold && b >= 'A' && b <= 'Z') pairs.first_byte[b + 32] = 1;
    }
}

}  // namespace quillo
