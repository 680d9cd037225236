// What -b keeps of its input, on the built binary: the input's exact mode bits whatever the
// umask, its owner, group, access list and extended attributes on tmpfs and ext4. Cases that need
// root (other users, mounting) are skipped with the reason. POSIX only.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "tests/launch.h"

namespace quillo::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct stat stat_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st;
}

// The run in `dir` with the umask, as root or as the user `as`.
Result run_as(const fs::path& dir, const std::vector<std::string>& args, mode_t mask,
              const passwd* as = nullptr) {
    uid_t uid = as ? as->pw_uid : 0;
    gid_t gid = as ? as->pw_gid : 0;
    Launch run(dir, args, [mask, as, uid, gid] {
        ::umask(mask);
        if (!as) return;
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) {
            ::_exit(126);
        }
    });
    return run.finish(20s);
}

// The new content under the input's name has the input's permission bits exactly, whatever
// the umask, the special ones too where its owner and group are kept (a user's own file, or any
// as root); an output beside it has them without the special bits. A folder that gives its
// group to new files does not take the input's group away.
TEST(KeepsWhatTheInputHad, ModeBitsExactlyWhateverTheUmask) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as another user and give groups";
    passwd* nobody = ::getpwnam("nobody");
    if (!nobody) GTEST_SKIP() << "no user nobody";
    struct Case {
        mode_t mode;
        mode_t mask;
        bool setgid_folder;  // the folder gives new files its group (54321)
        bool as_nobody;      // the input and folder are nobody's, and nobody runs it
    };
    const Case cases[] = {
        {0664, 022, false, false}, {0775, 022, false, false}, {0600, 022, false, false},
        {0664, 077, false, false}, {0775, 077, false, false}, {0664, 022, true, false},
        {02775, 022, true, false}, {04755, 077, false, false}, {0664, 077, false, true},
        {04755, 022, false, true}, {0640, 022, true, true},
    };
    for (const Case& c : cases) {
        char octal[32];
        std::snprintf(octal, sizeof octal, "%o umask %03o", c.mode, c.mask);
        SCOPED_TRACE(octal + std::string(c.setgid_folder ? " setgid folder" : "") +
                     (c.as_nobody ? " nobody" : ""));
        TempDir dir;
        fs::path folder = dir.path() / "shared";
        fs::create_directory(folder);
        uid_t owner = c.as_nobody ? nobody->pw_uid : 0;
        gid_t group = c.as_nobody ? nobody->pw_gid : 100;
        ASSERT_EQ(::chown(folder.c_str(), owner, c.setgid_folder ? 54321 : group), 0);
        ASSERT_EQ(::chmod(folder.c_str(), c.setgid_folder ? 02777 : 0777), 0);
        for (const char* name : {"in.txt", "out.txt"}) {
            std::ofstream(folder / name) << "old";
            ASSERT_EQ(::chown((folder / name).c_str(), owner, group), 0);
            ASSERT_EQ(::chmod((folder / name).c_str(), c.mode), 0);
        }
        const passwd* as = c.as_nobody ? nobody : nullptr;
        Result in_place = run_as(folder, {"-b", "old:new", "in.txt"}, c.mask, as);
        ASSERT_EQ(in_place.status, 0) << in_place.out << in_place.err;
        Result beside = run_as(folder, {"old:new", "out.txt"}, c.mask, as);
        ASSERT_EQ(beside.status, 0) << beside.out << beside.err;
        struct stat now = stat_of(folder / "in.txt"), output = stat_of(folder / "out.tx0");
        EXPECT_EQ(now.st_mode & 07777, c.mode);
        EXPECT_EQ(now.st_uid, owner);
        EXPECT_EQ(now.st_gid, group);
        EXPECT_EQ(output.st_mode & 07777, c.mode & 0777);
        EXPECT_EQ(output.st_gid, group);
        EXPECT_EQ(stat_of(folder / "in.tx0").st_mode & 07777, c.mode);
    }
}

// A file system mounted on a folder for the test's length: a tmpfs, or an ext4 image on a loop
// device; the reason when it cannot be.
class Mounted {
public:
    Mounted(const fs::path& at, const std::string& type) : at_(at) {
        fs::create_directory(at);
        if (::geteuid() != 0) {
            reason_ = "needs root to mount";
            return;
        }
        if (type == "tmpfs") {
            mounted_ = ::mount("tmpfs", at.c_str(), "tmpfs", 0, "size=16m") == 0;
            if (!mounted_) reason_ = std::string("mount refused: ") + std::strerror(errno);
            return;
        }
        image_ = at.string() + ".img";
        std::string make = "truncate -s 32M '" + image_ + "' && mkfs.ext4 -q -F '" + image_ +
                           "' >/dev/null 2>&1 && mount -o loop '" + image_ + "' '" +
                           at.string() + "' 2>/dev/null";
        mounted_ = std::system(make.c_str()) == 0;
        if (!mounted_) reason_ = "no ext4 image could be made and mounted on a loop device";
    }
    ~Mounted() {
        if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
        if (!image_.empty()) fs::remove(image_);
    }
    bool mounted() const { return mounted_; }
    const std::string& reason() const { return reason_; }

private:
    fs::path at_;
    std::string image_;
    bool mounted_ = false;
    std::string reason_;
};

std::string command_output(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    ::pclose(pipe);
    return out;
}

std::string acl_of(const fs::path& path) {
    return command_output("getfacl -cp '" + path.string() + "' 2>&1");
}

// True when the user may open the file for reading.
bool readable_by(const passwd& user, const fs::path& path) {
    pid_t child = ::fork();
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(user.pw_gid) != 0 ||
            ::setuid(user.pw_uid) != 0) {
            ::_exit(2);
        }
        ::_exit(::open(path.c_str(), O_RDONLY) >= 0 ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The input's access list (one that shuts a user out, one whose mask opens no more than the
// group's own entry) and its user.* attribute stay with the new content under its name, on tmpfs
// and on ext4; a plain output gets them too.
TEST(KeepsWhatTheInputHad, AccessListAndUserAttributeOnTmpfsAndExt4) {
    passwd* nobody = ::getpwnam("nobody");
    if (!nobody) GTEST_SKIP() << "no user nobody";
    if (std::system("command -v setfacl >/dev/null && command -v getfacl >/dev/null") != 0) {
        GTEST_SKIP() << "setfacl and getfacl are not installed (the acl package)";
    }
    for (const char* type : {"tmpfs", "ext4"}) {
        SCOPED_TRACE(type);
        TempDir dir;
        Mounted fs_here(dir.path() / "fs", type);
        if (!fs_here.mounted()) {
            std::printf("skipped on %s: %s\n", type, fs_here.reason().c_str());
            continue;
        }
        fs::path folder = dir.path() / "fs";
        // nobody may reach the files: only their access lists keep it out.
        ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
        ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
        struct Case {
            const char* stem;
            const char* acl;  // setfacl -m
            bool nobody_reads;
        };
        for (const Case& c : {Case{"shut", "u:nobody:---", false},
                              Case{"masked", "g::---,u:daemon:rw-,m::rw-", true}}) {
            SCOPED_TRACE(c.stem);
            const std::string in_place = std::string(c.stem) + ".txt";
            const std::string beside = std::string("p") + c.stem + ".txt";
            bool attribute = true;
            for (const std::string& name : {in_place, beside}) {
                std::ofstream(folder / name) << "old";
                ASSERT_EQ(::chmod((folder / name).c_str(), 0644), 0);
                ASSERT_EQ(std::system(("setfacl -m " + std::string(c.acl) + " '" +
                                       (folder / name).string() + "'")
                                          .c_str()),
                          0);
                attribute = attribute &&
                            ::setxattr((folder / name).c_str(), "user.origin", "notes", 5, 0) == 0;
            }
            if (!attribute) std::printf("%s takes no user.* attribute here\n", type);
            const std::string acl = acl_of(folder / in_place);
            const mode_t mode = stat_of(folder / in_place).st_mode & 07777;
            Result result = run_as(folder, {"-b", "old:new", in_place}, 022);
            ASSERT_EQ(result.status, 0) << result.out << result.err;
            result = run_as(folder, {"old:new", beside}, 077);
            ASSERT_EQ(result.status, 0) << result.out << result.err;
            for (const std::string& name : {in_place, std::string("p") + c.stem + ".tx0"}) {
                SCOPED_TRACE(name);
                EXPECT_EQ(dir.read("fs/" + name), "new");
                EXPECT_EQ(acl_of(folder / name), acl);
                EXPECT_EQ(stat_of(folder / name).st_mode & 07777, mode);
                EXPECT_EQ(readable_by(*nobody, folder / name), c.nobody_reads);
                char value[16] = {};
                if (attribute) {
                    EXPECT_EQ(::getxattr((folder / name).c_str(), "user.origin", value,
                                         sizeof value),
                              5);
                    EXPECT_STREQ(value, "notes");
                }
            }
        }
    }
}

}  // namespace
}  // namespace quillo::test
