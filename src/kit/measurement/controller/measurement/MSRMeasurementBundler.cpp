/*
 * Turns the stored raw events of one metadata fingerprint into a queued bundle per call, all
 * inside one database transaction. bundleRawEvents opens the transaction, and its block,
 * bundleNextRun, passes one Run through six steps in order: read the rows, read the metadata
 * record into the bundle message, filter and aggregate the events, sample their encodings,
 * complete the bundle and queue it. Each step returns a Step that goes on, commits what was done,
 * rolls everything back, or consumes the run by deleting its rows and, once no row is left under
 * the fingerprint, its metadata. The Run carries the message, consent state, audience cache and
 * CPU time budget between steps, and lastRunReachedTimeBound_ records whether the last committed
 * run stopped at that budget. processRawEvents and evaluationTimeFromRawEvents reuse the
 * filtering, counting, session and engagement passes outside a run.
 */
#include "MSRMeasurementBundler.h"

#include "BundlingTexts.h"
#include "BundleSlots.h"
#include "EventTexts.h"
#include "MSRBundleFields.h"
#include "kit/core/OperationMemory.h"
#include "kit/core/MainBundle.h"
#include "kit/measurement/controller/MSRAEU.h"
#include "kit/measurement/controller/MSRConsentSettingsUtil.h"
#include "kit/measurement/controller/MSRIdentity.h"
#include "kit/measurement/messages/MSRRemoteConfig.h"
#include "kit/measurement/messages/NanoMessageAccess.h"
#include "kit/measurement/support/MSRAudience.h"
#include "kit/measurement/support/MSRAudienceTimestampsCache.h"
#include "kit/measurement/support/MSRDatabase.h"
#include "kit/measurement/support/MSREventParameters.h"
#include "kit/measurement/support/MSRLogDescriptions.h"
#include "kit/measurement/support/MSRPersistedConfig.h"
#include "kit/measurement/support/MSRThreadCPUClock.h"
#include "kit/measurement/support/MSRScheduler.h"
#include "kit/measurement/support/MSRUtilities.h"
#include "kit/measurement/support/MeasurementErrors.h"
#include "platform/Bundle.h"
#include "platform/concurrency/WorkStop.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

// Raw events into bundles: one metadata record's run at a time, with daily
// counts, audiences, engagement and the bundle's metadata.
//
// A run that can never become a bundle is consumed rather than left first in
// line, where it would be picked again at every upload until the stale-data
// sweep weeks later: rows that don't decode go with their run, a run whose
// metadata record is missing or doesn't decode is deleted, and so is one
// whose bundle the queue refuses for good. Store failures still roll back.
namespace kit::measurement {

namespace {

using bundling_texts::log;
namespace texts = bundling_texts;
namespace bundle = bundle_slots;

// Adds with clamping instead of wrapping. An overflow can only happen when both sides share a
// sign, so the sign of right picks the bound: INT64_MAX - 1 plus 5 gives INT64_MAX, and INT64_MIN
// + 1 plus -5 gives INT64_MIN. Engagement totals use it so that large or repeated values can't
// wrap negative.
std::int64_t saturatingAdd(std::int64_t left, std::int64_t right) {
    std::int64_t sum = 0;
    // The GCC/Clang builtin reports whether the exact sum fits. On overflow, sum holds the wrapped
    // value, which is thrown away.
    if (__builtin_add_overflow(left, right, &sum)) {
        return right > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    }
    return sum;
}

// Reads a parameter only when it is stored as a 64-bit integer. A missing parameter, or one of
// another type, reads as absent.
std::optional<std::int64_t> integerParameter(const MSREvent& event, std::string_view name) {
    const auto found = event.parameters().find(name);
    if (found == event.parameters().end() || !found->second.isInt64()) {
        return std::nullopt;
    }
    return found->second.int64Value();
}

// The length of the event message a stored row stands for: the row holds it
// without its name, which has a column of its own.
std::optional<std::int64_t> encodedEventLength(const MSRRecord& row) {
    // Both the data and the name column must be present with the right types. Otherwise the length
    // is unknown, and the row adds nothing to the run's size.
    const auto data = row.find("data");
    const auto name = row.find("name");
    if (data == row.end() || name == row.end() || data->second.asData() == nullptr ||
        name->second.asString() == nullptr) {
        return std::nullopt;
    }
    const auto nameLength = static_cast<std::int64_t>(name->second.asString()->size());
    // Counts the base-128 varint bytes of the name length, at 7 bits per byte. A 10-byte name
    // needs 1 byte, and a 200-byte name needs 2 (200 >> 7 is 1, then 0). With 40 bytes of data, a
    // 10-byte name gives 40 + 1 + 1 + 10 = 52, and a 200-byte name gives 40 + 1 + 2 + 200 = 243.
    std::int64_t varintLength = 1;
    for (std::int64_t rest = nameLength >> 7; rest != 0; rest >>= 7) {
        ++varintLength;
    }
    return static_cast<std::int64_t>(data->second.asData()->size()) + 1 + varintLength + nameLength;
}

// A missing column, or one of another type, gives nullopt. The row filter treats that as the end
// of the run.
std::optional<std::int64_t> rowInteger(const MSRRecord& row, std::string_view column) {
    const auto found = row.find(column);
    if (found == row.end() || !found->second.isInteger()) {
        return std::nullopt;
    }
    return *found->second.asInteger();
}

// The hour of a stored timestamp: whole seconds divided in 64 bits, so no
// timestamp wraps into another run's hour.
std::optional<std::int64_t> hourBucket(const MSRRecord& row) {
    // A missing or non-numeric timestamp gives no hour, and so does one that MSRWholeSeconds can't
    // make whole. Such a row is then neither placed in an hour nor counted toward the size.
    const auto found = row.find("timestamp");
    if (found == row.end() || !found->second.isNumber()) {
        return std::nullopt;
    }
    const auto seconds = MSRWholeSeconds(found->second.asDouble().value_or(0));
    if (!seconds) {
        return std::nullopt;
    }
    // For example, 3599 seconds is hour 0 and 3600 is hour 1, so two rows an instant apart across
    // the hour go to different runs.
    return *seconds / 3600;
}

// Returns the message's attributes as a vector, empty when the array is absent. Changes to the
// vector reach the bundle only once it is set back on the message, as updateUserEngagement does.
std::vector<MSRPBUserAttribute> bundleUserAttributes(const MSRPBMeasurementBundle& message) {
    return NanoMessageGetArray<MSRPBUserAttribute>(message, bundle::kUserAttributes)
        .value_or(std::vector<MSRPBUserAttribute>{});
}

// Picks out the metadata errors meaning the stored record can't be turned back into a bundle.
// readRunMetadata consumes the run for these and rolls back for any other error.
bool isTemplateUndecodable(const platform::Error& error) { return error.is(MSRErrorCode::dataTypesNotConverted); }

}  // namespace

// One run of raw events on its way to the queue: what the steps of
// bundleRawEvents hand on to each other.
struct MSRMeasurementBundler::Run {
    // The metadata fingerprint that every row of the run shares; it keys the run's metadata
    // record.
    std::int64_t fingerprint = 0;
    // The decoded events in row order, plus the row IDs of the rows that failed to decode.
    MSRRawEventsRead read;
    // The last row of the run, decoded or not: the run's rows go up to it.
    std::int64_t lastRowID = 0;
    // The bundle, made from the run's metadata record.
    MSRPBMeasurementBundle message;
    // Read once in aggregateRunEvents, so the aggregate, audience and session-stitching steps all
    // follow the same consent state.
    bool analyticsStorageDenied = false;
    // Filled while the events' filters run, then handed on to the user-property passes in
    // completeBundle.
    MSRAudienceTimestampsCache audienceTimestampsCache;
    // The run's events after the aggregates, and their encodings after sampling.
    std::vector<MSREvent> events;
    std::vector<MSRPBEvent> protoEvents;
    // Seeded so that the first event's time replaces each bound. completeBundle only runs for a
    // run with at least one event, so both bounds hold real times by then.
    double startTimestamp = std::numeric_limits<double>::max();
    double endTimestamp = std::numeric_limits<double>::min();
    // When the run began, on the thread's CPU clock, and whether it ended
    // at its time bound.
    std::chrono::nanoseconds started = MSRThreadCPUTime();
    // Copied into lastRunReachedTimeBound_ only when the run is consumed.
    bool reachedTimeBound = false;
    // What the user-property passes of the run's bundle, a session start's
    // among them, have left of the one pass's time they share.
    MSRSharedPassTime propertyPassTime;
};

MSRMeasurementBundler::MSRMeasurementBundler(MSRBundlerCollaborators collaborators)
    : collaborators_(std::move(collaborators)) {}

MSRMeasurementBundler::~MSRMeasurementBundler() = default;

// Wall time in seconds since 1970, taken from the collaborators' clock. It is used for day
// numbers, attribute set times and the monitoring sample time.
double MSRMeasurementBundler::nowSince1970() const { return platform::secondsSince1970(collaborators_.clock.now()); }

std::uint32_t MSRMeasurementBundler::dailyCountsDay() const {
    // The day number counted from the persisted midnight offset. With an offset of 0, 1,000,000
    // seconds gives floor(11.57) = day 11.
    const double days = std::floor((nowSince1970() - persistedConfig().midnightOffset()) / 86400.0);
    // Written as !(days > 0) so that a NaN falls to day 0, as do zero and negative counts. Days at
    // or past the 32-bit limit clamp to its maximum.
    if (!(days > 0)) {
        return 0;
    }
    return days >= std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                             : static_cast<std::uint32_t>(days);
}

// Deletes the rows up to maxRowID, then deletes the metadata record only once no raw event still
// carries its fingerprint. A run cut short by the event cap, hour, size or time bound therefore
// keeps its metadata for the rows left. Any store failure returns false, and the caller's
// transaction then rolls back.
bool MSRMeasurementBundler::deleteBundledRawEvents(std::int64_t maxRowID, std::int64_t fingerprint) {
    if (auto deleted = database().deleteRawEventsWithMaxRowID(maxRowID); !deleted) {
        log(texts::kDeleteRawEventsFailed, static_cast<long long>(maxRowID), deleted.error());
        return false;
    }
    auto remaining = database().containsRawEventWithMetadataFingerprint(fingerprint);
    if (!remaining) {
        log(texts::kRawEventExistenceFailed, static_cast<long long>(fingerprint), remaining.error());
        return false;
    }
    if (!*remaining) {
        if (auto deleted = database().deleteRawEventMetadataWithMetadataFingerprint(fingerprint); !deleted) {
            log(texts::kDeleteMetadataFailed, static_cast<long long>(fingerprint), deleted.error());
            return false;
        }
    }
    return true;
}

bool MSRMeasurementBundler::bundleRawEvents() {
    MSRScheduler::checkOnBackgroundThreadWithMethodName("bundleRawEvents");
    // Without a database or remote config there is nothing to bundle with, so no transaction is
    // opened.
    if (collaborators_.database() == nullptr || collaborators_.remoteConfig() == nullptr) {
        return false;
    }
    bool runConsumed = false;
    // Cleared first so the flag only ever describes a run that this call consumed and committed.
    lastRunReachedTimeBound_ = false;
    OperationMemory memory("bundling");
    // The block's result decides the commit, and runConsumed is true only when rows were deleted.
    // A committed pass that found nothing to bundle (Step::commit) therefore still returns false
    // here.
    auto transaction = database().performTransaction([&] { return bundleNextRun(runConsumed); });
    // A failed transaction undoes the deletion too, so a consumed run counts only when the commit
    // held.
    if (!transaction || !runConsumed) {
        lastRunReachedTimeBound_ = false;
        return false;
    }
    // Reached only after a committed consumption, whether a bundle was queued or the run was
    // dropped.
    collaborators_.bundleQueued();
    return true;
}

// The transaction's block: whether to commit. `runConsumed` is set only
// just before a commit.
bool MSRMeasurementBundler::bundleNextRun(bool& runConsumed) {
    // One Run is filled step by step. Each step returns next to go on, or ends the pass with
    // commit, rollBack or consumeRun.
    Run run;
    Step step = Step::next;
    // The steps run in this order through member pointers. The metadata must be in the message
    // before session and engagement write into it, sampling sets the events before completeBundle
    // counts them, and queueing comes last.
    for (const auto next : {&MSRMeasurementBundler::readNextRun, &MSRMeasurementBundler::readRunMetadata,
                            &MSRMeasurementBundler::aggregateRunEvents, &MSRMeasurementBundler::sampleRunEvents,
                            &MSRMeasurementBundler::completeBundle, &MSRMeasurementBundler::queueBundle}) {
        step = (this->*next)(run);
        // The quit stops a run where its passes check their bounds: what it
        // did goes back, and the next launch bundles the run whole.
        if (platform::stopRequested()) {
            log(texts::kRunStoppedByQuit, static_cast<long long>(run.read.events.size()));
            return false;
        }
        if (step != Step::next) {
            break;
        }
    }
    switch (step) {
    case Step::commit:
        return true;
    case Step::consumeRun:
        // Deletes the run's rows up to lastRowID, and its metadata if nothing else uses it. A
        // failed delete returns false, and the whole pass rolls back.
        runConsumed = deleteBundledRawEvents(run.lastRowID, run.fingerprint);
        // Recorded before the commit. bundleRawEvents clears it again if the transaction fails.
        lastRunReachedTimeBound_ = run.reachedTimeBound;
        return runConsumed;
    // Neither of these cases commits.
    case Step::next:
    case Step::rollBack:
        break;
    }
    return false;
}

// The oldest metadata record's run; rows that don't decode are logged and
// go with it.
MSRMeasurementBundler::Step MSRMeasurementBundler::readNextRun(Run& run) {
    // A first row whose fingerprint is no integer would read as no run at
    // all, and every row behind it would wait for ever: it goes, logged like
    // any row that doesn't decode.
    std::optional<std::int64_t> dropped;
    // Each pass removes the oldest row whose fingerprint isn't an integer, until none is left.
    for (;;) {
        auto unusable = database().oldestRawEventWithoutFingerprint();
        if (!unusable) {
            log(texts::kNextMetadataFailed, unusable.error());
            return Step::rollBack;
        }
        if (!*unusable) {
            break;
        }
        // If the same row comes back after its deletion, the delete removed nothing, so the pass
        // rolls back instead of looping.
        if (dropped == **unusable) {
            return Step::rollBack;
        }
        dropped = **unusable;
        log(texts::kRawEventSkipped,
            msr_errorWithCode(MSRErrorCode::invalidState, "Raw event row has no integer metadata fingerprint",
                              std::to_string(*dropped)));
        // A failure here also rolls back every deletion made earlier in this loop.
        if (auto deleted = database().deleteRawEventsWithMaxRowID(*dropped); !deleted) {
            log(texts::kDeleteRawEventsFailed, static_cast<long long>(*dropped), deleted.error());
            return Step::rollBack;
        }
    }
    auto fingerprint = database().nextMetadataFingerprintToProcess();
    if (!fingerprint) {
        log(texts::kNextMetadataFailed, fingerprint.error());
        return Step::rollBack;
    }
    // No metadata is left to process. The pass commits, keeping any rows deleted above, and
    // bundleRawEvents then reports no run.
    if (!*fingerprint) {
        return Step::commit;
    }
    run.fingerprint = **fingerprint;
    auto read = rawEventsWithMetadataFingerprint(run.fingerprint);
    // rawEventsWithMetadataFingerprint has already logged the failure.
    if (!read) {
        return Step::rollBack;
    }
    run.read = std::move(*read);
    // An empty read leaves nothing to bundle or delete.
    if (run.read.events.empty() && run.read.skippedRowIDs.empty()) {
        return Step::commit;
    }
    // The run ends at its highest row, decoded or not. Decoded events at rows 5 and 6 with row 7
    // skipped give 7, so consuming the run also deletes the undecodable row.
    run.lastRowID = run.read.events.empty() ? 0 : run.read.events.back().rowID();
    for (const std::int64_t skipped : run.read.skippedRowIDs) {
        log(texts::kRawEventSkipped, msr_errorWithCode(MSRErrorCode::invalidState, "Raw event row could not be decoded",
                                                       std::to_string(skipped)));
        run.lastRowID = std::max(run.lastRowID, skipped);
    }
    // A run made only of undecodable rows has nothing to bundle, so it is deleted at once.
    return run.read.events.empty() ? Step::consumeRun : Step::next;
}

// A metadata record that is missing or doesn't decode can never become a
// bundle: its run goes.
MSRMeasurementBundler::Step MSRMeasurementBundler::readRunMetadata(Run& run) {
    // The decoded record becomes the message that every later step fills in.
    auto metadata = database().queryRawEventsMetadataWithFingerprint(run.fingerprint);
    if (!metadata) {
        log(texts::kMetadataFailed, static_cast<long long>(run.fingerprint), metadata.error());
        // Other store errors may pass, so they roll back and the run is tried again on a later
        // pass.
        return isTemplateUndecodable(metadata.error()) ? Step::consumeRun : Step::rollBack;
    }
    if (!*metadata) {
        log(texts::kMetadataFailed, static_cast<long long>(run.fingerprint),
            msr_errorWithCode(MSRErrorCode::invalidState, "No metadata record for the fingerprint"));
        return Step::consumeRun;
    }
    run.message = std::move(**metadata);
    return Step::next;
}

// Filters and counts the events, then the session, engagement and consent
// state of the bundle and the events' aggregates.
//
// The events' filters may take up to a pass's time each: once the run has
// spent its time bound, less what its user-property passes still have of
// theirs, it ends with the events it took (at least one), and its counts and
// engagement cover those alone; the rows left go first in the next run.
MSRMeasurementBundler::Step MSRMeasurementBundler::aggregateRunEvents(Run& run) {
    // acceptedRawEvents reads all of the run's rows. When it rejects every one, it has already
    // deleted the run, so the empty case commits rather than consuming the run a second time.
    auto accepted = acceptedRawEvents(run.read.events, run.fingerprint, run.lastRowID);
    if (!accepted) {
        return Step::rollBack;
    }
    if (accepted->empty()) {
        return Step::commit;
    }
    run.analyticsStorageDenied = MSRConsentSettingsUtil::isAnalyticsStorageDenied();
    bool sessionStarted = false;
    // Runs over the rows as read, before the time bound can shorten the run and before the
    // aggregates. A session start therefore clears the current session counts before this run's
    // events add to them. Its passes draw on propertyPassTime, which is why the property time kept
    // back is read only after this call.
    const bool sessionReady = startSessionOfRun(run.read.events, run.message, sessionStarted, run.propertyPassTime);
    // Runs before this run's aggregates are written, and stores the new signals for the next
    // bundle's comparison.
    handleAnalyticsStorageConsentTransitions(run.message);
    std::vector<MSREvent> processed;
    processed.reserve(accepted->size());
    for (const MSRRawEventData& rawEvent : *accepted) {
        processed.push_back(rawEvent.rawEvent());
    }
    // The bundle's property passes come after the events, within the run's
    // bound: what they may still take is kept back from the events.
    const std::chrono::nanoseconds keptForProperties =
        run.analyticsStorageDenied ? std::chrono::nanoseconds(0) : run.propertyPassTime.remaining;
    // Filter evaluation is off when analytics storage is denied, but the aggregates are still
    // updated.
    auto events =
        eventsAfterUpdatingEventAggregates(processed, run.audienceTimestampsCache, !run.analyticsStorageDenied,
                                           run.started + runTimeBound_ - keptForProperties);
    if (!events) {
        return Step::rollBack;
    }
    // Fewer events than were accepted means the deadline cut the list.
    if (events->size() < accepted->size()) {
        log(texts::kRunReachedTimeBound, static_cast<long long>(events->size()),
            static_cast<long long>(accepted->size() - events->size()));
        // Suppose accepted rows 21 to 30 and four events done. The first row left is 25, so the
        // run keeps rows up to 24, and rows 25 to 30 wait for the next pass.
        endRunBefore(run, (*accepted)[events->size()].rowID());
    }
    // Only the events that made it through the aggregates are counted, so rows left for the next
    // run are not counted twice.
    if (!countEvents(*events)) {
        return Step::rollBack;
    }
    // A failed session pass or failed session-count clear only skips the engagement; the run goes
    // on.
    if (sessionReady) {
        // Uses the rows as cut by endRunBefore, so engagement covers only the events this run
        // took.
        addEngagementOfRun(run.read.events, run.message, sessionStarted);
    }
    run.events = std::move(*events);
    return Step::next;
}

// Drops the rows from firstRowLeft on, so the bundle's times and engagement cover only the rows
// taken. The read filter keeps row IDs consecutive, so firstRowLeft - 1 is the run's last row, and
// deletion up to it leaves the rest for later.
void MSRMeasurementBundler::endRunBefore(Run& run, std::int64_t firstRowLeft) {
    std::erase_if(run.read.events, [&](const MSRRawEventData& rawEvent) { return rawEvent.rowID() >= firstRowLeft; });
    run.lastRowID = firstRowLeft - 1;
    run.reachedTimeBound = true;
}

MSRMeasurementBundler::Step MSRMeasurementBundler::sampleRunEvents(Run& run) {
    // All events are encoded, and sampling then works on the encodings only. run.events keeps the
    // full set for queueBundle's real-time check.
    run.protoEvents.reserve(run.events.size());
    for (const MSREvent& event : run.events) {
        run.protoEvents.push_back(event.protoEvent());
    }
    // Sampling is skipped in debug mode, so every event reaches the bundle.
    if (remoteConfig().isEventSamplingEnabled() && !MSRMeasurementMonitor().isDebugModeEnabled()) {
        auto sampled = sampleEvents(std::move(run.protoEvents));
        if (!sampled) {
            return Step::rollBack;
        }
        run.protoEvents = std::move(*sampled);
    }
    // Everything was sampled away, so the rows are deleted. The counts and aggregates already
    // written commit along with the deletion.
    if (run.protoEvents.empty()) {
        log(texts::kNothingLeftAfterSampling);
        return Step::consumeRun;
    }
    // Set before completeBundle, whose app-metadata update reads this array to advance the bundle
    // index.
    NanoMessageSetArray(run.message, bundle::kEvents, run.protoEvents);
    return Step::next;
}

// The bundle's times, indexes, audience results and metadata.
MSRMeasurementBundler::Step MSRMeasurementBundler::completeBundle(Run& run) {
    // The bundle's times span every row still in the run, including events that were rejected or
    // sampled away.
    for (const MSRRawEventData& rawEvent : run.read.events) {
        run.startTimestamp = std::min(run.startTimestamp, rawEvent.rawEvent().timestamp());
        run.endTimestamp = std::max(run.endTimestamp, rawEvent.rawEvent().timestamp());
    }
    // A failure rolls back, so the indexes and previous times never move without a bundle.
    if (!updateAppMetadataForBundle(run.message, run.startTimestamp, run.endTimestamp)) {
        return Step::rollBack;
    }
    collaborators_.applyPendingNPAUserProperty();
    // With analytics storage denied, no attribute filters run and no audience results are added.
    if (!run.analyticsStorageDenied) {
        // Every attribute's pass runs, in order, on what the passes before
        // it left of their one pass's time: once it is spent, a pass leaves
        // its filters as they are.
        for (const MSRPBUserAttribute& attribute : bundleUserAttributes(run.message)) {
            if (!audience().evaluateFiltersForNanoUserProperty(attribute, &run.audienceTimestampsCache,
                                                               run.startTimestamp, &run.propertyPassTime)) {
                return Step::rollBack;
            }
        }
        // Collected after the passes, so they include this run's events and properties. An empty
        // list leaves the field unset.
        auto results = audience().resultsForBundling();
        if (!results) {
            log(texts::kAudienceResultsFailed);
            return Step::rollBack;
        }
        if (!results->empty()) {
            NanoMessageSetArray(run.message, bundle::kAudienceEvaluationResults, *results);
        }
    }
    // Sets the App ID and the start and end times that queueBundle checks next.
    addBundleMetadataIntoBundle(run.message, run.startTimestamp, run.endTimestamp);
    // The token leaves the bundle when the feature is off or consent is denied.
    if (!remoteConfig().sessionStitchingTokenFeatureEnabled() || run.analyticsStorageDenied) {
        NanoMessageClearField(run.message, bundle::kSessionStitchingToken);
    }
    return Step::next;
}

MSRMeasurementBundler::Step MSRMeasurementBundler::queueBundle(Run& run) {
    // The queue refuses these bundles whatever the retry: the run goes.
    const std::string appID = NanoMessageGetString(run.message, bundle::kAppID).value_or(std::string());
    const std::int64_t endMillis = NanoMessageGetInt64(run.message, bundle::kEndTimestamp);
    // A bundle with no App ID, or with an end time below 1 ms, is refused outright. Consuming the
    // run deletes its rows, while the counts, aggregates and indexes written for it commit.
    if (appID.empty() || endMillis < 1) {
        log(texts::kInsertBundleFailed,
            msr_errorWithCode(MSRErrorCode::invalidArgument,
                              appID.empty() ? "Bundle without App ID" : "Bundle without valid timestamp"));
        return Step::consumeRun;
    }
    // The bundle is real-time if any event of the run is, sampled away or not, going by the flags
    // countEvents set.
    const bool isRealtime = std::ranges::any_of(run.events, [](const MSREvent& event) { return event.isRealtime(); });
    if (auto inserted = database().insertBundle(run.message, isRealtime); !inserted) {
        // A bundle refused as such (larger than a batch may be) would be
        // refused again at every try; only a store failure is worth one.
        if (!inserted.error().is(MSRErrorCode::invalidArgument)) {
            log(texts::kInsertBundleFailed, inserted.error());
            return Step::rollBack;
        }
        // Its events are lost: the line names the largest, which is what
        // made a bundle too large.
        std::string largest;
        std::size_t largestSize = 0;
        // A tie goes to the later event (>=), and an event that fails to encode is skipped. With
        // sizes 300, 900 and 900, the third event is named.
        for (const MSRPBEvent& event : run.protoEvents) {
            const auto encoded = event.protoBuffer();
            if (encoded && encoded->size() >= largestSize) {
                largest = NanoMessageGetString(event, event_slots::kName).value_or(std::string());
                largestSize = encoded->size();
            }
        }
        log(texts::kInsertBundleFailed,
            msr_errorWithCode(MSRErrorCode::invalidArgument, std::string(inserted.error().what()) + "; dropped " +
                                                                 std::to_string(run.protoEvents.size()) +
                                                                 " event(s), the largest \"" + largest + "\" of " +
                                                                 std::to_string(largestSize) + " bytes"));
        return Step::consumeRun;
    }
    log(texts::kBundleConsent, MSRConsentSettingsUtil::description());
    log(texts::kBundleQueued, static_cast<long long>(NanoMessageGetInt32(run.message, bundle::kBundleIndex)),
        static_cast<long long>(endMillis));
    // The rows go in the same transaction as the insert, so a committed bundle never leaves its
    // rows behind.
    return Step::consumeRun;
}

std::optional<MSRRawEventsRead> MSRMeasurementBundler::rawEventsWithMetadataFingerprint(std::int64_t fingerprint) {
    // Both limits come from remote config and are read once per read.
    const std::int64_t maxEvents = remoteConfig().uploadMaxEventsPerBundle();
    const std::int64_t sizeLimit = remoteConfig().uploadMaxSizeLimitBytes();
    std::optional<std::int64_t> runHour;
    std::int64_t previousRowID = 0;
    std::int64_t runSize = 0;
    // The store offers rows in row-ID order; the index is the number of rows
    // taken so far, since the first refusal ends the read.
    const MSRRowFilter filter = [&](std::size_t index, const MSRRecord& row) {
        const auto accepted = static_cast<std::int64_t>(index);
        // The event cap ends the run once it holds maxEvents rows, but never before the first row.
        // With a cap of 3, the rows at indexes 0, 1 and 2 are taken and the fourth is refused; a
        // cap of 0 or below still takes one row.
        if (accepted >= 1 && accepted >= maxEvents) {
            return false;
        }
        const auto rowID = rowInteger(row, "rowid");
        // A row without a row ID, or one that doesn't directly follow the previous row, ends the
        // run. This keeps the run's row IDs consecutive, as endRunBefore needs.
        if (!rowID || (accepted > 0 && *rowID != previousRowID + 1)) {
            return false;
        }
        const auto hour = hourBucket(row);
        const auto length = encodedEventLength(row);
        if (hour && length) {
            // Only rows with a known hour and length are placed. The first such row sets the run's
            // hour, and a later row from another hour ends the run.
            if (runHour && *hour != *runHour) {
                return false;
            }
            // The first row is taken whatever its length: refused, it would
            // stay first in line and hold up every row behind it. A row
            // larger than a batch goes as a bundle of its own.
            if (accepted > 0 && saturatingAdd(runSize, *length) >= sizeLimit) {
                return false;
            }
            runHour = runHour.value_or(*hour);
            runSize += *length;
        }
        // A row without a usable time or body won't decode: it is taken
        // along so that it goes with the run.
        previousRowID = *rowID;
        return true;
    };
    // The store applies the filter row by row and stops at its first refusal.
    auto read = database().rawEventsWithMetadataFingerprint(fingerprint, filter);
    if (!read) {
        log(texts::kRunReadFailed, read.error());
        return std::nullopt;
    }
    return std::move(*read);
}

// Applies the same filtering, renaming and daily counting that a run gets, without the time bound,
// aggregates, session or engagement. runLastRowID, when given, bounds the deletion if every event
// is rejected.
std::optional<std::vector<MSREvent>> MSRMeasurementBundler::processRawEvents(
    const std::vector<MSRRawEventData>& rawEvents, std::int64_t fingerprint, std::optional<std::int64_t> runLastRowID) {
    auto accepted = acceptedRawEvents(rawEvents, fingerprint, runLastRowID);
    if (!accepted) {
        return std::nullopt;
    }
    std::vector<MSREvent> events;
    events.reserve(accepted->size());
    for (const MSRRawEventData& rawEvent : *accepted) {
        events.push_back(rawEvent.rawEvent());
    }
    if (!countEvents(events)) {
        return std::nullopt;
    }
    return events;
}

// The events that are not rejected, renamed and validated, with their rows.
// Empty when every event was rejected: the run is then deleted.
std::optional<std::vector<MSRRawEventData>> MSRMeasurementBundler::acceptedRawEvents(
    const std::vector<MSRRawEventData>& rawEvents, std::int64_t fingerprint, std::optional<std::int64_t> runLastRowID) {
    // Empty input returns empty without deleting anything, unlike a run whose events were all
    // rejected.
    if (rawEvents.empty()) {
        return std::vector<MSRRawEventData>{};
    }
    // Without a given last row, deletion goes up to the last event's row.
    const std::int64_t lastRowID = runLastRowID.value_or(rawEvents.back().rowID());
    const MSRNameMap& twins = MSRAdImpressionEventNameMap();
    // When blocklistInternal is on and blocklistPublic is off, an event with a twin in the ad
    // impression name map skips both checks below and is kept.
    const bool keepTwins = remoteConfig().blocklistInternal() && !remoteConfig().blocklistPublic();
    const bool dropRedundantEngagement = remoteConfig().redundantEngagementRemovalEnabled();

    std::vector<MSRRawEventData> accepted;
    accepted.reserve(rawEvents.size());
    for (const MSRRawEventData& rawEvent : rawEvents) {
        const MSREvent& event = rawEvent.rawEvent();
        const auto twin = twins.find(event.name());
        if (twin == twins.end() || !keepTwins) {
            // An event is rejected for its own name or for its twin's. If X maps to Y and Y is
            // blocklisted, X goes.
            if (remoteConfig().isEventBlocklisted(event.name()) ||
                (twin != twins.end() && remoteConfig().isEventBlocklisted(twin->second))) {
                log(texts::kEventRejected, MSREventNameDescription(event.name()));
                continue;
            }
            // A user-engagement event whose first-run parameter is the integer 1 is dropped
            // without a log line.
            if (dropRedundantEngagement && event.name() == event_texts::kUserEngagementEventName &&
                integerParameter(event, event_texts::kFirstRunParameterName) == 1) {
                continue;
            }
        }
        // Twin names are swapped in before the purchase check, so a renamed event is checked under
        // its new name.
        accepted.push_back(validatePurchaseEvent(internalEventFromPublicEvent(rawEvent)));
    }
    if (accepted.empty()) {
        // Every event was rejected, so the rows go now. A failed delete gives nullopt, and the
        // caller rolls back.
        if (!deleteBundledRawEvents(lastRowID, fingerprint)) {
            return std::nullopt;
        }
        log(texts::kAllEventsRejected);
    }
    return accepted;
}

// Conversions and real-time events against the daily counts, in order.
bool MSRMeasurementBundler::countEvents(std::vector<MSREvent>& events) {
    // The counts are read once and checked event by event, so an earlier event of the run can use
    // up the limit for a later one. They are written back only if some check changed them.
    if (events.empty()) {
        return true;
    }
    auto dailyCounts = database().dailyCounts();
    if (!dailyCounts) {
        log(texts::kDailyCountsFailed, dailyCounts.error());
        return false;
    }
    bool countsChanged = false;
    for (MSREvent& event : events) {
        // Both checks run for every event, conversion first. checkRealtime also takes conversions,
        // so it must see the flag that checkConversion may have cleared.
        const bool conversionChanged = checkConversion(event, *dailyCounts);
        const bool realtimeChanged = checkRealtime(event, *dailyCounts);
        countsChanged = countsChanged || conversionChanged || realtimeChanged;
    }
    if (countsChanged) {
        if (auto updated = database().updateDailyCounts(*dailyCounts); !updated) {
            log(texts::kDailyCountsUpdateFailed, "daily counts", updated.error());
            return false;
        }
    }
    return true;
}

// An event in the ad impression name map is rebuilt under its mapped name, with the same origin,
// times, parameters and row. If building fails, the original event is kept.
MSRRawEventData MSRMeasurementBundler::internalEventFromPublicEvent(const MSRRawEventData& rawEvent) {
    const MSREvent& event = rawEvent.rawEvent();
    const MSRNameMap& twins = MSRAdImpressionEventNameMap();
    const auto twin = twins.find(event.name());
    if (twin == twins.end()) {
        return rawEvent;
    }
    auto internal =
        MSREvent::initWithOrigin(event.origin(), false, twin->second, event.timestamp(), event.previousTimestamp(),
                                 MSRObjectDictionaryFromParameters(event.parameters()));
    if (!internal) {
        return rawEvent;
    }
    auto renamed = MSRRawEventData::initWithRawEvent(std::make_shared<const MSREvent>(std::move(*internal)),
                                                     rawEvent.rowID(), rawEvent.metadataFingerprint());
    return renamed ? *renamed : rawEvent;
}

// A name marked as a custom conversion in remote config becomes a conversion here, but only public
// names count against maxConversionsPerDay. With a limit of 10 and 10 already counted, the event
// loses its conversion flag and the counts stay as they are. Returns whether the counts changed.
bool MSRMeasurementBundler::checkConversion(MSREvent& event, MSRDailyCounts& dailyCounts) {
    if (remoteConfig().isEventCustomConversion(event.name())) {
        event.setConversion(true);
    }
    if (!MSRIsPublicName(std::string_view(event.name())) || !event.isConversion()) {
        return false;
    }
    const std::int32_t limit = remoteConfig().maxConversionsPerDay();
    if (dailyCounts.conversionsCount() >= limit) {
        event.setConversion(false);
        log(texts::kTooManyConversions, MSREventNameDescription(event.name()), limit);
        return false;
    }
    dailyCounts.incrementCountsForCurrentDay(dailyCountsDay(), false, true);
    dailyCounts.decrementAllEventsCount();
    return true;
}

// Only real-time events and conversions get past the first test. Limited events either take one of
// the day's real-time slots or lose the flag. The exempt DCU event outside debug mode has a limit
// of its own. Any other exempt event, or any event in debug mode, becomes real-time without being
// counted. Returns whether the counts changed.
bool MSRMeasurementBundler::checkRealtime(MSREvent& event, MSRDailyCounts& dailyCounts) {
    if (!event.isRealtime() && !event.isConversion()) {
        return false;
    }
    const bool debugMode = MSRMeasurementMonitor().isDebugModeEnabled();
    const std::string& name = event.name();
    const bool limited = !debugMode && !event_texts::isOneOf(name, event_texts::kRealtimeLimitExemptNames);
    if (limited) {
        if (dailyCounts.realtimeCount() < remoteConfig().maxRealtimeEventCountPerDay()) {
            dailyCounts.incrementRealtimeCountsForCurrentDay(dailyCountsDay());
            event.setRealtime(true);
            log(texts::kUnderRealtimeLimit, MSREventNameDescription(name),
                MSRParametersDescription(event.parameters()));
            return true;
        }
        event.setRealtime(false);
        log(texts::kOverRealtimeLimit, MSREventNameDescription(name), MSRParametersDescription(event.parameters()));
        return false;
    }
    // Outside debug mode, only exempt names reach this point, since every other name was limited
    // above.
    if (name == event_texts::kDCUEventName && !debugMode) {
        if (dailyCounts.dcuRealtimeCount() >= remoteConfig().maxRealtimeDCUEventCountPerDay()) {
            event.setRealtime(false);
            return false;
        }
        dailyCounts.incrementDCURealtimeCountsForCurrentDay(dailyCountsDay());
        event.setRealtime(true);
        return true;
    }
    event.setRealtime(true);
    log(texts::kNotRealtimeLimited, MSREventNameDescription(name), MSRParametersDescription(event.parameters()));
    return false;
}

// Affects purchases only. The sandbox parameter is added when MSRAEU::isASRS() holds and none is
// set, and existing sandbox or validated values are kept. If the copy or its row can't be built,
// the event passes unchanged.
MSRRawEventData MSRMeasurementBundler::validatePurchaseEvent(const MSRRawEventData& rawEvent) {
    const MSREvent& event = rawEvent.rawEvent();
    if (event.name() != event_texts::kPurchaseEventName) {
        return rawEvent;
    }
    MSRParameters parameters = event.parameters();
    if (!parameters.contains("sandbox") && MSRAEU::isASRS()) {
        parameters.insert_or_assign("sandbox", MSRValue::initWithInt64(1));
    }
    // A purchase that reaches bundling was counted: it is marked validated.
    if (!parameters.contains("validated")) {
        parameters.insert_or_assign("validated", MSRValue::initWithInt64(1));
    }
    auto copy = event.copyWithParameters(MSRObjectDictionaryFromParameters(parameters));
    if (!copy) {
        return rawEvent;
    }
    auto validated = MSRRawEventData::initWithRawEvent(std::make_shared<const MSREvent>(std::move(*copy)),
                                                       rawEvent.rowID(), rawEvent.metadataFingerprint());
    return validated ? *validated : rawEvent;
}

// Runs session start and engagement for a set of rows outside a run, with its own fresh pass time
// and no run time bound.
void MSRMeasurementBundler::evaluationTimeFromRawEvents(const std::vector<MSRRawEventData>& rawEvents,
                                                        MSRPBMeasurementBundle& message) {
    bool sessionStarted = false;
    MSRSharedPassTime propertyPassTime;
    if (startSessionOfRun(rawEvents, message, sessionStarted, propertyPassTime)) {
        addEngagementOfRun(rawEvents, message, sessionStarted);
    }
}

bool MSRMeasurementBundler::startSessionOfRun(const std::vector<MSRRawEventData>& rawEvents,
                                              MSRPBMeasurementBundle& message, bool& sessionStarted,
                                              MSRSharedPassTime& propertyPassTime) {
    // A session starts in the run if any row, in any position, is a session start event.
    sessionStarted = std::ranges::any_of(rawEvents, [](const MSRRawEventData& rawEvent) {
        return rawEvent.rawEvent().name() == event_texts::kSessionStartEventName;
    });
    if (!sessionStarted) {
        return true;
    }
    // A session start clears the session-scoped filter results. It then evaluates every bundle
    // attribute's filters again, with no timestamp cache or time, drawing on the run's shared
    // property pass time.
    audience().clearEvaluationResultsForSessionScopedFilters();
    for (const MSRPBUserAttribute& attribute : bundleUserAttributes(message)) {
        if (!audience().evaluateFiltersForNanoUserProperty(attribute, nullptr, std::nullopt, &propertyPassTime)) {
            return false;
        }
    }
    // Cleared after the passes. A failure at any point returns false.
    if (auto cleared = database().clearCurrentSessionCounts(); !cleared) {
        log(texts::kSessionCountsFailed, cleared.error());
        return false;
    }
    return true;
}

void MSRMeasurementBundler::addEngagementOfRun(const std::vector<MSRRawEventData>& rawEvents,
                                               MSRPBMeasurementBundle& message, bool sessionStarted) {
    // Engagement times from events that carry a first-run parameter, with any value, are left out.
    // Two events of 1000 and 2500 ms add 3500 ms.
    std::int64_t engagementMillis = 0;
    for (const MSRRawEventData& rawEvent : rawEvents) {
        const MSREvent& event = rawEvent.rawEvent();
        if (const auto engagement = integerParameter(event, event_texts::kEngagementTimeParameterName);
            engagement && !event.parameters().contains(event_texts::kFirstRunParameterName)) {
            engagementMillis = saturatingAdd(engagementMillis, *engagement);
        }
    }
    // The lifetime total comes first. If it fails, the session total is left alone.
    if (!updateUserEngagement(engagementMillis, message, false)) {
        return;
    }
    if (sessionStarted) {
        // A new session restarts the session total. The old attribute is deleted, so the update
        // below starts from this run's engagement alone: 3500 ms in the example.
        if (auto deleted = database().deleteUserAttributeWithName(event_texts::kSessionEngagementPropertyName);
            !deleted) {
            log(texts::kSessionEngagementDeleteFailed, deleted.error());
            return;
        }
    }
    updateUserEngagement(engagementMillis, message, true);
}

void MSRMeasurementBundler::handleAnalyticsStorageConsentTransitions(MSRPBMeasurementBundle& message) {
    // There is nothing to do when the signals match the last bundled ones, including when both are
    // unset.
    const std::optional<std::string> signals = NanoMessageGetString(message, bundle::kConsentSignals);
    const std::optional<std::string> previous = persistedConfig().previousBundledConsentSignals();
    if (signals == previous) {
        return;
    }
    // No previous bundle counts as granted.
    const bool wasDenied = previous && MSRIsAnalyticsStorageDeniedInSignals(*previous);
    const bool isDenied = signals && MSRIsAnalyticsStorageDeniedInSignals(*signals);
    // Switching to denied snapshots the events table, and switching back restores from it. A
    // failure of either is only logged, and the new signals are stored regardless.
    if (!wasDenied && isDenied) {
        if (auto created = database().createEventsSnapshotTable(); !created) {
            log(texts::kSnapshotFailed, created.error());
        }
    } else if (wasDenied && !isDenied) {
        if (auto restored = database().restoreFromEventsSnapshotTable(); !restored) {
            log(texts::kRestoreFailed, restored.error());
        }
    }
    persistedConfig().setPreviousBundledConsentSignals(signals);
}

std::optional<std::vector<MSREvent>> MSRMeasurementBundler::eventsAfterUpdatingEventAggregates(
    const std::vector<MSREvent>& events, MSRAudienceTimestampsCache& audienceTimestampsCache,
    bool allowEventFilterEvaluation, std::optional<std::chrono::nanoseconds> deadline) {
    // Returns the events that went through, in order, with their previous timestamps filled in.
    // Any store or filter failure gives nullopt, which rolls the run back.
    std::vector<MSREvent> updated;
    updated.reserve(events.size());
    // The run's events share their names' filters: each is read and parsed once.
    MSREventFilterCache filterCache;
    for (const MSREvent& original : events) {
        // The deadline is checked only once an event is done, so at least one event goes through
        // however late the call.
        if (deadline && !updated.empty() && MSRThreadCPUTime() >= *deadline) {
            break;
        }
        // Read for each event, after the previous event's write, so two events of one name in a
        // run chain together. An A at 100 after a stored last fire at 50 gets previous time 50,
        // and a second A at 120 gets 100.
        auto stored = database().eventAggregatesWithName(original.name());
        if (!stored) {
            log(texts::kAggregatesQueryFailed, MSREventNameDescription(original.name()), stored.error());
            return std::nullopt;
        }
        MSREvent event = original;
        std::optional<MSREventAggregates> aggregates = std::move(*stored);
        if (aggregates) {
            if (auto copy = event.copyWithPreviousTimestamp(aggregates->lastFireTimestamp())) {
                event = std::move(*copy);
            }
            aggregates->incrementCurrentBundleCount();
            aggregates->incrementLifetimeCount();
            aggregates->incrementCurrentSessionCount();
            aggregates->setLastFireTimestamp(event.timestamp());
        } else {
            // A first sighting starts the bundle, lifetime and session counts at 1, with this
            // event's time.
            aggregates = MSREventAggregates::initWithName(event.name(), 1, 1, 1, event.timestamp());
            if (!aggregates) {
                log(texts::kAggregatesUpdateFailed,
                    msr_errorWithCode(MSRErrorCode::invalidArgument, "Event name cannot have aggregates"));
                return std::nullopt;
            }
        }
        // Written before the filters run, and the filters get the aggregates with this event
        // included.
        if (auto written = database().updateEventAggregates(*aggregates); !written) {
            log(texts::kAggregatesUpdateFailed, written.error());
            return std::nullopt;
        }
        if (allowEventFilterEvaluation &&
            !audience().evaluateFiltersForEvent(event, &*aggregates, &audienceTimestampsCache, &filterCache)) {
            return std::nullopt;
        }
        updated.push_back(std::move(event));
    }
    return updated;
}

bool MSRMeasurementBundler::updateAppMetadataForBundle(MSRPBMeasurementBundle& message, double bundleStartTimestamp,
                                                       double bundleEndTimestamp) {
    // Missing app metadata fails the same way as a store error.
    auto stored = database().queryAppMetadata();
    if (!stored || !*stored) {
        log(texts::kAppMetadataQueryFailed,
            stored ? msr_errorWithCode(MSRErrorCode::invalidState, "No app metadata") : stored.error());
        return false;
    }
    MSRAppMetadata& appMetadata = **stored;
    // Only positive times convert. A stored time of zero or less, or one out of millisecond range,
    // leaves its field unset.
    const auto millis = [](double seconds) { return seconds > 0 ? MSRMillisecondsFromSeconds(seconds) : std::nullopt; };
    const auto lastEnd = millis(appMetadata.lastBundleEndTimestamp());
    const auto lastStart = millis(appMetadata.lastBundleStartTimestamp());
    if (lastEnd) {
        NanoMessageSetInt64(message, bundle::kPreviousBundleEndTimestamp, *lastEnd);
    }
    // Without a previous start, the previous end stands in for it.
    if (const auto previousStart = lastStart ? lastStart : lastEnd) {
        NanoMessageSetInt64(message, bundle::kPreviousBundleStartTimestamp, *previousStart);
    }
    const auto eventCount =
        NanoMessageGetArray<MSRPBEvent>(message, bundle::kEvents).value_or(std::vector<MSRPBEvent>{}).size();
    // The bundle index advances by the number of events on the message, capped at the 32-bit
    // maximum, and the delivery index advances by one.
    appMetadata.increaseLastBundleIndex(static_cast<std::int32_t>(
        std::min<std::size_t>(eventCount, static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))));
    appMetadata.incrementLastDeliveryIndex();
    appMetadata.setLastBundleStartTimestamp(bundleStartTimestamp);
    appMetadata.setLastBundleEndTimestamp(bundleEndTimestamp);
    NanoMessageSetInt32(message, bundle::kBundleIndex, appMetadata.lastBundleIndex());
    NanoMessageSetInt32(message, bundle::kDeliveryIndex, appMetadata.lastDeliveryIndex());
    // All of these go back to the store in one write, and a failure rolls the run back.
    if (auto updated = database().updateAppMetadata(appMetadata); !updated) {
        log(texts::kAppMetadataUpdateFailed, updated.error());
        return false;
    }
    return true;
}

bool MSRMeasurementBundler::updateUserEngagement(std::int64_t engagementTimeMillis, MSRPBMeasurementBundle& message,
                                                 bool sessionScoped) {
    // A negative time is refused and logged, while zero is accepted without a write.
    MSRScheduler::checkOnBackgroundThreadWithMethodName("updateUserEngagement");
    if (engagementTimeMillis < 0) {
        log(texts::kNegativeEngagement);
        return false;
    }
    if (engagementTimeMillis == 0) {
        return true;
    }
    const std::string_view name =
        sessionScoped ? event_texts::kSessionEngagementPropertyName : event_texts::kLifetimeEngagementPropertyName;
    auto stored = database().userAttributeWithName(name);
    if (!stored) {
        log(texts::kEngagementQueryFailed, name, stored.error());
        return false;
    }
    std::int64_t total = engagementTimeMillis;
    // A stored integer total grows with saturation: 10000 ms plus 3500 gives 13500. A missing or
    // non-integer value is replaced by this run's time.
    if (*stored && (*stored)->value().isInt64()) {
        total = saturatingAdd((*stored)->value().int64Value(), engagementTimeMillis);
    }
    const double now = nowSince1970();
    auto attribute = MSRUserAttribute::initWithOrigin("auto", name, MSRValue::initWithInt64(total), now);
    // The attribute is stored through the collaborators before the bundle's copy is touched. A
    // failure leaves the bundle unchanged.
    if (!attribute || !collaborators_.storeUserProperty(*attribute)) {
        return false;
    }
    std::vector<MSRPBUserAttribute> attributes = bundleUserAttributes(message);
    const auto existing = std::ranges::find_if(attributes, [&](const MSRPBUserAttribute& candidate) {
        return NanoMessageGetString(candidate, bundle_slots::kUserAttributeName) == name;
    });
    // An attribute of that name already in the bundle is updated in place with the new total and
    // set time, so no second entry is added.
    if (existing != attributes.end()) {
        NanoMessageSetInt64(*existing, bundle_slots::kUserAttributeIntValue, total);
        NanoMessageSetInt64(*existing, bundle_slots::kUserAttributeSetTimestamp,
                            MSRMillisecondsFromSeconds(now).value_or(0));
    } else {
        attributes.push_back(attribute->protoUserAttribute());
    }
    NanoMessageSetArray(message, bundle::kUserAttributes, attributes);
    return true;
}

void MSRMeasurementBundler::addBundleMetadataIntoBundle(MSRPBMeasurementBundle& message, double bundleStartTimestamp,
                                                        double bundleEndTimestamp) {
    // Experiment IDs, monitoring data and the config version are added only when present: a
    // non-empty list, non-empty data, or a version of 0 or more.
    if (const auto experimentIDs = remoteConfig().experimentIDs(); experimentIDs && !experimentIDs->empty()) {
        NanoMessageSetArray(message, bundle::kExperimentIDs, *experimentIDs);
    }
    if (auto monitoringData = MSRMeasurementMonitor().monitoringDataForDispatchWithSamplePeriod(
            remoteConfig().monitoringSamplePeriod(), persistedConfig().lastMonitorDataSampledTimestamp());
        monitoringData && !monitoringData->empty()) {
        NanoMessageSetString(message, bundle::kMonitoringData, *monitoringData);
        // The sample time moves only when data was added.
        persistedConfig().setLastMonitorDataSampledTimestamp(nowSince1970());
    }
    if (const std::int64_t version = remoteConfig().version(); version >= 0) {
        NanoMessageSetInt64(message, bundle::kConfigVersion, version);
    }
    // An App ID already in the metadata record wins. Otherwise the identity's App ID is used, then
    // the main bundle's identifier.
    if (NanoMessageGetString(message, bundle::kAppID).value_or(std::string()).empty()) {
        MSRIdentity* const identity = collaborators_.identity();
        std::string appID = identity != nullptr ? identity->appID() : std::string();
        if (appID.empty()) {
            appID = kit::mainBundle().bundleIdentifier();
        }
        NanoMessageSetString(message, bundle::kAppID, appID);
    }
    // Times whose milliseconds leave the 64-bit range stay unset: the
    // queue refuses such a bundle instead of storing a wrapped time.
    if (const auto start = MSRMillisecondsFromSeconds(bundleStartTimestamp)) {
        NanoMessageSetInt64(message, bundle::kStartTimestamp, *start);
    }
    if (const auto end = MSRMillisecondsFromSeconds(bundleEndTimestamp)) {
        NanoMessageSetInt64(message, bundle::kEndTimestamp, *end);
    }
}

}  // namespace kit::measurement
