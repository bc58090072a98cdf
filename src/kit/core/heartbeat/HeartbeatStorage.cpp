/*
 * Persists heartbeat bundles per identifier behind a Storage interface, with a file-backed and a
 * user-defaults-backed implementation. getInstance hands out one shared HeartbeatStorage per
 * identifier in a kit context, tracked through weak pointers so the storage lives only as long as
 * its owners. Each storage runs its load, transform and save steps on its own queue inside
 * underFileLock, holding a file mutex that storages of the same identifier in the context share.
 * The storage and mutex tables are guarded by the process-wide recursive lock().
 */
#include "kit/core/heartbeat/HeartbeatStorage.h"

#include "../CoreLines.h"
#include "kit/core/KitContext.h"
#include "kit/core/KitError.h"
#include "kit/core/KitPaths.h"
#include "kit/core/heartbeat/HeartbeatController.h"

#include "platform/OutputFile.h"

#include <array>
#include <fstream>
#include <map>

namespace kit::heartbeat {
namespace {

constexpr std::string_view kStorageErrorDomain = "HeartbeatStorage";
constexpr std::string_view kQueueLabelPrefix = "com.heartbeat.storage.";
constexpr std::string_view kDirectoryName = "lumen-heartbeat-storage";
constexpr std::string_view kFilePrefix = "heartbeats-";

// Reads and writes get fixed descriptions; failureReason carries the detail, such as an OS
// message.
platform::Error storageError(StorageError error, std::string failureReason = {}) {
    return makeKitError(kStorageErrorDomain, static_cast<int>(error),
                        {error == StorageError::readError ? "The heartbeat file could not be read."
                                                          : "The heartbeat file could not be written.",
                         std::move(failureReason),
                         {}});
}

// address tells a destructor which entry it made. The weak pointer cannot do this, since it has
// already expired by the time the destructor runs.
struct CacheEntry {
    std::weak_ptr<HeartbeatStorage> object;
    const HeartbeatStorage* address = nullptr;
};

// The kit context's storages and file mutexes. Guarded by HeartbeatStorage::lock().
struct StorageTables {
    std::map<std::string, CacheEntry, std::less<>> storages;
    // The file mutex of each identifier, while a storage holds it.
    std::map<std::string, std::weak_ptr<std::mutex>, std::less<>> fileMutexes;
};

std::map<std::string, CacheEntry, std::less<>>& cache() {
    return KitContext::current().service<StorageTables>().storages;
}

// Returns the live mutex for this identifier, or makes a new one once the last holder has released
// it. The map keeps only weak pointers, so a mutex lives as long as some storage holds it. Expired
// entries stay in the map.
std::shared_ptr<std::mutex> fileMutexFor(const std::string& id) {
    std::lock_guard guard(HeartbeatStorage::lock());
    auto& entry = KitContext::current().service<StorageTables>().fileMutexes[id];
    auto mutex = entry.lock();
    if (mutex == nullptr) {
        mutex = std::make_shared<std::mutex>();
        entry = mutex;
    }
    return mutex;
}

}  // namespace

std::unique_ptr<Storage> FileStorage::makeStorage(std::string_view id) {
    // The read limit comes from largestBundleFileSize at the controller's bundle capacity.
    return std::make_unique<FileStorage>(HeartbeatStorage::fileURL(id),
                                         largestBundleFileSize(HeartbeatController::kHeartbeatsBundleCapacity));
}

platform::Expected<std::string> FileStorage::readData() {
    std::ifstream file(url_, std::ios::binary);
    if (!file) {
        return platform::Unexpected{storageError(StorageError::readError)};
    }
    // Read in chunks up to one byte past the limit, whatever size the file
    // claims: only that much is ever held.
    std::string bytes;
    std::array<char, 16 * 1024> chunk{};
    // With a limit of 20000 bytes, a 40000-byte file fails after the second chunk, at 32768 bytes
    // held.
    while (file) {
        file.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        bytes.append(chunk.data(), static_cast<std::size_t>(file.gcount()));
        if (bytes.size() > sizeLimit_) {
            core_lines::log(core_lines::kHeartbeatFileTooLarge, url_.string(), std::to_string(sizeLimit_));
            return platform::Unexpected{storageError(StorageError::readError, "The file is larger than a bundle.")};
        }
    }
    // Reaching the end of the file sets eof and fail, which end the loop normally; only bad means
    // a read error.
    if (file.bad()) {
        return platform::Unexpected{storageError(StorageError::readError)};
    }
    return bytes;
}

platform::Expected<void> FileStorage::writeData(const std::optional<std::string>& data) {
    std::error_code error;
    std::filesystem::create_directories(url_.parent_path(), error);
    // A directory that already exists is not an error.
    if (error && error != std::errc::file_exists) {
        return platform::Unexpected{storageError(StorageError::writeError, error.message())};
    }
    try {
        // An absent bundle is written as an empty file, which loadBundle reads back as no bundle.
        const std::string& bytes = data ? *data : std::string();
        platform::replaceFileAtomically(url_, std::as_bytes(std::span(bytes.data(), bytes.size())));
    } catch (const platform::Error& failure) {
        return platform::Unexpected{storageError(StorageError::writeError, failure.what())};
    }
    return {};
}

UserDefaultsStorage::UserDefaultsStorage(std::string suiteName, std::string key)
    : suiteName_(std::move(suiteName)),
      key_(std::move(key)),
      suite_(std::make_unique<platform::UserDefaults>(suiteName_)) {}

UserDefaultsStorage::~UserDefaultsStorage() = default;

std::unique_ptr<Storage> UserDefaultsStorage::makeStorage(std::string_view id) {
    // The suite is named after the storage directory and the key is the file name fileURL gives,
    // so both backends use the same cleaned name.
    return std::make_unique<UserDefaultsStorage>(std::string(kDirectoryName),
                                                 HeartbeatStorage::fileURL(id).filename().string());
}

platform::Expected<std::string> UserDefaultsStorage::readData() {
    const auto data = suite_->dataForKey(key_);
    // A missing key counts as a read error, which loadBundle turns into no bundle.
    if (!data) {
        return platform::Unexpected{storageError(StorageError::readError)};
    }
    return std::string(data->begin(), data->end());
}

platform::Expected<void> UserDefaultsStorage::writeData(const std::optional<std::string>& data) {
    try {
        if (data) {
            suite_->set(key_, platform::Value::Data(data->begin(), data->end()));
        } else {
            // An absent bundle removes the key, where the file backend writes an empty file
            // instead.
            suite_->removeObject(key_);
        }
    } catch (const platform::Error& failure) {
        return platform::Unexpected{storageError(StorageError::writeError, failure.what())};
    }
    return {};
}

std::recursive_mutex& HeartbeatStorage::lock() {
    // Never destroyed: a storage released with its kit context still takes it.
    static std::recursive_mutex& mutex = *new std::recursive_mutex();
    return mutex;
}

std::filesystem::path HeartbeatStorage::fileURL(std::string_view id) {
    std::string name(kFilePrefix);
    for (const char character : id) {
        // ":" as the file name has always had it; "/" and NUL too, so that an
        // identifier never reaches outside the folder.
        name += character == ':' || character == '/' || character == '\0' ? '_' : character;
    }
    return kitDataDirectory() / kDirectoryName / name;
}

std::shared_ptr<HeartbeatStorage> HeartbeatStorage::getInstance(std::string_view id) {
    std::lock_guard guard(lock());
    auto& entries = cache();
    // A cached storage that is still alive is shared; an expired entry is overwritten below.
    if (const auto found = entries.find(id); found != entries.end()) {
        if (auto alive = found->second.object.lock()) {
            return alive;
        }
    }
    // getInstance creates only file-backed storages.
    auto storage = std::make_shared<HeartbeatStorage>(std::string(id), FileStorage::makeStorage(id));
    // The cache holds only a weak pointer, so it does not keep a storage alive.
    entries[std::string(id)] = CacheEntry{storage, storage.get()};
    return storage;
}

// fileMutexFor takes lock() again while getInstance already holds it during make_shared; the mutex
// is recursive, so this does not deadlock.
HeartbeatStorage::HeartbeatStorage(std::string id, std::unique_ptr<Storage> storage)
    : id_(std::move(id)),
      fileMutex_(fileMutexFor(id_)),
      storage_(std::move(storage)),
      queue_(std::string(kQueueLabelPrefix) + id_) {}

HeartbeatStorage::~HeartbeatStorage() {
    std::lock_guard guard(lock());
    auto& entries = cache();
    // A newer storage may hold this identifier by now; its entry stays.
    if (const auto found = entries.find(id_); found != entries.end() && found->second.address == this) {
        entries.erase(found);
    }
}

std::optional<HeartbeatsBundle> HeartbeatStorage::loadBundle() {
    auto data = storage_->readData();
    // A failed read and an empty record both mean no bundle; text that does not parse also gives
    // none, through fromJson.
    if (!data || data.value().empty()) {
        return std::nullopt;
    }
    return HeartbeatsBundle::fromJson(data.value());
}

platform::Expected<void> HeartbeatStorage::saveBundle(const std::optional<HeartbeatsBundle>& bundle) {
    if (!bundle) {
        return storage_->writeData(std::nullopt);
    }
    return storage_->writeData(bundle->toJson());
}

void HeartbeatStorage::updateBundleSync(const Transform& transform) {
    // Load, transform and save run as one step on queue_ inside underFileLock. The save's result
    // is discarded, so a failed write goes unreported.
    queue_.sync([&] { underFileLock([&] { (void)saveBundle(transform(loadBundle())); }); });
}

void HeartbeatStorage::updateBundleAsync(Transform transform) {
    queue_.async([this, transform = std::move(transform)] {
        // Captures this, so the storage must outlive the queued work.
        underFileLock([&] { (void)saveBundle(transform(loadBundle())); });
    });
}

// Returns the bundle as loaded before the transform, or the save's error; the transformed bundle
// is not returned.
platform::Expected<std::optional<HeartbeatsBundle>> HeartbeatStorage::swapBundleSync(const Transform& transform) {
    return queue_.syncResult([&] {
        return underFileLock([&]() -> platform::Expected<std::optional<HeartbeatsBundle>> {
            auto loaded = loadBundle();
            if (auto saved = saveBundle(transform(loaded)); !saved) {
                return platform::Unexpected{saved.error()};
            }
            return loaded;
        });
    });
}

void HeartbeatStorage::swapBundleAsync(Transform transform, SwapCompletion completion) {
    queue_.async([this, transform = std::move(transform), completion = std::move(completion)] {
        auto result = underFileLock([&]() -> platform::Expected<std::optional<HeartbeatsBundle>> {
            auto loaded = loadBundle();
            if (auto saved = saveBundle(transform(loaded)); !saved) {
                return platform::Unexpected{saved.error()};
            }
            // The caller gets the bundle as it was before this swap.
            return loaded;
        });
        // Outside the file lock: the completion may start other work.
        completion(std::move(result));
    });
}

}  // namespace kit::heartbeat
