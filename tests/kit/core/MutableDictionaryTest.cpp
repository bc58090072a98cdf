/*
 * Drives LMUMutableDictionary, a keyed map: setting, reading and removing values, the copy that
 * dictionary() returns, the key-sorted text of description() for several value types, and eight
 * threads writing and removing at once.
 */
#include "kit/core/MutableDictionary.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace kit {
namespace {

// Setting nullopt through the subscript removes the key. dictionary() returns a copy, so clearing
// the map afterwards leaves the copy's one entry.
TEST(MutableDictionaryTest, ReadsSeeTheirThreadsWrites) {
    LMUMutableDictionary<> dictionary;
    dictionary.setObject(platform::Value("one"), "a");
    dictionary.setObjectForKeyedSubscript(platform::Value(2), "b");
    EXPECT_EQ(dictionary.objectForKey("a"), platform::Value("one"));
    EXPECT_EQ(dictionary.objectForKeyedSubscript(std::string("b")), platform::Value(2));
    EXPECT_EQ(dictionary.count(), 2U);
    dictionary.setObjectForKeyedSubscript(std::nullopt, "a");
    EXPECT_EQ(dictionary.objectForKey("a"), std::nullopt);
    auto copy = dictionary.dictionary();
    dictionary.removeAllObjects();
    EXPECT_EQ(copy.size(), 1U);
    EXPECT_EQ(dictionary.count(), 0U);
}

// Entries are listed sorted by key, one per line, with a four-space indent and a trailing
// semicolon; an empty map gives "{\n}". Strings are bare at the top level but quoted inside an
// array. A shared_ptr prints as its address in angle brackets, and a null or expired pointer
// prints as (null).
TEST(MutableDictionaryTest, DescriptionListsTheEntriesInKeyOrder) {
    LMUMutableDictionary<> values;
    EXPECT_EQ(values.description(), "{\n}");
    values.setObject(platform::Value(2), "b");
    values.setObject(platform::Value("one"), "a");
    values.setObject(platform::Value(platform::Value::Array{platform::Value(1), platform::Value("x")}), "c");
    EXPECT_EQ(values.description(), "{\n    a = one;\n    b = 2;\n    c = [1,\"x\"];\n}");

    LMUMutableDictionary<std::string, int> numbers;
    numbers.setObject(-7, "n");
    EXPECT_EQ(numbers.description(), "{\n    n = -7;\n}");

    LMUMutableDictionary<std::string, std::shared_ptr<int>> pointers;
    const auto held = std::make_shared<int>(1);
    pointers.setObject(held, "held");
    pointers.setObject(nullptr, "none");
    char address[32];
    std::snprintf(address, sizeof address, "<%p>", static_cast<const void*>(held.get()));
    EXPECT_EQ(pointers.description(), "{\n    held = " + std::string(address) + ";\n    none = (null);\n}");

    LMUMutableDictionary<std::string, std::weak_ptr<int>> weak;
    weak.setObject(std::weak_ptr<int>(), "gone");
    EXPECT_EQ(weak.description(), "{\n    gone = (null);\n}");
}

// Each thread writes only its own keys, so a read right after a write must see that write. Odd
// keys are removed, leaving 8 × 500 / 2 = 2000 entries.
TEST(MutableDictionaryTest, ManyThreadsAtOnce) {
    LMUMutableDictionary<std::string, int> dictionary;
    constexpr int kThreads = 8;
    constexpr int kKeys = 500;
    std::vector<std::thread> threads;
    for (int thread = 0; thread < kThreads; ++thread) {
        threads.emplace_back([&, thread] {
            for (int key = 0; key < kKeys; ++key) {
                const std::string name = std::to_string(thread) + "." + std::to_string(key);
                dictionary.setObject(key, name);
                EXPECT_EQ(dictionary.objectForKey(name), key);
                if (key % 2 == 1) {
                    dictionary.removeObjectForKey(name);
                }
                (void)dictionary.dictionary();
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(dictionary.count(), static_cast<std::size_t>(kThreads * kKeys / 2));
}

}  // namespace
}  // namespace kit
