#pragma once

#include "kit/core/heartbeat/Heartbeat.h"

#include "platform/Expected.h"
#include "platform/UserDefaults.h"
#include "platform/concurrency/SerialQueue.h"

#include <concepts>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace kit::heartbeat {

enum class StorageError { readError, writeError };

// The bytes under a heartbeat storage.
class Storage {
public:
    virtual ~Storage() = default;
    virtual platform::Expected<std::string> readData() = 0;
    // None writes an empty file.
    virtual platform::Expected<void> writeData(const std::optional<std::string>& data) = 0;
};

// A byte store that makes its own for an app identifier.
template <typename T>
concept StorageFactory = std::derived_from<T, Storage> && requires(std::string_view id) {
    { T::makeStorage(id) } -> std::same_as<std::unique_ptr<Storage>>;
};

// The largest file a bundle of `capacity` slots is read from: each slot's
// heartbeat with a long agent, and the rest of the bundle. A file larger
// than that is damage, and costs nothing to read.
constexpr std::size_t largestBundleFileSize(std::int64_t capacity) {
    constexpr std::size_t kFixedPart = 64 * 1024;
    constexpr std::size_t kPerSlot = 16 * 1024;
    return kFixedPart + static_cast<std::size_t>(capacity > 0 ? capacity : 0) * kPerSlot;
}

// One file, replaced atomically on each write. A file larger than
// `sizeLimit` bytes is a read error, with a log line.
class FileStorage final : public Storage {
public:
    FileStorage(std::filesystem::path url, std::size_t sizeLimit) : url_(std::move(url)), sizeLimit_(sizeLimit) {}
    // The file of HeartbeatStorage::fileURL(id), up to a full bundle's size.
    static std::unique_ptr<Storage> makeStorage(std::string_view id);
    const std::filesystem::path& url() const { return url_; }
    platform::Expected<std::string> readData() override;
    platform::Expected<void> writeData(const std::optional<std::string>& data) override;

private:
    std::filesystem::path url_;
    std::size_t sizeLimit_;
};

// The bytes under one key of a settings suite. The heartbeat storage keeps to
// its file; this store is the alternative for a host that keeps no files.
class UserDefaultsStorage final : public Storage {
public:
    UserDefaultsStorage(std::string suiteName, std::string key);
    ~UserDefaultsStorage() override;
    // The key "heartbeats-<id>" of the suite "lumen-heartbeat-storage".
    static std::unique_ptr<Storage> makeStorage(std::string_view id);
    const std::string& suiteName() const { return suiteName_; }
    const std::string& key() const { return key_; }
    // A key holding anything but data reads as an error, as does none.
    platform::Expected<std::string> readData() override;
    // None removes the key.
    platform::Expected<void> writeData(const std::optional<std::string>& data) override;

private:
    std::string suiteName_;
    std::string key_;
    std::unique_ptr<platform::UserDefaults> suite_;
};

static_assert(StorageFactory<FileStorage> && StorageFactory<UserDefaultsStorage>);

// What the heartbeat controller asks of its storage.
class HeartbeatStorageProtocol {
public:
    using Transform = std::function<std::optional<HeartbeatsBundle>(std::optional<HeartbeatsBundle>)>;
    using SwapCompletion = std::function<void(platform::Expected<std::optional<HeartbeatsBundle>>)>;

    virtual ~HeartbeatStorageProtocol() = default;
    // Load (a failure reads as none), transform, save (a failure is dropped).
    virtual void updateBundleSync(const Transform& transform) = 0;
    virtual void updateBundleAsync(Transform transform) = 0;
    // As update, but a save failure is reported; else the loaded bundle.
    virtual platform::Expected<std::optional<HeartbeatsBundle>> swapBundleSync(const Transform& transform) = 0;
    // The completion runs on the storage's queue; it must not call a
    // synchronous operation of this storage.
    virtual void swapBundleAsync(Transform transform, SwapCompletion completion) = 0;
};

// The stored bundle of one app identifier. Every read-change-write runs as
// one block on the storage's serial queue "com.heartbeat.storage.<id>", so
// the changes of one identifier never interleave. One object exists per
// identifier while anyone holds it.
class HeartbeatStorage final : public HeartbeatStorageProtocol {
public:
    // The live storage of `id`, else a new one over its file. The caller
    // holds lock().
    static std::shared_ptr<HeartbeatStorage> getInstance(std::string_view id);
    // Guards the process-wide cache of storages.
    static std::recursive_mutex& lock();
    // kitDataDirectory()/lumen-heartbeat-storage/heartbeats-<id, ":" → "_">.
    static std::filesystem::path fileURL(std::string_view id);

    HeartbeatStorage(std::string id, std::unique_ptr<Storage> storage);
    ~HeartbeatStorage() override;
    HeartbeatStorage(const HeartbeatStorage&) = delete;
    HeartbeatStorage& operator=(const HeartbeatStorage&) = delete;

    const std::string& id() const { return id_; }

    void updateBundleSync(const Transform& transform) override;
    void updateBundleAsync(Transform transform) override;
    platform::Expected<std::optional<HeartbeatsBundle>> swapBundleSync(const Transform& transform) override;
    void swapBundleAsync(Transform transform, SwapCompletion completion) override;

private:
    std::optional<HeartbeatsBundle> loadBundle();
    platform::Expected<void> saveBundle(const std::optional<HeartbeatsBundle>& bundle);

    // Runs one read-change-write of the file. An ending storage may still
    // drain its queue while its successor for the same identifier starts:
    // both hold the identifier's one file mutex, so their changes never
    // interleave.
    template <typename Function>
    auto underFileLock(Function&& function) {
        std::lock_guard guard(*fileMutex_);
        return function();
    }

    std::string id_;
    std::shared_ptr<std::mutex> fileMutex_;
    std::unique_ptr<Storage> storage_;  // used on queue_ only, under fileMutex_
    // Last: it ends first, running what is still queued while the rest stands.
    platform::SerialQueue queue_;
};

}  // namespace kit::heartbeat
