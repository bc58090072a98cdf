/*
 * Talks to the installations REST service. Each public operation builds a JSON body, and the
 * shared State turns it into a request on the utility queue. State then sends the request through
 * one lazily created CurlTransport, retries on a 500 status, and rejects any other status outside
 * 200–299 as an HTTP error. The reply is then parsed into an HLOInstallationsItem. State sits
 * behind a shared_ptr that every pending lambda captures, so requests in flight keep it alive
 * after the service object is gone. Failures reach callers as rejected promises.
 */
#include "kit/installations/InstallationsAPIService.h"

#include "InstallationsLines.h"

#include "kit/core/MainBundle.h"
#include "InstallationsPrivate.h"
#include "kit/core/KitError.h"
#include "kit/core/Logger.h"
#include "kit/core/network/Network.h"
#include "kit/installations/InstallationsResponses.h"
#include "kit/installations/InstallationsTexts.h"

#include "platform/Bundle.h"
#include "platform/MessageFormat.h"

#include <mutex>
#include <optional>

namespace kit::installations {

using promises::PRMPromise;
using promises::PromiseClass;
using promises::Resolution;
using Response = HLOInstallationsURLSessionResponse;

namespace {

std::string format(std::string_view format, const std::vector<platform::MessageArgument>& arguments) {
    return platform::formatMessage(format, arguments);
}

// RFC 3986 unreserved characters stay; every other byte is "%XX".
std::string percentEncodedSegment(std::string_view segment) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    for (const char character : segment) {
        const auto byte = static_cast<unsigned char>(character);
        if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
            byte == '-' || byte == '.' || byte == '_' || byte == '~') {
            encoded += character;
        } else {
            encoded += '%';
            // The high nibble comes first, then the low one: a space (0x20) becomes "%20", "/"
            // becomes "%2F", and the two UTF-8 bytes of é become "%C3%A9".
            encoded += kHex[byte >> 4];
            encoded += kHex[byte & 0x0f];
        }
    }
    return encoded;
}

std::string bodyText(const std::vector<std::uint8_t>& data) {
    // A body that is not UTF-8 is logged as "(null)" rather than as raw bytes.
    return detail::isValidUTF8(data) ? std::string(data.begin(), data.end()) : std::string("(null)");
}

std::string requestDescription(const TransportRequest& request) { return request.method + " " + request.url; }

std::string headersDescription(const HTTPHeaderFields& headers) {
    std::string text = "{";
    for (const auto& [name, value] : headers) {
        // Every pair but the first gets a separator, because the text is only "{" until a pair is
        // added. Two headers give "{A: 1, B: 2}".
        text += text.size() > 1 ? ", " : "";
        text += name + ": " + value;
    }
    return text + "}";
}

// A request that cannot be made is a transport error: no response exists.
platform::Error requestNotMade(int code, std::string_view context) {
    ErrorFacts facts;
    // The context text is the only user-info entry, and it is stored under the network error
    // context key.
    facts.userInfo.emplace(std::string(kLMUNetworkErrorContext), platform::Value(context));
    return makeKitError(kLMUNetworkErrorDomain, code, facts);
}

// Used to refuse any header that would break across HTTP header lines.
bool holdsLineBreak(std::string_view value) { return value.find_first_of("\r\n") != std::string_view::npos; }

}  // namespace

// The base URL and the transport options come from the same endpoints; every other setting keeps
// its default.
HLOInstallationsAPIServiceSettings HLOInstallationsAPIServiceSettings::fromEndpoints(const Endpoints& endpoints) {
    HLOInstallationsAPIServiceSettings settings;
    settings.baseURL = endpoints.installationsBaseURL;
    settings.transport = TransportOptions::fromEndpoints(endpoints);
    return settings;
}

// The constructor sets every field once. The mutex guards only `transport`.
struct HLOInstallationsAPIService::State {
    std::string APIKey;
    std::string projectID;
    std::shared_ptr<HLOHeartbeatLoggerProtocol> heartbeatLogger;
    HLOInstallationsAPIServiceSettings settings;
    HLOInstallationsDateProvider dateProvider;

    std::mutex mutex;
    std::shared_ptr<CurlTransport> transport;  // guarded by mutex; made by the first request

    // The first caller creates the transport under the lock, and later callers get the same
    // object, so all requests of one service share it.
    std::shared_ptr<CurlTransport> sharedTransport() {
        std::lock_guard lock(mutex);
        if (!transport) {
            transport = std::make_shared<CurlTransport>(settings.transport);
        }
        return transport;
    }

    std::string baseURL() const {
        std::string base = settings.baseURL;
        // Trailing slashes are removed so the path formats can add their own, for example "x//"
        // becomes "x".
        while (base.ends_with('/')) {
            base.pop_back();
        }
        return base;
    }

    // Built on the utility queue: the heartbeat header reads its storage.
    PRMPromise<TransportRequest> request(std::string url, std::string_view method, platform::Value body,
                                         std::optional<std::string> refreshToken, HTTPHeaderFields extraHeaders,
                                         const std::shared_ptr<State>& self) {
        // Captures `self`, so State stays alive while the request is built, even if the service is
        // destroyed.
        return PRMPromise<TransportRequest>::do_(
            detail::utilityQueue(),
            [self, url = std::move(url), method = std::string(method), body = std::move(body),
             refreshToken = std::move(refreshToken),
             extraHeaders = std::move(extraHeaders)]() -> Resolution<TransportRequest> {
                TransportRequest request;
                request.method = method;
                request.url = url;
                request.timeoutInterval = self->settings.timeoutSeconds;
                request.maximumBodySize = self->settings.maximumResponseSize;
                request.headers.emplace_back(kHeaderAPIKey, self->APIKey);
                request.headers.emplace_back(kHeaderBundleIdentifier, kit::mainBundle().bundleIdentifier());
                request.headers.emplace_back(kHeaderContentType, kContentTypeJSON);
                const std::string json = body.toJson();
                request.body.assign(json.begin(), json.end());
                if (refreshToken) {
                    // The refresh token goes into Authorization through kAuthorizationFormat.
                    // Requests without a token have no such header.
                    request.headers.emplace_back(kHeaderAuthorization, format(kAuthorizationFormat, {*refreshToken}));
                }
                if (self->heartbeatLogger) {
                    // A heartbeat header is added only when a logger exists and it returns a
                    // value.
                    if (auto heartbeat = self->heartbeatLogger->headerValue()) {
                        request.headers.emplace_back(kHeaderHeartbeat, std::move(*heartbeat));
                    }
                }
                // Extra headers come after the fixed ones and go through the same line-break
                // check.
                for (auto& header : extraHeaders) {
                    request.headers.push_back(std::move(header));
                }
                for (const auto& [name, value] : request.headers) {
                    // A single CR or LF in any name or value rejects the whole request with a
                    // creation error before anything is sent.
                    if (holdsLineBreak(name) || holdsLineBreak(value)) {
                        return requestNotMade(LMUErrorCodeNetworkRequestCreation, kUnsafeHeaderContext);
                    }
                }
                return request;
            });
    }

    // One transfer.
    static PRMPromise<Response> attempt(const std::shared_ptr<State>& self, const TransportRequest& request) {
        // This "METHOD url" text tags every log line written for this attempt.
        const std::string description = requestDescription(request);
        installations_lines::log(installations_lines::kSendingRequest, description, bodyText(request.body),
                                 headersDescription(request.headers));
        // The promise is settled by the transport callback, or at once below if the transfer never
        // starts.
        auto promise = PRMPromise<Response>::pendingPromise();
        const bool started = self->sharedTransport()->start(request, [promise, description](TransportResult result) {
            // A transport error takes priority. A result with neither an error nor a response
            // becomes an empty-response error.
            if (result.error || !result.response) {
                const platform::Error error =
                    result.error ? *result.error
                                 : requestNotMade(LMUErrorCodeNetworkEmptyResponse, kLMUNetworkEmptyResponse);
                installations_lines::log(installations_lines::kRequestFailed, description, error.what());
                promise.reject(error);
                return;
            }
            installations_lines::log(installations_lines::kResponseReceived, description, nullptr,
                                     bodyText(result.data));
            Response response;
            response.HTTPResponse.URL = result.response->url;
            response.HTTPResponse.statusCode = result.response->statusCode;
            for (const auto& [name, value] : result.response->allHeaderFields) {
                // insert_or_assign keeps the last value when a header name repeats.
                response.HTTPResponse.headers.insert_or_assign(name, value);
            }
            response.data = std::move(result.data);
            promise.fulfill(std::move(response));
        });
        if (!started) {
            // If the transport refuses to start, the promise is rejected right away with a
            // session-creation error.
            promise.reject(requestNotMade(LMUErrorCodeNetworkSessionTaskCreation, kLMUNetworkCannotCreateSession));
        }
        return promise;
    }

    // For example, 204 passes the response on unchanged. A 404 logs the URL, status and body and
    // becomes an HLOInstallationsHTTPError that carries them.
    static Resolution<Response> validateHTTPResponseStatusCode(const Response& response) {
        const long status = response.HTTPResponse.statusCode;
        if (status >= 200 && status <= 299) {
            return response;
        }
        installations_lines::log(installations_lines::kUnexpectedResponse,
                                 format("%@ %ld", {response.HTTPResponse.URL, status}), bodyText(response.data));
        return HLOInstallationsErrorUtil::APIErrorWithHTTPResponse(response.HTTPResponse, response.data);
    }

    // One attempt more after a 500, a second later.
    static PRMPromise<Response> sendURLRequest(const std::shared_ptr<State>& self, const TransportRequest& request) {
        // Only HTTP errors with status 500 match the predicate, so transport failures and other
        // statuses reject at once. Each try starts a fresh attempt from the same built request.
        return PromiseClass::attempts(
            PromiseClass::defaultDispatchQueue(), promises::defaultRetryAttempts, promises::defaultRetryDelaySeconds,
            [](int, const platform::Error& error) { return HLOInstallationsErrorUtil::isAPIError(error, 500); },
            [self, request] { return attempt(self, request).then(validateHTTPResponseStatusCode); });
    }

    // The request, or the transport error of a service with no address.
    PRMPromise<Response> send(const std::shared_ptr<State>& self, std::string_view pathFormat,
                              std::vector<std::string> segments, std::string_view method, platform::Value body,
                              std::optional<std::string> refreshToken, HTTPHeaderFields extraHeaders = {}) {
        // Without a base URL, no request is built or logged, and the caller gets an invalid-URL
        // transport error.
        if (settings.baseURL.empty()) {
            return HLOInstallationsErrorUtil::rejectedPromiseWithError<Response>(
                std::make_shared<const platform::Error>(
                    requestNotMade(LMUErrorCodeNetworkInvalidURL, kLMUNetworkFailedToCreateRequest)));
        }
        // The base URL fills the first placeholder, then each encoded segment fills the next one
        // in order. A project ID of "p 1" enters the path as "p%201".
        std::vector<platform::MessageArgument> arguments{baseURL()};
        for (const auto& segment : segments) {
            arguments.emplace_back(percentEncodedSegment(segment));
        }
        return request(format(pathFormat, arguments), method, std::move(body), std::move(refreshToken),
                       std::move(extraHeaders), self)
            .then([self](const TransportRequest& built) { return sendURLRequest(self, built); });
    }
};

HLOInstallationsAPIService::HLOInstallationsAPIService(std::string APIKey, std::string projectID,
                                                       std::shared_ptr<HLOHeartbeatLoggerProtocol> heartbeatLogger)
    : HLOInstallationsAPIService(std::move(APIKey), std::move(projectID), std::move(heartbeatLogger),
                                 HLOInstallationsAPIServiceSettings::fromEndpoints(Endpoints::current())) {}

HLOInstallationsAPIService::HLOInstallationsAPIService(std::string APIKey, std::string projectID,
                                                       std::shared_ptr<HLOHeartbeatLoggerProtocol> heartbeatLogger,
                                                       HLOInstallationsAPIServiceSettings settings,
                                                       HLOInstallationsDateProvider dateProvider)
    : state_(std::make_shared<State>()) {
    state_->APIKey = std::move(APIKey);
    state_->projectID = std::move(projectID);
    state_->heartbeatLogger = std::move(heartbeatLogger);
    state_->settings = std::move(settings);
    // An empty date provider is replaced by the default one, so the parsers always have a clock.
    state_->dateProvider = dateProvider ? std::move(dateProvider) : defaultDateProvider();
}

HLOInstallationsAPIService::~HLOInstallationsAPIService() = default;

std::string HLOInstallationsAPIService::SDKVersion() { return format(kSDKVersionFormat, {HLOSDKVersionString()}); }

PRMPromise<HLOInstallationsItem> HLOInstallationsAPIService::registerInstallation(
    const HLOInstallationsItem& installation) {
    // An item that fails its own validity check is rejected with that error, and no request is
    // made.
    if (auto valid = installation.isValid(); !valid) {
        return HLOInstallationsErrorUtil::rejectedPromiseWithError<HLOInstallationsItem>(
            std::make_shared<const platform::Error>(valid.error()));
    }
    platform::Value::Dictionary body{
        {std::string(kBodyFIDKey), platform::Value(installation.haloInstallationID)},
        {std::string(kBodyAuthVersionKey), platform::Value(kAuthVersion)},
        {std::string(kBodyAppIDKey), platform::Value(installation.appID())},
        {std::string(kBodySDKVersionKey), platform::Value(SDKVersion())},
    };
    HTTPHeaderFields extraHeaders;
    if (installation.IIDDefaultToken) {
        // An IID token, when present, is sent in the migration header.
        extraHeaders.emplace_back(kHeaderIIDMigrationAuth, *installation.IIDDefaultToken);
    }
    // This copy of the state pointer is captured by the continuation, so parsing still works if
    // the service is destroyed first.
    auto state = state_;
    return state
        ->send(state, kRegisterPathFormat, {state->projectID}, kMethodPost, platform::Value(std::move(body)),
               std::nullopt, std::move(extraHeaders))
        .then([state, installation](const Response& response) -> Resolution<HLOInstallationsItem> {
            installations_lines::log(installations_lines::kParsingResponse, response.HTTPResponse.URL);
            // The parser receives the provider's current time, read when the reply arrives, and
            // the item that was sent.
            auto parsed = HLOInstallationsResponses::registeredInstallationWithJSONData(
                response.data, state->dateProvider(), installation);
            if (!parsed) {
                installations_lines::log(installations_lines::kItemParseFailed, parsed.error().what());
                return parsed.error();
            }
            installations_lines::log(installations_lines::kItemParsed);
            return std::move(parsed.value());
        });
}

PRMPromise<HLOInstallationsItem> HLOInstallationsAPIService::refreshAuthTokenForInstallation(
    const HLOInstallationsItem& installation) {
    // The SDK version is nested under the installation key, not placed at the top level.
    platform::Value::Dictionary body{
        {std::string(kBodyInstallationKey), platform::Value(platform::Value::Dictionary{
                                                {std::string(kBodySDKVersionKey), platform::Value(SDKVersion())}})},
    };
    auto state = state_;
    return state
        ->send(state, kGenerateAuthTokenPathFormat, {state->projectID, installation.haloInstallationID}, kMethodPost,
               platform::Value(std::move(body)), installation.refreshToken)
        .then([state, installation](const Response& response) -> Resolution<HLOInstallationsItem> {
            installations_lines::log(installations_lines::kParsingResponse, response.HTTPResponse.URL);
            auto token =
                HLOInstallationsResponses::authTokenWithGenerateTokenAPIJSONData(response.data, state->dateProvider());
            if (!token) {
                installations_lines::log(installations_lines::kTokenParseFailed, token.error().what());
                return token.error();
            }
            installations_lines::log(installations_lines::kTokenParsed);
            // Only the auth token changes; the ID, refresh token and every other field are copied
            // from the item that was sent.
            HLOInstallationsItem updated = installation;
            updated.authToken = token.value();
            return updated;
        });
}

PRMPromise<HLOInstallationsItem> HLOInstallationsAPIService::deleteInstallation(
    const HLOInstallationsItem& installation) {
    auto state = state_;
    return state
        ->send(state, kDeletePathFormat, {state->projectID, installation.haloInstallationID}, kMethodDelete,
               platform::Value(platform::Value::Dictionary{}), installation.refreshToken)
        .then([installation](const Response&) { return installation; });
}

}  // namespace kit::installations
