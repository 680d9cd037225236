// Times the two ways an output can be published on Linux, on the file system of the folder given:
// a named temporary made with O_EXCL and renamed with RENAME_NOREPLACE, against an unnamed
// O_TMPFILE file linked in by linkat. 1,000 small files, then one 256 MiB file; the best of five
// rounds. Build: g++ -O2 -std=c++20 bench/publish_bench.cpp -o publish_bench
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

void write_all(int fd, const std::vector<char>& bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
        ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
        if (n <= 0) std::perror("write"), std::exit(1);
        at += static_cast<std::size_t>(n);
    }
}

void named(int dir, const std::string& name, const std::vector<char>& bytes) {
    std::string temporary = "." + name + ".quillo-abcdef";
    int fd = ::openat(dir, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) std::perror("openat"), std::exit(1);
    write_all(fd, bytes);
    ::close(fd);
    if (::renameat2(dir, temporary.c_str(), dir, name.c_str(), RENAME_NOREPLACE) != 0) {
        std::perror("renameat2"), std::exit(1);
    }
}

void unnamed(int dir, const std::string& name, const std::vector<char>& bytes) {
    int fd = ::openat(dir, ".", O_WRONLY | O_TMPFILE | O_CLOEXEC, 0644);
    if (fd < 0) std::perror("O_TMPFILE"), std::exit(1);
    write_all(fd, bytes);
    std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, self.c_str(), dir, name.c_str(), AT_SYMLINK_FOLLOW) != 0) {
        std::perror("linkat"), std::exit(1);
    }
    ::close(fd);
}

template <class Publish>
double best_of_five(int dir, int files, std::size_t size, Publish publish) {
    std::vector<char> bytes(size, 'x');
    double best = 1e9;
    for (int round = 0; round < 5; ++round) {
        auto start = Clock::now();
        for (int i = 0; i < files; ++i) publish(dir, "f" + std::to_string(i), bytes);
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
        for (int i = 0; i < files; ++i) ::unlinkat(dir, ("f" + std::to_string(i)).c_str(), 0);
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    int dir = ::open(argc > 1 ? argv[1] : ".", O_RDONLY | O_DIRECTORY);
    if (dir < 0) return std::perror("folder"), 1;
    for (auto [files, size] : {std::pair{1000, std::size_t{100}}, std::pair{1, std::size_t{256} << 20}}) {
        double a = best_of_five(dir, files, size, named);
        double b = best_of_five(dir, files, size, unnamed);
        std::printf("%d file(s) of %zu bytes: named + renameat2 %.4f s, O_TMPFILE + linkat %.4f s\n",
                    files, size, a, b);
    }
}
