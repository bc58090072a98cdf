/*
 * An HTTP client that turns POST and GET calls into transport requests, gzips POST bodies and
 * hands each request to a new LMUNetworkURLSession fetcher. Each fetcher is kept in requests_
 * under its session ID, from just before it starts until its completion runs on the caller's
 * executor, or on the main queue when none is given; hasUploadInProgress reads that map. The
 * client is also the reachability checker's delegate, turning statuses into isNetworkConnected. It
 * logs for itself and its fetchers, sending lines to a logger delegate or to the kit logger.
 * Settings shared across threads are read and written under mutex_.
 */
#include "kit/core/network/Network.h"

#include "NetworkLines.h"
#include "kit/core/Gzip.h"
#include "kit/core/KitError.h"
#include "kit/core/Logger.h"
#include "platform/concurrency/SerialQueue.h"

#include <algorithm>
#include <cmath>

namespace kit {

namespace {

constexpr std::string_view kNetworkLogPrefix = "Lumen/Utilities/Network";

// Logs one of the client's lines through its own logging (the delegate when set).
template <typename... Contexts>
void logLine(LMUNetwork& network, const log_lines::Line& line, Contexts&&... contexts) {
    // Passes the line's level, code and text on; the types of the contexts pick which
    // LMUNetwork_logWithLevel overload runs.
    network.LMUNetwork_logWithLevel(line.level, static_cast<int>(line.code), line.text,
                                    std::forward<Contexts>(contexts)...);
}

// Gives the name printed inside the line's tag; any value outside these five cases prints as
// UNKNOWN.
std::string_view levelName(int level) {
    switch (level) {
    case kLMUNetworkLogLevelError:
        return "ERROR";
    case kLMUNetworkLogLevelWarning:
        return "WARNING";
    case LMULoggerLevelNotice:
        return "NOTICE";
    case kLMUNetworkLogLevelInfo:
        return "INFO";
    case kLMUNetworkLogLevelDebug:
        return "DEBUG";
    default:
        return "UNKNOWN";
    }
}

bool equalsIgnoringCase(std::string_view left, std::string_view right) {
    // Sizes are compared first, so std::equal never reads past the end of right. Each char goes
    // through unsigned char because std::tolower is undefined for negative values other than EOF.
    // "Content-Type" and "content-type" match.
    return left.size() == right.size() && std::equal(left.begin(), left.end(), right.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
           });
}

// Removes every field with the same name in any case, then appends, so the last value set wins and
// the name occurs once. Caller headers are set first, so a caller's "content-encoding: br" on a
// POST is replaced by the fixed "Content-Encoding: gzip".
void setHeader(HTTPHeaderFields& fields, std::string_view name, std::string value) {
    std::erase_if(fields, [name](const auto& field) { return equalsIgnoringCase(field.first, name); });
    fields.emplace_back(std::string(name), std::move(value));
}

// A null queue means the main queue.
std::shared_ptr<platform::Executor> executorOrMain(std::shared_ptr<platform::Executor> queue) {
    return queue ? std::move(queue) : platform::MainQueue::get();
}

}  // namespace

LMUNetwork::LMUNetwork(Token, LMUNetworkConfiguration configuration)
    : transport_(std::make_unique<CurlTransport>(std::move(configuration.transport))) {}

std::shared_ptr<LMUNetwork> LMUNetwork::initWithReachabilityHost(std::string_view host,
                                                                 LMUNetworkConfiguration configuration) {
    // Taken out before the configuration is moved into the constructor, after which it could no
    // longer be read.
    std::optional<LMUReachabilityApi> api = std::move(configuration.reachabilityApi);
    auto network = std::make_shared<LMUNetwork>(Token{}, std::move(configuration));
    // A null checker, or one that does not start, makes the factory return null, and the new
    // network is dropped.
    auto checker = LMUReachabilityChecker::initWithReachabilityDelegate(network, host);
    if (!checker) {
        return nullptr;
    }
    if (api) {
        checker->setReachabilityApi(std::move(*api));
    }
    // Stored before start, so a checker that fails to start is still stopped by the network's
    // destructor.
    network->reachability_ = checker;
    if (!checker->start()) {
        return nullptr;
    }
    return network;
}

LMUNetwork::~LMUNetwork() {
    if (reachability_) {
        // The delegate is cleared before stopping, so no status reaches reachability() while this
        // object is being destroyed.
        reachability_->setReachabilityDelegate({});
        reachability_->stop();
    }
    // The transport goes first of the rest: no completion runs after this.
    transport_.reset();
}

std::string LMUNetwork::postURL(std::string_view url, const LMUNetworkHeaders& headers,
                                std::span<const std::uint8_t> payload, std::shared_ptr<platform::Executor> queue,
                                bool usingBackgroundSession, LMUNetworkCompletionHandler completion,
                                std::size_t maximumBodySize, ResponseBody responseBody) {
    // An empty URL still completes, asynchronously, with an invalid-URL error, and the call
    // returns an empty session ID.
    if (url.empty()) {
        handleErrorWithCode(LMUErrorCodeNetworkInvalidURL, std::move(queue), std::move(completion));
        return {};
    }
    TransportRequest request;
    request.method = "POST";
    request.url = std::string(url);
    request.maximumBodySize = maximumBodySize;
    request.responseBody = responseBody;
    request.timeoutInterval = timeoutInterval();
    for (const auto& [name, value] : headers) {
        setHeader(request.headers, name, value);
    }
    if (!payload.empty()) {
        // A missing result and an empty inner value both count as a compression failure.
        const auto compressed = lmu_dataByGzippingData(payload);
        if (!compressed || !compressed->has_value()) {
            handleErrorWithCode(LMUErrorCodeNetworkPayloadCompression, std::move(queue), std::move(completion));
            return {};
        }
        request.body = std::move(**compressed);
    }
    // Content-Length is the size after compression: a 1000-byte payload gzipped to 300 bytes gives
    // "300". An empty payload leaves the body empty and gives "0".
    setHeader(request.headers, "Content-Length", std::to_string(request.body.size()));
    setHeader(request.headers, "Content-Type", std::string(kLMUNetworkContentType));
    setHeader(request.headers, "Content-Encoding", "gzip");
    logLine(*this, network_lines::kUploadingData, std::optional<std::string>(std::string(url)));
    // Returns the fetcher's session ID, or an empty string when the request did not start.
    return startRequest(std::move(request), std::move(queue), usingBackgroundSession, std::move(completion));
}

std::string LMUNetwork::postURL(std::string_view url, std::span<const std::uint8_t> payload,
                                std::shared_ptr<platform::Executor> queue, bool usingBackgroundSession,
                                LMUNetworkCompletionHandler completion) {
    return postURL(url, LMUNetworkHeaders{}, payload, std::move(queue), usingBackgroundSession, std::move(completion));
}

std::string LMUNetwork::getURL(std::string_view url, const LMUNetworkHeaders& headers,
                               std::shared_ptr<platform::Executor> queue, bool usingBackgroundSession,
                               LMUNetworkCompletionHandler completion, std::size_t maximumBodySize) {
    if (url.empty()) {
        handleErrorWithCode(LMUErrorCodeNetworkInvalidURL, std::move(queue), std::move(completion));
        return {};
    }
    TransportRequest request;
    request.method = "GET";
    request.url = std::string(url);
    request.maximumBodySize = maximumBodySize;
    request.timeoutInterval = timeoutInterval();
    for (const auto& [name, value] : headers) {
        setHeader(request.headers, name, value);
    }
    logLine(*this, network_lines::kDownloadingData, std::optional<std::string>(std::string(url)));
    return startRequest(std::move(request), std::move(queue), usingBackgroundSession, std::move(completion));
}

std::string LMUNetwork::startRequest(TransportRequest request, std::shared_ptr<platform::Executor> queue,
                                     bool usingBackgroundSession, LMUNetworkCompletionHandler completion) {
    // The fetcher logs through this client, which it holds weakly, and shares this client's single
    // transport.
    auto fetcher = std::make_shared<LMUNetworkURLSession>(weak_from_this(), *transport_, usingBackgroundSession);
    const std::string sessionID = fetcher->sessionID();
    // Recorded before it starts: a fast failure completing on another
    // executor must find the entry to remove, or the client would report an
    // upload in progress for ever.
    requests_.setObject(fetcher, sessionID);
    // The hop and its block hold the client only weakly, so a request in flight does not keep it
    // alive; once the client is gone, the completion is not called.
    const std::weak_ptr<LMUNetwork> weakSelf = weak_from_this();
    // The hop runs once, on the transport's network thread. It lets go of
    // the completion queue by handing it to a block on that queue: the queue
    // then ends on its own thread, never on the network thread, which the
    // queue's thread may be joining while it ends this client.
    auto hop = [weakSelf, sessionID, queue, completion = std::move(completion)](
                   std::optional<HTTPURLResponse> response, std::vector<std::uint8_t> data,
                   std::optional<platform::Error> error) mutable {
        std::shared_ptr<platform::Executor> target = executorOrMain(std::move(queue));
        // Null only when no main queue exists either; the result is then dropped.
        if (!target) {
            return;
        }
        platform::Executor& executor = *target;
        if (weakSelf.expired()) {
            executor.async([target = std::move(target)] {});
            return;
        }
        executor.async([target = std::move(target), weakSelf, sessionID, completion = std::move(completion),
                        response = std::move(response), data = std::move(data), error = std::move(error)]() mutable {
            // The entry is removed before the completion runs, so when the only request completes,
            // its completion sees hasUploadInProgress as false.
            const auto self = weakSelf.lock();
            if (!self) {
                return;
            }
            self->requests_.removeObjectForKey(sessionID);
            if (completion) {
                completion(std::move(response), std::move(data), std::move(error));
            }
        });
    };
    // Any method other than "POST" is sent as a GET.
    const std::string started = request.method == "POST"
                                    ? fetcher->sessionIDFromAsyncPOSTRequest(std::move(request), std::move(hop))
                                    : fetcher->sessionIDFromAsyncGETRequest(std::move(request), std::move(hop));
    if (started.empty()) {
        // The fetcher has told the caller already (code 2); a second
        // completion with code 4 would call the caller twice.
        requests_.removeObjectForKey(sessionID);
        return {};
    }
    return started;
}

void LMUNetwork::handleErrorWithCode(int code, std::shared_ptr<platform::Executor> queue,
                                     LMUNetworkCompletionHandler completion) {
    // Builds the error with a fixed failed-to-create context, logs its code and text as a warning,
    // and completes with no response and no data.
    ErrorFacts facts;
    facts.userInfo.emplace(std::string(kLMUNetworkErrorContext),
                           platform::Value(std::string(kLMUNetworkFailedToCreateRequest)));
    platform::Error error = makeKitError(kLMUNetworkErrorDomain, code, facts);
    logLine(*this, network_lines::kRequestNotCreated,
            LMUNetworkLogContexts{std::to_string(code), std::string(error.what())});
    if (completion) {
        // Posted even for a failure found at once, so the completion never runs inside postURL or
        // getURL.
        executorOrMain(std::move(queue))->async([completion = std::move(completion), error = std::move(error)] {
            completion(std::nullopt, {}, error);
        });
    }
}

// Counts every started request, GET included, whose completion has not yet run on its executor.
bool LMUNetwork::hasUploadInProgress() const { return requests_.count() > 0; }

bool LMUNetwork::isNetworkConnected() const {
    std::lock_guard lock(mutex_);
    return isNetworkConnected_;
}

void LMUNetwork::setLoggerDelegate(std::weak_ptr<LMUNetworkLoggerDelegate> delegate) {
    // An expired pointer, empty ones included, is refused and logged, so this call cannot clear
    // the delegate.
    if (delegate.expired()) {
        logLine(*this, network_lines::kLoggerDelegateRefused);
        return;
    }
    std::lock_guard lock(mutex_);
    loggerDelegate_ = std::move(delegate);
}

void LMUNetwork::setReachabilityDelegate(std::weak_ptr<LMUNetworkReachabilityDelegate> delegate) {
    std::lock_guard lock(mutex_);
    reachabilityDelegate_ = std::move(delegate);
}

void LMUNetwork::setIsDebugModeEnabled(bool enabled) {
    std::lock_guard lock(mutex_);
    isDebugModeEnabled_ = enabled;
}

bool LMUNetwork::isDebugModeEnabled() const {
    std::lock_guard lock(mutex_);
    return isDebugModeEnabled_;
}

void LMUNetwork::setTimeoutInterval(double seconds) {
    std::lock_guard lock(mutex_);
    timeoutInterval_ = seconds;
}

double LMUNetwork::timeoutInterval() const {
    std::lock_guard lock(mutex_);
    // A stored value that is NaN, infinite, zero or negative falls back to
    // kDefaultTransportTimeout: 0 gives the default, and 30 gives 30. The value is read when each
    // request is built, so a change affects later requests only.
    return std::isfinite(timeoutInterval_) && timeoutInterval_ > 0 ? timeoutInterval_ : kDefaultTransportTimeout;
}

void LMUNetwork::handleEventsForBackgroundURLSessionID(std::string_view sessionID,
                                                       const std::function<void()>& completion) {
    LMUNetworkURLSession::handleEventsForBackgroundURLSessionID(sessionID, completion);
}

void LMUNetwork::LMUNetwork_logWithLevel(int level, int messageCode, std::string_view message,
                                         const LMUNetworkLogContexts& contexts) {
    // The delegate and the mode are copied under the lock and used after it is released, so the
    // lock is not held while the delegate runs.
    std::shared_ptr<LMUNetworkLoggerDelegate> delegate;
    bool debugMode = false;
    {
        std::lock_guard lock(mutex_);
        delegate = loggerDelegate_.lock();
        debugMode = isDebugModeEnabled_;
    }
    // A delegate gets every line, with no filtering by level.
    if (delegate) {
        delegate->LMUNetwork_logWithLevel(level, messageCode, message, contexts);
        return;
    }
    // Without a delegate, error, warning and info lines always print; debug, notice and any other
    // level print only in debug mode.
    if (!debugMode && level != kLMUNetworkLogLevelError && level != kLMUNetworkLogLevelWarning &&
        level != kLMUNetworkLogLevelInfo) {
        return;
    }
    // A warning "Failed to create network request. Code, error" with the contexts "2" and none
    // prints "<Lumen/Utilities/Network/WARNING> Failed to create network request. Code, error: 2,
    // (nil)".
    std::string line = "<" + std::string(kNetworkLogPrefix) + "/" + std::string(levelName(level)) + "> ";
    line += message.empty() ? std::string_view("(Message was empty)") : message;
    if (!contexts.empty()) {
        line += ": ";
        for (std::size_t index = 0; index < contexts.size(); ++index) {
            if (index > 0) {
                line += ", ";
            }
            line += contexts[index].value_or("(nil)");
        }
    }
    // The message code is joined to the I-NET prefix to form the line code.
    LMULogMessageWithLevel(level, kLMULoggerSubsystem, kLMUNetworkLogSubsystemService, false,
                           LMULineCode(network_lines::kCodePrefix, static_cast<std::uint64_t>(messageCode)), line);
}

void LMUNetwork::LMUNetwork_logWithLevel(int level, int messageCode, std::string_view message,
                                         const std::optional<std::string>& context) {
    LMUNetwork_logWithLevel(level, messageCode, message, LMUNetworkLogContexts{context});
}

void LMUNetwork::LMUNetwork_logWithLevel(int level, int messageCode, std::string_view message) {
    LMUNetwork_logWithLevel(level, messageCode, message, LMUNetworkLogContexts{});
}

void LMUNetwork::reachability(LMUReachabilityChecker&, LMUReachabilityStatus status) {
    std::shared_ptr<LMUNetworkReachabilityDelegate> delegate;
    {
        std::lock_guard lock(mutex_);
        // Only Wi-Fi and cellular count as connected; every other status clears the flag.
        isNetworkConnected_ = status == kLMUReachabilityViaWifi || status == kLMUReachabilityViaCellular;
        delegate = reachabilityDelegate_.lock();
    }
    // The delegate is told outside the lock and on every status, whether or not it changed.
    if (delegate) {
        delegate->reachabilityDidChange();
    }
}

}  // namespace kit
