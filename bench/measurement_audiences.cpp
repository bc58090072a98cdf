// Audience evaluation's cost on a real measurement database: one pass of an
// event over 100 audiences of 10 filters each (every filter matches and is
// dynamic, so each pass evaluates all 1,000 and rewrites 100 results), and
// one bundling of the 100 results, each inside one transaction as the
// controller runs them. Wall time includes the commit's fsync; processor
// time is the work itself. Then the processor time of the costliest
// regular-expression filters (aim: each match within 50 ms, one pass of an
// event's filters within 0.5 s). Last, a hostile configuration of distinct
// expressions that are dear to compile (a case-insensitive set of 38
// properties, 268 bytes), at the default limits and at the largest the
// remote settings allow: the processor time of its load and of one event's
// pass (aim: a load within 1 s plus one compile, a pass within 0.5 s).

#include "BenchTiming.h"
#include "QuietMeasurement.h"
#include "kit/core/LibraryHeaps.h"

#include "kit/measurement/messages/NanoMessageAccess.h"
#include "kit/measurement/support/MSRAudience.h"
#include "kit/measurement/support/MSRDatabase.h"
#include "kit/measurement/support/MSRFilterMatching.h"
#include "kit/measurement/support/MSRPersistedConfig.h"
#include "platform/concurrency/Timers.h"

#include "MSRRegexTestHooks.h"

#include <sys/resource.h>
#include <unicode/uregex.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <ctime>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <system_error>
#include <vector>

namespace {

using bench::secondsFor;
using namespace kit::measurement;

double threadSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

double processorSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

MSRPBFilter expressionFilter(const std::string& expression, bool caseSensitive) {
    MSRPBStringFilter text;
    NanoMessageSetInt32(text, 0, MSRMatchRegexp);
    NanoMessageSetString(text, 1, expression);
    NanoMessageSetBool(text, 2, caseSensitive);
    MSRPBFilter filter;
    NanoMessageSetMessage(filter, 0, text);
    return filter;
}

// One shape matched as one event's filters would be: `filters` of it on one
// value, `events` times, each event a pass
// of its own. Prints the dearest single match and the dearest pass.
void reportExpression(const char* label, const std::string& expression, bool caseSensitive, const std::string& value,
                      int filters, int events) {
    const MSRValue subject = MSRValue::initWithString(value);
    double dearestMatch = 0;
    double dearestPass = 0;
    int matched = 0;
    for (int event = 0; event < events; ++event) {
        MSRFilterTime time;
        const double passStarted = threadSeconds();
        for (int filter = 0; filter < filters; ++filter) {
            const MSRPBFilter shape = expressionFilter(expression, caseSensitive);
            const double matchStarted = threadSeconds();
            matched += MSRFilterOutcome(shape, subject, &time).value_or(false) ? 1 : 0;
            dearestMatch = std::max(dearestMatch, threadSeconds() - matchStarted);
        }
        dearestPass = std::max(dearestPass, threadSeconds() - passStarted);
    }
    std::printf("%-52s dearest match %6.1f ms, dearest pass %6.1f ms (%d of %d matched)\n", label, dearestMatch * 1e3,
                dearestPass * 1e3, matched, filters * events);
}

// A dynamic event filter on `eventName` with the parameter filters `items`.
MSRPBEventFilter dynamicEventFilter(int filterID, const std::string& eventName, const std::vector<MSRPBFilter>& items) {
    MSRPBEventFilter filter;
    NanoMessageSetInt32(filter, 0, filterID);
    NanoMessageSetString(filter, 1, eventName);
    NanoMessageSetArray(filter, 2, items);
    NanoMessageSetBool(filter, 5, true);
    return filter;
}

MSRPBAudience audienceOf(int audienceID, const std::vector<MSRPBEventFilter>& filters) {
    MSRPBAudience audience;
    NanoMessageSetInt32(audience, 0, audienceID);
    NanoMessageSetArray(audience, 2, filters);
    return audience;
}

MSRPBAudience audienceOfTenFilters(int audienceID) {
    std::vector<MSRPBEventFilter> filters;
    for (int filterID = 0; filterID < 10; ++filterID) {
        MSRPBNumberFilter greater;
        NanoMessageSetInt32(greater, 0, 2);
        NanoMessageSetString(greater, 2, std::to_string(filterID));
        MSRPBFilter value;
        NanoMessageSetMessage(value, 1, greater);
        NanoMessageSetString(value, 3, "value");
        MSRPBStringFilter contains;
        NanoMessageSetInt32(contains, 0, 4);
        NanoMessageSetString(contains, 1, "shoe");
        MSRPBFilter item;
        NanoMessageSetMessage(item, 0, contains);
        NanoMessageSetString(item, 3, "item");
        filters.push_back(dynamicEventFilter(filterID, "level_up", {value, item}));
    }
    return audienceOf(audienceID, filters);
}

// The services with the audience limits a configuration's remote settings
// set, logging through the quiet services' monitor.
class LimitedServices final : public MeasurementServices {
public:
    LimitedServices(MSRRemoteConfigLimits limits, MSRMonitor& monitor) : limits_(limits), monitor_(monitor) {}
    MSRMonitor& monitor() override { return monitor_; }
    bool isFAS() override { return false; }
    std::int64_t appMeasurementLibraryVersion() override { return kMSRDefaultLibraryVersion; }
    MSRRemoteConfigLimits remoteConfig() override { return limits_; }

private:
    MSRRemoteConfigLimits limits_;
    MSRMonitor& monitor_;
};

// "[" + 38 properties + "]": each property "\p{Any}" or "\P{Any}" after the
// bits of `number`, so that every expression is distinct.
std::string dearExpression(long number) {
    std::string expression = "[";
    for (int bit = 0; bit < 38; ++bit) {
        expression += (number >> bit) & 1 ? "\\P{Any}" : "\\p{Any}";
    }
    return expression + "]";
}

// `distinct`: how many distinct expressions the filters share, in turn; 0:
// none, each filter a "contains" filter instead, for the cost of the pass
// without regular expressions.
void reportHostileLoad(MSRDatabase& database, const std::shared_ptr<bench::QuietServices>& quiet, int audienceCount,
                       int filtersPerAudience, long distinct) {
    MSRRemoteConfigLimits limits;
    limits.maxAudienceCount = audienceCount;
    limits.maxFiltersPerAudience = filtersPerAudience;
    limits.maxFilterResultCount = audienceCount * 2;
    MeasurementServices::install(std::make_shared<LimitedServices>(limits, quiet->monitor()));
    std::vector<MSRPBAudience> configuration;
    std::vector<MSREventFilter> planted;
    long number = 0;
    for (int audienceID = 0; audienceID < audienceCount; ++audienceID) {
        std::vector<MSRPBEventFilter> filters;
        for (int filterID = 0; filterID < filtersPerAudience; ++filterID) {
            MSRPBFilter item = expressionFilter(distinct == 0 ? "shoe" : dearExpression(number % distinct), false);
            ++number;
            if (distinct == 0) {
                MSRPBStringFilter contains = *NanoMessageGetMessage<MSRPBStringFilter>(item, 0);
                NanoMessageSetInt32(contains, 0, 4);
                NanoMessageSetMessage(item, 0, contains);
            }
            NanoMessageSetString(item, 3, "item");
            MSRPBEventFilter filter = dynamicEventFilter(filterID, "hostile", {item});
            planted.push_back(MSREventFilter(audienceID, filterID, "hostile",
                                             filter.protoBuffer().value_or(NanoBytes{}), false, true, false));
            filters.push_back(std::move(filter));
        }
        configuration.push_back(audienceOf(audienceID, filters));
    }
    if (distinct == 0) {
        std::printf("\n%d audiences x %d filters, each \"contains\" (no regular expression):\n", audienceCount,
                    filtersPerAudience);
    } else {
        std::printf("\n%d audiences x %d filters, %ld distinct %zu-byte expressions, case ignored:\n", audienceCount,
                    filtersPerAudience, std::min<long>(distinct, number), dearExpression(0).size());
    }
    const MSRParameters parameters{{"item", MSRValue::initWithString("Red running shoes")}};
    const auto pass = [&](MSRAudience& audiences, const char* label, int event) {
        const double started = threadSeconds();
        (void)database.performTransaction([&] {
            return audiences.evaluateFiltersForEventName("hostile", parameters, nullptr, 1'800'000'100 + event,
                                                         nullptr);
        });
        std::printf("  %s: %.3f s of processor time\n", label, threadSeconds() - started);
    };
    {
        MSRAudience audiences(database);
        const double started = threadSeconds();
        const bool loaded = !!database.performTransaction([&] { return audiences.updateAudiences(configuration); });
        const double load = threadSeconds() - started;
        const auto saved = database.allAudienceIDs();
        std::printf("  configuration load: %.3f s of processor time (%s, %zu audiences saved)\n", load,
                    loaded ? "stored" : "FAILED", saved ? saved->size() : 0);
        pass(audiences, "an event's audience pass", 0);
        pass(audiences, "the next event's pass", 1);
    }
    // The same filters stored before this process began (as an earlier
    // version, which compiled them all, would have kept them).
    (void)database.performTransaction(
        [&] { return database.deleteAllEventFilters() && database.updateEventFilters(planted); });
    MSRAudience restarted(database);
    pass(restarted, "first pass over them stored before a restart", 2);
    pass(restarted, "the next pass", 3);
    (void)database.performTransaction([&] { return !!database.deleteAllEventFilters(); });
    MeasurementServices::install(quiet);
}

// The CPU time of the helpers this process has now, read from their clocks.
double liveHelpersSeconds() {
    double total = 0;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        std::ifstream children(task.path() / "children");
        for (pid_t child = 0; children >> child;) {
            clockid_t clock{};
            timespec spent{};
            if (::clock_getcpuclockid(child, &clock) == 0 && ::clock_gettime(clock, &spent) == 0) {
                total += static_cast<double>(spent.tv_sec) + static_cast<double>(spent.tv_nsec) / 1e9;
            }
        }
    }
    return total;
}

// The CPU time of this process and of its helpers, those it ended and
// those it has now: a helper kept idle keeps what it compiled.
double programAndHelpersSeconds() {
    rusage children{};
    ::getrusage(RUSAGE_CHILDREN, &children);
    const auto seconds = [](const timeval& time) {
        return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
    };
    return processorSeconds() + seconds(children.ru_utime) + seconds(children.ru_stime) + liveHelpersSeconds();
}

// `distinct`: each filter's expression its audience's own, not shared
// with the other audiences.
MSRPBAudience ordinaryAudience(int audienceID, int filterCount, const std::string& eventName = "ordinary",
                               bool distinct = false) {
    std::vector<MSRPBEventFilter> filters;
    const std::string prefix = distinct ? std::to_string(audienceID) + "_" : std::string();
    for (int filterID = 0; filterID < filterCount; ++filterID) {
        MSRPBFilter item = expressionFilter("^purchase_[0-9]+$|never_" + prefix + std::to_string(filterID), false);
        NanoMessageSetString(item, 3, "item");
        filters.push_back(dynamicEventFilter(filterID, eventName, {item}));
    }
    return audienceOf(audienceID, filters);
}

// A load of `audienceCount` audiences of 100 filters, each a distinct
// ordinary expression (case ignored): the CPU time of the program and its
// helpers for the load, how many audiences it saved, and the events' passes
// after it with how many filters were true after each (every one matches).
void reportDistinctLoad(MSRDatabase& database, const std::shared_ptr<bench::QuietServices>& quiet, int audienceCount) {
    constexpr int kPerAudience = 100;
    MSRRemoteConfigLimits limits;
    limits.maxAudienceCount = std::max(audienceCount, 100);
    limits.maxFiltersPerAudience = kPerAudience;
    limits.maxFilterResultCount = audienceCount * 2;
    MeasurementServices::install(std::make_shared<LimitedServices>(limits, quiet->monitor()));
    std::vector<MSRPBAudience> configuration;
    for (int audienceID = 0; audienceID < audienceCount; ++audienceID) {
        configuration.push_back(ordinaryAudience(audienceID, kPerAudience, "distinct", true));
    }
    MSRAudience audiences(database);
    MSRRegexEndIdleHelpers();
    const double started = programAndHelpersSeconds();
    const bool loaded = !!database.performTransaction([&] { return audiences.updateAudiences(configuration); });
    const double load = programAndHelpersSeconds() - started;
    const auto saved = database.allAudienceIDs();
    const auto matchedNow = [&] {
        std::size_t matched = 0;
        if (const auto results = database.allFilterResults()) {
            for (const auto& [audienceID, result] : *results) {
                for (int filterID = 0; filterID < kPerAudience; ++filterID) {
                    matched += MSRAudience::isFilterResult(result, filterID) ? 1 : 0;
                }
            }
        }
        return matched;
    };
    // The passes after it, one event each, until every filter is decided
    // (at most ten): a pass leaves what its time does not reach for the
    // next, and the helper the load compiled in keeps what it compiled, as
    // in the program.
    const double passStarted = programAndHelpersSeconds();
    std::string decided;
    double uncounted = 0;
    int passes = 0;
    std::size_t matched = 0;
    while (passes < 10 && matched < static_cast<std::size_t>(audienceCount * kPerAudience)) {
        (void)database.performTransaction([&] {
            return audiences.evaluateFiltersForEventName(
                "distinct", MSRParameters{{"item", MSRValue::initWithString("purchase_42")}}, nullptr,
                1'800'000'000 + passes, nullptr);
        });
        ++passes;
        // The count is the bench's, not the pass's: left out of its time.
        const double counting = processorSeconds();
        matched = matchedNow();
        uncounted += processorSeconds() - counting;
        decided += (decided.empty() ? "" : ", ") + std::to_string(matched);
    }
    MSRRegexEndIdleHelpers();
    const double pass = (programAndHelpersSeconds() - passStarted - uncounted) / passes;
    std::printf(
        "%6d distinct expressions: load %.3f s CPU with the helpers (%s, %zu of %d audiences saved); "
        "then %d pass%s, %.3f s each, true after each: %s\n",
        audienceCount * kPerAudience, load, loaded ? "stored" : "FAILED", saved ? saved->size() : 0, audienceCount,
        passes, passes == 1 ? "" : "es", pass, decided.c_str());
    (void)database.performTransaction([&] {
        std::vector<MSRFilterResult> stored;
        if (auto all = database.allFilterResults()) {
            for (auto& [audienceID, result] : *all) {
                stored.push_back(result);
            }
        }
        return (stored.empty() || database.deleteFilterResults(stored)) && database.deleteAllEventFilters();
    });
}

// One event's pass over `filterCount` ordinary expression filters (up to
// 100 audiences' worth of distinct expressions, case ignored, every one a
// match on "purchase_42"), each evaluated at every event: the CPU time of
// the program and its helpers together per pass, beside the same pass with
// ICU in this process (the pass's own work, measured with "contains"
// filters, plus the matches on compiled expressions).
void reportOrdinaryPasses(MSRDatabase& database, const std::shared_ptr<bench::QuietServices>& quiet, int filterCount) {
    const int perAudience = std::min(filterCount, 100);
    const int audienceCount = (filterCount + perAudience - 1) / perAudience;
    MSRRemoteConfigLimits limits;
    limits.maxAudienceCount = std::max(audienceCount, 100);
    limits.maxFiltersPerAudience = std::max(perAudience, 10);
    limits.maxFilterResultCount = audienceCount * 2;
    MeasurementServices::install(std::make_shared<LimitedServices>(limits, quiet->monitor()));
    std::vector<MSRPBAudience> configuration;
    for (int audienceID = 0; audienceID < audienceCount; ++audienceID) {
        configuration.push_back(ordinaryAudience(audienceID, perAudience));
    }
    const MSRParameters parameters{{"item", MSRValue::initWithString("purchase_42")}};
    (void)database.performTransaction([&] {
        std::vector<MSRFilterResult> stored;
        if (auto all = database.allFilterResults()) {
            for (auto& [audienceID, result] : *all) {
                stored.push_back(result);
            }
        }
        return stored.empty() || database.deleteFilterResults(stored);
    });
    MSRAudience audiences(database);
    const bool loaded = !!database.performTransaction([&] { return audiences.updateAudiences(configuration); });
    int event = 0;
    // The program's and the helpers' CPU time of `passes` passes, the
    // helpers ended before and after so that theirs is counted.
    const auto passes = [&](int count) {
        MSRRegexEndIdleHelpers();
        const double started = programAndHelpersSeconds();
        for (int pass = 0; pass < count; ++pass) {
            (void)database.performTransaction([&] {
                return audiences.evaluateFiltersForEventName("ordinary", parameters, nullptr, 1'800'000'000 + ++event,
                                                             nullptr);
            });
        }
        MSRRegexEndIdleHelpers();
        return programAndHelpersSeconds() - started;
    };
    const int count = filterCount >= 50'000 ? 5 : 20;
    passes(1);
    // A helper's start is counted once in each measure: the difference
    // leaves the passes alone.
    const double perPass = (passes(count + 1) - passes(1)) / count;
    const auto results = database.allFilterResults();
    std::size_t matched = 0;
    if (results) {
        for (const auto& [audienceID, result] : *results) {
            for (int filterID = 0; filterID < perAudience && audienceID < audienceCount; ++filterID) {
                matched += MSRAudience::isFilterResult(result, filterID) ? 1 : 0;
            }
        }
    }
    // The same pass without expressions, and the matches in this process.
    std::vector<MSRPBAudience> plain;
    for (MSRPBAudience audience : configuration) {
        auto filters = NanoMessageGetArray<MSRPBEventFilter>(audience, 2).value_or(std::vector<MSRPBEventFilter>{});
        for (MSRPBEventFilter& filter : filters) {
            auto items = NanoMessageGetArray<MSRPBFilter>(filter, 2).value_or(std::vector<MSRPBFilter>{});
            MSRPBStringFilter contains = *NanoMessageGetMessage<MSRPBStringFilter>(items[0], 0);
            NanoMessageSetInt32(contains, 0, MSRMatchContains);
            NanoMessageSetString(contains, 1, "purchase_");
            NanoMessageSetMessage(items[0], 0, contains);
            NanoMessageSetArray(filter, 2, items);
        }
        NanoMessageSetArray(audience, 2, filters);
        plain.push_back(std::move(audience));
    }
    MSRAudience plainAudiences(database);
    (void)database.performTransaction([&] { return plainAudiences.updateAudiences(plain); });
    (void)database.performTransaction([&] {
        return plainAudiences.evaluateFiltersForEventName("ordinary", parameters, nullptr, 1'800'000'000 + ++event,
                                                          nullptr);
    });
    const double plainStarted = threadSeconds();
    for (int pass = 0; pass < count; ++pass) {
        (void)database.performTransaction([&] {
            return plainAudiences.evaluateFiltersForEventName("ordinary", parameters, nullptr, 1'800'000'000 + ++event,
                                                              nullptr);
        });
    }
    const double plainPass = (threadSeconds() - plainStarted) / count;
    std::map<std::string, URegularExpression*> compiled;
    std::vector<std::string> patterns;
    for (int filter = 0; filter < filterCount; ++filter) {
        patterns.push_back("^purchase_[0-9]+$|never_" + std::to_string(filter % perAudience));
        if (!compiled.contains(patterns.back())) {
            UErrorCode status = U_ZERO_ERROR;
            UParseError error{};
            compiled[patterns.back()] = uregex_openC(patterns.back().c_str(), UREGEX_CASE_INSENSITIVE, &error, &status);
        }
    }
    int inProcessMatched = 0;
    const double icuStarted = threadSeconds();
    for (int pass = 0; pass < count; ++pass) {
        for (const std::string& pattern : patterns) {
            const std::string value = "purchase_42";
            UChar units[32];
            int32_t length = 0;
            UErrorCode status = U_ZERO_ERROR;
            u_strFromUTF8WithSub(units, 32, &length, value.data(), static_cast<int32_t>(value.size()), 0xFFFD, nullptr,
                                 &status);
            URegularExpression* regex = compiled.at(pattern);
            uregex_setText(regex, units, length, &status);
            inProcessMatched += uregex_find(regex, 0, &status) ? 1 : 0;
        }
    }
    const double icuMatches = (threadSeconds() - icuStarted) / count;
    for (auto& [pattern, regex] : compiled) {
        uregex_close(regex);
    }
    std::printf(
        "%6d filters (%s): pass %8.2f ms CPU with the helpers; in-process ICU %8.2f ms (pass %.2f + matches "
        "%.2f); %zu of %d true\n",
        filterCount, loaded ? "stored" : "NOT STORED", perPass * 1e3, (plainPass + icuMatches) * 1e3, plainPass * 1e3,
        icuMatches * 1e3, matched, filterCount);
    (void)inProcessMatched;
    (void)database.performTransaction([&] {
        std::vector<MSRFilterResult> stored;
        if (auto all = database.allFilterResults()) {
            for (auto& [audienceID, result] : *all) {
                stored.push_back(result);
            }
        }
        return database.deleteAllEventFilters() && database.deleteFilterResults(stored);
    });
    MeasurementServices::install(quiet);
}

}  // namespace

// Passes of ordinary regular-expression filters, as an event's would run:
// `filters` distinct expressions of each shape on one value, `events`
// passes, the configuration's expressions kept across them. Prints the
// average pass's CPU time as the pass counts it (the thread's and, where
// expressions run in a helper, the helper's) and its time by the wall.
void reportOrdinaryPasses(const char* label, const std::string& expression, const std::string& value) {
    constexpr int filters = 10;
    constexpr int events = 200;
    MSRFilterExpressions kept;
    std::vector<MSRPBFilter> shapes;
    for (int filter = 0; filter < filters; ++filter) {
        shapes.push_back(expressionFilter(expression + "|never_" + std::to_string(filter), false));
    }
    const MSRValue subject = MSRValue::initWithString(value);
    std::chrono::nanoseconds spent{0};
    int matched = 0;
    const auto started = std::chrono::steady_clock::now();
    for (int event = 0; event < events; ++event) {
        MSRFilterTime time;
        time.expressions = &kept;
        for (const MSRPBFilter& shape : shapes) {
            matched += MSRFilterOutcome(shape, subject, &time).value_or(false) ? 1 : 0;
        }
        spent += kFilterPassTime - time.remaining;
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("%-52s pass %7.3f ms CPU, %7.3f ms by the wall (%d of %d matched)\n", label,
                std::chrono::duration<double, std::milli>(spent).count() / events, wall * 1e3 / events, matched,
                filters * events);
}

void reportOrdinaryFilters() {
    std::printf("Ordinary regular-expression filters, passes of 10 distinct expressions, case ignored:\n");
    std::string allowList;
    for (const char* name : {"alice", "bob", "carol", "dave", "erin", "frank", "grace", "heidi", "ivan", "judy"}) {
        allowList += (allowList.empty() ? "" : "|") + std::string("\\b") + name + "\\b";
    }
    std::string prose;
    while (prose.size() < 2000) {
        prose += "The quick brown fox jumps over a lazy dog, and then it rests. ";
    }
    reportOrdinaryPasses("^purchase_[0-9]+$ on a short value", "^purchase_[0-9]+$", "purchase_42");
    reportOrdinaryPasses("allow-list of 10 names between boundaries, 2 KB", allowList, prose + " Judy");
    reportOrdinaryPasses("a date on a short value", "\\b\\d{4}-\\d{2}-\\d{2}\\b", "on 2024-02-29");
    reportOrdinaryPasses("an address on a short value", "[\\w.+-]+@[\\w-]+\\.[\\w.]+", "to someone@example.org");
}

int main(int argc, char** argv) {
    // As the program does: SQLite's and ICU's heaps charged to the operation.
    kit::chargeLibraryHeaps();
    // One monitor for the whole run, quiet from the start. A monitor keeps
    // its figures in a settings file in the data folder, written on its own
    // queue after each line: the folder is removed only once that queue is
    // idle (an expression filter that fails logs a line each time).
    const auto quiet = std::make_shared<bench::QuietServices>();
    MeasurementServices::install(quiet);
    if (argc > 1 && std::string(argv[1]) == "filters") {
        reportOrdinaryFilters();
        return 0;
    }
    char folder[] = "/tmp/bench-audiences-XXXXXX";
    if (::mkdtemp(folder) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    ::setenv("XDG_DATA_HOME", folder, 1);
    ::setenv("XDG_CONFIG_HOME", folder, 1);
    // Only the loads of distinct expressions.
    if (argc > 1 && std::string(argv[1]) == "loads") {
        {
            auto config = MSRPersistedConfig::create(kMSRPersistedConfigSuiteName, platform::systemSchedulingClock());
            auto database = MSRDatabase::initWithDatabaseName(kMSRDatabaseFileName, config);
            if (!database) {
                std::fprintf(stderr, "cannot open the database: %s\n", database.error().what());
                return 1;
            }
            std::printf("A configuration of distinct ordinary expressions, loaded (program and helpers):\n");
            for (const int audienceCount : {10, 100, 500}) {
                reportDistinctLoad(**database, quiet, audienceCount);
            }
        }
        quiet->monitor().waitUntilIdle();
        std::filesystem::remove_all(folder);
        return 0;
    }
    {
        auto config = MSRPersistedConfig::create(kMSRPersistedConfigSuiteName, platform::systemSchedulingClock());
        auto database = MSRDatabase::initWithDatabaseName(kMSRDatabaseFileName, config);
        if (!database) {
            std::fprintf(stderr, "cannot open the database: %s\n", database.error().what());
            return 1;
        }
        MSRAudience audiences(**database);
        std::vector<MSRPBAudience> configuration;
        for (int audienceID = 0; audienceID < 100; ++audienceID) {
            configuration.push_back(audienceOfTenFilters(audienceID));
        }
        if (!(*database)->performTransaction([&] { return audiences.updateAudiences(configuration); })) {
            std::fprintf(stderr, "cannot store the audiences\n");
            return 1;
        }
        const MSRParameters parameters{{"value", MSRValue::initWithInt64(100)},
                                       {"item", MSRValue::initWithString("Red running shoes")}};
        constexpr int kPasses = 20;
        int failed = 0;
        double passProcessor = processorSeconds();
        const double passSeconds = secondsFor([&] {
            for (int pass = 0; pass < kPasses; ++pass) {
                const auto committed = (*database)->performTransaction([&] {
                    return audiences.evaluateFiltersForEventName("level_up", parameters, nullptr, 1'800'000'000 + pass,
                                                                 nullptr);
                });
                failed += committed ? 0 : 1;
            }
        });
        passProcessor = processorSeconds() - passProcessor;
        std::size_t bundled = 0;
        double bundleProcessor = processorSeconds();
        const double bundleSeconds = secondsFor([&] {
            for (int pass = 0; pass < kPasses; ++pass) {
                const auto committed = (*database)->performTransaction([&] {
                    const auto results = audiences.resultsForBundling();
                    bundled += results ? results->size() : 0;
                    return results.has_value();
                });
                failed += committed ? 0 : 1;
            }
        });
        bundleProcessor = processorSeconds() - bundleProcessor;
        std::printf("one pass over 100 audiences of 10 filters: %.2f ms per event, %.2f ms of processor time\n",
                    passSeconds / kPasses * 1e3, passProcessor / kPasses * 1e3);
        std::printf(
            "bundling the results of 100 audiences: %.2f ms per bundle, %.2f ms of processor time (%zu "
            "results)\n",
            bundleSeconds / kPasses * 1e3, bundleProcessor / kPasses * 1e3, bundled / kPasses);
        if (failed != 0) {
            std::fprintf(stderr, "%d transactions failed\n", failed);
            return 1;
        }
        std::printf("\nOrdinary expression filters, one event's pass (program and helpers):\n");
        for (const int filterCount : {10, 1'000, 50'000}) {
            reportOrdinaryPasses(**database, quiet, filterCount);
        }
        std::printf("\nA configuration of distinct ordinary expressions, loaded (program and helpers):\n");
        for (const int audienceCount : {10, 100, 500}) {
            reportDistinctLoad(**database, quiet, audienceCount);
        }
        for (const long distinct : {1'000'000L, 2L, 0L}) {
            reportHostileLoad(**database, quiet, 100, 10, distinct);
            reportHostileLoad(**database, quiet, 500, 100, distinct);
        }
    }
    std::printf("\nRegular-expression filters, 10 filters x 10 events each:\n");
    const std::string many(100000, 'a');
    reportExpression("(a*)\\1\\1X on 500 a", "(a*)\\1\\1X", false, std::string(500, 'a'), 10, 10);
    reportExpression("(a*)\\1\\1X on 500 a, case-sensitive", "(a*)\\1\\1X", true, std::string(500, 'a'), 10, 10);
    reportExpression("(a+)+$ on 30 a and b", "(a+)+$", true, std::string(30, 'a') + "b", 10, 10);
    reportExpression("\\X*+Y on 100,000 a", "\\X*+Y", true, many, 10, 10);
    reportExpression("(?:a x 199 c|a)*z on 100,000 a", "(?:" + std::string(199, 'a') + "c|a)*z", false, many, 10, 10);
    reportExpression("(?:a x 490 c|a)*z on 100,000 a (longest allowed)", "(?:" + std::string(490, 'a') + "c|a)*z",
                     false, many, 10, 10);
    reportExpression("(?:a x 4,990 c|a)*z, case-sensitive, on 100,000 a", "(?:" + std::string(4990, 'a') + "c|a)*z",
                     true, many, 10, 10);
    reportExpression("(?:a x 100)*+z on 100,000 a", "(?:" + std::string(100, 'a') + ")*+z", false, many, 10, 10);
    reportExpression("a x 2,000 and b on 100,000 a", std::string(2000, 'a') + "b", false, many, 10, 10);
    quiet->monitor().waitUntilIdle();
    std::filesystem::remove_all(folder);
    return 0;
}
