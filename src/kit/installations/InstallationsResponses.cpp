/*
 * Parses the installation server's JSON answers into auth tokens and registered installation
 * records. Raw bytes go through dictionaryFromJSONData first. String fields are then taken with
 * validStringOrNilForKey, and the expiry text with secondsOfExpiresIn. authTokenWithJSONDict
 * builds a token from one dictionary; the generate-token parser hands it the whole answer, while
 * the registration parser hands it the nested "authToken" object. A failure comes back as an
 * unexpected error naming the first field found wrong, so the order of checks decides which field
 * is reported.
 */
#include "kit/installations/InstallationsResponses.h"

#include "InstallationsPrivate.h"
#include "kit/installations/InstallationsErrors.h"
#include "kit/installations/InstallationsTexts.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>

namespace kit::installations {

namespace {

// Ten years of 365.25 days: far beyond any token the service hands out,
// near enough that a date stays within what a TimePoint holds.
constexpr double kLongestExpiresIn = 10 * 365.25 * 24 * 60 * 60;

// Compares bytes against the ASCII range only, so no locale or non-ASCII byte ever counts as a
// digit.
bool isDigit(char character) { return character >= '0' && character <= '9'; }
bool isLetter(char character) {
    return (character >= 'a' && character <= 'z') || (character >= 'A' && character <= 'Z');
}

// Every rejected field is reported as missing, whether it is absent, empty or malformed.
platform::Error missingField(std::string_view name) {
    return HLOInstallationsErrorUtil::FIDRegistrationErrorWithResponseMissingField(name);
}

}  // namespace

std::optional<double> HLOInstallationsResponses::secondsOfExpiresIn(std::string_view text) {
    // A trailing unit is dropped whichever it is: "3600m" is 3600 s, as the
    // service's own readers take it. Without one, "10" is 10 s.
    if (!text.empty() && isLetter(text.back())) {
        text.remove_suffix(1);
    }
    // Splits at the first point. A second point lands in the fraction and fails the digit check,
    // as "1.2.3" does.
    const auto point = text.find('.');
    const std::string_view whole = text.substr(0, point);
    const std::string_view fraction = point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
    const auto allDigits = [](std::string_view part) {
        return !part.empty() && std::all_of(part.begin(), part.end(), isDigit);
    };
    // An empty whole part or an empty fraction fails, so ".5", "5." and "" are refused, as are
    // signs and spaces such as "-5" or " 5".
    if (!allDigits(whole) || (point != std::string_view::npos && !allDigits(fraction))) {
        return std::nullopt;
    }
    // Digits and one point only, read as such whatever the C library's
    // locale (strtod takes the host's decimal point: "3600.5" read as 3600
    // under de_DE). A number past the doubles is past the longest too; one
    // below their least is none.
    double seconds = 0;
    const auto read = std::from_chars(text.data(), text.data() + text.size(), seconds, std::chars_format::fixed);
    // An all-zero whole part marks an underflow, such as "0." followed by hundreds of zeros and a
    // 1. An out-of-range result with a nonzero whole part is an overflow and falls through to the
    // rejection below.
    if (read.ec == std::errc::result_out_of_range && whole.find_first_not_of('0') == std::string_view::npos) {
        return 0.0;
    }
    // ptr must reach the end, so no trailing text is accepted. The cap kLongestExpiresIn works out
    // to 315,576,000 s, so "315576000" passes and "315576001" fails.
    if (read.ec != std::errc() || read.ptr != text.data() + text.size() || !std::isfinite(seconds) ||
        seconds > kLongestExpiresIn) {
        return std::nullopt;
    }
    return seconds;
}

// An empty ID fails. Only ASCII letters, digits, '_' and '-' pass, so "abc-_1" is accepted and
// "a.b" or "a/b" is not.
bool HLOInstallationsResponses::isSafeFID(std::string_view fid) {
    return !fid.empty() && std::all_of(fid.begin(), fid.end(), [](char character) {
        return isDigit(character) || (character >= 'A' && character <= 'Z') || (character >= 'a' && character <= 'z') ||
               character == '_' || character == '-';
    });
}

std::optional<std::string> HLOInstallationsResponses::validStringOrNilForKey(
    std::string_view key, const platform::Value::Dictionary& dictionary) {
    const auto found = dictionary.find(key);
    if (found == dictionary.end()) {
        return std::nullopt;
    }
    const std::string* text = found->second.asString();
    // A missing key, a non-string value, an empty string and a string with control characters all
    // give nullopt, so callers cannot tell these cases apart.
    if (text == nullptr || text->empty() || detail::holdsControlCharacter(*text)) {
        return std::nullopt;
    }
    return *text;
}

platform::Expected<platform::Value::Dictionary> HLOInstallationsResponses::dictionaryFromJSONData(
    std::span<const std::uint8_t> data) {
    const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
    // Bytes that are not valid UTF-8 never reach the JSON parser; they fail the same way malformed
    // JSON does.
    auto parsed = detail::isValidUTF8(data) ? platform::Value::fromJson(text) : std::nullopt;
    // A JSON array, number or string at the top level also fails, because only an object is
    // accepted.
    if (!parsed || !parsed->isDictionary()) {
        return platform::unexpected(HLOInstallationsErrorUtil::JSONSerializationError(
            platform::Error(std::string(kHLOInstallationsErrorDomain), 0, "not a JSON object")));
    }
    return std::move(*parsed->asDictionary());
}

platform::Expected<HLOInstallationsStoredAuthToken> HLOInstallationsResponses::authTokenWithJSONDict(
    const platform::Value::Dictionary& dictionary, platform::TimePoint date) {
    const auto token = validStringOrNilForKey(kResponseTokenKey, dictionary);
    if (!token) {
        return platform::unexpected(missingField(kMissingFieldAuthTokenToken));
    }
    const auto expiresIn = validStringOrNilForKey(kResponseExpiresInKey, dictionary);
    // A missing, empty or unparseable expiresIn is always reported as the same expiresIn field.
    const auto seconds = expiresIn ? secondsOfExpiresIn(*expiresIn) : std::nullopt;
    if (!seconds) {
        return platform::unexpected(missingField(kMissingFieldAuthTokenExpiresIn));
    }
    HLOInstallationsStoredAuthToken result;
    result.status = HLOInstallationsAuthTokenStatus::tokenReceived;
    result.token = *token;
    // The base date is truncated to microseconds and the duration is rounded to the nearest
    // microsecond. For example, 1.0000004 s adds 1,000,000 µs, and 1.0000006 s adds 1,000,001 µs.
    result.expirationDate = std::chrono::time_point_cast<std::chrono::microseconds>(date) +
                            std::chrono::microseconds(std::llround(*seconds * 1e6));
    return result;
}

// The generate-token answer holds token and expiresIn at its top level, so the whole object is
// passed on as the token dictionary.
platform::Expected<HLOInstallationsStoredAuthToken> HLOInstallationsResponses::authTokenWithGenerateTokenAPIJSONData(
    std::span<const std::uint8_t> data, platform::TimePoint date) {
    auto dictionary = dictionaryFromJSONData(data);
    if (!dictionary) {
        return platform::unexpected(dictionary.error());
    }
    return authTokenWithJSONDict(dictionary.value(), date);
}

platform::Expected<HLOInstallationsItem> HLOInstallationsResponses::registeredInstallationWithJSONData(
    std::span<const std::uint8_t> data, platform::TimePoint date, const HLOInstallationsItem& sent) {
    auto dictionary = dictionaryFromJSONData(data);
    if (!dictionary) {
        return platform::unexpected(dictionary.error());
    }
    // refreshToken is checked first, so an answer lacking both it and authToken reports
    // refreshToken.
    const auto refreshToken = validStringOrNilForKey(kResponseRefreshTokenKey, dictionary.value());
    if (!refreshToken) {
        return platform::unexpected(missingField(kMissingFieldRefreshToken));
    }
    const auto authToken = dictionary.value().find(kResponseAuthTokenKey);
    // authToken must be a JSON object. A string or number there is reported as a missing
    // authToken.
    if (authToken == dictionary.value().end() || !authToken->second.isDictionary()) {
        return platform::unexpected(missingField(kMissingFieldAuthToken));
    }
    auto token = authTokenWithJSONDict(*authToken->second.asDictionary(), date);
    if (!token) {
        return platform::unexpected(token.error());
    }
    // The record starts from the sent installation's appID, app name and FID, so an answer without
    // a usable fid keeps the FID that was sent.
    HLOInstallationsItem item(sent.appID(), sent.haloAppName());
    item.haloInstallationID = sent.haloInstallationID;
    // An fid that passes both checks replaces the sent FID. One with characters that isSafeFID
    // refuses fails the whole registration. An empty or non-string fid is ignored and the sent FID
    // is kept.
    if (const auto fid = validStringOrNilForKey(kResponseFIDKey, dictionary.value())) {
        if (!isSafeFID(*fid)) {
            return platform::unexpected(missingField(kMissingFieldFID));
        }
        item.haloInstallationID = *fid;
    } else if (const auto found = dictionary.value().find(kResponseFIDKey);
               found != dictionary.value().end() && found->second.isString() && !found->second.asString()->empty()) {
        // A text the checks refused (control characters): a broken answer,
        // not one without a "fid".
        return platform::unexpected(missingField(kMissingFieldFID));
    }
    item.refreshToken = *refreshToken;
    item.authToken = token.value();
    // Reached only after every field has parsed, so a failed parse never returns a half-filled
    // registered record.
    item.registrationStatus = HLOInstallationsRegistrationStatus::registered;
    return item;
}

}  // namespace kit::installations
