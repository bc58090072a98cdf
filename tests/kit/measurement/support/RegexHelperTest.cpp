#include "kit/measurement/support/MSRRegexHelper.h"
#include "kit/measurement/support/MSRRegexTestHooks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <string>

namespace kit::measurement {
namespace {

MSRRegexAnswer search(std::u16string_view pattern, std::u16string_view text,
                      std::chrono::nanoseconds allowance = std::chrono::seconds(30)) {
    return MSRRegexRun(MSRRegexRequest{pattern, text, false, false, allowance, false});
}

// What a helper may map is bounded: a request whose text alone passes the
// bound (set small here) ends the helper, and the request fails, on any
// machine; the next helper, under the ordinary bound, answers the same
// request.
TEST(RegexHelper, ARequestPastTheMemoryBoundFails) {
    const std::u16string text(std::size_t{1} << 21, u'b');
    {
        const MSRScopedRegexHelperMemory small(std::size_t{1} << 20);
        const MSRRegexAnswer answer = search(u"a", text);
        EXPECT_EQ(answer.outcome, MSRRegexAnswer::Outcome::failed);
    }
    const MSRRegexAnswer answer = search(u"a", text);
    EXPECT_EQ(answer.outcome, MSRRegexAnswer::Outcome::answered);
    EXPECT_EQ(answer.start, -1);
}

// A request past its allowance is stopped by the helper's timer on its own
// CPU clock: within a tick of the allowance on an idle machine, later on one
// loaded far past its cores, so the ceiling is ten times the allowance, not
// the years the search would take. Ordinary requests before and after share
// helpers, and a new one takes the stopped one's place.
TEST(RegexHelper, HelpersAreKeptForOrdinarySearchesAndReplacedWhenKilled) {
    EXPECT_EQ(search(u"b+", u"abbc").start, 1);
    const std::uint64_t started = MSRRegexHelpersStarted();
    for (int request = 0; request < 100; ++request) {
        const MSRRegexAnswer answer = search(u"(?i)B+", u"abbc");
        ASSERT_EQ(answer.outcome, MSRRegexAnswer::Outcome::answered);
        EXPECT_EQ(answer.start, 1);
        EXPECT_EQ(answer.end, 3);
    }
    EXPECT_EQ(MSRRegexHelpersStarted(), started);
    constexpr std::chrono::milliseconds allowance(50);
    const MSRRegexAnswer killed = search(u"(a+)+$", std::u16string(40, u'a') + u"X", allowance);
    EXPECT_EQ(killed.outcome, MSRRegexAnswer::Outcome::outOfTime);
    EXPECT_GE(killed.spent, allowance);
    EXPECT_LE(killed.spent, 10 * allowance);
    EXPECT_EQ(search(u"b+", u"abbc").start, 1);
    EXPECT_EQ(MSRRegexHelpersStarted(), started + 1);
}

// A bad pattern is ICU's status, and compiling alone searches nothing.
TEST(RegexHelper, BadPatternsGiveICUsStatus) {
    const MSRRegexAnswer bad = MSRRegexRun(MSRRegexRequest{u"a(b", u"", false, true, std::chrono::seconds(30), false});
    EXPECT_EQ(bad.outcome, MSRRegexAnswer::Outcome::answered);
    EXPECT_NE(bad.status, 0);
    const MSRRegexAnswer good =
        MSRRegexRun(MSRRegexRequest{u"a(b)", u"ab", false, true, std::chrono::seconds(30), false});
    EXPECT_EQ(good.status, 0);
    EXPECT_EQ(good.start, -1);
}

}  // namespace
}  // namespace kit::measurement
