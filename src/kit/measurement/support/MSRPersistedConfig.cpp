/*
 * Keeps the measurement engine's persisted settings in two places: a plist-backed dictionary held
 * in memory, and a user-defaults suite for the measurement-enabled state. The typed accessors of
 * MSRKeyValueStore all go through objectForKey, so MSRUserDefaults and MSRPersistentDictionary
 * share the same number, string and collection conversions. MSRPersistedConfig wraps one
 * MSRPersistentDictionary and runs its reads and writes on its own serial queue. After each typed
 * set it schedules a delayed synchronize, and the dictionary also arms its own delayed write on a
 * separate persist queue. Pending data is written when the application-will-terminate notification
 * arrives and when either object is destroyed. The path helpers put the dictionary's file under
 * the kit data directory, and an older preferences file is moved there before the dictionary
 * loads.
 */
#include "kit/measurement/support/MSRPersistedConfig.h"

#include "MainThread.h"
#include "PersistedConfigLines.h"
#include "kit/core/PlistCheck.h"
#include "UtilitiesLog.h"
#include "kit/core/KitContext.h"
#include "kit/core/KitPaths.h"
#include "kit/measurement/support/MSRMonitor.h"
#include "kit/measurement/support/MeasurementServices.h"
#include "platform/InputFile.h"
#include "platform/MessageFormat.h"
#include "platform/OutputFile.h"
#include "platform/Paths.h"
#include "platform/Random.h"
#include "platform/UserDefaults.h"
#include "platform/concurrency/SerialQueue.h"

#include <chrono>
#include <fstream>
#include <iterator>
#include <system_error>

namespace kit::measurement {

namespace {

// These lines go straight to the SDK log; a value fills the text's "%@".
void logLine(const log_lines::Line& line) { MSRUtilitiesLog(line.level, static_cast<int>(line.code), line.text); }

// Used with valueText, so a rejected value shows up in the log as its JSON text.
void logLine(const log_lines::Line& line, const std::string& value) {
    MSRUtilitiesLog(line.level, static_cast<int>(line.code),
                    platform::formatMessage(line.text, {platform::MessageArgument(value)}));
}

// Both delayed writes wait this long. For the dictionary, changes made inside the window after the
// first one share a single write. For the config, each new set restarts the wait.
constexpr auto kWriteDelay = std::chrono::seconds(1);

std::string valueText(const platform::Value& value) { return value.toJson(); }

// Every setter checks this first. A value the plist format cannot hold is logged and dropped, and
// the stored value is left as it was.
bool storable(const platform::Value& value) { return kit::plistCanHold(value); }

// A stored number, Booleans counting as 0 and 1; nothing for other kinds.
std::optional<double> numberAsDouble(const std::optional<platform::Value>& value) {
    if (!value) {
        return std::nullopt;
    }
    // Checked before asDouble so that a stored true yields 1.0 and a stored false yields 0.0.
    if (const auto flag = value->asBool()) {
        return *flag ? 1.0 : 0.0;
    }
    return value->asDouble();
}

// The integer counterpart of numberAsDouble. Booleans give 0 or 1, other numbers go through
// asInteger, and anything that is not a number gives nullopt.
std::optional<std::int64_t> numberAsInteger(const std::optional<platform::Value>& value) {
    if (!value) {
        return std::nullopt;
    }
    if (const auto flag = value->asBool()) {
        return *flag ? 1 : 0;
    }
    return value->isNumber() ? value->asInteger() : std::nullopt;
}

// A missing or unopenable file gives nullopt. The dictionary constructor treats that the same as a
// result that is not a dictionary, and starts empty.
std::optional<platform::Value> readPlistFile(const std::filesystem::path& path) {
    std::ifstream stream(path, std::ios::binary);
    if (!stream) {
        return std::nullopt;
    }
    const std::string bytes((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    return platform::Value::fromPlist(bytes);
}

}  // namespace

// --- Shared accessors

std::int64_t MSRKeyValueStore::integerForKey(std::string_view key) {
    // A missing key and a non-numeric value both give 0, so a caller cannot tell an absent key
    // from a stored 0.
    return numberAsInteger(objectForKey(key)).value_or(0);
}

// Narrows the double result, so missing and non-numeric values read as 0.0f here too.
float MSRKeyValueStore::floatForKey(std::string_view key) { return static_cast<float>(doubleForKey(key)); }

double MSRKeyValueStore::doubleForKey(std::string_view key) { return numberAsDouble(objectForKey(key)).value_or(0.0); }

// Any nonzero number counts as true, so a stored 2 or 0.5 reads true. A string, a missing key or a
// stored 0 reads false.
bool MSRKeyValueStore::boolForKey(std::string_view key) {
    return numberAsDouble(objectForKey(key)).value_or(0.0) != 0.0;
}

// Returns a copy only when the stored kind is a string. Other kinds give nullopt rather than a
// converted text.
std::optional<std::string> MSRKeyValueStore::stringForKey(std::string_view key) {
    const auto value = objectForKey(key);
    return value && value->isString() ? std::optional<std::string>(*value->asString()) : std::nullopt;
}

// Returns the stored Value unchanged, so a Boolean comes back as a Boolean rather than as 0 or 1.
std::optional<platform::Value> MSRKeyValueStore::numberForKey(std::string_view key) {
    auto value = objectForKey(key);
    return value && (value->isNumber() || value->isBool()) ? value : std::nullopt;
}

// Returns a copy of the stored array. Any other kind, or a missing key, gives nullopt.
std::optional<platform::Value::Array> MSRKeyValueStore::arrayForKey(std::string_view key) {
    const auto value = objectForKey(key);
    return value && value->isArray() ? std::optional<platform::Value::Array>(*value->asArray()) : std::nullopt;
}

// Same shape as arrayForKey, but for dictionaries.
std::optional<platform::Value::Dictionary> MSRKeyValueStore::dictionaryForKey(std::string_view key) {
    const auto value = objectForKey(key);
    return value && value->isDictionary() ? std::optional<platform::Value::Dictionary>(*value->asDictionary())
                                          : std::nullopt;
}

// --- User defaults

namespace {

// The application's own suite, one per kit context.
struct SharedUserDefaults {
    // Built once per context through the service lookup. The default constructor leaves suiteName_
    // unset and the flag is set true here, so synchronize skips the backup-exclusion step for this
    // instance.
    std::shared_ptr<MSRUserDefaults> defaults = [] {
        auto made = std::make_shared<MSRUserDefaults>();
        made->setPreferenceFileExcluded(true);
        return made;
    }();
};

}  // namespace

// Each KitContext gets its own instance, and callers in that context share it through the
// shared_ptr.
std::shared_ptr<MSRUserDefaults> MSRUserDefaults::sharedUserDefaults() {
    return KitContext::current().service<SharedUserDefaults>().defaults;
}

// A non-empty suite name opens that named suite and is kept for synchronize's preferences-path
// lookup. A missing or empty name leaves suiteName_ unset.
MSRUserDefaults::MSRUserDefaults(std::optional<std::string> suiteName) : isPreferenceFileExcluded_(false) {
    if (suiteName && !suiteName->empty()) {
        suiteName_ = std::move(suiteName);
        ownSuite_ = std::make_unique<platform::UserDefaults>(*suiteName_);
        suite_ = ownSuite_.get();
    } else {
        // The application's suite, in the settings folder of now: the same
        // file the window's standard suite reads and writes.
        ownSuite_ = std::make_unique<platform::UserDefaults>(platform::UserDefaults::standard().suiteName());
        suite_ = ownSuite_.get();
    }
}

MSRUserDefaults::~MSRUserDefaults() = default;

// The flag is read under mutex_ because synchronize changes it under the same mutex.
bool MSRUserDefaults::isPreferenceFileExcluded() const {
    std::lock_guard lock(mutex_);
    return isPreferenceFileExcluded_;
}

void MSRUserDefaults::setPreferenceFileExcluded(bool excluded) {
    std::lock_guard lock(mutex_);
    isPreferenceFileExcluded_ = excluded;
}

// An empty key is logged and read as absent. Otherwise the suite answers directly; nothing is
// cached here.
std::optional<platform::Value> MSRUserDefaults::objectForKey(std::string_view key) {
    if (key.empty()) {
        logLine(persisted_config_lines::kInvalidUserDefaultKeyGet);
        return std::nullopt;
    }
    return suite_->object(key);
}

// A nullopt value removes the key. An unstorable value is logged with its JSON text and not
// written. Errors thrown by the suite are logged and not propagated, so callers get no failure
// signal.
void MSRUserDefaults::setObject(std::optional<platform::Value> value, std::string_view key) {
    if (key.empty()) {
        logLine(persisted_config_lines::kInvalidUserDefaultKeySet);
        return;
    }
    if (value && !storable(*value)) {
        logLine(persisted_config_lines::kInvalidUserDefaultValue, valueText(*value));
        return;
    }
    try {
        if (value) {
            suite_->set(key, std::move(*value));
        } else {
            suite_->removeObject(key);
        }
    } catch (const platform::Error&) {
        logLine(persisted_config_lines::kCannotSynchronizeUserDefaults);
    }
}

// Suite errors are logged here in the same way as in setObject.
void MSRUserDefaults::clearAllData() {
    try {
        suite_->removeAll();
    } catch (const platform::Error&) {
        logLine(persisted_config_lines::kCannotSynchronizeUserDefaults);
    }
}

// A suite error is logged and the method still goes on to the backup step. That step is attempted
// only for a named suite whose preferences file already exists and is not yet marked. Once the
// step succeeds the flag stays true, and later calls skip the file checks.
void MSRUserDefaults::synchronize() {
    try {
        suite_->synchronize();
    } catch (const platform::Error&) {
        logLine(persisted_config_lines::kCannotSynchronizeUserDefaults);
    }
    std::lock_guard lock(mutex_);
    if (!isPreferenceFileExcluded_ && suiteName_) {
        // Errors from exists are discarded, so a failed check counts as no file.
        std::error_code ignored;
        const auto path = MSRPreferencesFilePath(*suiteName_);
        if (!path.empty() && std::filesystem::exists(path, ignored) && MSRExcludePathFromBackup(path)) {
            isPreferenceFileExcluded_ = true;
        }
    }
}

// --- Persistent dictionary

struct MSRPersistentDictionary::Private {};

// State shared by the dictionary and its delayed tasks. The timer callback holds only a weak_ptr
// to it, so a write that fires after the owner is gone does nothing.
struct MSRPersistentDictionary::Shared {
    std::mutex mutex;
    platform::Value::Dictionary dictionary;  // guarded by mutex
    // True from the first change after a write until persistToDisk takes its copy. While it is
    // true, schedulePersistToDisk arms no new timer.
    bool persistPending = false;             // guarded by mutex
    // Records the outcome of the most recent write. flush and hasUnwrittenChanges treat a failed
    // write like a pending one, so it is retried.
    bool lastWriteFailed = false;            // guarded by mutex
    std::shared_ptr<platform::Timer> timer;  // guarded by mutex
    // Set once in the constructor before any task can run, which is why it and clock are read
    // without the lock.
    std::filesystem::path fileURL;
    platform::SchedulingClock* clock = nullptr;
    // Every file write runs here, one at a time, each with the newest state.
    std::unique_ptr<platform::SerialQueue> persistQueue;

    // Copies the dictionary and clears the pending state under the lock, then serializes and
    // writes outside the lock so setters are not held up by file I/O. A change made during the
    // write sets persistPending again and arms a fresh timer, so that change is not lost.
    void persistToDisk() {
        platform::Value::Dictionary copy;
        {
            std::lock_guard lock(mutex);
            copy = dictionary;
            persistPending = false;
            // Cancelling here matters when synchronize or flush writes early: the armed timer
            // would otherwise write the same state a second time.
            if (timer) {
                timer->cancel();
                timer.reset();
            }
        }
        bool failed = false;
        try {
            const std::string bytes = platform::Value(std::move(copy)).toXmlPlist();
            platform::replaceFileAtomically(fileURL, std::as_bytes(std::span(bytes.data(), bytes.size())));
        } catch (const platform::Error&) {
            failed = true;
            logLine(persisted_config_lines::kCannotPersistConfigs);
        }
        // Recorded after the write, so a failure keeps hasUnwrittenChanges true and the next flush
        // retries even when nothing new is pending.
        std::lock_guard lock(mutex);
        lastWriteFailed = failed;
    }
};

// Returns null for an empty name, for a path that cannot be resolved, or for a folder that cannot
// be created; only the folder error is logged. The Private tag makes construction go through this
// function.
std::shared_ptr<MSRPersistentDictionary> MSRPersistentDictionary::create(std::string_view fileName,
                                                                         platform::SchedulingClock& clock) {
    if (fileName.empty()) {
        return nullptr;
    }
    const std::filesystem::path path = MSRPersistentDictionaryFilePath(fileName);
    if (path.empty()) {
        return nullptr;
    }
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    if (error) {
        logLine(persisted_config_lines::kCannotCreateConfigFolders);
        return nullptr;
    }
    return std::make_shared<MSRPersistentDictionary>(Private{}, path, clock);
}

// Loads the existing file if it parses as a dictionary. A missing, unreadable or non-dictionary
// file starts the dictionary empty without logging, and the next write replaces that file.
MSRPersistentDictionary::MSRPersistentDictionary(Private, std::filesystem::path fileURL,
                                                 platform::SchedulingClock& clock)
    : fileURL_(std::move(fileURL)), shared_(std::make_shared<Shared>()) {
    shared_->fileURL = fileURL_;
    shared_->clock = &clock;
    shared_->persistQueue = std::make_unique<platform::SerialQueue>("MSRPersistentDictionary");
    if (auto loaded = readPlistFile(fileURL_); loaded && loaded->isDictionary()) {
        shared_->dictionary = std::move(*loaded->asDictionary());
    }
}

MSRPersistentDictionary::~MSRPersistentDictionary() {
    {
        // No timer may reach the queue once it is gone.
        std::lock_guard lock(shared_->mutex);
        if (shared_->timer) {
            shared_->timer->cancel();
        }
    }
    // The timer was cancelled but persistPending is still true, so flush sees the change and
    // writes it synchronously on the persist queue before the members are destroyed.
    flush();
}

// Returns a copy taken under the lock, so the caller's value stays valid after later changes.
std::optional<platform::Value> MSRPersistentDictionary::objectForKey(std::string_view key) {
    if (key.empty()) {
        logLine(persisted_config_lines::kInvalidConfigKeyGet);
        return std::nullopt;
    }
    std::lock_guard lock(shared_->mutex);
    const auto found = shared_->dictionary.find(key);
    return found != shared_->dictionary.end() ? std::optional<platform::Value>(found->second) : std::nullopt;
}

// A change that leaves the dictionary as it was returns before scheduling and causes no write.
// That covers removing an absent key and storing a value equal to the current one: setting "a" to
// 5 twice schedules only one write.
void MSRPersistentDictionary::setObject(std::optional<platform::Value> value, std::string_view key) {
    if (key.empty()) {
        logLine(persisted_config_lines::kInvalidConfigKeySet);
        return;
    }
    if (value && !storable(*value)) {
        logLine(persisted_config_lines::kInvalidConfigValue, valueText(*value));
        return;
    }
    {
        std::lock_guard lock(shared_->mutex);
        auto& dictionary = shared_->dictionary;
        const auto found = dictionary.find(key);
        if (!value) {
            if (found == dictionary.end()) {
                return;
            }
            dictionary.erase(found);
        } else if (found != dictionary.end()) {
            if (found->second == *value) {
                return;
            }
            found->second = std::move(*value);
        } else {
            dictionary.emplace(std::string(key), std::move(*value));
        }
    }
    // Called after the lock is released, because schedulePersistToDisk takes the same mutex.
    schedulePersistToDisk();
}

// Clearing a dictionary that is already empty causes no write.
void MSRPersistentDictionary::clearAllData() {
    {
        std::lock_guard lock(shared_->mutex);
        if (shared_->dictionary.empty()) {
            return;
        }
        shared_->dictionary.clear();
    }
    schedulePersistToDisk();
}

// At most one timer is live at a time. The first change arms it, and later changes within the
// delay ride on it. The timer fires on the persist queue, so it cannot overlap a synchronize or a
// flush.
void MSRPersistentDictionary::schedulePersistToDisk() {
    std::lock_guard lock(shared_->mutex);
    if (shared_->persistPending) {
        return;
    }
    shared_->persistPending = true;
    // Weak capture: if the dictionary is destroyed before the timer fires, lock() fails and
    // nothing is written.
    std::weak_ptr<Shared> weak = shared_;
    shared_->timer = shared_->clock->after(kWriteDelay, *shared_->persistQueue, [weak] {
        if (const auto shared = weak.lock()) {
            shared->persistToDisk();
        }
    });
}

// Always writes, whether or not anything is pending, and waits on the persist queue. It also
// cancels any armed timer through persistToDisk.
void MSRPersistentDictionary::synchronize() {
    shared_->persistQueue->sync([shared = shared_.get()] { shared->persistToDisk(); });
}

void MSRPersistentDictionary::flush() {
    // On the persist queue, so a write under way is seen through to its end first.
    shared_->persistQueue->sync([shared = shared_.get()] {
        bool unwritten = false;
        {
            std::lock_guard lock(shared->mutex);
            // A failed last write counts as unwritten, so flush retries it even when there has
            // been no new change.
            unwritten = shared->persistPending || shared->lastWriteFailed;
        }
        if (unwritten) {
            shared->persistToDisk();
        }
    });
}

// True while a change is pending or the last write failed, the same test that flush uses to decide
// whether to write.
bool MSRPersistentDictionary::hasUnwrittenChanges() {
    std::lock_guard lock(shared_->mutex);
    return shared_->persistPending || shared_->lastWriteFailed;
}

// --- Persisted configuration

struct MSRPersistedConfig::Private {};

namespace {

// The shared settings of one kit context, made on first need. Pending
// values are written when the host posts that the application will
// terminate; the context stops the engine's queues before it lets them go.
struct SharedConfig {
    std::mutex mutex;
    std::shared_ptr<MSRPersistedConfig> config;  // guarded by mutex
    // Set before create runs, so a failed create is not retried and every later call gets null as
    // well.
    bool attempted = false;                      // guarded by mutex
};

SharedConfig& sharedConfig() { return KitContext::current().service<SharedConfig>(); }

}  // namespace

// Creation happens under the mutex, so concurrent first calls share one instance. The null case is
// logged after unlocking, on every call that gets null.
std::shared_ptr<MSRPersistedConfig> MSRPersistedConfig::sharedInstance() {
    std::shared_ptr<MSRPersistedConfig> config;
    {
        SharedConfig& shared = sharedConfig();
        std::lock_guard lock(shared.mutex);
        if (!shared.attempted) {
            shared.attempted = true;
            shared.config = create(kMSRPersistedConfigSuiteName, platform::systemSchedulingClock());
        }
        config = shared.config;
    }
    if (!config) {
        persisted_config_lines::log(persisted_config_lines::kPersistedConfigSSharedInstanceNil);
    }
    return config;
}

// Moves an older preferences file to the dictionary's path before the dictionary loads, so its
// values are read at once. The migration result is not checked. When no user defaults are passed
// in, the context's shared instance is used.
std::shared_ptr<MSRPersistedConfig> MSRPersistedConfig::create(std::string_view suiteName,
                                                               platform::SchedulingClock& clock,
                                                               std::shared_ptr<MSRUserDefaults> sharedUserDefaults) {
    if (suiteName.empty()) {
        return nullptr;
    }
    MSRMigratePreferencesFile(suiteName);
    auto dictionary = MSRPersistentDictionary::create(suiteName, clock);
    if (!dictionary) {
        return nullptr;
    }
    return std::make_shared<MSRPersistedConfig>(
        Private{}, std::string(suiteName), std::move(dictionary), clock,
        sharedUserDefaults ? std::move(sharedUserDefaults) : MSRUserDefaults::sharedUserDefaults());
}

// self_ is a shared pointer to this object and is handed out only as weak pointers, to the
// terminate observer and to scheduled tasks. Once self_ is reset, those callbacks find nothing and
// return.
MSRPersistedConfig::MSRPersistedConfig(Private, std::string suiteName,
                                       std::shared_ptr<MSRPersistentDictionary> dictionary,
                                       platform::SchedulingClock& clock,
                                       std::shared_ptr<MSRUserDefaults> sharedUserDefaults)
    : suiteName_(std::move(suiteName)),
      dictionary_(std::move(dictionary)),
      clock_(clock),
      sharedUserDefaults_(std::move(sharedUserDefaults)),
      configQueue_(std::make_unique<platform::SerialQueue>("MSRPersistedConfig")),
      self_(std::make_shared<MSRPersistedConfig*>(this)) {
    std::weak_ptr<MSRPersistedConfig*> weak = self_;
    willTerminateToken_ = platform::NotificationCenter::defaultCenter().addObserver(
        std::string(kApplicationWillTerminateNotification), nullptr, [weak](const platform::Notification&) {
            if (const auto self = weak.lock()) {
                (*self)->flush();
            }
        });
}

// The order matters here. The observer is removed first, then the weak handle is cut so queued
// callbacks do nothing. Next the scheduled synchronize is cancelled, and finally whatever remains
// is written synchronously.
MSRPersistedConfig::~MSRPersistedConfig() {
    platform::NotificationCenter::defaultCenter().removeObserver(willTerminateToken_);
    self_.reset();
    cancelScheduledSynchronize();
    dictionary_->flush();
}

// Runs the function on the config queue and returns its result to the caller. Every read and write
// routed through here is therefore serialized with the scheduled synchronize.
template <typename Function>
auto MSRPersistedConfig::onConfigQueue(Function&& function) -> decltype(function()) {
    return configQueue_->syncResult(std::forward<Function>(function));
}

void MSRPersistedConfig::scheduleSynchronizeToDisk() {
    std::lock_guard lock(scheduleMutex_);
    if (scheduledSynchronize_) {
        scheduledSynchronize_->cancel();
    }
    std::weak_ptr<MSRPersistedConfig*> weak = self_;
    scheduledSynchronize_ = clock_.after(kWriteDelay, *configQueue_, [weak] {
        if (const auto self = weak.lock()) {
            (*self)->synchronizeToDisk();
        }
    });
}

// Resets the handle as well as cancelling it, so a later scheduleSynchronizeToDisk starts clean.
void MSRPersistedConfig::cancelScheduledSynchronize() {
    std::lock_guard lock(scheduleMutex_);
    if (scheduledSynchronize_) {
        scheduledSynchronize_->cancel();
        scheduledSynchronize_.reset();
    }
}

void MSRPersistedConfig::synchronizeToDisk() {
    // No file write on the main thread.
    if (MSRIsMainThread()) {
        // Re-arming instead of returning keeps the write, which is tried again one delay later.
        scheduleSynchronizeToDisk();
        return;
    }
    dictionary_->synchronize();
}

// Cancels the delayed synchronize first, then writes anything pending or failed. The terminate
// observer calls this.
void MSRPersistedConfig::flush() {
    cancelScheduledSynchronize();
    dictionary_->flush();
}

// An empty key returns false here without logging. A non-empty key reaches the dictionary's own
// check.
bool MSRPersistedConfig::boolForKey(std::string_view key) {
    if (key.empty()) {
        return false;
    }
    return onConfigQueue([&] { return dictionary_->boolForKey(key); });
}

std::int64_t MSRPersistedConfig::int64ForKey(std::string_view key) { return int64ForKey(key, *dictionary_); }

// This overload lets the same queued read target another store, as measurementEnabledState does
// with the shared user defaults. An empty key gives 0.
std::int64_t MSRPersistedConfig::int64ForKey(std::string_view key, MSRKeyValueStore& userDefault) {
    if (key.empty()) {
        return 0;
    }
    return onConfigQueue([&] { return userDefault.integerForKey(key); });
}

double MSRPersistedConfig::doubleForKey(std::string_view key) {
    return onConfigQueue([&] { return dictionary_->doubleForKey(key); });
}

std::optional<std::string> MSRPersistedConfig::stringForKey(std::string_view key) {
    return onConfigQueue([&] { return dictionary_->stringForKey(key); });
}

std::optional<platform::Value::Dictionary> MSRPersistedConfig::dictionaryForKey(std::string_view key) {
    return onConfigQueue([&] { return dictionary_->dictionaryForKey(key); });
}

std::optional<platform::Value> MSRPersistedConfig::numberForKey(std::string_view key) {
    return onConfigQueue([&] { return dictionary_->numberForKey(key); });
}

std::optional<platform::Value> MSRPersistedConfig::objectForKey(std::string_view key) {
    return onConfigQueue([&] { return dictionary_->objectForKey(key); });
}

// The dictionary write runs on the queue, and the synchronize is scheduled afterwards even when
// the dictionary ignored the value as unchanged or unstorable.
void MSRPersistedConfig::setObject(std::optional<platform::Value> value, std::string_view key) {
    onConfigQueue([&] { dictionary_->setObject(std::move(value), key); });
    scheduleSynchronizeToDisk();
}

void MSRPersistedConfig::setBool(bool value, std::string_view key) { setObject(platform::Value(value), key); }
void MSRPersistedConfig::setInt64(std::int64_t value, std::string_view key) { setObject(platform::Value(value), key); }
void MSRPersistedConfig::setDouble(double value, std::string_view key) { setObject(platform::Value(value), key); }

void MSRPersistedConfig::setString(std::optional<std::string> value, std::string_view key) {
    setObject(value ? std::optional<platform::Value>(platform::Value(std::move(*value))) : std::nullopt, key);
}

// An unstorable dictionary logs its own message and returns, so the dictionary's generic
// invalid-value log does not fire as well.
void MSRPersistedConfig::setDictionary(std::optional<platform::Value::Dictionary> value, std::string_view key) {
    if (value && !storable(platform::Value(*value))) {
        persisted_config_lines::log(persisted_config_lines::kUnsupportedValuePassedDictionary);
        return;
    }
    setObject(value ? std::optional<platform::Value>(platform::Value(std::move(*value))) : std::nullopt, key);
}

// Values that are neither numbers nor Booleans are dropped silently. nullopt passes through and
// removes the key.
void MSRPersistedConfig::setNumber(std::optional<platform::Value> value, std::string_view key) {
    if (value && !value->isNumber() && !value->isBool()) {
        return;
    }
    setObject(std::move(value), key);
}

// Unlike setObject, this schedules no synchronize; the dictionary's own timer writes the cleared
// state.
void MSRPersistedConfig::clearValues() {
    onConfigQueue([&] { dictionary_->clearAllData(); });
}

// --- The settings

namespace keys {
// All of these keys live in the persisted dictionary except measurementEnabledState, which is read
// from and written to the shared user defaults.
constexpr std::string_view lastDeleteStale = "/lumen/measurement/last_delete_stale";
constexpr std::string_view isSearchAdCampaign = "/lumen/measurement/is_search_ad_campaign";
constexpr std::string_view searchAdLastAttempt = "/lumen/measurement/search_ad_last_attempt_timestamp";
constexpr std::string_view searchAdRetries = "/lumen/measurement/search_ad_number_of_retries";
constexpr std::string_view appInstanceID = "/lumen/measurement/app_instance_id";
constexpr std::string_view lmpAppID = "/lumen/measurement/lmp_app_id";
constexpr std::string_view adKitAppID = "/lumen/measurement/adkit_app_id";
constexpr std::string_view hashedIDFA = "/lumen/measurement/hashed_idfa";
constexpr std::string_view diversionKey = "/lumen/measurement/diversion_key";
constexpr std::string_view measurementEnabledState = "/lumen/measurement/measurement_enabled_state";
constexpr std::string_view lastBackoff = "/lumen/measurement/last_backoff";
constexpr std::string_view lastSuccessfulUpload = "/lumen/measurement/last_successful_upload";
constexpr std::string_view lastFailedUpload = "/lumen/measurement/last_failed_upload";
constexpr std::string_view appVersion = "/lumen/measurement/app_version";
constexpr std::string_view osVersion = "/lumen/measurement/os_version";
constexpr std::string_view midnightOffset = "/lumen/measurement/midnight_offset";
constexpr std::string_view lastMonitorSampled = "/lumen/measurement/last_monitor_data_sampled_timestamp";
constexpr std::string_view firstOpenMs = "/lumen/measurement/first_open_timestamp_ms";
constexpr std::string_view lastModifiedSince = "/lumen/measurement/last_modified_since_key";
constexpr std::string_view configETag = "/lumen/measurement/config_etag";
constexpr std::string_view loadTimestamp = "/lumen/measurement/load_timestamp";
constexpr std::string_view allowPersonalizedAds = "/lumen/measurement/allow_personalized_ads";
constexpr std::string_view featureRollouts = "/lumen/measurement/halo_feature_rollouts";
constexpr std::string_view deepLinkComplete = "/lumen/measurement/deep_link_retrieval_complete";
constexpr std::string_view deepLinkRetries = "/lumen/measurement/deep_link_retry_count";
constexpr std::string_view lastAdIDReset = "/lumen/measurement/set_last_advertising_id_reset";
constexpr std::string_view unmatchedFirstOpen = "/lumen/measurement/unmatched_first_open";
constexpr std::string_view previousFirstOpenCount = "/lumen/measurement/previous_first_open_count";
constexpr std::string_view previousConsentSignals = "/lumen/measurement/previous_bundled_consent_signals";
constexpr std::string_view adCampaignInfoBuffer = "/lumen/measurement/ad_campaign_info_buffer";
constexpr std::string_view lastEngagementEnd = "/lumen/measurement/last_engagement_end";
constexpr std::string_view sessionNumber = "/lumen/measurement/session_number";
constexpr std::string_view sessionTimeout = "/lumen/measurement/session_timeout";
constexpr std::string_view defaultEventParameters = "/lumen/measurement/default_event_parameters";
constexpr std::string_view lastUploadedEventMillis = "/lumen/measurement/last_uploaded_event_millis";
constexpr std::string_view skanEvaluationTime = "/lumen/measurement/skan_evaluation_event_time_millis";
constexpr std::string_view skanBackoff = "/lumen/measurement/skan_evaluation_update_backoff_millis";
}  // namespace keys

double MSRPersistedConfig::lastDeleteStaleBundlesTimestamp() { return doubleForKey(keys::lastDeleteStale); }
void MSRPersistedConfig::setLastDeleteStaleBundlesTimestamp(double value) { setDouble(value, keys::lastDeleteStale); }

std::optional<platform::Value> MSRPersistedConfig::searchAdCampaignValue() {
    // Reads the dictionary directly, outside the config queue; the dictionary's own lock still
    // applies.
    return dictionary_->numberForKey(keys::isSearchAdCampaign);
}
void MSRPersistedConfig::setSearchAdCampaignValue(std::optional<platform::Value> value) {
    // Only numbers and Booleans are stored, so nullopt or any other kind leaves the current value
    // in place and this setter cannot clear the key. The write goes straight to the dictionary and
    // relies on its own timer, with no config-queue synchronize.
    if (value && (value->isNumber() || value->isBool())) {
        dictionary_->setObject(std::move(value), keys::isSearchAdCampaign);
    }
}

double MSRPersistedConfig::lastSearchAdLookUpTimestamp() { return doubleForKey(keys::searchAdLastAttempt); }
void MSRPersistedConfig::setLastSearchAdLookUpTimestamp(double value) { setDouble(value, keys::searchAdLastAttempt); }
std::int64_t MSRPersistedConfig::searchAdRetryCount() { return int64ForKey(keys::searchAdRetries); }
void MSRPersistedConfig::setSearchAdRetryCount(std::int64_t value) { setInt64(value, keys::searchAdRetries); }
std::optional<std::string> MSRPersistedConfig::appInstanceID() { return stringForKey(keys::appInstanceID); }
void MSRPersistedConfig::setAppInstanceID(std::optional<std::string> value) {
    setString(std::move(value), keys::appInstanceID);
}
std::optional<std::string> MSRPersistedConfig::appIDFromLMP() { return stringForKey(keys::lmpAppID); }
void MSRPersistedConfig::setAppIDFromLMP(std::optional<std::string> value) {
    setString(std::move(value), keys::lmpAppID);
}
std::optional<std::string> MSRPersistedConfig::appIDFromAdKit() { return stringForKey(keys::adKitAppID); }
void MSRPersistedConfig::setAppIDFromAdKit(std::optional<std::string> value) {
    setString(std::move(value), keys::adKitAppID);
}
std::optional<std::string> MSRPersistedConfig::hashedResettableDeviceID() { return stringForKey(keys::hashedIDFA); }
void MSRPersistedConfig::setHashedResettableDeviceID(std::optional<std::string> value) {
    setString(std::move(value), keys::hashedIDFA);
}
std::optional<std::string> MSRPersistedConfig::diversionKey() { return stringForKey(keys::diversionKey); }
void MSRPersistedConfig::setDiversionKey(std::optional<std::string> value) {
    setString(std::move(value), keys::diversionKey);
}

std::int64_t MSRPersistedConfig::measurementEnabledState() {
    // Read from the shared user defaults; gives 0 when the key is absent or not a number.
    return int64ForKey(keys::measurementEnabledState, *sharedUserDefaults_);
}
void MSRPersistedConfig::setMeasurementEnabledState(std::int64_t value) {
    // Writes and synchronizes the user defaults inside one queued task, so the value reaches the
    // suite before the call returns. No dictionary write is scheduled.
    onConfigQueue([&] {
        sharedUserDefaults_->setObject(platform::Value(value), keys::measurementEnabledState);
        sharedUserDefaults_->synchronize();
    });
}

double MSRPersistedConfig::lastBackoffTimestamp() { return doubleForKey(keys::lastBackoff); }
void MSRPersistedConfig::setLastBackoffTimestamp(double value) { setDouble(value, keys::lastBackoff); }
double MSRPersistedConfig::lastSuccessfulUploadTimestamp() { return doubleForKey(keys::lastSuccessfulUpload); }
void MSRPersistedConfig::setLastSuccessfulUploadTimestamp(double value) {
    setDouble(value, keys::lastSuccessfulUpload);
}
double MSRPersistedConfig::lastFailedUploadTimestamp() { return doubleForKey(keys::lastFailedUpload); }
void MSRPersistedConfig::setLastFailedUploadTimestamp(double value) { setDouble(value, keys::lastFailedUpload); }
std::optional<std::string> MSRPersistedConfig::appVersion() { return stringForKey(keys::appVersion); }
void MSRPersistedConfig::setAppVersion(std::optional<std::string> value) {
    setString(std::move(value), keys::appVersion);
}
std::optional<std::string> MSRPersistedConfig::osVersion() { return stringForKey(keys::osVersion); }
void MSRPersistedConfig::setOSVersion(std::optional<std::string> value) {
    setString(std::move(value), keys::osVersion);
}

double MSRPersistedConfig::midnightOffset() {
    // A stored number is returned as it is. Otherwise a random value is drawn once and stored, so
    // later calls return the same number. The draw is divided by 1000, so 43'200'000 becomes
    // 43200.0. The read and the store are separate queued calls.
    if (const auto stored = numberForKey(keys::midnightOffset)) {
        return numberAsDouble(stored).value_or(0.0);
    }
    const double offset = static_cast<double>(platform::systemRandom().below(86'400'000)) / 1000.0;
    setDouble(offset, keys::midnightOffset);
    return offset;
}

double MSRPersistedConfig::lastMonitorDataSampledTimestamp() { return doubleForKey(keys::lastMonitorSampled); }
void MSRPersistedConfig::setLastMonitorDataSampledTimestamp(double value) {
    setDouble(value, keys::lastMonitorSampled);
}
std::int64_t MSRPersistedConfig::firstOpenTimestampMilliseconds() { return int64ForKey(keys::firstOpenMs); }
void MSRPersistedConfig::setFirstOpenTimestampMilliseconds(std::int64_t value) { setInt64(value, keys::firstOpenMs); }
std::optional<platform::Value> MSRPersistedConfig::configServerLastModifiedString() {
    // Returns the raw stored object, while the setter always stores a string or removes the key.
    return objectForKey(keys::lastModifiedSince);
}
void MSRPersistedConfig::setConfigServerLastModifiedString(std::optional<std::string> value) {
    setString(std::move(value), keys::lastModifiedSince);
}
std::optional<std::string> MSRPersistedConfig::configServerETag() { return stringForKey(keys::configETag); }
void MSRPersistedConfig::setConfigServerETag(std::optional<std::string> value) {
    setString(std::move(value), keys::configETag);
}
std::optional<platform::Value> MSRPersistedConfig::loadTimestampValue() { return objectForKey(keys::loadTimestamp); }
void MSRPersistedConfig::setLoadTimestampValue(std::optional<platform::Value> value) {
    // This setter and the two like it below write on the config queue but schedule no config
    // synchronize. Only the dictionary's own delayed write saves the value.
    onConfigQueue([&] { dictionary_->setObject(std::move(value), keys::loadTimestamp); });
}
std::optional<platform::Value> MSRPersistedConfig::allowPersonalizedAds() {
    return objectForKey(keys::allowPersonalizedAds);
}
void MSRPersistedConfig::setAllowPersonalizedAds(std::optional<platform::Value> value) {
    onConfigQueue([&] { dictionary_->setObject(std::move(value), keys::allowPersonalizedAds); });
}
std::optional<std::string> MSRPersistedConfig::haloFeatureRollouts() { return stringForKey(keys::featureRollouts); }
void MSRPersistedConfig::setHaloFeatureRollouts(std::optional<std::string> value) {
    setString(std::move(value), keys::featureRollouts);
}
std::optional<platform::Value> MSRPersistedConfig::deferredDeepLinkRetrievalComplete() {
    return objectForKey(keys::deepLinkComplete);
}
void MSRPersistedConfig::setDeferredDeepLinkRetrievalComplete(std::optional<platform::Value> value) {
    onConfigQueue([&] { dictionary_->setObject(std::move(value), keys::deepLinkComplete); });
}
std::int64_t MSRPersistedConfig::deferredDeepLinkRetryCount() { return int64ForKey(keys::deepLinkRetries); }
void MSRPersistedConfig::setDeferredDeepLinkRetryCount(std::int64_t value) { setInt64(value, keys::deepLinkRetries); }
// Stored as 1 or 0 through the integer path. When read back, any nonzero stored number counts as
// true.
bool MSRPersistedConfig::shouldSetLastAdvertisingIDResetUserProperty() { return int64ForKey(keys::lastAdIDReset) != 0; }
void MSRPersistedConfig::setShouldSetLastAdvertisingIDResetUserProperty(bool value) {
    setInt64(value ? 1 : 0, keys::lastAdIDReset);
}
// Same 1-or-0 encoding as the advertising-ID reset flag above.
bool MSRPersistedConfig::unmatchedFirstOpenWithoutIDFA() { return int64ForKey(keys::unmatchedFirstOpen) != 0; }
void MSRPersistedConfig::setUnmatchedFirstOpenWithoutIDFA(bool value) {
    setInt64(value ? 1 : 0, keys::unmatchedFirstOpen);
}
std::optional<platform::Value> MSRPersistedConfig::previousFirstOpenCount() {
    // Returns numbers and Booleans unchanged; the setter goes through setNumber, which drops other
    // kinds.
    return numberForKey(keys::previousFirstOpenCount);
}
void MSRPersistedConfig::setPreviousFirstOpenCount(std::optional<platform::Value> value) {
    setNumber(std::move(value), keys::previousFirstOpenCount);
}
std::optional<std::string> MSRPersistedConfig::previousBundledConsentSignals() {
    return stringForKey(keys::previousConsentSignals);
}
void MSRPersistedConfig::setPreviousBundledConsentSignals(std::optional<std::string> value) {
    setString(std::move(value), keys::previousConsentSignals);
}
std::optional<platform::Value> MSRPersistedConfig::adCampaignInfoBuffer() {
    return objectForKey(keys::adCampaignInfoBuffer);
}
void MSRPersistedConfig::setAdCampaignInfoBuffer(std::optional<platform::Value> value) {
    // Accepts any storable value, and schedules a synchronize like the other typed setters.
    setObject(std::move(value), keys::adCampaignInfoBuffer);
}
double MSRPersistedConfig::lastSessionActivityClockTime() { return doubleForKey(keys::lastEngagementEnd); }
void MSRPersistedConfig::setLastSessionActivityClockTime(double value) { setDouble(value, keys::lastEngagementEnd); }
std::int64_t MSRPersistedConfig::sessionNumber() { return int64ForKey(keys::sessionNumber); }
void MSRPersistedConfig::setSessionNumber(std::int64_t value) { setInt64(value, keys::sessionNumber); }
// Read through numberForKey, so a Boolean or a number comes back unconverted; the setter drops
// other kinds.
std::optional<platform::Value> MSRPersistedConfig::sessionTimeoutValue() { return numberForKey(keys::sessionTimeout); }
void MSRPersistedConfig::setSessionTimeoutValue(std::optional<platform::Value> value) {
    setNumber(std::move(value), keys::sessionTimeout);
}
std::optional<platform::Value::Dictionary> MSRPersistedConfig::defaultEventParameters() {
    return dictionaryForKey(keys::defaultEventParameters);
}
void MSRPersistedConfig::setDefaultEventParameters(std::optional<platform::Value::Dictionary> value) {
    // Goes through setDictionary, so an unstorable dictionary is logged and the stored one is
    // kept.
    setDictionary(std::move(value), keys::defaultEventParameters);
}
std::int64_t MSRPersistedConfig::lastUploadedEventTimestampMillis() {
    return int64ForKey(keys::lastUploadedEventMillis);
}
void MSRPersistedConfig::setLastUploadedEventTimestampMillis(std::int64_t value) {
    setInt64(value, keys::lastUploadedEventMillis);
}
std::int64_t MSRPersistedConfig::SKANEvaluationEventTimeMillis() { return int64ForKey(keys::skanEvaluationTime); }
void MSRPersistedConfig::setSKANEvaluationEventTimeMillis(std::int64_t value) {
    setInt64(value, keys::skanEvaluationTime);
}
std::int64_t MSRPersistedConfig::SKANEvaluationUpdateBackoffMillis() { return int64ForKey(keys::skanBackoff); }
void MSRPersistedConfig::setSKANEvaluationUpdateBackoffMillis(std::int64_t value) {
    setInt64(value, keys::skanBackoff);
}

// --- Paths and files

std::filesystem::path MSRMeasurementFilePath(std::string_view name) {
    // An empty name gives an empty path. An empty data directory is logged and also gives an empty
    // path, which callers treat as failure. For example, "x.plist" gives the data directory joined
    // with Lumen/Measurement/x.plist.
    if (name.empty()) {
        return {};
    }
    const std::filesystem::path support = kit::kitDataDirectory();
    if (support.empty()) {
        persisted_config_lines::log(persisted_config_lines::kNSSearchPathApplicationSupportDirectoryEmpty);
        return {};
    }
    return support / "Lumen" / "Measurement" / std::string(name);
}

std::filesystem::path MSRPersistentDictionaryFilePath(std::string_view name) {
    if (name.empty()) {
        return {};
    }
    std::string fileName(name);
    // Adds .plist unless the name already ends in it, so "config" becomes "config.plist" and
    // "config.plist" is left as it is.
    if (std::filesystem::path(fileName).extension() != ".plist") {
        fileName += ".plist";
    }
    return MSRMeasurementFilePath(fileName);
}

std::filesystem::path MSRPreferencesFilePath(std::string_view suiteName) {
    if (suiteName.empty()) {
        return {};
    }
    const std::filesystem::path folder = platform::paths::settingsFolder();
    if (folder.empty()) {
        persisted_config_lines::log(persisted_config_lines::kNSSearchPathLibraryDirectoryEmpty);
        return {};
    }
    // The settings-folder location that MSRMigratePreferencesFile moves from, and that
    // MSRUserDefaults::synchronize checks for a named suite.
    return folder / (std::string(suiteName) + ".plist");
}

platform::Expected<void> MSRExcludePathFromBackup(const std::filesystem::path& /*path*/) { return {}; }

platform::Expected<void> MSRDeleteFileAtPath(const std::filesystem::path& path) {
    if (path.empty()) {
        return platform::unexpected(
            msr_errorWithCode(MSRErrorCode::invalidArgument, "Received empty path for deleting file"));
    }
    std::error_code error;
    // remove_all deletes a directory together with its contents. A path that does not exist raises
    // no error, so deleting a missing path counts as success.
    std::filesystem::remove_all(path, error);
    if (error) {
        return platform::unexpected(
            platform::systemError(MSRErrorCode::databaseFailure, "Cannot delete file", path, error.value()));
    }
    return {};
}

// Returns true when nothing is left at the old path to move: there was no old file, the rename
// succeeded, or the old file was removed because a file already sits at the new path. A directory
// at either path is left alone, and false is returned.
bool MSRMigratePreferencesFile(std::string_view suiteName) {
    if (suiteName.empty()) {
        return false;
    }
    const std::filesystem::path oldPath = MSRPreferencesFilePath(suiteName);
    const std::filesystem::path newPath = MSRPersistentDictionaryFilePath(suiteName);
    if (oldPath.empty() || newPath.empty()) {
        return false;
    }
    std::error_code error;
    // symlink_status is used so that a link at the old path is itself moved or removed, not the
    // file it points to.
    const auto oldStatus = std::filesystem::symlink_status(oldPath, error);
    if (!std::filesystem::exists(oldStatus)) {
        return true;
    }
    if (std::filesystem::is_directory(oldStatus)) {
        return false;
    }
    const auto newStatus = std::filesystem::status(newPath, error);
    // With nothing at the new path, its folder is created and the old file is renamed into place.
    if (!std::filesystem::exists(newStatus)) {
        std::filesystem::create_directories(newPath.parent_path(), error);
        if (error) {
            return false;
        }
        std::filesystem::rename(oldPath, newPath, error);
        return !error;
    }
    if (std::filesystem::is_directory(newStatus)) {
        return false;
    }
    // The existing new file wins: the old one is deleted without merging its values.
    return std::filesystem::remove(oldPath, error) && !error;
}

}  // namespace kit::measurement
