// The blocks beneath the backends' files: an output is stored in writes that begin and end on a
// write unit of the file but its last, whatever runs the engine hands over (runs lent from the
// input's block, copies, replacements), and every byte arrives once, in order.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/blocks.h"
#include "tests/reference_rewrite.h"

namespace {

// One input read from a string, one output stored into another, each write's size recorded.
struct Recorded {
    static inline std::string input, output;
    static inline std::size_t read_at = 0;
    static inline std::vector<std::size_t> writes;

    static std::int64_t read(int, unsigned char* into, std::size_t size) {
        std::size_t n = std::min(size, input.size() - read_at);
        std::memcpy(into, input.data() + read_at, n);
        read_at += n;
        return static_cast<std::int64_t>(n);
    }
    static bool write_pieces(int, const platform::Piece* pieces, std::size_t count) {
        std::size_t total = 0;
        for (std::size_t i = 0; i < count; ++i) {
            output.append(reinterpret_cast<const char*>(pieces[i].bytes), pieces[i].size);
            total += pieces[i].size;
        }
        writes.push_back(total);
        return true;
    }
};

using Files = platform::BlockFiles<int, Recorded>;

TEST(WriteUnits, EveryWriteButTheLastFillsWholeUnitsAndNoByteIsLostOrRepeated) {
    quillo::test::Random r{2718};
    for (int round = 0; round < 6; ++round) {
        Recorded::input.clear();
        for (std::size_t i = 0; i < 3 * platform::io_block + r.below(100000); ++i) {
            Recorded::input += static_cast<char>('a' + r.below(26));
        }
        Recorded::output.clear();
        Recorded::read_at = 0;
        Recorded::writes.clear();
        auto files = std::make_unique<Files>();
        platform::File in = files->take(0, false), out = files->take(1, true);
        std::string expected;
        // The engine's way: each block's runs, lent or copied, with short texts between them;
        // the last bytes of a block are kept for the next.
        std::size_t keep = 0;
        for (;;) {
            platform::InputBlock b = files->read_block(in, keep);
            ASSERT_FALSE(b.failed);
            std::size_t end = b.last ? b.size : b.size - 76, at = 0;
            while (at < end) {
                std::size_t run = std::min(end - at, r.chance(50) ? r.below(40) : r.below(20000));
                ASSERT_EQ(files->write(out, {b.bytes + at, run}), static_cast<std::int64_t>(run));
                expected.append(reinterpret_cast<const char*>(b.bytes + at), run);
                at += run;
                std::string text(r.below(33), static_cast<char>('A' + round));
                auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
                ASSERT_EQ(files->write(out, {bytes, text.size()}),
                          static_cast<std::int64_t>(text.size()));
                expected += text;
            }
            if (b.last) break;
            keep = b.size - end;
        }
        ASSERT_TRUE(files->flush(*files->find(out)));
        SCOPED_TRACE("round " + std::to_string(round));
        EXPECT_TRUE(Recorded::output == expected) << "the stored bytes differ";
        ASSERT_GT(Recorded::writes.size(), 4u);
        for (std::size_t i = 0; i + 1 < Recorded::writes.size(); ++i) {
            EXPECT_EQ(Recorded::writes[i] % platform::write_unit, 0u) << "write " << i;
        }
    }
}

}  // namespace
