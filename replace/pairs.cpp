// The pair table: arguments of the form search:replacement stored with their escapes decoded,
// and the index of the bytes with which a search text can begin.
#include "driver/driver.h"
#include "replace/replace.h"

namespace quillo {
namespace {

constexpr std::size_t last_start = max_text;  // a character or escape may begin at 0 to 32

// Copies one side into a slot: characters and escapes that begin at positions 0 to 32, at most
// 32 bytes stored; what is left of the side is dropped. A stored zero byte ends the text.
std::uint8_t copy_side(std::string_view side, std::array<unsigned char, max_text + 1>& slot) {
    std::size_t p = 0;
    int n = 0;
    while (p <= last_start && p < side.size() && n < max_text) {
        if (side[p] == '\\') {
            Escape escape = parse_escape(side, p);
            slot[n++] = escape.byte;
            p += 1 + escape.digits;
        } else {
            slot[n++] = static_cast<unsigned char>(side[p]);
            ++p;
        }
    }
    slot[n] = 0;
    std::uint8_t length = 0;
    while (slot[length] != 0) ++length;
    return length;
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
    int k = pairs.count;
    pairs.search_length[k] = copy_side(argument.substr(0, colon), pairs.search[k]);
    pairs.replacement_length[k] = copy_side(argument.substr(colon + 1), pairs.replacement[k]);
    ++pairs.count;
}

void build_first_byte_index(Run& run) {
    PairTable& pairs = run.pairs;
    bool fold = run.options.ignore_case != 0;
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
