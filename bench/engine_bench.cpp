// The rewriting engine alone: an 8 MiB text rewritten in memory on the in-memory platform, for
// the four workloads of bench/run.py. Build with -DQUILLO_BENCH=ON, then run
// build/release/bench/quillo_engine_bench; with QUILLO_CPU=plain (ssse3, avx2, avx512) the
// engine takes the searches of that processor tier, so that the tiers' speeds can be compared.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "platform/fake.h"
#include "replace/replace.h"

namespace {

// Measures how fast the engine rewrites one input held in memory, with file setup kept off the
// clock. Each benchmark function picks an input text and a list of FROM:TO pairs and passes both
// to rewrite_in_memory, which rebuilds the fake platform and the Run before every timed pass. The
// inputs are function-local statics built at first use, so workloads share them and must not
// change them.
constexpr std::size_t corpus_size = 8 << 20;

// The licence texts of the machine, in name order, repeated to the corpus size; a fixed
// sentence when there are none.
std::string english_text() {
    std::string text;
    std::vector<std::filesystem::path> paths;
    std::error_code error;
    // With the error_code overload a missing folder yields an empty range instead of an exception,
    // and the fixed sentence below then takes over.
    for (const auto& entry :
         std::filesystem::directory_iterator("/usr/share/common-licenses", error)) {
        if (entry.is_regular_file()) paths.push_back(entry.path());
    }
    // Directory order is unspecified; sorting keeps the corpus the same from run to run on one
    // machine.
    std::sort(paths.begin(), paths.end());
    for (const auto& path : paths) {
        std::ifstream file(path, std::ios::binary);
        std::ostringstream bytes;
        bytes << file.rdbuf();
        text += bytes.str();
    }
    if (text.empty())
        text = "The licence grants you the freedom to share and change the program.\n";
    // Whole copies are appended until the size is reached or passed, then the excess is cut,
    // possibly inside a word. The loop ends only because text cannot be empty here.
    std::string corpus;
    while (corpus.size() < corpus_size) corpus += text;
    corpus.resize(corpus_size);
    return corpus;
}

const std::string& corpus() {
    static const std::string text = english_text();
    return text;
}

// Longer than corpus_size by one byte for each LF, which is why the throughput below is counted
// from input.size().
const std::string& crlf_corpus() {
    static const std::string text = [] {
        std::string out;
        for (char c : corpus()) {
            if (c == '\n') out += '\r';
            out += c;
        }
        return out;
    }();
    return text;
}

void rewrite_in_memory(benchmark::State& state, const std::string& input,
                       const std::vector<std::string>& pairs, bool fold_and_word = false) {
    std::int64_t files_changed = 0;
    for (auto _ : state) {
        state.PauseTiming();
        platform::fake::reset();
        platform::fake::add_file("IN.TXT", input);
        // Held as the program holds it, outside the stack.
        static quillo::Run run;
        // The object is static, so a fresh value clears the pairs and options left by the previous
        // pass or workload. The options, pairs and tier cap must therefore be set after this line
        // and before prepare_run.
        run = quillo::Run{};
        run.options.ignore_case = run.options.word_rule = fold_and_word ? 1 : 0;
        for (const auto& pair : pairs) quillo::add_pair(run.pairs, pair);
        run.tier_cap = quillo::processor_tier_cap();
        quillo::prepare_run(run);
        state.ResumeTiming();
        // The only call inside the timed part. Its result is summed and handed to DoNotOptimize so
        // that the work counts as used.
        files_changed += quillo::rewrite_file(run, run.rewrite_space, "IN.TXT").output_made;
    }
    benchmark::DoNotOptimize(files_changed);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(input.size()));
}

void sparse(benchmark::State& state) { rewrite_in_memory(state, corpus(), {"ending:ENDING_NEW"}); }
// The engine receives \13\10:\10, so every CR LF shrinks to a single LF.
void crlf(benchmark::State& state) { rewrite_in_memory(state, crlf_corpus(), {"\\13\\10:\\10"}); }
void dense(benchmark::State& state) { rewrite_in_memory(state, corpus(), {"e:E"}); }
void fifteen_words(benchmark::State& state) {
    rewrite_in_memory(state, corpus(),
                      {"the:THE", "and:AND", "for:FOR", "this:THIS", "gcloud:GCLOUD", "are:ARE",
                       "file:FILE", "access:ACCESS", "line:LINE", "name:NAME", "provide:PROVIDE",
                       "flags:FLAGS", "available:AVAILABLE", "you:YOU", "from:FROM"});
}
void no_pair_matches(benchmark::State& state) { rewrite_in_memory(state, corpus(), {"\\1:x"}); }
void five_words_ignore_case_word_rule(benchmark::State& state) {
    rewrite_in_memory(state, corpus(), {"the:THE", "and:AND", "for:FOR", "this:THIS", "you:YOU"},
                      true);
}

// Inputs made to cost a matcher the most.
const std::string& all_a() {
    static const std::string text(corpus_size, 'a');
    return text;
}

void texts_sharing_31_bytes(benchmark::State& state) {
    std::vector<std::string> pairs;
    // Gives 15 pairs, ending in b to p. Each text is 32 bytes long and agrees with the input for
    // 31 of them, failing only on the last.
    for (char last = 'b'; last < 'b' + 15; ++last)
        pairs.push_back(std::string(31, 'a') + last + ":x");
    rewrite_in_memory(state, all_a(), pairs);
}
void lone_long_text_word_rule(benchmark::State& state) {
    // The 32 bytes fit at 8,388,608 - 31 = 8,388,577 overlapping positions, each with a further
    // 'a' beside it.
    rewrite_in_memory(state, all_a(), {std::string(32, 'a') + ":x"}, true);
}
void only_crlf(benchmark::State& state) {
    static const std::string text = [] {
        std::string out;
        while (out.size() < corpus_size) out += "\r\n";
        return out;
    }();
    rewrite_in_memory(state, text, {"\\13\\10:\\10"});
}
void one_byte_texts_doubled(benchmark::State& state) {
    std::vector<std::string> pairs;
    for (char c : std::string("etaoinshrdlcumw")) {
        // Subtracting 32 turns an ASCII lower-case letter into its capital, so 'e' gives "e:EE"
        // and each hit grows the output by a byte. The casts are needed because braces reject
        // narrowing from int.
        pairs.push_back(std::string{c, ':', static_cast<char>(c - 32), static_cast<char>(c - 32)});
    }
    rewrite_in_memory(state, corpus(), pairs);
}

}  // namespace

BENCHMARK(texts_sharing_31_bytes)->Unit(benchmark::kMillisecond);
BENCHMARK(lone_long_text_word_rule)->Unit(benchmark::kMillisecond);
BENCHMARK(only_crlf)->Unit(benchmark::kMillisecond);
BENCHMARK(one_byte_texts_doubled)->Unit(benchmark::kMillisecond);
BENCHMARK(no_pair_matches)->Unit(benchmark::kMillisecond);
BENCHMARK(sparse)->Unit(benchmark::kMillisecond);
BENCHMARK(crlf)->Unit(benchmark::kMillisecond);
BENCHMARK(fifteen_words)->Unit(benchmark::kMillisecond);
BENCHMARK(dense)->Unit(benchmark::kMillisecond);
BENCHMARK(five_words_ignore_case_word_rule)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
