// End-to-end runs of quillo.exe with the names and texts that only the wide-character calls get
// right: names in any script, pair texts typed in UTF-8, the long path form and paths near
// MAX_PATH. Names here are UTF-8, as the program takes them.
#include <windows.h>

#include <algorithm>

#include "tests/windows_support.h"

using quillo::test::run_quillo;
using quillo::test::run_quillo_typed;
using quillo::test::TempDir;
using quillo::test::wide;

namespace {

// Each name is listed, matched and rewritten as it is spelled; Ωmega.txt is no Omega.txt, and
// the console shows the names in UTF-8 when it is a pipe.
TEST(WindowsNames, AnyScriptIsListedAndRewrittenOnce) {
    TempDir dir;
    // A long name of three-byte characters, whose temporary's name is cut between characters.
    // (Wine keeps names in the host's, which hold at most 255 bytes.)
    std::string longest;
    for (int i = 0; i < 83; ++i) longest += "\u65e5";
    const std::vector<std::string> inputs = {"Omega.txt", "caf\u00e9.txt", "\u03a9mega.txt",
                                             longest + ".txt", "\u65e5\u672c.txt"};
    for (const std::string& name : inputs) dir.write(name, "old " + name);
    auto result = run_quillo(dir.path(), {"old:new", "*.txt"});
    EXPECT_EQ(result.status, 0);
    std::string expected;
    std::vector<std::string> names = inputs;
    for (const std::string& name : inputs) {
        std::string output = name.substr(0, name.size() - 1) + "0";
        expected += "\n ** " + name + " **\nMade  1 change(s) in " + output;
        EXPECT_EQ(dir.read(output), "new " + name);
        names.push_back(output);
    }
    EXPECT_EQ(result.out, expected + "\n");
    std::sort(names.begin(), names.end());
    EXPECT_EQ(dir.names(), names);

    // A list names them in UTF-8 too, and a name is matched by its characters, not a look-alike.
    dir.write("list", "\u65e5\u672c.txt\r\n\u03a9MEGA.TXT\r\ncafe.txt\r\n");
    result = run_quillo(dir.path(), {"old:new", "@list"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out,
              "\n ** \u65e5\u672c.txt **\nMade  1 change(s) in \u65e5\u672c.tx1"
              "\n ** \u03a9MEGA.TXT **\nMade  1 change(s) in \u03a9MEGA.TX1\n");
}

// Patterns select what dir lists: letters without case, '*' every name, the long name alone
// (index.html holds no .htm through its short name), files hidden by attribute only when typed.
// A name is one file however its lines spell it: rewritten once.
TEST(WindowsNames, PatternsSelectWhatDirLists) {
    TempDir dir;
    for (std::string name :
         {"Makefile", "notes.TXT", "index.html", "data", "secret.txt", "caf\u00e9.txt"}) {
        dir.write(name, "old");
    }
    ASSERT_TRUE(::SetFileAttributesW((dir.path() / "secret.txt").c_str(), FILE_ATTRIBUTE_HIDDEN));
    dir.write("list", "makefile\r\nMAKEFILE\r\nMakefile\r\n*FILE\r\n");
    struct Case {
        std::string input;
        std::vector<std::string> selected;
    };
    const std::vector<Case> cases = {
        {"*.txt", {"caf\u00e9.txt", "notes.TXT"}},
        {"*.htm", {}},
        {"*", {"Makefile", "caf\u00e9.txt", "data", "index.html", "list", "notes.TXT"}},
        {"*.*", {"Makefile", "caf\u00e9.txt", "data", "index.html", "list", "notes.TXT"}},
        {"CAF\u00c9.*", {"caf\u00e9.txt"}},
        {"*.", {"Makefile", "data", "list"}},
        {"NOTES.txt", {"NOTES.txt"}},
        {"secret.txt", {"secret.txt"}},
        {"@list", {"makefile"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        auto result = run_quillo(dir.path(), {"-n", "old:new", c.input});
        EXPECT_EQ(quillo::test::headers(result.out), c.selected) << result.out << result.err;
    }
}

// A list written in another code page names no file by a look-alike: a folder named in bytes
// that are no UTF-8 is refused with the reason, the run goes on and ends with status 1.
TEST(WindowsNames, ListInOtherBytesIsRefused) {
    TempDir dir;
    std::filesystem::create_directory(dir.path() / u8"caf\u00e9");
    dir.write("caf\u00e9\\a.txt", "old");
    dir.write("list", "caf\xe9\\*.txt\r\ncaf\u00e9\\*.txt\r\n");
    auto result = run_quillo(dir.path(), {"old:new", "@list"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "quillo: Unable to list caf\xe9\\: The name is not UTF-8\n");
    EXPECT_EQ(result.out, " ** caf\u00e9\\a.txt **\nMade  1 change(s) in caf\u00e9\\a.tx0\n");
}

// Windows lets a name hold a lone surrogate; such a file is found and rewritten like any other.
TEST(WindowsNames, LoneSurrogateInAName) {
    TempDir dir;
    std::wstring name = dir.path().wstring() + L"\\a\xD800.txt";
    HANDLE h = ::CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) GTEST_SKIP() << "the file system takes no lone surrogate";
    DWORD n;
    ::WriteFile(h, "old", 3, &n, nullptr);
    ::CloseHandle(h);
    auto result = run_quillo(dir.path(), {"old:new", "a*.txt"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "\n ** a\xed\xa0\x80.txt **\nMade  1 change(s) in a\xed\xa0\x80.tx0\n");
    std::wstring output = dir.path().wstring() + L"\\a\xD800.tx0";
    EXPECT_NE(::GetFileAttributesW(output.c_str()), INVALID_FILE_ATTRIBUTES);
}

// A typed pair text means its characters' UTF-8 bytes, as on POSIX: it matches in a UTF-8 file,
// not in a code page 1252 one, whose bytes the decimal escapes give. No character reaches the
// program as a look-alike ('α' as 'a', 'é' as 'e').
TEST(WindowsArguments, PairTextsAreUtf8) {
    struct Case {
        const char* about;
        std::string file;
        std::string arguments;
        std::string output;  // empty: nothing changed
    };
    const Case cases[] = {
        {"UTF-8 file", "banana \u03b1", "\u03b1:alpha", "banana alpha"},
        {"UTF-8 file", "caf\u00e9 cafe", "\u00e9:E", "cafE cafe"},
        {"UTF-8 file", "caf\u00e9", "\\233:E", ""},
        {"UTF-8 file", "smile \U0001F600", "\U0001F600:\u263a", "smile \u263a"},
        {"UTF-8 file", "banana", "\u03b1:alpha", ""},
        {"cp1252 file", "caf\xe9 cafe", "\u00e9:E", ""},
        {"cp1252 file", "caf\xe9 cafe", "\\233:E", "cafE cafe"},
        {"replacement", "old", "old:\u00e9\u65e5", "\u00e9\u65e5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.about) + ": " + c.arguments);
        TempDir dir;
        dir.write("in.txt", c.file);
        auto result = run_quillo_typed(dir.path(), c.arguments + " in.txt");
        EXPECT_EQ(result.status, 0);
        if (c.output.empty()) {
            EXPECT_FALSE(dir.exists("in.tx0"));
            EXPECT_NE(result.out.find("No file changes made"), std::string::npos) << result.out;
        } else {
            EXPECT_EQ(dir.read("in.tx0"), c.output);
        }
    }
}

// The long form \\?\C:\... reads and writes: its drive's ':' is no stream separator, a ':' after
// it still is.
TEST(WindowsPaths, LongFormReadsAndWrites) {
    TempDir dir;
    dir.write("a.txt", "old");
    dir.write("b.txt", "old old");
    std::string folder = "\\\\?\\" + dir.path().string() + "\\";
    auto result = run_quillo(dir.path(), {"old:new", folder + "*.txt"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "\n ** " + folder + "a.txt **\nMade  1 change(s) in " + folder +
                              "a.tx0\n ** " + folder + "b.txt **\nMade  2 change(s) in " + folder +
                              "b.tx0\n");
    EXPECT_EQ(dir.read("a.tx0"), "new");
    EXPECT_EQ(dir.read("b.tx0"), "new new");

    result = run_quillo(dir.path(), {"old:new", "a.txt", "-o" + folder + "out.txt"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(dir.read("out.txt"), "new");

    result = run_quillo(dir.path(), {"old:new", "a.txt", "-o" + folder + "a.txt:copy"});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("Could not open " + folder + "a.txt:copy"), std::string::npos);
    EXPECT_EQ(dir.read("a.txt"), "old");
}

// The hidden temporary is longer than its output's name by 15 characters: an output path of up
// to 259 characters, and longer in a folder of a long name, is still made, and no temporary is
// left.
TEST(WindowsPaths, OutputPathsNearMaxPath) {
    for (std::size_t length : {245u, 246u, 250u, 259u, 300u}) {
        SCOPED_TRACE(length);
        TempDir dir;
        std::string sub = length > 280 ? std::string(60, 'd') + "\\" : "";
        std::size_t folder = dir.path().string().size() + 1 + sub.size();
        ASSERT_LT(folder + 10, length);
        std::string input = sub + std::string(length - folder - 4, 'n') + ".txt";
        std::string output = input.substr(0, input.size() - 1) + "0";
        std::wstring path = L"\\\\?\\" + dir.path().wstring() + L"\\" + wide(input);
        if (!sub.empty()) ::CreateDirectoryW(path.substr(0, path.rfind(L'\\')).c_str(), nullptr);
        HANDLE h = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE) << ::GetLastError();
        DWORD n;
        ::WriteFile(h, "old", 3, &n, nullptr);
        ::CloseHandle(h);
        auto result = run_quillo(dir.path(), {"old:new", input});
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, "\n ** " + input + " **\nMade  1 change(s) in " + output + "\n");
        std::size_t name = input.rfind('\\') + 1;
        EXPECT_EQ(dir.names(sub),
                  (std::vector<std::string>{output.substr(name), input.substr(name)}));
    }
}

}  // namespace

// A list that is there but cannot be opened (held by another program without sharing) is told
// with the system's reason, not passed over as missing.
TEST(WindowsNames, ListThatDoesNotOpenIsToldWithItsReason) {
    TempDir dir;
    dir.write("a.txt", "old");
    dir.write("list", "a.txt\r\n");
    HANDLE held = ::CreateFileW((dir.path() / "list").c_str(), GENERIC_READ, 0, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    auto result = run_quillo(dir.path(), {"old:new", "@list"});
    ::CloseHandle(held);
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(result.err.starts_with("quillo: Unable to open list: ")) << result.err;
    EXPECT_GT(result.err.size(), std::string("quillo: Unable to open list: \n").size());
    EXPECT_FALSE(dir.exists("a.tx0"));
}
