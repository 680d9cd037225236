// The parts of the temporary folder that are the same on every system: plain file access
// through the standard library.
#include <algorithm>
#include <fstream>
#include <sstream>

#include "tests/support.h"

namespace quillo::test {

void TempDir::write(const std::string& name, std::string_view bytes) const {
    std::ofstream out(path_ / name, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string TempDir::read(const std::string& name) const {
    std::ifstream in(path_ / name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool TempDir::exists(const std::string& name) const {
    std::error_code ignored;
    return std::filesystem::symlink_status(path_ / name, ignored).type() !=
           std::filesystem::file_type::not_found;
}

std::vector<std::string> TempDir::names(const std::string& subfolder) const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path_ / subfolder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace quillo::test
