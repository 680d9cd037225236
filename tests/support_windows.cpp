// The end-to-end support on Windows: temporary folders through std::filesystem and runs of
// quillo.exe (found beside the test program) through CreateProcess with pipes.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <sstream>

#include "tests/console_text.h"
#include "tests/windows_support.h"

namespace quillo::test {

TempDir::TempDir() {
    static std::atomic<int> counter{0};
    auto base = std::filesystem::temp_directory_path();
    for (int attempt = 0;; ++attempt) {
        std::ostringstream name;
        name << "quillo-test-" << ::GetCurrentProcessId() << '-' << counter++;
        path_ = base / name.str();
        if (std::filesystem::create_directory(path_)) return;
        if (attempt == 100) throw std::runtime_error("no temporary folder");
    }
}

TempDir::~TempDir() {
    std::error_code ignored;
    // Tests make files read-only; make them removable again.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(path_, ignored)) {
        ::SetFileAttributesW(entry.path().c_str(), FILE_ATTRIBUTE_NORMAL);
    }
    std::filesystem::remove_all(path_, ignored);
}

std::string quote_argument(const std::string& argument) {
    if (!argument.empty() && argument.find_first_of(" \t\"") == std::string::npos) return argument;
    // Backslashes count double only where a quote follows them, the closing one included.
    std::string quoted = "\"";
    std::size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        quoted.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(2 * backslashes, '\\');
    return quoted + "\"";
}

std::wstring wide(std::string_view utf8) {
    std::wstring text(utf8.size(), L'\0');
    int n = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                                  static_cast<int>(utf8.size()), text.data(),
                                  static_cast<int>(text.size()));
    if (n == 0 && !utf8.empty()) throw std::runtime_error("no UTF-8: " + std::string(utf8));
    text.resize(static_cast<std::size_t>(n));
    return text;
}

namespace {

std::wstring program_path() {
    wchar_t own[MAX_PATH];
    DWORD n = ::GetModuleFileNameW(nullptr, own, MAX_PATH);
    std::wstring path(own, n);
    return path.substr(0, path.rfind(L'\\') + 1) + wide(QUILLO_BINARY);
}

}  // namespace

PROCESS_INFORMATION start_quillo(const std::filesystem::path& dir, const std::string& arguments,
                                 HANDLE input, HANDLE output, HANDLE error) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = output;
    startup.hStdError = error;
    // The command line goes over as UTF-16, as a console gives what is typed at it.
    std::wstring program = program_path();
    std::wstring command = L"\"" + program + L"\" " + wide(arguments);
    PROCESS_INFORMATION process{};
    // Under Wine a start now and then fails for a moment; that is the test host's, not the
    // program's, so it is tried again before the test gives up.
    bool started = false;
    for (int attempt = 0; attempt < 5 && !started; ++attempt) {
        if (attempt > 0) ::Sleep(200);
        started = ::CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE, 0,
                                   nullptr, dir.c_str(), &startup, &process) != 0;
    }
    if (!started) {
        throw std::runtime_error("CreateProcess failed: error " + std::to_string(::GetLastError()));
    }
    return process;
}

Result run_quillo_typed(const std::filesystem::path& dir, const std::string& arguments,
                        std::string_view input) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE in_read, in_write, out_read, out_write, err_read, err_write;
    // Standard error is read after standard output: its pipe holds all that a run writes there.
    if (!::CreatePipe(&in_read, &in_write, &inherit, 0) ||
        !::CreatePipe(&out_read, &out_write, &inherit, 0) ||
        !::CreatePipe(&err_read, &err_write, &inherit, 1 << 16)) {
        throw std::runtime_error("CreatePipe failed");
    }
    ::SetHandleInformation(in_write, HANDLE_FLAG_INHERIT, 0);
    // The input is in the pipe before the program starts (it is small, so the pipe holds it),
    // so that a program that ends before it reads it cannot make the write fail.
    DWORD written;
    if (!input.empty()) ::WriteFile(in_write, input.data(), input.size(), &written, nullptr);
    ::CloseHandle(in_write);
    ::SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
    ::SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
    PROCESS_INFORMATION process = start_quillo(dir, arguments, in_read, out_write, err_write);
    ::CloseHandle(in_read);
    ::CloseHandle(out_write);
    ::CloseHandle(err_write);
    Result result;
    char buffer[4096];
    DWORD n;
    while (::ReadFile(out_read, buffer, sizeof buffer, &n, nullptr) && n > 0) {
        result.out.append(buffer, n);
    }
    ::CloseHandle(out_read);
    while (::ReadFile(err_read, buffer, sizeof buffer, &n, nullptr) && n > 0) {
        result.err.append(buffer, n);
    }
    ::CloseHandle(err_read);
    ::WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 0;
    ::GetExitCodeProcess(process.hProcess, &status);
    ::CloseHandle(process.hProcess);
    ::CloseHandle(process.hThread);
    result.status = static_cast<int>(status);
    return result;
}

Result run_quillo(const std::filesystem::path& dir, const std::vector<std::string>& args,
                  std::string_view input) {
    std::string arguments;
    for (const auto& a : args) {
        if (!arguments.empty()) arguments += ' ';
        arguments += quote_argument(a);
    }
    Result result = run_quillo_typed(dir, arguments, input);
    result.out = program_lines(result.out);
    result.err = program_lines(result.err);
    return result;
}

}  // namespace quillo::test
