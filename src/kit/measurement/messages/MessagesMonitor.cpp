/*
 * Routes every message report through one forwarding monitor per kit context, reached by
 * messagesMonitor(). Until installMessagesMonitor() sets a target, each report becomes one text
 * line on the messages log. Once a target is set, reports go to it unchanged. The target is
 * swapped under a mutex, so installing can run alongside logging.
 */
#include "kit/measurement/messages/MessagesMonitor.h"
#include "kit/core/KitContext.h"

#include "kit/measurement/messages/MessageCodec.h"
#include "kit/measurement/messages/MessagesLog.h"

#include <charconv>
#include <mutex>

namespace kit::measurement {
namespace {

// Levels 0–2 map to error, 6 to notice, and 7–8 to debug; 3–5, negatives and anything above 8 map
// to warning.
platform::LogType logTypeForLevel(int level) {
    if (level >= 0 && level <= 2) {
        return platform::LogType::error;
    }
    if (level == 6) {
        return platform::LogType::notice;
    }
    if (level == 7 || level == 8) {
        return platform::LogType::debug;
    }
    return platform::LogType::warning;
}

std::string contextText(const MessagesMonitorContext& context) {
    struct Describe {
        std::string operator()(MessagesMonitorNull) const { return "(nil)"; }
        std::string operator()(const std::string& text) const { return text; }
        std::string operator()(std::int64_t number) const { return std::to_string(number); }
        // Six decimals as std::to_string gives them, with a point whatever
        // the C library's locale.
        std::string operator()(double number) const {
            // The largest finite double written fixed with six decimals runs to about 317
            // characters with its sign, so 400 is enough.
            char text[400];
            const auto written = std::to_chars(text, text + sizeof text, number, std::chars_format::fixed, 6);
            return std::string(text, written.ptr);
        }
        std::string operator()(const platform::Error& error) const {
            return error.domain() + " " + std::to_string(error.code()) + ": " + error.what();
        }
        std::string operator()(const platform::Value&) const { return "(value)"; }
    };
    return std::visit(Describe{}, context);
}

// Until the controller installs the engine's monitor: one line per call on
// the messages log.
class LogMonitor final : public MessagesMonitor {
public:
    using MessagesMonitor::logWithLevel;
    void logWithLevel(int level, std::uint64_t messageCode, std::string_view message,
                      const std::vector<MessagesMonitorContext>& contexts) override {
        // For example, code 12, message "x" and contexts {"a", 3} give the prefix followed by "12
        // x: a, 3".
        std::string line = "I-ACS" + std::to_string(messageCode) + " " + std::string(message);
        for (std::size_t index = 0; index < contexts.size(); ++index) {
            line += index == 0 ? ": " : ", ";
            line += contextText(contexts[index]);
        }
        messagesLog().log(messagesLogSubsystem, messagesLogCategory, logTypeForLevel(level), line);
    }
};

class ForwardingMonitor final : public MessagesMonitor {
public:
    using MessagesMonitor::logWithLevel;
    void logWithLevel(int level, std::uint64_t messageCode, std::string_view message,
                      const std::vector<MessagesMonitorContext>& contexts) override {
        // The target is copied under the lock and called outside it. The call then keeps the
        // target alive even if install() replaces it meanwhile. A target that reports through
        // messagesMonitor() again does not block on the non-recursive mutex_.
        std::shared_ptr<MessagesMonitor> target;
        {
            std::lock_guard lock(mutex_);
            target = monitor_;
        }
        if (target != nullptr) {
            target->logWithLevel(level, messageCode, message, contexts);
        } else {
            fallback_.logWithLevel(level, messageCode, message, contexts);
        }
    }

    // Passing null sends reports back to the log fallback.
    void install(std::shared_ptr<MessagesMonitor> monitor) {
        std::lock_guard lock(mutex_);
        monitor_ = std::move(monitor);
    }

private:
    std::mutex mutex_;
    std::shared_ptr<MessagesMonitor> monitor_;  // guarded by mutex_; null: the log
    LogMonitor fallback_;
};

// One per kit context.
ForwardingMonitor& forwardingMonitor() { return KitContext::current().service<ForwardingMonitor>(); }

}  // namespace

MessagesMonitor& messagesMonitor() { return forwardingMonitor(); }

void installMessagesMonitor(std::shared_ptr<MessagesMonitor> monitor) {
    forwardingMonitor().install(std::move(monitor));
}

}  // namespace kit::measurement
