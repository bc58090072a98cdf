/*
 * Tests LMUKeychainStorage, which answers get, set and remove calls through completions, over
 * file-backed, in-memory and deliberately failing secure-item stores. Three helpers make each
 * asynchronous call blocking by waiting on a promise that the completion fulfils, and can record
 * which thread ran the completion. The tests cover the storage's in-memory cache: resetting it,
 * evicting from it, and what a failed read or write leaves in it. They also cover error domains
 * and messages, releasing the storage from inside its own completion, the file store's permissions
 * and property-list format, and query matching by service and access group. Child processes check
 * that concurrent writers and a killed writer leave the file complete and readable.
 */
#include "KitTestSupport.h"
#include "ChildProcess.h"
#include "Process.h"
#include "kit/core/KeychainStorage.h"
#include "kit/core/KitPaths.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <set>
#include <thread>

namespace kit {
namespace {

using platform::testing::runCommand;
using platform::testing::shellQuote;
using testing::KitTest;

// Every storage and raw store query in these tests uses this one service name, so separate
// storages and processes reach the same items and the same per-service file.
constexpr const char* kService = "com.stubforge.tests.secure";

// Builds a test object of class "HLOInstallationsStoredItem" whose value is a dictionary holding
// the given id and registered set to true. Different ids give objects that compare unequal, which
// lets tests tell a replacement from the original.
KeychainObject installation(const std::string& id) {
    return KeychainObject{"HLOInstallationsStoredItem", platform::Value(platform::Value::Dictionary{
                                                            {"id", platform::Value(id)},
                                                            {"registered", platform::Value(true)},
                                                        })};
}

// Runs one storage call and waits for its completion, noting its thread.
struct Waited {
    // Left default-constructed until a completion stores its thread id, so tests compare it with
    // the caller's thread only after a call returns.
    std::thread::id thread;
};

// Passes no access group. future.get() blocks until the completion calls set_value, so the
// by-reference captures of done and waited are used only while this frame is alive.
platform::Expected<std::optional<KeychainObject>> get(LMUKeychainStorage& storage, const std::string& key,
                                                      const std::string& objectClass, Waited* waited = nullptr) {
    std::promise<platform::Expected<std::optional<KeychainObject>>> done;
    auto future = done.get_future();
    storage.getObjectForKey(key, objectClass, std::nullopt, [&](auto result) {
        if (waited != nullptr) {
            waited->thread = std::this_thread::get_id();
        }
        done.set_value(std::move(result));
    });
    return future.get();
}

// Blocking form of setObject, built the same way as get; the result carries the stored object or
// the storage's error.
platform::Expected<KeychainObject> set(LMUKeychainStorage& storage, const KeychainObject& object,
                                       const std::string& key, Waited* waited = nullptr) {
    std::promise<platform::Expected<KeychainObject>> done;
    auto future = done.get_future();
    storage.setObject(object, key, std::nullopt, [&](auto result) {
        if (waited != nullptr) {
            waited->thread = std::this_thread::get_id();
        }
        done.set_value(std::move(result));
    });
    return future.get();
}

// Blocking form of removeObjectForKey; removing a missing key is expected to succeed rather than
// fail.
platform::Expected<void> remove(LMUKeychainStorage& storage, const std::string& key, Waited* waited = nullptr) {
    std::promise<platform::Expected<void>> done;
    auto future = done.get_future();
    storage.removeObjectForKey(key, std::nullopt, [&](auto result) {
        if (waited != nullptr) {
            waited->thread = std::this_thread::get_id();
        }
        done.set_value(std::move(result));
    });
    return future.get();
}

class KeychainStorageTest : public KitTest {
protected:
    // The tests assume the default secure-item store keeps its files in this directory, so they
    // can inspect permissions and contents there and open their own FileSecureItemStore on it.
    std::filesystem::path folder() const { return kitDataDirectory() / "secure-items"; }
};

TEST_F(KeychainStorageTest, GetSetRemoveOverTheFileStore) {
    auto store = defaultSecureItemStore();
    LMUKeychainStorage storage(kService, store);
    const auto object = installation("fid-1");
    // The steps run in order, and each one depends on the state left by the step before it:
    // missing, then stored, then replaced, then removed.
    const struct {
        const char* step;
        std::function<void()> run;
    } steps[] = {
        {"get of a missing item gives nothing",
         [&] {
             const auto result = get(storage, "account", object.className);
             // An ASSERT inside a lambda returns only from that lambda, so a failure here ends
             // this step but the later steps still run.
             ASSERT_TRUE(result.hasValue());
             EXPECT_FALSE(result.value().has_value());
         }},
        {"remove of a missing item succeeds", [&] { EXPECT_TRUE(remove(storage, "account").hasValue()); }},
        {"set answers the object", [&] { EXPECT_EQ(set(storage, object, "account").value(), object); }},
        {"get from the store after the cache is reset",
         [&] {
             // Clearing the cache forces the get to decode the object from the file store instead
             // of answering from memory.
             storage.resetInMemoryCache();
             EXPECT_EQ(get(storage, "account", object.className).value(), object);
         }},
        {"a second storage reads the same item",
         [&] {
             // A fresh storage starts with its own empty cache, so a match here proves the item
             // was persisted under kService rather than only held in memory.
             LMUKeychainStorage other(kService, defaultSecureItemStore());
             EXPECT_EQ(get(other, "account", object.className).value(), object);
         }},
        {"set replaces",
         [&] {
             EXPECT_TRUE(set(storage, installation("fid-2"), "account").hasValue());
             storage.resetInMemoryCache();
             EXPECT_EQ(get(storage, "account", object.className).value(), installation("fid-2"));
         }},
        {"remove removes",
         [&] {
             EXPECT_TRUE(remove(storage, "account").hasValue());
             storage.resetInMemoryCache();
             EXPECT_FALSE(get(storage, "account", object.className).value().has_value());
         }},
    };
    for (const auto& step : steps) {
        // SCOPED_TRACE attaches the step's label to any failure inside run(), because every step
        // shares the same assertion lines.
        SCOPED_TRACE(step.step);
        step.run();
    }
}

TEST_F(KeychainStorageTest, AClassMismatchIsTheUnarchivingErrorAndCachesNothing) {
    auto store = defaultSecureItemStore();
    LMUKeychainStorage storage(kService, store);
    ASSERT_TRUE(set(storage, installation("fid-1"), "account").hasValue());
    storage.resetInMemoryCache();

    // The stored item has class HLOInstallationsStoredItem, so asking for HLOAuthToken fails in
    // NSCocoaErrorDomain with code 4864, the code this test treats as the unarchiving error.
    const auto mismatch = get(storage, "account", "HLOAuthToken");
    ASSERT_FALSE(mismatch.hasValue());
    EXPECT_EQ(mismatch.error().domain(), "NSCocoaErrorDomain");
    EXPECT_EQ(mismatch.error().code(), 4864);

    // Gone from the store behind the cache's back: only a cached object could answer now.
    ASSERT_TRUE(LMUKeychainUtils::removeItemWithQuery(*store, {kService, "account", std::nullopt}).hasValue());
    // The item is now gone from the store, so both gets returning nothing shows that neither the
    // reset cache nor the failed get holds the object.
    EXPECT_FALSE(get(storage, "account", "HLOAuthToken").value().has_value());
    EXPECT_FALSE(get(storage, "account", "HLOInstallationsStoredItem").value().has_value());
}

// A completion may release the storage's last owner (a store dropped by
// its caller while its read, write or removal was under way): the storage
// ends there, and the next operations of the program still run.
TEST_F(KeychainStorageTest, ACompletionMayReleaseTheStorage) {
    using Operation = std::function<void(LMUKeychainStorage&, std::function<void()>)>;
    // Each entry starts one storage call and forwards only its completion to the supplied
    // callback, ignoring the result.
    const std::pair<const char*, Operation> operations[] = {
        {"get",
         [](LMUKeychainStorage& storage, std::function<void()> done) {
             storage.getObjectForKey("missing", "HLOInstallationsStoredItem", std::nullopt,
                                     [done = std::move(done)](auto) { done(); });
         }},
        {"set",
         [](LMUKeychainStorage& storage, std::function<void()> done) {
             storage.setObject(installation("a"), "a", std::nullopt, [done = std::move(done)](auto) { done(); });
         }},
        {"remove",
         [](LMUKeychainStorage& storage, std::function<void()> done) {
             storage.removeObjectForKey("a", std::nullopt, [done = std::move(done)](auto) { done(); });
         }},
    };
    for (const auto& [name, operation] : operations) {
        SCOPED_TRACE(name);
        auto storage = std::make_shared<LMUKeychainStorage>(kService, defaultSecureItemStore());
        std::promise<void> released;
        // holder is a heap-held second owner; once storage is reset, the inner pointer inside
        // holder is the storage's only owner.
        auto holder = std::make_shared<std::shared_ptr<LMUKeychainStorage>>(storage);
        LMUKeychainStorage& used = *storage;
        // After this line, `used` refers to a storage that stays alive only through *holder.
        storage.reset();
        operation(used, [holder, &released] {
            holder->reset();  // the last owner: the storage ends inside its own completion
            released.set_value();
        });
        // Dropping the test's own copy of holder leaves the completion's capture as the only path
        // to the storage's last owner, so the storage is destroyed inside its own completion.
        holder.reset();
        // The promise becoming ready shows the completion finished even though it destroyed the
        // storage that invoked it.
        ASSERT_TRUE(platform::testing::readyWhileWorking(released.get_future()));
    }
}

TEST_F(KeychainStorageTest, CompletionsNeverRunOnTheCallersThread) {
    LMUKeychainStorage storage(kService, defaultSecureItemStore());
    Waited waited;
    ASSERT_TRUE(set(storage, installation("fid"), "account", &waited).hasValue());
    EXPECT_NE(waited.thread, std::this_thread::get_id());
    // This get is answered from the cache filled by the set; even so, its completion must run on a
    // thread other than the caller's.
    ASSERT_TRUE(get(storage, "account", "HLOInstallationsStoredItem", &waited).value().has_value());  // from the cache
    EXPECT_NE(waited.thread, std::this_thread::get_id());
    storage.resetInMemoryCache();
    ASSERT_TRUE(get(storage, "account", "HLOInstallationsStoredItem", &waited).value().has_value());
    EXPECT_NE(waited.thread, std::this_thread::get_id());
    ASSERT_TRUE(remove(storage, "account", &waited).hasValue());
    EXPECT_NE(waited.thread, std::this_thread::get_id());
}

TEST_F(KeychainStorageTest, TheFolderAndFilesArePrivate) {
    LMUKeychainStorage storage(kService, defaultSecureItemStore());
    ASSERT_TRUE(set(storage, installation("fid"), "account").hasValue());
    // Masking st_mode with 07777 keeps the permission bits plus setuid, setgid and sticky, so
    // these checks require exactly 0700 for the folder and 0600 for the file.
    struct stat info {};
    ASSERT_EQ(::stat(folder().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700U);
    const auto file = FileSecureItemStore(folder()).fileForService(kService);
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600U);
    // plistutil exits with 0 only if the file parses as a property list, and its XML output must
    // show the account name as a plain string.
    const auto read = runCommand("plistutil -i " + shellQuote(file.string()) + " -f xml");
    EXPECT_EQ(read.exitCode, 0) << read.output;
    EXPECT_NE(read.output.find("<string>account</string>"), std::string::npos) << read.output;
}

TEST_F(KeychainStorageTest, AccessGroupsAndServicesKeepItemsApart) {
    InMemorySecureItemStore memory;
    FileSecureItemStore files(folder());
    // The same expectations run against both store kinds, so the in-memory and file stores must
    // match items identically.
    for (SecureItemStore* store : std::initializer_list<SecureItemStore*>{&memory, &files}) {
        const SecureItemQuery plain{"service/a", "account", std::nullopt};
        const SecureItemQuery grouped{"service/a", "account", "group.one"};
        const SecureItemQuery otherService{"service/b", "account", std::nullopt};
        const std::vector<std::uint8_t> one{1};
        const std::vector<std::uint8_t> two{2};
        EXPECT_EQ(store->add(grouped, one), kSecureItemSuccess);
        EXPECT_EQ(store->add(grouped, two), kSecureItemDuplicate);
        std::vector<std::uint8_t> data;
        // A query with no access group matches the item stored under group.one, while naming a
        // different group or a different service finds nothing.
        EXPECT_EQ(store->copyMatching(plain, data), kSecureItemSuccess);  // any group matches
        EXPECT_EQ(data, one);
        EXPECT_EQ(store->copyMatching({"service/a", "account", "group.two"}, data), kSecureItemNotFound);
        EXPECT_EQ(store->copyMatching(otherService, data), kSecureItemNotFound);
        EXPECT_EQ(store->update({"service/a", "account", "group.two"}, two), kSecureItemNotFound);
        // An update with no group finds the grouped item and replaces its data, which the grouped
        // read then returns.
        EXPECT_EQ(store->update(plain, two), kSecureItemSuccess);
        EXPECT_EQ(store->copyMatching(grouped, data), kSecureItemSuccess);
        EXPECT_EQ(data, two);
        EXPECT_EQ(store->remove(plain), kSecureItemSuccess);
        // The second removal finds nothing, so removal is not idempotent at this level, unlike
        // removeObjectForKey in the storage.
        EXPECT_EQ(store->remove(plain), kSecureItemNotFound);
    }
}

// A store whose calls fail with the given statuses.
class FailingStore final : public SecureItemStore {
public:
    // Reads default to not-found so a set tries to add a new item; writes default to ENOSPC.
    int copyStatus = kSecureItemNotFound;
    int writeStatus = ENOSPC;
    int copyMatching(const SecureItemQuery&, std::vector<std::uint8_t>&) override { return copyStatus; }
    int add(const SecureItemQuery&, std::span<const std::uint8_t>) override { return writeStatus; }
    int update(const SecureItemQuery&, std::span<const std::uint8_t>) override { return writeStatus; }
    int remove(const SecureItemQuery&) override { return writeStatus; }
};

TEST_F(KeychainStorageTest, StoreFailuresAreKeychainErrorsAndTheCacheKeepsAFailedWrite) {
    auto store = std::make_shared<FailingStore>();
    LMUKeychainStorage storage(kService, store);
    const auto written = set(storage, installation("fid"), "account");
    ASSERT_FALSE(written.hasValue());
    // The error keeps code 0 and carries the failing call together with the store's status in its
    // message, so ENOSPC appears as "SecItemAdd (28)".
    EXPECT_EQ(written.error().domain(), "com.lmu.keychain.ErrorDomain");
    EXPECT_EQ(written.error().code(), 0);
    EXPECT_NE(std::string(written.error().what()).find("SecItemAdd (28)"), std::string::npos) << written.error().what();
    // The cache still holds the object from the set even though the add failed, so this get
    // succeeds without reading the store.
    EXPECT_EQ(get(storage, "account", "HLOInstallationsStoredItem").value(), installation("fid"));

    const auto removed = remove(storage, "account");
    ASSERT_FALSE(removed.hasValue());
    EXPECT_NE(std::string(removed.error().what()).find("SecItemDelete (28)"), std::string::npos);

    // The get now reaches the store and fails, which shows the failed removal above left nothing
    // cached for this key.
    store->copyStatus = EACCES;
    const auto read = get(storage, "account", "HLOInstallationsStoredItem");
    ASSERT_FALSE(read.hasValue());
    EXPECT_NE(std::string(read.error().what()).find("SecItemCopyMatching (13)"), std::string::npos);
    // The set reports the read failure as well, so a set reads the store before it writes and
    // stops when that read fails.
    const auto rewritten = set(storage, installation("fid"), "account");
    ASSERT_FALSE(rewritten.hasValue());
    EXPECT_NE(std::string(rewritten.error().what()).find("SecItemCopyMatching (13)"), std::string::npos);
}

TEST_F(KeychainStorageTest, ValuesAPlistCannotHoldAreNotArchived) {
    LMUKeychainStorage storage(kService, std::make_shared<InMemorySecureItemStore>());
    // The default-constructed Value in the array is the element that, per the test name, a
    // property list cannot hold, so archiving fails.
    const KeychainObject withNull{"Item",
                                  platform::Value(platform::Value::Array{platform::Value(1), platform::Value()})};
    const auto result = set(storage, withNull, "account");
    ASSERT_FALSE(result.hasValue());
    EXPECT_EQ(result.error().domain(), "NSCocoaErrorDomain");
    // Encoding fails with code 4866 in NSCocoaErrorDomain before anything reaches the store.
    EXPECT_EQ(result.error().code(), 4866);
}

TEST_F(KeychainStorageTest, TheCacheHoldsTheFiveLatestObjects) {
    auto store = std::make_shared<InMemorySecureItemStore>();
    LMUKeychainStorage storage(kService, store);
    // After writing key0 through key5, the five-slot cache holds key1 through key5, because key0
    // was evicted as least recently used.
    for (int key = 0; key < 6; ++key) {
        ASSERT_TRUE(set(storage, installation(std::to_string(key)), "key" + std::to_string(key)).hasValue());
    }
    ASSERT_TRUE(get(storage, "key1", "HLOInstallationsStoredItem").hasValue());  // key1 is now the latest used
    // After the get, the order from least to most recently used is key2, key3, key4, key5, key1,
    // so adding key6 evicts key2.
    ASSERT_TRUE(set(storage, installation("6"), "key6").hasValue());             // evicts key2
    for (int key = 0; key < 7; ++key) {
        // Emptying the store leaves the cache as the only source, so each later get reveals
        // whether its key is still cached: keys 1, 3, 4, 5 and 6.
        ASSERT_EQ(store->remove({kService, "key" + std::to_string(key), std::nullopt}), kSecureItemSuccess);
    }
    const std::set<int> cached{1, 3, 4, 5, 6};
    for (int key = 0; key < 7; ++key) {
        const auto result = get(storage, "key" + std::to_string(key), "HLOInstallationsStoredItem");
        EXPECT_EQ(result.value().has_value(), cached.contains(key)) << key;
    }
}

TEST_F(KeychainStorageTest, TwoProcessesLoseNoAccount) {
    const auto path = folder();
    constexpr int kAccounts = 200;
    const auto writer = [&](const std::string& prefix) {
        // Each child opens its own FileSecureItemStore on the shared folder and exits with 1 at
        // its first failed write, so the parent can tell a failure apart from a lost account.
        return [=] {
            FileSecureItemStore store(path);
            for (int account = 0; account < kAccounts; ++account) {
                const std::string name = prefix + std::to_string(account);
                if (!LMUKeychainUtils::setItem(store, std::vector<std::uint8_t>(name.begin(), name.end()),
                                               {kService, name, std::nullopt})) {
                    return 1;
                }
            }
            return 0;
        };
    };
    // Both start together, so their writes interleave.
    const pid_t first = ::fork();
    // The children end with _exit so they skip the exit handlers and stdio flushes inherited from
    // the test process.
    if (first == 0) {
        ::_exit(writer("first-")());
    }
    const pid_t second = ::fork();
    if (second == 0) {
        ::_exit(writer("second-")());
    }
    for (const pid_t child : {first, second}) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // Both writers must exit normally with status 0; a crash or a failed setItem fails the
        // test before the file is read.
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // A fresh store reads all 400 accounts back, each holding its own name as data; an account is
    // missing here if one process's file rewrite dropped the other's items.
    FileSecureItemStore store(path);
    for (const std::string prefix : {"first-", "second-"}) {
        for (int account = 0; account < kAccounts; ++account) {
            const std::string name = prefix + std::to_string(account);
            std::vector<std::uint8_t> data;
            ASSERT_EQ(store.copyMatching({kService, name, std::nullopt}, data), kSecureItemSuccess) << name;
            EXPECT_EQ(std::string(data.begin(), data.end()), name);
        }
    }
}

TEST_F(KeychainStorageTest, AKilledWriterLeavesAReadableFile) {
    const auto path = folder();
    const auto file = FileSecureItemStore(path).fileForService(kService);
    platform::testing::ProgressPipe progress;
    const pid_t child = ::fork();
    if (child == 0) {
        FileSecureItemStore store(path);
        // The writer runs until it is killed, cycling through 500 account names with payloads of
        // 1000 to 1096 bytes, so the file is rewritten on every step.
        for (int account = 0;; ++account) {
            const std::string name = "account-" + std::to_string(account % 500);
            const std::vector<std::uint8_t> data(1000 + account % 97, static_cast<std::uint8_t>(account));
            (void)LMUKeychainUtils::setItem(store, data, {kService, name, std::nullopt});
            progress.step();
        }
    }
    // Killed once the file holds a hundred items and is being written again;
    // a busy disk only slows the writer, so only its hang gives up.
    std::string why;
    // The result is checked only after the kill and waitpid, so a failed wait cannot return early
    // and leave the child running.
    const bool wrote = progress.waitForSteps(100, child, &why);
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // WIFSIGNALED shows the child died from SIGKILL during its endless loop, not by returning.
    ASSERT_TRUE(WIFSIGNALED(status));
    ASSERT_TRUE(wrote) << "the writer never wrote a hundred items: " << why;

    const auto read = runCommand("plistutil -i " + shellQuote(file.string()) + " -f xml");
    ASSERT_EQ(read.exitCode, 0) << read.output;
    // account-0 is written on the very first step, so after at least 100 steps it must survive in
    // whichever complete file the kill left behind.
    EXPECT_NE(read.output.find("<string>account-0</string>"), std::string::npos);
    std::vector<std::uint8_t> data;
    EXPECT_EQ(FileSecureItemStore(path).copyMatching({kService, "account-0", std::nullopt}, data), kSecureItemSuccess);
}

}  // namespace
}  // namespace kit
