/*
 * A one-shot fetcher: it takes a random session ID and starts one transfer on the shared
 * CurlTransport. When the transport reports back, it logs trust events and errors through its
 * logger delegate and calls its stored completion. While a transfer runs, the fetcher is listed
 * weakly in a registry taken from the current KitContext, which fetcherWithSessionIdentifier
 * searches. The transport's callback holds the fetcher strongly, so it lives until the transfer
 * ends. The completion is kept under mutex_ and taken out before it is called, so no path calls it
 * twice.
 */
#include "NetworkLines.h"
#include "kit/core/KitContext.h"
#include "kit/core/KitError.h"
#include "kit/core/Logger.h"
#include "kit/core/network/Network.h"

#include <cstdio>
#include <map>
#include <random>

namespace kit {

namespace {

// Sixteen bytes from std::random_device get the version nibble set to 4 and the variant bits set
// to 10, then print as uppercase 8-4-4-4-12 hex in 36 characters plus the terminator. A byte 6 of
// 0xA7 becomes 0x47, and a byte 8 of 0xF3 becomes 0xB3.
std::string newUUIDString() {
    std::random_device device;
    std::uniform_int_distribution<unsigned> byte(0, 255);
    unsigned char bytes[16];
    for (unsigned char& value : bytes) {
        value = static_cast<unsigned char>(byte(device));
    }
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);
    char text[37];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", bytes[0],
                  bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9], bytes[10],
                  bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    return text;
}

platform::Error networkError(int code, std::string_view context) {
    ErrorFacts facts;
    facts.userInfo.emplace(std::string(kLMUNetworkErrorContext), platform::Value(std::string(context)));
    return makeKitError(kLMUNetworkErrorDomain, code, facts);
}

}  // namespace

// Weak: the client owns its fetchers.
struct LMUNetworkURLSession::Fetchers {
    std::mutex mutex;
    // std::less<> lets a string_view key be looked up without building a string.
    std::map<std::string, std::weak_ptr<LMUNetworkURLSession>, std::less<>> fetchers;  // guarded by mutex
};

// Each fetcher keeps this pointer, so its destructor reaches the same map whichever context is
// current by then.
std::shared_ptr<LMUNetworkURLSession::Fetchers> LMUNetworkURLSession::currentFetchers() {
    struct OfContext {
        const std::shared_ptr<Fetchers> fetchers = std::make_shared<Fetchers>();
    };
    return KitContext::current().service<OfContext>().fetchers;
}

LMUNetworkURLSession::LMUNetworkURLSession(std::weak_ptr<LMUNetworkLoggerDelegate> loggerDelegate,
                                           CurlTransport& transport, bool backgroundNetworkEnabled)
    : sessionID_(std::string(kLMUNetworkBackgroundSessionPrefix) + "-" + newUUIDString()),
      fetchers_(currentFetchers()),
      loggerDelegate_(std::move(loggerDelegate)),
      transport_(transport),
      backgroundNetworkEnabled_(backgroundNetworkEnabled) {}

// Erases only an entry that no longer points at a live fetcher, so a live fetcher under the same
// ID is left alone.
LMUNetworkURLSession::~LMUNetworkURLSession() {
    std::lock_guard lock(fetchers_->mutex);
    if (const auto found = fetchers_->fetchers.find(sessionID_);
        found != fetchers_->fetchers.end() && found->second.expired()) {
        fetchers_->fetchers.erase(found);
    }
}

std::string LMUNetworkURLSession::sessionIDFromAsyncPOSTRequest(TransportRequest request,
                                                                LMUNetworkCompletionHandler completion) {
    request.method = "POST";
    return startTransfer(std::move(request), std::move(completion));
}

std::string LMUNetworkURLSession::sessionIDFromAsyncGETRequest(TransportRequest request,
                                                               LMUNetworkCompletionHandler completion) {
    request.method = "GET";
    // A GET sends no body, even if the request carried one.
    request.body.clear();
    return startTransfer(std::move(request), std::move(completion));
}

std::string LMUNetworkURLSession::startTransfer(TransportRequest request, LMUNetworkCompletionHandler completion) {
    // A background session would run the same foreground transfer: nothing
    // here resumes a transfer after the process ends.
    (void)backgroundNetworkEnabled_;
    {
        // Stored before the transfer starts, because the transport may complete it on its own
        // thread before start returns.
        std::lock_guard lock(mutex_);
        completionHandler_ = completion;
    }
    {
        std::lock_guard lock(fetchers_->mutex);
        fetchers_->fetchers.insert_or_assign(sessionID_, weak_from_this());
    }
    std::string url = request.url;
    const bool started =
        transport_.start(std::move(request), [self = shared_from_this(), url = std::move(url)](TransportResult result) {
            self->taskCompleted(std::move(result), url);
        });
    // When the transport refuses, the fetcher unregisters and calls the completion at once, on
    // this thread, with a session-task creation error, then returns an empty ID.
    if (!started) {
        {
            std::lock_guard lock(fetchers_->mutex);
            fetchers_->fetchers.erase(sessionID_);
        }
        LMUNetworkCompletionHandler handler;
        {
            std::lock_guard lock(mutex_);
            handler = std::move(completionHandler_);
            completionHandler_ = nullptr;
        }
        callCompletionHandler(handler, std::nullopt, {},
                              networkError(LMUErrorCodeNetworkSessionTaskCreation, kLMUNetworkCannotCreateSession));
        return {};
    }
    return sessionID_;
}

void LMUNetworkURLSession::taskCompleted(TransportResult result, const std::string& url) {
    LMUNetworkCompletionHandler handler;
    {
        std::lock_guard lock(mutex_);
        handler = std::move(completionHandler_);
        completionHandler_ = nullptr;
    }
    if (result.serverTrustChallenged) {
        log(network_lines::kServerTrustChallenge, {result.host});
    }
    if (result.serverTrustUnevaluated && result.error) {
        log(network_lines::kServerTrustNotEvaluated, {std::to_string(result.error->code()), url});
    }
    if (result.serverTrustFailed) {
        log(network_lines::kServerTrustRefused, {result.host});
    }
    std::optional<platform::Error> error;
    // An error reaches the completion only when there is no response, and with a response,
    // result.error is dropped. No response and no error gives an empty-response error.
    if (!result.response) {
        error = result.error ? std::move(result.error)
                             : networkError(LMUErrorCodeNetworkEmptyResponse, kLMUNetworkEmptyResponse);
    }
    callCompletionHandler(handler, std::move(result.response), std::move(result.data), std::move(error));
    // Unregistered only after the completion has run.
    std::lock_guard lock(fetchers_->mutex);
    fetchers_->fetchers.erase(sessionID_);
}

void LMUNetworkURLSession::callCompletionHandler(const LMUNetworkCompletionHandler& handler,
                                                 std::optional<HTTPURLResponse> response,
                                                 std::vector<std::uint8_t> data, std::optional<platform::Error> error) {
    // Every error is logged, even when there is no handler.
    if (error) {
        log(network_lines::kNetworkError, {std::to_string(error->code()), std::string(error->what())});
    }
    if (handler) {
        handler(std::move(response), std::move(data), std::move(error));
    }
}

void LMUNetworkURLSession::log(const log_lines::Line& line, const LMUNetworkLogContexts& contexts) {
    // Lines are dropped once the logger delegate is gone.
    if (const auto delegate = loggerDelegate_.lock()) {
        delegate->LMUNetwork_logWithLevel(line.level, static_cast<int>(line.code), line.text, contexts);
    }
}

// No transfer survives a relaunch, so every ID is logged as not found and the completion is called
// at once.
void LMUNetworkURLSession::handleEventsForBackgroundURLSessionID(std::string_view sessionID,
                                                                 const std::function<void()>& completion) {
    LMULogLine(kLMULoggerSubsystem, kLMUNetworkLogSubsystemService, false, network_lines::kCodePrefix,
               network_lines::kBackgroundSessionNotFound, std::string(sessionID));
    if (completion) {
        completion();
    }
}

std::shared_ptr<LMUNetworkURLSession> LMUNetworkURLSession::fetcherWithSessionIdentifier(std::string_view sessionID) {
    const std::shared_ptr<Fetchers> fetchers = currentFetchers();
    std::lock_guard lock(fetchers->mutex);
    const auto found = fetchers->fetchers.find(sessionID);
    // Null for an unknown ID and for a fetcher that has already been destroyed.
    return found == fetchers->fetchers.end() ? nullptr : found->second.lock();
}

}  // namespace kit
