// The process's start on Windows: the arguments as the system holds them, in UTF-16 (split by the
// C runtime as it splits a typed command line), turned into the program's UTF-8 and handed to
// the portable start, which is built under the name quillo_main here. No code page stands
// between the two, so no character is replaced by a look-alike.
#ifndef _WIN32
#error "platform/windows/start.cpp serves Windows only"
#endif

#include <string>
#include <vector>

#include "platform/utf16.h"

int quillo_main(int argc, char** argv);

int wmain(int argc, wchar_t** argv) {
    static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows' wide characters are UTF-16 units");
    std::vector<std::string> texts(static_cast<std::size_t>(argc));
    std::vector<char*> arguments;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        platform::append_utf8(reinterpret_cast<const char16_t*>(argv[i]), texts[i]);
        arguments.push_back(texts[i].data());
    }
    arguments.push_back(nullptr);
    return quillo_main(argc, arguments.data());
}
