// The switches that finish a job on the built binary, in real folders: -b rewrites in place with
// a backup, -n changes nothing and reports what a run would make, -s walks
// subfolders, and '-' is a filter from standard input to standard output. POSIX only.
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>

#include "tests/support.h"

namespace quillo::test {
namespace {

namespace fs = std::filesystem;

struct Shell {
    int status = -1;
    std::string out, err;
};

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs a command line of /bin/sh in the folder, with $Q the built binary; gives its status and
// what it wrote to standard output and standard error, kept apart.
Shell sh(const fs::path& dir, const std::string& command) {
    TempDir capture;
    std::string line = "cd '" + dir.string() + "' && Q='" + QUILLO_BINARY + "' && { " + command +
                       "; } >'" + (capture.path() / "out").string() + "' 2>'" +
                       (capture.path() / "err").string() + "' </dev/null";
    int raw = std::system(line.c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(capture.path() / "out"),
            slurp(capture.path() / "err")};
}

// Everything under the folder, links not followed: each path with its kind, bytes or link
// target, permission bits and modification time.
std::map<std::string, std::string> tree(const fs::path& root) {
    std::map<std::string, std::string> entries;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        struct stat st;
        ::lstat(it->path().c_str(), &st);
        std::string what = std::to_string(st.st_mode) + " " + std::to_string(st.st_mtim.tv_sec) +
                           "." + std::to_string(st.st_mtim.tv_nsec) + " ";
        if (S_ISLNK(st.st_mode)) what += fs::read_symlink(it->path()).string();
        if (S_ISREG(st.st_mode)) what += slurp(it->path());
        entries[fs::relative(it->path(), root).string()] = what;
    }
    return entries;
}

unsigned mode_of(const fs::path& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st.st_mode & 07777;
}

// -b on a table of inputs: each case in a fresh folder, one run of `quillo -b old:new ARGS`.
struct InPlaceCase {
    const char* about;
    std::function<void(const TempDir&)> make;
    std::string args;
    int status;
    std::string out, err;
    std::map<std::string, std::string> after;  // every name of the folder afterwards
    std::function<void(const TempDir&)> check = {};
};

TEST(InPlace, TableOfInputs) {
    const InPlaceCase cases[] = {
        {"a changed file takes the new content, the original under its output name",
         [](const TempDir& d) { d.write("notes.txt", "old old"); },
         "notes.txt",
         0,
         "\n ** notes.txt **\nMade  2 change(s) in notes.txt, the original kept as notes.tx0\n",
         "",
         {{"notes.txt", "new new"}, {"notes.tx0", "old old"}}},
        {"an unchanged file is left alone, no backup made",
         [](const TempDir& d) { d.write("same.txt", "nothing"); },
         "same.txt",
         0,
         "\n ** same.txt **\n *** No file changes made ***  \n",
         "",
         {{"same.txt", "nothing"}}},
        {"execute bits stay, and a read-only input gives a read-only file",
         [](const TempDir& d) {
             d.write("run.sh", "old");
             ::chmod((d.path() / "run.sh").c_str(), 0755);
             d.write("ro.txt", "old");
             ::chmod((d.path() / "ro.txt").c_str(), 0444);
         },
         "'*.*'",
         0,
         "\n ** ro.txt **\nMade  1 change(s) in ro.txt, the original kept as ro.tx0"
         "\n ** run.sh **\nMade  1 change(s) in run.sh, the original kept as run.sh0\n",
         "",
         {{"run.sh", "new"}, {"run.sh0", "old"}, {"ro.txt", "new"}, {"ro.tx0", "old"}},
         [](const TempDir& d) {
             EXPECT_EQ(mode_of(d.path() / "run.sh"), 0755u);
             EXPECT_EQ(mode_of(d.path() / "ro.txt"), 0444u);
             EXPECT_EQ(mode_of(d.path() / "ro.tx0"), 0444u);
         }},
        {"a symbolic link is refused and left as it is, its target too",
         [](const TempDir& d) {
             d.write("target.txt", "old");
             fs::create_symlink("target.txt", d.path() / "link.txt");
         },
         "link.txt",
         1,
         "\n ** link.txt **\n *** No file changes made ***  \n",
         "quillo: link.txt: a symbolic link is not replaced; name the file it points to\n",
         {{"link.txt", "old"}, {"target.txt", "old"}},
         [](const TempDir& d) { EXPECT_TRUE(fs::is_symlink(d.path() / "link.txt")); }},
        {"another hard link to the input keeps the original",
         [](const TempDir& d) {
             d.write("a.txt", "old");
             fs::create_hard_link(d.path() / "a.txt", d.path() / "other");
         },
         "a.txt",
         0,
         "\n ** a.txt **\nMade  1 change(s) in a.txt, the original kept as a.tx0\n",
         "",
         {{"a.txt", "new"}, {"a.tx0", "old"}, {"other", "old"}}},
        {"the backup takes the first free numbered name",
         [](const TempDir& d) {
             d.write("a.txt", "old");
             d.write("a.tx0", "0");
             fs::create_symlink("nowhere", d.path() / "a.tx1");
         },
         "a.txt",
         0,
         "\n ** a.txt **\nMade  1 change(s) in a.txt, the original kept as a.tx2\n",
         "",
         {{"a.txt", "new"}, {"a.tx0", "0"}, {"a.tx1", ""}, {"a.tx2", "old"}}},
        {"-o.bak names the backups",
         [](const TempDir& d) {
             d.write("a.txt", "old");
             d.write("a.bak", "taken");
         },
         "a.txt -o.bak",
         0,
         "\n ** a.txt **\nMade  1 change(s) in a.txt, the original kept as a.ba1\n",
         "",
         {{"a.txt", "new"}, {"a.bak", "taken"}, {"a.ba1", "old"}}},
    };
    for (const InPlaceCase& c : cases) {
        SCOPED_TRACE(c.about);
        TempDir dir;
        c.make(dir);
        Shell run = sh(dir.path(), "\"$Q\" -b old:new " + c.args);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, c.err);
        std::map<std::string, std::string> after;
        for (const std::string& name : dir.names()) after[name] = dir.read(name);
        EXPECT_EQ(after, c.after);
        if (c.check) c.check(dir);
    }
}

// -b where the system refuses a step: the backup on another file system (its name cannot be
// linked there), an immutable or append-only input. The line names the step and gives the
// system's reason; the input stays as it was and nothing is left behind. Root only (mount,
// chattr); a case the system does not allow is skipped with the reason.
TEST(InPlace, AStepTheSystemRefusesIsToldAndLeavesTheInput) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for mount and chattr";
    struct Case {
        const char* about;
        const char* attribute;  // chattr's, or "" for none
        bool other_fs;          // the backup named on a tmpfs of its own
        std::string err;
    };
    const Case cases[] = {
        {"backup on another file system", "", true,
         "quillo: Unable to keep b.txt as OTHER/b.bak: Invalid cross-device link\n"},
        {"immutable input", "+i", false,
         "quillo: Unable to keep b.txt as b.tx0: Operation not permitted\n"},
        {"append-only input", "+a", false,
         "quillo: Unable to keep b.txt as b.tx0: Operation not permitted\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.about);
        TempDir dir;
        dir.write("b.txt", "old\n");
        fs::path other = dir.path() / "other";
        fs::create_directory(other);
        std::string args = "b.txt";
        if (c.other_fs) {
            if (::mount("tmpfs", other.c_str(), "tmpfs", 0, "size=1m") != 0) {
                std::cout << "[  SKIPPED ] " << c.about << ": mount refused\n";
                continue;
            }
            args += " -o" + (other / "b.bak").string();
        }
        std::string set = std::string("chattr ") + c.attribute + " b.txt 2>/dev/null";
        if (*c.attribute && sh(dir.path(), set).status != 0) {
            std::cout << "[  SKIPPED ] " << c.about << ": chattr refused here\n";
            continue;
        }
        Shell run = sh(dir.path(), "\"$Q\" -b old:new " + args);
        if (*c.attribute) sh(dir.path(), std::string("chattr -") + (c.attribute + 1) + " b.txt");
        std::string err = c.err;
        if (std::size_t at = err.find("OTHER"); at != std::string::npos) {
            err.replace(at, 5, other.string());
        }
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, err);
        EXPECT_EQ(run.out, "\n ** b.txt **\n *** No file changes made ***  \n");
        EXPECT_EQ(dir.names(), (std::vector<std::string>{"b.txt", "other"}));
        EXPECT_EQ(dir.read("b.txt"), "old\n");
        EXPECT_TRUE(fs::is_empty(other));
        if (c.other_fs) ::umount2(other.c_str(), MNT_DETACH);
    }
}

// Under kill -9 at any moment of a long -b run, each input's name holds the original or the
// complete new content, and the original bytes stand under the input's name or its backup's.
// "f3.txt" and the like, built piece by piece.
// A nested tree: files at each level, a dot folder, a folder link that loops back, a file link.
void make_tree(const TempDir& d) {
    fs::create_directories(d.path() / "top/b/deep");
    fs::create_directories(d.path() / "top/a");
    fs::create_directories(d.path() / "top/.git");
    d.write("top/z.txt", "old z");
    d.write("top/m.txt", "no match");
    d.write("top/a/one.txt", "old one");
    d.write("top/b/two.txt", "old two");
    d.write("top/b/deep/three.txt", "old three");
    d.write("top/.git/config.txt", "old config");
    fs::create_directory_symlink("..", d.path() / "top/b/loop");
}

TEST(Subfolders, WalkTakesEachFoldersFilesThenItsSubfoldersInNameOrder) {
    TempDir dir;
    make_tree(dir);
    Shell run = sh(dir.path(), "\"$Q\" -s old:new 'top/*.txt'");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out,
              "\n ** top/m.txt **"
              "\n ** top/z.txt **\nMade  1 change(s) in top/z.tx0"
              "\n ** top/a/one.txt **\nMade  1 change(s) in top/a/one.tx0"
              "\n ** top/b/two.txt **\nMade  1 change(s) in top/b/two.tx0"
              "\n ** top/b/deep/three.txt **\nMade  1 change(s) in top/b/deep/three.tx0\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(dir.read("top/.git/config.txt"), "old config");
    EXPECT_FALSE(dir.exists("top/.git/config.tx0"));
    // A second run with -b: the first run's outputs are inputs now, but the backups it makes as it
    // goes are never selected.
    Shell again = sh(dir.path(), "\"$Q\" -s -b old:new 'top/*.*'");
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.out.find(".tx1 **"), std::string::npos) << again.out;
    EXPECT_EQ(dir.read("top/z.txt"), "new z");
    EXPECT_EQ(dir.read("top/z.tx1"), "old z");
}

TEST(Subfolders, ADotFolderTypedInTheInputArgumentIsEntered) {
    TempDir dir;
    make_tree(dir);
    Shell run = sh(dir.path(), "\"$Q\" -s old:new 'top/.git/*.txt'");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "\n ** top/.git/config.txt **\nMade  1 change(s) in top/.git/config.tx0\n");
}

TEST(DryRun, LeavesTheTreeUnchangedAndReportsWhatARunMakes) {
    struct Case {
        const char* switches;
        const char* real;  // a line of the real run, and the dry run's line for it
        const char* dry;
    };
    const Case cases[] = {
        {"-s", "Made  1 change(s) in top/z.tx0", "Would make  1 change(s) in top/z.tx0"},
        {"-s -b", "Made  1 change(s) in top/z.txt, the original kept as top/z.tx0",
         "Would make  1 change(s) in top/z.txt, the original kept as top/z.tx0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.switches);
        TempDir dir;
        make_tree(dir);
        fs::create_symlink("z.txt", dir.path() / "top/zlink.txt");
        auto before = tree(dir.path());
        Shell dry = sh(dir.path(), std::string("\"$Q\" -n ") + c.switches + " old:new 'top/*.*'");
        EXPECT_EQ(tree(dir.path()), before);
        Shell real = sh(dir.path(), std::string("\"$Q\" ") + c.switches + " old:new 'top/*.*'");
        EXPECT_EQ(dry.status, real.status);
        EXPECT_EQ(dry.err, real.err);
        std::string expected = real.out;
        for (std::size_t at = expected.find("Made  "); at != std::string::npos;
             at = expected.find("Made  ", at)) {
            expected.replace(at, 6, "Would make  ");
        }
        EXPECT_EQ(dry.out, expected);
        EXPECT_NE(dry.out.find(c.dry), std::string::npos) << dry.out;
        EXPECT_NE(real.out.find(c.real), std::string::npos) << real.out;
    }
}

// Folders that plainly take no new file: the dry run refuses the output in the words, summary and
// status of the real run. A read-only mount needs root; the unwritable folder is tried as nobody,
// for whom the mode bits hold.
// The dry run names what the run would make, the names that its earlier files would take
// counted: files whose names lead to the same candidates, an -o name that every file shares, a
// file without a change that takes no name, and a name already taken on the disk.
TEST(DryRun, EachNameIsTheOneTheRunMakes) {
    struct Case {
        const char* switches;
        std::vector<const char*> files;  // a.tx and a.bak hold no change, the others "old"
        const char* made;                // the names the run makes, in name order
    };
    const Case cases[] = {
        {"-b -o.bak", {"a.md", "a.txt"}, "a.ba1 a.bak"},
        {"-o.out", {"a.md", "a.txt"}, "a.ou1 a.out"},
        {"", {"b.tx", "b.txt"}, "b.tx0 b.tx1"},
        {"-b", {"b.tx", "b.txt"}, "b.tx0 b.tx1"},
        {"-oOUT.LST", {"a.md", "b.md", "c.md"}, "OUT.LS1 OUT.LS2 OUT.LST"},
        {"-o.out", {"a.md", "a.tx", "a.zz"}, "a.ou1 a.out"},
        {"-b -o.bak", {"a.bak", "a.md", "a.txt"}, "a.ba1 a.ba2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.switches);
        TempDir dir;
        for (std::string_view file : c.files) {
            dir.write(std::string(file), file == "a.tx" || file == "a.bak" ? "unchanged" : "old");
        }
        auto before = tree(dir.path());
        Shell dry = sh(dir.path(), std::string("\"$Q\" -n ") + c.switches + " old:new '?.*'");
        EXPECT_EQ(tree(dir.path()), before);
        Shell real = sh(dir.path(), std::string("\"$Q\" ") + c.switches + " old:new '?.*'");
        EXPECT_EQ(dry.out, std::regex_replace(real.out, std::regex("Made  "), "Would make  "));
        EXPECT_EQ(dry.status, real.status);
        std::string made;
        for (const std::string& name : dir.names()) {
            if (!before.contains(name)) made += (made.empty() ? "" : " ") + name;
        }
        EXPECT_EQ(made, c.made) << real.out;
    }
}

TEST(DryRun, AFolderThatTakesNoFileFailsAsTheRealRunDoes) {
    struct Case {
        const char* about;
        const char* command;  // run with and without -n in the case's folder
        const char* err;      // a line both give
        bool needs_root;
    };
    const Case cases[] = {
        {"missing output folder", "\"$Q\" OPT old:new a.txt -onone/x",
         "Could not open none/x: No such file or directory", false},
        {"read-only mount", "\"$Q\" OPT -b old:new 'ro/*.txt'",
         "quillo: Unable to write ro/a.tx0: Read-only file system", true},
        {"folder nobody may write",
         "setpriv --reuid=65534 --regid=65534 --clear-groups \"$Q\" OPT old:new 'shut/*.txt'",
         "quillo: Unable to write shut/a.tx0: Permission denied", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.about);
        if (c.needs_root && ::geteuid() != 0) {
            std::cout << "[  SKIPPED ] " << c.about << ": needs root\n";
            continue;
        }
        TempDir dir;
        ::chmod(dir.path().c_str(), 0755);
        dir.write("a.txt", "old\n");
        fs::create_directory(dir.path() / "shut");
        dir.write("shut/a.txt", "old\n");
        ::chmod((dir.path() / "shut").c_str(), 0555);
        fs::create_directory(dir.path() / "ro");
        bool mounted = ::mount("tmpfs", (dir.path() / "ro").c_str(), "tmpfs", 0, "size=1m") == 0;
        if (mounted) {
            dir.write("ro/a.txt", "old\n");
            mounted = ::mount(nullptr, (dir.path() / "ro").c_str(), nullptr,
                              MS_REMOUNT | MS_RDONLY, nullptr) == 0;
        }
        if (std::string(c.about) == "read-only mount" && !mounted) {
            std::cout << "[  SKIPPED ] " << c.about << ": mount refused\n";
            ::umount2((dir.path() / "ro").c_str(), MNT_DETACH);
            continue;
        }
        std::string command = c.command;
        std::size_t at = command.find("OPT");
        auto before = tree(dir.path());
        Shell dry = sh(dir.path(), std::string(command).replace(at, 3, "-n"));
        EXPECT_EQ(tree(dir.path()), before);
        Shell real = sh(dir.path(), std::string(command).replace(at, 3, ""));
        EXPECT_EQ(real.status, 1);
        EXPECT_NE(real.err.find(c.err), std::string::npos) << real.err;
        EXPECT_EQ(dry.status, real.status);
        EXPECT_EQ(dry.err, real.err);
        EXPECT_EQ(dry.out, real.out);
        if (mounted) ::umount2((dir.path() / "ro").c_str(), MNT_DETACH);
        ::chmod((dir.path() / "shut").c_str(), 0755);
    }
}

TEST(DryRun, NoChangeGivesTheSameSummaryAndStatus) {
    TempDir dir;
    dir.write("a.txt", "nothing");
    Shell dry = sh(dir.path(), "\"$Q\" -n old:new a.txt");
    EXPECT_EQ(dry.status, 0);
    EXPECT_EQ(dry.out, "\n ** a.txt **\n *** No file changes made ***  \n");
    Shell none = sh(dir.path(), "\"$Q\" -n old:new 'b*.txt'");
    EXPECT_EQ(none.out, "\n *** No matching files ***  \n");
    EXPECT_EQ(dir.names(), std::vector<std::string>{"a.txt"});
}

TEST(Filter, StandardInputToStandardOutputFromAPipeAndAFile) {
    TempDir dir;
    std::string bytes;
    for (int i = 0; i < 3 * 512 * 1024 + 99; ++i) bytes += static_cast<char>(i * 131 % 256);
    bytes += "an old end\r\n\x1a\x00 old";
    dir.write("in.bin", bytes);
    std::string expected = bytes;
    for (std::size_t at = expected.find("old"); at != std::string::npos;
         at = expected.find("old", at + 3)) {
        expected.replace(at, 3, "new");
    }
    for (const char* command : {"cat in.bin | \"$Q\" old:new -", "\"$Q\" old:new - < in.bin"}) {
        SCOPED_TRACE(command);
        Shell run = sh(dir.path(), command);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "");
        EXPECT_TRUE(run.out == expected) << "output of " << run.out.size() << " bytes differs";
    }
    EXPECT_EQ(dir.names(), std::vector<std::string>{"in.bin"});
}

TEST(Filter, AFailedWriteGivesStatusOneAndAMessageOnStandardError) {
    TempDir dir;
    Shell run = sh(dir.path(), "echo old | \"$Q\" old:new - > /dev/full");
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("quillo: Unable to write"), std::string::npos) << run.err;
}

// A reader that takes what it wants and quits (`head`) is no failure of the filter's: it ends
// silently with status 0, as a run over files does when its report's reader quits.
TEST(Filter, AReaderThatQuitsEndsItSilently) {
    TempDir dir;
    std::string bytes;
    for (int i = 0; i < 500000; ++i) bytes += "old ";
    dir.write("big.txt", bytes);
    Shell run = sh(dir.path(), "{ \"$Q\" old:new - < big.txt; echo $? > status; } | head -c 10");
    EXPECT_EQ(run.out, "new new ne");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(dir.read("status"), "0\n");
}

// Standard output on the very file that standard input reads would read back its own output (on
// a file opened for appending, without end): refused before a byte is read, the file unchanged.
// A copy of the input is no such file.
TEST(Filter, StandardOutputOnItsOwnInputIsRefused) {
    TempDir dir;
    std::string bytes;
    for (int i = 0; i < 25000; ++i) bytes += "old ";
    for (const char* command : {"\"$Q\" old:new - < a.txt >> a.txt",
                                "\"$Q\" old:new - < a.txt 1<> a.txt",
                                "\"$Q\" old:new - < a.txt 1<> link.txt"}) {
        SCOPED_TRACE(command);
        dir.write("a.txt", bytes);
        std::filesystem::remove(dir.path() / "link.txt");
        std::filesystem::create_hard_link(dir.path() / "a.txt", dir.path() / "link.txt");
        Shell run = sh(dir.path(), command);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "quillo: Standard input is standard output\n");
        EXPECT_TRUE(dir.read("a.txt") == bytes);
    }
    dir.write("a.txt", "old");
    dir.write("b.txt", "old");
    Shell copy = sh(dir.path(), "\"$Q\" old:new - < a.txt 1<> b.txt");
    EXPECT_EQ(copy.status, 0);
    EXPECT_EQ(dir.read("b.txt"), "new");
}

// A report that cannot be written ends the run as the filter's output does: told once on
// standard error, with the reason, and status 1; whatever output was made is whole.
TEST(Report, AFullStandardOutputIsToldOnStandardError) {
    for (const char* command : {"\"$Q\" old:new '*.txt' > /dev/full", "\"$Q\" > /dev/full",
                                "\"$Q\" -n old:new a.txt > /dev/full"}) {
        SCOPED_TRACE(command);
        TempDir dir;
        dir.write("a.txt", "old");
        dir.write("b.txt", "old");
        Shell run = sh(dir.path(), command);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "quillo: Unable to write standard output: No space left on device\n");
        for (const std::string& name : dir.names()) {
            if (name.ends_with(".tx0")) {
                EXPECT_EQ(dir.read(name), "new") << name;
            }
        }
    }
}

TEST(Filter, SwitchesThatNameFilesAreRefusedThroughTheHelpScreen) {
    TempDir dir;
    for (const char* switches : {"-oout.txt", "-b", "-s", "-n"}) {
        SCOPED_TRACE(switches);
        Shell run = sh(dir.path(), std::string("echo old | \"$Q\" ") + switches + " old:new -");
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find(" Usage:"), std::string::npos) << run.err;
        EXPECT_TRUE(run.err.starts_with("quillo: Standard input takes no -o, -b, -s, -n or -d\n"))
            << run.err;
    }
    EXPECT_TRUE(dir.names().empty());
}

}  // namespace
}  // namespace quillo::test
