// The pair table: arguments of the form search:replacement stored with their escapes decoded,
// and the search texts folded to upper case under -i.
#include <algorithm>

#include "replace/replace.h"

namespace quillo {
namespace {

// What copy_side gives for a side it refuses.
constexpr int too_long = -1;
constexpr int bare_backslash = -2;

// Decodes one side into a slot, an escape giving one byte (the byte 0 too, which is a byte like
// any other), and gives its length. A text of more than 32 bytes gives too_long: it is never
// cut, since a shorter search text would match where the typed one does not. A backslash without
// a decimal digit after it gives bare_backslash: read as a byte it would be a guess.
int copy_side(std::string_view side, std::array<unsigned char, max_text + 1>& slot) {
    std::size_t p = 0;
    int n = 0;
    while (p < side.size()) {
        auto byte = static_cast<unsigned char>(side[p]);
        if (side[p] == '\\') {
            Escape escape = parse_escape(side, p);
            if (escape.digits == 0) return bare_backslash;
            byte = escape.byte;
            p += 1 + static_cast<std::size_t>(escape.digits);
        } else {
            ++p;
        }
        if (n == max_text) return too_long;
        slot[static_cast<std::size_t>(n++)] = byte;
    }
    slot[static_cast<std::size_t>(n)] = 0;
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

Outcome add_pair(PairTable& pairs, std::string_view argument) {
    if (pairs.count == max_pairs) return help(Message::pairs_exceed_15, argument);
    // The search text ends at the first ':'; an argument without one is all search text.
    std::size_t colon = std::min(argument.find(':'), argument.size());
    std::size_t rest = colon < argument.size() ? colon + 1 : colon;
    // Both sides are decoded before either is stored, so a refused side stores nothing.
    std::array<unsigned char, max_text + 1> search{};
    std::array<unsigned char, max_text + 1> replacement{};
    int search_length = copy_side({argument.data(), colon}, search);
    int replacement_length =
        copy_side({argument.data() + rest, argument.size() - rest}, replacement);
    if (search_length == bare_backslash || replacement_length == bare_backslash) {
        return help(Message::bare_backslash, argument);
    }
    if (search_length < 0) return help(Message::text_too_long, text_before(argument, colon));
    if (replacement_length < 0) return help(Message::text_too_long, text_from(argument, rest));
    // A search text that matches nothing would make the pair do nothing without a word.
    if (search_length == 0) return help(Message::empty_search_text, argument);
    auto k = static_cast<std::size_t>(pairs.count);
    pairs.search[k] = search;
    pairs.replacement[k] = replacement;
    pairs.search_length[k] = static_cast<std::uint8_t>(search_length);
    pairs.replacement_length[k] = static_cast<std::uint8_t>(replacement_length);
    ++pairs.count;
    return go_on;
}

void fold_search_texts(PairTable& pairs) {
    for (std::size_t k = 0; k < static_cast<std::size_t>(pairs.count); ++k) {
        for (std::size_t i = 0; i < pairs.search_length[k]; ++i) {
            pairs.search[k][i] = upper(pairs.search[k][i]);
        }
    }
}

}  // namespace quillo
