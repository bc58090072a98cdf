/*
 * Builds the errors of the installations code. Each one goes through installationsErrorWithCode,
 * which puts either a given reason or the underlying error's message into a kit error in the
 * installations domain, and attaches the underlying error when there is one.
 * HLOInstallationsHTTPError also carries the HTTP response and body, and can be written to and
 * read back from a platform::Value dictionary. isAPIError and isInstallationItemNotFoundError
 * recognize errors after the fact, either by type and status or by domain, code and reason text.
 */
#include "kit/installations/InstallationsErrors.h"

#include "InstallationsPrivate.h"
#include "kit/core/KitError.h"

#include "platform/MessageFormat.h"

namespace kit::installations {

namespace {

// A body that is not valid UTF-8 appears as "(null)" in the reason text.
std::string bodyText(const std::vector<std::uint8_t>& data) {
    if (!detail::isValidUTF8(data)) {
        return "(null)";
    }
    return std::string(data.begin(), data.end());
}

platform::Error HTTPErrorBase(const HLOInstallationsHTTPResponse& response, const std::vector<std::uint8_t>& data) {
    // The reason fills kHTTPErrorFormat with URL, status and body text in that order. No
    // underlying error is attached.
    return HLOInstallationsErrorUtil::installationsErrorWithCode(
        static_cast<HLOInstallationsErrorCode>(HLOInstallationsHTTPError::errorCodeWithHTTPCode(response.statusCode)),
        platform::formatMessage(kHTTPErrorFormat, {response.URL, response.statusCode, bodyText(data)}), nullptr);
}

}  // namespace

// --- HLOInstallationsHTTPError

HLOInstallationsHTTPError::HLOInstallationsHTTPError(HLOInstallationsHTTPResponse response,
                                                     std::vector<std::uint8_t> data)
    : platform::Error(HTTPErrorBase(response, data)), response_(std::move(response)), data_(std::move(data)) {}

// Every status maps to 0.
int HLOInstallationsHTTPError::errorCodeWithHTTPCode(long) { return 0; }

// The layout is {response: {URL, status code, headers}, data: body} under the key constants, and
// fromArchivedValue reads the same layout back.
platform::Value HLOInstallationsHTTPError::archivedValue() const {
    platform::Value::Dictionary headers;
    for (const auto& [name, value] : response_.headers) {
        headers.emplace(name, value);
    }
    platform::Value::Dictionary response;
    response.emplace(kHTTPResponseURLKey, response_.URL);
    response.emplace(kHTTPResponseStatusCodeKey, static_cast<std::int64_t>(response_.statusCode));
    response.emplace(kHTTPResponseHeadersKey, std::move(headers));
    platform::Value::Dictionary archive;
    archive.emplace(kHTTPErrorResponseKey, std::move(response));
    archive.emplace(kHTTPErrorDataKey, data_);
    return platform::Value(std::move(archive));
}

std::optional<HLOInstallationsHTTPError> HLOInstallationsHTTPError::fromArchivedValue(const platform::Value& archive) {
    const auto* fields = archive.asDictionary();
    if (fields == nullptr) {
        // Only a non-dictionary archive, or one without a response dictionary, gives nullopt.
        // Every other missing or mistyped field falls back to a default.
        return std::nullopt;
    }
    const auto found = fields->find(kHTTPErrorResponseKey);
    const auto* archivedResponse = found != fields->end() ? found->second.asDictionary() : nullptr;
    if (archivedResponse == nullptr) {
        return std::nullopt;
    }
    HLOInstallationsHTTPResponse response;
    if (const auto url = archivedResponse->find(kHTTPResponseURLKey);
        url != archivedResponse->end() && url->second.isString()) {
        response.URL = *url->second.asString();
    }
    if (const auto status = archivedResponse->find(kHTTPResponseStatusCodeKey); status != archivedResponse->end()) {
        // A status that is not an integer reads as 0.
        response.statusCode = static_cast<long>(status->second.asInteger().value_or(0));
    }
    if (const auto headers = archivedResponse->find(kHTTPResponseHeadersKey);
        headers != archivedResponse->end() && headers->second.asDictionary() != nullptr) {
        for (const auto& [name, value] : *headers->second.asDictionary()) {
            // Header values that are not strings are skipped.
            if (const auto* text = value.asString()) {
                response.headers.emplace(name, *text);
            }
        }
    }
    std::vector<std::uint8_t> data;
    // A missing body, or one that is not a data value, leaves the body empty.
    if (const auto body = fields->find(kHTTPErrorDataKey); body != fields->end() && body->second.isData()) {
        data = *body->second.asData();
    }
    return HLOInstallationsHTTPError(std::move(response), std::move(data));
}

// --- HLOInstallationsErrorUtil

platform::Error HLOInstallationsErrorUtil::installationsErrorWithCode(HLOInstallationsErrorCode code,
                                                                      std::optional<std::string> failureReason,
                                                                      const platform::Error* underlyingError) {
    // With no reason given, the reason comes from the underlying error's message, or from a null
    // argument when there is no underlying error.
    std::string reason =
        failureReason ? std::move(*failureReason)
                      : platform::formatMessage(kUnderlyingErrorFormat,
                                                {underlyingError != nullptr ? underlyingError->what() : nullptr});
    ErrorFacts facts;
    facts.failureReason = reason;
    const platform::Error plain = makeKitError(kHLOInstallationsErrorDomain, static_cast<int>(code), facts);
    if (underlyingError == nullptr) {
        // The failure reason is set on both results, so it reads the same whether or not an
        // underlying error is wrapped.
        return plain.withFailureReason(std::move(reason));
    }
    // The error is rebuilt from the domain, code and message so that the underlying error can be
    // attached to it.
    return platform::Error(plain.domain(), plain.code(), plain.what(), *underlyingError)
        .withFailureReason(std::move(reason));
}

platform::Error HLOInstallationsErrorUtil::keyedArchiverErrorWithException(
    std::string_view name, std::string_view reason, const std::optional<platform::Value>& userInfo) {
    // A missing userInfo is shown as "(null)" in the reason.
    const std::string userInfoText = userInfo ? userInfo->toJson() : std::string("(null)");
    return installationsErrorWithCode(
        HLOInstallationsErrorCode::unknown,
        platform::formatMessage(kKeyedArchiverExceptionFormat, {name, reason, userInfoText}), nullptr);
}

platform::Error HLOInstallationsErrorUtil::keyedArchiverErrorWithError(const platform::Error& error) {
    return installationsErrorWithCode(HLOInstallationsErrorCode::unknown, std::string(kKeyedArchiverErrorReason),
                                      &error);
}

platform::Error HLOInstallationsErrorUtil::keychainErrorWithFunction(std::string_view function, long status) {
    return installationsErrorWithCode(HLOInstallationsErrorCode::keychain,
                                      platform::formatMessage(kKeychainErrorFormat, {function, status}), nullptr);
}

platform::Error HLOInstallationsErrorUtil::installationItemNotFoundForAppID(std::string_view appID,
                                                                            std::string_view appName) {
    return installationsErrorWithCode(HLOInstallationsErrorCode::unknown,
                                      platform::formatMessage(kItemNotFoundFormat, {appID, appName}), nullptr);
}

platform::Error HLOInstallationsErrorUtil::corruptedIIDTokenData() {
    return installationsErrorWithCode(HLOInstallationsErrorCode::unknown, std::string(kCorruptedIIDTokenDataReason),
                                      nullptr);
}

platform::Error HLOInstallationsErrorUtil::JSONSerializationError(const platform::Error&) {
    return installationsErrorWithCode(HLOInstallationsErrorCode::unknown, std::string(kJSONSerializationReason),
                                      nullptr);
}

platform::Error HLOInstallationsErrorUtil::FIDRegistrationErrorWithResponseMissingField(std::string_view fieldName) {
    return installationsErrorWithCode(HLOInstallationsErrorCode::unknown,
                                      platform::formatMessage(kMissingResponseFieldFormat, {fieldName}), nullptr);
}

platform::Error HLOInstallationsErrorUtil::networkErrorWithError(const platform::Error& error) {
    return installationsErrorWithCode(HLOInstallationsErrorCode::serverUnavailable, std::string(kNetworkErrorReason),
                                      &error);
}

platform::Error HLOInstallationsErrorUtil::backoffIntervalWaitError() {
    return installationsErrorWithCode(HLOInstallationsErrorCode::serverUnavailable,
                                      std::string(kBackoffIntervalWaitReason), nullptr);
}

HLOInstallationsHTTPError HLOInstallationsErrorUtil::APIErrorWithHTTPResponse(HLOInstallationsHTTPResponse response,
                                                                              std::vector<std::uint8_t> data) {
    return HLOInstallationsHTTPError(std::move(response), std::move(data));
}

// The type is checked first, so transport and parse errors never count as API errors, whatever
// HTTPCode is given.
bool HLOInstallationsErrorUtil::isAPIError(const platform::Error& error, long HTTPCode) {
    const auto* HTTPError = dynamic_cast<const HLOInstallationsHTTPError*>(&error);
    return HTTPError != nullptr && HTTPError->HTTPResponse().statusCode == HTTPCode;
}

promises::ErrorPointer HLOInstallationsErrorUtil::publicDomainErrorWithError(promises::ErrorPointer error) {
    // Null errors and errors already in the installations domain pass through unchanged. A
    // transport error, for example, becomes an unknown-code installations error that wraps it and
    // uses its message as the reason.
    if (!error || error->domain() == kHLOInstallationsErrorDomain) {
        return error;
    }
    return std::make_shared<const platform::Error>(
        installationsErrorWithCode(HLOInstallationsErrorCode::unknown, std::nullopt, error.get()));
}

bool HLOInstallationsErrorUtil::isInstallationItemNotFoundError(const platform::Error& error) {
    // The domain and code are checked before any text comparison.
    if (error.domain() != kHLOInstallationsErrorDomain || error.code() != 0) {
        return false;
    }
    // The reason is the format with its two "%@" filled.
    const std::string_view format = kItemNotFoundFormat;
    // If the format were "X %@ Y %@ Z", the head would be "X ", the middle " Y " and the tail "
    // Z". Then "X a Y b Z" matches because it starts with the head, ends with the tail and holds
    // the middle in between.
    const auto first = format.find("%@");
    const auto second = format.find("%@", first + 2);
    const std::string_view head = format.substr(0, first);
    const std::string_view middle = format.substr(first + 2, second - first - 2);
    const std::string_view tail = format.substr(second + 2);
    const std::string_view reason = error.failureReason();
    // The size test keeps the substr bounds valid before the middle is searched for.
    return reason.size() >= head.size() + middle.size() + tail.size() && reason.starts_with(head) &&
           reason.ends_with(tail) &&
           reason.substr(head.size(), reason.size() - head.size() - tail.size()).find(middle) != std::string_view::npos;
}

}  // namespace kit::installations
