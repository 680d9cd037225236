// The argument vector from the command tail that DOS leaves in the PSP (a length byte, the text,
// CR): blanks and tabs separate arguments, double quotes group an argument that holds blanks
// and are removed, and a backslash directly before a double quote gives the quote itself.
#include <array>

extern "C" {
// From start.S: the tail as it stood in the PSP.
extern unsigned char dos_command_tail[128];

// A tail of 127 characters holds at most 64 arguments; argv[0] names no program.
char* dos_argv[66];
int dos_arguments();
}

namespace {

std::array<char, 130> argument_text;
char program_name[] = "";

}  // namespace

int dos_arguments() {
    std::size_t length = dos_command_tail[0] > 127 ? 127 : dos_command_tail[0];
    const unsigned char* in = dos_command_tail + 1;
    std::size_t at = 0;
    std::size_t out = 0;
    int count = 0;
    dos_argv[count++] = program_name;
    for (;;) {
        while (at < length && (in[at] == ' ' || in[at] == '\t')) ++at;
        if (at >= length || in[at] == '\r') break;
        dos_argv[count++] = argument_text.data() + out;
        bool quoted = false;
        while (at < length && in[at] != '\r') {
            char c = static_cast<char>(in[at]);
            if (!quoted && (c == ' ' || c == '\t')) break;
            ++at;
            if (c == '\\' && at < length && in[at] == '"') {
                argument_text[out++] = '"';
                ++at;
            } else if (c == '"') {
                quoted = !quoted;
            } else {
                argument_text[out++] = c;
            }
        }
        argument_text[out++] = '\0';
    }
    dos_argv[count] = nullptr;
    return count;
}
