// The Windows backend's breaks (the Win32 console API, built with mingw-w64): Ctrl-C and
// Ctrl-Break through a console control handler, the first asking the run to stop, a second
// ending it without an unfinished output.
#ifndef _WIN32
#error "platform/windows/ serves Windows only"
#endif

#include <windows.h>
// After windows.h, which it needs.
#include <winternl.h>

#include "platform/windows/internal.h"

namespace platform::windows {

std::atomic<bool> break_flag{false};

}  // namespace platform::windows

namespace platform {
using namespace windows;

namespace {

BOOL WINAPI on_control(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    if (!break_flag.exchange(true)) return TRUE;
    // A second Ctrl-C: the run did not stop, so end it here, without an unfinished output of
    // any thread.
    for (const std::atomic<PendingOutput*>& noted : thread_outputs) {
        const PendingOutput* output = noted.load();
        if (output != nullptr && output->valid) ::DeleteFileW(output->name.data());
    }
    return FALSE;  // the system's own handler ends the process
}

}  // namespace

void start_run() { ::SetConsoleCtrlHandler(on_control, TRUE); }

void end_as_asked() {}

void end_by_break(int) { ::ExitProcess(STATUS_CONTROL_C_EXIT); }

}  // namespace platform
