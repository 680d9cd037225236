// The POSIX backend's code table (Linux and the BSDs): each code shown on a terminal as its code
// page 437 glyph, in UTF-8 where the user's locale gives its characters so.
#include <langinfo.h>
#include <unistd.h>

#include <clocale>
#include <string>

#include "platform/cp437.h"
#include "platform/posix/internal.h"

namespace platform {
using namespace posix;
namespace {

// True when the user's locale gives its characters in UTF-8. The locale is read and then set
// back to "C", so that nothing else in the program depends on it.
bool locale_is_utf8() {
    if (!std::setlocale(LC_CTYPE, "")) return false;
    std::string_view codeset = ::nl_langinfo(CODESET);
    bool utf8 = codeset == "UTF-8" || codeset == "utf8";
    std::setlocale(LC_CTYPE, "C");
    return utf8;
}

// Appends the glyph of the code-page byte: in UTF-8, or, for a terminal of another character
// set, the byte itself when it is printable ASCII and '?' when it is not.
void append_glyph(std::string& out, unsigned char code, bool utf8) {
    char32_t c = cp437_glyphs[code];
    if (!utf8) {
        out.push_back(code >= 32 && code < 127 ? static_cast<char>(code) : '?');
    } else if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

}  // namespace

void console_show_codes(std::string_view codes, bool to_errors) {
    auto put = to_errors ? console_error : console_write;
    if (!sys.isatty(to_errors ? STDERR_FILENO : STDOUT_FILENO)) return put(codes);
    static const bool utf8 = locale_is_utf8();
    std::string glyphs;
    for (char code : codes) append_glyph(glyphs, static_cast<unsigned char>(code), utf8);
    put(glyphs);
}

}  // namespace platform
