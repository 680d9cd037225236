// The walk of subfolders against the in-memory platform: its order, what it never enters, a
// folder too long for the system's file specifications, each folder listed once, and folders and
// files that a link takes the place of while the walk runs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/fake.h"
#include "platform/listing.h"
#include "select/select.h"
#include "tests/console_text.h"
#include "tests/fake_run.h"
#include "tests/listing_steps.h"

using quillo::test::interleaved;

namespace {

using platform::fake::add_directory;
using platform::fake::add_file;

// The folders of a whole walk below the directory part, each as "folder PATH" or
// "too long PATH".
std::vector<std::string> walk_below(std::string_view directory_part) {
    quillo::FolderWalk walk;
    EXPECT_EQ(quillo::start_walk(walk, directory_part), quillo::Walked::folder);
    std::vector<std::string> seen;
    for (quillo::Walked step = quillo::next_folder(walk); step != quillo::Walked::done;
         step = quillo::next_folder(walk)) {
        std::string path = step == quillo::Walked::folder
                               ? std::string(walk.path.data(), walk.length)
                               : std::string(walk.path.data());
        const char* what = step == quillo::Walked::folder     ? "folder "
                           : step == quillo::Walked::too_long ? "too long "
                                                              : "unlisted ";
        seen.push_back(what + path);
        if (seen.size() > 50) break;  // a walk that loops
    }
    return seen;
}

TEST(WalkOrder, DepthFirstInNameOrderPassingOverLinksDotFoldersAndFiles) {
    platform::fake::reset();
    for (const char* folder :
         {"top", "top\\b", "top\\b\\deep", "top\\a", "top\\.git", "top\\a\\x", "top\\c"}) {
        add_directory(folder);
    }
    add_file("top\\b.txt", "a file between the folders");
    add_file("top\\.git\\inner\\config", "");
    platform::fake::add_link("top\\b\\loop", "top");
    EXPECT_EQ(walk_below("top\\"),
              (std::vector<std::string>{"folder top\\a\\", "folder top\\a\\x\\", "folder top\\b\\",
                                        "folder top\\b\\deep\\", "folder top\\c\\"}));
    // A dot folder named in the directory part is walked like any other.
    add_directory("top\\.git\\inner");
    EXPECT_EQ(walk_below("top\\.git\\"), (std::vector<std::string>{"folder top\\.git\\inner\\"}));
}

TEST(WalkOrder, FromTheCurrentFolderAndFromADrive) {
    platform::fake::reset();
    add_directory("one");
    add_directory("one\\two");
    EXPECT_EQ(walk_below(""), (std::vector<std::string>{"folder one/", "folder one/two/"}));
    platform::fake::use_dos_limits();
    add_directory("C:\\one");
    EXPECT_EQ(walk_below("C:\\"), (std::vector<std::string>{"folder C:\\one\\"}));
}

TEST(WalkOrder, AFolderTooLongForAFileSpecificationIsPassedOverAndTheWalkGoesOn) {
    platform::fake::reset();
    platform::fake::use_dos_limits();
    // 10 + 9 * 6 = 64 characters, and "*.*" after it would pass the 65 characters that a file
    // specification holds.
    std::string path = "C:\\FOLDER\\";
    add_directory("C:\\FOLDER");
    for (int depth = 0; depth < 6; ++depth) {
        path += "ABCDEFGH\\";
        add_directory(path.substr(0, path.size() - 1));
    }
    add_directory("C:\\FOLDER\\ZZ");
    std::vector<std::string> seen = walk_below("C:\\FOLDER\\");
    ASSERT_EQ(seen.size(), 7u);
    EXPECT_EQ(seen[4], "folder C:\\FOLDER\\ABCDEFGH\\ABCDEFGH\\ABCDEFGH\\ABCDEFGH\\ABCDEFGH\\");
    EXPECT_EQ(seen[5],
              "too long C:\\FOLDER\\ABCDEFGH\\ABCDEFGH\\ABCDEFGH\\ABCDEFGH\\ABCDEFGH\\ABCDEFGH");
    EXPECT_EQ(seen[6], "folder C:\\FOLDER\\ZZ\\");
}

// A run over a tree lists each folder once, whatever the number of its subfolders: a listing
// that fails is told (status 1) and the walk goes on past it.
using WalkRun = quillo::test::FakeRun;

TEST_F(WalkRun, EachFolderIsListedOnceAndOneThatFailsIsToldWhileTheWalkGoesOn) {
    add_directory("top");
    for (const char* folder : {"top\\a", "top\\a\\x", "top\\b", "top\\b\\y", "top\\c"}) {
        add_directory(folder);
        add_file(std::string(folder) + "\\f.txt", "old");
    }
    EXPECT_EQ(run({"-s", "old:new", "top\\*.txt"}), 0);
    EXPECT_EQ(quillo::test::listings(),
              (std::vector<std::string>{"top\\*.*", "top\\a\\*.*", "top\\a\\x\\*.*", "top\\b\\*.*",
                                        "top\\b\\y\\*.*", "top\\c\\*.*"}));
    SetUp();
    add_directory("top");
    for (const char* folder : {"top\\a", "top\\b", "top\\b\\y", "top\\c"}) {
        add_directory(folder);
        add_file(std::string(folder) + "\\f.txt", "old");
    }
    platform::fake::fail_list("top\\b");
    EXPECT_EQ(run({"-s", "old:new", "top\\*.txt"}), 1);
    EXPECT_EQ(quillo::test::headers(platform::fake::console()),
              (std::vector<std::string>{"top\\a\\f.txt", "top\\c\\f.txt"}));
    EXPECT_NE(
        platform::fake::error_console().find("quillo: Unable to list top\\b\\: Input/output error"),
        std::string::npos)
        << platform::fake::error_console();
}

// A folder that may be searched but not listed: the walk below it is told to be impossible,
// and a name typed without a wildcard is still rewritten there.
TEST_F(WalkRun, AFolderThatCannotBeListedIsToldAndANameTypedExactlyIsStillTaken) {
    add_directory("SUB");
    add_file("SUB\\a.txt", "old");
    platform::fake::fail_list("SUB");
    EXPECT_EQ(run({"-s", "old:new", "SUB\\a.txt"}), 1);
    EXPECT_EQ(quillo::test::headers(platform::fake::console()),
              std::vector<std::string>{"SUB\\a.txt"});
    EXPECT_EQ(platform::fake::contents("SUB\\a.tx0"), "new");
    EXPECT_NE(
        platform::fake::error_console().find("quillo: Unable to list SUB\\: Input/output error"),
        std::string::npos)
        << platform::fake::error_console();
}

// Between the listing of a folder and the walk's step into one of its subfolders, or the opening
// of one of its files, a link may take the entry's place: it is passed over with its reason, and
// what the link leads to is never reached.
TEST(WalkSwap, AFolderOrFileReplacedByALinkAfterTheListingIsNeverFollowed) {
    platform::fake::reset();
    for (const char* folder : {"top", "top\\a", "top\\b", "top\\c", "outside"})
        add_directory(folder);
    add_file("top\\c\\f.txt", "old");
    add_file("outside\\secret.txt", "old");
    quillo::FolderWalk walk;
    ASSERT_EQ(quillo::start_walk(walk, "top\\"), quillo::Walked::folder);
    ASSERT_EQ(quillo::next_folder(walk), quillo::Walked::folder);
    EXPECT_STREQ(walk.path.data(), "top\\a\\");
    platform::fake::add_link("top\\b", "outside");
    EXPECT_EQ(quillo::next_folder(walk), quillo::Walked::unlisted);
    EXPECT_STREQ(walk.path.data(), "top\\b\\");
    EXPECT_EQ(walk.reason, "Replaced by a symbolic link since it was listed");
    ASSERT_EQ(quillo::next_folder(walk), quillo::Walked::folder);
    EXPECT_STREQ(walk.path.data(), "top\\c\\");
    // A file that the folder's listing gave as a file is not opened through a link; one that it
    // gave as a link still is.
    platform::fake::add_link("top\\c\\f.txt", "outside\\secret.txt");
    platform::File file;
    platform::Result<platform::Opened> opened = platform::open_for_reading("top\\c\\f.txt", file);
    EXPECT_EQ(opened, platform::Opened::failed);
    EXPECT_EQ(platform::reason_text(opened.reason),
              "Replaced by a symbolic link since it was listed");
    EXPECT_EQ(quillo::next_folder(walk), quillo::Walked::done);
    platform::fake::add_directory("top\\d");
    platform::fake::add_link("top\\d\\g.txt", "outside\\secret.txt");
    ASSERT_EQ(quillo::start_walk(walk, "top\\"), quillo::Walked::folder);
    while (quillo::next_folder(walk) == quillo::Walked::folder && walk.path[4] != 'd') {
    }
    ASSERT_STREQ(walk.path.data(), "top\\d\\");
    EXPECT_EQ(platform::open_for_reading("top\\d\\g.txt", file), platform::Opened::opened);
    platform::close(file);
}

TEST(Listings, OpenAtOnceEachKeepTheirOwnAndAFailedOneTellsWhy) {
    platform::fake::reset();
    add_directory("one");
    add_directory("two");
    for (const char* file : {"one\\a", "one\\b", "one\\c", "two\\x", "two\\y"}) add_file(file, "");
    EXPECT_EQ(interleaved("one\\*.*", "two\\*.*"),
              std::make_pair(std::string(". .. a b c "), std::string(". .. x y ")));
    // Each record holds its own listing: however many are open, the next search still lists, and
    // stepping or closing one leaves the others where they were.
    std::vector<platform::FindRecord> held(16);
    for (auto& record : held) ASSERT_TRUE(platform::find_first("one\\*.*", record));
    platform::FindRecord extra;
    ASSERT_TRUE(platform::find_first("two\\*.*", extra));
    EXPECT_FALSE(extra.failed);
    EXPECT_TRUE(platform::find_next(held[0]));
    EXPECT_EQ(held[0].view(), "..");
    platform::find_close(held[1]);
    EXPECT_TRUE(platform::find_next(held[2]));
    EXPECT_EQ(held[2].view(), "..");
    EXPECT_TRUE(platform::find_next(extra));
    EXPECT_EQ(extra.view(), "..");
    // A listing that fails gives its reason in the record, whatever failed before or after it.
    platform::fake::fail_list("two");
    platform::fake::set_reason("list", "Permission denied");
    platform::FindRecord refused;
    EXPECT_FALSE(platform::find_first("two\\*.*", refused));
    EXPECT_TRUE(refused.failed);
    platform::FindRecord missing;
    EXPECT_FALSE(platform::find_first("three\\*.*", missing));
    EXPECT_FALSE(missing.failed);
    EXPECT_EQ(platform::reason_text(refused.reason), "Permission denied");
    EXPECT_EQ(platform::reason_text(missing.reason), "No such file or directory");
    EXPECT_TRUE(platform::find_next(held[3]));
    EXPECT_EQ(held[3].view(), "..");
}

}  // namespace
