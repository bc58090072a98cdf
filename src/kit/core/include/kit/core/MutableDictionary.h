#pragma once

#include "platform/Value.h"

#include <charconv>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace kit {

// A dictionary that many threads use at once. Every access takes its lock,
// so a read after a write from the same thread sees that write, and a read
// from inside another access cannot wait on itself (none calls out).
template <typename Key = std::string, typename Object = platform::Value>
class LMUMutableDictionary {
public:
    using Dictionary = std::map<Key, Object, std::less<>>;

    template <typename Lookup>
    std::optional<Object> objectForKey(const Lookup& key) const {
        std::lock_guard lock(mutex_);
        if (const auto found = objects_.find(key); found != objects_.end()) {
            return found->second;
        }
        return std::nullopt;
    }
    template <typename Lookup>
    std::optional<Object> objectForKeyedSubscript(const Lookup& key) const {
        return objectForKey(key);
    }
    std::size_t count() const {
        std::lock_guard lock(mutex_);
        return objects_.size();
    }
    // A copy.
    Dictionary dictionary() const {
        std::lock_guard lock(mutex_);
        return objects_;
    }
    // The contents as text, taken like any read: between braces one line
    // "    key = object;" per entry, in key order ("{\n}" when empty). An
    // object that is a pointer shows its address, "(null)" for none.
    std::string description() const {
        std::lock_guard lock(mutex_);
        std::string text = "{\n";
        for (const auto& [key, object] : objects_) {
            text.append("    ").append(describe(key)).append(" = ").append(describe(object)).append(";\n");
        }
        return text + "}";
    }

    void setObject(Object object, Key key) {
        std::lock_guard lock(mutex_);
        objects_.insert_or_assign(std::move(key), std::move(object));
    }
    // Nothing removes the key.
    void setObjectForKeyedSubscript(std::optional<Object> object, Key key) {
        if (object) {
            setObject(std::move(*object), std::move(key));
        } else {
            removeObjectForKey(key);
        }
    }
    template <typename Lookup>
    void removeObjectForKey(const Lookup& key) {
        std::lock_guard lock(mutex_);
        if (const auto found = objects_.find(key); found != objects_.end()) {
            objects_.erase(found);
        }
    }
    void removeAllObjects() {
        std::lock_guard lock(mutex_);
        objects_.clear();
    }

private:
    template <typename Item>
    static std::string describe(const Item& item) {
        if constexpr (std::is_same_v<Item, platform::Value>) {
            return item.descriptionText();
        } else if constexpr (std::is_convertible_v<const Item&, std::string_view>) {
            return std::string(std::string_view(item));
        } else if constexpr (std::is_floating_point_v<Item>) {
            // As std::to_string, with a point whatever the C library's locale.
            char text[400];
            const auto written =
                std::to_chars(text, text + sizeof text, static_cast<double>(item), std::chars_format::fixed, 6);
            return std::string(text, written.ptr);
        } else if constexpr (std::is_arithmetic_v<Item>) {
            return std::to_string(item);
        } else if constexpr (requires { item.lock().get(); }) {
            return describe(item.lock());
        } else {
            const void* address = item.get();
            if (address == nullptr) {
                return "(null)";
            }
            char text[32];
            std::snprintf(text, sizeof text, "<%p>", address);
            return text;
        }
    }

    mutable std::mutex mutex_;
    Dictionary objects_;  // guarded by mutex_
};

}  // namespace kit
