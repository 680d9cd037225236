// End-to-end test support on Windows only: runs of quillo.exe with a command line as typed and
// with its console bytes as written.
#pragma once

#include <windows.h>

#include "tests/support.h"

namespace quillo::test {

// Runs quillo.exe in `dir` with `arguments` (UTF-8) appended to its name as a console user types
// them (the C runtime splits them), `input` on standard input (a pipe). `out` holds the bytes
// exactly as written, CR LF line ends included.
Result run_quillo_typed(const std::filesystem::path& dir, const std::string& arguments,
                        std::string_view input = "");

// Starts quillo.exe in `dir` with `arguments` as run_quillo_typed does, its standard streams on
// the three inheritable handles; the caller waits for it and closes the process's handles.
// Throws when it cannot be started.
PROCESS_INFORMATION start_quillo(const std::filesystem::path& dir, const std::string& arguments,
                                 HANDLE input, HANDLE output, HANDLE error);

// The UTF-16 form of UTF-8 text.
std::wstring wide(std::string_view utf8);

// One argument quoted so that the C runtime's splitting gives it back unchanged.
std::string quote_argument(const std::string& argument);

}  // namespace quillo::test
