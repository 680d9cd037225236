// For the Windows backend: the program's names are bytes of UTF-8, the system's are UTF-16. The
// two convert into each other one to one, so that every name the system holds comes back to it
// unchanged: a lone surrogate, which Windows allows in a name, is carried as its three-byte form
// (as the UTF-8 rule would write it), and nothing is ever replaced by a look-alike.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Appends the UTF-8 form of the UTF-16 text to `out`.
inline void append_utf8(std::u16string_view text, std::string& out) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        bool high = c >= 0xD800 && c <= 0xDBFF;
        if (high && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | c >> 6);
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | c >> 12);
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | c >> 18);
            out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
}

// The length of the UTF-8 sequence that the byte begins: 0 for a byte that begins none (a
// continuation byte, or one that only an overlong or too large form would begin).
inline std::size_t utf8_length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if (lead < 0xC2) return 0;
    if (lead < 0xE0) return 2;
    if (lead < 0xF0) return 3;
    return lead < 0xF5 ? 4 : 0;
}

// The length of the UTF-8 sequence that begins `text` and the character it stands for; 0 when
// the bytes are no shortest UTF-8 form of a character (a stray or missing continuation byte, an
// overlong form, a value past U+10FFFF, a surrogate pair written as two sequences) or the text
// ends inside the sequence.
inline std::size_t utf8_sequence(std::string_view text, char32_t& c) {
    if (text.empty()) return 0;
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(0);
    std::size_t length = utf8_length(lead);
    if (length == 0 || text.size() < length) return 0;
    c = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return 0;
        c = c << 6 | (byte(i) & 0x3F);
    }
    constexpr char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < least[length] || c > 0x10FFFF) return 0;
    // A high surrogate directly followed by a low one is a pair, whose form has four bytes.
    char32_t after = 0;
    if (c >= 0xD800 && c <= 0xDBFF && utf8_sequence(text.substr(3), after) == 3 &&
        after >= 0xDC00 && after <= 0xDFFF) {
        return 0;
    }
    return length;
}

// Appends the UTF-16 form of the UTF-8 text to `out`; false, with `out` as far as it got, when
// the text holds bytes that are not UTF-8.
inline bool append_utf16(std::string_view text, std::u16string& out) {
    while (!text.empty()) {
        char32_t c = 0;
        std::size_t length = utf8_sequence(text, c);
        if (length == 0) return false;
        text.remove_prefix(length);
        if (c < 0x10000) {
            out += static_cast<char16_t>(c);
        } else {
            out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        }
    }
    return true;
}

// How many bytes at the end of the text begin a character of UTF-8 that more bytes may finish:
// 0 when the text ends between characters.
inline std::size_t unfinished_character(std::string_view text) {
    for (std::size_t back = 1; back <= 3 && back <= text.size(); ++back) {
        auto byte = static_cast<unsigned char>(text[text.size() - back]);
        if ((byte & 0xC0) == 0x80) continue;
        return utf8_length(byte) > back ? back : 0;
    }
    return 0;
}

}  // namespace platform
