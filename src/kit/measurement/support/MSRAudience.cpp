#include "kit/measurement/support/MSRAudience.h"

#include "AudienceLines.h"
#include "MSRRegexTestHooks.h"
#include "kit/measurement/messages/NanoMessageAccess.h"
#include "kit/measurement/support/MSRDatabase.h"
#include "kit/measurement/support/MSRFilterMatching.h"
#include "kit/measurement/support/MSRMonitor.h"
#include "kit/measurement/support/MSRThreadCPUClock.h"
#include "kit/measurement/support/MSRUtilities.h"
#include "kit/measurement/support/MeasurementErrors.h"
#include "kit/measurement/support/MeasurementServices.h"
#include "platform/concurrency/WorkStop.h"

#include <algorithm>
#include <iterator>
#include <chrono>
#include <map>

namespace kit::measurement {

namespace {

// Slots of the messages read here.
constexpr int kAudienceID = 0;
constexpr int kAudiencePropertyFilters = 1;
constexpr int kAudienceEventFilters = 2;
constexpr int kEventFilterID = 0;
constexpr int kEventFilterName = 1;
constexpr int kEventFilterParameters = 2;
constexpr int kEventFilterCount = 4;
constexpr int kEventFilterDynamic = 5;
constexpr int kEventFilterSequence = 6;
constexpr int kEventFilterSessionScoped = 7;
constexpr int kPropertyFilterID = 0;
constexpr int kPropertyFilterName = 1;
constexpr int kPropertyFilterFilter = 2;
constexpr int kPropertyFilterDynamic = 3;
constexpr int kPropertyFilterSequence = 4;
constexpr int kPropertyFilterSessionScoped = 5;
constexpr int kFilterString = 0;
constexpr int kFilterNumber = 1;
constexpr int kFilterParameterName = 3;
constexpr int kStringMatchType = 0;
constexpr int kStringExpression = 1;
constexpr int kStringCaseSensitive = 2;
constexpr int kNumberFloat = 1;
constexpr int kResultStatus = 0;
constexpr int kResultResults = 1;
constexpr int kResultDynamic = 2;
constexpr int kResultSequence = 3;
constexpr int kSequenceTimestamps = 1;
constexpr int kLeafAudienceID = 0;
constexpr int kLeafCurrent = 1;
constexpr int kLeafPrevious = 2;
constexpr int kLeafNewAudience = 3;
constexpr int kUserAttributeSetTime = 0;
constexpr int kUserAttributeName = 1;
constexpr int kUserAttributeString = 2;
constexpr int kUserAttributeInt = 3;
constexpr int kUserAttributeDouble = 5;

using Words = std::vector<std::uint64_t>;

std::string describe(const NanoBytes& bytes) { return std::to_string(bytes.size()) + " bytes"; }

bool isSet(const NanoMessage& message, int slot) {
    return NanoMessageHasField(message, slot) && NanoMessageGetBool(message, slot);
}

// A repeated field's elements; none when the slot is not a list.
template <class Element>
std::vector<Element> list(const NanoMessage& message, int slot) {
    return NanoMessageGetArray<Element>(message, slot).value_or(std::vector<Element>{});
}

Words words(const MSRPBResultData& data, int slot) { return list<std::uint64_t>(data, slot); }

std::optional<MSRPBResultData> decodeResult(const NanoBytes& bytes) {
    if (bytes.empty()) {
        return std::nullopt;
    }
    return MSRPBResultData::initWithBuffer(bytes);
}

NanoBytes encode(const NanoMessage& message) { return message.protoBuffer().value_or(NanoBytes{}); }

bool validFilterID(std::int32_t filterID) { return filterID >= 0 && filterID < MSRAudience::kFilterIDBound; }

// Of a non-empty result: its filter's status and result bits both set. A
// result missing either word list logs, naming `stored`'s current data.
bool resultBitIsSet(const Words& status, const Words& results, std::int32_t filterID, const MSRFilterResult& stored) {
    if (status.empty() || results.empty()) {
        audience_lines::log(audience_lines::kAudienceFilterResultNonNilMissing, stored.audienceID(),
                            describe(stored.currentResults()));
        return false;
    }
    if (filterID < 0) {
        return false;
    }
    const auto word = static_cast<std::size_t>(filterID / 64);
    const std::uint64_t bit = std::uint64_t{1} << (filterID % 64);
    if (word >= status.size() || word >= results.size()) {
        return false;
    }
    return (status[word] & bit) != 0 && (results[word] & bit) != 0;
}

// Marks the filter evaluated with `value`, both word lists padded to its word.
void setResultBit(Words& status, Words& results, std::int32_t filterID, bool value) {
    const auto word = static_cast<std::size_t>(std::max(filterID, 0) / 64);
    const std::uint64_t bit = std::uint64_t{1} << (std::max(filterID, 0) % 64);
    if (status.size() <= word) {
        status.resize(word + 1, 0);
    }
    if (results.size() <= word) {
        results.resize(word + 1, 0);
    }
    status[word] |= bit;
    if (value) {
        results[word] |= bit;
    } else {
        results[word] &= ~bit;
    }
}

// `data` with the words and the cache's times for the audience, encoded.
NanoBytes encodeResult(MSRPBResultData& data, const Words& status, const Words& results, std::int32_t audienceID,
                       const MSRAudienceTimestampsCache& cache) {
    NanoMessageSetArray(data, kResultStatus, status);
    NanoMessageSetArray(data, kResultResults, results);
    NanoMessageSetArray(data, kResultDynamic, cache.dynamicTimestampsForAudienceID(audienceID));
    if (const MSRSequenceTimestampsCache* sequence = cache.sequenceTimestampsForAudienceID(audienceID)) {
        NanoMessageSetArray(data, kResultSequence, sequence->sequenceFilterResultTimestamps());
    }
    return encode(data);
}

// --- Validation of one audience

// The expressions of one load, and whether the helper could not answer in
// it: an expression it could not check is saved unchecked, and checked at
// its first use.
struct LoadExpressions {
    MSRFilterExpressions& kept;
    bool helperUnanswered = false;
    // Where set, validation checks no filter's values (those checks log
    // what they find) and gathers the regular expressions it meets here,
    // each with its case flag, instead of checking them.
    std::vector<std::pair<std::string, bool>>* gathered = nullptr;
};

// A string filter's regular expression, with its case flag, gathered.
void gather(const MSRPBFilter& filter, std::vector<std::pair<std::string, bool>>& expressions) {
    const auto text = NanoMessageGetMessage<MSRPBStringFilter>(filter, kFilterString);
    if (!text || NanoMessageGetInt32(*text, kStringMatchType) != MSRMatchRegexp) {
        return;
    }
    if (auto expression = NanoMessageGetString(*text, kStringExpression)) {
        expressions.emplace_back(std::move(*expression), NanoMessageHasField(*text, kStringCaseSensitive) &&
                                                             NanoMessageGetBool(*text, kStringCaseSensitive));
    }
}

std::optional<platform::Error> validateFilter(const MSRPBFilter& filter, LoadExpressions& expressions,
                                              MSRErrorCode code, const char* missingOneOf, const char* invalidNumber,
                                              const char* invalidString) {
    const bool hasString = NanoMessageHasField(filter, kFilterString);
    const bool hasNumber = NanoMessageHasField(filter, kFilterNumber);
    if (hasString == hasNumber) {
        return msr_errorWithCode(code, missingOneOf);
    }
    if (expressions.gathered != nullptr) {
        if (hasString) {
            gather(filter, *expressions.gathered);
        }
        return std::nullopt;
    }
    if (hasNumber) {
        const auto number = NanoMessageGetMessage<MSRPBNumberFilter>(filter, kFilterNumber);
        if (!number || !MSRIsValidNumberFilter(*number)) {
            return msr_errorWithCode(code, invalidNumber);
        }
    } else {
        const auto text = NanoMessageGetMessage<MSRPBStringFilter>(filter, kFilterString);
        if (!text || MSRCheckStringFilter(*text, &expressions.kept, &expressions.helperUnanswered) ==
                         MSRStringFilterCheck::invalid) {
            return msr_errorWithCode(code, invalidString);
        }
    }
    return std::nullopt;
}

std::optional<platform::Error> validateFilterID(const NanoMessage& filter, int slot, MSRErrorCode code,
                                                std::set<std::int32_t>& filterIDs, int maxFilters, const char* missing,
                                                const char* outOfRange, const char* duplicate) {
    if (!NanoMessageHasField(filter, slot)) {
        return msr_errorWithCode(code, missing);
    }
    const std::int32_t filterID = NanoMessageGetInt32(filter, slot);
    if (filterID < 0 || filterID >= maxFilters) {
        return msr_errorWithCode(code, outOfRange);
    }
    if (!filterIDs.insert(filterID).second) {
        return msr_errorWithCode(code, duplicate);
    }
    return std::nullopt;
}

std::optional<platform::Error> validateEventFilter(const MSRPBEventFilter& filter, std::set<std::int32_t>& filterIDs,
                                                   const MSRRemoteConfigLimits& limits, LoadExpressions& expressions) {
    constexpr auto code = MSRErrorCode::invalidEventFilter;
    if (NanoMessageGetString(filter, kEventFilterName).value_or("").empty()) {
        return msr_errorWithCode(code, "Event filter missing event name");
    }
    if (auto error = validateFilterID(filter, kEventFilterID, code, filterIDs, limits.maxFiltersPerAudience,
                                      "Missing event filter ID", "Event filter ID is out of range",
                                      "Duplicate event filter ID")) {
        return error;
    }
    if (const auto count = NanoMessageGetMessage<MSRPBNumberFilter>(filter, kEventFilterCount)) {
        if (isSet(*count, kNumberFloat)) {
            return msr_errorWithCode(code, "Event filter has float event count filter");
        }
        if (expressions.gathered == nullptr && !MSRIsValidNumberFilter(*count)) {
            return msr_errorWithCode(code, "Event filter has invalid event count filter");
        }
    }
    const auto parameters = list<MSRPBFilter>(filter, kEventFilterParameters);
    if (static_cast<long long>(parameters.size()) > limits.maxParametersPerFilter) {
        return msr_errorWithCode(code, "Event filter parameters filters count out of range");
    }
    for (const MSRPBFilter& parameter : parameters) {
        if (NanoMessageGetString(parameter, kFilterParameterName).value_or("").empty()) {
            return msr_errorWithCode(code, "Event filter missing parameter name");
        }
        if (auto error = validateFilter(
                parameter, expressions, code, "Event filter must have exactly one of number or string filter",
                "Event filter has invalid number filter", "Event filter has invalid string filter")) {
            return error;
        }
    }
    return std::nullopt;
}

std::optional<platform::Error> validatePropertyFilter(const MSRPBPropertyFilter& filter,
                                                      std::set<std::int32_t>& filterIDs,
                                                      const MSRRemoteConfigLimits& limits,
                                                      LoadExpressions& expressions) {
    constexpr auto code = MSRErrorCode::invalidPropertyFilter;
    if (NanoMessageGetString(filter, kPropertyFilterName).value_or("").empty()) {
        return msr_errorWithCode(code, "Property filter missing property name");
    }
    if (auto error = validateFilterID(filter, kPropertyFilterID, code, filterIDs, limits.maxFiltersPerAudience,
                                      "Missing property filter ID", "Property filter ID is out of range",
                                      "Duplicate property filter ID")) {
        return error;
    }
    const auto inner = NanoMessageGetMessage<MSRPBFilter>(filter, kPropertyFilterFilter);
    if (!inner) {
        return msr_errorWithCode(code, "Property filter has no filter");
    }
    return validateFilter(*inner, expressions, code, "Property filter must have exactly one of number or string filter",
                          "Property filter has invalid number filter", "Property filter has invalid string filter");
}

std::optional<platform::Error> validateAudience(const MSRPBAudience& audience,
                                                const std::set<std::int32_t>& savedAudienceIDs,
                                                const MSRRemoteConfigLimits& limits, LoadExpressions& expressions) {
    constexpr auto code = MSRErrorCode::invalidAudience;
    if (!NanoMessageHasField(audience, kAudienceID)) {
        return msr_errorWithCode(code, "Missing audience ID");
    }
    const std::int32_t audienceID = NanoMessageGetInt32(audience, kAudienceID);
    if (audienceID < 0) {
        return msr_errorWithCode(code, "Audience ID is negative");
    }
    if (savedAudienceIDs.contains(audienceID)) {
        return msr_errorWithCode(code, "Duplicate audience ID");
    }
    const auto eventFilters = list<MSRPBEventFilter>(audience, kAudienceEventFilters);
    const auto propertyFilters = list<MSRPBPropertyFilter>(audience, kAudiencePropertyFilters);
    if (eventFilters.empty() && propertyFilters.empty()) {
        return msr_errorWithCode(code, "Audience missing filters arrays");
    }
    const auto filterCount = static_cast<long long>(eventFilters.size() + propertyFilters.size());
    if (filterCount < 1 || filterCount > limits.maxFiltersPerAudience) {
        return msr_errorWithCode(code, "Audience filter count out of range");
    }
    std::set<std::int32_t> filterIDs;
    for (const MSRPBEventFilter& filter : eventFilters) {
        if (auto error = validateEventFilter(filter, filterIDs, limits, expressions)) {
            return error;
        }
    }
    for (const MSRPBPropertyFilter& filter : propertyFilters) {
        if (auto error = validatePropertyFilter(filter, filterIDs, limits, expressions)) {
            return error;
        }
    }
    return std::nullopt;
}

// The regular expressions of the audiences that pass validation's checks
// but those of their filters' values, each with its case flag, in the
// order validation meets them (repeats included). An audience whose ID one
// before it that passed had is left out: it is saved only where that one
// is refused, and validation then compiles its expressions as it meets
// them.
std::vector<std::pair<std::string, bool>> expressionsOf(const std::vector<MSRPBAudience>& audiences,
                                                        const MSRRemoteConfigLimits& limits,
                                                        MSRFilterExpressions& kept) {
    std::vector<std::pair<std::string, bool>> expressions;
    std::set<std::int32_t> passedIDs;
    for (const MSRPBAudience& audience : audiences) {
        std::vector<std::pair<std::string, bool>> own;
        LoadExpressions gathering{kept, false, &own};
        if (validateAudience(audience, passedIDs, limits, gathering)) {
            continue;
        }
        passedIDs.insert(NanoMessageGetInt32(audience, kAudienceID));
        std::move(own.begin(), own.end(), std::back_inserter(expressions));
    }
    return expressions;
}

std::string translated(const MSRNameMap& map, const std::string& name) {
    const auto found = map.find(name);
    return found == map.end() ? name : found->second;
}

// --- Outcomes

std::optional<bool> eventFilterOutcome(const MSRPBEventFilter& filter, const MSREventFilter& stored,
                                       std::string_view eventName, const MSRParameters& parameters,
                                       const MSREventAggregates* aggregates, MSRFilterTime& time) {
    if (eventName.empty()) {
        audience_lines::log(audience_lines::kEventNameNilAudienceFilterNot);
        return std::nullopt;
    }
    const auto filterName = NanoMessageGetString(filter, kEventFilterName);
    if (!filterName || *filterName != eventName) {
        audience_lines::log(audience_lines::kEventFilterNameDoesNotMatch, std::string(eventName));
        return std::nullopt;
    }
    const auto count = NanoMessageGetMessage<MSRPBNumberFilter>(filter, kEventFilterCount);
    const auto parameterFilters = list<MSRPBFilter>(filter, kEventFilterParameters);
    if (count) {
        if (aggregates == nullptr || aggregates->name() != eventName) {
            audience_lines::log(audience_lines::kEventAggregatesNameDoesNotMatch, std::string(eventName));
            return std::nullopt;
        }
        const std::int64_t eventCount =
            stored.isSessionScoped() ? aggregates->currentSessionCount() : aggregates->lifetimeCount();
        const auto outcome = MSRCompareInt64(*count, eventCount);
        if (outcome != true) {
            return outcome;
        }
    }
    for (const MSRPBFilter& parameterFilter : parameterFilters) {
        const auto parameterName = NanoMessageGetString(parameterFilter, kFilterParameterName);
        if (!parameterName) {
            audience_lines::log(audience_lines::kEventFilterDoesNotParameterName);
            return std::nullopt;
        }
        const auto parameter = parameters.find(*parameterName);
        if (parameter == parameters.end()) {
            audience_lines::log(audience_lines::kEventDoesNotParameterRequiredFilter, *parameterName);
            return std::nullopt;
        }
        if (parameter->second.isString() && !NanoMessageHasField(parameterFilter, kFilterString)) {
            audience_lines::log(audience_lines::kEventParamStringFilterDoesNot, std::string(eventName), *parameterName,
                                stored.filterID());
            return std::nullopt;
        }
        const auto outcome = MSRFilterOutcome(parameterFilter, parameter->second, &time);
        if (outcome != true) {
            return outcome;
        }
    }
    return true;
}

std::optional<bool> propertyFilterOutcome(const MSRPBPropertyFilter& filter, const MSRUserAttribute& property,
                                          MSRFilterTime& time) {
    const auto filterName = NanoMessageGetString(filter, kPropertyFilterName);
    if (!filterName || *filterName != property.name()) {
        audience_lines::log(audience_lines::kUserPropertyNameDoesNotMatch, property.name());
        return std::nullopt;
    }
    const auto inner = NanoMessageGetMessage<MSRPBFilter>(filter, kPropertyFilterFilter);
    if (!inner) {
        audience_lines::log(audience_lines::kPropertyFilterDoesNotFilterAudience);
        return std::nullopt;
    }
    if (property.value().isArray()) {
        audience_lines::log(audience_lines::kUnknownUserPropertyTypeAudienceFilter, property.name());
        return std::nullopt;
    }
    return MSRFilterOutcome(*inner, property.value(), &time);
}

// --- One evaluation pass: each audience's result is read once, updated in
// memory and all are saved together at the end.

// What a pass logs when reading a result, meeting corrupt filter data and saving.
struct PassLines {
    const log_lines::Line* read;
    const log_lines::Line* corrupt;
    const log_lines::Line* save;
};

constexpr PassLines kEventPassLines{&audience_lines::kEventFilterResultUnreadable, &audience_lines::kEventFilterCorrupt,
                                    &audience_lines::kEventFilterResultUnsaved};
constexpr PassLines kPropertyPassLines{&audience_lines::kPropertyFilterResultUnreadable,
                                       &audience_lines::kPropertyFilterCorrupt,
                                       &audience_lines::kPropertyFilterResultUnsaved};

// The CPU time of a whole pass, from before its filters are read to its
// last filter, the regular-expression helper's included: the filters'
// expressions draw on what is left, and once it is
// spent the filters left are not evaluated. Its saving is not cut short.
class PassClock {
public:
    // `time`: the pass's own, or what is left of the time it shares with
    // others; when nothing is left the clock is not read at all.
    explicit PassClock(std::chrono::nanoseconds time = kFilterPassTime)
        : time_(time),
          started_(time > std::chrono::nanoseconds(0) ? MSRThreadCPUTime() : std::chrono::nanoseconds(0)),
          lastReading_(std::chrono::steady_clock::now()) {}

    // Whether the pass's time is spent. The CPU clock costs a system call,
    // dear beside one filter, so it is read only once half a millisecond
    // has passed by the steady clock (a thread cannot spend more CPU time
    // than passes); a clock a test set is read every time.
    bool spent(MSRFilterTime& time) {
        if (time.remaining > std::chrono::nanoseconds(0) &&
            (MSRThreadCPUClockIsSet() || std::chrono::steady_clock::now() - lastReading_ >= kReadingInterval)) {
            read(time);
        }
        return time.remaining <= std::chrono::nanoseconds(0);
    }

    // What the pass left of its time, read now: for the passes sharing it.
    std::chrono::nanoseconds left(MSRFilterTime& time) {
        if (time.remaining > std::chrono::nanoseconds(0)) {
            read(time);
        }
        return std::max(time.remaining, std::chrono::nanoseconds(0));
    }

private:
    void read(MSRFilterTime& time) {
        lastReading_ = std::chrono::steady_clock::now();
        time.remaining = std::min(time.remaining, time_ - (MSRThreadCPUTime() - started_) - time.helperTime);
    }

    static constexpr std::chrono::microseconds kReadingInterval{500};
    std::chrono::nanoseconds time_;
    std::chrono::nanoseconds started_;
    std::chrono::steady_clock::time_point lastReading_;
};

// How many filters' matches one request of a pass holds at most.
constexpr std::size_t kPassBatchFilters = 4096;

// One audience's result as a pass holds it: decoded once when the pass
// first meets the audience, its bits updated in memory, encoded once when
// the pass saves. Encoding after every filter, as each update on its own
// would, made a pass of 500 audiences of 100 filters cost seconds.
struct PassResult {
    MSRFilterResult stored;
    MSRPBResultData data;
    Words status;
    Words results;
    bool updated = false;
};

// `outcome` decides a parsed filter (nothing leaves its bits alone);
// `storedValue(filter, outcome, wasTrue)` is what its result bit becomes.
// Once `clock` finds the pass's time spent, the filters left are not
// decided: a bound that stopped before them knows nothing of them, so their
// bits and times stay as they are, and the pass names how many in one line.
// `parsed`, when given, holds each filter's message already parsed (nothing
// for one that does not parse). The quit ends the pass before its next
// filter, with nothing saved and false: the bundling run it is part of goes
// back, and the next launch evaluates it whole. A search the quit stops
// decides nothing, so its result bit stays as it was.
// `resume`: the filter the last pass of the subject did not reach, where
// this one begins (going round to the filters before it), and afterwards
// the first this one did not reach, if any. A filter's outcome does not
// hang on the order: each decides its own bit.
template <class Message, class Filter, class Outcome, class StoredValue>
bool evaluatePass(MSRDatabase& database, MSRAudienceTimestampsCache* givenCache, const std::vector<Filter>& filters,
                  const std::string& subject, double timestamp, const PassLines& lines, PassClock& clock,
                  MSRFilterTime& time, const Outcome& outcome, const StoredValue& storedValue,
                  std::optional<std::pair<std::int32_t, std::int32_t>>& resume,
                  const std::vector<std::optional<Message>>* parsed = nullptr) {
    MSRAudienceTimestampsCache ownCache;
    MSRAudienceTimestampsCache& cache = givenCache ? *givenCache : ownCache;
    std::map<std::int32_t, PassResult> results;
    std::vector<std::int32_t> updatedAudiences;
    const std::size_t count = filters.size();
    std::size_t begin = 0;
    if (resume) {
        const auto place = std::find_if(filters.begin(), filters.end(), [&](const Filter& filter) {
            return filter.audienceID() == resume->first && filter.filterID() == resume->second;
        });
        begin = place == filters.end() ? 0 : static_cast<std::size_t>(place - filters.begin());
    }
    // Filters the pass's time did not reach: undecided, so their bits and
    // times stay as they are, and the next pass begins at the first of them.
    std::size_t left = 0;
    std::optional<std::size_t> firstLeft;
    const auto leave = [&](std::size_t index) {
        ++left;
        const std::size_t step = (index + count - begin) % count;
        if (!firstLeft || step < *firstLeft) {
            firstLeft = step;
        }
    };
    // The pass's expression matches go to the helper together: each filter
    // that asks one waits for the round's batch, and is decided again
    // with its answers once they come.
    MSRFilterBatch batch;
    time.batch = &batch;
    struct BatchInUse {
        MSRFilterTime& time;
        ~BatchInUse() { time.batch = nullptr; }
    } inUse{time};
    enum class Step { decided, waiting, failed };
    // `answered`: decided again once its matches were answered, on what they
    // spent, so not cut off for the pass's time spent meanwhile.
    // A waiting filter keeps its message, parsed once, for the next round.
    std::optional<Message> ownMessage;
    const auto decide = [&](std::size_t index, bool answered) {
        const Filter& filter = filters[index];
        const std::int32_t audienceID = filter.audienceID();
        if (!validFilterID(filter.filterID())) {
            return Step::decided;
        }
        auto known = results.find(audienceID);
        if (known == results.end()) {
            auto stored = database.filterResultForAudienceID(audienceID);
            if (!stored) {
                audience_lines::log(*lines.read, subject, stored.error());
                return Step::failed;
            }
            PassResult read{stored->value_or(MSRFilterResult(audienceID, NanoBytes{}, NanoBytes{})), {}, {}, {}};
            read.data = decodeResult(read.stored.currentResults()).value_or(MSRPBResultData{});
            read.status = words(read.data, kResultStatus);
            read.results = words(read.data, kResultResults);
            known = results.emplace(audienceID, std::move(read)).first;
        }
        PassResult& current = known->second;
        // Once updated, the result is no longer empty and has both words.
        const bool wasTrue = (current.updated || !current.stored.currentResults().empty()) &&
                             resultBitIsSet(current.status, current.results, filter.filterID(), current.stored);
        if (wasTrue && !filter.isDynamic() && !filter.isSequence() && !filter.isSessionScoped()) {
            return Step::decided;
        }
        if (!answered && clock.spent(time)) {
            leave(index);
            return Step::decided;
        }
        if (parsed == nullptr && !answered) {
            ownMessage.reset();
            if (!filter.data().empty()) {
                ownMessage = Message::initWithBuffer(filter.data());
            }
        }
        const std::optional<Message>& message = parsed != nullptr ? (*parsed)[index] : ownMessage;
        if (!message) {
            audience_lines::log(*lines.corrupt, subject, filter.filterID(), audienceID);
            return Step::decided;
        }
        batch.beginFilter(index);
        const std::optional<bool> decided = outcome(*message, filter);
        if (batch.waiting()) {
            return Step::waiting;
        }
        if (batch.passSpent()) {
            // Not run for the pass's time: as a filter left once it is spent.
            leave(index);
            return Step::decided;
        }
        if (!decided) {
            return Step::decided;
        }
        // Only the first call for an audience fills the cache, and it comes
        // before the audience's first update, so the stored data it reads is
        // the current data.
        cache.populateCachedTimestamps(current.data, audienceID);
        if (*decided) {
            cache.addEvaluationTimestamp(timestamp, filter);
        }
        setResultBit(current.status, current.results, filter.filterID(), storedValue(filter, *decided, wasTrue));
        if (!current.updated) {
            current.updated = true;
            updatedAudiences.push_back(audienceID);
        }
        return Step::decided;
    };
    std::vector<std::size_t> waiting;
    std::vector<std::optional<Message>> waitingMessages;
    // A filter with more than one expression asks its next match once the
    // one before is answered: each round sends what its filters asked.
    const auto settle = [&] {
        while (!waiting.empty()) {
            if (platform::stopRequested()) {
                return false;
            }
            clock.spent(time);
            if (!batch.send(time)) {
                return false;
            }
            std::vector<std::size_t> again;
            std::vector<std::optional<Message>> againMessages;
            for (std::size_t at = 0; at < waiting.size(); ++at) {
                if (platform::stopRequested()) {
                    return false;
                }
                if (parsed == nullptr) {
                    ownMessage = std::move(waitingMessages[at]);
                }
                const Step step = decide(waiting[at], true);
                if (step == Step::failed) {
                    return false;
                }
                if (step == Step::waiting) {
                    again.push_back(waiting[at]);
                    if (parsed == nullptr) {
                        againMessages.push_back(std::move(ownMessage));
                    }
                }
            }
            waiting = std::move(again);
            waitingMessages = std::move(againMessages);
        }
        return true;
    };
    for (std::size_t at = 0; at < count; ++at) {
        if (platform::stopRequested()) {
            return false;
        }
        const std::size_t index = (begin + at) % count;
        const Step step = decide(index, false);
        if (step == Step::failed) {
            return false;
        }
        if (step == Step::waiting) {
            waiting.push_back(index);
            if (parsed == nullptr) {
                waitingMessages.push_back(std::move(ownMessage));
            }
            // Sent in parts, so that a pass whose time runs out has decided
            // the filters it reached, as matching in the program would.
            if (waiting.size() >= kPassBatchFilters && !settle()) {
                return false;
            }
        }
    }
    if (!settle()) {
        return false;
    }
    if (left != 0) {
        audience_lines::log(audience_lines::kAudiencePassCutOff, subject, static_cast<long long>(left));
    }
    // Kept once the pass's results are: a pass not saved is done again.
    std::optional<std::pair<std::int32_t, std::int32_t>> next;
    if (firstLeft) {
        const Filter& first = filters[(begin + *firstLeft) % count];
        next.emplace(first.audienceID(), first.filterID());
    }
    if (updatedAudiences.empty()) {
        resume = next;
        return true;
    }
    // The cache's times for an audience change only just before one of its
    // updates, so those it holds now are those of its last update.
    std::vector<MSRFilterResult> updated;
    updated.reserve(updatedAudiences.size());
    for (std::int32_t audienceID : updatedAudiences) {
        PassResult& result = results.at(audienceID);
        updated.push_back(MSRFilterResult(audienceID,
                                          encodeResult(result.data, result.status, result.results, audienceID, cache),
                                          result.stored.previousResults()));
    }
    if (auto saved = database.updateFilterResults(updated); !saved) {
        audience_lines::log(*lines.save, subject, saved.error());
        return false;
    }
    resume = next;
    return true;
}

}  // namespace

// --- Configuration

bool MSRAudience::updateAudiences(const std::vector<MSRPBAudience>& audiences) {
    const MSRRemoteConfigLimits limits = MeasurementServices::current().remoteConfig();
    if (static_cast<long long>(audiences.size()) > limits.maxAudienceCount) {
        audience_lines::log(audience_lines::kConfigurationContainsTooManyAudiencesAudiences,
                            static_cast<long long>(audiences.size()));
        return true;
    }
    std::set<std::int32_t> savedAudienceIDs;
    std::vector<MSREventFilter> eventFilters;
    std::vector<MSRPropertyFilter> propertyFilters;
    auto expressions = std::make_unique<MSRFilterExpressions>(compileTime_, keptExpressionBytes_);
    // Compiled together before validation meets them one by one: one
    // request for them all, where one each cost more than the compile.
    expressions->compileTogether(expressionsOf(audiences, limits, *expressions));
    LoadExpressions load{*expressions};
    for (const MSRPBAudience& audience : audiences) {
        if (auto error = validateAudience(audience, savedAudienceIDs, limits, load)) {
            audience_lines::log(audience_lines::kAudienceDefinitionInvalidAudienceNotSaved,
                                NanoMessageGetInt32(audience, kAudienceID), *error);
            continue;
        }
        const std::int32_t audienceID = NanoMessageGetInt32(audience, kAudienceID);
        savedAudienceIDs.insert(audienceID);
        for (MSRPBEventFilter filter : list<MSRPBEventFilter>(audience, kAudienceEventFilters)) {
            const std::string eventName =
                translated(MSRInternalEventNameMap(), *NanoMessageGetString(filter, kEventFilterName));
            NanoMessageSetString(filter, kEventFilterName, eventName);
            auto parameters = list<MSRPBFilter>(filter, kEventFilterParameters);
            for (MSRPBFilter& parameter : parameters) {
                NanoMessageSetString(
                    parameter, kFilterParameterName,
                    translated(MSRInternalParameterNameMap(), *NanoMessageGetString(parameter, kFilterParameterName)));
            }
            NanoMessageSetArray(filter, kEventFilterParameters, parameters);
            eventFilters.push_back(MSREventFilter(audienceID, NanoMessageGetInt32(filter, kEventFilterID), eventName,
                                                  encode(filter), isSet(filter, kEventFilterSessionScoped),
                                                  isSet(filter, kEventFilterDynamic),
                                                  isSet(filter, kEventFilterSequence)));
        }
        for (MSRPBPropertyFilter filter : list<MSRPBPropertyFilter>(audience, kAudiencePropertyFilters)) {
            const std::string propertyName =
                translated(MSRInternalUserPropertyNameMap(), *NanoMessageGetString(filter, kPropertyFilterName));
            NanoMessageSetString(filter, kPropertyFilterName, propertyName);
            propertyFilters.push_back(
                MSRPropertyFilter(audienceID, NanoMessageGetInt32(filter, kPropertyFilterID), propertyName,
                                  encode(filter), isSet(filter, kPropertyFilterSessionScoped),
                                  isSet(filter, kPropertyFilterDynamic), isSet(filter, kPropertyFilterSequence)));
        }
    }
    if (!maybeDeleteStaleFilterResults(savedAudienceIDs)) {
        return false;
    }
    if (auto deleted = database_.deleteAllEventFilters(); !deleted) {
        audience_lines::log(audience_lines::kUnableDeleteExistingAudienceEventFilters, deleted.error());
        return false;
    }
    if (auto deleted = database_.deleteAllPropertyFilters(); !deleted) {
        audience_lines::log(audience_lines::kUnableDeleteExistingAudienceUserProperty, deleted.error());
        return false;
    }
    if (!eventFilters.empty()) {
        if (auto saved = database_.updateEventFilters(eventFilters); !saved) {
            audience_lines::log(audience_lines::kUnableSaveAudienceEventFiltersAudiences, saved.error());
            return false;
        }
    }
    if (!propertyFilters.empty()) {
        if (auto saved = database_.updatePropertyFilters(propertyFilters); !saved) {
            audience_lines::log(audience_lines::kUnableSaveAudienceUserPropertyFilters, saved.error());
            return false;
        }
    }
    expressions_ = std::move(expressions);
    expressions_->endLoad();
    return true;
}

bool MSRAudience::maybeDeleteStaleFilterResults(const std::set<std::int32_t>& savedAudienceIDs) {
    auto results = database_.allFilterResults();
    if (!results) {
        audience_lines::log(audience_lines::kUnableQueryAudienceFilterResultsAudiences, results.error());
        return false;
    }
    const long long maxCount = MeasurementServices::current().remoteConfig().maxFilterResultCount;
    const auto count = static_cast<long long>(results->size());
    if (count <= maxCount) {
        return true;
    }
    audience_lines::log(audience_lines::kTooManyAudienceFilterResultsDeleting, count, maxCount);
    // The stored audience IDs are asked for one result at a time: the filter
    // tables may hold any number of audiences, and only those with a result
    // matter here.
    std::vector<MSRFilterResult> stale;
    for (const auto& [audienceID, result] : *results) {
        if (savedAudienceIDs.contains(audienceID)) {
            continue;
        }
        auto stored = database_.containsAudienceWithID(audienceID);
        if (!stored) {
            audience_lines::log(audience_lines::kUnableQueryCurrentAudienceIDsAudiences, stored.error());
            return false;
        }
        if (!*stored) {
            stale.push_back(result);
        }
    }
    if (stale.empty()) {
        return true;
    }
    if (auto deleted = database_.deleteFilterResults(stale); !deleted) {
        audience_lines::log(audience_lines::kUnableDeleteStaleAudienceFilterResults, deleted.error());
        return false;
    }
    return true;
}

// --- Evaluation

namespace {

std::optional<std::pair<std::int32_t, std::int32_t>> placeFor(
    const std::map<std::string, std::pair<std::int32_t, std::int32_t>, std::less<>>& places, std::string_view name) {
    const auto place = places.find(name);
    return place == places.end() ? std::nullopt : std::optional(place->second);
}

void keepPlace(std::map<std::string, std::pair<std::int32_t, std::int32_t>, std::less<>>& places, std::string_view name,
               const std::optional<std::pair<std::int32_t, std::int32_t>>& place) {
    if (place) {
        places.insert_or_assign(std::string(name), *place);
    } else if (const auto kept = places.find(name); kept != places.end()) {
        places.erase(kept);
    }
}

}  // namespace

struct MSREventFilterCache::Filters {
    std::vector<MSREventFilter> filters;
    std::vector<std::optional<MSRPBEventFilter>> parsed;
};

MSREventFilterCache::MSREventFilterCache() = default;
MSREventFilterCache::~MSREventFilterCache() = default;

bool MSRAudience::evaluateFiltersForEvent(const MSREvent& event, const MSREventAggregates* eventAggregates,
                                          MSRAudienceTimestampsCache* audienceTimestampsCache,
                                          MSREventFilterCache* filterCache) {
    return evaluateFiltersForEventName(event.name(), event.parameters(), eventAggregates, event.timestamp(),
                                       audienceTimestampsCache, filterCache);
}

bool MSRAudience::evaluateFiltersForEventName(std::string_view eventName, const MSRParameters& eventParameters,
                                              const MSREventAggregates* eventAggregates, double eventTimestamp,
                                              MSRAudienceTimestampsCache* audienceTimestampsCache,
                                              MSREventFilterCache* filterCache) {
    PassClock clock;
    const MSREventFilterCache::Filters* cached = nullptr;
    std::vector<MSREventFilter> read;
    if (filterCache != nullptr) {
        if (auto known = filterCache->byName_.find(eventName); known != filterCache->byName_.end()) {
            cached = known->second.get();
        }
    }
    if (cached == nullptr) {
        auto filters = database_.eventFiltersForEventName(eventName);
        if (!filters) {
            audience_lines::log(audience_lines::kUnableQueryEventFiltersEventEvent, std::string(eventName),
                                filters.error());
            return false;
        }
        read = std::move(*filters);
    }
    if (cached == nullptr && filterCache != nullptr) {
        // Parsed once for the cache's life: a filter that does not parse is
        // reported at each event, as without the cache.
        auto kept = std::make_unique<MSREventFilterCache::Filters>();
        kept->parsed.reserve(read.size());
        for (const MSREventFilter& filter : read) {
            kept->parsed.push_back(filter.data().empty() ? std::nullopt
                                                         : MSRPBEventFilter::initWithBuffer(filter.data()));
        }
        kept->filters = std::move(read);
        cached = filterCache->byName_.emplace(std::string(eventName), std::move(kept)).first->second.get();
    }
    MSRFilterTime time;
    time.expressions = expressions_.get();
    std::optional<FilterPlace> resume = placeFor(eventPassResume_, eventName);
    const bool evaluated = evaluatePass<MSRPBEventFilter>(
        database_, audienceTimestampsCache, cached != nullptr ? cached->filters : read, std::string(eventName),
        eventTimestamp, kEventPassLines, clock, time,
        [&](const MSRPBEventFilter& message, const MSREventFilter& filter) {
            return eventFilterOutcome(message, filter, eventName, eventParameters, eventAggregates, time);
        },
        // An event never turns a true filter false.
        [](const MSREventFilter&, bool outcome, bool wasTrue) { return outcome || wasTrue; }, resume,
        cached != nullptr ? &cached->parsed : nullptr);
    keepPlace(eventPassResume_, eventName, resume);
    return evaluated;
}

bool MSRAudience::evaluateFiltersForNanoUserProperty(const MSRPBUserAttribute& userProperty,
                                                     MSRAudienceTimestampsCache* audienceTimestampsCache,
                                                     std::optional<double> evaluationTime,
                                                     MSRSharedPassTime* sharedTime) {
    std::optional<MSRValue> value;
    if (const auto text = NanoMessageGetString(userProperty, kUserAttributeString)) {
        value = MSRValue::initWithString(*text);
    } else if (NanoMessageHasField(userProperty, kUserAttributeDouble)) {
        value = MSRValue::initWithDouble(NanoMessageGetDouble(userProperty, kUserAttributeDouble));
    } else if (NanoMessageHasField(userProperty, kUserAttributeInt)) {
        value = MSRValue::initWithInt64(NanoMessageGetInt64(userProperty, kUserAttributeInt));
    }
    const double setTime = static_cast<double>(NanoMessageGetInt64(userProperty, kUserAttributeSetTime)) / 1000.0;
    std::optional<MSRUserAttribute> attribute;
    if (value) {
        attribute = MSRUserAttribute::initWithOrigin(
            "", NanoMessageGetString(userProperty, kUserAttributeName).value_or(""), *value, setTime);
    }
    if (!attribute) {
        audience_lines::log(audience_lines::kCouldNotConvertUserPropertyNano);
        return false;
    }
    return evaluateFiltersForUserProperty(*attribute, audienceTimestampsCache, evaluationTime.value_or(setTime),
                                          sharedTime);
}

bool MSRAudience::evaluateFiltersForUserProperty(const MSRUserAttribute& userProperty,
                                                 MSRAudienceTimestampsCache* audienceTimestampsCache,
                                                 double evaluationTimestamp, MSRSharedPassTime* sharedTime) {
    const std::string& name = userProperty.name();
    MSRFilterTime time;
    time.remaining = sharedTime != nullptr ? sharedTime->remaining : kFilterPassTime;
    time.expressions = expressions_.get();
    PassClock clock(time.remaining);
    auto filters = database_.propertyFiltersForPropertyName(name);
    if (!filters) {
        audience_lines::log(audience_lines::kUnableQueryPropertyFiltersPropertyProperty, name, filters.error());
        return false;
    }
    std::optional<FilterPlace> resume = placeFor(propertyPassResume_, name);
    const bool evaluated = evaluatePass<MSRPBPropertyFilter>(
        database_, audienceTimestampsCache, *filters, name, evaluationTimestamp, kPropertyPassLines, clock, time,
        [&](const MSRPBPropertyFilter& message, const MSRPropertyFilter&) {
            return propertyFilterOutcome(message, userProperty, time);
        },
        // False is kept only by a dynamic filter outside session scope.
        [](const MSRPropertyFilter& filter, bool outcome, bool wasTrue) {
            return outcome || (filter.isDynamic() && !filter.isSessionScoped()) ? outcome : wasTrue;
        },
        resume);
    keepPlace(propertyPassResume_, name, resume);
    if (sharedTime != nullptr) {
        sharedTime->remaining = clock.left(time);
    }
    return evaluated;
}

// --- Result bits

bool MSRAudience::isFilterResult(const MSRFilterResult& filterResult, std::int32_t filterID) {
    if (filterResult.currentResults().empty()) {
        return false;
    }
    const auto data = decodeResult(filterResult.currentResults());
    const Words status = data ? words(*data, kResultStatus) : Words{};
    const Words results = data ? words(*data, kResultResults) : Words{};
    return resultBitIsSet(status, results, filterID, filterResult);
}

MSRFilterResult MSRAudience::updatedFilterResultWithFilterID(
    std::int32_t filterID, std::int32_t audienceID, const MSRFilterResult& currentFilterResult,
    bool newEvaluationResult, const MSRAudienceTimestampsCache& audienceTimestampsCache) {
    MSRPBResultData data = decodeResult(currentFilterResult.currentResults()).value_or(MSRPBResultData{});
    Words status = words(data, kResultStatus);
    Words results = words(data, kResultResults);
    setResultBit(status, results, filterID, newEvaluationResult);
    return MSRFilterResult(audienceID, encodeResult(data, status, results, audienceID, audienceTimestampsCache),
                           currentFilterResult.previousResults());
}

// --- Bundling and sessions

std::optional<std::vector<MSRPBAudienceLeafFilterResult>> MSRAudience::resultsForBundling() {
    auto results = database_.allFilterResults();
    if (!results) {
        audience_lines::log(audience_lines::kUnableQueryAudienceFilterResultsAudience, results.error());
        return std::nullopt;
    }
    std::vector<MSRPBAudienceLeafFilterResult> bundled;
    std::vector<MSRFilterResult> updated;
    for (const auto& [audienceID, result] : *results) {
        auto current = decodeResult(result.currentResults());
        if (!current) {
            audience_lines::log(audience_lines::kCurrentResultDataNilAudienceResult, audienceID);
            continue;
        }
        const Words status = words(*current, kResultStatus);
        if (std::all_of(status.begin(), status.end(), [](std::uint64_t word) { return word == 0; })) {
            audience_lines::log(audience_lines::kCurrentResultStatus0AudienceResult, audienceID);
            continue;
        }
        MSRPBAudienceLeafFilterResult leaf;
        NanoMessageSetInt32(leaf, kLeafAudienceID, audienceID);
        if (result.previousResults().empty()) {
            NanoMessageSetBool(leaf, kLeafNewAudience, true);
        } else {
            NanoMessageSetBool(leaf, kLeafNewAudience, false);
            if (result.previousResults() == result.currentResults()) {
                // Unchanged: only the latest time of the first sequence entry still matters.
                auto sequence = list<MSRPBSequenceFilterResultTimestamp>(*current, kResultSequence);
                if (!sequence.empty()) {
                    auto times = list<std::int64_t>(sequence.front(), kSequenceTimestamps);
                    if (times.size() >= 2) {
                        NanoMessageSetArray(sequence.front(), kSequenceTimestamps, std::vector{times.back()});
                        NanoMessageSetArray(*current, kResultSequence, sequence);
                    }
                }
            } else if (const auto previous = MSRPBResultData::initWithBuffer(result.previousResults())) {
                NanoMessageSetMessage(leaf, kLeafPrevious, *previous);
            }
        }
        NanoMessageSetMessage(leaf, kLeafCurrent, *current);
        bundled.push_back(std::move(leaf));
        updated.push_back(MSRFilterResult(audienceID, encode(*current), result.currentResults()));
    }
    if (!updated.empty()) {
        if (auto saved = database_.updateFilterResults(updated); !saved) {
            audience_lines::log(audience_lines::kUnableSaveUpdatedAudienceFilterResults, saved.error());
            return std::nullopt;
        }
    }
    return bundled;
}

bool MSRAudience::clearEvaluationResultsForSessionScopedFilters() {
    auto results = database_.allFilterResults();
    if (!results) {
        audience_lines::log(audience_lines::kUnableQueryAllFilterResultsSession, results.error());
        return false;
    }
    // Audience by audience with a result: the filter tables may hold any
    // number of session-scoped filters, and only those of an audience with a
    // result, within its words, have anything to clear.
    for (const auto& [audienceID, storedResult] : *results) {
        MSRPBResultData data = decodeResult(storedResult.currentResults()).value_or(MSRPBResultData{});
        Words status = words(data, kResultStatus);
        Words resultWords = words(data, kResultResults);
        const auto filterIDBelow = static_cast<std::int64_t>(std::max(status.size(), resultWords.size())) * 64;
        auto filterIDs = database_.sessionScopedFilterIDs(audienceID, filterIDBelow);
        if (!filterIDs) {
            audience_lines::log(audience_lines::kUnableQueryAllSessionScopedFilters, filterIDs.error());
            return false;
        }
        if (!*filterIDs) {
            continue;
        }
        const std::set<std::int32_t> cleared((*filterIDs)->begin(), (*filterIDs)->end());
        for (std::int32_t filterID : cleared) {
            if (filterID < 0) {
                continue;
            }
            const auto word = static_cast<std::size_t>(filterID / 64);
            const std::uint64_t bit = std::uint64_t{1} << (filterID % 64);
            if (word < status.size()) {
                status[word] &= ~bit;
            }
            if (word < resultWords.size()) {
                resultWords[word] &= ~bit;
            }
        }
        if (std::any_of(status.begin(), status.end(), [](std::uint64_t word) { return word != 0; })) {
            NanoMessageSetArray(data, kResultStatus, status);
            NanoMessageSetArray(data, kResultResults, resultWords);
            auto dynamic = list<MSRPBDynamicFilterResultTimestamp>(data, kResultDynamic);
            std::erase_if(dynamic, [&](const auto& entry) { return cleared.contains(NanoMessageGetInt32(entry, 0)); });
            NanoMessageSetArray(data, kResultDynamic, dynamic);
            auto sequence = list<MSRPBSequenceFilterResultTimestamp>(data, kResultSequence);
            std::erase_if(sequence, [&](const auto& entry) { return cleared.contains(NanoMessageGetInt32(entry, 0)); });
            NanoMessageSetArray(data, kResultSequence, sequence);
            const MSRFilterResult updated = MSRFilterResult(audienceID, encode(data), storedResult.currentResults());
            if (auto saved = database_.updateFilterResults({updated}); !saved) {
                audience_lines::log(audience_lines::kUnableUpdateFilterResultsSessionScoped, saved.error());
                return false;
            }
        } else if (auto deleted = database_.deleteFilterResults({storedResult}); !deleted) {
            audience_lines::log(audience_lines::kUnableDeleteFilterResultsSessionScoped, deleted.error());
            return false;
        }
    }
    return true;
}

}  // namespace kit::measurement
