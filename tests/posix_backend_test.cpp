// The POSIX backend's own operations on a real folder: an output put in place of its input with
// the original kept under a backup name, the process's standard streams as files, and what a
// listing tells of each entry.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include "platform/platform.h"
#include "platform/posix_calls.h"
#include "tests/listing_steps.h"
#include "tests/support.h"

namespace quillo::test {
namespace {

namespace fs = std::filesystem;

// Tests name files relative to the folder, and at() gives the backend the full path, so nothing
// here depends on the current directory.
class PosixBackend : public ::testing::Test {
protected:
    TempDir dir;
    std::string at(const std::string& name) const { return (dir.path() / name).string(); }

    // A complete temporary beside the input holding the bytes, as the engine leaves one.
    std::string temporary_for(const std::string& input, std::string_view bytes) {
        platform::File in, out;
        // EXPECT and not ASSERT: an ASSERT returns without a value, which a function returning a
        // string cannot do. A failure here is noted and the helper goes on.
        EXPECT_EQ(platform::open_for_reading(at(input).c_str(), in), platform::Opened::opened);
        std::array<char, 4200> name{};
        EXPECT_EQ(platform::create_temporary(at(input).c_str(), in, out, name),
                  platform::Created::created);
        platform::write(out, {reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()});
        EXPECT_TRUE(platform::close(out));
        platform::close(in);
        // The result is a std::string, so the name is copied up to its NUL before the local array
        // goes away.
        return name.data();
    }
    unsigned mode_of(const std::string& name) const {
        struct stat st {};
        ::lstat(at(name).c_str(), &st);
        // The mask drops the file type and keeps the permission bits: 0100750 of a regular file
        // gives 0750. If lstat fails, the zeroed st gives 0, which does not pass for 0750.
        return st.st_mode & 07777;
    }
};

TEST_F(PosixBackend, PublishKeepsTheOriginalUnderTheBackupAndItsOtherLinks) {
    dir.write("a.txt", "old");
    ::chmod(at("a.txt").c_str(), 0750);
    // Given to another user where the system lets the test do so (as root): the new file is too.
    bool other_owner = ::chown(at("a.txt").c_str(), 4321, 4322) == 0;
    // A second name for the same inode. Had publishing written the new bytes into the input's
    // inode instead of giving its name to another file, "other" would read "new" below.
    fs::create_hard_link(at("a.txt"), at("other"));
    std::string temporary = temporary_for("a.txt", "new");
    EXPECT_EQ(
        platform::publish_with_backup(temporary.c_str(), at("a.txt").c_str(), at("a.tx0").c_str()),
        platform::Published::published);
    EXPECT_EQ(dir.read("a.txt"), "new");
    EXPECT_EQ(dir.read("a.tx0"), "old");
    EXPECT_EQ(dir.read("other"), "old");
    EXPECT_EQ(mode_of("a.txt"), 0750u);
    if (other_owner) {
        struct stat st {};
        ::lstat(at("a.txt").c_str(), &st);
        EXPECT_EQ(st.st_uid, 4321u);
        EXPECT_EQ(st.st_gid, 4322u);
    }
    // The whole list is compared, so a temporary still standing under its own name would show as a
    // fourth entry.
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"a.tx0", "a.txt", "other"}));
}

TEST_F(PosixBackend, PublishReplacesNothingElse) {
    struct Case {
        const char* about;
        // Gets the bare names "a.txt" and "a.tx0", not paths; a step that calls the file system
        // directly has to pass them through at().
        std::function<void(const std::string& input, const std::string& backup)> make;
        platform::Published expected;
        std::map<std::string, std::string> after;  // every name of the folder but the temporary
    };
    const Case cases[] = {
        {"a file under the backup's name",
         [&](auto& input, auto& backup) {
             dir.write(input, "old");
             dir.write(backup, "taken");
         },
         platform::Published::backup_taken,
         {{"a.txt", "old"}, {"a.tx0", "taken"}, {"target", "t"}}},
        {"a dangling link under the backup's name",
         [&](auto& input, auto& backup) {
             dir.write(input, "old");
             fs::create_symlink("nowhere", at(backup));
         },
         platform::Published::backup_taken,
         {{"a.txt", "old"}, {"a.tx0", ""}, {"target", "t"}}},
        {"the input is a symbolic link",
         [&](auto& input, auto&) { fs::create_symlink("target", at(input)); },
         platform::Published::is_link,
         {{"a.txt", "t"}, {"target", "t"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.about);
        // The cases share one folder, so each begins by emptying it. fs::remove takes away a link
        // itself and not what it points to.
        for (const auto& name : dir.names()) fs::remove(dir.path() / name);
        dir.write("target", "t");
        c.make("a.txt", "a.tx0");
        // In the link case this opens "target" through a.txt and succeeds, so the refusal has to
        // come from the publishing step.
        std::string temporary = temporary_for("a.txt", "new");
        EXPECT_EQ(platform::publish_with_backup(temporary.c_str(), at("a.txt").c_str(),
                                                at("a.tx0").c_str()),
                  c.expected);
        // A refused publication leaves the temporary to its caller. It is removed here before the
        // folder is compared, since the expected maps leave it out.
        EXPECT_TRUE(fs::exists(temporary));
        fs::remove(temporary);
        std::map<std::string, std::string> after;
        // The bytes are read through links: a.txt as a link gives the "t" of its target, and the
        // dangling a.tx0 is expected as an empty string.
        for (const auto& name : dir.names()) after[name] = dir.read(name);
        EXPECT_EQ(after, c.after);
    }
}

TEST_F(PosixBackend, StandardStreamsAreFilesOfTheBlockMachinery) {
    // With blocks of 512 KiB this makes three full ones and a last one of 17 bytes.
    std::string bytes(3 * 512 * 1024 + 17, '\0');
    // As 7 is odd, any 256 bytes in a row hold every byte value once (0, 7, 14, ... 252, 3, ...),
    // so NULs, newlines and bytes above 127 all have to pass unchanged.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 % 256);
    dir.write("in", bytes);
    // Copies of the real streams, to put back at the end; in between, descriptors 0 and 1 are the
    // two files.
    int saved_in = ::dup(0), saved_out = ::dup(1);
    int in = ::open(at("in").c_str(), O_RDONLY);
    int out = ::open(at("out").c_str(), O_WRONLY | O_CREAT, 0644);
    ::dup2(in, 0);
    ::dup2(out, 1);
    platform::File input, output;
    ASSERT_TRUE(platform::open_standard_input(input));
    ASSERT_TRUE(platform::open_standard_output(output));
    for (platform::InputBlock b = platform::read_block(input, 0);;
         b = platform::read_block(input, 0)) {
        ASSERT_FALSE(b.failed);
        platform::write(output, {b.bytes, b.size});
        // Tested after the write, because the last block can carry bytes too, here the tail of the
        // input.
        if (b.last) break;
    }
    EXPECT_TRUE(platform::close(output));
    platform::close(input);
    // The process's own streams stay open.
    EXPECT_NE(::fcntl(1, F_GETFD), -1);
    ::dup2(saved_in, 0);
    ::dup2(saved_out, 1);
    for (int fd : {saved_in, saved_out, in, out}) ::close(fd);
    EXPECT_EQ(dir.read("out"), bytes);
}

// An input is read to the length it had as it was opened, and no further: a block that reaches
// it is the last, found without a read that gives nothing. A file whose length reads as 0 (those
// under /proc) is read until a read gives nothing.
int reads = 0;
// A plain function with a global counter, since the table of calls holds function pointers, which
// carry no state. A read that gives nothing or fails counts as well.
ssize_t counted_read(int fd, void* into, size_t count) {
    ++reads;
    return platform::posix::real_system_calls().read(fd, into, count);
}

TEST_F(PosixBackend, AnInputIsReadToItsKnownEndAndNoFurther) {
    constexpr std::size_t block = 512 * 1024;
    struct Case {
        std::size_t size;
        std::vector<int> reads_per_block;
    };
    // An input of exactly one block (524288 bytes) takes one read and is already marked last; one
    // byte more takes a second read for that byte, and in neither case does a further read find
    // the end.
    const Case cases[] = {{28, {1}}, {4096, {1}}, {block, {1}}, {block + 1, {1, 1}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        std::string bytes(c.size, 'x');
        dir.write("in.txt", bytes);
        platform::File in;
        ASSERT_EQ(platform::open_for_reading(at("in.txt").c_str(), in), platform::Opened::opened);
        // Hooked only after the file is open, so the counts hold nothing but the reads that
        // read_block makes.
        platform::posix::system_calls().read = counted_read;
        std::string got;
        std::vector<int> per_block;
        for (bool last = false; !last;) {
            reads = 0;
            platform::InputBlock b = platform::read_block(in, 0);
            ASSERT_FALSE(b.failed);
            got.append(reinterpret_cast<const char*>(b.bytes), b.size);
            per_block.push_back(reads);
            last = b.last;
        }
        // The table is shared by the whole process: left in place, the hook would go on counting
        // in whatever runs next.
        platform::posix::system_calls() = platform::posix::real_system_calls();
        platform::close(in);
        EXPECT_EQ(per_block, c.reads_per_block);
        EXPECT_EQ(got, bytes);
    }
    platform::File status;
    ASSERT_EQ(platform::open_for_reading("/proc/self/status", status), platform::Opened::opened);
    // Makes sure the file is of the kind meant: with a length other than 0, the reads below would
    // not show the case of an unknown end.
    ASSERT_EQ(platform::file_length(status), 0);
    platform::InputBlock b = platform::read_block(status, 0);
    EXPECT_TRUE(b.last);
    EXPECT_NE(std::string_view(reinterpret_cast<const char*>(b.bytes), b.size).find("Pid:"),
              std::string_view::npos);
    platform::close(status);
}

TEST_F(PosixBackend, ListingTellsFilesFoldersAndLinksApart) {
    dir.write("file", "x");
    fs::create_directory(at("folder"));
    fs::create_directory_symlink("folder", at("to_folder"));
    fs::create_symlink("file", at("to_file"));
    ::mkfifo(at("fifo").c_str(), 0644);
    std::map<std::string, platform::EntryKind> kinds;
    platform::FindRecord record;
    // For the listing "*.*" takes in names without a dot as well, such as "file" and "fifo", and
    // the entries "." and "..".
    std::string spec = at("*.*");
    for (bool found = platform::find_first(spec.c_str(), record); found;
         found = platform::find_next(record)) {
        // Keyed by name, so the comparison does not depend on the order of the listing.
        kinds[std::string(record.view())] = record.kind;
    }
    using K = platform::EntryKind;
    EXPECT_EQ(kinds, (std::map<std::string, K>{{".", K::folder},
                                               {"..", K::folder},
                                               {"fifo", K::other},
                                               {"file", K::file},
                                               {"folder", K::folder},
                                               {"to_file", K::link},
                                               {"to_folder", K::link}}));
}

TEST_F(PosixBackend, TwoListingsSteppedInTurnEachListTheirOwnFolder) {
    for (const char* name : {"one/a", "one/b", "one/c", "two/x", "two/y"}) {
        fs::create_directories(fs::path(at(name)).parent_path());
        dir.write(name, "");
    }
    // Five entries against four, so the listings do not end together. State shared between them
    // would show as a name missing or in the wrong list.
    auto [a, b] = interleaved(at("one/*.*").c_str(), at("two/*.*").c_str());
    EXPECT_EQ(a, ". .. a b c ");
    EXPECT_EQ(b, ". .. x y ");
}

// A failed call keeps its reason in its result: calls that fail after it, or beside it on another
// thread (a worker of the run), leave it as it was.
TEST_F(PosixBackend, EachFailureKeepsItsOwnReasonWhateverFailsAfterOrBeside) {
    fs::create_directory(dir.path() / "folder");
    auto open_missing = [&] {
        platform::File file;
        return platform::open_for_reading(at("missing.txt").c_str(), file);
    };
    // Linux refuses to unlink a folder with EISDIR, a reason other than the ENOENT of the missing
    // file, so the two cannot be taken for each other.
    auto remove_folder = [&] { return platform::remove_file(at("folder").c_str()); };
    platform::Result<platform::Opened> opened = open_missing();
    platform::Result<bool> removed = remove_folder();
    EXPECT_EQ(opened, platform::Opened::does_not_exist);
    EXPECT_FALSE(removed);
    // Read only after the second call has failed: a reason looked up in errno at this point would
    // give "Is a directory" for the open too.
    EXPECT_EQ(platform::reason_text(opened.reason), "No such file or directory");
    EXPECT_EQ(platform::reason_text(removed.reason), "Is a directory");

    // Each thread adds only to its own counter, and both are read after the join, so they need no
    // lock.
    int wrong_here = 0, wrong_there = 0;
    std::thread other([&] {
        for (int i = 0; i < 2000; ++i) {
            if (platform::reason_text(remove_folder().reason) != "Is a directory") ++wrong_there;
        }
    });
    for (int i = 0; i < 2000; ++i) {
        if (platform::reason_text(open_missing().reason) != "No such file or directory") {
            ++wrong_here;
        }
    }
    other.join();
    EXPECT_EQ(wrong_here, 0);
    EXPECT_EQ(wrong_there, 0);
}

}  // namespace
}  // namespace quillo::test
