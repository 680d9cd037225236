// The file-name pattern: a name part compared with listed names as the system's own commands
// compare them: on POSIX as the shell lists names, on Windows as dir does, on MS-DOS field by
// field in the 8.3 form.
#include <cstring>

#include "select/select.h"

namespace quillo {
namespace {

using platform::NameRules;

// True when the character of a name part stands for others under the rules: '*' and '?', and in
// the shell's the '[' that may open a bracket expression.
bool is_wildcard(NameRules rules, char c) {
    return c == '*' || c == '?' || (rules == NameRules::shell && c == '[');
}

// The bytes of the character that begins at `at`: with `utf8` a whole UTF-8 sequence, else one
// byte (a name that is not UTF-8 is taken byte by byte).
std::size_t char_length(std::string_view text, std::size_t at, bool utf8) {
    if (!utf8) return 1;
    auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                         : lead >= 0xE0 && lead <= 0xEF ? 3
                         : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                        : 1;
    if (at + length > text.size()) return 1;
    for (std::size_t i = 1; i < length; ++i) {
        if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80) return 1;
    }
    return length;
}

// True when the text is UTF-8 throughout.
bool whole_utf8(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        std::size_t length = char_length(text, at, true);
        if (length == 1 && static_cast<unsigned char>(text[at]) >= 0x80) return false;
        at += length;
    }
    return true;
}

// The character's number: its code point, or the byte itself where it is no UTF-8 sequence.
std::uint32_t code_of(std::string_view text, std::size_t at, std::size_t length) {
    auto lead = static_cast<unsigned char>(text[at]);
    if (length == 1) return lead;
    std::uint32_t code = lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        code = code << 6 | (static_cast<unsigned char>(text[at + i]) & 0x3F);
    }
    return code;
}

// The named classes of a bracket expression, for the characters of ASCII (every locale agrees on
// those).
bool in_named_class(std::string_view name, std::uint32_t c) {
    bool upper_case = c >= 'A' && c <= 'Z', lower_case = c >= 'a' && c <= 'z';
    bool digit = c >= '0' && c <= '9';
    bool alpha = upper_case || lower_case, graph = c > 0x20 && c < 0x7F;
    if (name == "alpha") return alpha;
    if (name == "digit") return digit;
    if (name == "alnum") return alpha || digit;
    if (name == "upper") return upper_case;
    if (name == "lower") return lower_case;
    if (name == "xdigit") return digit || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
    if (name == "space") return c == ' ' || (c >= '\t' && c <= '\r');
    if (name == "blank") return c == ' ' || c == '\t';
    if (name == "punct") return graph && !alpha && !digit;
    if (name == "graph") return graph;
    if (name == "print") return graph || c == ' ';
    if (name == "cntrl") return c < 0x20 || c == 0x7F;
    return false;
}

// A bracket expression that opens at `open` ('['): whether it takes the character `c`, and in
// `end` where the pattern goes on after it; npos there when no ']' closes it, the '[' then being
// an ordinary character. "[!...]" and "[^...]" take what the rest does not; a ']' right after
// the opening is one of the characters; "a-z" a range of characters; "[:alpha:]" a named class.
bool bracket_takes(std::string_view p, std::size_t open, std::uint32_t c, std::size_t& end,
                   bool utf8) {
    std::size_t i = open + 1;
    bool negated = i < p.size() && (p[i] == '!' || p[i] == '^');
    if (negated) ++i;
    bool taken = false;
    for (std::size_t first = i; i < p.size(); first = p.size()) {
        if (p[i] == ']' && i != first) {
            end = i + 1;
            return taken != negated;
        }
        if (p[i] == '[' && i + 1 < p.size() && p[i + 1] == ':') {
            std::size_t close = p.find(":]", i + 2);
            if (close != std::string_view::npos) {
                taken |= in_named_class({p.data() + i + 2, close - i - 2}, c);
                i = close + 2;
                continue;
            }
        }
        std::size_t length = char_length(p, i, utf8);
        std::uint32_t low = code_of(p, i, length), high = low;
        i += length;
        if (i + 1 < p.size() && p[i] == '-' && p[i + 1] != ']') {
            length = char_length(p, i + 1, utf8);
            high = code_of(p, i + 1, length);
            i += 1 + length;
        }
        taken |= c >= low && c <= high;
    }
    end = std::string_view::npos;
    return false;
}

// The upper case of a letter of the Latin, Greek and Cyrillic alphabets, as Windows compares
// names without case (whose upper and lower cases have UTF-8 sequences of one length); any other
// character as it is.
std::uint32_t upper_case(std::uint32_t c) {
    if ((c >= 'a' && c <= 'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7)) return c - 0x20;
    if ((c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) || (c >= 0x430 && c <= 0x44F)) return c - 0x20;
    if (c >= 0x450 && c <= 0x45F) return c - 0x50;
    // Latin Extended-A pairs each capital with the small letter after it.
    bool even_pairs = (c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177);
    bool odd_pairs = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    if (even_pairs) return c & ~1u;
    if (odd_pairs && c % 2 == 0) return c - 1;
    return c;
}

// The positions of the pattern that a comparison has reached, one bit each (its end included).
struct Reached {
    std::array<std::uint64_t, path_room / 64 + 1> bits{};
    void set(std::size_t at) { bits[at / 64] |= std::uint64_t{1} << (at % 64); }
    bool has(std::size_t at) const { return (bits[at / 64] >> (at % 64) & 1) != 0; }
};

// Where the Windows pattern's translation marks its wildcards of the 8.3 kind, with characters
// that no Windows name holds: '<' any run that does not pass the name's last '.', '>' one
// character or none at a '.' or the name's end, '"' a '.' or the name's end.
constexpr char any_before_last_dot = '<';
constexpr char one_or_none = '>';
constexpr char dot_or_end = '"';

bool is_star(const NamePattern& p, char c) {
    return c == '*' || (p.rules == NameRules::windows && c == any_before_last_dot);
}

// Where the pattern goes on after its character at `at`.
std::size_t after(const NamePattern& p, std::string_view text, std::size_t at, bool utf8) {
    if (p.rules == NameRules::shell && text[at] == '[') {
        std::size_t end = 0;
        bracket_takes(text, at, 0, end, utf8);
        if (end != std::string_view::npos) return end;
    }
    return at + char_length(text, at, utf8);
}

// True when the pattern's character at `at` may take none of the name's characters at
// `name_at`: a '*', or a Windows wildcard at a '.' or the name's end.
bool takes_none(const NamePattern& p, std::string_view text, std::size_t at, std::string_view name,
                std::size_t name_at) {
    if (is_star(p, text[at])) return true;
    if (p.rules != NameRules::windows) return false;
    bool at_end = name_at == name.size();
    if (text[at] == one_or_none) return at_end || name[name_at] == '.';
    return text[at] == dot_or_end && at_end;
}

// Adds to `reached` every position that its positions reach without taking a character.
void close_over(const NamePattern& p, std::string_view text, Reached& reached,
                std::string_view name, std::size_t name_at, bool utf8) {
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (reached.has(at) && takes_none(p, text, at, name, name_at)) {
            reached.set(after(p, text, at, utf8));
        }
    }
}

// True when the pattern's character at `at` takes the name's character at `name_at` (`length`
// bytes).
bool takes(const NamePattern& p, std::string_view text, std::size_t at, std::string_view name,
           std::size_t name_at, std::size_t length, std::size_t last_dot, bool utf8) {
    char c = text[at];
    bool windows = p.rules == NameRules::windows;
    if (c == '*' || c == '?') return true;
    if (windows && c == any_before_last_dot)
        return last_dot == std::string_view::npos || name_at < last_dot;
    if (windows && c == one_or_none) return name[name_at] != '.';
    if (windows && c == dot_or_end) return name[name_at] == '.';
    std::uint32_t code = code_of(name, name_at, length);
    if (!windows && c == '[') {
        std::size_t end = 0;
        bool taken = bracket_takes(text, at, code, end, utf8);
        if (end != std::string_view::npos) return taken;
    }
    std::size_t own = char_length(text, at, utf8);
    if (own != length) return false;
    if (windows) return upper_case(code_of(text, at, own)) == upper_case(code);
    return std::memcmp(text.data() + at, name.data() + name_at, length) == 0;
}

// The name against the whole pattern, character by character: the positions of the pattern
// reached so far are stepped on together, so that no run of wildcards costs more than one pass.
bool text_agrees(const NamePattern& p, std::string_view name) {
    std::string_view text(p.name.data(), p.name_length);
    std::size_t last_dot = name.rfind('.');
    // Characters are UTF-8 ones only where both the name and the pattern are UTF-8 throughout,
    // so that a byte of a name that is not UTF-8 is never split from the bytes around it.
    bool utf8 = whole_utf8(name) && whole_utf8(text);
    Reached reached;
    reached.set(0);
    for (std::size_t name_at = 0; name_at < name.size();) {
        close_over(p, text, reached, name, name_at, utf8);
        std::size_t length = char_length(name, name_at, utf8);
        Reached next;
        bool any = false;
        for (std::size_t at = 0; at < text.size(); ++at) {
            if (!reached.has(at) || !takes(p, text, at, name, name_at, length, last_dot, utf8)) {
                continue;
            }
            // A '*' stays where it is for the characters after this one.
            next.set(is_star(p, text[at]) ? at : after(p, text, at, utf8));
            any = true;
        }
        if (!any) return false;
        reached = next;
        name_at += length;
    }
    close_over(p, text, reached, name, name.size(), utf8);
    return reached.has(text.size());
}

// The name part as Windows hands it to its own matching: "*.*" is '*'; '?' becomes one
// character or none; a '*' before a '.' any run up to the name's last '.'; a '.' before a
// wildcard or at the end a '.' or the name's end.
void translate_for_windows(NamePattern& p) {
    std::string_view text(p.name.data(), p.name_length);
    if (text == "*.*") {
        p.name_length = 1;
        return;
    }
    for (std::size_t i = 0; i < p.name_length; ++i) {
        char next = i + 1 < p.name_length ? p.name[i + 1] : '\0';
        if (p.name[i] == '?')
            p.name[i] = one_or_none;
        else if (p.name[i] == '*' && next == '.')
            p.name[i] = any_before_last_dot;
        else if (p.name[i] == '.' && (next == '\0' || is_wildcard(NameRules::windows, next)))
            p.name[i] = dot_or_end;
    }
}

// Reads one field from `from` up to a character of `stop` or the end, upper-cased; the rest of
// the field is left out after a '*'. Gives where the reading stopped.
std::size_t read_field(std::string_view text, std::size_t from, std::string_view stop,
                       std::array<char, path_room>& field, std::size_t& length) {
    length = 0;
    std::size_t i = from;
    for (; i < text.size() && stop.find(text[i]) == std::string_view::npos; ++i) {
        if (length < field.size())
            field[length++] = static_cast<char>(upper(static_cast<unsigned char>(text[i])));
        if (text[i] == '*') {
            while (i < text.size() && stop.find(text[i]) == std::string_view::npos) ++i;
            return i;
        }
    }
    return i;
}

// One character of a listed field against one of the pattern's, which is no '*'.
bool agrees(char pattern, char listed) {
    return pattern == '?' ||
           static_cast<unsigned char>(pattern) == upper(static_cast<unsigned char>(listed));
}

// One field of a listed name against the pattern's field: each '*' takes any run of characters
// (the shortest first, a longer one when the rest does not agree), and past the listed field's
// end only '*', '?' and a blank agree (with its end).
bool field_agrees(std::string_view field, std::string_view pattern) {
    std::size_t f = 0, p = 0;
    std::size_t after_star = std::string_view::npos, star_took = 0;
    while (f < field.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            after_star = ++p;
            star_took = f;
        } else if (p < pattern.size() && agrees(pattern[p], field[f])) {
            ++p;
            ++f;
        } else if (after_star != std::string_view::npos) {
            p = after_star;
            f = ++star_took;
        } else {
            return false;
        }
    }
    for (; p < pattern.size(); ++p) {
        if (pattern[p] != '*' && pattern[p] != '?' && pattern[p] != ' ') return false;
    }
    return true;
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

bool fields_agree(const NamePattern& p, std::string_view listed_name) {
    std::size_t dot = split_dot(listed_name, p.extension_dots);
    if (dot == std::string_view::npos && p.extension_dots > 0) return false;
    std::string_view name = text_before(listed_name, dot);
    std::string_view extension =
        dot == std::string_view::npos ? std::string_view{} : text_from(listed_name, dot + 1);
    return field_agrees(name, {p.name.data(), p.name_length}) &&
           field_agrees(extension, {p.extension.data(), p.extension_length});
}

}  // namespace

// Only the hosts' builds match as the shell and dir do: the MS-DOS build, with its small room,
// holds the fields' matching alone.
constexpr bool hosts_matching = path_room >= 1024;

NamePattern make_name_pattern(std::string_view name_part) {
    NamePattern p;
    p.rules = hosts_matching ? platform::path_limits().name_rules : NameRules::fields;
    name_part = text_before(name_part, name_part.find('\0'));
    for (char c : name_part) p.wildcard |= is_wildcard(p.rules, c);
    if (hosts_matching && p.rules != NameRules::fields) {
        p.dot_first = name_part.starts_with('.');
        p.name_length = name_part.size() < p.name.size() ? name_part.size() : p.name.size();
        for (std::size_t i = 0; i < p.name_length; ++i) p.name[i] = name_part[i];
        if (p.rules == NameRules::windows) translate_for_windows(p);
        return p;
    }
    std::size_t at = read_field(name_part, 0, ".", p.name, p.name_length);
    if (at < name_part.size()) read_field(name_part, at + 1, "", p.extension, p.extension_length);
    for (std::size_t i = 0; i < p.extension_length; ++i) p.extension_dots += p.extension[i] == '.';
    return p;
}

bool leaves_out_dot_name(const NamePattern& p, std::string_view name) {
    if (!name.starts_with('.')) return false;
    if (!hosts_matching || p.rules == NameRules::fields) return true;
    // "." or "..".
    if (name.size() <= 2 && name.back() == '.') return true;
    return p.rules == NameRules::shell && !p.dot_first;
}

bool name_matches_pattern(const NamePattern& p, std::string_view listed_name) {
    listed_name = text_before(listed_name, listed_name.find('\0'));
    if (listed_name.empty() || leaves_out_dot_name(p, listed_name)) return false;
    if (!hosts_matching || p.rules == NameRules::fields) return fields_agree(p, listed_name);
    return text_agrees(p, listed_name);
}

}  // namespace quillo
