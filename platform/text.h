// Text helpers with no system behind them, shared by the program's folders: a text copied into a
// fixed room, a text cut without substr's throwing check, and the byte classes that are the same
// for every locale and code page.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace platform {

// Copies the text into a fixed room, cut to fit, zero-terminated.
template <std::size_t N>
inline void copy_text(std::array<char, N>& into, std::string_view text) {
    std::size_t n = text.size() < N - 1 ? text.size() : N - 1;
    for (std::size_t i = 0; i < n; ++i) into[i] = text[i];
    into[n] = '\0';
}

// The first n characters of the text (all of it when it is shorter), and the text from position
// n on (empty when it is shorter).
inline std::string_view text_before(std::string_view text, std::size_t n) {
    return {text.data(), n < text.size() ? n : text.size()};
}
inline std::string_view text_from(std::string_view text, std::size_t n) {
    std::size_t from = n < text.size() ? n : text.size();
    return {text.data() + from, text.size() - from};
}

// Upper-casing (a to z only) and the bytes of a word for the word rule (letters, digits and '_').
inline unsigned char upper(unsigned char c) { return c >= 'a' && c <= 'z' ? c - 32 : c; }
inline bool is_word_byte(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace platform
