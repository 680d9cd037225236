// Whole runs with a fuzzed argument vector against the in-memory platform: the argument pass,
// the pair texts with their escapes and the first-byte index must hold their bounds whatever the
// command line says, and no seeded file may change.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "platform/fake.h"

namespace {

constexpr std::size_t max_arguments = 40;

const std::map<std::string, std::string> seeded = {
    {"A.TXT", "an old line\r\nold\r\nolder\r\n"}, {"B.TXT", "nothing to see\n"},    {"DOCS", ""},
    {"DOCS\\C.DOC", "cat cats CAT\x1a tail"},     {"LIST", "*.TXT\r\nDOCS\\*.*\n"},
};

void check(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

// A stored text: at most 32 bytes, its length the position of its terminator.
void check_slot(const std::array<unsigned char, quillo::max_text + 1>& slot, std::uint8_t length) {
    check(length <= quillo::max_text, "text longer than 32 bytes");
    check(slot[length] == 0, "text not terminated at its length");
    check(std::strlen(reinterpret_cast<const char*>(slot.data())) == length, "zero byte in text");
}

bool argument_pass_failed(const std::string& console) {
    for (const char* message :
         {"Option not recognized", "Text pair without :", "String pairs exceed 15",
          "Too few arguments", "Text longer than 32 bytes", "No output name after -o"}) {
        if (console.find(message) != std::string::npos) return true;
    }
    return false;
}

void check_pairs(const quillo::Run& run, int argc) {
    const quillo::PairTable& pairs = run.pairs;
    check(pairs.count >= 0 && pairs.count <= quillo::max_pairs, "pair count out of range");
    bool fold = run.options.ignore_case != 0;
    for (int k = 0; k < quillo::max_pairs; ++k) {
        if (k >= pairs.count) {
            check(pairs.search_length[k] == 0 && pairs.replacement_length[k] == 0 &&
                      pairs.search[k][0] == 0 && pairs.replacement[k][0] == 0,
                  "unused pair slot written");
            continue;
        }
        check_slot(pairs.search[k], pairs.search_length[k]);
        check_slot(pairs.replacement[k], pairs.replacement_length[k]);
    }
    // The texts are folded after the whole argument pass, which an error stops early.
    if (!fold || argc < 3 || argument_pass_failed(platform::fake::console())) return;
    for (int k = 0; k < pairs.count; ++k) {
        for (int i = 0; i < pairs.search_length[k]; ++i) {
            unsigned char c = pairs.search[k][i];
            check(c < 'a' || c > 'z', "search text not upper-cased under -i");
        }
    }
}

// The backup that the console names for a file rewritten in place (-b), or "" for none.
std::string backup_of(const std::string& console, const std::string& path) {
    std::string said = " change(s) in " + path + ", the original kept as ";
    for (std::size_t at = console.find(said); at != std::string::npos;
         at = console.find(said, at + 1)) {
        // Only the line of a run that made it, "Made  N" just before: a dry run (-n) names
        // what it would make, and an output name from -o may hold any text.
        std::size_t line = console.rfind('\n', at);
        line = line == std::string::npos ? 0 : line + 1;
        if (console.compare(line, 6, "Made  ") != 0 || at == line + 6) continue;
        bool digits = true;
        for (std::size_t i = line + 6; i < at; ++i) {
            digits = digits && std::isdigit(static_cast<unsigned char>(console[i]));
        }
        if (!digits) continue;
        at += said.size();
        return console.substr(at, console.find('\n', at) - at);
    }
    return "";
}

// Seeded files keep their bytes, or under -b the console names the backup that holds them now;
// every new file is an output or a backup the console reported (the fake lists names with '\\'
// where they were typed with '/'), or the filter's standard streams.
void check_files() {
    std::string console = platform::fake::console();
    std::replace(console.begin(), console.end(), '/', '\\');
    for (const auto& [path, bytes] : seeded) {
        check(platform::fake::exists(path), "seeded file removed");
        // A backup that a later folder's listing selected was rewritten in place in its turn:
        // the original bytes are then under its own backup. A name holding a line end cannot be
        // read back from the console: no check then.
        std::string holder = path;
        for (int step = 0; step < 40 && !holder.empty(); ++step) {
            std::string backup = backup_of(console, holder);
            if (backup.empty()) break;
            holder = platform::fake::exists(backup) ? backup : "";
        }
        if (holder.empty()) continue;
        check(platform::fake::contents(holder) == bytes,
              holder == path ? "seeded file changed" : "backup lost the original bytes");
    }
    for (const std::string& path : platform::fake::paths()) {
        // The fake's standard streams, which the filter ("-") reads and writes.
        if (seeded.count(path) != 0 || path == "<stdin>" || path == "<stdout>") continue;
        check(console.find(" change(s) in " + path) != std::string::npos ||
                  console.find(", the original kept as " + path) != std::string::npos,
              "unreported new file");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Arguments are the zero-separated texts of the input.
    std::vector<std::string> arguments{"quillo"};
    const char* text = reinterpret_cast<const char*>(data);
    std::size_t start = 0;
    for (std::size_t i = 0; i <= size && arguments.size() <= max_arguments; ++i) {
        if (i < size && data[i] != 0) continue;
        arguments.emplace_back(text + start, i - start);
        start = i + 1;
    }
    std::vector<const char*> argv;
    for (const auto& a : arguments) argv.push_back(a.c_str());
    argv.push_back(nullptr);

    platform::fake::reset();
    for (const auto& [path, bytes] : seeded) {
        if (path == "DOCS") {
            platform::fake::add_directory(path);
        } else {
            platform::fake::add_file(path, bytes);
        }
    }
    static quillo::Run run;
    run = quillo::Run{};
    int argc = static_cast<int>(arguments.size());
    int status = quillo::run_program(run, argc, argv.data()).status;
    check(status == 0 || status == 1, "exit status other than 0 or 1");
    check_pairs(run, argc);
    check_files();
    return 0;
}
