// The changes shown as a diff (-d) and the quiet report (-q) on the built binary, in real
// folders: a preview applied by patch gives the tree that the real run leaves, on random trees;
// and the report of a quiet run. POSIX only.
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "tests/reference_rewrite.h"
#include "tests/support.h"

namespace quillo::test {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Every regular file under the folder by its path from there, with its bytes.
std::map<std::string, std::string> files_of(const fs::path& root) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file())
            files[fs::relative(entry.path(), root).string()] = slurp(entry);
    }
    return files;
}

// Runs the command in the folder through /bin/sh, its output dropped; gives its exit status.
int shell(const fs::path& dir, const std::string& command) {
    std::string line = "cd '" + dir.string() + "' && { " + command + "; } >/dev/null 2>&1";
    int raw = std::system(line.c_str());
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

// A pair's side as typed: the bytes that cannot stand in an argument as escapes.
std::string typed(const std::string& text) {
    std::string out;
    for (char c : text) {
        auto b = static_cast<unsigned char>(c);
        if (b < 32 || b == ':' || b == '\\' || b == '-' || b >= 127) {
            const char escape[] = {'\\', static_cast<char>('0' + b / 100),
                                   static_cast<char>('0' + b / 10 % 10),
                                   static_cast<char>('0' + b % 10)};
            out.append(escape, 4);
        } else {
            out += c;
        }
    }
    return out;
}

// A random tree of a few text files: pieces that the pairs match, CR LF and LF line ends, files
// without a last line end, now and then a long line, a NUL byte or a file of many lines.
struct RandomTree {
    std::map<std::string, std::string> files;
    std::vector<std::string> args;
};

RandomTree random_tree(Random& r) {
    static const std::vector<std::string> pieces = {"a", "b",  "ab", "A",    "c",  " ",
                                                    "x", "\n", "\n", "\r\n", "\r", "word"};
    static const std::vector<std::string> bytes = {"a", "b", "A", "c", " ", "\n", "\r", "x"};
    RandomTree tree;
    std::size_t count = 1 + r.below(5);
    for (std::size_t f = 0; f < count; ++f) {
        std::string text;
        std::size_t length = r.chance(10) ? 70'000 + r.below(60'000) : r.below(400);
        bool long_line = r.chance(8);
        while (text.size() < length) {
            text += long_line && r.chance(95) ? "a" : pieces[r.below(pieces.size())];
        }
        if (r.chance(5)) text.insert(r.below(text.size() + 1), 1, '\0');
        std::string name = f % 2 ? "sub/f" : "f";
        name += std::to_string(f);
        name += ".txt";
        tree.files[name] = text;
    }
    if (r.chance(30)) tree.args.push_back("-i");
    if (r.chance(30)) tree.args.push_back("-w");
    std::size_t pairs = 1 + r.below(4);
    for (std::size_t k = 0; k < pairs; ++k) {
        std::string search, replacement;
        for (std::size_t n = 1 + r.below(3); n > 0; --n) search += bytes[r.below(bytes.size())];
        for (std::size_t n = r.below(4); n > 0; --n) replacement += bytes[r.below(bytes.size())];
        tree.args.push_back(typed(search) + ":" + typed(replacement));
    }
    return tree;
}

// The paths that the diff tells as binary.
std::vector<std::string> binaries_in(const std::string& diff) {
    std::vector<std::string> paths;
    std::istringstream lines(diff);
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with("Binary files a/")) continue;
        std::size_t end = line.find(" and b/");
        paths.push_back(line.substr(15, end - 15));
    }
    return paths;
}

// For random trees: the diff of a dry run, applied to a copy of the tree by patch and by git
// apply, gives every file as the real run in place leaves it (its backups removed); a file told
// as binary is left as it was. QUILLO_DIFF_TREES sets how many trees (1,000 for a long run).
TEST(DiffPreview, PatchOfADryRunGivesTheRealRunsTreeOnRandomTrees) {
    ASSERT_EQ(shell(".", "command -v patch && command -v git"), 0)
        << "the test applies the diffs with patch and git: apt-get install patch git";
    const char* asked = std::getenv("QUILLO_DIFF_TREES");
    int trees = asked ? std::atoi(asked) : 40;
    Random r{0x5eed'd1ffULL};
    int binaries = 0, shown = 0;
    for (int t = 0; t < trees; ++t) {
        RandomTree tree = random_tree(r);
        SCOPED_TRACE(testing::Message() << "tree " << t);
        TempDir patched, applied, real;
        for (const TempDir* dir : {&patched, &applied, &real}) {
            fs::create_directory(dir->path() / "sub");
            for (const auto& [name, text] : tree.files) dir->write(name, text);
        }
        // -a: the files whose first block holds a NUL are taken too, and told as binary.
        std::vector<std::string> args = {"-n", "-d", "-s", "-a", "-b"};
        args.insert(args.end(), tree.args.begin(), tree.args.end());
        args.push_back("*.txt");
        Result preview = run_quillo(patched.path(), args);
        ASSERT_EQ(preview.status, 0) << preview.err;
        EXPECT_EQ(files_of(patched.path()), tree.files) << "the preview wrote";
        // patch and git find nothing to do in a diff that tells only of binary files.
        if (preview.out.find("--- a/") != std::string::npos) {
            for (const TempDir* dir : {&patched, &applied}) dir->write("changes.diff", preview.out);
            ASSERT_EQ(shell(patched.path(), "patch -p1 --binary -s < changes.diff"), 0)
                << preview.out;
            ASSERT_EQ(shell(applied.path(), "git apply changes.diff"), 0) << preview.out;
            for (const TempDir* dir : {&patched, &applied})
                fs::remove(dir->path() / "changes.diff");
        }

        args = {"-b", "-s", "-a"};
        args.insert(args.end(), tree.args.begin(), tree.args.end());
        args.push_back("*.txt");
        Result run = run_quillo(real.path(), args);
        ASSERT_EQ(run.status, 0) << run.err;
        std::map<std::string, std::string> expected = files_of(real.path());
        std::erase_if(expected, [](const auto& file) { return file.first.ends_with(".tx0"); });
        for (const std::string& path : binaries_in(preview.out)) {
            ++binaries;
            EXPECT_NE(expected[path], tree.files[path]);
            expected[path] = tree.files[path];
        }
        shown += !preview.out.empty();
        EXPECT_EQ(files_of(patched.path()), expected) << preview.out;
        EXPECT_EQ(files_of(applied.path()), expected) << "git apply\n" << preview.out;
        if (testing::Test::HasFailure()) return;
    }
    // The trees hold both kinds, so that neither path goes untested.
    if (trees >= 40) {
        EXPECT_GT(binaries, 0);
        EXPECT_GT(shown, trees / 2);
    }
}

// What each stream holds under -d: the diff alone on standard output (the file names as patch
// takes them, a binary file in one line, nothing for a file whose bytes do not change), the
// report on standard error; and under -b the diff of what was done, read from the backup.
TEST(DiffPreview, TheDiffOnStandardOutputAndTheReportOnStandardError) {
    const std::string diff = "--- a/a.txt\n+++ b/a.txt\n@@ -1,2 +1,2 @@\n-old\r\n+new\r\n x\n";
    struct Case {
        std::vector<std::string> args;
        std::string out, err;
    } cases[] = {
        {{"-n", "-d", "old:new", "a.txt"},
         diff,
         "\n ** a.txt **\nWould make  1 change(s) in a.tx0\n"},
        {{"-d", "old:new", "a.txt"}, diff, "\n ** a.txt **\nMade  1 change(s) in a.tx0\n"},
        {{"-d", "-b", "old:new", "a.txt"},
         diff,
         "\n ** a.txt **\nMade  1 change(s) in a.txt, the original kept as a.tx0\n"},
        {{"-n", "-d", "old:old", "a.txt"},
         "",
         "\n ** a.txt **\nWould make  1 change(s) in a.tx0\n"},
        {{"-n", "-d", "old:new", "bin.dat"},
         "Binary files a/bin.dat and b/bin.dat differ\n",
         "\n ** bin.dat **\nWould make  1 change(s) in bin.da0\n"},
        {{"-n", "-d", "-q", "old:new", "sub\\with blank.txt"},
         "--- a/sub/with blank.txt\t\n+++ b/sub/with blank.txt\t\n@@ -1 +1 @@\n-old\n"
         "\\ No newline at end of file\n+new\n\\ No newline at end of file\n",
         "\n ** sub/with blank.txt **\nWould make  1 change(s) in sub/with blank.tx0"
         "\nWould make  1 change(s) in 1 of 1 files\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[c.args.size() - 2]);
        TempDir dir;
        dir.write("a.txt", "old\r\nx\n");
        dir.write("bin.dat", std::string("old\0", 4));
        fs::create_directory(dir.path() / "sub");
        dir.write("sub/with blank.txt", "old");
        Result result = run_quillo(dir.path(), c.args);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, c.err);
    }
    TempDir dir;
    Result filter = run_quillo(dir.path(), {"-d", "old:new", "-"}, "old");
    EXPECT_EQ(filter.status, 1);
    EXPECT_TRUE(filter.err.starts_with("quillo: Standard input takes no -o, -b, -s, -n or -d\n"));
}

// A change whose result is longer than the room for one line (every line end of a file of short
// lines removed) is read again and told whole; CR LF made LF over a file of many blocks keeps
// every hunk in its place.
TEST(DiffPreview, ChangesLongerThanTheRoomAndFilesOfManyBlocks) {
    std::string lines, crlf;
    for (int i = 0; i < 20'000; ++i) {
        lines += "line " + std::to_string(i) + "\n";
        crlf += (i % 9 == 0 ? "a\r\n" : "b\n");
    }
    for (const auto& [text, pair] : {std::pair{lines, "\\10:"}, std::pair{crlf, "\\13\\10:\\10"}}) {
        TempDir dir;
        dir.write("a.txt", text);
        Result preview = run_quillo(dir.path(), {"-n", "-d", pair, "a.txt"});
        ASSERT_EQ(preview.status, 0);
        ASSERT_EQ(run_quillo(dir.path(), {pair, "a.txt", "-oreal.txt"}).status, 0);
        dir.write("changes.diff", preview.out);
        ASSERT_EQ(shell(dir.path(), "patch -p1 --binary -s < changes.diff"), 0);
        EXPECT_EQ(dir.read("a.txt"), dir.read("real.txt"));
    }
}

// A diff that cannot be written (a full disk) is told and fails the run; a reader that quits
// early (`| head`) took what it wanted.
TEST(DiffPreview, AFullDiskFailsTheRunAReaderThatQuitsDoesNot) {
    TempDir dir;
    std::string lines;
    for (int i = 0; i < 100'000; ++i) lines += "line old\n";
    dir.write("a.txt", lines);
    const std::string run = std::string("'") + QUILLO_BINARY + "' -n -d old:new a.txt";
    EXPECT_EQ(shell(dir.path(), run + " 2>err.txt >/dev/full"), 1);
    EXPECT_NE(
        dir.read("err.txt").find("quillo: Unable to write standard output: No space left on device\n"),
        std::string::npos);
    shell(dir.path(), "{ " + run + " 2>err.txt; echo $? >status.txt; } | head -c 10");
    EXPECT_EQ(dir.read("status.txt"), "0\n");
    EXPECT_EQ(dir.read("err.txt"), "\n ** a.txt **\nWould make  100000 change(s) in a.tx0\n");
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"a.txt", "err.txt", "status.txt"}));
}

// Quiet: a changed file by its header and its line, nothing of an unchanged one, and the total in
// place of the line for no changes; no file at all is still told as such.
TEST(QuietReport, ChangedFilesAndATotal) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;
    } cases[] = {
        {{"-q", "old:new", "*.txt"},
         0,
         "\n ** a.txt **\nMade  2 change(s) in a.tx0\nMade  2 change(s) in 1 of 3 files\n"},
        {{"-q", "-n", "old:new", "*.txt"},
         0,
         "\n ** a.txt **\nWould make  2 change(s) in a.tx0\n"
         "Would make  2 change(s) in 1 of 3 files\n"},
        {{"-q", "zzz:new", "*.txt"}, 0, "\nMade  0 change(s) in 0 of 3 files\n"},
        {{"-q", "old:new", "none*.txt"}, 1, "\n *** No matching files ***  \n"},
        {{"-q", "old:new", "c.txt"}, 0, "\nMade  0 change(s) in 0 of 1 files\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1] + " " + c.args[c.args.size() - 1]);
        TempDir dir;
        dir.write("a.txt", "old old");
        dir.write("b.txt", "other");
        dir.write("c.txt", "");
        Result result = run_quillo(dir.path(), c.args);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, "");
    }
}

}  // namespace
}  // namespace quillo::test
