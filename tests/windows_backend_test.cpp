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
    platform::Result<platform::Opened> opened =
        platform::open_for_reading(utf8(dir.path() / "locked.txt").c_str(), file);
    EXPECT_EQ(opened, platform::Opened::failed);
    std::string sharing(platform::reason_text(opened.reason));
    expect_one_line(sharing);

    platform::File input;
    ASSERT_EQ(platform::open_for_reading(utf8(dir.path() / "free.txt").c_str(), input),
              platform::Opened::opened);
    std::array<char, 4200> name{};
    platform::Result<platform::Created> created = platform::create_temporary(
        utf8(dir.path() / "missing" / "a.tx0").c_str(), input, file, name);
    EXPECT_EQ(created, platform::Created::failed);
    std::string missing(platform::reason_text(created.reason));
    expect_one_line(missing);
    EXPECT_NE(missing, sharing);
    // Each result keeps its own reason, whatever was called after it.
    EXPECT_EQ(platform::file_length(input), 3);
    EXPECT_EQ(platform::reason_text(created.reason), missing);
    EXPECT_EQ(platform::reason_text(opened.reason), sharing);

    opened = platform::open_for_reading((utf8(dir.path()) + "\\caf\xe9.txt").c_str(), file);
    EXPECT_EQ(opened, platform::Opened::failed);
    EXPECT_EQ(platform::reason_text(opened.reason), "The name is not UTF-8");
    platform::Result<platform::NameState> state =
        platform::name_state((utf8(dir.path()) + "\\a.txt:stream").c_str());
    EXPECT_EQ(state, platform::NameState::failed);
    expect_one_line(platform::reason_text(state.reason));
    EXPECT_NE(platform::reason_text(state.reason), "The name is not UTF-8");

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
