/*
 * Stores and checks installation items. The auth token and the stored item archive to
 * platform::Value dictionaries tagged with a storage version, and they read back leniently: absent
 * or mistyped keys leave defaults, and a newer version is only logged. HLOInstallationsItem copies
 * its fields to and from the stored form, keeping the app ID and name outside it, validates them
 * before use and generates new FIDs from random bytes.
 */
#include "kit/installations/InstallationsItem.h"

#include "InstallationsLines.h"

#include "InstallationsPrivate.h"
#include "kit/core/KeychainStorage.h"
#include "kit/core/KitError.h"
#include "kit/core/Logger.h"
#include "kit/installations/InstallationsErrors.h"
#include "kit/installations/InstallationsResponses.h"
#include "kit/installations/InstallationsTexts.h"

#include "platform/MessageFormat.h"

#include <cstring>

namespace kit::installations {

namespace {

// A key of the archive, or nothing when it is absent or of another type.
const std::string* stringFor(const platform::Value::Dictionary& archive, std::string_view key) {
    const auto found = archive.find(key);
    return found == archive.end() ? nullptr : found->second.asString();
}

// Integers only: a stored text or date is not a number here.
std::optional<std::int64_t> integerFor(const platform::Value::Dictionary& archive, std::string_view key) {
    const auto found = archive.find(key);
    if (found == archive.end() || !found->second.isInteger()) {
        return std::nullopt;
    }
    return found->second.asInteger();
}

// The stored version, warning about one newer than ours.
std::int64_t readStorageVersion(const platform::Value::Dictionary& archive, long current,
                                const log_lines::Line& newerVersion) {
    // A missing or non-integer version reads as 0. The version only drives the warning; reading
    // goes the same way for any value.
    const std::int64_t version = integerFor(archive, kStorageVersionKey).value_or(0);
    if (version > current) {
        installations_lines::log(newerVersion, static_cast<long>(version), current);
    }
    return version;
}

}  // namespace

// --- HLOInstallationsStoredAuthToken

platform::Value HLOInstallationsStoredAuthToken::archivedValue() const {
    platform::Value::Dictionary archive;
    // The status enum is stored as its integer. The expiration key is left out when there is no
    // date, and reading turns that back into an empty optional.
    archive.emplace(kAuthTokenStatusKey, static_cast<std::int64_t>(status));
    archive.emplace(kAuthTokenTokenKey, token);
    if (expirationDate) {
        archive.emplace(kAuthTokenExpirationDateKey, *expirationDate);
    }
    archive.emplace(kStorageVersionKey, static_cast<std::int64_t>(kStoredAuthTokenStorageVersion));
    return platform::Value(std::move(archive));
}

HLOInstallationsStoredAuthToken HLOInstallationsStoredAuthToken::fromArchivedValue(
    const platform::Value::Dictionary& archive) {
    readStorageVersion(archive, kStoredAuthTokenStorageVersion, installations_lines::kNewerAuthToken);
    HLOInstallationsStoredAuthToken result;
    // An absent status reads as 0 cast to the enum; no range check is made here.
    result.status = static_cast<HLOInstallationsAuthTokenStatus>(integerFor(archive, kAuthTokenStatusKey).value_or(0));
    if (const auto* token = stringFor(archive, kAuthTokenTokenKey)) {
        result.token = *token;
    }
    // A value under the date key that is not a date is ignored, leaving no expiration, which
    // hasValidAuthToken treats as needing a refresh.
    if (const auto found = archive.find(kAuthTokenExpirationDateKey); found != archive.end()) {
        if (const auto* date = found->second.asDate()) {
            result.expirationDate = *date;
        }
    }
    // What we hold now is of our own version, whatever it was read from.
    result.storageVersion = kStoredAuthTokenStorageVersion;
    return result;
}

// --- HLOInstallationsStoredItem

platform::Value HLOInstallationsStoredItem::archivedValue() const {
    platform::Value::Dictionary archive;
    archive.emplace(kStoredItemFIDKey, haloInstallationID);
    archive.emplace(kStoredItemRefreshTokenKey, refreshToken);
    // The auth token is nested as its own versioned dictionary.
    archive.emplace(kStoredItemAuthTokenKey, authToken.archivedValue());
    archive.emplace(kStoredItemStatusKey, static_cast<std::int64_t>(registrationStatus));
    if (IIDDefaultToken) {
        archive.emplace(kStoredItemIIDDefaultTokenKey, *IIDDefaultToken);
    }
    archive.emplace(kStorageVersionKey, static_cast<std::int64_t>(kStoredItemStorageVersion));
    return platform::Value(std::move(archive));
}

platform::Expected<HLOInstallationsStoredItem> HLOInstallationsStoredItem::fromArchivedValue(
    const platform::Value& value) {
    const auto* archive = value.asDictionary();
    // A value that is not a dictionary fails with the Cocoa coder-corrupt error, which the
    // controller treats as grounds to replace the stored item.
    if (archive == nullptr) {
        return platform::unexpected(
            makeKitError(kCocoaErrorDomain, kCoderReadCorruptError,
                         {"The data couldn't be read because it isn't in the correct format.", {}, {}}));
    }
    readStorageVersion(*archive, kStoredItemStorageVersion, installations_lines::kNewerStoredItem);
    HLOInstallationsStoredItem result;
    // Missing fields stay empty rather than failing here; isValid later rejects an item whose FID
    // is empty, or whose tokens are empty while it is registered.
    if (const auto* fid = stringFor(*archive, kStoredItemFIDKey)) {
        result.haloInstallationID = *fid;
    }
    if (const auto* refreshToken = stringFor(*archive, kStoredItemRefreshTokenKey)) {
        result.refreshToken = *refreshToken;
    }
    if (const auto found = archive->find(kStoredItemAuthTokenKey); found != archive->end()) {
        if (const auto* token = found->second.asDictionary()) {
            result.authToken = HLOInstallationsStoredAuthToken::fromArchivedValue(*token);
        }
    }
    // Any integer is cast to the status unchecked; the default case of isValid rejects values
    // outside the known ones.
    result.registrationStatus =
        static_cast<HLOInstallationsRegistrationStatus>(integerFor(*archive, kStoredItemStatusKey).value_or(0));
    if (const auto* legacyToken = stringFor(*archive, kStoredItemIIDDefaultTokenKey)) {
        result.IIDDefaultToken = *legacyToken;
    }
    result.storageVersion = kStoredItemStorageVersion;
    return result;
}

// --- HLOInstallationsItem

HLOInstallationsItem::HLOInstallationsItem(std::string appID, std::string haloAppName)
    : appID_(std::move(appID)), haloAppName_(std::move(haloAppName)) {}

// Joins the two with no separator: app ID app and name main give appmain.
std::string HLOInstallationsItem::identifierWithAppID(std::string_view appID, std::string_view appName) {
    std::string identifier(appID);
    identifier += appName;
    return identifier;
}

// Copies every stored field; the app ID and name are not part of the stored form and stay as
// constructed.
void HLOInstallationsItem::updateWithStoredItem(const HLOInstallationsStoredItem& item) {
    haloInstallationID = item.haloInstallationID;
    refreshToken = item.refreshToken;
    authToken = item.authToken;
    registrationStatus = item.registrationStatus;
    IIDDefaultToken = item.IIDDefaultToken;
}

HLOInstallationsStoredItem HLOInstallationsItem::storedItem() const {
    HLOInstallationsStoredItem item;
    item.haloInstallationID = haloInstallationID;
    item.refreshToken = refreshToken;
    item.authToken = authToken;
    item.registrationStatus = registrationStatus;
    item.IIDDefaultToken = IIDDefaultToken;
    return item;
}

// Gathers every problem instead of stopping at the first. An empty app ID and an empty FID give
// the app-ID finding, a comma and space, then the FID finding, formatted into one unknown-code
// error. An unregistered item needs only its IDs; a registered one also needs both tokens, an
// expiration date and tokens without control characters.
platform::Expected<void> HLOInstallationsItem::isValid() const {
    std::vector<std::string_view> findings;
    if (appID_.empty()) {
        findings.push_back(kValidationAppIDEmpty);
    }
    if (haloAppName_.empty()) {
        findings.push_back(kValidationAppNameEmpty);
    }
    if (haloInstallationID.empty()) {
        findings.push_back(kValidationFIDEmpty);
    } else if (!HLOInstallationsResponses::isSafeFID(haloInstallationID)) {
        // A stored ID goes into URL paths and headers as a fresh one does.
        findings.push_back(kValidationFIDUnsafe);
    }
    switch (registrationStatus) {
    case HLOInstallationsRegistrationStatus::unregistered:
        break;
    case HLOInstallationsRegistrationStatus::registered:
        if (refreshToken.empty()) {
            findings.push_back(kValidationRefreshTokenEmpty);
        }
        if (authToken.token.empty()) {
            findings.push_back(kValidationAuthTokenEmpty);
        }
        if (!authToken.expirationDate) {
            findings.push_back(kValidationExpirationDateEmpty);
        }
        if (detail::holdsControlCharacter(refreshToken) || detail::holdsControlCharacter(authToken.token)) {
            findings.push_back(kValidationTokenUnsafe);
        }
        break;
    default:
        // Unknown, or a value no version writes (a damaged or forged store).
        findings.push_back(kValidationStatusInvalid);
        break;
    }
    if (findings.empty()) {
        return {};
    }
    std::string joined;
    for (const auto finding : findings) {
        joined += joined.empty() ? "" : ", ";
        joined += finding;
    }
    return platform::unexpected(HLOInstallationsErrorUtil::installationsErrorWithCode(
        HLOInstallationsErrorCode::unknown, platform::formatMessage(kValidationErrorsFormat, {joined}), nullptr));
}

// Draws two 64-bit values and copies their bytes in host byte order, then overwrites the version
// and variant bits, so 122 of the 128 bits stay random.
std::array<std::uint8_t, 16> HLOInstallationsItem::randomUUIDBytes(platform::RandomSource& random) {
    std::array<std::uint8_t, 16> bytes{};
    const std::uint64_t words[2] = {random.next(), random.next()};
    std::memcpy(bytes.data(), words, sizeof words);
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);  // version 4
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant
    return bytes;
}

// Prepends one byte to the 16 UUID bytes, built from the low nibble of the last UUID byte. The 17
// bytes hold 136 bits; 22 base64 characters carry 132 of them, so the last four bits are dropped.
std::string HLOInstallationsItem::FIDWithUUIDBytes(std::span<const std::uint8_t, 16> uuid) {
    std::array<std::uint8_t, 17> bytes{};
    // 0111 in the high nibble makes the first character c, d, e or f.
    bytes[0] = static_cast<std::uint8_t>(0x70 | (uuid[15] & 0x0f));
    std::memcpy(bytes.data() + 1, uuid.data(), uuid.size());
    return detail::URLSafeBase64(bytes).substr(0, 22);
}

// Turns a fresh random version-4 UUID into a 22-character FID.
std::string HLOInstallationsItem::generateFID(platform::RandomSource& random) {
    const auto uuid = randomUUIDBytes(random);
    return FIDWithUUIDBytes(uuid);
}

}  // namespace kit::installations
