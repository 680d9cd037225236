// End-to-end runs of quillo.exe that only Windows shows: CR LF on the console, drive letters,
// the C runtime's argument splitting, read-only files and device names.
#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <sddl.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <set>
#include <thread>

#include "tests/windows_support.h"

using quillo::test::quote_argument;
using quillo::test::Result;
using quillo::test::run_quillo;
using quillo::test::run_quillo_typed;
using quillo::test::TempDir;

namespace {

// True when every line end is CR LF and no CR stands alone.
bool all_crlf(const std::string& out) {
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (out[i] == '\n' && (i == 0 || out[i - 1] != '\r')) return false;
        if (out[i] == '\r' && (i + 1 == out.size() || out[i + 1] != '\n')) return false;
    }
    return true;
}

bool has_attribute(const TempDir& dir, const std::string& name, DWORD attribute) {
    DWORD attributes = ::GetFileAttributesA((dir.path() / name).string().c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & attribute) != 0;
}

// The access list of a file in its text form, "D:P(A;;FA;;;SY)...".
std::string access_list(const std::filesystem::path& file) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    char* text = nullptr;
    std::string list;
    if (::GetNamedSecurityInfoA(file.string().c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                nullptr, nullptr, nullptr, nullptr, &descriptor) == 0 &&
        ::ConvertSecurityDescriptorToStringSecurityDescriptorA(
            descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr)) {
        list = text;
    }
    ::LocalFree(text);
    ::LocalFree(descriptor);
    return list;
}

// Creates the file with the bytes and an access list of its own that only the system and the
// running user are on. (Wine turns the list into the host's mode bits at creation only.)
bool write_private(const std::filesystem::path& file, std::string_view bytes) {
    HANDLE token;
    std::array<unsigned char, 256> buffer;
    DWORD n;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    bool known = ::GetTokenInformation(token, TokenUser, buffer.data(), buffer.size(), &n);
    ::CloseHandle(token);
    char* user = nullptr;
    if (!known ||
        !::ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &user)) {
        return false;
    }
    std::string text = std::string("D:P(A;;FA;;;SY)(A;;FA;;;") + user + ")";
    ::LocalFree(user);
    SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, FALSE};
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorA(
            text.c_str(), SDDL_REVISION_1, &attributes.lpSecurityDescriptor, nullptr)) {
        return false;
    }
    HANDLE h = ::CreateFileA(file.string().c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    ::LocalFree(attributes.lpSecurityDescriptor);
    if (h == INVALID_HANDLE_VALUE) return false;
    bool written = ::WriteFile(h, bytes.data(), bytes.size(), &n, nullptr) && n == bytes.size();
    return ::CloseHandle(h) && written;
}

}  // namespace

TEST(WindowsConsole, RewriteReportEndsLinesWithCrLf) {
    TempDir dir;
    dir.write("notes.txt", "an old line\r\n");
    auto result = run_quillo_typed(dir.path(), "old:new notes.txt");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "\r\n ** notes.txt **\r\nMade  1 change(s) in notes.tx0\r\n");
}

// The help screen with standard input from a pipe: no key is read from it, the prompt declines
// at once, and the screen ends with its line ended.
TEST(WindowsConsole, HelpScreenFromPipeReadsNoKeysAndEndsLinesWithCrLf) {
    struct Case {
        const char* arguments;
        const char* keys;
        int status;
    };
    const Case cases[] = {
        {"", "", 0},
        {"", "n", 0},
        {"", "yy", 0},
        {"a:b -x c", "yy", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.arguments) + " keys " + c.keys);
        TempDir dir;
        auto result = run_quillo_typed(dir.path(), c.arguments, c.keys);
        EXPECT_EQ(result.status, c.status);
        // An error screen goes to standard error, the plain one to standard output.
        const std::string& screen = c.status == 0 ? result.out : result.err;
        EXPECT_EQ((c.status == 0 ? result.err : result.out), "");
        EXPECT_NE(screen.find("\r\n Usage:   quillo [-w] [-i]"), std::string::npos);
        EXPECT_TRUE(all_crlf(screen));
        EXPECT_TRUE(screen.ends_with("<-<-<-<\r\n"));
        EXPECT_EQ(screen.find("ctrl-c"), std::string::npos);
    }
}

// The directory part may carry a drive letter, absolute or relative to that drive's current
// directory; the names in the messages are spelled as given.
TEST(WindowsPaths, DirectoryPartWithDriveLetter) {
    TempDir dir;
    std::filesystem::create_directory(dir.path() / "sub");
    dir.write("sub\\A.TXT", "old");
    dir.write("sub\\b.txt", "old old");
    dir.write("sub\\C.DOC", "old");
    std::string drive = dir.path().root_name().string();  // "C:"
    ASSERT_EQ(drive.size(), 2u);
    const std::string parts[] = {dir.path().string() + "\\sub\\", drive + "sub\\", "sub\\",
                                 ".\\sub\\"};
    for (const std::string& part : parts) {
        SCOPED_TRACE(part);
        auto result = run_quillo(dir.path(), {"old:new", part + "*.TXT"});
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, "\n ** " + part + "A.TXT **\nMade  1 change(s) in " + part +
                                  "A.TX0\n ** " + part + "b.txt **\nMade  2 change(s) in " + part +
                                  "b.tx0\n");
        EXPECT_EQ(dir.read("sub\\A.TX0"), "new");
        EXPECT_EQ(dir.read("sub\\b.tx0"), "new new");
        EXPECT_FALSE(dir.exists("sub\\C.DO0"));
        std::filesystem::remove(dir.path() / "sub" / "A.TX0");
        std::filesystem::remove(dir.path() / "sub" / "b.tx0");
    }
}

// Under Wine, Z: is the host's root: a folder on another drive than the current one, whose free
// space is asked of that drive.
TEST(WindowsPaths, FolderOnAnotherDrive) {
    if (!::GetProcAddress(::GetModuleHandleA("ntdll.dll"), "wine_get_version")) {
        GTEST_SKIP() << "not under Wine";
    }
    std::string part = "Z:\\tmp\\quillo-z-" + std::to_string(::GetCurrentProcessId()) + "\\";
    ASSERT_TRUE(std::filesystem::create_directory(part));
    struct Removal {
        std::string folder;
        ~Removal() { std::filesystem::remove_all(folder); }
    } removal{part};
    std::ofstream(part + "a.txt", std::ios::binary) << "old";
    TempDir here;
    auto result = run_quillo(here.path(), {"old:new", part + "*.*"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "\n ** " + part + "a.txt **\nMade  1 change(s) in " + part + "a.tx0\n");
    std::ifstream output(part + "a.tx0", std::ios::binary);
    std::string text;
    std::getline(output, text);
    EXPECT_EQ(text, "new");
}

// The C runtime hands the arguments over as typed: "*.TXT" reaches the program unexpanded, and
// the quoting of cmd gives blanks and backslashes as the help screen shows them.
TEST(WindowsArguments, SplitAsTypedWithoutWildcardExpansion) {
    TempDir dir;
    dir.write("A.TXT", "old");
    dir.write("B.TXT", "old");
    auto result = run_quillo_typed(dir.path(), "old:new *.TXT");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(dir.read("A.TX0"), "new");
    EXPECT_EQ(dir.read("B.TX0"), "new");

    dir.write("notes.txt", "a:b\r\nc\x1a");
    result = run_quillo_typed(dir.path(), R"(\13\10:\10 "\26: " \58:; notes.txt)");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(dir.read("notes.tx0"), "a;b\nc ");

    dir.write("quote.txt", "say \"hi\" there");
    result = run_quillo_typed(dir.path(), "\"\\\"hi\\\" there:bye\" quote.txt");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(dir.read("quote.tx0"), "say bye");
    EXPECT_EQ(quote_argument("\"hi\" there:bye"), "\"\\\"hi\\\" there:bye\"");
}

// Whatever stands under an output name, a file, a folder or a dangling symbolic link, is passed
// over, never replaced or followed.
TEST(WindowsOutput, NeverReplacesWhatExists) {
    TempDir dir;
    dir.write("notes.txt", "old");
    dir.write("notes.tx0", "keep");
    std::filesystem::create_directory(dir.path() / "notes.tx1");
    // Unprivileged links need the developer mode on Windows, and Wine reports success without
    // making one: where no link came to be, the case is left out.
    std::string link = (dir.path() / "notes.tx2").string();
    ::CreateSymbolicLinkA(link.c_str(), "missing", SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
    bool linked = ::GetFileAttributesA(link.c_str()) != INVALID_FILE_ATTRIBUTES;
    std::string output = linked ? "notes.tx3" : "notes.tx2";
    auto result = run_quillo(dir.path(), {"old:new", "notes.txt"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "\n ** notes.txt **\nMade  1 change(s) in " + output + "\n");
    EXPECT_EQ(dir.read("notes.tx0"), "keep");
    EXPECT_EQ(dir.read(output), "new");
    EXPECT_FALSE(dir.exists("missing"));
    if (!linked) std::cout << "no symbolic link could be made here\n";
}

// Ten runs started together on one input: each output takes a name of its own, none replaced.
TEST(WindowsOutput, TenRunsTogetherGiveTenDistinctOutputs) {
    TempDir dir;
    std::string input, expected;
    for (int i = 0; i < 200'000; ++i) {
        input += "an old line\r\n";
        expected += "an new line\r\n";
    }
    dir.write("notes.txt", input);
    std::array<Result, 10> results;
    std::vector<std::thread> runs;
    for (Result& result : results) {
        runs.emplace_back([&] { result = run_quillo(dir.path(), {"old:new", "notes.txt"}); });
    }
    for (std::thread& run : runs) run.join();
    std::set<std::string> reported;
    const std::string made = "\n ** notes.txt **\nMade  200000 change(s) in ";
    for (const Result& result : results) {
        EXPECT_EQ(result.status, 0);
        ASSERT_TRUE(result.out.starts_with(made) && result.out.ends_with("\n")) << result.out;
        reported.insert(result.out.substr(made.size(), result.out.size() - made.size() - 1));
    }
    EXPECT_EQ(reported.size(), 10u);
    std::vector<std::string> names = dir.names();
    EXPECT_EQ(names.size(), 11u);
    for (const std::string& name : reported) EXPECT_TRUE(dir.read(name) == expected) << name;
}

// A device name (NUL, CON) as the output would swallow or show the bytes: it counts as taken.
TEST(WindowsOutput, DeviceNameIsTaken) {
    TempDir dir;
    dir.write("notes.txt", "old");
    for (const char* device : {"NUL", "CON", "nul"}) {
        SCOPED_TRACE(device);
        auto result = run_quillo(dir.path(), {"old:new", "notes.txt", std::string("-o") + device});
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out,
                  std::string("\n ** notes.txt **\nMade  1 change(s) in ") + device + "1\n");
        EXPECT_EQ(dir.read(std::string(device) + "1"), "new");
        std::filesystem::remove(dir.path() / (std::string(device) + "1"));
    }
}

// A ':' past the drive would name a stream inside an existing file, the input even: refused.
TEST(WindowsOutput, StreamNameIsRefused) {
    TempDir dir;
    dir.write("notes.txt", "old");
    auto result = run_quillo(dir.path(), {"old:new", "notes.txt", "-onotes.txt:copy"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "\n ** notes.txt **\n");
    EXPECT_TRUE(result.err.starts_with("quillo: Could not open notes.txt:copy"))
        << result.err.substr(0, 80);
    EXPECT_EQ(dir.names(), std::vector<std::string>{"notes.txt"});
    EXPECT_EQ(dir.read("notes.txt"), "old");
}

// Standard output on the very file that standard input reads, opened for appending alone as
// `>> file` opens it: the filter would read back what it writes, without end. Refused before a
// byte is read, the file unchanged; a copy of the input is no such file.
TEST(WindowsFilter, StandardOutputOnItsOwnInputIsRefused) {
    TempDir dir;
    std::string bytes;
    for (int i = 0; i < 25000; ++i) bytes += "old ";
    dir.write("a.txt", bytes);
    dir.write("b.txt", "");
    auto run_on = [&](const char* output_name) {
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
        HANDLE in = ::CreateFileW((dir.path() / "a.txt").c_str(), GENERIC_READ, share, &inherit,
                                  OPEN_EXISTING, 0, nullptr);
        HANDLE out = ::CreateFileW((dir.path() / output_name).c_str(), FILE_APPEND_DATA, share,
                                   &inherit, OPEN_EXISTING, 0, nullptr);
        HANDLE err = ::CreateFileW((dir.path() / "err").c_str(), GENERIC_WRITE, share, &inherit,
                                   CREATE_ALWAYS, 0, nullptr);
        PROCESS_INFORMATION process =
            quillo::test::start_quillo(dir.path(), "old:new -", in, out, err);
        ::CloseHandle(in);
        ::CloseHandle(out);
        ::CloseHandle(err);
        ::WaitForSingleObject(process.hProcess, 60000);
        DWORD status = 0;
        ::GetExitCodeProcess(process.hProcess, &status);
        ::CloseHandle(process.hProcess);
        ::CloseHandle(process.hThread);
        return static_cast<int>(status);
    };
    EXPECT_EQ(run_on("a.txt"), 1);
    EXPECT_EQ(dir.read("err"), "quillo: Standard input is standard output\r\n");
    EXPECT_TRUE(dir.read("a.txt") == bytes);
    EXPECT_EQ(run_on("b.txt"), 0);
    EXPECT_EQ(dir.read("err"), "");
    EXPECT_EQ(dir.read("b.txt").substr(0, 8), "new new ");
}

// A read-only input gives a read-only output; an unchanged one is still removed. An output is
// hidden only while it is written: what is left is the outputs, shown, and no temporary.
TEST(WindowsOutput, ReadOnlyInputGivesReadOnlyOutput) {
    TempDir dir;
    dir.write("changed.txt", "old");
    dir.write("same.txt", "nothing");
    for (const char* name : {"changed.txt", "same.txt"}) {
        ::SetFileAttributesA((dir.path() / name).string().c_str(), FILE_ATTRIBUTE_READONLY);
    }
    auto result = run_quillo(dir.path(), {"old:new", "*.txt"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(dir.read("changed.tx0"), "new");
    EXPECT_TRUE(has_attribute(dir, "changed.tx0", FILE_ATTRIBUTE_READONLY));
    EXPECT_FALSE(has_attribute(dir, "changed.tx0", FILE_ATTRIBUTE_HIDDEN));
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"changed.tx0", "changed.txt", "same.txt"}));

    dir.write("plain.txt", "old");
    result = run_quillo(dir.path(), {"old:new", "plain.txt"});
    EXPECT_EQ(result.status, 0);
    EXPECT_FALSE(has_attribute(dir, "plain.tx0", FILE_ATTRIBUTE_HIDDEN));
    EXPECT_FALSE(has_attribute(dir, "plain.tx0", FILE_ATTRIBUTE_READONLY));
}

// Under -b the new content keeps the input's attributes, read-only and hidden, and so does the
// original under the backup's name; an output beside its input has them too.
TEST(WindowsOutput, InPlaceKeepsReadOnlyAndHidden) {
    struct Case {
        const char* about;
        DWORD attributes;
    };
    for (const Case& c : {Case{"read-only", FILE_ATTRIBUTE_READONLY},
                          Case{"hidden", FILE_ATTRIBUTE_HIDDEN},
                          Case{"both", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN}}) {
        SCOPED_TRACE(c.about);
        TempDir dir;
        dir.write("notes.txt", "old");
        dir.write("other.txt", "old");
        for (const char* name : {"notes.txt", "other.txt"}) {
            ::SetFileAttributesA((dir.path() / name).string().c_str(), c.attributes);
        }
        auto result = run_quillo(dir.path(), {"-b", "old:new", "notes.txt"});
        EXPECT_EQ(result.status, 0) << result.err;
        result = run_quillo(dir.path(), {"old:new", "other.txt"});
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(dir.read("notes.txt"), "new");
        EXPECT_EQ(dir.read("notes.tx0"), "old");
        EXPECT_EQ(dir.read("other.tx0"), "new");
        for (const char* name : {"notes.txt", "notes.tx0", "other.tx0"}) {
            for (DWORD bit : {DWORD{FILE_ATTRIBUTE_READONLY}, DWORD{FILE_ATTRIBUTE_HIDDEN}}) {
                EXPECT_EQ(has_attribute(dir, name, bit), (c.attributes & bit) != 0)
                    << name << " " << bit;
            }
        }
    }
}

// Another program holds the input open without letting it be replaced: -b fails the file, the
// input keeps its original, and the backup's second name is removed again or, where the system
// refuses that too, named with the reason; never left without a word.
TEST(WindowsOutput, InPlaceOverAnInputHeldOpenLeavesNoSilentBackup) {
    TempDir dir;
    dir.write("notes.txt", "old");
    HANDLE holder = ::CreateFileA((dir.path() / "notes.txt").string().c_str(), GENERIC_READ,
                                  FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    auto result = run_quillo(dir.path(), {"-b", "old:new", "notes.txt"});
    ::CloseHandle(holder);
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("quillo: Unable to replace notes.txt: "), std::string::npos) << result.err;
    EXPECT_EQ(dir.read("notes.txt"), "old");
    bool told = result.err.find("unable to remove notes.tx0: ") != std::string::npos;
    EXPECT_EQ(dir.exists("notes.tx0"), told) << result.err;
    std::printf("backup link %s\n", told ? "left and named" : "removed");
}

// The output is no more readable than its input: a private input's copy lets nobody else in,
// whatever the folder would give a new file.
TEST(WindowsOutput, PrivateInputGivesPrivateOutput) {
    TempDir dir;
    ASSERT_TRUE(write_private(dir.path() / "private.txt", "old"));
    dir.write("shared.txt", "old");
    ASSERT_EQ(access_list(dir.path() / "private.txt").find("WD)"), std::string::npos);
    auto result = run_quillo(dir.path(), {"old:new", "*.txt"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(dir.read("private.tx0"), "new");
    std::string list = access_list(dir.path() / "private.tx0");
    EXPECT_NE(list, "");
    for (const char* others : {";WD)", ";BU)", ";AU)", ";BG)"}) {
        EXPECT_EQ(list.find(others), std::string::npos) << others << " in " << list;
    }
    EXPECT_EQ(access_list(dir.path() / "shared.tx0"), access_list(dir.path() / "shared.txt"));
}

// The list file is text: CR LF line ends and a Ctrl-Z end mark, as an editor of the system
// leaves it.
TEST(WindowsList, CrLfListWithEndMark) {
    TempDir dir;
    std::filesystem::create_directory(dir.path() / "sub");
    dir.write("sub\\one.txt", "old");
    dir.write("two.txt", "old");
    dir.write("three.txt", "old");
    dir.write("list", "sub\\one.txt\r\ntwo.txt\r\n\x1athree.txt\r\n");
    auto result = run_quillo(dir.path(), {"old:new", "@list"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out,
              "\n ** sub\\one.txt **\nMade  1 change(s) in sub\\one.tx0"
              "\n ** two.txt **\nMade  1 change(s) in two.tx0\n");
    EXPECT_FALSE(dir.exists("three.tx0"));
}
