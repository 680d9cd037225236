// The processor tiers of the engine's searches: QUILLO_CPU caps the tier a run takes, never above
// what the processor has, and a lower cap takes the searches of that tier and none above it.
// The engine's tests run once more under each tier (tests/CMakeLists.txt); under a tier that this
// processor lacks they are skipped here, as there is nothing of it to test.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>

#include "tests/fake_run.h"

namespace quillo::test {
namespace {

using quillo::Tier;

constexpr std::array<const char*, 5> tier_names = {"plain", "ssse3", "avx2", "avx512", "vbmi2"};

class SkipAboveTheProcessor : public ::testing::Environment {
public:
    void SetUp() override {
        if (processor_tier_cap() > processor_tier()) {
            GTEST_SKIP() << "the processor has no "
                         << tier_names[static_cast<std::size_t>(processor_tier_cap())];
        }
    }
};
const auto* skip_above = ::testing::AddGlobalTestEnvironment(new SkipAboveTheProcessor);

TEST(ProcessorTier, NamedByItsLowerCaseNameElseTheOtherwise) {
    for (std::size_t t = 0; t < tier_names.size(); ++t) {
        EXPECT_EQ(processor_tier_named(tier_names[t], Tier::plain), static_cast<Tier>(t));
    }
    for (const char* other : {"", "AVX2", "avx", "sse2", "avx2 ", "avx-512"}) {
        EXPECT_EQ(processor_tier_named(other, Tier::vbmi2), Tier::vbmi2) << other;
    }
}

// What a matcher built under each cap takes: the searches of the lower of the cap and the
// processor's tier, and nothing of a tier above.
TEST(ProcessorTier, ACapTakesTheSearchesOfItsTierAndNoneAbove) {
    for (std::size_t t = 0; t < tier_names.size(); ++t) {
        auto cap = static_cast<Tier>(t);
        SCOPED_TRACE(tier_names[t]);
        Matcher m = build_matcher({}, {}, cap);
        Tier taken = std::min(cap, processor_tier());
        EXPECT_EQ(m.tier, taken);
    }
}

// Sets QUILLO_CPU for the process, or removes it where `value` is null.
void set_cap(const char* value) {
#ifdef _WIN32
    ::_putenv_s("QUILLO_CPU", value ? value : "");
#else
    value ? ::setenv("QUILLO_CPU", value, 1) : ::unsetenv("QUILLO_CPU");
#endif
}

// A run of the program reads QUILLO_CPU itself: the matcher it builds takes that tier.
class TierOfARun : public FakeRun {
protected:
    void TearDown() override { set_cap(saved_ ? saved_->c_str() : nullptr); }
    std::optional<std::string> saved_ = [] {
        const char* value = ::getenv("QUILLO_CPU");
        return value ? std::optional<std::string>(value) : std::nullopt;
    }();
};

TEST_F(TierOfARun, TakesTheTierThatQuilloCpuNames) {
    platform::fake::add_file("A.TXT", "old");
    for (std::size_t t = 0; t < tier_names.size(); ++t) {
        SCOPED_TRACE(tier_names[t]);
        set_cap(tier_names[t]);
        run_ = quillo::Run{};
        run({"old:new", "A.TXT"});
        Tier taken = std::min(static_cast<Tier>(t), processor_tier());
        EXPECT_EQ(run_.tier_cap, static_cast<Tier>(t));
        EXPECT_EQ(run_.matcher.tier, taken);
    }
    set_cap(nullptr);
    run_ = quillo::Run{};
    run({"old:new", "A.TXT"});
    EXPECT_EQ(run_.tier_cap, Tier::vbmi2);
    EXPECT_EQ(run_.matcher.tier, processor_tier());
}

}  // namespace
}  // namespace quillo::test
