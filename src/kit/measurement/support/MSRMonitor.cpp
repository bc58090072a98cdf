/*
 * Drives the measurement library's logging and health sampling. MSRMonitor filters each log call
 * by level and by the debug and verbose switches, formats the lines it accepts and hands them to
 * an MSRLogging backend on a serial queue. For monitorable levels it folds an encoded key and
 * context into one sampled entry, which is saved to its own user-defaults suite. Sample and
 * held-line state live in a shared State that only the monitor queue touches; the log tag is the
 * exception and is guarded by its mutex. The constructor queues migration and loading, then
 * applies the launch switches, and settleLogTag later flushes any lines held during that step.
 */
#include "kit/measurement/support/MSRMonitor.h"

#include "MonitorLines.h"
#include "kit/core/LaunchArguments.h"
#include "kit/core/Logger.h"
#include "kit/measurement/support/MSRPersistedConfig.h"
#include "kit/measurement/support/MeasurementErrors.h"
#include "platform/MessageFormat.h"
#include "platform/ProgrammerError.h"
#include "kit/core/ClassRegistry.h"
#include "platform/concurrency/SerialQueue.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>
#include <charconv>
#include <cmath>
#include <limits>
#include <sstream>

namespace kit::measurement {

namespace {

constexpr std::string_view kHLOConfigurationClassName = "HLOConfiguration";

// Digits come from the negative value: in C++ the remainder of a negative number is zero or
// negative, so '0' minus it gives the digit. For -123, rest % 10 is -3, giving '3', then '2' and
// '1'; the '-' is added and the string is reversed to "-123".
std::string int128ToString(__int128 value) {
    if (value == 0) {
        return "0";
    }
    const bool negative = value < 0;
    // Work on the negative side so the most negative value needs no negation.
    __int128 rest = negative ? value : -value;
    std::string digits;
    while (rest != 0) {
        digits.push_back(static_cast<char>('0' - static_cast<int>(rest % 10)));
        rest /= 10;
    }
    if (negative) {
        digits.push_back('-');
    }
    std::reverse(digits.begin(), digits.end());
    return digits;
}

// Magnitudes up to 99 are shown exactly; larger values become their whole decade, so nearby
// numbers share one monitoring key. 4321 gives "1000...9999" and -4321 gives "-9999...-1000".
// __int128 holds the magnitude of INT64_MIN and ten times any decade without overflow.
std::string encodedInteger(std::int64_t value) {
    const __int128 magnitude = value < 0 ? -static_cast<__int128>(value) : static_cast<__int128>(value);
    if (magnitude <= 99) {
        return std::to_string(value);
    }
    // The decade, exactly: a double's log10 misplaces values just below a power of ten.
    __int128 decade = 1;
    while (decade * 10 <= magnitude) {
        decade *= 10;
    }
    if (value >= 0) {
        return int128ToString(decade) + "..." + int128ToString(decade * 10 - 1);
    }
    return int128ToString(1 - decade * 10) + "..." + int128ToString(-decade);
}

// Doubles beyond the int64 range are clamped to its ends before the cast, because converting them
// would be undefined. NaN passes both tests, so callers filter it out first, as the encoder does.
std::int64_t saturatingInteger(double value) {
    constexpr double kTwoTo63 = 9223372036854775808.0;
    if (value >= kTwoTo63) {
        return std::numeric_limits<std::int64_t>::max();
    }
    if (value <= -kTwoTo63) {
        return std::numeric_limits<std::int64_t>::min();
    }
    return static_cast<std::int64_t>(value);
}

// to_chars without a precision writes the shortest text that reads back as the same double, and 64
// bytes holds any such text.
std::string shortestDouble(double value) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

std::string errorDescription(const platform::Error& error) {
    return "Error Domain=" + error.domain() + " Code=" + std::to_string(error.code()) + " \"" + error.what() + "\"";
}

// This supplies the letter in monitoring keys: 0–2 give 'E', 3–5 give 'W', and every other level
// gives '?'.
char levelLetter(int level) {
    if (level >= 0 && level <= 2) {
        return 'E';
    }
    if (level >= 3 && level <= 5) {
        return 'W';
    }
    return '?';
}

// Copies of the error contexts are collected so that MSRErrorContextsFromErrors can append their
// details to the monitoring context.
std::vector<platform::Error> errorsAmong(const MSRLogContexts& contexts) {
    std::vector<platform::Error> errors;
    for (const MSRLogContext& context : contexts) {
        if (const auto* error = std::get_if<platform::Error>(&context.storage())) {
            errors.push_back(*error);
        }
    }
    return errors;
}

}  // namespace

// --- Contexts

MSRLogContext::MSRLogContext(const platform::Value& value) {
    // Booleans are stored as the integers 1 or 0, so they encode and print like numbers; any kind
    // not matched here is kept as the platform::Value itself.
    if (value.isNull()) {
        storage_ = Null{};
    } else if (const auto* text = value.asString()) {
        storage_ = *text;
    } else if (value.isDouble()) {
        storage_ = *value.asDouble();
    } else if (value.isBool()) {
        storage_ = std::int64_t{*value.asBool() ? 1 : 0};
    } else if (value.isInteger()) {
        storage_ = *value.asInteger();
    } else {
        storage_ = value;
    }
}

// Must run inside a catch handler: the bare throw rethrows the active exception so it can be
// sorted by type, and with no active exception std::terminate is called. The call-stack symbols
// are left empty, so lastMSRSymbolFromException falls back to the name.
MSRException MSRExceptionFromCurrentException() {
    try {
        throw;
    } catch (const platform::ProgrammerError& error) {
        return {error.name(), error.reason(), {}};
    } catch (const platform::Error& error) {
        return {error.domain(), error.what(), {}};
    } catch (const std::exception& error) {
        return {"std::exception", error.what(), {}};
    } catch (...) {
        return {"unknown exception", "", {}};
    }
}

// --- Adapter

int MSRASLLogger::LMULoggerLevelFromLogLevel(std::int64_t logLevel) {
    static constexpr int kTable[] = {3, 3, 3, 4, 4, 4, 5, 7, 7};
    // Levels 0–8 are mapped through the table, so 6 gives 5 and 7 gives 7; any level outside that
    // range gives 4.
    return logLevel >= 0 && logLevel <= 8 ? kTable[logLevel] : 4;
}

void MSRASLLogger::logMessage(std::string_view message, std::string_view logTag, std::int64_t messageCode,
                              std::int64_t logLevel) {
    // The code is zero-padded to six digits after a fixed prefix, so 12 becomes "I-ACS000012".
    const std::string code = platform::formatMessage("I-ACS%06ld", {platform::MessageArgument(messageCode)});
    kit::LMULogMessageWithLevel(LMULoggerLevelFromLogLevel(logLevel), kMSRLogSubsystem, logTag, logLevel == 7, code,
                                message);
}

// --- Sampled data

MSRMonitoringSampledData::MSRMonitoringSampledData(const std::optional<platform::Value>& array) {
    // A stored entry must be exactly [context, population, key, start date]; any other shape, or
    // no value at all, leaves the sample empty. The population is clamped into [0, INT32_MAX].
    if (!array || !isValidUserDefaultsArrayEntry(*array)) {
        return;
    }
    const platform::Value::Array& items = *array->asArray();
    const std::int64_t population = *items[1].asInteger();
    entry_ =
        Entry{*items[0].asString(), static_cast<std::int32_t>(std::clamp<std::int64_t>(population, 0, INT32_MAX)),
              *items[2].asString(), std::chrono::time_point_cast<platform::TimePoint::duration>(*items[3].asDate())};
}

bool MSRMonitoringSampledData::isValidUserDefaultsArrayEntry(const platform::Value& array) {
    const auto* items = array.asArray();
    return items != nullptr && items->size() == 4 && (*items)[0].isString() && (*items)[1].isInteger() &&
           (*items)[2].isString() && (*items)[3].isDate();
}

// Builds the stored array in the order the constructor reads it back: context, population, key,
// then the time in microseconds. A missing part gives nullopt.
std::optional<platform::Value> MSRMonitoringSampledData::sampledDataEntryWithKey(
    std::optional<std::string_view> key, std::optional<platform::TimePoint> timestamp,
    std::optional<std::string_view> context, std::optional<std::int32_t> population) {
    if (!key || !timestamp || !context || !population) {
        return std::nullopt;
    }
    return platform::Value(platform::Value::Array{
        platform::Value(*context), platform::Value(static_cast<std::int64_t>(*population)), platform::Value(*key),
        platform::Value(std::chrono::time_point_cast<std::chrono::microseconds>(*timestamp))});
}

std::string MSRMonitoringSampledData::monitoringURLParamWithKey(std::string_view key, std::int32_t population,
                                                                std::string_view context) {
    // Gives "population:key", plus ":context" when a context is present; population 3 with key
    // "1E_5:x" and context "-,42" gives "3:1E_5:x:-,42".
    std::string param = std::to_string(population) + ":" + std::string(key);
    if (!context.empty()) {
        param += ":" + std::string(context);
    }
    return param;
}

// The first line opens an entry with population 1 and now as its start. Each later line raises the
// population, capped at INT32_MAX, and replaces the key and context whenever
// random.below(population) returns 0. The start never moves, so the sample period counts from the
// first line.
void MSRMonitoringSampledData::insertOrUpdateSampledDataWithKey(std::string_view key, std::string_view encodedContext,
                                                                platform::TimePoint now,
                                                                platform::RandomSource& random) {
    if (!entry_) {
        entry_ = Entry{std::string(encodedContext), 1, std::string(key), now};
        return;
    }
    if (entry_->population < INT32_MAX) {
        ++entry_->population;
    }
    if (random.below(static_cast<std::uint64_t>(entry_->population)) == 0) {
        entry_->key = key;
        entry_->context = encodedContext;
    }
}

// With no entry, "0:" reports an empty period, but only when an earlier sample time is known and
// more than samplePeriod seconds lie between it and now in either direction. With an entry, it is
// returned and cleared once its start is more than samplePeriod seconds old; with a period of
// 3600, a start 4000 s ago is dispatched.
std::optional<std::string> MSRMonitoringSampledData::monitoringDataForDispatchWithSamplePeriod(
    double samplePeriod, double lastSampledTimestamp, platform::TimePoint now) {
    const double nowSeconds = platform::secondsSince1970(now);
    if (!entry_) {
        if (lastSampledTimestamp > 0 && std::fabs(nowSeconds - lastSampledTimestamp) > samplePeriod) {
            return "0:";
        }
        return std::nullopt;
    }
    if (platform::secondsSince1970(entry_->start) < nowSeconds - samplePeriod) {
        std::string param = monitoringURLParamWithKey(entry_->key, entry_->population, entry_->context);
        entry_.reset();
        return param;
    }
    return std::nullopt;
}

// An empty sample yields nullopt, which save() hands straight to setObject.
std::optional<platform::Value> MSRMonitoringSampledData::sampledData() const {
    if (!entry_) {
        return std::nullopt;
    }
    return sampledDataEntryWithKey(entry_->key, entry_->start, entry_->context, entry_->population);
}

// --- Monitor

struct MSRMonitor::State {
    std::shared_ptr<MSRLogging> logger;
    std::shared_ptr<MSRUserDefaults> sharedUserDefaults;
    std::shared_ptr<MSRUserDefaults> monitorUserDefaults;
    std::shared_ptr<platform::RandomSource> random;
    const platform::Clock* clock = nullptr;
    MSRMonitoringSampledData sample;  // confined to the monitor queue
    bool savePending = false;         // confined to the monitor queue
    // Lines logged during the launch switches are kept here until settleLogTag replays them with
    // the tag current at that time.
    struct HeldLine {
        std::string text;
        std::int64_t messageCode = 0;
        int level = 0;
    };
    std::vector<HeldLine> heldLines;  // confined to the monitor queue

    // This is mutable so the const currentLogTag can lock it.
    mutable std::mutex tagMutex;
    std::string logTag{kMSRDefaultLogTag};  // guarded by tagMutex

    std::string currentLogTag() const {
        std::lock_guard lock(tagMutex);
        return logTag;
    }

    // The migration is two steps, and progress is recorded in the monitor suite so an interrupted
    // run resumes. State 0 copies the old sample from the shared defaults unless the monitor suite
    // already holds one, then records 1. State 1 removes the old key from the shared defaults and
    // records 2.
    void migrate() {
        std::int64_t migrationState = monitorUserDefaults->integerForKey(kMSRMonitorMigrationStateKey);
        if (migrationState == 0) {
            const auto old = sharedUserDefaults->arrayForKey(kMSRHealthMonitorKey);
            if (old && !monitorUserDefaults->objectForKey(kMSRHealthMonitorKey)) {
                monitorUserDefaults->setObject(platform::Value(*old), kMSRHealthMonitorKey);
            }
            monitorUserDefaults->setInteger(1, kMSRMonitorMigrationStateKey);
            monitorUserDefaults->synchronize();
            migrationState = 1;
        }
        if (migrationState == 1) {
            sharedUserDefaults->removeObjectForKey(kMSRHealthMonitorKey);
            sharedUserDefaults->synchronize();
            monitorUserDefaults->setInteger(2, kMSRMonitorMigrationStateKey);
            monitorUserDefaults->synchronize();
        }
    }

    // Any stored value that fails validation leaves the sample empty.
    void load() { sample = MSRMonitoringSampledData(monitorUserDefaults->objectForKey(kMSRHealthMonitorKey)); }

    void save() {
        monitorUserDefaults->setObject(sample.sampledData(), kMSRHealthMonitorKey);
        monitorUserDefaults->synchronize();
    }

    // Saves at most once per scheduled flag; both the deferred task and waitUntilIdle call this.
    void savePendingSample() {
        if (savePending) {
            savePending = false;
            save();
        }
    }
};

// The default monitor starts at log level 6 with the system-log adapter.
MSRMonitor::MSRMonitor(std::int64_t libraryVersion) : MSRMonitor(6, std::make_shared<MSRASLLogger>(), libraryVersion) {}

MSRMonitor::MSRMonitor(int logLevel, std::shared_ptr<MSRLogging> logger, std::int64_t libraryVersion,
                       Environment environment)
    : logLevel_(logLevel), libraryVersion_(libraryVersion), state_(std::make_shared<State>()) {
    // Every missing hook gets a default: not an app-store build, the shared defaults, a suite
    // named kMSRMonitorSuiteName, the system random source and the system clock.
    isFromAppStore_ = environment.isFromAppStore ? std::move(environment.isFromAppStore) : [] { return false; };
    observer_ = std::move(environment.observer);
    sharedUserDefaults_ = environment.sharedUserDefaults ? std::move(environment.sharedUserDefaults)
                                                         : MSRUserDefaults::sharedUserDefaults();
    state_->logger = std::move(logger);
    state_->sharedUserDefaults = sharedUserDefaults_;
    state_->monitorUserDefaults = environment.monitorUserDefaults
                                      ? std::move(environment.monitorUserDefaults)
                                      : std::make_shared<MSRUserDefaults>(std::string(kMSRMonitorSuiteName));
    state_->random = environment.random
                         ? std::move(environment.random)
                         : std::shared_ptr<platform::RandomSource>(std::shared_ptr<void>(), &platform::systemRandom());
    state_->clock = environment.clock != nullptr ? environment.clock : &platform::systemClock();

    monitorQueue_ = std::make_unique<platform::SerialQueue>("MSRMonitorQueue");
    // Background priority: the queue's thread runs at a raised nice value.
    monitorQueue_->async([] { ::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), 10); });
    // Migration and load are queued before any log call can queue a sample update, and the serial
    // queue then runs every update against the loaded state.
    monitorQueue_->async([state = state_] {
        state->migrate();
        state->load();
    });
    // App-store builds skip the launch switches entirely. Otherwise holdingLaunchLines_ is true
    // only while the switches run, so the lines they log are held instead of written.
    if (!isFromAppStore_()) {
        holdingLaunchLines_ = environment.holdLaunchLinesForLogTag;
        applyLaunchSwitches();
        holdingLaunchLines_ = false;
    }
}

MSRMonitor::~MSRMonitor() = default;

std::string MSRMonitor::logTag() const { return state_->currentLogTag(); }

void MSRMonitor::setLogTag(std::string tag) {
    std::lock_guard lock(state_->tagMutex);
    state_->logTag = std::move(tag);
}

void MSRMonitor::settleLogTag(std::optional<std::string> tag) {
    // The tag is set before the flush is queued, so every held line is written with the new tag,
    // after all work queued earlier; std::exchange leaves the held list empty.
    if (tag) {
        setLogTag(std::move(*tag));
    }
    monitorQueue_->async([state = state_] {
        for (const auto& line : std::exchange(state->heldLines, {})) {
            state->logger->logMessage(line.text, state->currentLogTag(), line.messageCode, line.level);
        }
    });
}

void MSRMonitor::applyLaunchSwitches() {
    const bool storedDebugMode = sharedUserDefaults_->boolForKey(kMSRDebugModeKey);
    // When a debug switch is given and HLOConfiguration is registered, setSDKLevel leaves the SDK
    // logger's maximum level alone.
    sdkLogLevelFromConfiguration_ =
        (launchArgumentsContain("-HLODebugDisabled") || launchArgumentsContain("-HLODebugEnabled")) &&
        kit::classRegistry().contains(kHLOConfigurationClassName);
    // Disable switches beat both stored flags and enable switches. When no switch is given and no
    // flag is stored, the setting is not touched at all.
    if (launchArgumentsContain("-noMSRAnalyticsDebugEnabled") ||
        launchArgumentsContain("-noHLOAnalyticsDebugEnabled") || launchArgumentsContain("-HLODebugDisabled")) {
        setDebugModeEnabled(false);
    } else if (storedDebugMode || launchArgumentsContain("-MSRAnalyticsDebugEnabled") ||
               launchArgumentsContain("-HLOAnalyticsDebugEnabled") || launchArgumentsContain("-HLODebugEnabled")) {
        setDebugModeEnabled(true);
    }
    const bool storedVerbose = sharedUserDefaults_->boolForKey(kMSRVerboseLoggingKey);
    if (launchArgumentsContain("-MSRAnalyticsVerboseLoggingDisabled") ||
        launchArgumentsContain("-HLOAnalyticsVerboseLoggingDisabled")) {
        setVerboseLoggingEnabled(false);
    } else if (storedVerbose || launchArgumentsContain("-MSRAnalyticsVerboseLoggingEnabled") ||
               launchArgumentsContain("-HLOAnalyticsVerboseLoggingEnabled")) {
        setVerboseLoggingEnabled(true);
    }
}

void MSRMonitor::setSDKLevel(int level) {
    if (!sdkLogLevelFromConfiguration_) {
        kit::LMUSetLoggerMaximumLevel(level);
    }
}

void MSRMonitor::setDebugModeEnabled(bool enabled) {
    // In app-store builds the request falls through to the off branch, which also removes the
    // stored flag.
    if (enabled && !isFromAppStore_()) {
        setLogLevel(7);
        setSDKLevel(7);
        sharedUserDefaults_->setObject(platform::Value(true), kMSRDebugModeKey);
        monitor_lines::log(*this, monitor_lines::kDebugModeOn);
        debugModeEnabled_.store(true, std::memory_order_relaxed);
    } else {
        setLogLevel(6);
        setSDKLevel(5);
        sharedUserDefaults_->removeObjectForKey(kMSRDebugModeKey);
        monitor_lines::log(*this, monitor_lines::kDebugModeOff);
        debugModeEnabled_.store(false, std::memory_order_relaxed);
    }
}

void MSRMonitor::setVerboseLoggingEnabled(bool enabled) {
    if (enabled && !isFromAppStore_()) {
        setLogLevel(8);
        setSDKLevel(7);
        sharedUserDefaults_->setObject(platform::Value(true), kMSRVerboseLoggingKey);
        verboseLoggingEnabled_.store(true, std::memory_order_relaxed);
        monitor_lines::log(*this, monitor_lines::kVerboseLoggingOn);
    } else {
        // Turning verbose off falls back to level 7 while debug mode is on, and to 6 otherwise;
        // the SDK level is left as it was.
        setLogLevel(isDebugModeEnabled() ? 7 : 6);
        sharedUserDefaults_->removeObjectForKey(kMSRVerboseLoggingKey);
        // Logged while still on, so the line that says so can be seen.
        monitor_lines::log(*this, monitor_lines::kVerboseLoggingOff);
        verboseLoggingEnabled_.store(false, std::memory_order_relaxed);
    }
}

// Unlike debug mode, this is neither stored nor blocked for app-store builds, but it does flip the
// same debug flag.
void MSRMonitor::setSSTDebugModeEnabled(bool enabled) {
    if (enabled) {
        setLogLevel(7);
        setSDKLevel(7);
        monitor_lines::log(*this, monitor_lines::kSSTDebugModeOn);
    } else {
        setLogLevel(6);
        setSDKLevel(5);
        monitor_lines::log(*this, monitor_lines::kSSTDebugModeOff);
    }
    debugModeEnabled_.store(enabled, std::memory_order_relaxed);
}

std::optional<std::string_view> MSRMonitor::logLevelDescriptionFromLogLevel(int level) {
    // Levels 0–2 are ERROR, 3–5 WARNING, 6 NOTICE and 7 DEBUG; levels 8 and up, and negative
    // levels, give nullopt.
    static constexpr std::string_view kNames[] = {"ERROR",   "ERROR",   "ERROR",  "WARNING",
                                                  "WARNING", "WARNING", "NOTICE", "DEBUG"};
    if (level >= 0 && level <= 7) {
        return kNames[level];
    }
    return std::nullopt;
}

// Silent levels are never written. Levels 2 and 5 are also monitorable, so they are sampled
// without ever being logged.
bool MSRMonitor::isSilentLevel(int level) { return level == 2 || level == 5 || level >= 9 || level < 0; }

bool MSRMonitor::isMonitorableLevel(int level) {
    return level == 1 || level == 2 || level == 4 || level == 5 || level >= 9 || level < 0;
}

int MSRMonitor::sdkLevelFromLogLevel(int level) { return MSRASLLogger::LMULoggerLevelFromLogLevel(level); }

bool MSRMonitor::isLoggable(int level) const {
    // A level must also pass the SDK logger's own threshold once it is mapped.
    return !isSilentLevel(level) && kit::LMUIsLevelLoggable(sdkLevelFromLogLevel(level));
}

bool MSRMonitor::wantsLine(int level) const {
    // Levels 8 and up are dropped unless verbose logging is on, even the monitorable ones from 9
    // upward.
    if (level >= 8 && !isVerboseLoggingEnabled()) {
        return false;
    }
    return isMonitorableLevel(level) || isLoggable(level);
}

void MSRMonitor::logWithLevel(int level, std::uint64_t messageCode, std::string_view message,
                              const MSRLogContexts& contexts) {
    // The observer sees every call, before any filtering.
    if (observer_) {
        observer_(level, messageCode, message, contexts);
    }
    if (!wantsLine(level)) {
        return;
    }
    if (isLoggable(level)) {
        // The text is built on the calling thread. holdingLaunchLines_ is captured now, because it
        // is reset before the queued task runs.
        std::string text = stringWithLogMessage(message, level, contexts, encodeContexts());
        // The tag is read when the line is written: a tag the start sets
        // meanwhile already holds for it.
        monitorQueue_->async([state = state_, text = std::move(text), held = holdingLaunchLines_, messageCode, level] {
            if (held) {
                state->heldLines.push_back({text, static_cast<std::int64_t>(messageCode), level});
                return;
            }
            state->logger->logMessage(text, state->currentLogTag(), static_cast<std::int64_t>(messageCode), level);
        });
    }
    if (isMonitorableLevel(level)) {
        // Monitoring uses the compact comma-only encoding, and the error details come after one
        // more comma.
        std::string context = encodedStringWithContextArray(contexts, false);
        if (const std::string extra = MSRErrorContextsFromErrors(errorsAmong(contexts)); !extra.empty()) {
            context += "," + extra;
        }
        // Level 4 with version 100 and message "x" gives the key "1W_100:x".
        std::string key = monitoringDataKeyWithMessage(message, level, libraryVersion_);
        monitorQueue_->async(
            [state = state_, queue = monitorQueue_.get(), key = std::move(key), context = std::move(context)] {
                state->sample.insertOrUpdateSampledDataWithKey(key, context, state->clock->now(), *state->random);
                // One write for a burst of lines: the save runs after what is
                // queued now, so the file never lags the queue's idle state.
                if (!state->savePending) {
                    state->savePending = true;
                    queue->async([state] { state->savePendingSample(); });
                }
            });
    }
}

std::optional<std::string> MSRMonitor::monitoringDataForDispatchWithSamplePeriod(double samplePeriod,
                                                                                 double lastSampledTimestamp) {
    // Runs synchronously after all queued inserts, and saves only when something was reported,
    // whether an entry that was cleared or "0:".
    return monitorQueue_->syncResult([&]() -> std::optional<std::string> {
        auto result = state_->sample.monitoringDataForDispatchWithSamplePeriod(samplePeriod, lastSampledTimestamp,
                                                                               state_->clock->now());
        if (result) {
            state_->save();
        }
        return result;
    });
}

void MSRMonitor::clearMonitoringData() {
    // Removes the debug flag and both stored copies of the sample, then reloads, which leaves the
    // in-memory sample empty.
    monitorQueue_->sync([&] {
        state_->sharedUserDefaults->removeObjectForKey(kMSRDebugModeKey);
        state_->sharedUserDefaults->removeObjectForKey(kMSRHealthMonitorKey);
        state_->monitorUserDefaults->removeObjectForKey(kMSRHealthMonitorKey);
        state_->load();
    });
}

std::optional<MSRMonitoringSampledData::Entry> MSRMonitor::sampledEntry() {
    return monitorQueue_->syncResult([&] { return state_->sample.entry(); });
}

void MSRMonitor::waitUntilIdle() {
    // Any pending save runs now, after everything already queued; the deferred task queued later
    // then finds the flag clear and does nothing.
    monitorQueue_->sync([state = state_] { state->savePendingSample(); });
}

std::string MSRMonitor::encodedStringWithContextObject(const MSRLogContext& context) {
    struct Encoder {
        std::string operator()(const MSRLogContext::Null&) const { return {}; }
        std::string operator()(const std::string&) const { return "-"; }
        std::string operator()(std::int64_t value) const { return encodedInteger(value); }
        std::string operator()(double value) const {
            return std::isnan(value) ? std::string("?") : encodedInteger(saturatingInteger(value));
        }
        std::string operator()(const platform::Error& error) const {
            return error.domain().empty() ? std::string("-") : error.domain();
        }
        std::string operator()(const MSRException& exception) const {
            return lastMSRSymbolFromException(&exception).value_or("-");
        }
        std::string operator()(const platform::Value&) const { return "?"; }
    };
    return std::visit(Encoder{}, context.storage());
}

std::string MSRMonitor::encodedStringWithContextArray(const MSRLogContexts& contexts, bool insertSpaces) {
    std::string joined;
    for (std::size_t index = 0; index < contexts.size(); ++index) {
        if (index > 0) {
            joined += insertSpaces ? ", " : ",";
        }
        joined += encodedStringWithContextObject(contexts[index]);
    }
    return joined;
}

std::string MSRMonitor::stringWithLogMessage(std::optional<std::string_view> message, int /*logLevel*/,
                                             const MSRLogContexts& contexts, bool encodeContexts) {
    // A missing message and an empty one get different placeholders. Without contexts the text
    // stands alone; with encodeContexts the contexts use the bucketed encoding, and otherwise they
    // are written in full.
    std::string text = !message           ? std::string("(Message was nil)")
                       : message->empty() ? std::string("(Message was empty)")
                                          : std::string(*message);
    if (contexts.empty()) {
        return text;
    }
    if (encodeContexts) {
        return text + ": " + encodedStringWithContextArray(contexts, true);
    }
    struct Describer {
        std::string operator()(const MSRLogContext::Null&) const { return "(nil)"; }
        std::string operator()(const std::string& value) const { return value; }
        std::string operator()(std::int64_t value) const { return std::to_string(value); }
        std::string operator()(double value) const { return shortestDouble(value); }
        std::string operator()(const platform::Error& error) const { return errorDescription(error); }
        std::string operator()(const MSRException& exception) const {
            // An exception describes itself by its reason.
            const std::string& description = exception.reason;
            const auto symbol = lastMSRSymbolFromException(&exception);
            return symbol ? *symbol + ": " + description : description;
        }
        std::string operator()(const platform::Value& value) const { return value.toJson(); }
    };
    text += ": ";
    for (std::size_t index = 0; index < contexts.size(); ++index) {
        if (index > 0) {
            text += ", ";
        }
        text += std::visit(Describer{}, contexts[index].storage());
    }
    return text;
}

// The first two frames are skipped. Each remaining frame is split on whitespace, and words 3 and 4
// are joined unless word 4 is "+". "2 App 0x1 -[MSRFoo bar] + 12" gives "-[MSRFoo bar]", which
// matches "msr" regardless of case. With fewer than two frames, or no match, the exception name is
// returned.
std::optional<std::string> MSRMonitor::lastMSRSymbolFromException(const MSRException* exception) {
    if (exception == nullptr) {
        return std::nullopt;
    }
    const auto& lines = exception->callStackSymbols;
    if (lines.size() < 2) {
        return exception->name;
    }
    for (std::size_t index = 2; index < lines.size(); ++index) {
        std::istringstream words(lines[index]);
        std::vector<std::string> parts;
        for (std::string part; words >> part;) {
            parts.push_back(part);
        }
        if (parts.size() < 5) {
            continue;
        }
        const std::string symbol = parts[4] == "+" ? parts[3] : parts[3] + " " + parts[4];
        std::string lower = symbol;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        if (lower.find("msr") != std::string::npos) {
            return symbol;
        }
    }
    return exception->name;
}

std::string MSRMonitor::monitoringDataKeyWithMessage(std::string_view message, int logLevel,
                                                     std::int64_t libraryVersion) {
    // The leading "1", the level letter and the version all go into the key, so samples from
    // different levels or versions never share one.
    return std::string("1") + levelLetter(logLevel) + "_" + std::to_string(libraryVersion) + ":" + std::string(message);
}

}  // namespace kit::measurement
