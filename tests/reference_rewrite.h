// A plain rewriting of a whole input held in memory, one position at a time: no window, no
// buffers, no fast paths. The engine's tests and its fuzz target compare rewrite_file with it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "records/quillo.h"
#include "driver/driver.h"
#include "replace/replace.h"

namespace quillo::test {

// A small deterministic generator (xorshift), the same sequence on every system.
struct Random {
    std::uint64_t state;
    std::uint64_t next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
    std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
    bool chance(int percent) { return below(100) < static_cast<std::size_t>(percent); }
};

struct Pair {
    std::string search;
    std::string replacement;
};

struct Expected {
    std::string output;
    std::int64_t changes = 0;
};

// The first pair whose search text stands at p decides; -1 when none does or when -w rejects
// it because a byte of a word (letter, digit, '_') follows. Under -i both sides compare
// upper-cased (a to z only). The byte before p is reference_rewrite's to look at.
inline int reference_match(const std::string& in, const std::vector<Pair>& pairs, bool fold,
                           bool word, std::size_t p) {
    for (std::size_t k = 0; k < pairs.size(); ++k) {
        const std::string& s = pairs[k].search;
        if (s.empty() || s.size() > in.size() - p) continue;
        bool same = true;
        for (std::size_t i = 0; i < s.size() && same; ++i) {
            auto b = static_cast<unsigned char>(in[p + i]);
            auto t = static_cast<unsigned char>(s[i]);
            same = fold ? upper(b) == upper(t) : b == t;
        }
        if (!same) continue;
        std::size_t after = p + s.size();
        if (word && after < in.size() && is_word_byte(static_cast<unsigned char>(in[after]))) {
            return -1;
        }
        return static_cast<int>(k);
    }
    return -1;
}

// Replaced text is not scanned again and matches do not overlap; under -w the first pair that
// stands at a position decides there, whether the rule then takes it or not.
inline Expected reference_rewrite(const std::string& in, const std::vector<Pair>& pairs, bool fold,
                                  bool word) {
    Expected e;
    std::size_t p = 0;
    while (p < in.size()) {
        // Under -w a match needs a word's end before it too: the input's start, or a byte that
        // is no byte of a word.
        bool inside_word = word && p > 0 && is_word_byte(static_cast<unsigned char>(in[p - 1]));
        int k = inside_word ? -1 : reference_match(in, pairs, fold, word, p);
        if (k < 0) {
            e.output += in[p++];
            continue;
        }
        e.output += pairs[static_cast<std::size_t>(k)].replacement;
        p += pairs[static_cast<std::size_t>(k)].search.size();
        ++e.changes;
    }
    return e;
}

// Stores the pairs in the run's table as raw bytes (texts of at most 32 bytes without a zero
// byte), then folds them under -i as the command line would.
inline void store_pairs(Run& run, const std::vector<Pair>& pairs) {
    for (const Pair& pair : pairs) {
        auto k = static_cast<std::size_t>(run.pairs.count++);
        std::copy(pair.search.begin(), pair.search.end(), run.pairs.search[k].begin());
        std::copy(pair.replacement.begin(), pair.replacement.end(),
                  run.pairs.replacement[k].begin());
        run.pairs.search_length[k] = static_cast<std::uint8_t>(pair.search.size());
        run.pairs.replacement_length[k] = static_cast<std::uint8_t>(pair.replacement.size());
    }
    run.tier_cap = processor_tier_cap();  // the tier a test run is under (QUILLO_CPU)
    prepare_run(run);
}

}  // namespace quillo::test
