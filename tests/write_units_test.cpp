// The blocks beneath the backends' files: an output is stored in writes that begin and end on a
// write unit of the file but its last, whatever runs the engine hands over (runs lent from the
// input's block, copies, replacements), and every byte arrives once, in order.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/blocks.h"
#include "tests/reference_rewrite.h"

namespace {

// One input read from a string, one output stored into another, each write's size recorded.
// Where stores go behind, a store's bytes are taken only when it is waited for, as a thread may
// take them at any moment until then: a block used again too early shows in the output.
template <bool Behind>
struct Recorded {
    static inline std::string input, output;
    static inline std::size_t read_at = 0;
    static inline std::vector<std::size_t> writes;
    static inline std::vector<platform::Piece> started;

    static std::int64_t read(int, unsigned char* into, std::size_t size) {
        std::size_t n = std::min(size, input.size() - read_at);
        std::memcpy(into, input.data() + read_at, n);
        read_at += n;
        return static_cast<std::int64_t>(n);
    }
    static constexpr bool stores_behind = Behind;
    static bool write_pieces(int, const platform::Piece* pieces, std::size_t count) {
        EXPECT_TRUE(started.empty()) << "a store made while another was under way";
        std::size_t total = 0;
        for (std::size_t i = 0; i < count; ++i) {
            output.append(reinterpret_cast<const char*>(pieces[i].bytes), pieces[i].size);
            total += pieces[i].size;
        }
        writes.push_back(total);
        return true;
    }
    static void start_store(int, const platform::Piece* pieces, std::size_t count) {
        EXPECT_TRUE(started.empty()) << "a store begun while another was under way";
        started.assign(pieces, pieces + count);
    }
    // A held store is made by the thread that held it at any moment before it is waited for:
    // here at the last moment.
    static void hold_store(int fd, const platform::Piece* pieces, std::size_t count) {
        start_store(fd, pieces, count);
    }
    static bool finish_store() {
        std::vector<platform::Piece> pieces;
        pieces.swap(started);
        return write_pieces(0, pieces.data(), pieces.size());
    }
};

// The engine's way with a block: its runs, lent or copied, with short texts between them, some of
// them written over the block's own bytes first, up to `end`.
template <class Files>
void compose(Files& files, platform::File out, platform::InputBlock b, std::size_t end, int round,
             quillo::test::Random& r, std::string& expected) {
    std::size_t at = 0;
    while (at < end) {
        // The first rounds copy every run, so that the output's block fills exactly; the last
        // lends the shortest runs there are, so that a block holds more pieces than one store
        // takes.
        std::size_t longest = round < 2 ? platform::least_lent_piece : 20000;
        std::size_t run = std::min(end - at, r.chance(50) ? r.below(40) : r.below(longest));
        if (round == 5) run = std::min(end - at, platform::least_lent_piece);
        if (r.chance(10) && run > 0) b.bytes[at] = static_cast<unsigned char>('0' + round);
        ASSERT_EQ(files.write(out, {b.bytes + at, run}), static_cast<std::int64_t>(run));
        expected.append(reinterpret_cast<const char*>(b.bytes + at), run);
        at += run;
        std::string text(r.below(33), static_cast<char>('A' + round));
        auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
        ASSERT_EQ(files.write(out, {bytes, text.size()}), static_cast<std::int64_t>(text.size()));
        expected += text;
    }
}

// Six rounds of an input of a few blocks, one output: `blocks(files, in, out, round, r,
// expected)` rewrites the input block by block, the last bytes of each kept for the next; the
// output then holds exactly what it composed, in writes of whole units but the last.
template <class Raw, class Blocks>
void in_rounds(std::uint64_t seed, Blocks blocks) {
    using Files = platform::BlockFiles<int, Raw>;
    quillo::test::Random r{seed};
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        Raw::input.clear();
        for (std::size_t i = 0; i < 3 * platform::io_block + r.below(100000); ++i) {
            Raw::input += static_cast<char>('a' + r.below(26));
        }
        Raw::output.clear();
        Raw::read_at = 0;
        Raw::writes.clear();
        auto files = std::make_unique<Files>();
        platform::File in = files->take(0, false), out = files->take(1, true);
        std::string expected;
        blocks(*files, in, out, round, r, expected);
        if (::testing::Test::HasFatalFailure()) return;
        ASSERT_TRUE(files->flush(*files->find(out)));
        EXPECT_TRUE(Raw::output == expected) << "the stored bytes differ";
        ASSERT_GE(Raw::writes.size(), round == 5 ? 7u : 4u);
        for (std::size_t i = 0; i + 1 < Raw::writes.size(); ++i) {
            EXPECT_EQ(Raw::writes[i] % platform::write_unit, 0u) << "write " << i;
        }
    }
}

template <class Raw>
void rewrite_in_runs(std::uint64_t seed) {
    in_rounds<Raw>(seed, [](auto& files, platform::File in, platform::File out, int round,
                            quillo::test::Random& r, std::string& expected) {
        std::size_t keep = 0;
        for (;;) {
            platform::InputBlock b = files.read_block(in, keep);
            ASSERT_FALSE(b.failed);
            std::size_t end = b.last ? b.size : b.size - 76;
            compose(files, out, b, end, round, r, expected);
            if (b.last) break;
            keep = b.size - end;
        }
    });
}

// The same with the blocks taken as two threads take them in turn, each in its own block: the
// kept bytes handed on to the other's block, the block's output held for the thread to store
// (here as late as it may), and the next block read by the other thread once the store of the
// block it held has ended, either before this block is rewritten or after.
void rewrite_in_turns(std::uint64_t seed) {
    in_rounds<Recorded<true>>(seed, [](auto& files, platform::File in, platform::File out,
                                       int round, quillo::test::Random& r, std::string& expected) {
        auto fetched = files.fetch(in, 0);
        std::size_t keep = 0;
        for (int k = 0;; ++k) {
            int me = k % 2;
            platform::InputBlock b = files.lend(in, me, keep, fetched);
            ASSERT_FALSE(b.failed);
            bool early = !b.last && r.chance(50);
            if (early) {
                files.finish_store();
                fetched = files.fetch(in, 1 - me);
            }
            std::size_t end = b.last ? b.size : b.size - 76;
            compose(files, out, b, end, round, r, expected);
            if (b.last) break;
            files.finish_store();
            keep = files.keep_before(in, 1 - me, b.size - end);
            files.hold_lent_pieces();
            if (!early) fetched = files.fetch(in, 1 - me);
        }
    });
}

TEST(WriteUnits, EveryWriteButTheLastFillsWholeUnitsAndNoByteIsLostOrRepeated) {
    rewrite_in_runs<Recorded<false>>(2718);
}

TEST(WriteUnits, StoresBehindTheProgramTakeNoBlockBackBeforeTheyEnd) {
    rewrite_in_runs<Recorded<true>>(3141);
}

TEST(WriteUnits, BlocksTakenInTurnByTwoThreadsLoseAndRepeatNoByte) { rewrite_in_turns(1618); }

// The console's held text goes out in writes that each end where a text given ended, never
// inside one, however the texts fall against the end of the room that holds them; one longer
// than the room goes out alone, and every byte once, in order.
TEST(ConsoleText, EachWriteEndsWhereAGivenTextEnds) {
    platform::ConsoleText console;
    std::vector<std::string> writes;
    auto flush = [&](std::string_view held) { writes.emplace_back(held); };
    std::string given;
    std::set<std::size_t> ends;
    for (std::size_t i = 0; i < 400; ++i) {
        std::string text((i * 37) % 300 + 1, static_cast<char>('a' + i % 26));
        if (i == 200) text.assign(9000, '!');  // longer than the room
        given += text;
        ends.insert(given.size());
        console.add(text, flush);
    }
    writes.emplace_back(console.held());
    std::size_t written = 0;
    std::string bytes;
    for (const std::string& w : writes) {
        written += w.size();
        bytes += w;
        EXPECT_EQ(ends.count(written), 1u) << "a write ends inside a text, at byte " << written;
    }
    EXPECT_EQ(bytes, given);
}

}  // namespace
