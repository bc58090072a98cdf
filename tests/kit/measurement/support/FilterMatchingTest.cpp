#include "IdleRegexHelper.h"
#include "OrdinaryRegexCases.h"
#include "ProgressWait.h"
#include "RulesTestSupport.h"
#include "TickingCPUClock.h"
#include "kit/measurement/support/MSRRegexTestHooks.h"
#include "TestSupport.h"
#include "kit/measurement/messages/NanoMessageAccess.h"
#include "kit/core/OperationMemory.h"
#include "kit/measurement/support/MSRFilterMatching.h"
#include "kit/measurement/support/MSRRegexHelper.h"
#include "platform/concurrency/WorkStop.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <unicode/uregex.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string_view>
#include <chrono>
#include <future>
#include <thread>
#include <cmath>
#include <limits>
#include <memory>

namespace kit::measurement {
namespace {

using testing::RulesTest;

struct NumberSpec {
    NumberSpec(std::optional<int> numberType, std::optional<std::string> exact = {},
               std::optional<std::string> lower = {}, std::optional<std::string> upper = {})
        : type(numberType), value(std::move(exact)), min(std::move(lower)), max(std::move(upper)) {}
    std::optional<int> type;
    std::optional<std::string> value, min, max;
};
struct StringSpec {
    std::optional<int> type;
    std::optional<std::string> expression;
    std::optional<bool> caseSensitive;
    std::vector<std::string> list;
};

MSRPBFilter numberFilter(const NumberSpec& spec, std::optional<bool> complement = {}) {
    MSRPBNumberFilter number;
    if (spec.type)
        NanoMessageSetInt32(number, 0, *spec.type);
    if (spec.value)
        NanoMessageSetString(number, 2, *spec.value);
    if (spec.min)
        NanoMessageSetString(number, 3, *spec.min);
    if (spec.max)
        NanoMessageSetString(number, 4, *spec.max);
    MSRPBFilter filter;
    NanoMessageSetMessage(filter, 1, number);
    if (complement)
        NanoMessageSetBool(filter, 2, *complement);
    return filter;
}

MSRPBFilter stringFilter(const StringSpec& spec, std::optional<bool> complement = {}) {
    MSRPBStringFilter text;
    if (spec.type)
        NanoMessageSetInt32(text, 0, *spec.type);
    if (spec.expression)
        NanoMessageSetString(text, 1, *spec.expression);
    if (spec.caseSensitive)
        NanoMessageSetBool(text, 2, *spec.caseSensitive);
    if (!spec.list.empty())
        NanoMessageSetArray(text, 3, spec.list);
    MSRPBFilter filter;
    NanoMessageSetMessage(filter, 0, text);
    if (complement)
        NanoMessageSetBool(filter, 2, *complement);
    return filter;
}

struct FilterRow {
    const char* label;
    MSRPBFilter filter;
    MSRValue value;
    std::optional<bool> outcome;
    std::int64_t logCode;  // a line among those logged; 0: none
};

class FilterMatchingTest : public RulesTest {
protected:
    // Each row gives its outcome and logs its one line well within half the
    // match's time on the CPU clock the test moves: nothing searched long.
    void expectSettledEarly(const std::vector<FilterRow>& rows, const testing::TickingCPUClock& clock) {
        for (const FilterRow& row : rows) {
            SCOPED_TRACE(row.label);
            services().drainLines();
            const std::chrono::nanoseconds started = clock.now();
            EXPECT_EQ(MSRFilterOutcome(row.filter, row.value), row.outcome);
            EXPECT_LT(clock.now() - started, kFilterMatchTime / 2);
            EXPECT_EQ(services().drainCodes(), std::vector<std::int64_t>{row.logCode});
        }
    }
};

MSRValue S(std::string text) { return MSRValue::initWithString(std::move(text)); }
MSRValue I(std::int64_t value) { return MSRValue::initWithInt64(value); }
MSRValue D(double value) { return MSRValue::initWithDouble(value); }

TEST_F(FilterMatchingTest, EdgeCasesWithAndWithoutComplement) {
    // Only the helper's own CPU time counts: no search here is cut off for
    // its cost however slow the machine.
    const testing::TickingCPUClock frozen(std::chrono::nanoseconds(0));
    const std::vector<FilterRow> rows = {
        {"contains, other case", stringFilter({4, "Shoe", {}, {}}), S("RED SHOES"), true, 0},
        {"contains, case-sensitive", stringFilter({4, "Shoe", true, {}}), S("RED SHOES"), false, 0},
        {"begins with, folded", stringFilter({2, "stra\xC3\x9F", {}, {}}),
         S("STRA\xC3\x9F"
           "e"),
         true, 0},
        {"ends with", stringFilter({3, "ing", {}, {}}), S("Running"), true, 0},
        {"exact needs equal length", stringFilter({5, "abc", {}, {}}), S("ABCD"), false, 0},
        {"exact", stringFilter({5, "abc", {}, {}}), S("ABC"), true, 0},
        {"in list", stringFilter({6, {}, {}, {"red", "Blue"}}), S("blue"), true, 0},
        {"not in list", stringFilter({6, {}, {}, {"red"}}), S("green"), false, 0},
        {"regexp searches", stringFilter({1, "b+c", {}, {}}), S("aaBBcdd"), true, 0},
        {"regexp case-sensitive", stringFilter({1, "b+c", true, {}}), S("aaBBcdd"), false, 0},
        {"bad regexp", stringFilter({1, "(", {}, {}}), S("x"), std::nullopt, 9004},
        {"match type above 6", stringFilter({9, "x", {}, {}}), S("x"), false, 0},
        {"no match type", stringFilter({{}, "x", {}, {}}), S("x"), std::nullopt, 9000},
        {"match type 0", stringFilter({0, "x", {}, {}}), S("x"), std::nullopt, 9001},
        {"no expression", stringFilter({4, {}, {}, {}}), S("x"), std::nullopt, 9002},
        {"empty list", stringFilter({6, {}, {}, {}}), S("x"), std::nullopt, 9003},
        {"number value under a string filter", stringFilter({4, "1", {}, {}}), I(1), std::nullopt, 7003},
        {"between 1 and 5: 1", numberFilter({4, {}, "1", "5"}), I(1), true, 0},
        {"between 1 and 5: 5", numberFilter({4, {}, "1", "5"}), D(5.0), true, 0},
        {"between 1 and 5: 5.5", numberFilter({4, {}, "1", "5"}), D(5.5), false, 0},
        {"between as text", numberFilter({4, {}, "1", "5"}), S("5.5"), false, 0},
        {"int 3 less than 3", numberFilter({1, "3"}), I(3), false, 0},
        {"int 3 between 3 and 3", numberFilter({4, {}, "3", "3"}), I(3), true, 0},
        {"exact decimal", numberFilter({3, "0.1"}), S("0.10"), true, 0},
        {"greater, big int", numberFilter({2, "9223372036854775806"}), I(std::numeric_limits<std::int64_t>::max()),
         true, 0},
        {"double equal", numberFilter({3, "+.5"}), D(0.5), true, 0},
        {"double greater", numberFilter({2, "-1"}), D(-0.5), true, 0},
        {"NaN", numberFilter({1, "3"}), D(std::nan("")), std::nullopt, 7002},
        {"infinity", numberFilter({1, "3"}), D(INFINITY), std::nullopt, 7002},
        {"text not numeric", numberFilter({1, "3"}), S("three"), std::nullopt, 7001},
        {"array value", numberFilter({1, "3"}), MSRValue::initWithArray({}), std::nullopt, 0},
        {"no comparison type", numberFilter({{}, "3"}), I(1), std::nullopt, 8006},
        {"comparison type 0", numberFilter({0, "3"}), I(1), std::nullopt, 8007},
        {"comparison value not decimal", numberFilter({1, "3e2"}), I(1), std::nullopt, 8008},
        {"no min", numberFilter({4, {}, {}, "5"}), I(1), std::nullopt, 8009},
        {"no max", numberFilter({4, {}, "1", {}}), I(1), std::nullopt, 8010},
        {"comparison type above 4", numberFilter({5, "3"}), I(1), std::nullopt, 8011},
        {"value losing digits", numberFilter({1, "1234567890123456789012345678901234567891"}), I(1), std::nullopt,
         8015},
        {"neither filter", MSRPBFilter(), I(1), std::nullopt, 7000},
    };
    for (const FilterRow& row : rows) {
        for (const bool complement : {false, true}) {
            SCOPED_TRACE(std::string(row.label) + (complement ? " (complement)" : ""));
            MSRPBFilter filter = row.filter;
            if (complement)
                NanoMessageSetBool(filter, 2, true);
            services().drainLines();
            std::optional<bool> expected = row.outcome;
            if (complement && expected)
                expected = !*expected;
            EXPECT_EQ(MSRFilterOutcome(filter, row.value), expected);
            const auto codes = services().drainCodes();
            if (row.logCode == 0) {
                EXPECT_TRUE(codes.empty()) << codes.front();
            } else {
                EXPECT_NE(std::find(codes.begin(), codes.end(), row.logCode), codes.end());
            }
        }
    }
    // A complement flag that is present but false changes nothing.
    EXPECT_EQ(MSRFilterOutcome(stringFilter({5, "a", {}, {}}, false), S("a")), true);
}

// Expressions from the configuration whose matching runs long: catastrophic
// backtracking, back references (dear where case is ignored), long literals
// compared at every start position or inside a loop, grapheme clusters,
// loops in lookaheads that scan the rest of the value at each operation.
// Whatever the shape, a match is cut off at the first reading of the CPU
// clock past its bound, decides nothing (no outcome) and names the filter
// in a line; or, where even one of its steps could run long, it is cut off
// before it starts. The clock moves on a millisecond at each reading: each
// search below would read it hundreds of times or more uncut.
TEST_F(FilterMatchingTest, CostlyExpressionsAreCutOffAndDecideNothing) {
    const testing::TickingCPUClock clock(std::chrono::milliseconds(1));
    const std::string many(100000, 'a');
    // Each search below takes ten times a match's time or more uncut.
    std::string wide = std::string(600, 'a');
    for (int count = 0; count < 600; ++count) {
        wide += "\u00e9";
    }
    const std::vector<FilterRow> rows = {
        // A complement does not turn a cut-off true.
        {"catastrophic backtracking, complement", stringFilter({1, "(a+)+$", true, {}}, true),
         S(std::string(30, 'a') + "b"), std::nullopt, 9007},
        {"catastrophic backtracking", stringFilter({1, "(a+)+$", true, {}}), S(std::string(30, 'a') + "b"),
         std::nullopt, 9007},
        {"back reference, case ignored", stringFilter({1, "(a*)\\1\\1X", {}, {}}), S(std::string(500, 'a')),
         std::nullopt, 9007},
        {"back reference, case ignored, wide value", stringFilter({1, "(a*)\\1\\1X", {}, {}}), S(wide), std::nullopt,
         9007},
        {"back reference on a long value", stringFilter({1, "(a*)\\1\\1X", true, {}}), S(std::string(20000, 'a')),
         std::nullopt, 9007},
        {"grapheme clusters", stringFilter({1, "\\X*+Y", true, {}}), S(many), std::nullopt, 9007},
        {"literal given up in a loop", stringFilter({1, "(?:" + std::string(199, 'a') + "c|a)*z", {}, {}}), S(many),
         std::nullopt, 9007},
        {"long literal, case ignored", stringFilter({1, std::string(2000, 'a') + "b", {}, {}}), S(many), std::nullopt,
         9007},
        {"long literal, case ignored inside", stringFilter({1, "(?i)" + std::string(2000, 'a') + "b", true, {}}),
         S(many), std::nullopt, 9007},
        {"longer literal, case-sensitive", stringFilter({1, std::string(20000, 'a') + "b", true, {}}), S(many),
         std::nullopt, 9007},
        {"literal group in a loop", stringFilter({1, "(?:" + std::string(100, 'a') + ")*+z", {}, {}}), S(many),
         std::nullopt, 9007},
        {"loop in a lookahead that may run again", stringFilter({1, "(?:(?=.*a).)*z", true, {}}), S(many), std::nullopt,
         9007},
    };
    for (const FilterRow& row : rows) {
        SCOPED_TRACE(row.label);
        services().drainLines();
        const std::chrono::nanoseconds started = clock.now();
        EXPECT_EQ(MSRFilterOutcome(row.filter, row.value), row.outcome);
        EXPECT_LE(clock.now() - started, kFilterMatchTime + std::chrono::milliseconds(5));
        EXPECT_EQ(services().drainCodes(), std::vector<std::int64_t>{row.logCode});
    }
}

// One pass (an event, a user property) names each filter it cut off once,
// and its filters together stop within half a second of CPU.
TEST_F(FilterMatchingTest, APassNamesEachCutOffFilterOnceAndEndsInTime) {
    const testing::TickingCPUClock clock(std::chrono::milliseconds(1));
    const MSRValue value = S(std::string(500, 'a'));
    std::vector<MSRPBFilter> filters;
    for (char last = 'B'; last <= 'Z'; ++last) {
        filters.push_back(stringFilter({1, std::string("(a*)\\1\\1") + last, {}, {}}));
    }
    MSRFilterTime time;
    services().drainLines();
    const std::chrono::nanoseconds started = clock.now();
    for (int round = 0; round < 3; ++round) {
        for (const MSRPBFilter& filter : filters) {
            EXPECT_EQ(MSRFilterOutcome(filter, value, &time), std::nullopt);
        }
    }
    EXPECT_LT(clock.now() - started, std::chrono::milliseconds(500));
    EXPECT_EQ(services().drainCodes(), std::vector<std::int64_t>(filters.size(), 9007));
}

// Ordinary expressions are not cut off on a value far longer than any an
// event or property may carry. (A match may spend 20 ms of CPU: the value
// stays short enough for the slowest tree, the sanitizers' debug build.)
// The CPU clock stands still: a slow machine's search is not cut off. The
// sets closed over case take some seven seconds to compile, ten times the
// configuration's compile time and more on a fast machine; the helper stops
// the compile at that time, so the test spends no more.
TEST_F(FilterMatchingTest, OrdinaryExpressionsMatch) {
    const testing::TickingCPUClock frozen(std::chrono::nanoseconds(0));
    // The compile stopped at its CPU time, however long a loaded machine
    // makes it by the wall.
    const MSRScopedRegexRequestCeiling unhurried(std::chrono::minutes(10));
    std::string sets;
    for (int count = 0; count < 1000; ++count) {
        sets += "[\\p{Any}]";
    }
    const std::string many(10000, 'a');
    const std::vector<FilterRow> rows = {
        {"sets closed over case, compiled past the compile time", stringFilter({1, sets, {}, {}}), S("a"), std::nullopt,
         9008},
        {"short literal on the long value", stringFilter({1, "aab", {}, {}}), S(many + "b"), true, 0},
        {"back reference on a short value", stringFilter({1, "(a+)\\1b", {}, {}}), S("aaaab"), true, 0},
        {"back reference on a wide value", stringFilter({1, "(\u00e9+)\\1b", {}, {}}), S("\u00e9\u00e9b"), true, 0},
    };
    for (const FilterRow& row : rows) {
        SCOPED_TRACE(row.label);
        services().drainLines();
        EXPECT_EQ(MSRFilterOutcome(row.filter, row.value), row.outcome);
        if (row.logCode != 0) {
            EXPECT_TRUE(services().logged(row.logCode));
        }
    }
}

// A pass whose matches may each spend a minute of the helper's CPU time: an
// ordinary search of a long value that a busy machine makes dearer is not
// cut off, so what it decides is ICU's, on any machine.
MSRFilterTime unhurriedTime() {
    MSRFilterTime time;
    time.remaining = std::chrono::minutes(2);
    time.matchTime = std::chrono::minutes(1);
    return time;
}

// Allow-lists and other ordinary expressions longer than 500 units, where
// case is ignored, on values of up to 100 KB: none is refused before the
// search. The CPU clock never moves, and each match may spend a minute, so
// a slow machine's search is not cut off either.
TEST_F(FilterMatchingTest, LongOrdinaryExpressionsRunOnLongValues) {
    const testing::TickingCPUClock frozen(std::chrono::nanoseconds(0));
    std::string names;
    for (int number = 0; number <= 55; ++number) {
        names += (number == 0 ? "" : "|") + std::string("name_0") + (number < 10 ? "0" : "") + std::to_string(number);
    }
    const std::string allowList = "^(" + names + ")$";
    ASSERT_GT(allowList.size(), 500u);
    const std::string prose = std::string(100000, 'x');
    // Accents as marks of their own (U+0301, U+0300, U+0308), words broken
    // at soft hyphens (U+00AD).
    std::string accented;
    while (accented.size() < 100000) {
        accented += "Cafe\u0301 de\u0301ja\u0300 vu, na\u0308ive re\u0301sume\u0301 over\u00adlong words. ";
    }
    // Each name between boundaries of its own, on prose holding one
    // subdivision flag (a black flag and six tags, twelve units a boundary
    // test walks back over).
    std::string eachBetweenBoundaries;
    for (int number = 0; number <= 55; ++number) {
        eachBetweenBoundaries += (number == 0 ? "" : "|") + std::string("\\bname_0") + (number < 10 ? "0" : "") +
                                 std::to_string(number) + "\\b";
    }
    const std::string flagged =
        std::string(100000, 'x') + " \U0001F3F4\U000E0067\U000E0062\U000E0073\U000E0063\U000E0074\U000E007F ";
    const std::vector<FilterRow> rows = {
        {"allow-list", stringFilter({1, allowList, {}, {}}), S("NAME_042"), true, 0},
        {"allow-list, flag inside", stringFilter({1, "(?i)" + allowList, true, {}}), S("Name_055"), true, 0},
        {"allow-list on 100 KB", stringFilter({1, allowList, {}, {}}), S("name_042" + prose), false, 0},
        {"allow-list, flag inside, on 100 KB", stringFilter({1, "(?i)" + allowList, true, {}}), S(prose), false, 0},
        {"escaped parenthesis, then i", stringFilter({1, "\\(?i" + std::string(600, 'b'), true, {}}),
         S(prose + "i" + std::string(600, 'b')), true, 0},

        {"word boundaries on accented prose", stringFilter({1, "\\bname_042\\b", true, {}}), S(accented + " name_042 "),
         true, 0},
        {"allow-list between word boundaries on accented prose", stringFilter({1, "\\b(" + names + ")\\b", true, {}}),
         S(accented + " name_042 "), true, 0},
        {"allow-list between word boundaries on accented prose, case ignored",
         stringFilter({1, "\\b(" + names + ")\\b", {}, {}}), S(accented + " NAME_042 "), true, 0},
        {"each name between word boundaries, on prose with a flag", stringFilter({1, eachBetweenBoundaries, true, {}}),
         S(flagged + "name_042"), true, 0},
        {"each name between word boundaries, on prose with a flag, case ignored",
         stringFilter({1, eachBetweenBoundaries, {}, {}}), S(flagged + "NAME_042"), true, 0},
        {"word boundaries on a value without words found by dictionary",
         stringFilter({1, "(?w)\\bname_042\\b", true, {}}), S(std::string(10000, 'x') + " name_042"), true, 0},
    };
    for (const FilterRow& row : rows) {
        SCOPED_TRACE(row.label);
        services().drainLines();
        MSRFilterTime time = unhurriedTime();
        EXPECT_EQ(MSRFilterOutcome(row.filter, row.value, &time), row.outcome);
        EXPECT_EQ(services().drainCodes(), std::vector<std::int64_t>{});
    }
}

// The check that finds an expression valid hands it to the match: one
// evaluation compiles it once, and a configuration's kept expressions are
// compiled once, each with its case flag, for all its evaluations.
TEST_F(FilterMatchingTest, AnExpressionIsCompiledOnce) {
    // Only the helper's CPU time counts: no match here is cut off for its
    // cost however slow the machine.
    const testing::TickingCPUClock frozen(std::chrono::nanoseconds(0));
    const MSRPBFilter ignoringCase = stringFilter({1, "b+c", {}, {}});
    const MSRPBFilter caseSensitive = stringFilter({1, "b+c", true, {}});
    {
        const MSRScopedFilterCompileCount compiles;
        EXPECT_EQ(MSRFilterOutcome(ignoringCase, S("aaBBcdd")), true);
        EXPECT_EQ(compiles.count(), 1u);
    }
    const MSRScopedFilterCompileCount compiles;
    MSRFilterExpressions kept;
    for (int pass = 0; pass < 3; ++pass) {
        MSRFilterTime time;
        time.expressions = &kept;
        EXPECT_TRUE(MSRIsValidStringFilter(*NanoMessageGetMessage<MSRPBStringFilter>(ignoringCase, 0), &kept));
        EXPECT_EQ(MSRFilterOutcome(ignoringCase, S("aaBBcdd"), &time), true);
        EXPECT_EQ(MSRFilterOutcome(caseSensitive, S("aaBBcdd"), &time), false);
    }
    EXPECT_EQ(compiles.count(), 2u);
}

// Each compile's CPU time is charged to the configuration: once it is spent
// (a compile that would pass it is stopped there), the expressions left are
// not found valid but unchecked (a pass compiles them on its own time), each
// named once however often it is met. The clock makes each compile cost one
// tick, and nothing else reads it.
TEST_F(FilterMatchingTest, CompilingStopsOnceTheConfigurationsTimeIsSpent) {
    // Each compile spends a tick of the clock; the one that would pass the
    // time left is stopped there, and counts as not compiled.
    const struct {
        std::chrono::milliseconds tick;
        std::uint64_t compiled;
        std::uint64_t tried;
    } cases[] = {{std::chrono::milliseconds(100), 5, 5},
                 {std::chrono::milliseconds(300), 1, 2},
                 {std::chrono::seconds(2), 0, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tick.count());
        // A helper's start would count against the configuration's time
        // too, beside the tick.
        testing::startIdleRegexHelper();
        const testing::TickingCPUClock clock(c.tick);
        const MSRScopedFilterCompileCount compiles;
        MSRFilterExpressions kept;
        services().drainLines();
        std::uint64_t valid = 0;
        std::uint64_t unchecked = 0;
        for (int round = 0; round < 2; ++round) {
            for (int number = 0; number < 8; ++number) {
                MSRPBStringFilter filter;
                NanoMessageSetInt32(filter, 0, 1);
                NanoMessageSetString(filter, 1, "x" + std::to_string(number));
                valid += MSRIsValidStringFilter(filter, &kept) ? 1 : 0;
                unchecked += MSRCheckStringFilter(filter, &kept) == MSRStringFilterCheck::unchecked ? 1 : 0;
            }
        }
        EXPECT_EQ(compiles.count(), c.tried);
        EXPECT_EQ(valid, 2 * c.compiled);
        EXPECT_EQ(unchecked, 2 * (8 - c.compiled));
        EXPECT_EQ(services().drainCodes(), std::vector<std::int64_t>(8 - c.compiled, 9008));
    }
}

// An evaluation pass that meets an expression not yet compiled compiles it
// on its own time: nothing once that time is spent (the filter is cut off
// instead, with no outcome), and a compile that spends the pass's time left
// is stopped there and cut off too. The CPU clock moves on 10 ms at each reading.
TEST_F(FilterMatchingTest, APassCompilesOnlyWhatFitsItsTime) {
    const testing::TickingCPUClock clock(std::chrono::milliseconds(10));
    const MSRPBFilter sets = stringFilter({1, "[a-z]b", {}, {}});
    const MSRScopedFilterCompileCount compiles;
    MSRFilterExpressions kept;
    for (const auto remaining : {std::chrono::nanoseconds(0), std::chrono::nanoseconds(std::chrono::milliseconds(5))}) {
        SCOPED_TRACE(remaining.count());
        MSRFilterTime time;
        time.expressions = &kept;
        time.remaining = remaining;
        services().drainLines();
        EXPECT_EQ(MSRFilterOutcome(sets, S("ab"), &time), std::nullopt);
        EXPECT_EQ(services().drainCodes(), std::vector<std::int64_t>{9007});
        EXPECT_LE(time.remaining, std::chrono::nanoseconds(0));
    }
    EXPECT_EQ(compiles.count(), 1u);
    const testing::TickingCPUClock frozen(std::chrono::nanoseconds(0));
    MSRFilterTime time;
    time.expressions = &kept;
    EXPECT_EQ(MSRFilterOutcome(sets, S("ab"), &time), true);
    EXPECT_EQ(compiles.count(), 2u);
}

// An expression too dear for every pass that meets it is never kept, so each
// pass meets it anew (a configuration stored before a restart): it is named
// (9007) once for its configuration, not once a pass, and again under the
// next configuration. The clock moves on 10 ms at each reading, past each
// pass's 5 ms.
TEST_F(FilterMatchingTest, AnExpressionTooDearForItsPassesIsNamedOncePerConfiguration) {
    const testing::TickingCPUClock clock(std::chrono::milliseconds(10));
    const MSRPBFilter sets = stringFilter({1, "[a-z]b", {}, {}});
    for (int configuration = 0; configuration < 2; ++configuration) {
        SCOPED_TRACE(configuration);
        MSRFilterExpressions kept;
        services().drainLines();
        for (int pass = 0; pass < 100; ++pass) {
            MSRFilterTime time;
            time.expressions = &kept;
            time.remaining = std::chrono::milliseconds(5);
            EXPECT_EQ(MSRFilterOutcome(sets, S("ab"), &time), std::nullopt);
        }
        EXPECT_EQ(services().drainCodes(), (std::vector<std::int64_t>{9007}));
    }
}

// In a pass's batch a filter takes only the answers to the matches it
// asked. An event filter's first parameter filter asks its match (its
// expression first met in the pass) and holds, inverted, once answered, so
// the second asks its own in the next round; decided again with the answers,
// the filter decides on each one's answer, not on the latest answer taken
// for both.
TEST_F(FilterMatchingTest, AFilterInAPassesBatchTakesOnlyTheAnswersToItsOwnMatches) {
    const MSRPBFilter first = stringFilter({1, "[a-z]c", {}, {}}, true);
    const MSRPBFilter second = stringFilter({1, "b", {}, {}});
    MSRFilterExpressions kept;
    // The second's expression is known before the pass, and a helper idle.
    // The clock stands still: no compile or match is cut off for its cost
    // however slow the machine.
    const testing::TickingCPUClock frozen(std::chrono::nanoseconds(0));
    ASSERT_TRUE(MSRIsValidStringFilter(*NanoMessageGetMessage<MSRPBStringFilter>(second, 0), &kept));
    MSRFilterBatch batch;
    MSRFilterTime time;
    time.expressions = &kept;
    time.batch = &batch;
    // Both parameter filters of one event filter, as a pass decides them.
    const auto decide = [&] {
        batch.beginFilter(0);
        const std::optional<bool> outcome = MSRFilterOutcome(first, S("xyz"), &time);
        return outcome == true ? MSRFilterOutcome(second, S("abc"), &time) : outcome;
    };
    std::optional<bool> outcome = decide();
    for (int round = 0; round < 4 && batch.waiting(); ++round) {
        ASSERT_TRUE(batch.send(time));
        outcome = decide();
    }
    EXPECT_FALSE(batch.waiting());
    EXPECT_EQ(outcome, true);
}

// A pass's matches whose helper's timer fires between two of them (a build
// of the helper whose timer fires there after the first match of each batch,
// once the batch's time is spent for a batch of less than a second): no
// filter whose match had not started is cut off (named 9007). While the
// pass's time lasts, each is decided as ICU decides it; once it is spent
// there, the matches left are not run, as any past the pass's time.
TEST_F(FilterMatchingTest, ATimerBetweenTwoMatchesOfAPassCutsOffNoFilter) {
    const MSRScopedRegexHelperProgram program(REGEX_HELPER_TIMER_BETWEEN_ITEMS);
    // Only the helper's CPU time counts: on a slow machine the compiles do
    // not spend the configuration's time, nor the sends the pass's.
    const testing::TickingCPUClock frozen(std::chrono::nanoseconds(0));
    // The pass's time spent by the helper's CPU clock: no wall-clock
    // ceiling a loaded machine could reach first.
    const MSRScopedRegexRequestCeiling unhurried(std::chrono::minutes(10));
    const std::vector<MSRPBFilter> filters{stringFilter({1, "b+", {}, {}}), stringFilter({1, "c", {}, {}}),
                                           stringFilter({1, "x", {}, {}}, true)};
    struct Row {
        const char* name;
        MSRFilterTime time;
        std::vector<std::optional<bool>> outcomes;
        bool passSpent;
    };
    const std::vector<Row> rows{
        {"time left", unhurriedTime(), {true, true, true}, false},
        {"time spent", MSRFilterTime{}, {true, false, true}, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        MSRFilterExpressions kept;
        for (const MSRPBFilter& filter : filters) {
            ASSERT_TRUE(MSRIsValidStringFilter(*NanoMessageGetMessage<MSRPBStringFilter>(filter, 0), &kept));
        }
        MSRFilterBatch batch;
        MSRFilterTime time = row.time;
        time.expressions = &kept;
        time.batch = &batch;
        const auto decide = [&] {
            std::vector<std::optional<bool>> outcomes;
            for (std::size_t index = 0; index < filters.size(); ++index) {
                batch.beginFilter(index);
                outcomes.push_back(MSRFilterOutcome(filters[index], S("abbc"), &time));
            }
            return outcomes;
        };
        std::vector<std::optional<bool>> outcomes = decide();
        for (int round = 0; round < 4 && batch.waiting(); ++round) {
            ASSERT_TRUE(batch.send(time));
            outcomes = decide();
        }
        EXPECT_EQ(outcomes, row.outcomes);
        EXPECT_EQ(batch.passSpent(), row.passSpent);
        EXPECT_TRUE(time.cutOffFilters.empty());
        EXPECT_EQ(services().drainCodes(), std::vector<std::int64_t>{});
    }
}

// Word boundaries the engine tests without calling back: a loop that saves
// a state at each of S boundaries, then K boundaries tested anew at every
// return to one (S x K tests: these take seconds, a hundred times a match's
// 20 ms and more), greedy, lazy, case ignored, an alternative in the loop;
// a loop whose body is thousands of boundaries, on a long value; boundaries
// after 100,000 marks. Each match is cut off by the helper's CPU clock
// within its 20 ms plus 10, decides nothing and names the filter (9007),
// alone and after ordinary matches of the same pass.
std::vector<std::pair<std::string, std::string>> hostileBoundaryExpressions() {
    std::string boundaries;
    for (int count = 0; count < 3000; ++count) {
        boundaries += "\\B";
    }
    std::string marks;
    for (int count = 0; count < 100000; ++count) {
        marks += "\u0301";
    }
    return {
        {"a(?:\\B){0,30000}" + boundaries + "c", "ab"},           {"(?i)a(?:\\B){0,30000}" + boundaries + "c", "ab"},
        {"a(?:\\B|x){0,30000}" + boundaries + "c", "ab"},         {"a(?:\\B){0,100000}?" + boundaries + "c", "ab"},
        {"(?:" + boundaries + ".)*$Q", std::string(100000, 'a')}, {"(?:\\B){4900}b", "a" + marks + "bc"},
    };
}

TEST_F(FilterMatchingTest, BoundariesTestedWithoutCallbacksAreCutOffWithinTheMatchTime) {
    for (const auto& [expression, value] : hostileBoundaryExpressions()) {
        for (bool afterOrdinary : {false, true}) {
            SCOPED_TRACE(expression.substr(0, 30) + (afterOrdinary ? ", after ordinary matches" : ""));
            services().drainLines();
            MSRFilterExpressions kept;
            MSRFilterTime time;
            time.expressions = &kept;
            if (afterOrdinary) {
                // Only the helper's CPU time counts for these: none is cut
                // off for its cost however slow the machine.
                const testing::TickingCPUClock frozen(std::chrono::nanoseconds(0));
                for (int match = 0; match < 9; ++match) {
                    EXPECT_EQ(MSRFilterOutcome(stringFilter({1, "b", true, {}}), S("abc"), &time), true);
                }
            }
            // An earlier hostile match ended its helper: a start would
            // count in what this one spent.
            testing::startIdleRegexHelper();
            const std::chrono::nanoseconds before = time.remaining;
            const std::chrono::nanoseconds helperBefore = time.helperTime;
            EXPECT_EQ(MSRFilterOutcome(stringFilter({1, expression, true, {}}), S(value), &time), std::nullopt);
            EXPECT_EQ(services().drainCodes(), std::vector<std::int64_t>{9007});
            // What the match spent, its compile included: the pass is
            // charged its whole time, and the search in the helper, by the
            // helper's own clock, went on past it no further than its CPU
            // timer is late (a tick on an idle machine, up to some 80 ms on
            // one loaded far past its cores), not the seconds it would take.
            EXPECT_GE(before - time.remaining, kFilterMatchTime);
            EXPECT_LE(time.helperTime - helperBefore, 10 * kFilterMatchTime);
        }
    }
}

// The quit's start (platform::requestStop) stops such a match under way in
// the helper: each match is given a minute (a parameter, set long), so only
// the quit ends it, without an outcome, long before its time.
TEST_F(FilterMatchingTest, TheQuitStopsEachHostileMatchUnderWay) {
    struct ResumeWork {
        ~ResumeWork() { platform::resumeAllWork(); }
    } resume;
    for (const auto& [expression, value] : hostileBoundaryExpressions()) {
        for (bool afterOrdinary : {false, true}) {
            SCOPED_TRACE(expression.substr(0, 30) + (afterOrdinary ? ", after ordinary matches" : ""));
            MSRFilterExpressions kept;
            MSRFilterTime time;
            time.expressions = &kept;
            time.remaining = std::chrono::seconds(120);
            time.matchTime = std::chrono::seconds(60);
            if (afterOrdinary) {
                for (int match = 0; match < 9; ++match) {
                    EXPECT_EQ(MSRFilterOutcome(stringFilter({1, "b", true, {}}), S("abc"), &time), true);
                }
            }
            const std::uint64_t sent = MSRRegexRequestsSent();
            std::promise<std::optional<bool>> outcome;
            const MSRPBFilter filter = stringFilter({1, expression, true, {}});
            std::thread matching([&] { outcome.set_value(MSRFilterOutcome(filter, S(value), &time)); });
            // Its compile, then its search.
            const bool underWay =
                platform::testing::eventuallyWhileWorking([&] { return MSRRegexRequestsSent() >= sent + 2; });
            platform::requestStop();
            matching.join();
            platform::resumeAllWork();
            ASSERT_TRUE(underWay);
            EXPECT_EQ(outcome.get_future().get(), std::nullopt);
            EXPECT_GT(time.remaining, std::chrono::seconds(90));
        }
    }
}

// ICU's own answer: whether `expression` matches anywhere in `value`.
bool icuFinds(const std::string& expression, const std::string& value, bool ignoreCase) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError{};
    URegularExpression* regex =
        uregex_openC(expression.c_str(), ignoreCase ? UREGEX_CASE_INSENSITIVE : 0, &parseError, &status);
    std::u16string units(value.size(), u'\0');
    int32_t length = 0;
    u_strFromUTF8(reinterpret_cast<UChar*>(units.data()), static_cast<int32_t>(units.size()), &length, value.data(),
                  static_cast<int32_t>(value.size()), &status);
    uregex_setText(regex, reinterpret_cast<const UChar*>(units.data()), length, &status);
    const bool found = uregex_find(regex, 0, &status) != 0;
    uregex_close(regex);
    EXPECT_TRUE(U_SUCCESS(status)) << u_errorName(status);
    return found && U_SUCCESS(status);
}

// Ordinary expressions are never refused, and decide as ICU does, with and
// without the case flag. Each match may spend a minute, so a busy machine
// changes nothing.
TEST_F(FilterMatchingTest, OrdinaryExpressionsDecideAsICUDoes) {
    const testing::OrdinaryRegexCases cases = testing::ordinaryRegexCases();
    const std::vector<std::string>& values = cases.texts;
    std::vector<std::string> expressions = cases.patterns;
    expressions.push_back("\\bTRENT\\b");
    for (const std::string& expression : expressions) {
        for (bool caseSensitive : {false, true}) {
            for (const std::string& value : values) {
                SCOPED_TRACE(expression.substr(0, 30) + (caseSensitive ? "" : ", case ignored") + " on " +
                             std::to_string(value.size()) + " bytes");
                services().drainLines();
                MSRFilterTime time = unhurriedTime();
                EXPECT_EQ(MSRFilterOutcome(stringFilter({1, expression, caseSensitive, {}}), S(value), &time),
                          icuFinds(expression, value, !caseSensitive));
                EXPECT_EQ(services().drainCodes(), std::vector<std::int64_t>{});
            }
        }
    }
}

// The quit's start (platform::requestStop) stops a compile as well, such as
// a load's validation makes: on a helper that never answers (a stand-in),
// the compile ends as stopped, with nothing known of the expression (not
// invalid) and nothing remembered, long before the request's ceiling.
TEST_F(FilterMatchingTest, TheQuitsStartStopsACompileUnderWay) {
    struct ResumeWork {
        ~ResumeWork() { platform::resumeAllWork(); }
    } resume;
    const platform::testing::TemporaryDirectory folder;
    std::filesystem::create_symlink(REGEX_HELPER_STAND_IN, folder.path() / "silent");
    const MSRScopedRegexHelperProgram silent((folder.path() / "silent").string());
    const MSRScopedRegexRequestCeiling ceiling(std::chrono::seconds(30));
    // It may compile for a minute: on a slow machine the stand-in's start
    // and the compiling thread's own work do not spend its time first.
    MSRFilterExpressions expressions(std::chrono::minutes(1));
    const std::uint64_t sent = MSRRegexRequestsSent();
    std::promise<MSRFilterExpressions::Found> found;
    std::thread compiling([&] { found.set_value(expressions.find("^purchase_[0-9]+$", false)); });
    const bool underWay = platform::testing::eventuallyWhileWorking([&] { return MSRRegexRequestsSent() > sent; });
    platform::requestStop();
    compiling.join();
    platform::resumeAllWork();
    ASSERT_TRUE(underWay);
    const MSRFilterExpressions::Found answer = found.get_future().get();
    EXPECT_EQ(answer.state, MSRFilterExpressions::State::unanswered);
    EXPECT_TRUE(answer.stopped);
    EXPECT_FALSE(expressions.known("^purchase_[0-9]+$", false).has_value());
}

// Once all work is stopping (the program quits), a match stops at its next
// start position or step, without an outcome, and the filter is not named
// invalid for it.
TEST_F(FilterMatchingTest, ExpressionsStopWhenAllWorkStops) {
    // The match before the stop is not cut off for its cost however slow
    // the machine.
    const testing::TickingCPUClock frozen(std::chrono::nanoseconds(0));
    const MSRPBFilter filter = stringFilter({1, "aab", {}, {}});
    const MSRValue value = S(std::string(1000, 'a') + "b");
    EXPECT_EQ(MSRFilterOutcome(filter, value), true);
    struct ResumeWork {
        ~ResumeWork() { platform::resumeAllWork(); }
    } resume;
    platform::stopAllWork();
    services().drainLines();
    EXPECT_EQ(MSRFilterOutcome(filter, value), std::nullopt);
    EXPECT_EQ(services().drainCodes(), std::vector<std::int64_t>{});
}

// While no helper can be started (from `helperGone` on), a regular
// expression is neither valid nor invalid: a load's check leaves it
// unchecked; a pass's match, of one compiled before (a standing
// configuration's) or not, and a filter matched on its own give no outcome;
// each operation names the cause once (9010), never as a bad expression
// (9004, 9006) or a cut-off (9007). Once `helperBack` has run, the same
// expressions decide as before: the valid one matches, the bad one is
// found bad at its first use.
void expectUndecidedWithoutAHelper(testing::RulesServices& services, const std::function<void()>& helperGone,
                                   const std::function<void()>& helperBack) {
    // No match here is cut off for its cost however slow the machine: a
    // cut-off would name the filter (9007).
    const testing::TickingCPUClock frozen(std::chrono::nanoseconds(0));
    const MSRPBFilter valid = stringFilter({1, "^purchase_[0-9]+$", {}, {}});
    const MSRPBFilter bad = stringFilter({1, "purchase_(", {}, {}});
    const auto textOf = [](const MSRPBFilter& filter) { return *NanoMessageGetMessage<MSRPBStringFilter>(filter, 0); };
    const std::vector<std::int64_t> named{9010};
    MSRFilterExpressions standing;
    EXPECT_EQ(MSRCheckStringFilter(textOf(valid), &standing), MSRStringFilterCheck::valid);
    helperGone();
    services.drainLines();
    MSRFilterExpressions loaded;
    bool unanswered = false;
    EXPECT_EQ(MSRCheckStringFilter(textOf(valid), &loaded, &unanswered), MSRStringFilterCheck::unchecked);
    EXPECT_EQ(MSRCheckStringFilter(textOf(bad), &loaded, &unanswered), MSRStringFilterCheck::unchecked);
    EXPECT_TRUE(unanswered);
    EXPECT_EQ(services.drainCodes(), named);
    for (MSRFilterExpressions* expressions : {&standing, &loaded}) {
        SCOPED_TRACE(expressions == &standing ? "a pass under the standing configuration" : "a pass after the load");
        MSRFilterTime time;
        time.expressions = expressions;
        EXPECT_EQ(MSRFilterOutcome(valid, S("purchase_42"), &time), std::nullopt);
        EXPECT_EQ(MSRFilterOutcome(bad, S("purchase_42"), &time), std::nullopt);
        EXPECT_EQ(MSRFilterOutcome(stringFilter({4, "purchase", {}, {}}), S("purchase_42"), &time), true);
        EXPECT_EQ(services.drainCodes(), named);
        EXPECT_EQ(time.cutOffFilters.size(), 0u);
    }
    EXPECT_EQ(MSRFilterOutcome(valid, S("purchase_42")), std::nullopt);
    EXPECT_EQ(services.drainCodes(), named);
    helperBack();
    // The pass below finds a helper started: a start is no part of it.
    testing::startIdleRegexHelper();
    MSRFilterTime time;
    time.expressions = &loaded;
    EXPECT_EQ(MSRFilterOutcome(valid, S("purchase_42"), &time), true);
    EXPECT_EQ(MSRFilterOutcome(bad, S("purchase_42"), &time), std::nullopt);
    EXPECT_EQ(services.drainCodes(), (std::vector<std::int64_t>{9004, 9006}));
    bool unansweredAfter = false;
    EXPECT_EQ(MSRCheckStringFilter(textOf(valid), &loaded, &unansweredAfter), MSRStringFilterCheck::valid);
    EXPECT_EQ(MSRCheckStringFilter(textOf(bad), &loaded, &unansweredAfter), MSRStringFilterCheck::invalid);
    EXPECT_FALSE(unansweredAfter);
}

TEST_F(FilterMatchingTest, ExpressionsAreUndecidedWhileTheHelpersFileIsAbsent) {
    const platform::testing::TemporaryDirectory folder;
    std::optional<MSRScopedRegexHelperProgram> absent;
    expectUndecidedWithoutAHelper(
        services(), [&] { absent.emplace((folder.path() / "absent").string()); }, [&] { absent.reset(); });
}

// With no helper to be had while this process is held to `resource`'s
// limit at what `limitNow` gives, each time with the helper program set
// anew, so that the one the first compile left idle is not taken again;
// writes "done" to the file `done` names once all of it passed.
template <class Resource>
void expectUndecidedUnderALimit(testing::RulesServices& services, Resource resource,
                                const std::function<rlim_t()>& limitNow, const char* done) {
    rlimit unlimited{};
    ASSERT_EQ(getrlimit(resource, &unlimited), 0);
    const std::string helper =
        (std::filesystem::read_symlink("/proc/self/exe").parent_path() / kRegexHelperName).string();
    std::optional<MSRScopedRegexHelperProgram> anew;
    const auto limit = [&] {
        anew.emplace(helper);
        rlimit limited = unlimited;
        limited.rlim_cur = limitNow();
        ASSERT_EQ(setrlimit(resource, &limited), 0);
    };
    const auto lift = [&] {
        ASSERT_EQ(setrlimit(resource, &unlimited), 0);
        anew.reset();
    };
    expectUndecidedWithoutAHelper(services, limit, lift);
    if (!::testing::Test::HasFailure()) {
        std::ofstream(done) << "done";
    }
}

// This program again, running only `test` of this suite, which writes
// "done" to the file named by `doneVariable` once it passed to its end; the
// child's environment is made here, before the new process exists.
void runAlone(const std::string& test, const std::string& doneVariable) {
    const platform::testing::TemporaryDirectory folder;
    const std::string done = (folder.path() / "done").string();
    std::vector<std::string> environment{doneVariable + "=" + done};
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view variable(*entry);
        // A sharded parent's shard would filter the child away, and its
        // report would overwrite this one's.
        if (!variable.starts_with("GTEST_TOTAL_SHARDS=") && !variable.starts_with("GTEST_SHARD_INDEX=") &&
            !variable.starts_with("GTEST_OUTPUT=") && !variable.starts_with(doneVariable + "=")) {
            environment.emplace_back(variable);
        }
    }
    std::vector<char*> envp;
    for (std::string& variable : environment) {
        envp.push_back(variable.data());
    }
    envp.push_back(nullptr);
    std::string program = "/proc/self/exe";
    std::string filter = "--gtest_filter=FilterMatchingTest." + test;
    char* arguments[] = {program.data(), filter.data(), nullptr};
    pid_t child = -1;
    ASSERT_EQ(posix_spawn(&child, program.c_str(), nullptr, nullptr, arguments, envp.data()), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child ended with status " << status;
    EXPECT_TRUE(std::filesystem::exists(done)) << "the child did not run its test to its end";
}

// Run by the next test in a process of its own, which it allows no new
// descriptor: no helper can be started (EMFILE), whatever other threads
// close meanwhile. The helper left idle by the first compile, which would
// need none, is not taken again (a program set anew).
TEST_F(FilterMatchingTest, ExpressionsUnderADescriptorLimitForTheNextTest) {
    const char* done = std::getenv("KIT_REGEX_DESCRIPTOR_LIMIT_DONE");
    if (done == nullptr) {
        GTEST_SKIP() << "run by ExpressionsAreUndecidedWhileNoDescriptorIsLeft";
    }
    expectUndecidedUnderALimit(
        services(), RLIMIT_NOFILE, [] { return rlim_t{0}; }, done);
}

TEST_F(FilterMatchingTest, ExpressionsAreUndecidedWhileNoDescriptorIsLeft) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizers' runtime takes descriptors of its own (it probes memory through a pipe), so "
                    "it cannot run where none is left";
#endif
    runAlone("ExpressionsUnderADescriptorLimitForTheNextTest", "KIT_REGEX_DESCRIPTOR_LIMIT_DONE");
}

// In a pass's batch, an expression first met once the pass's time is spent
// (a filter's second parameter filter, after the first's match spent it) is
// not compiled, and is not named as cut off for its cost (9007): the filter
// is left as the pass's time leaves it (passSpent), and the expression stays
// unnamed for the passes after, which may find it too dear.
TEST_F(FilterMatchingTest, AnExpressionMetOnceThePassesTimeIsSpentIsNotNamedTooDear) {
    const MSRPBFilter filter = stringFilter({1, "[a-z]b", {}, {}});
    MSRFilterExpressions kept;
    MSRFilterBatch batch;
    MSRFilterTime time;
    time.remaining = std::chrono::nanoseconds(0);
    time.expressions = &kept;
    time.batch = &batch;
    services().drainLines();
    batch.beginFilter(0);
    EXPECT_EQ(MSRFilterOutcome(filter, S("ab"), &time), std::nullopt);
    EXPECT_TRUE(batch.passSpent());
    EXPECT_EQ(services().drainCodes(), std::vector<std::int64_t>{});
}

// A load's expressions compiled together hold no more than the
// configuration may remember (1 KiB here, some ten of sixty), and each is
// still known to the load's own checks.
TEST_F(FilterMatchingTest, ExpressionsCompiledTogetherKeepNoMoreThanMayBeRemembered) {
    const testing::TickingCPUClock frozen(std::chrono::nanoseconds(0));
    constexpr std::size_t kRemembered = 1024;
    MSRFilterExpressions expressions(kFilterCompileTime, kRemembered);
    std::vector<std::pair<std::string, bool>> many;
    for (int index = 0; index < 60; ++index) {
        many.emplace_back("^purchase_" + std::to_string(index) + "_[0-9]+$", false);
    }
    expressions.compileTogether(many);
    EXPECT_LE(expressions.keptBytes(), kRemembered);
    for (const auto& [pattern, caseSensitive] : many) {
        const auto known = expressions.known(pattern, caseSensitive);
        ASSERT_TRUE(known) << pattern;
        EXPECT_EQ(known->state, MSRFilterExpressions::State::compiled) << pattern;
    }
}

// One pass of `filter` on `value`, with a minute of time and a batch of its
// own, sent until the filter decides (four rounds at most): its outcome.
std::optional<bool> passOutcome(const MSRPBFilter& filter, const std::string& value,
                                MSRFilterExpressions& expressions) {
    MSRFilterBatch batch;
    MSRFilterTime time;
    time.remaining = std::chrono::minutes(1);
    time.expressions = &expressions;
    time.batch = &batch;
    batch.beginFilter(0);
    std::optional<bool> outcome = MSRFilterOutcome(filter, S(value), &time);
    for (int round = 0; round < 4 && batch.waiting(); ++round) {
        if (!batch.send(time)) {
            ADD_FAILURE() << "the pass's batch was not sent";
            break;
        }
        batch.beginFilter(0);
        outcome = MSRFilterOutcome(filter, S(value), &time);
    }
    return outcome;
}

// An expression past what a configuration may remember (nothing here),
// whose compile alone costs far more than a match's 20 ms but far less than
// the pass's time left (a minute here): the passes decide it, not cut it off
// at every pass (9007) with a helper ended each time. Three hundred sets
// closed over case compile for seconds: the first pass's batch cuts it off
// with its match, the second compiles it in a request of its own (its match
// then has no allowance left), and the helper keeps it for the third, which
// decides.
TEST_F(FilterMatchingTest, PassesDecideAnExpressionNotRememberedWhoseCompileOutlastsAMatch) {
    const testing::TickingCPUClock frozen(std::chrono::nanoseconds(0));
    // A dear compile on a loaded machine's wall: no ceiling of it comes
    // before the helper's CPU clock decides.
    const MSRScopedRegexRequestCeiling unhurried(std::chrono::minutes(10));
    const MSRScopedRegexHelperProgram fresh(
        (std::filesystem::read_symlink("/proc/self/exe").parent_path() / kRegexHelperName).string());
    std::string sets;
    for (int count = 0; count < 300; ++count) {
        sets += "[\\p{Any}]";
    }
    const MSRPBFilter filter = stringFilter({1, sets, {}, {}});
    MSRFilterExpressions remembersNothing(kFilterCompileTime, 0);
    std::vector<std::optional<bool>> outcomes;
    const std::uint64_t started = MSRRegexHelpersStarted();
    for (int pass = 0; pass < 4; ++pass) {
        outcomes.push_back(passOutcome(filter, std::string(400, 'a'), remembersNothing));
    }
    EXPECT_EQ(outcomes.back(), true);
    // Cut off in the first two passes at most.
    const std::vector<std::int64_t> codes = services().drainCodes();
    EXPECT_LE(std::count(codes.begin(), codes.end(), 9007), 2) << "of four passes";
    EXPECT_LE(MSRRegexHelpersStarted() - started, 2u);
}

// A remembered expression whose helper is gone (ended after a cut-off, or
// another from the pool) is compiled again by the helper that matches it:
// once a batch cut that off, the compile is the pass's cost, not the
// match's, so that a compile dearer than a match does not leave the filter
// undecided in every pass, each on a new helper.
TEST_F(FilterMatchingTest, PassesDecideARememberedExpressionWhoseCompileOutlastsAMatchOnANewHelper) {
    const testing::TickingCPUClock frozen(std::chrono::nanoseconds(0));
    // A dear compile on a loaded machine's wall: no ceiling of it comes
    // before the helper's CPU clock decides.
    const MSRScopedRegexRequestCeiling unhurried(std::chrono::minutes(10));
    const std::string helper =
        (std::filesystem::read_symlink("/proc/self/exe").parent_path() / kRegexHelperName).string();
    // Some ten times a match's allowance to compile, case-insensitive.
    std::string sets;
    for (int count = 0; count < 40; ++count) {
        sets += "[\\p{Any}]";
    }
    const MSRPBFilter filter = stringFilter({1, sets, {}, {}});
    MSRFilterExpressions expressions(std::chrono::minutes(1));
    {
        const MSRScopedRegexHelperProgram loading(helper);
        ASSERT_EQ(expressions.find(sets, false).state, MSRFilterExpressions::State::compiled);
    }
    services().drainCodes();
    std::vector<std::optional<bool>> outcomes;
    const std::uint64_t started = MSRRegexHelpersStarted();
    for (int pass = 0; pass < 3; ++pass) {
        const MSRScopedRegexHelperProgram fresh(helper);
        outcomes.push_back(passOutcome(filter, std::string(64, 'a'), expressions));
    }
    // Cut off in the first pass alone.
    EXPECT_EQ(outcomes, (std::vector<std::optional<bool>>{std::nullopt, true, true}));
    const std::vector<std::int64_t> codes = services().drainCodes();
    EXPECT_EQ(std::count(codes.begin(), codes.end(), 9007), 1) << "of three passes";
    // One helper a pass, none ended after the first.
    EXPECT_LE(MSRRegexHelpersStarted() - started, 3u);
}

// A pass's batch item whose compile the helper refuses for its memory (its
// bound set small here, as on a machine short of it) says nothing of the
// expression: no outcome, named as the helper short of memory (9010), not
// as cut off for its cost (9007), and the match beside it is decided.
TEST_F(FilterMatchingTest, ABatchItemRefusedForTheHelpersMemoryIsNamedSo) {
    const testing::TickingCPUClock frozen(std::chrono::nanoseconds(0));
    // A dear compile on a loaded machine's wall: no ceiling of it comes
    // before the helper's CPU clock decides.
    const MSRScopedRegexRequestCeiling unhurried(std::chrono::minutes(10));
    std::string alternation = "^(?:w0";
    for (int word = 1; word < 20'000; ++word) {
        alternation += "|w" + std::to_string(word);
    }
    alternation += ")$";
    const std::vector<MSRPBFilter> filters{stringFilter({1, alternation, {}, {}}), stringFilter({1, "^w1", {}, {}})};
    const MSRScopedRegexHelperMemory small(std::size_t{1} << 20);
    // Compiled in the batch with its match.
    MSRFilterExpressions remembersNothing(kFilterCompileTime, 0);
    MSRFilterBatch batch;
    MSRFilterTime time;
    time.remaining = std::chrono::minutes(1);
    time.expressions = &remembersNothing;
    time.batch = &batch;
    std::vector<std::optional<bool>> outcomes(filters.size());
    for (int round = 0; round < 2; ++round) {
        for (std::size_t index = 0; index < filters.size(); ++index) {
            batch.beginFilter(index);
            outcomes[index] = MSRFilterOutcome(filters[index], S("w17"), &time);
            EXPECT_FALSE(batch.passSpent());
        }
        if (round == 0) {
            ASSERT_TRUE(batch.send(time));
        }
    }
    EXPECT_EQ(outcomes, (std::vector<std::optional<bool>>{std::nullopt, true}));
    EXPECT_FALSE(time.helperUnanswered);
    const std::vector<std::int64_t> codes = services().drainCodes();
    EXPECT_EQ(std::count(codes.begin(), codes.end(), 9010), 1);
    EXPECT_EQ(std::count(codes.begin(), codes.end(), 9007), 0);
}

// Run by the next test in a process of its own, whose address space is
// held to what it maps already (a few pages more): no helper can be started
// (posix_spawn answers ENOMEM), as on a machine short of memory. The
// program's own small allocations come from heap it freed before.
TEST_F(FilterMatchingTest, ExpressionsUnderAMemoryLimitForTheNextTest) {
    const char* done = std::getenv("KIT_REGEX_MEMORY_LIMIT_DONE");
    if (done == nullptr) {
        GTEST_SKIP() << "run by ExpressionsAreUndecidedWhileNoHelperCanBeStartedForMemory";
    }
    ASSERT_EQ(mallopt(M_TRIM_THRESHOLD, 256 << 20), 1);
    ASSERT_EQ(mallopt(M_MMAP_THRESHOLD, 32 << 20), 1);
    {
        std::vector<std::unique_ptr<char[]>> blocks;
        for (int block = 0; block < 8192; ++block) {
            blocks.emplace_back(new char[4096]);
            blocks.back()[0] = 1;
        }
    }
    // The stack this thread will use, mapped now.
    const auto touchStack = [](auto& self, int depth) -> int {
        volatile char page[4096];
        page[0] = static_cast<char>(depth);
        return depth == 0 ? page[0] : self(self, depth - 1) + page[0];
    };
    (void)touchStack(touchStack, 128);
    const auto mapped = [] {
        std::ifstream status("/proc/self/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.starts_with("VmSize:")) {
                return static_cast<rlim_t>(std::stoll(line.substr(7))) * 1024;
            }
        }
        return rlim_t{0};
    };
    expectUndecidedUnderALimit(
        services(), RLIMIT_AS, [&] { return mapped() + 16 * 1024; }, done);
}

TEST_F(FilterMatchingTest, ExpressionsAreUndecidedWhileNoHelperCanBeStartedForMemory) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' runtime maps its shadow memory: it cannot run under an address-space limit";
#endif
    runAlone("ExpressionsUnderAMemoryLimitForTheNextTest", "KIT_REGEX_MEMORY_LIMIT_DONE");
}

TEST_F(FilterMatchingTest, ComparisonValuesStopAtTheFirstBadOne) {
    MSRPBNumberFilter filter;
    NanoMessageSetInt32(filter, 0, 4);
    NanoMessageSetString(filter, 3, "x");
    NanoMessageSetString(filter, 4, "2");
    const auto values = MSRAudienceComparisonValues::fromNumberFilter(filter);
    EXPECT_FALSE(values.isValid);
    EXPECT_FALSE(values.minComparisonValue);
    EXPECT_EQ(values.maxComparisonValue->toString(), "2");
    EXPECT_FALSE(MSRMatchString(MSRPBStringFilter(), std::nullopt));
    EXPECT_TRUE(services().logged(9005));
}

// A between filter's bound whose bytes are not UTF-8 reads as no bound: the
// one line of a filter without both bounds, and nothing is compared.
TEST_F(FilterMatchingTest, ABetweenBoundThatIsNotUTF8ReadsAsMissing) {
    const std::string notUTF8 = "\xFF\xFE";
    const struct {
        const char* label;
        std::optional<std::string> min, max;
    } rows[] = {
        {"min not UTF-8", notUTF8, "5"},      {"max not UTF-8", "1", notUTF8},
        {"both not UTF-8", notUTF8, notUTF8}, {"max not UTF-8, min no number", "x", notUTF8},
        {"min missing", std::nullopt, "5"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        MSRPBNumberFilter filter;
        NanoMessageSetInt32(filter, 0, 4);
        if (row.min) {
            NanoMessageSetString(filter, 3, *row.min);
        }
        if (row.max) {
            NanoMessageSetString(filter, 4, *row.max);
        }
        services().drainLines();
        const auto values = MSRAudienceComparisonValues::fromNumberFilter(filter);
        EXPECT_FALSE(values.isValid);
        EXPECT_FALSE(values.minComparisonValue);
        EXPECT_FALSE(values.maxComparisonValue);
        const auto lines = services().drainLines();
        ASSERT_EQ(lines.size(), 1U);
        EXPECT_EQ(lines[0].code, 8003);
        EXPECT_EQ(lines[0].level, 1);
        EXPECT_EQ(lines[0].message, "Number filter does not have both min and max comparison values");
    }
}

// A remembered expression is found at no cost: neither its compile nor the
// start of the helper that compiled it counts again, so a later match's
// allowance is not widened by that start.
TEST_F(FilterMatchingTest, ARememberedExpressionIsFoundAtNoCost) {
    const MSRScopedRegexRequestCeiling unhurried(std::chrono::minutes(10));
    const MSRScopedRegexHelperProgram fresh(
        (std::filesystem::read_symlink("/proc/self/exe").parent_path() / kRegexHelperName).string());
    MSRFilterExpressions expressions(std::chrono::minutes(1));
    const MSRFilterExpressions::Found first = expressions.find("^purchase_[0-9]+$", false, std::chrono::minutes(1));
    ASSERT_EQ(first.state, MSRFilterExpressions::State::compiled);
    ASSERT_GT(first.startSpent, std::chrono::nanoseconds(0)) << "no helper was started for it";
    const MSRFilterExpressions::Found again = expressions.find("^purchase_[0-9]+$", false, std::chrono::minutes(1));
    EXPECT_EQ(again.state, MSRFilterExpressions::State::compiled);
    EXPECT_EQ(again.spent, std::chrono::nanoseconds(0));
    EXPECT_EQ(again.startSpent, std::chrono::nanoseconds(0));
}

// A remembered expression whose match a dear value cut off once in a pass's
// batch is compiled again at most once in each pass after, at its first
// use: its other uses match as any remembered one does, so its ordinary
// filters cost no request each.
TEST_F(FilterMatchingTest, ARememberedExpressionCutOffOnceIsCompiledAgainOnceAPass) {
    const testing::TickingCPUClock frozen(std::chrono::nanoseconds(0));
    const std::string pattern = "^(a+)+$";
    const MSRPBFilter filter = stringFilter({1, pattern, {}, {}});
    MSRFilterExpressions expressions(std::chrono::minutes(1));
    ASSERT_EQ(expressions.find(pattern, false).state, MSRFilterExpressions::State::compiled);
    // The outcomes of a pass of `uses` filters on `value`, and its compiles.
    const auto pass = [&](const std::string& value, std::size_t uses, std::size_t& compiles) {
        MSRFilterBatch batch;
        MSRFilterTime time;
        time.remaining = std::chrono::minutes(1);
        time.expressions = &expressions;
        time.batch = &batch;
        const MSRScopedFilterCompileCount counted;
        std::vector<std::optional<bool>> outcomes(uses);
        for (int round = 0; round < 2; ++round) {
            for (std::size_t index = 0; index < uses; ++index) {
                batch.beginFilter(index);
                outcomes[index] = MSRFilterOutcome(filter, S(value), &time);
            }
            if (round == 0) {
                EXPECT_TRUE(batch.send(time));
            }
        }
        compiles = counted.count();
        return outcomes;
    };
    std::size_t compiles = 0;
    // Some 2^40 steps: cut off.
    EXPECT_EQ(pass(std::string(40, 'a') + "!", 1, compiles), std::vector<std::optional<bool>>{std::nullopt});
    for (int again = 0; again < 3; ++again) {
        SCOPED_TRACE(again);
        EXPECT_EQ(pass("aaaa", 100, compiles), std::vector<std::optional<bool>>(100, true));
        EXPECT_LE(compiles, 1u);
    }
}

}  // namespace
}  // namespace kit::measurement
