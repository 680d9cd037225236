// End-to-end test support: runs of the built binary in a fresh temporary folder.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/console_text.h"

namespace quillo::test {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::filesystem::path& path() const { return path_; }
    void write(const std::string& name, std::string_view bytes) const;
    std::string read(const std::string& name) const;
    bool exists(const std::string& name) const;
    // The names in the folder, or in a subfolder of it: sorted, without '.' and '..'.
    std::vector<std::string> names(const std::string& subfolder = "") const;

private:
    std::filesystem::path path_;
};

struct Result {
    int status = -1;  // the exit status, or 128 + the signal that ended the process
    std::string out;  // everything written to standard output
    std::string err;  // everything written to standard error
};

// Runs the built quillo in `dir` with the arguments and `input` on standard input (a pipe).
Result run_quillo(const std::filesystem::path& dir, const std::vector<std::string>& args,
                  std::string_view input = "");

}  // namespace quillo::test
