#pragma once

#include "kit/measurement/messages/NanoMessage.h"
#include "kit/measurement/support/MSRAudienceRecords.h"
#include "kit/measurement/support/MSRAudienceTimestampsCache.h"
#include "kit/measurement/support/MSREvent.h"
#include "kit/measurement/support/MSRFilterMatching.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Audiences: remote-configured membership rules over the events the app logs
// and the user properties it sets. Per audience the database keeps which
// filters have been evaluated and which are true, as bit words, plus the
// times of dynamic and sequence filters; the results travel with every
// bundle. Worker queue only. No operation opens a transaction: the
// controller's bundling and configuration transactions wrap these calls.
namespace kit::measurement {

class MSRDatabase;

// The event filters of one run of evaluations, read and parsed once per event
// name rather than at every event: while it lives, the stored filters must not
// change (a bundling run keeps one inside its transaction). What it holds is
// the operation's until it is freed.
class MSREventFilterCache {
public:
    MSREventFilterCache();
    ~MSREventFilterCache();
    MSREventFilterCache(const MSREventFilterCache&) = delete;
    MSREventFilterCache& operator=(const MSREventFilterCache&) = delete;

private:
    friend class MSRAudience;
    struct Filters;
    std::map<std::string, std::unique_ptr<Filters>, std::less<>> byName_;
};

// The CPU time several user-property passes share, those of one bundle:
// each pass draws on what the ones before it left. Once it is spent, a pass
// still runs and leaves its filters as they are (9009), as a pass past its
// own time does.
struct MSRSharedPassTime {
    std::chrono::nanoseconds remaining = kFilterPassTime;
};

class MSRAudience {
public:
    // initWithDatabase: `keptExpressionBytes` bounds what each
    // configuration's compiled expressions keep, and `compileTime` what a
    // load may spend compiling them.
    explicit MSRAudience(MSRDatabase& database, std::size_t keptExpressionBytes = kFilterKeptExpressionBytes,
                         std::chrono::nanoseconds compileTime = kFilterCompileTime)
        : database_(database),
          keptExpressionBytes_(keptExpressionBytes),
          compileTime_(compileTime),
          expressions_(std::make_unique<MSRFilterExpressions>(compileTime, keptExpressionBytes)) {}

    // Replaces the stored filters with those of the valid audiences. Too
    // many audiences change nothing and still answer true. The new
    // configuration's expressions are compiled here, together, within its
    // compile time, and kept in place of the last one's; those the time did
    // not reach are saved unchecked and compiled at their first use. An expression the
    // regular-expression helper could not answer about (none could be
    // started, or the quit) does not make its audience invalid: it is saved
    // and checked at its first use.
    bool updateAudiences(const std::vector<MSRPBAudience>& audiences);

    // With a filter cache, the event name's filters are read and parsed only
    // when the cache does not hold them yet.
    bool evaluateFiltersForEvent(const MSREvent& event, const MSREventAggregates* eventAggregates,
                                 MSRAudienceTimestampsCache* audienceTimestampsCache,
                                 MSREventFilterCache* filterCache = nullptr);
    bool evaluateFiltersForEventName(std::string_view eventName, const MSRParameters& eventParameters,
                                     const MSREventAggregates* eventAggregates, double eventTimestamp,
                                     MSRAudienceTimestampsCache* audienceTimestampsCache,
                                     MSREventFilterCache* filterCache = nullptr);
    // Without an evaluation time, the property's set time. With a shared
    // time, the pass takes what is left of it, not a pass's time of its own.
    bool evaluateFiltersForNanoUserProperty(const MSRPBUserAttribute& userProperty,
                                            MSRAudienceTimestampsCache* audienceTimestampsCache,
                                            std::optional<double> evaluationTime,
                                            MSRSharedPassTime* sharedTime = nullptr);
    bool evaluateFiltersForUserProperty(const MSRUserAttribute& userProperty,
                                        MSRAudienceTimestampsCache* audienceTimestampsCache, double evaluationTimestamp,
                                        MSRSharedPassTime* sharedTime = nullptr);

    // The results to bundle; the stored results move current to previous.
    // Nothing when the store fails.
    std::optional<std::vector<MSRPBAudienceLeafFilterResult>> resultsForBundling();
    // At a session start: session-scoped filters become unevaluated again.
    bool clearEvaluationResultsForSessionScopedFilters();
    // Past the stored-results limit, drops results of audiences neither
    // stored nor among `savedAudienceIDs`.
    bool maybeDeleteStaleFilterResults(const std::set<std::int32_t>& savedAudienceIDs);

    // True when the filter's status and result bits are both set.
    static bool isFilterResult(const MSRFilterResult& filterResult, std::int32_t filterID);
    static MSRFilterResult updatedFilterResultWithFilterID(std::int32_t filterID, std::int32_t audienceID,
                                                           const MSRFilterResult& currentFilterResult,
                                                           bool newEvaluationResult,
                                                           const MSRAudienceTimestampsCache& audienceTimestampsCache);

    // Filter IDs at or past this bound are never evaluated: the limit of
    // filters per audience, which bounds IDs, cannot be configured higher.
    static constexpr std::int32_t kFilterIDBound = 100;

private:
    MSRDatabase& database_;
    std::size_t keptExpressionBytes_;
    std::chrono::nanoseconds compileTime_;
    // Those of a configuration stored before this process began are
    // compiled as its filters are first evaluated.
    std::unique_ptr<MSRFilterExpressions> expressions_;
    // The filter (audience and filter ID) each event's and each user
    // property's last pass did not reach: the next pass begins there, so
    // that passes that run out of time reach every filter in turn.
    using FilterPlace = std::pair<std::int32_t, std::int32_t>;
    std::map<std::string, FilterPlace, std::less<>> eventPassResume_;
    std::map<std::string, FilterPlace, std::less<>> propertyPassResume_;
};

}  // namespace kit::measurement
