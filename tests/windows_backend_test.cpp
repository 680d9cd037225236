// The Windows backend itself, called directly: why an operation failed, in the system's words
// (or the program's own where no system call was made), taken where the call failed.
#include <gtest/gtest.h>
#include <windows.h>

#include <array>

#include "platform/platform.h"
#include "platform/utf16.h"
#include "tests/support.h"

namespace {

using quillo::test::TempDir;

std::string utf8(const std::filesystem::path& path) {
    std::u8string text = path.u8string();
    return {text.begin(), text.end()};
}

// A reason is one line of text without its line end.
void expect_one_line(std::string_view reason) {
    EXPECT_FALSE(reason.empty());
    EXPECT_EQ(reason.find_first_of("\r\n"), std::string_view::npos) << reason;
    EXPECT_NE(reason.back(), ' ') << reason;
    std::u16string wide;
    EXPECT_TRUE(platform::append_utf16(reason, wide)) << reason;
}

TEST(WindowsFailureReason, TellsWhyEachCallFailed) {
    TempDir dir;
    dir.write("locked.txt", "old");
    dir.write("free.txt", "old");
    std::wstring locked = dir.path().wstring() + L"\\locked.txt";
    HANDLE holder =
        ::CreateFileW(locked.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);

    platform::File file;
    EXPECT_EQ(platform::open_for_reading(utf8(dir.path() / "locked.txt").c_str(), file),
              platform::Opened::failed);
    std::string sharing(platform::failure_reason());
    expect_one_line(sharing);

    platform::File input;
    ASSERT_EQ(platform::open_for_reading(utf8(dir.path() / "free.txt").c_str(), input),
              platform::Opened::opened);
    std::array<char, 4200> name{};
    EXPECT_EQ(platform::create_temporary(utf8(dir.path() / "missing" / "a.tx0").c_str(), input,
                                         file, name),
              platform::Created::failed);
    std::string missing(platform::failure_reason());
    expect_one_line(missing);
    EXPECT_NE(missing, sharing);
    // A later success leaves the reason of the failure before it.
    EXPECT_EQ(platform::file_length(input), 3);
    EXPECT_EQ(platform::failure_reason(), missing);

    EXPECT_EQ(platform::open_for_reading((utf8(dir.path()) + "\\caf\xe9.txt").c_str(), file),
              platform::Opened::failed);
    EXPECT_EQ(platform::failure_reason(), "The name is not UTF-8");
    EXPECT_EQ(platform::name_state((utf8(dir.path()) + "\\a.txt:stream").c_str()),
              platform::NameState::failed);
    expect_one_line(platform::failure_reason());
    EXPECT_NE(platform::failure_reason(), "The name is not UTF-8");

    platform::close(input);
    ::CloseHandle(holder);
}

// Free space is that of the folder that will hold the output, which exists before the output
// does; a folder that does not exist has none to tell.
TEST(WindowsFreeSpace, AskedOfTheOutputsFolder) {
    TempDir dir;
    std::string folder = utf8(dir.path());
    EXPECT_NE(platform::free_space((folder + "\\a.tx0").c_str()), UINT64_MAX);
    EXPECT_NE(platform::free_space("a.tx0"), UINT64_MAX);
    EXPECT_NE(platform::free_space(("\\\\?\\" + folder + "\\a.tx0").c_str()), UINT64_MAX);
    EXPECT_EQ(platform::free_space((folder + "\\missing\\a.tx0").c_str()), UINT64_MAX);
}

}  // namespace
