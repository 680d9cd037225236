// Whole runs with a fuzzed argument vector against the in-memory platform: the argument pass,
// the pair texts with their escapes and the first-byte index must hold their bounds whatever the
// command line says, and no seeded file may change.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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
    std::fprintf(stderr, "invariant broken: %s\nconsole:\n%s\n", what,
                 platform::fake::console().c_str());
    std::abort();
}

// A stored text: at most 32 bytes, a zero byte after them (the byte 0 may stand among them).
void check_slot(const std::array<unsigned char, quillo::max_text + 1>& slot, std::uint8_t length) {
    check(length <= quillo::max_text, "text longer than 32 bytes");
    check(slot[length] == 0, "text not terminated at its length");
}

bool argument_pass_failed(const std::string& console) {
    for (const char* message :
         {"Option not recognized", "Text pair without :", "String pairs exceed 15",
          "Too few arguments", "Text longer than 32 bytes", "No output name after -o",
          "Standard input takes no", "Empty argument", "Escape without a decimal code",
          "Empty search text", "is a file here"}) {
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
        check(pairs.search_length[k] > 0, "empty search text stored");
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

// Seeded files keep their bytes, or, rewritten in place under -b, have their original bytes whole
// under a new file that the console reported as the backup; every new file is an output or a
// backup the console reported (the fake lists names with '\\' where they were typed with '/',
// and without a leading ".\\").
void check_files() {
    std::string console = platform::fake::console();
    std::replace(console.begin(), console.end(), '/', '\\');
    for (std::size_t at; (at = console.find(" .\\")) != std::string::npos;)
        console.erase(at + 1, 2);
    auto is_new = [](const std::string& path) {
        // The fake's standard streams, which the filter ("-") reads and writes.
        return seeded.count(path) == 0 && path != "<stdin>" && path != "<stdout>";
    };
    for (const auto& [path, bytes] : seeded) {
        check(platform::fake::exists(path), "seeded file removed");
        if (platform::fake::contents(path) == bytes) continue;
        bool kept = false;
        for (const std::string& backup : platform::fake::paths()) {
            kept = kept || (is_new(backup) && platform::fake::contents(backup) == bytes &&
                            console.find(", the original kept as " + backup) != std::string::npos);
        }
        check(kept, "seeded file changed without its original under a reported backup");
    }
    for (const std::string& path : platform::fake::paths()) {
        if (!is_new(path)) continue;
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
    static quillo::Workspace space;
    space.batches = false;
    int status = quillo::run_program(run, space, argc, argv.data()).status;
    check(status == 0 || status == 1, "exit status other than 0 or 1");
    check_pairs(run, argc);
    check_files();
    return 0;
}
