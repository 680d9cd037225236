// The parts of the temporary folder that are the same on every system: plain file access
// through the standard library.
#include <algorithm>
#include <fstream>
#include <sstream>

#include "tests/support.h"

namespace quillo::test {
namespace {

// Names are bytes of UTF-8 on every system, as the program takes them.
std::filesystem::path utf8_name(const std::string& name) {
    return std::u8string(name.begin(), name.end());
}

}  // namespace

void TempDir::write(const std::string& name, std::string_view bytes) const {
    std::ofstream out(path_ / utf8_name(name), std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string TempDir::read(const std::string& name) const {
    std::ifstream in(path_ / utf8_name(name), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool TempDir::exists(const std::string& name) const {
    std::error_code ignored;
    return std::filesystem::symlink_status(path_ / utf8_name(name), ignored).type() !=
           std::filesystem::file_type::not_found;
}

std::vector<std::string> TempDir::names(const std::string& subfolder) const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path_ / utf8_name(subfolder))) {
        std::u8string name = entry.path().filename().u8string();
        names.emplace_back(name.begin(), name.end());
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace quillo::test
