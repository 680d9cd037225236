// A file system mounted on a folder for a test's length: a tmpfs, or an ext4 or an xfs (with
// shared blocks) image on a loop device; the reason when it cannot be (not root, no loop device,
// no mkfs for it). POSIX only.
#pragma once

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace quillo::test {

class Mounted {
public:
    Mounted(const std::filesystem::path& at, const std::string& type) : at_(at) {
        std::filesystem::create_directory(at);
        if (::geteuid() != 0) {
            reason_ = "needs root to mount";
            return;
        }
        if (type == "tmpfs") {
            mounted_ = ::mount("tmpfs", at.c_str(), "tmpfs", 0, "size=16m") == 0;
            if (!mounted_) reason_ = std::string("mount refused: ") + std::strerror(errno);
            return;
        }
        // The image files are sparse: an xfs of 8 GiB takes a few megabytes of them.
        image_ = at.string() + ".img";
        std::string mkfs = type == "xfs" ? "truncate -s 8G '" + image_ +
                                               "' && mkfs.xfs -q -m reflink=1 '" + image_ + "'"
                                         : "truncate -s 32M '" + image_ + "' && mkfs.ext4 -q -F '" +
                                               image_ + "'";
        std::string make = mkfs + " >/dev/null 2>&1 && mount -o loop '" + image_ + "' '" +
                           at.string() + "' 2>/dev/null";
        mounted_ = std::system(make.c_str()) == 0;
        if (!mounted_) reason_ = "no " + type + " image could be made and mounted on a loop device";
    }
    ~Mounted() {
        if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
        if (!image_.empty()) std::filesystem::remove(image_);
    }
    Mounted(const Mounted&) = delete;
    Mounted& operator=(const Mounted&) = delete;
    bool mounted() const { return mounted_; }
    const std::string& reason() const { return reason_; }

private:
    std::filesystem::path at_;
    std::string image_;
    bool mounted_ = false;
    std::string reason_;
};

}  // namespace quillo::test
