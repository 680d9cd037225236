// The rewriting engine on fuzzed files, pair tables and switches, against the plain single pass
// of tests/reference_rewrite.h: no window, no buffers, the same matching rules. The output
// bytes and the change count must agree; a short write, when one is injected, must leave no
// output behind.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/fake.h"
#include "replace/replace.h"
#include "tests/reference_rewrite.h"

namespace {

using quillo::test::Expected;
using quillo::test::Pair;

void check(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

// A text as a pair slot holds it: at most 32 bytes, the byte 0 among them too.
std::string as_stored(const std::string& text) { return text.substr(0, quillo::max_text); }

struct Slice {
    bool from_file;
    std::size_t offset, length;
    std::string literal;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    auto flags = in.ConsumeIntegral<std::uint8_t>();
    bool fold = (flags & 1) != 0, word = (flags & 2) != 0, short_write = (flags & 4) != 0;
    int repeat = in.ConsumeIntegralInRange(1, 16);
    int fail_at = in.ConsumeIntegralInRange(1, 12);
    auto taken = in.ConsumeIntegralInRange<std::int64_t>(0, 1023);
    int count = in.ConsumeIntegralInRange(0, quillo::max_pairs);
    // Search texts are often cut from the file itself, so that they match somewhere.
    std::vector<Slice> searches;
    std::vector<std::string> replacements;
    for (int k = 0; k < count; ++k) {
        Slice s{in.ConsumeBool(),
                in.ConsumeIntegral<std::uint16_t>(),
                in.ConsumeIntegralInRange<std::size_t>(0, quillo::max_text),
                {}};
        if (!s.from_file) s.literal = in.ConsumeRandomLengthString(quillo::max_text + 4);
        searches.push_back(s);
        replacements.push_back(in.ConsumeRandomLengthString(quillo::max_text + 4));
    }
    std::string body = in.ConsumeRemainingBytesAsString();
    std::string file;
    for (int i = 0; i < repeat; ++i) file += body;

    std::vector<Pair> pairs;
    for (int k = 0; k < count; ++k) {
        const Slice& s = searches[k];
        std::string search = s.literal;
        if (s.from_file && !file.empty()) search = file.substr(s.offset % file.size(), s.length);
        pairs.push_back({as_stored(search), as_stored(replacements[k])});
    }

    platform::fake::reset();
    platform::fake::add_file("IN.TXT", file);
    if (short_write) platform::fake::fail_write(fail_at, taken);
    static quillo::Run run;
    run = quillo::Run{};
    run.options.ignore_case = fold ? 1 : 0;
    run.options.word_rule = word ? 1 : 0;
    quillo::test::store_pairs(run, pairs);
    quillo::FileResult result = quillo::rewrite_file(run, run.rewrite_space, "IN.TXT");

    check(platform::fake::console().empty(), "the engine printed");
    check(platform::fake::contents("IN.TXT") == file, "input changed");
    if (result.error != quillo::FileError::none) {
        check(short_write && result.error == quillo::FileError::write_failed,
              "run ended without an injected fault");
        check(platform::fake::paths().size() == 1, "half-written output left behind");
        return 0;
    }
    Expected e = quillo::test::reference_rewrite(file, pairs, fold, word);
    if (e.changes == 0) {
        check(!result.output_made && result.changes == 0, "unchanged file reported");
        check(platform::fake::paths().size() == 1, "unchanged output kept");
        return 0;
    }
    check(result.output_made && std::string(result.output_name.data()) == "IN.TX0",
          "output not made under its name");
    check(result.changes == e.changes, "change count differs from the single pass");
    check(platform::fake::contents("IN.TX0") == e.output, "output differs from the single pass");
    check(platform::fake::paths().size() == 2, "temporary left beside the output");
    return 0;
}
