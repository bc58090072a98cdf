#include "AudienceTestSupport.h"
#include "IdleRegexHelper.h"
#include "OrdinaryRegexCases.h"
#include "ProgressWait.h"
#include "TestSupport.h"
#include "TickingCPUClock.h"
#include "kit/measurement/support/MSRRegexTestHooks.h"
#include "kit/measurement/support/MSRAudience.h"
#include "kit/measurement/support/MSRRegexHelper.h"

#include "platform/concurrency/WorkStop.h"

#include <gtest/gtest.h>

#include <unicode/uregex.h>
#include <unicode/ustring.h>

#include <bit>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <signal.h>
#include <fstream>
#include <future>
#include <map>
#include <set>
#include <thread>

namespace kit::measurement {
namespace {

using testing::AudienceTest;

using Words = std::vector<std::uint64_t>;

// --- Message builders (slots of the configuration messages)

MSRPBNumberFilter numberFilter(int type, std::string value) {
    MSRPBNumberFilter filter;
    NanoMessageSetInt32(filter, 0, type);
    NanoMessageSetString(filter, 2, value);
    return filter;
}

MSRPBFilter numberValueFilter(int type, std::string value) {
    MSRPBFilter filter;
    NanoMessageSetMessage(filter, 1, numberFilter(type, std::move(value)));
    return filter;
}

MSRPBFilter stringValueFilter(int matchType, std::string expression) {
    MSRPBStringFilter text;
    NanoMessageSetInt32(text, 0, matchType);
    NanoMessageSetString(text, 1, expression);
    MSRPBFilter filter;
    NanoMessageSetMessage(filter, 0, text);
    return filter;
}

MSRPBFilter parameterFilter(std::string name, MSRPBFilter filter) {
    NanoMessageSetString(filter, 3, name);
    return filter;
}

struct Flags {
    bool dynamic = false;
    bool sequence = false;
    bool sessionScoped = false;
};

MSRPBEventFilter eventFilter(int filterID, std::string name, std::vector<MSRPBFilter> parameters = {},
                             std::optional<MSRPBNumberFilter> count = {}, Flags flags = {}) {
    MSRPBEventFilter filter;
    NanoMessageSetInt32(filter, 0, filterID);
    NanoMessageSetString(filter, 1, name);
    NanoMessageSetArray(filter, 2, parameters);
    if (count) {
        NanoMessageSetMessage(filter, 4, *count);
    }
    NanoMessageSetBool(filter, 5, flags.dynamic);
    NanoMessageSetBool(filter, 6, flags.sequence);
    NanoMessageSetBool(filter, 7, flags.sessionScoped);
    return filter;
}

MSRPBPropertyFilter propertyFilter(int filterID, std::string name, std::optional<MSRPBFilter> inner, Flags flags = {}) {
    MSRPBPropertyFilter filter;
    NanoMessageSetInt32(filter, 0, filterID);
    NanoMessageSetString(filter, 1, name);
    if (inner) {
        NanoMessageSetMessage(filter, 2, *inner);
    }
    NanoMessageSetBool(filter, 3, flags.dynamic);
    NanoMessageSetBool(filter, 4, flags.sequence);
    NanoMessageSetBool(filter, 5, flags.sessionScoped);
    return filter;
}

MSRPBAudience audience(std::optional<int> audienceID, std::vector<MSRPBEventFilter> events,
                       std::vector<MSRPBPropertyFilter> properties = {}) {
    MSRPBAudience message;
    if (audienceID) {
        NanoMessageSetInt32(message, 0, *audienceID);
    }
    NanoMessageSetArray(message, 1, properties);
    NanoMessageSetArray(message, 2, events);
    return message;
}

NanoBytes resultData(const Words& status, const Words& results) {
    MSRPBResultData data;
    NanoMessageSetArray(data, 0, status);
    NanoMessageSetArray(data, 1, results);
    return *data.protoBuffer();
}

struct DecodedResult {
    Words status;
    Words results;
    std::map<std::int32_t, std::int64_t> dynamic;
    std::map<std::int32_t, std::vector<std::int64_t>> sequence;
};

DecodedResult decode(const NanoBytes& bytes) {
    const auto data = MSRPBResultData::initWithBuffer(bytes);
    EXPECT_TRUE(data);
    DecodedResult decoded;
    decoded.status = *NanoMessageGetArray<std::uint64_t>(*data, 0);
    decoded.results = *NanoMessageGetArray<std::uint64_t>(*data, 1);
    const auto dynamic = NanoMessageGetArray<MSRPBDynamicFilterResultTimestamp>(*data, 2);
    for (const auto& entry : *dynamic) {
        decoded.dynamic[NanoMessageGetInt32(entry, 0)] = NanoMessageGetInt64(entry, 1);
    }
    const auto sequence = NanoMessageGetArray<MSRPBSequenceFilterResultTimestamp>(*data, 3);
    for (const auto& entry : *sequence) {
        decoded.sequence[NanoMessageGetInt32(entry, 0)] = *NanoMessageGetArray<std::int64_t>(entry, 1);
    }
    return decoded;
}

// The stored results of audiences 0 to count - 1, each expected there.
std::vector<DecodedResult> storedInOrder(MSRDatabase& database, int count) {
    std::vector<DecodedResult> results;
    for (int audienceID = 0; audienceID < count; ++audienceID) {
        const auto result = *database.filterResultForAudienceID(audienceID);
        EXPECT_TRUE(result) << audienceID;
        results.push_back(result ? decode(result->currentResults()) : DecodedResult{});
    }
    return results;
}

MSRParameters params(std::initializer_list<std::pair<const std::string, MSRValue>> entries) {
    return MSRParameters(entries);
}

MSREventAggregates aggregates(std::string name, int lifetime, int session) {
    return *MSREventAggregates::initWithName(name, lifetime, 0, session, 0);
}

// --- Result bits

TEST(AudienceResultBitsTest, FilterIDsMapToWordsAndBits) {
    struct Row {
        const char* label;
        Words status, results;
        std::int32_t filterID;
        bool outcome;
        Words expectedStatus, expectedResults;
    };
    const std::vector<Row> rows = {
        {"filter 64 on an empty result pads word 0", {}, {}, 64, true, {0, 1}, {0, 1}},
        {"filter 63 is the top bit of word 0", {}, {}, 63, true, {1ULL << 63}, {1ULL << 63}},
        {"false sets status only", {}, {}, 3, false, {8}, {0}},
        {"other bits stay", {1}, {1}, 3, false, {9}, {1}},
        {"true over false", {8}, {0}, 3, true, {8}, {8}},
        {"false clears an earlier true", {8, 1}, {8, 1}, 64, false, {8, 1}, {8, 0}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        const MSRFilterResult current(7, row.status.empty() ? NanoBytes{} : resultData(row.status, row.results),
                                      resultData({5}, {5}));
        MSRAudienceTimestampsCache cache;
        const MSRFilterResult updated =
            MSRAudience::updatedFilterResultWithFilterID(row.filterID, 7, current, row.outcome, cache);
        EXPECT_EQ(updated.audienceID(), 7);
        EXPECT_EQ(updated.previousResults(), current.previousResults());
        const DecodedResult decoded = decode(updated.currentResults());
        EXPECT_EQ(decoded.status, row.expectedStatus);
        EXPECT_EQ(decoded.results, row.expectedResults);
        EXPECT_EQ(MSRAudience::isFilterResult(updated, row.filterID), row.outcome);
    }
}

TEST(AudienceResultBitsTest, TruthNeedsStatusAndResultBits) {
    EXPECT_FALSE(MSRAudience::isFilterResult(MSRFilterResult(1, NanoBytes{}, NanoBytes{}), 0));
    EXPECT_FALSE(MSRAudience::isFilterResult(MSRFilterResult(1, resultData({0}, {1}), NanoBytes{}), 0));
    EXPECT_TRUE(MSRAudience::isFilterResult(MSRFilterResult(1, resultData({1}, {1}), NanoBytes{}), 0));
    // Beyond the stored words: not evaluated yet.
    EXPECT_FALSE(MSRAudience::isFilterResult(MSRFilterResult(1, resultData({1}, {1}), NanoBytes{}), 64));
    EXPECT_FALSE(MSRAudience::isFilterResult(MSRFilterResult(1, resultData({1}, {1}), NanoBytes{}), -1));
}

TEST_F(AudienceTest, AResultWithoutStatusOrResultWordsIsNotTrueAndLogged) {
    EXPECT_FALSE(MSRAudience::isFilterResult(MSRFilterResult(1, resultData({1}, {}), NanoBytes{}), 0));
    EXPECT_TRUE(services().logged(6023));
}

// --- Timestamp caches

TEST_F(AudienceTest, SequenceTimesAppendOncePerWholeSecondAndSortOnOutput) {
    MSRSequenceTimestampsCache cache(3);
    cache.addEventFilterTimestamp(100.2, 1);
    cache.addEventFilterTimestamp(100.9, 1);  // the same whole second
    cache.addEventFilterTimestamp(90, 1);     // earlier: logged, kept
    cache.addEventFilterTimestamp(120, 0);
    EXPECT_EQ(cache.sequenceTimestampsForFilterID(1), (std::vector<double>{100.2, 90}));
    EXPECT_TRUE(services().logged(42000));
    cache.setUserPropertyTimestamp(80, 0);
    EXPECT_EQ(cache.sequenceTimestampsForFilterID(0), std::vector<double>{80});
    EXPECT_TRUE(services().logged(42001));

    const auto entries = cache.sequenceFilterResultTimestamps();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(NanoMessageGetInt32(entries[0], 0), 0);
    EXPECT_EQ(NanoMessageGetInt32(entries[1], 0), 1);
    EXPECT_EQ(*NanoMessageGetArray<std::int64_t>(entries[1], 1), (std::vector<std::int64_t>{90, 100}));
}

TEST_F(AudienceTest, DynamicTimesOnlyMoveForward) {
    MSRAudienceTimestampsCache cache;
    const MSREventFilter dynamicFilter(4, 2, "_e", NanoBytes{1}, false, true, false);
    const MSREventFilter staticFilter(4, 1, "_e", NanoBytes{1}, false, false, false);
    cache.addEvaluationTimestamp(200, dynamicFilter);
    cache.addEvaluationTimestamp(150, dynamicFilter);
    cache.addEvaluationTimestamp(300, staticFilter);
    const auto entries = cache.dynamicTimestampsForAudienceID(4);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(NanoMessageGetInt32(entries[0], 0), 2);
    EXPECT_EQ(NanoMessageGetInt64(entries[0], 1), 200);
    EXPECT_TRUE(services().logged(6037));
    EXPECT_EQ(cache.sequenceTimestampsForAudienceID(4), nullptr);
}

// --- Configuration

TEST_F(AudienceTest, InvalidAudiencesAreRefusedWithTheirReason) {
    std::vector<MSRPBFilter> tooManyParameters;
    for (int index = 0; index < 26; ++index) {
        tooManyParameters.push_back(parameterFilter("p" + std::to_string(index), numberValueFilter(1, "1")));
    }
    std::vector<MSRPBEventFilter> elevenFilters;
    for (int index = 0; index < 11; ++index) {
        elevenFilters.push_back(eventFilter(index, "e"));
    }
    MSRPBNumberFilter floatCount = numberFilter(2, "1");
    NanoMessageSetBool(floatCount, 1, true);
    MSRPBFilter both = numberValueFilter(1, "1");
    NanoMessageSetMessage(both, 0, *NanoMessageGetMessage<MSRPBStringFilter>(stringValueFilter(5, "x"), 0));
    MSRPBEventFilter noID = eventFilter(0, "e");
    NanoMessageClearField(noID, 0);

    struct Row {
        const char* label;
        MSRPBAudience audience;
        const char* reason;
    };
    const std::vector<Row> rows = {
        {"no ID", audience(std::nullopt, {eventFilter(0, "e")}), "Missing audience ID"},
        {"negative ID", audience(-1, {eventFilter(0, "e")}), "Audience ID is negative"},
        {"no filters", audience(1, {}), "Audience missing filters arrays"},
        {"11 filters", audience(1, elevenFilters), "Audience filter count out of range"},
        {"event name", audience(1, {eventFilter(0, "")}), "Event filter missing event name"},
        {"filter ID", audience(1, {noID}), "Missing event filter ID"},
        {"filter ID 10", audience(1, {eventFilter(10, "e")}), "Event filter ID is out of range"},
        {"duplicate across kinds",
         audience(1, {eventFilter(2, "e")}, {propertyFilter(2, "p", stringValueFilter(5, "x"))}),
         "Duplicate property filter ID"},
        {"float count", audience(1, {eventFilter(0, "e", {}, floatCount)}),
         "Event filter has float event count filter"},
        {"count type 0", audience(1, {eventFilter(0, "e", {}, numberFilter(0, "1"))}),
         "Event filter has invalid event count filter"},
        {"26 parameters", audience(1, {eventFilter(0, "e", tooManyParameters)}),
         "Event filter parameters filters count out of range"},
        {"parameter name", audience(1, {eventFilter(0, "e", {numberValueFilter(1, "1")})}),
         "Event filter missing parameter name"},
        {"both kinds", audience(1, {eventFilter(0, "e", {parameterFilter("p", both)})}),
         "Event filter must have exactly one of number or string filter"},
        {"bad number", audience(1, {eventFilter(0, "e", {parameterFilter("p", numberValueFilter(1, "x"))})}),
         "Event filter has invalid number filter"},
        {"bad string", audience(1, {eventFilter(0, "e", {parameterFilter("p", stringValueFilter(0, "x"))})}),
         "Event filter has invalid string filter"},
        {"property name", audience(1, {}, {propertyFilter(0, "", stringValueFilter(5, "x"))}),
         "Property filter missing property name"},
        {"property without filter", audience(1, {}, {propertyFilter(0, "p", std::nullopt)}),
         "Property filter has no filter"},
        {"property bad number", audience(1, {}, {propertyFilter(0, "p", numberValueFilter(4, "1"))}),
         "Property filter has invalid number filter"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        services().clearLines();
        // A valid audience beside it is saved all the same.
        EXPECT_TRUE(MSRAudience(database()).updateAudiences({row.audience, audience(50, {eventFilter(0, "kept")})}));
        const auto line = services().line(6009);
        ASSERT_TRUE(line);
        ASSERT_EQ(line->errors.size(), 1u);
        EXPECT_EQ(line->errors[0], row.reason);
        EXPECT_TRUE(database().eventFiltersForEventName("e")->empty());
        EXPECT_EQ(database().eventFiltersForEventName("kept")->size(), 1u);
    }
}

TEST_F(AudienceTest, ASecondAudienceWithTheSameIDIsRefused) {
    EXPECT_TRUE(
        MSRAudience(database())
            .updateAudiences({audience(1, {eventFilter(0, "first")}), audience(1, {eventFilter(0, "second")})}));
    EXPECT_EQ(services().line(6009)->errors, std::vector<std::string>{"Duplicate audience ID"});
    EXPECT_EQ(database().eventFiltersForEventName("first")->size(), 1u);
    EXPECT_TRUE(database().eventFiltersForEventName("second")->empty());
}

TEST_F(AudienceTest, TooManyAudiencesChangeNothingAndAnswerYes) {
    MSRAudience audiences(database());
    ASSERT_TRUE(audiences.updateAudiences({audience(1, {eventFilter(0, "before")})}));
    std::vector<MSRPBAudience> many;
    for (int index = 0; index < 101; ++index) {
        many.push_back(audience(index, {eventFilter(0, "after")}));
    }
    EXPECT_TRUE(audiences.updateAudiences(many));
    EXPECT_TRUE(services().logged(6008));
    EXPECT_EQ(database().eventFiltersForEventName("before")->size(), 1u);
    EXPECT_TRUE(database().eventFiltersForEventName("after")->empty());
}

TEST_F(AudienceTest, SavedFiltersCarryInternalNamesAndTheirFlags) {
    ASSERT_TRUE(
        MSRAudience(database())
            .updateAudiences({audience(
                3,
                {eventFilter(1, "first_open", {parameterFilter("engagement_time_msec", numberValueFilter(2, "0"))}, {},
                             {.dynamic = true, .sessionScoped = true})},
                {propertyFilter(2, "first_open_time", numberValueFilter(2, "0"), {.sequence = true})})}));
    const auto events = *database().eventFiltersForEventName("_f");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].audienceID(), 3);
    EXPECT_EQ(events[0].filterID(), 1);
    EXPECT_TRUE(events[0].isDynamic());
    EXPECT_TRUE(events[0].isSessionScoped());
    EXPECT_FALSE(events[0].isSequence());
    const auto stored = MSRPBEventFilter::initWithBuffer(events[0].data());
    const auto parameters = *NanoMessageGetArray<MSRPBFilter>(*stored, 2);
    EXPECT_EQ(*NanoMessageGetString(*stored, 1), "_f");
    EXPECT_EQ(*NanoMessageGetString(parameters.at(0), 3), "_et");
    const auto properties = *database().propertyFiltersForPropertyName("_fot");
    ASSERT_EQ(properties.size(), 1u);
    EXPECT_TRUE(properties[0].isSequence());
}

// --- Evaluation

TEST_F(AudienceTest, ASessionScopedCountFilterComparesTheSessionCount) {
    MSRAudience audiences(database());
    ASSERT_TRUE(audiences.updateAudiences(
        {audience(1, {eventFilter(0, "_e", {}, numberFilter(2, "2"), {.sessionScoped = true})}),
         audience(2, {eventFilter(0, "_e", {}, numberFilter(2, "2"))})}));
    const MSREventAggregates counts = aggregates("_e", 1, 3);
    ASSERT_TRUE(audiences.evaluateFiltersForEventName("_e", {}, &counts, 100, nullptr));
    EXPECT_TRUE(MSRAudience::isFilterResult(**database().filterResultForAudienceID(1), 0));
    const auto lifetime = **database().filterResultForAudienceID(2);
    EXPECT_FALSE(MSRAudience::isFilterResult(lifetime, 0));
    EXPECT_EQ(decode(lifetime.currentResults()).status, Words{1});
}

TEST_F(AudienceTest, ParameterFiltersDecideAndMissingParametersLeaveBitsAlone) {
    MSRAudience audiences(database());
    ASSERT_TRUE(audiences.updateAudiences(
        {audience(1, {eventFilter(0, "_e", {parameterFilter("value", numberValueFilter(2, "10"))})})}));
    ASSERT_TRUE(audiences.evaluateFiltersForEventName("_e", params({{"other", MSRValue::initWithInt64(1)}}), nullptr,
                                                      100, nullptr));
    EXPECT_TRUE(services().logged(7009));
    EXPECT_FALSE(*database().filterResultForAudienceID(1));
    ASSERT_TRUE(audiences.evaluateFiltersForEventName("_e", params({{"value", MSRValue::initWithString("12")}}),
                                                      nullptr, 100, nullptr));
    EXPECT_TRUE(services().logged(7010));
    EXPECT_FALSE(*database().filterResultForAudienceID(1));
    ASSERT_TRUE(audiences.evaluateFiltersForEventName("_e", params({{"value", MSRValue::initWithDouble(10.5)}}),
                                                      nullptr, 100, nullptr));
    EXPECT_TRUE(MSRAudience::isFilterResult(**database().filterResultForAudienceID(1), 0));
}

// Planted expressions that run for seconds on an ordinary value: each event's
// filters together stop within half a second of CPU, each cut-off filter
// decides nothing (no stored bit) and is named once in the event's pass, on its own or
// among those left once the pass's time is spent (a helper started again
// counts against the pass). The clock moves on a millisecond at each
// reading.
TEST_F(AudienceTest, CostlyExpressionFiltersEndWithinTheEventsTime) {
    const testing::TickingCPUClock clock(std::chrono::milliseconds(1));
    MSRAudience audiences(database());
    std::vector<MSRPBAudience> planted;
    for (int audienceID = 1; audienceID <= 10; ++audienceID) {
        const std::string expression = "(a*)\\1\\1X{" + std::to_string(audienceID) + "}";
        planted.push_back(
            audience(audienceID, {eventFilter(0, "_e", {parameterFilter("v", stringValueFilter(1, expression))})}));
    }
    ASSERT_TRUE(audiences.updateAudiences(planted));
    for (int event = 0; event < 3; ++event) {
        services().clearLines();
        const std::chrono::nanoseconds started = clock.now();
        ASSERT_TRUE(audiences.evaluateFiltersForEventName(
            "_e", params({{"v", MSRValue::initWithString(std::string(500, 'a'))}}), nullptr, 100 + event, nullptr));
        EXPECT_LT(clock.now() - started, std::chrono::milliseconds(500));
        std::size_t cutOff = 0;
        for (const testing::ObservedLine& line : services().lines()) {
            cutOff += line.code == 9007 ? 1 : 0;
        }
        EXPECT_GE(cutOff, std::size_t{1});
        EXPECT_TRUE(cutOff == planted.size() || (cutOff < planted.size() && services().logged(9009))) << cutOff;
        for (int audienceID = 1; audienceID <= 10; ++audienceID) {
            EXPECT_FALSE(*database().filterResultForAudienceID(audienceID)) << audienceID;
        }
    }
}

// A pass whose CPU time is spent before its last filters leaves those as
// they are: not evaluated, their bits and times unchanged, named together in
// one line (9009); the next pass in time evaluates them all. The clock moves
// on 100 ms at each reading, and only the pass reads it (plain compares do
// not), before its filters are read and then at each filter: three fit in
// its 400 ms.
TEST_F(AudienceTest, APassPastItsTimeLeavesTheFiltersLeftAsTheyAre) {
    std::vector<MSRPBAudience> configuration;
    for (int audienceID = 0; audienceID < 4; ++audienceID) {
        std::vector<MSRPBEventFilter> filters;
        for (int filterID = 0; filterID < 10; ++filterID) {
            filters.push_back(eventFilter(filterID, "_e", {parameterFilter("v", stringValueFilter(4, "shoe"))}, {},
                                          {.dynamic = true}));
        }
        configuration.push_back(audience(audienceID, filters));
    }
    MSRAudience audiences(database());
    ASSERT_TRUE(audiences.updateAudiences(configuration));
    const auto evaluate = [&](double time) {
        services().clearLines();
        ASSERT_TRUE(audiences.evaluateFiltersForEventName("_e", params({{"v", MSRValue::initWithString("Red Shoes")}}),
                                                          nullptr, time, nullptr));
    };
    {
        const testing::TickingCPUClock clock(std::chrono::milliseconds(100));
        evaluate(100);
    }
    std::vector<std::int64_t> codes;
    for (const testing::ObservedLine& line : services().lines()) {
        if (line.code >= 9000 && line.code < 10000) {
            codes.push_back(line.code);
        }
    }
    EXPECT_EQ(codes, std::vector<std::int64_t>{9009});
    // Only the filters reached are evaluated: none of the others has a bit.
    std::size_t evaluated = 0;
    for (int audienceID = 0; audienceID < 4; ++audienceID) {
        const auto result = *database().filterResultForAudienceID(audienceID);
        if (!result) {
            continue;
        }
        const DecodedResult decoded = decode(result->currentResults());
        EXPECT_EQ(decoded.status, decoded.results) << audienceID;
        evaluated += static_cast<std::size_t>(std::popcount(decoded.status.at(0)));
        EXPECT_EQ(decoded.dynamic.size(), static_cast<std::size_t>(std::popcount(decoded.results.at(0))));
    }
    EXPECT_EQ(evaluated, 3u);
    const auto stored = [&] { return storedInOrder(database(), 4); };
    std::vector<DecodedResult> results;
    evaluate(200);
    EXPECT_FALSE(services().logged(9009));
    results = stored();
    for (const DecodedResult& result : results) {
        EXPECT_EQ(result.status, Words{0x3ff});
        EXPECT_EQ(result.results, Words{0x3ff});
        EXPECT_EQ(result.dynamic.size(), 10u);
        for (const auto& [filterID, time] : result.dynamic) {
            EXPECT_EQ(time, 200) << filterID;
        }
    }
}

// A user-property pass whose expression, first met in the pass (its
// configuration stored before this process began), spends on its compile
// all the time the pass has left: its match is not run, and the filter,
// complemented, is not decided (no stored bit), never taken as not matching
// and so turned true. The pass shares 200 ms; the clock moves on 100 ms at
// each reading, so the compile leaves nothing for the match.
TEST_F(AudienceTest, AMatchTheCompileLeftNoTimeForDecidesNothing) {
    MSRPBFilter inner = stringValueFilter(1, "gold");
    NanoMessageSetBool(inner, 2, true);
    const std::vector<MSRPBAudience> configuration{
        audience(0, {}, {propertyFilter(0, "plan", inner, {.dynamic = true})})};
    ASSERT_TRUE(MSRAudience(database()).updateAudiences(configuration));
    MSRAudience restarted(database());
    testing::startIdleRegexHelper();
    {
        const testing::TickingCPUClock clock(std::chrono::milliseconds(100));
        MSRSharedPassTime shared{std::chrono::milliseconds(200)};
        const auto property = MSRUserAttribute::initWithOrigin("app", "plan", MSRValue::initWithString("golden"), 100);
        ASSERT_TRUE(restarted.evaluateFiltersForUserProperty(*property, nullptr, 100, &shared));
    }
    const auto result = *database().filterResultForAudienceID(0);
    EXPECT_FALSE(result && MSRAudience::isFilterResult(*result, 0));
}

// Passes that each run out of time reach every filter in turn, an event's
// as a user property's: each begins where the one before stopped, so the
// filters past what one pass reaches are not left undecided for ever. Four
// audiences of ten filters, three decided in each pass (the clock as
// above).
TEST_F(AudienceTest, PassesThatRunOutOfTimeReachEveryFilterInTurn) {
    for (const bool property : {false, true}) {
        SCOPED_TRACE(property ? "user property" : "event");
        const int firstAudience = property ? 10 : 0;
        std::vector<MSRPBAudience> configuration;
        for (int audienceID = firstAudience; audienceID < firstAudience + 4; ++audienceID) {
            std::vector<MSRPBEventFilter> eventFilters;
            std::vector<MSRPBPropertyFilter> propertyFilters;
            for (int filterID = 0; filterID < 10; ++filterID) {
                if (property) {
                    propertyFilters.push_back(
                        propertyFilter(filterID, "plan", stringValueFilter(4, "gold"), {.dynamic = true}));
                } else {
                    eventFilters.push_back(eventFilter(
                        filterID, "_e", {parameterFilter("v", stringValueFilter(4, "shoe"))}, {}, {.dynamic = true}));
                }
            }
            configuration.push_back(audience(audienceID, eventFilters, propertyFilters));
        }
        MSRAudience audiences(database());
        ASSERT_TRUE(audiences.updateAudiences(configuration));
        const auto evaluated = [&] {
            std::size_t count = 0;
            for (int audienceID = firstAudience; audienceID < firstAudience + 4; ++audienceID) {
                if (const auto result = *database().filterResultForAudienceID(audienceID)) {
                    count += static_cast<std::size_t>(std::popcount(decode(result->currentResults()).status.at(0)));
                }
            }
            return count;
        };
        for (std::size_t pass = 1; pass <= 14; ++pass) {
            const double time = 100.0 * static_cast<double>(pass);
            const testing::TickingCPUClock clock(std::chrono::milliseconds(100));
            if (property) {
                const auto plan =
                    MSRUserAttribute::initWithOrigin("app", "plan", MSRValue::initWithString("gold"), time);
                ASSERT_TRUE(audiences.evaluateFiltersForUserProperty(*plan, nullptr, time, nullptr));
            } else {
                ASSERT_TRUE(audiences.evaluateFiltersForEventName(
                    "_e", params({{"v", MSRValue::initWithString("Red Shoes")}}), nullptr, time, nullptr));
            }
            EXPECT_EQ(evaluated(), std::min<std::size_t>(3 * pass, 40)) << pass;
        }
    }
}

// 100 audiences of 10 filters over 4 distinct expressions: the load
// compiles each once, the events evaluated after it compile nothing, and
// the next configuration's load compiles its own.
TEST_F(AudienceTest, ALoadCompilesEachDistinctExpressionOnce) {
    std::vector<MSRPBAudience> configuration;
    for (int audienceID = 0; audienceID < 100; ++audienceID) {
        std::vector<MSRPBEventFilter> filters;
        for (int filterID = 0; filterID < 10; ++filterID) {
            const std::string expression = "^v[0-9]+_" + std::to_string((audienceID + filterID) % 4) + "$";
            filters.push_back(
                eventFilter(filterID, "_e", {parameterFilter("v", stringValueFilter(1, expression))}, {}, {true}));
        }
        configuration.push_back(audience(audienceID, filters));
    }
    // A clock that never moves: the passes of 1,000 filters are not cut off
    // on a slow machine, and what is counted is compiles alone.
    const testing::TickingCPUClock frozen(std::chrono::nanoseconds(0));
    const MSRScopedFilterCompileCount compiles;
    MSRAudience audiences(database());
    // In one transaction each, as the controller runs them: one commit each.
    ASSERT_TRUE(database().performTransaction([&] { return audiences.updateAudiences(configuration); }));
    EXPECT_EQ(compiles.count(), 4u);
    for (int event = 0; event < 3; ++event) {
        ASSERT_TRUE(database().performTransaction([&] {
            return audiences.evaluateFiltersForEventName(
                "_e", params({{"v", MSRValue::initWithString("V12_" + std::to_string(event))}}), nullptr, 100 + event,
                nullptr);
        }));
    }
    EXPECT_EQ(compiles.count(), 4u);
    for (int audienceID : {0, 1, 99}) {
        const auto result = *database().filterResultForAudienceID(audienceID);
        ASSERT_TRUE(result);
        // Filter f of audience a is true where (a + f) % 4 is 0, 1 or 2.
        for (int filterID = 0; filterID < 10; ++filterID) {
            EXPECT_EQ(MSRAudience::isFilterResult(*result, filterID), (audienceID + filterID) % 4 != 3)
                << audienceID << " " << filterID;
        }
    }
    ASSERT_TRUE(database().performTransaction([&] { return audiences.updateAudiences(configuration); }));
    EXPECT_EQ(compiles.count(), 8u);
}

// A load compiles together only the expressions of audiences that pass
// validation's other checks: one of eleven filters, one whose first filter
// has no event name, and a second audience of a saved audience's ID have
// none of theirs compiled. The valid audiences are saved with their
// filters, one whose ID an audience refused for its expression had before
// it among them (its expression compiled as validation meets it).
TEST_F(AudienceTest, ALoadCompilesOnlyTheExpressionsOfAudiencesValidationMaySave) {
    const auto regexFilter = [](int filterID, const std::string& eventName, const std::string& expression) {
        return eventFilter(filterID, eventName, {parameterFilter("v", stringValueFilter(1, expression))});
    };
    std::vector<MSRPBEventFilter> eleven;
    for (int filterID = 0; filterID < 11; ++filterID) {
        eleven.push_back(regexFilter(filterID, "many", "^b" + std::to_string(filterID) + "$"));
    }
    const std::vector<MSRPBAudience> configuration{
        audience(1, {regexFilter(0, "first", "^a$")}),
        audience(2, eleven),
        audience(3, {eventFilter(0, ""), regexFilter(1, "unnamed", "^c$")}),
        audience(1, {regexFilter(0, "again", "^d$")}),
        audience(4, {regexFilter(0, "fourth", "^e$"), regexFilter(1, "fourth", "^a$")}),
        audience(5, {regexFilter(0, "invalid", "(")}),
        audience(5, {regexFilter(0, "replaced", "^f$")}),
    };
    const testing::TickingCPUClock frozen(std::chrono::nanoseconds(0));
    const MSRScopedFilterCompileCount compiles;
    MSRAudience audiences(database());
    ASSERT_TRUE(database().performTransaction([&] { return audiences.updateAudiences(configuration); }));
    // "^a$", "^e$", "(" together, then "^f$".
    EXPECT_EQ(compiles.count(), 4u);
    for (const auto& [eventName, count] : std::vector<std::pair<std::string, std::size_t>>{
             {"first", 1}, {"many", 0}, {"unnamed", 0}, {"again", 0}, {"fourth", 2}, {"invalid", 0}, {"replaced", 1}}) {
        EXPECT_EQ(database().eventFiltersForEventName(eventName)->size(), count) << eventName;
    }
}

// A configuration whose expressions do not all fit what it may remember
// (1 KiB here, a few hundred bytes each): the load compiles them all together
// and keeps what fits, each event's pass sends the others with their matches
// in its one request, which compiles them there, and every filter decides as
// with all of them kept. Twenty audiences of one dynamic filter each
// (evaluated at every event), on a parameter of their own that each event
// matches.
TEST_F(AudienceTest, ExpressionsPastWhatIsKeptAreCompiledAtEachUse) {
    constexpr int kAudiences = 20;
    std::vector<MSRPBAudience> configuration;
    MSRParameters matching;
    for (int audienceID = 0; audienceID < kAudiences; ++audienceID) {
        const std::string suffix = std::to_string(audienceID);
        configuration.push_back(audience(
            audienceID,
            {eventFilter(0, "_e", {parameterFilter("p" + suffix, stringValueFilter(1, "^v[0-9]+_" + suffix + "$"))}, {},
                         {.dynamic = true})}));
        matching.insert_or_assign("p" + suffix, MSRValue::initWithString("V7_" + suffix));
    }
    const testing::TickingCPUClock frozen(std::chrono::nanoseconds(0));
    MSRAudience audiences(database(), std::size_t{1} << 10);
    std::uint64_t compiledAtLoad = 0;
    {
        const MSRScopedFilterCompileCount compiles;
        ASSERT_TRUE(database().performTransaction([&] { return audiences.updateAudiences(configuration); }));
        compiledAtLoad = compiles.count();
    }
    EXPECT_EQ(compiledAtLoad, static_cast<std::uint64_t>(kAudiences));
    for (int event = 0; event < 2; ++event) {
        const MSRScopedFilterCompileCount compiles;
        const std::uint64_t sent = MSRRegexRequestsSent();
        ASSERT_TRUE(database().performTransaction(
            [&] { return audiences.evaluateFiltersForEventName("_e", matching, nullptr, 100 + event, nullptr); }));
        EXPECT_EQ(compiles.count(), 0u);
        EXPECT_EQ(MSRRegexRequestsSent() - sent, 1u);
    }
    for (int audienceID = 0; audienceID < kAudiences; ++audienceID) {
        const auto result = *database().filterResultForAudienceID(audienceID);
        ASSERT_TRUE(result) << audienceID;
        EXPECT_TRUE(MSRAudience::isFilterResult(*result, 0)) << audienceID;
    }
}

std::map<std::int64_t, std::size_t> codeCounts(testing::AudienceServices& services);

// A configuration whose compile time is spent before its expressions (none
// here) is still saved whole: the expressions left are unchecked, each named
// once (9008; at each use where none may be remembered), and the passes
// compile them on their own time (in their batch's one request where none
// may be remembered). The valid ones decide as ICU does; the one that does not compile gives no outcome at
// its first use (9004, 9006), its audience saved all the same.
TEST_F(AudienceTest, ALoadsCompileTimeOnceSpentLeavesTheRestUnchecked) {
    // The passes' own CPU time stands still: no match they compile for is
    // cut off for its cost however slow the machine.
    const testing::TickingCPUClock frozen(std::chrono::nanoseconds(0));
    std::vector<MSRPBAudience> configuration;
    for (int audienceID = 0; audienceID < 16; ++audienceID) {
        const std::string expression = "x" + std::to_string(audienceID % 8);
        configuration.push_back(audience(
            audienceID,
            {eventFilter(0, "_e", {parameterFilter("v", stringValueFilter(1, expression))}, {}, {.dynamic = true})}));
    }
    configuration.push_back(audience(
        16, {eventFilter(0, "_e", {parameterFilter("v", stringValueFilter(1, "x("))}, {}, {.dynamic = true})}));
    for (int load = 0; load < 4; ++load) {
        SCOPED_TRACE(load);
        const bool remembers = load < 2;
        services().clearLines();
        MSRAudience audiences(database(), remembers ? kFilterKeptExpressionBytes : 0, std::chrono::nanoseconds(0));
        ASSERT_TRUE(audiences.updateAudiences(configuration));
        std::map<std::int64_t, std::size_t> counts = codeCounts(services());
        EXPECT_FALSE(counts.contains(6009));
        EXPECT_FALSE(counts.contains(9004));
        EXPECT_EQ(counts[9008], remembers ? 9u : 17u);
        const auto saved = *database().allAudienceIDs();
        EXPECT_EQ(saved.size(), 17u);
        EXPECT_EQ(database().eventFiltersForEventName("_e")->size(), 17u);

        services().clearLines();
        const std::uint64_t sent = MSRRegexRequestsSent();
        ASSERT_TRUE(audiences.evaluateFiltersForEventName("_e", params({{"v", MSRValue::initWithString("ax3b")}}),
                                                          nullptr, 100 + load, nullptr));
        // Where none may be remembered, one request: the pass's batch
        // compiles them with their matches.
        if (!remembers) {
            EXPECT_EQ(MSRRegexRequestsSent() - sent, 1u);
        }
        counts = codeCounts(services());
        EXPECT_EQ(counts[9006], 1u);
        EXPECT_EQ(counts[9004], 1u);
        EXPECT_FALSE(counts.contains(9009));
        EXPECT_FALSE(counts.contains(9007));
        for (int audienceID = 0; audienceID < 16; ++audienceID) {
            SCOPED_TRACE(audienceID);
            const auto result = *database().filterResultForAudienceID(audienceID);
            ASSERT_TRUE(result);
            EXPECT_EQ(decode(result->currentResults()).status, Words{1});
            EXPECT_EQ(MSRAudience::isFilterResult(*result, 0), audienceID % 8 == 3);
        }
        EXPECT_FALSE(*database().filterResultForAudienceID(16));
    }
}

// A load sends its distinct expressions to the helper together, not one
// request each: 60 distinct expressions (one that does not compile) in one
// request, whether the configuration may remember them or none of them.
// Validation then finds each decided: the one that does not compile is
// named (9004) and its audience refused (6009), the rest saved. A pass sends
// its matches in one request too, the expressions not remembered compiled
// with them.
TEST_F(AudienceTest, ALoadCompilesItsExpressionsTogether) {
    std::vector<MSRPBAudience> configuration;
    for (int audienceID = 0; audienceID < 60; ++audienceID) {
        const std::string expression =
            audienceID == 37 ? std::string("purchase_(") : "^purchase_" + std::to_string(audienceID) + "$";
        configuration.push_back(audience(
            audienceID,
            {eventFilter(0, "_e", {parameterFilter("v", stringValueFilter(1, expression))}, {}, {.dynamic = true})}));
    }
    // A clock that never moves: the load's time is the helper's alone.
    const testing::TickingCPUClock frozen(std::chrono::nanoseconds(0));
    for (const std::size_t keptBytes : {kFilterKeptExpressionBytes, std::size_t{0}}) {
        SCOPED_TRACE(keptBytes);
        services().clearLines();
        const MSRScopedFilterCompileCount compiles;
        MSRAudience audiences(database(), keptBytes);
        std::uint64_t sent = MSRRegexRequestsSent();
        ASSERT_TRUE(audiences.updateAudiences(configuration));
        EXPECT_EQ(MSRRegexRequestsSent() - sent, 1u);
        EXPECT_EQ(compiles.count(), 60u);
        const std::map<std::int64_t, std::size_t> counts = codeCounts(services());
        EXPECT_EQ(counts.count(9004) ? counts.at(9004) : 0u, 1u);
        EXPECT_EQ(counts.count(6009) ? counts.at(6009) : 0u, 1u);
        EXPECT_EQ(database().allAudienceIDs()->size(), 59u);
        for (int event = 0; event < 2; ++event) {
            sent = MSRRegexRequestsSent();
            ASSERT_TRUE(audiences.evaluateFiltersForEventName(
                "_e", params({{"v", MSRValue::initWithString("PURCHASE_12")}}), nullptr, 100 + event, nullptr));
            EXPECT_EQ(MSRRegexRequestsSent() - sent, 1u);
            EXPECT_EQ(compiles.count(), 60u);
            for (int audienceID = 0; audienceID < 60; ++audienceID) {
                const auto result = *database().filterResultForAudienceID(audienceID);
                ASSERT_EQ(result.has_value(), audienceID != 37) << audienceID;
                if (result) {
                    EXPECT_EQ(MSRAudience::isFilterResult(*result, 0), audienceID == 12) << audienceID;
                }
            }
        }
    }
}

// Audiences 1 to 3 on the event parameter "item" (a regular expression, a
// "contains" filter, another regular expression), 4 on the user property
// "plan" (a regular expression), 5 on an expression that does not compile;
// all dynamic, so each event or property evaluates them again.
std::vector<MSRPBAudience> expressionAudiences() {
    const auto onItem = [](int audienceID, MSRPBFilter filter) {
        return audience(audienceID,
                        {eventFilter(0, "_e", {parameterFilter("item", std::move(filter))}, {}, {.dynamic = true})});
    };
    return {onItem(1, stringValueFilter(1, "^purchase_[0-9]+$")), onItem(2, stringValueFilter(4, "shoe")),
            onItem(3, stringValueFilter(1, "\\bshoe\\b")),
            audience(4, {}, {propertyFilter(0, "plan", stringValueFilter(1, "^gold"), {.dynamic = true})}),
            onItem(5, stringValueFilter(1, "purchase_("))};
}

// How many lines of each code were logged since the last clearLines().
std::map<std::int64_t, std::size_t> codeCounts(testing::AudienceServices& services) {
    std::map<std::int64_t, std::size_t> counts;
    for (const testing::ObservedLine& line : services.lines()) {
        ++counts[line.code];
    }
    return counts;
}

// Per audience: its stored (evaluated, true) words and dynamic times; none
// without a stored result.
std::map<std::int32_t, DecodedResult> storedResults(MSRDatabase& database) {
    std::map<std::int32_t, DecodedResult> results;
    for (std::int32_t audienceID = 1; audienceID <= 5; ++audienceID) {
        if (const auto result = *database.filterResultForAudienceID(audienceID)) {
            results[audienceID] = decode(result->currentResults());
        }
    }
    return results;
}

// Expects the audiences' stored bits and times as they were.
void expectUnchanged(const std::map<std::int32_t, DecodedResult>& before,
                     const std::map<std::int32_t, DecodedResult>& after, const std::vector<std::int32_t>& audienceIDs) {
    for (const std::int32_t audienceID : audienceIDs) {
        SCOPED_TRACE(audienceID);
        EXPECT_EQ(after.at(audienceID).status, before.at(audienceID).status);
        EXPECT_EQ(after.at(audienceID).results, before.at(audienceID).results);
        EXPECT_EQ(after.at(audienceID).dynamic, before.at(audienceID).dynamic);
    }
}

// An event "_e" whose item is `value`, evaluated at `time`.
bool itemEvent(MSRAudience& audiences, const std::string& value, double time) {
    return audiences.evaluateFiltersForEventName("_e", params({{"item", MSRValue::initWithString(value)}}), nullptr,
                                                 time, nullptr);
}

// A helper that cannot be started (its file absent) is no verdict on an
// expression: a configuration loaded then is saved as it is given, every
// filter with it, and an expression it could not check is checked at its
// first use (the one that does not compile then gives no outcome, 9006). A
// match that cannot run leaves the filter's stored bits and times as they
// are, and the pass names the cause once (9010). Once the helper can be
// started again, every filter decides as before.
TEST_F(AudienceTest, AHelperThatCannotStartLosesNoAudienceAndNoResult) {
    // The passes' own CPU time stands still, so that no match here is cut
    // off for its cost however slow the machine.
    const testing::TickingCPUClock frozen(std::chrono::nanoseconds(0));
    const platform::testing::TemporaryDirectory folder;
    const std::string absent = (folder.path() / "absent").string();
    MSRAudience audiences(database());
    const auto event = [&](const std::string& item, double time) {
        ASSERT_TRUE(audiences.evaluateFiltersForEventName("_e", params({{"item", MSRValue::initWithString(item)}}),
                                                          nullptr, time, nullptr));
    };
    const auto plan = [&](const std::string& value, double time) {
        const auto property = MSRUserAttribute::initWithOrigin("app", "plan", MSRValue::initWithString(value), time);
        ASSERT_TRUE(audiences.evaluateFiltersForUserProperty(*property, nullptr, time));
    };
    const auto savedIDs = [&] {
        const auto saved = *database().allAudienceIDs();
        return std::set<std::int32_t>(saved.begin(), saved.end());
    };
    ASSERT_TRUE(audiences.updateAudiences(expressionAudiences()));
    EXPECT_EQ(savedIDs(), (std::set<std::int32_t>{1, 2, 3, 4}));
    event("purchase_42", 100);
    plan("gold", 100);
    const std::map<std::int32_t, DecodedResult> before = storedResults(database());
    ASSERT_EQ(before.size(), 4u);
    EXPECT_EQ(before.at(1).results, Words{1});
    EXPECT_EQ(before.at(3).results, Words{0});
    EXPECT_EQ(before.at(4).results, Words{1});

    // Compiled under the standing configuration, but no helper to match.
    {
        const MSRScopedRegexHelperProgram none(absent);
        services().clearLines();
        event("red shoe", 200);
        plan("silver", 200);
        const std::map<std::int32_t, DecodedResult> after = storedResults(database());
        expectUnchanged(before, after, {1, 3, 4});
        EXPECT_EQ(after.at(2).results, Words{1});
        EXPECT_EQ(after.at(2).dynamic.at(0), 200);
        EXPECT_EQ(codeCounts(services()), (std::map<std::int64_t, std::size_t>{{9010, 2}}));

        // The same configuration loaded again, and the bad expression with it.
        services().clearLines();
        ASSERT_TRUE(audiences.updateAudiences(expressionAudiences()));
        EXPECT_EQ(savedIDs(), (std::set<std::int32_t>{1, 2, 3, 4, 5}));
        EXPECT_EQ(database().eventFiltersForEventName("_e")->size(), 4u);
        EXPECT_EQ(database().propertyFiltersForPropertyName("plan")->size(), 1u);
        EXPECT_EQ(codeCounts(services()), (std::map<std::int64_t, std::size_t>{{9010, 1}}));
        EXPECT_EQ(storedResults(database()).size(), 4u);
    }

    services().clearLines();
    event("blue shoe", 300);
    plan("golden", 300);
    const std::map<std::int32_t, DecodedResult> back = storedResults(database());
    EXPECT_EQ(back.at(1).results, Words{1});
    EXPECT_EQ(back.at(1).dynamic.at(0), 100);
    EXPECT_EQ(back.at(2).results, Words{1});
    EXPECT_EQ(back.at(3).results, Words{1});
    EXPECT_EQ(back.at(3).dynamic.at(0), 300);
    EXPECT_EQ(back.at(4).results, Words{1});
    EXPECT_EQ(back.at(4).dynamic.at(0), 300);
    EXPECT_FALSE(back.contains(5));
    EXPECT_EQ(codeCounts(services()), (std::map<std::int64_t, std::size_t>{{9004, 1}, {9006, 1}}));
}

// A quit whose end (platform::stopAllWork) comes while a load's expression
// is being compiled stops that compile, and is no verdict on it either:
// the load saves every audience as it is given, names the stop once
// (9010), and the expressions decide at their first use. The stand-in
// helper never answers, so only the stop ends the compile.
TEST_F(AudienceTest, AQuitDuringALoadsCompileLosesNoAudience) {
    struct ResumeWork {
        ~ResumeWork() { platform::resumeAllWork(); }
    } resume;
    const platform::testing::TemporaryDirectory folder;
    std::filesystem::create_symlink(REGEX_HELPER_STAND_IN, folder.path() / "silent");
    // The load may compile for a minute: on a slow machine the stand-in's
    // start and the loading thread's own work do not spend its time before
    // the stop comes.
    MSRAudience audiences(database(), kFilterKeptExpressionBytes, std::chrono::minutes(1));
    {
        const MSRScopedRegexHelperProgram silent((folder.path() / "silent").string());
        const std::uint64_t sent = MSRRegexRequestsSent();
        std::promise<bool> loaded;
        std::thread loading([&] { loaded.set_value(audiences.updateAudiences(expressionAudiences())); });
        const bool underWay = platform::testing::eventuallyWhileWorking([&] { return MSRRegexRequestsSent() > sent; });
        platform::stopAllWork();
        loading.join();
        platform::resumeAllWork();
        ASSERT_TRUE(underWay);
        EXPECT_TRUE(loaded.get_future().get());
    }
    const auto saved = *database().allAudienceIDs();
    EXPECT_EQ(std::set<std::int32_t>(saved.begin(), saved.end()), (std::set<std::int32_t>{1, 2, 3, 4, 5}));
    const std::map<std::int64_t, std::size_t> counts = codeCounts(services());
    EXPECT_EQ(counts.count(9010) ? counts.at(9010) : 0u, 1u);
    EXPECT_FALSE(counts.contains(6009));
    EXPECT_FALSE(counts.contains(9004));
    const testing::TickingCPUClock frozen(std::chrono::nanoseconds(0));
    ASSERT_TRUE(audiences.evaluateFiltersForEventName("_e", params({{"item", MSRValue::initWithString("purchase_7")}}),
                                                      nullptr, 100, nullptr));
    const std::map<std::int32_t, DecodedResult> results = storedResults(database());
    EXPECT_EQ(results.at(1).results, Words{1});
    EXPECT_EQ(results.at(3).results, Words{0});
    EXPECT_FALSE(results.contains(5));
}

// ICU's own answer, case ignored as a filter without its case flag:
// whether `expression` matches anywhere in `value`.
bool icuFindsIgnoringCase(const std::string& expression, const std::string& value) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError error{};
    URegularExpression* regex = uregex_openC(expression.c_str(), UREGEX_CASE_INSENSITIVE, &error, &status);
    std::u16string units(value.size(), u'\0');
    int32_t length = 0;
    u_strFromUTF8(reinterpret_cast<UChar*>(units.data()), static_cast<int32_t>(units.size()), &length, value.data(),
                  static_cast<int32_t>(value.size()), &status);
    uregex_setText(regex, reinterpret_cast<const UChar*>(units.data()), length, &status);
    const bool found = U_SUCCESS(status) && uregex_find(regex, 0, &status);
    uregex_close(regex);
    return found && U_SUCCESS(status);
}

// A pass sends its filters' expression matches to the helper together: one
// request for all the filters' first matches, one more for the second
// matches of the filters whose first one holds, and every filter decides
// as ICU in this process does. Forty audiences of two dynamic filters: one
// expression on "item", and two (on "item", then "other").
TEST_F(AudienceTest, APassSendsItsExpressionMatchesTogetherAndDecidesAsICUDoes) {
    // The load's and the pass's own CPU time stands still: on a slow
    // machine neither spends its time before the helper has decided.
    const testing::TickingCPUClock frozen(std::chrono::nanoseconds(0));
    const testing::OrdinaryRegexCases ordinary = testing::ordinaryRegexCases();
    std::vector<std::string> patterns = ordinary.patterns;
    for (const char* shape : {"^purchase_[0-9]+$", "shoe", "^$", "\\bred\\b", "[0-9]{3}", "^PURCHASE", "x|y|z"}) {
        patterns.push_back(shape);
    }
    const std::string item = "Purchase_421 of a red shoe by Mallory on 2024-02-29";
    const std::string other = ordinary.texts.front();
    std::vector<MSRPBAudience> configuration;
    for (int audienceID = 0; audienceID < 40; ++audienceID) {
        const std::string& first = patterns[audienceID % patterns.size()];
        const std::string& second = patterns[(audienceID * 7 + 3) % patterns.size()];
        configuration.push_back(audience(
            audienceID,
            {eventFilter(0, "_e", {parameterFilter("item", stringValueFilter(1, first))}, {}, {.dynamic = true}),
             eventFilter(1, "_e",
                         {parameterFilter("item", stringValueFilter(1, first)),
                          parameterFilter("other", stringValueFilter(1, second))},
                         {}, {.dynamic = true})}));
    }
    MSRAudience audiences(database());
    ASSERT_TRUE(database().performTransaction([&] { return audiences.updateAudiences(configuration); }));
    const std::uint64_t sent = MSRRegexRequestsSent();
    ASSERT_TRUE(database().performTransaction([&] {
        return audiences.evaluateFiltersForEventName(
            "_e", params({{"item", MSRValue::initWithString(item)}, {"other", MSRValue::initWithString(other)}}),
            nullptr, 100, nullptr);
    }));
    EXPECT_EQ(MSRRegexRequestsSent(), sent + 2);
    std::size_t held = 0;
    for (int audienceID = 0; audienceID < 40; ++audienceID) {
        SCOPED_TRACE(audienceID);
        const bool first = icuFindsIgnoringCase(patterns[audienceID % patterns.size()], item);
        const bool second = icuFindsIgnoringCase(patterns[(audienceID * 7 + 3) % patterns.size()], other);
        const auto result = *database().filterResultForAudienceID(audienceID);
        ASSERT_TRUE(result);
        EXPECT_EQ(MSRAudience::isFilterResult(*result, 0), first);
        EXPECT_EQ(MSRAudience::isFilterResult(*result, 1), first && second);
        held += first ? 1 : 0;
    }
    EXPECT_GT(held, 0u);
    EXPECT_LT(held, 40u);
}

// A quit whose start comes while a pass's matches are with a helper that
// never answers (a stand-in) ends the pass: nothing is saved, every stored
// bit stays as it was, and nothing is named as a helper that cannot answer.
// The request's ceiling is a minute; the quit ends it within a wait.
TEST_F(AudienceTest, AQuitDuringAPassesBatchChangesNoStoredBit) {
    struct ResumeWork {
        ~ResumeWork() { platform::resumeAllWork(); }
    } resume;
    // This thread's passes are not cut off for their cost however slow the
    // machine.
    const testing::TickingCPUClock frozen(std::chrono::nanoseconds(0));
    const platform::testing::TemporaryDirectory folder;
    std::filesystem::create_symlink(REGEX_HELPER_STAND_IN, folder.path() / "silent");
    MSRAudience audiences(database());
    ASSERT_TRUE(audiences.updateAudiences(expressionAudiences()));
    const auto event = [&](const std::string& value, double time) { return itemEvent(audiences, value, time); };
    ASSERT_TRUE(event("purchase_42", 100));
    const std::map<std::int32_t, DecodedResult> before = storedResults(database());
    ASSERT_EQ(before.at(1).results, Words{1});
    {
        const MSRScopedRegexHelperProgram silent((folder.path() / "silent").string());
        const MSRScopedRegexRequestCeiling ceiling(std::chrono::seconds(60));
        services().clearLines();
        const std::uint64_t sent = MSRRegexRequestsSent();
        std::promise<bool> evaluated;
        std::thread passing([&] {
            // Nor the passing thread's: its pass reaches the helper on a slow
            // machine.
            const testing::TickingCPUClock passingFrozen(std::chrono::nanoseconds(0));
            evaluated.set_value(event("red shoe", 200));
        });
        const bool underWay = platform::testing::eventuallyWhileWorking([&] { return MSRRegexRequestsSent() > sent; });
        const auto stopped = std::chrono::steady_clock::now();
        platform::requestStop();
        passing.join();
        // Ended by the quit, not by the request's ceiling.
        EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::seconds(30));
        platform::resumeAllWork();
        ASSERT_TRUE(underWay);
        EXPECT_FALSE(evaluated.get_future().get());
    }
    const std::map<std::int32_t, DecodedResult> after = storedResults(database());
    ASSERT_EQ(after.size(), before.size());
    std::vector<std::int32_t> audienceIDs;
    for (const auto& [audienceID, result] : before) {
        audienceIDs.push_back(audienceID);
    }
    expectUnchanged(before, after, audienceIDs);
    EXPECT_FALSE(codeCounts(services()).contains(9010));
}

// Kills this process's children that run the program at `path`; how many.
int killChildrenRunning(const std::filesystem::path& path) {
    int killed = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream children(task.path() / "children");
        pid_t child = 0;
        while (children >> child) {
            std::error_code error;
            const auto program = std::filesystem::read_symlink("/proc/" + std::to_string(child) + "/exe", error);
            if (!error && std::filesystem::equivalent(program, path, error) && kill(child, SIGKILL) == 0) {
                ++killed;
            }
        }
    }
    return killed;
}

// A helper killed from outside while it holds a pass's matches answers
// nothing of them: the pass leaves every stored bit as it was and names the
// cause once (9010), and the next pass, with a helper that answers,
// decides as before.
TEST_F(AudienceTest, AHelperKilledUnderAPassesBatchChangesNoStoredBit) {
    // This thread's passes are not cut off for their cost however slow the
    // machine.
    const testing::TickingCPUClock frozen(std::chrono::nanoseconds(0));
    const platform::testing::TemporaryDirectory folder;
    std::filesystem::create_symlink(REGEX_HELPER_STAND_IN, folder.path() / "silent");
    MSRAudience audiences(database());
    ASSERT_TRUE(audiences.updateAudiences(expressionAudiences()));
    const auto event = [&](const std::string& value, double time) { return itemEvent(audiences, value, time); };
    ASSERT_TRUE(event("purchase_42", 100));
    const std::map<std::int32_t, DecodedResult> before = storedResults(database());
    {
        const MSRScopedRegexHelperProgram silent((folder.path() / "silent").string());
        services().clearLines();
        const std::uint64_t sent = MSRRegexRequestsSent();
        std::promise<bool> evaluated;
        std::thread passing([&] {
            // Nor the passing thread's: its pass reaches the helper on a slow
            // machine.
            const testing::TickingCPUClock passingFrozen(std::chrono::nanoseconds(0));
            evaluated.set_value(event("red shoe", 200));
        });
        const bool underWay = platform::testing::eventuallyWhileWorking([&] { return MSRRegexRequestsSent() > sent; });
        const int killed = killChildrenRunning(REGEX_HELPER_STAND_IN);
        passing.join();
        ASSERT_TRUE(underWay);
        EXPECT_EQ(killed, 1);
        EXPECT_TRUE(evaluated.get_future().get());
    }
    const std::map<std::int32_t, DecodedResult> after = storedResults(database());
    expectUnchanged(before, after, {1, 3});
    // No match was cut off for it either.
    EXPECT_EQ(codeCounts(services()), (std::map<std::int64_t, std::size_t>{{9010, 1}}));
    ASSERT_TRUE(event("blue shoe", 300));
    const std::map<std::int32_t, DecodedResult> back = storedResults(database());
    EXPECT_EQ(back.at(3).results, Words{1});
    EXPECT_EQ(back.at(3).dynamic.at(0), 300);
}

// The regular-expression helper beside this program.
std::filesystem::path regexHelperPath() {
    return std::filesystem::read_symlink("/proc/self/exe").parent_path() / kRegexHelperName;
}

// Ten audiences of ten dynamic filters, each a distinct expression: on the
// user property "plan", or, `costly`, on the event parameter "v" a search
// that runs for seconds on a long run of "a".
std::vector<MSRPBAudience> planAudiences(bool costly) {
    std::vector<MSRPBAudience> configuration;
    for (int audienceID = 0; audienceID < 10; ++audienceID) {
        std::vector<MSRPBPropertyFilter> properties;
        std::vector<MSRPBEventFilter> events;
        for (int filterID = 0; filterID < 10; ++filterID) {
            const std::string suffix = std::to_string(audienceID * 10 + filterID);
            if (costly) {
                events.push_back(eventFilter(
                    filterID, "_e",
                    {parameterFilter(
                        "v",
                        stringValueFilter(1, "(a*)\\1\\1X{" + std::to_string(audienceID * 10 + filterID + 1) + "}"))},
                    {}, {.dynamic = true}));
            } else {
                properties.push_back(
                    propertyFilter(filterID, "plan", stringValueFilter(1, "^gold|never_" + suffix), {.dynamic = true}));
            }
        }
        configuration.push_back(audience(audienceID, events, properties));
    }
    return configuration;
}

// A user-property pass past its time turns no filter it did not reach
// false: after "golden" made all hundred dynamic filters true, "silver" on a
// clock that moves on 100 ms at each reading decides the few its time
// reaches (false now) and leaves the others true, with their times.
TEST_F(AudienceTest, AUserPropertyPassPastItsTimeTurnsNoFilterItDidNotReachFalse) {
    std::vector<MSRPBAudience> configuration;
    for (int audienceID = 0; audienceID < 10; ++audienceID) {
        std::vector<MSRPBPropertyFilter> filters;
        for (int filterID = 0; filterID < 10; ++filterID) {
            filters.push_back(propertyFilter(filterID, "plan", stringValueFilter(2, "gold"), {.dynamic = true}));
        }
        configuration.push_back(audience(audienceID, {}, filters));
    }
    MSRAudience audiences(database());
    ASSERT_TRUE(audiences.updateAudiences(configuration));
    const auto plan = [&](const char* value, double time) {
        services().clearLines();
        const auto property = MSRUserAttribute::initWithOrigin("app", "plan", MSRValue::initWithString(value), time);
        ASSERT_TRUE(audiences.evaluateFiltersForUserProperty(*property, nullptr, time, nullptr));
    };
    plan("golden", 100);
    {
        const testing::TickingCPUClock clock(std::chrono::milliseconds(100));
        plan("silver", 200);
    }
    EXPECT_TRUE(services().logged(9009));
    std::size_t stillTrue = 0;
    for (const DecodedResult& result : storedInOrder(database(), 10)) {
        EXPECT_EQ(result.status, Words{0x3ff});
        stillTrue += static_cast<std::size_t>(std::popcount(result.results.at(0)));
        for (const auto& [filterID, time] : result.dynamic) {
            EXPECT_EQ(time, 100) << filterID;
        }
    }
    EXPECT_GE(stillTrue, 90u);
    EXPECT_LT(stillTrue, 100u);
}

// After its helper is killed from outside, a pass starts another, which
// holds none of the configuration's compiled patterns: where the pass's
// time (tiny here, on a clock that never moves, so that only the helper's
// CPU counts) goes into that start and those compiles, the filters it does
// not reach keep their stored bits and times (no outcome, named once with
// 9009), never no match; the next pass decides them all.
TEST_F(AudienceTest, APassWhoseTimeGoesIntoANewHelperLeavesTheFiltersLeftAsTheyAre) {
    // The passes before and after the one under test decide every filter
    // however slow the machine: only the helper's CPU counts.
    const testing::TickingCPUClock frozen(std::chrono::nanoseconds(0));
    MSRAudience audiences(database());
    ASSERT_TRUE(audiences.updateAudiences(planAudiences(false)));
    const auto plan = [&](double time, MSRSharedPassTime* shared) {
        const auto property = MSRUserAttribute::initWithOrigin("app", "plan", MSRValue::initWithString("golden"), time);
        ASSERT_TRUE(audiences.evaluateFiltersForUserProperty(*property, nullptr, time, shared));
    };
    const auto stored = [&] { return storedInOrder(database(), 10); };
    plan(100, nullptr);
    for (const DecodedResult& result : stored()) {
        ASSERT_EQ(result.results, Words{0x3ff});
    }
    // Every helper killed, and the pool emptied of them: the pass starts one.
    EXPECT_GE(killChildrenRunning(regexHelperPath()), 1);
    MSRRegexEndIdleHelpers();
    services().clearLines();
    {
        MSRSharedPassTime shared{std::chrono::microseconds(100)};
        plan(200, &shared);
    }
    const std::map<std::int64_t, std::size_t> counts = codeCounts(services());
    EXPECT_FALSE(counts.contains(9010));
    EXPECT_FALSE(counts.contains(9007));
    EXPECT_EQ(counts.count(9009) ? counts.at(9009) : 0u, 1u);
    std::size_t untouched = 0;
    for (const DecodedResult& result : stored()) {
        EXPECT_EQ(result.status, Words{0x3ff});
        EXPECT_EQ(result.results, Words{0x3ff});
        for (const auto& [filterID, time] : result.dynamic) {
            EXPECT_TRUE(time == 100 || time == 200) << filterID;
            untouched += time == 100 ? 1 : 0;
        }
    }
    EXPECT_GT(untouched, 0u);
    services().clearLines();
    plan(300, nullptr);
    EXPECT_FALSE(codeCounts(services()).contains(9010));
    for (const DecodedResult& result : stored()) {
        EXPECT_EQ(result.results, Words{0x3ff});
        ASSERT_EQ(result.dynamic.size(), 10u);
        for (const auto& [filterID, time] : result.dynamic) {
            EXPECT_EQ(time, 300) << filterID;
        }
    }
}

// The bound for a costly configuration holds after a helper is lost too: a
// pass that starts a helper and spends its time in searches that are the
// configuration's own cuts those off (9007) and leaves the filters it does
// not reach (9009): none of them is decided, so no audience gets a stored
// bit from the pass.
TEST_F(AudienceTest, APassWhoseTimeGoesIntoCostlySearchesLeavesTheRestAsTheyAre) {
    // The program's own CPU time stands still: the pass's time goes into the
    // helper's start and the costly searches, by the helper's clock, and not
    // into the pass's own work on a slow machine before any search is cut.
    const testing::TickingCPUClock frozen(std::chrono::nanoseconds(0));
    MSRAudience audiences(database());
    ASSERT_TRUE(audiences.updateAudiences(planAudiences(true)));
    EXPECT_GE(killChildrenRunning(regexHelperPath()), 1);
    MSRRegexEndIdleHelpers();
    services().clearLines();
    ASSERT_TRUE(audiences.evaluateFiltersForEventName(
        "_e", params({{"v", MSRValue::initWithString(std::string(500, 'a'))}}), nullptr, 100, nullptr));
    const std::map<std::int64_t, std::size_t> counts = codeCounts(services());
    EXPECT_TRUE(counts.contains(9007));
    EXPECT_TRUE(counts.contains(9009));
    EXPECT_FALSE(counts.contains(9010));
    for (int audienceID = 0; audienceID < 10; ++audienceID) {
        EXPECT_FALSE(*database().filterResultForAudienceID(audienceID)) << audienceID;
    }
}

// A helper short of memory (its bound set small here, as on a machine short
// of it) says nothing of an expression: a load saves the audience with its
// filter, unchecked (9010, never 9004 or 6009), and a pass gives it no
// outcome (no stored bit) while it decides the audience beside it.
TEST_F(AudienceTest, AHelperShortOfMemoryMisjudgesNoExpression) {
    // Only the helpers' CPU counts: the ordinary match beside it is decided
    // however slow the machine.
    const testing::TickingCPUClock frozen(std::chrono::nanoseconds(0));
    std::string alternation = "^(?:w0";
    for (int word = 1; word < 20'000; ++word) {
        alternation += "|w" + std::to_string(word);
    }
    alternation += ")$|^gold";
    const std::vector<MSRPBAudience> configuration{
        audience(0, {}, {propertyFilter(0, "plan", stringValueFilter(1, alternation), {.dynamic = true})}),
        audience(1, {}, {propertyFilter(0, "plan", stringValueFilter(1, "^gold"), {.dynamic = true})})};
    MSRAudience audiences(database());
    const auto plan = [&](const char* value, double time) {
        services().clearLines();
        const auto property = MSRUserAttribute::initWithOrigin("app", "plan", MSRValue::initWithString(value), time);
        ASSERT_TRUE(audiences.evaluateFiltersForUserProperty(*property, nullptr, time));
    };
    const MSRScopedRegexHelperMemory small(std::size_t{1} << 20);
    ASSERT_TRUE(audiences.updateAudiences(configuration));
    const std::map<std::int64_t, std::size_t> counts = codeCounts(services());
    EXPECT_FALSE(counts.contains(6009));
    EXPECT_FALSE(counts.contains(9004));
    EXPECT_TRUE(counts.contains(9010));
    EXPECT_EQ(database().propertyFiltersForPropertyName("plan")->size(), 2u);
    plan("w17", 200);
    EXPECT_FALSE(codeCounts(services()).contains(9004));
    EXPECT_FALSE(*database().filterResultForAudienceID(0));
    ASSERT_TRUE(*database().filterResultForAudienceID(1));
    EXPECT_EQ(decode((*database().filterResultForAudienceID(1))->currentResults()).status, Words{1});
}

// A program whose replies do not fit its requests (a stand-in that echoes
// what it reads) says nothing of an expression or a match: a pass under it
// leaves every stored bit as it was and names the cause once (9010), and a
// load under it saves every audience as it is given. With the helper back,
// the next pass decides as before.
TEST_F(AudienceTest, AHelperWhoseRepliesDoNotFitChangesNoAudienceAndNoStoredBit) {
    // No match here is cut off for its cost however slow the machine.
    const testing::TickingCPUClock frozen(std::chrono::nanoseconds(0));
    const platform::testing::TemporaryDirectory folder;
    std::filesystem::create_symlink(REGEX_HELPER_STAND_IN, folder.path() / "echoes");
    MSRAudience audiences(database());
    ASSERT_TRUE(audiences.updateAudiences(expressionAudiences()));
    const auto event = [&](const std::string& value, double time) { return itemEvent(audiences, value, time); };
    // A dynamic property filter stores a false outcome too.
    const auto plan = [&](const std::string& value, double time) {
        const auto property = MSRUserAttribute::initWithOrigin("app", "plan", MSRValue::initWithString(value), time);
        return audiences.evaluateFiltersForUserProperty(*property, nullptr, time);
    };
    ASSERT_TRUE(event("purchase_42", 100));
    ASSERT_TRUE(plan("gold", 100));
    const std::map<std::int32_t, DecodedResult> before = storedResults(database());
    ASSERT_EQ(before.at(1).results, Words{1});
    ASSERT_EQ(before.at(3).results, Words{0});
    ASSERT_EQ(before.at(4).results, Words{1});
    {
        const MSRScopedRegexHelperProgram echoes((folder.path() / "echoes").string());
        services().clearLines();
        ASSERT_TRUE(event("red shoe", 200));
        ASSERT_TRUE(plan("silver", 200));
        const std::map<std::int32_t, DecodedResult> after = storedResults(database());
        expectUnchanged(before, after, {1, 3, 4});
        EXPECT_EQ(codeCounts(services()), (std::map<std::int64_t, std::size_t>{{9010, 2}}));

        services().clearLines();
        ASSERT_TRUE(audiences.updateAudiences(expressionAudiences()));
        const auto saved = *database().allAudienceIDs();
        EXPECT_EQ(std::set<std::int32_t>(saved.begin(), saved.end()), (std::set<std::int32_t>{1, 2, 3, 4, 5}));
        EXPECT_EQ(codeCounts(services()), (std::map<std::int64_t, std::size_t>{{9010, 1}}));
    }
    ASSERT_TRUE(event("blue shoe", 300));
    const std::map<std::int32_t, DecodedResult> back = storedResults(database());
    EXPECT_EQ(back.at(3).results, Words{1});
    EXPECT_EQ(back.at(3).dynamic.at(0), 300);
}

TEST_F(AudienceTest, StaticTrueFiltersRestWhileDynamicOnesTakeNewerTimes) {
    MSRAudience audiences(database());
    ASSERT_TRUE(audiences.updateAudiences({audience(
        1, {eventFilter(0, "_e", {parameterFilter("v", numberValueFilter(2, "5"))}),
            eventFilter(1, "_e", {parameterFilter("v", numberValueFilter(2, "5"))}, {}, {.dynamic = true})})}));
    const auto evaluate = [&](std::int64_t value, double time) {
        ASSERT_TRUE(audiences.evaluateFiltersForEventName("_e", params({{"v", MSRValue::initWithInt64(value)}}),
                                                          nullptr, time, nullptr));
    };
    evaluate(9, 100.7);
    DecodedResult result = decode((*database().filterResultForAudienceID(1))->currentResults());
    EXPECT_EQ(result.results, Words{3});
    EXPECT_EQ(result.dynamic, (std::map<std::int32_t, std::int64_t>{{1, 100}}));
    evaluate(9, 200);
    evaluate(1, 300);  // false never undoes an event filter's truth
    result = decode((*database().filterResultForAudienceID(1))->currentResults());
    EXPECT_EQ(result.results, Words{3});
    EXPECT_EQ(result.dynamic, (std::map<std::int32_t, std::int64_t>{{1, 200}}));
}

TEST_F(AudienceTest, UserPropertiesStoreFalseOnlyForDynamicFilters) {
    MSRAudience audiences(database());
    ASSERT_TRUE(audiences.updateAudiences(
        {audience(1, {},
                  {propertyFilter(0, "level", numberValueFilter(2, "5")),
                   propertyFilter(1, "level", numberValueFilter(2, "5"), {.dynamic = true})})}));
    const auto set = [&](std::int64_t value, double time) {
        const auto property = MSRUserAttribute::initWithOrigin("app", "level", MSRValue::initWithInt64(value), time);
        ASSERT_TRUE(audiences.evaluateFiltersForUserProperty(*property, nullptr, time));
    };
    set(2, 100);
    EXPECT_EQ(decode((*database().filterResultForAudienceID(1))->currentResults()).status, Words{3});
    set(7, 200);
    EXPECT_EQ(decode((*database().filterResultForAudienceID(1))->currentResults()).results, Words{3});
    set(2, 300);
    // The static filter keeps its truth; the dynamic one follows the value.
    EXPECT_EQ(decode((*database().filterResultForAudienceID(1))->currentResults()).results, Words{1});

    MSRPBUserAttribute nano;
    NanoMessageSetInt64(nano, 0, 400'000);
    NanoMessageSetString(nano, 1, "level");
    NanoMessageSetInt64(nano, 3, 9);
    ASSERT_TRUE(audiences.evaluateFiltersForNanoUserProperty(nano, nullptr, std::nullopt));
    const DecodedResult result = decode((*database().filterResultForAudienceID(1))->currentResults());
    EXPECT_EQ(result.results, Words{3});
    EXPECT_EQ(result.dynamic.at(1), 400);

    MSRPBUserAttribute empty;
    NanoMessageSetString(empty, 1, "level");
    EXPECT_FALSE(audiences.evaluateFiltersForNanoUserProperty(empty, nullptr, std::nullopt));
    EXPECT_TRUE(services().logged(6039));
}

// --- Bundling and sessions

TEST_F(AudienceTest, BundlingMovesCurrentToPreviousAndSendsChangesOnly) {
    MSRAudience audiences(database());
    ASSERT_TRUE(audiences.updateAudiences({audience(1, {eventFilter(0, "_a"), eventFilter(1, "_b")})}));
    ASSERT_TRUE(database().updateFilterResults({MSRFilterResult(9, resultData({0}, {0}), NanoBytes{})}));
    ASSERT_TRUE(audiences.evaluateFiltersForEventName("_a", {}, nullptr, 100, nullptr));

    const auto leafAt = [](const std::vector<MSRPBAudienceLeafFilterResult>& leaves) {
        EXPECT_EQ(leaves.size(), 1u);
        return leaves.at(0);
    };
    // New: flagged, without previous data; the status-0 audience 9 is left out.
    auto leaf = leafAt(*audiences.resultsForBundling());
    EXPECT_TRUE(services().logged(6021));
    EXPECT_EQ(NanoMessageGetInt32(leaf, 0), 1);
    EXPECT_TRUE(NanoMessageGetBool(leaf, 3));
    EXPECT_FALSE(NanoMessageHasField(leaf, 2));
    const auto stored = **database().filterResultForAudienceID(1);
    EXPECT_EQ(stored.previousResults(), stored.currentResults());

    // Unchanged: no previous data, not new.
    leaf = leafAt(*audiences.resultsForBundling());
    EXPECT_TRUE(NanoMessageHasField(leaf, 3));
    EXPECT_FALSE(NanoMessageGetBool(leaf, 3));
    EXPECT_FALSE(NanoMessageHasField(leaf, 2));

    // Changed: the previous data goes along.
    ASSERT_TRUE(audiences.evaluateFiltersForEventName("_b", {}, nullptr, 200, nullptr));
    leaf = leafAt(*audiences.resultsForBundling());
    EXPECT_FALSE(NanoMessageGetBool(leaf, 3));
    EXPECT_EQ(*NanoMessageGetArray<std::uint64_t>(*NanoMessageGetMessage<MSRPBResultData>(leaf, 2), 0), Words{1});
    EXPECT_EQ(*NanoMessageGetArray<std::uint64_t>(*NanoMessageGetMessage<MSRPBResultData>(leaf, 1), 0), Words{3});
}

TEST_F(AudienceTest, AnUnchangedSequenceEntryKeepsOnlyItsLatestTime) {
    MSRPBResultData data;
    NanoMessageSetArray(data, 0, Words{1});
    NanoMessageSetArray(data, 1, Words{1});
    MSRPBSequenceFilterResultTimestamp entry;
    NanoMessageSetInt32(entry, 0, 0);
    NanoMessageSetArray(entry, 1, std::vector<std::int64_t>{10, 20, 30});
    NanoMessageSetArray(data, 3, std::vector{entry});
    const NanoBytes bytes = *data.protoBuffer();
    ASSERT_TRUE(database().updateFilterResults({MSRFilterResult(1, bytes, bytes)}));
    const auto leaves = *MSRAudience(database()).resultsForBundling();
    ASSERT_EQ(leaves.size(), 1u);
    const auto current = NanoMessageGetMessage<MSRPBResultData>(leaves[0], 1);
    EXPECT_EQ(decode(*current->protoBuffer()).sequence.at(0), std::vector<std::int64_t>{30});
    const auto stored = **database().filterResultForAudienceID(1);
    EXPECT_EQ(decode(stored.currentResults()).sequence.at(0), std::vector<std::int64_t>{30});
    EXPECT_EQ(stored.previousResults(), bytes);
}

TEST_F(AudienceTest, SessionStartClearsSessionScopedBits) {
    MSRAudience audiences(database());
    ASSERT_TRUE(audiences.updateAudiences(
        {audience(1, {eventFilter(0, "_e", {}, {}, {.sessionScoped = true}), eventFilter(1, "_e")}),
         audience(2, {eventFilter(0, "_e", {}, {}, {.sessionScoped = true})})}));
    ASSERT_TRUE(audiences.evaluateFiltersForEventName("_e", {}, nullptr, 100, nullptr));
    const NanoBytes before = (*database().filterResultForAudienceID(1))->currentResults();
    EXPECT_EQ(decode(before).dynamic.count(0), 1u);

    ASSERT_TRUE(audiences.clearEvaluationResultsForSessionScopedFilters());
    const auto kept = **database().filterResultForAudienceID(1);
    const DecodedResult result = decode(kept.currentResults());
    EXPECT_EQ(result.status, Words{2});
    EXPECT_EQ(result.results, Words{2});
    EXPECT_TRUE(result.dynamic.empty());
    EXPECT_EQ(kept.previousResults(), before);
    // Nothing evaluated remains: the row goes.
    EXPECT_FALSE(*database().filterResultForAudienceID(2));
}

TEST_F(AudienceTest, StaleResultsGoOnlyPastTheLimit) {
    MSRAudience audiences(database());
    ASSERT_TRUE(audiences.updateAudiences({audience(1, {eventFilter(0, "_e")})}));
    ASSERT_TRUE(database().updateFilterResults({MSRFilterResult(1, resultData({1}, {1}), NanoBytes{}),
                                                MSRFilterResult(2, resultData({1}, {1}), NanoBytes{}),
                                                MSRFilterResult(3, resultData({1}, {1}), NanoBytes{})}));
    services().limits.maxFilterResultCount = 3;
    ASSERT_TRUE(audiences.maybeDeleteStaleFilterResults({2}));
    EXPECT_EQ(database().allFilterResults()->size(), 3u);
    services().limits.maxFilterResultCount = 2;
    ASSERT_TRUE(audiences.maybeDeleteStaleFilterResults({2}));
    EXPECT_TRUE(services().logged(6016));
    const auto left = *database().allFilterResults();
    EXPECT_EQ(left.size(), 2u);
    EXPECT_FALSE(left.contains(3));
}

}  // namespace
}  // namespace kit::measurement
