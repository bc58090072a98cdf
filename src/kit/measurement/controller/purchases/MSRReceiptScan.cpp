/*
 * Scans a raw receipt byte by byte for fixed byte templates of in-app purchase attributes and
 * their fields, and picks out purchase items that match a product ID or purchase second.
 * MSRParseInAppPurchaseItems walks the receipt and starts a new item at each in-app attribute
 * header. It fills that item's fields through kFieldRules and setField. Every match goes through
 * MSRReceiptMatchTemplate, which compares literal bytes, skips wildcard bytes and reads the last
 * wildcard as the length of the value. MSRPurchaseItemsMatching then filters the parsed items and
 * orders them by purchase date.
 */
#include "kit/measurement/controller/MSRReceiptScan.h"

#include "PurchaseTexts.h"
#include "kit/measurement/messages/Utf8Check.h"
#include "kit/measurement/support/MSRDigests.h"
#include "kit/measurement/support/MSRMonitor.h"
#include "kit/measurement/support/MeasurementServices.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>

namespace kit::measurement {

namespace {

// A wildcard template byte matches any data byte; the last one in a template is read as the length
// of the value that follows the template.
constexpr std::uint8_t W = kMSRReceiptWildcard;

// INTEGER 17 (the in-app purchase attribute), INTEGER version, OCTET STRING.
constexpr std::array<std::uint8_t, 7> kInAppAttributeTemplate{0x02, 0x01, 0x11, 0x02, 0x01, W, 0x04};

// Chooses how setField turns matched value bytes into an item property; only the two text
// decodings use FieldRule::text.
enum class FieldDecoding { utf8Text, asciiText, freeTrial, introductoryOffer, oneByteNumber, unsignedInteger };

using FieldTemplate = std::array<std::uint8_t, 11>;

struct FieldRule {
    FieldTemplate matchTemplate;
    FieldDecoding decoding;
    // Member written by the text decodings; the other rules leave it null, and setField never
    // reads it for them.
    std::optional<std::string> MSRInAppPurchaseItem::*text = nullptr;
};

// A two-byte INTEGER 0x06TT (the attribute type), a one-byte INTEGER version,
// and an OCTET STRING holding one value of tag VV with a one-byte length.
constexpr FieldTemplate fieldTemplate(std::uint8_t type, std::uint8_t valueTag) {
    // The last wildcard is the one-byte length of the inner value, so MSRReceiptMatchTemplate
    // returns exactly the value bytes that follow the VV tag and its length.
    return {0x02, 0x02, 0x06, type, 0x02, 0x01, W, 0x04, W, valueTag, W};
}

constexpr std::uint8_t kUTF8String = 0x0C;
constexpr std::uint8_t kIA5String = 0x16;
constexpr std::uint8_t kInteger = 0x02;

// Every template begins with an INTEGER tag, so the scan passes other bytes by.
constexpr std::uint8_t kTemplateStart = 0x02;

// In the order they are tried at each position.
constexpr std::array<FieldRule, 11> kFieldRules{{
    {fieldTemplate(0xA6, kUTF8String), FieldDecoding::utf8Text, &MSRInAppPurchaseItem::productID},
    {fieldTemplate(0xA7, kUTF8String), FieldDecoding::utf8Text, &MSRInAppPurchaseItem::transactionID},
    {fieldTemplate(0xA9, kUTF8String), FieldDecoding::utf8Text, &MSRInAppPurchaseItem::originalTransactionID},
    {fieldTemplate(0xAC, kIA5String), FieldDecoding::asciiText,
     &MSRInAppPurchaseItem::subscriptionExpirationDateIA5String},
    {fieldTemplate(0xB1, kInteger), FieldDecoding::freeTrial},
    {fieldTemplate(0xB7, kInteger), FieldDecoding::introductoryOffer},
    {fieldTemplate(0xAB, kInteger), FieldDecoding::oneByteNumber},
    {fieldTemplate(0xAF, kInteger), FieldDecoding::unsignedInteger},
    {fieldTemplate(0xA8, kIA5String), FieldDecoding::asciiText, &MSRInAppPurchaseItem::purchaseDateIA5String},
    {fieldTemplate(0xAA, kIA5String), FieldDecoding::asciiText, &MSRInAppPurchaseItem::originalPurchaseDateIA5String},
    {fieldTemplate(0xB0, kIA5String), FieldDecoding::asciiText, &MSRInAppPurchaseItem::cancellationDateIA5String},
}};

// The scan skips every byte that is not kTemplateStart, so a template beginning with any other
// byte could never match; these checks stop such a template from compiling.
static_assert(kInAppAttributeTemplate[0] == kTemplateStart);
static_assert(std::all_of(kFieldRules.begin(), kFieldRules.end(),
                          [](const FieldRule& rule) { return rule.matchTemplate[0] == kTemplateStart; }));

// Views the bytes as chars without copying, so the view is only good while the receipt bytes are.
std::string_view asText(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// IA5String holds ASCII only; anything else leaves the property unset.
bool isASCII(std::span<const std::uint8_t> bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t byte) { return byte < 0x80; });
}

// An INTEGER flag: 0 or 1 in exactly one byte. Another byte is logged and
// reads as NO; another length leaves NO without a line.
bool flagValue(std::span<const std::uint8_t> value, const log_lines::Line& line) {
    if (value.size() != 1) {
        return false;
    }
    if (value[0] > 1) {
        purchase_texts::log(line, static_cast<int>(value[0]));
        return false;
    }
    return value[0] == 1;
}

// Text that fails its check leaves the property as it was, so the item keeps nullopt for that
// field.
void setField(MSRInAppPurchaseItem& item, const FieldRule& rule, std::span<const std::uint8_t> value) {
    switch (rule.decoding) {
    case FieldDecoding::utf8Text:
        if (isValidUtf8(asText(value))) {
            item.*rule.text = std::string(asText(value));
        }
        break;
    case FieldDecoding::asciiText:
        if (isASCII(value)) {
            item.*rule.text = std::string(asText(value));
        }
        break;
    case FieldDecoding::freeTrial:
        item.freeTrial = flagValue(value, purchase_texts::kSubdataFreeTrialUnexpected);
        break;
    case FieldDecoding::introductoryOffer:
        item.introductoryOffer = flagValue(value, purchase_texts::kSubdataIntroductoryOfferUnexpected);
        break;
    case FieldDecoding::oneByteNumber:
        // A purchase type is one byte; any other length leaves it unset.
        if (value.size() == 1) {
            item.purchaseType = value[0];
        }
        break;
    case FieldDecoding::unsignedInteger:
        // A result of zero counts as absent, so webOrderLineItemID stays unset for it.
        if (const std::int64_t number = msr_64LeastSignificantBits(value); number != 0) {
            item.webOrderLineItemID = number;
        }
        break;
    }
}

// Floors to whole seconds since the epoch, so two dates in the same second compare equal; before
// the epoch floor rounds down, e.g. -1.5 s becomes -2.
std::optional<std::int64_t> secondsOf(const std::optional<platform::TimePoint>& date) {
    if (!date) {
        return std::nullopt;
    }
    return std::chrono::floor<std::chrono::seconds>(date->time_since_epoch()).count();
}

}  // namespace

// Returns the value bytes after a template matched at position. Returns nullopt when an input is
// empty, the position is negative or past the end, a literal byte differs, there is no wildcard,
// the captured length is zero, or fewer than that many bytes follow.
std::optional<std::span<const std::uint8_t>> MSRReceiptMatchTemplate(std::span<const std::uint8_t> matchTemplate,
                                                                     std::span<const std::uint8_t> data,
                                                                     std::int32_t position) {
    if (data.empty() || matchTemplate.empty() || position < 0) {
        return std::nullopt;
    }
    const std::size_t start = static_cast<std::size_t>(position);
    // At least one byte must follow the template. Example: with 20 bytes of data and an 11-byte
    // template, position 5 leaves 15 > 11 and matching goes on, while position 9 leaves 11 and
    // fails.
    if (start >= data.size() || matchTemplate.size() >= data.size() - start) {
        return std::nullopt;
    }
    std::optional<std::uint8_t> lastCapture;
    for (std::size_t index = 0; index < matchTemplate.size(); ++index) {
        const std::uint8_t byte = data[start + index];
        if (matchTemplate[index] == kMSRReceiptWildcard) {
            // Each wildcard overwrites the capture, so only the last one counts as the length.
            lastCapture = byte;
        } else if (matchTemplate[index] != byte) {
            return std::nullopt;
        }
    }
    if (!lastCapture || *lastCapture == 0) {
        return std::nullopt;
    }
    const std::size_t length = *lastCapture;
    const std::size_t valueStart = start + matchTemplate.size();
    if (length > data.size() - valueStart) {
        return std::nullopt;
    }
    // A length of 128 to 255 would need DER's long form; it is logged, but the value is still
    // returned.
    if (length >= 128) {
        purchase_texts::log(purchase_texts::kReceiptDataTooLong);
    }
    return data.subspan(valueStart, length);
}

// The header's last wildcard is its version byte, so a match also needs a nonzero version and at
// least that many bytes after the template.
std::optional<std::span<const std::uint8_t>> MSRReceiptMatchInAppAttribute(std::span<const std::uint8_t> data,
                                                                           std::int32_t position) {
    return MSRReceiptMatchTemplate(kInAppAttributeTemplate, data, position);
}

// Returns nullopt only for an empty receipt; otherwise it returns a list, which is empty when no
// in-app header is found.
std::optional<std::vector<MSRInAppPurchaseItem>> MSRParseInAppPurchaseItems(std::span<const std::uint8_t> receipt) {
    if (receipt.empty()) {
        return std::nullopt;
    }
    // Positions are 32-bit; a receipt is far smaller than that.
    const std::size_t end =
        std::min(receipt.size(), static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()));
    std::vector<MSRInAppPurchaseItem> items;
    std::optional<MSRInAppPurchaseItem> current;
    std::array<bool, kFieldRules.size()> found{};
    // Every position is tried, including bytes inside a value already matched, so bytes nested in
    // a value can match a template too.
    for (std::size_t index = 0; index < end; ++index) {
        if (receipt[index] != kTemplateStart) {
            continue;
        }
        const auto position = static_cast<std::int32_t>(index);
        if (MSRReceiptMatchInAppAttribute(receipt, position)) {
            // A finished item is kept only if it got a product ID; a new header discards an item
            // without one.
            if (current && current->productID) {
                items.push_back(std::move(*current));
            }
            // Field flags are reset so the new item can take each field once.
            current.emplace();
            found.fill(false);
            continue;
        }
        // Field matches before the first header belong to no item and are dropped.
        if (!current) {
            continue;
        }
        // Rules are tried in kFieldRules order, and the first one that matches takes the position.
        for (std::size_t rule = 0; rule < kFieldRules.size(); ++rule) {
            // Each field is taken at most once per item, so its first occurrence wins and later
            // repeats are skipped.
            if (found[rule]) {
                continue;
            }
            if (const auto value = MSRReceiptMatchTemplate(kFieldRules[rule].matchTemplate, receipt, position)) {
                // A value of the wrong length still uses up the field.
                found[rule] = true;
                setField(*current, kFieldRules[rule], *value);
                break;
            }
        }
    }
    // The last item is kept whether or not it has a product ID.
    if (current) {
        items.push_back(std::move(*current));
    }
    return items;
}

// Filters by product ID, purchase second or both, and returns copies ordered by purchase date.
// Nullopt means there are no items or no filter, while an empty list means the filters matched
// nothing.
std::optional<std::vector<MSRInAppPurchaseItem>> MSRPurchaseItemsMatching(
    const std::vector<MSRInAppPurchaseItem>& items, std::optional<std::string_view> productID,
    std::optional<platform::TimePoint> purchaseDate) {
    // An empty product ID counts as no filter.
    if (productID && productID->empty()) {
        productID.reset();
    }
    if (items.empty() || (!productID && !purchaseDate)) {
        return std::nullopt;
    }
    const std::optional<std::int64_t> wantedSecond = secondsOf(purchaseDate);
    struct Match {
        std::optional<std::int64_t> second;
        const MSRInAppPurchaseItem* item;
    };
    std::vector<Match> matches;
    for (const MSRInAppPurchaseItem& item : items) {
        // An item without a product ID never equals the wanted one, so it is skipped.
        if (productID && item.productID != *productID) {
            continue;
        }
        const std::optional<std::int64_t> second = secondsOf(item.purchaseDate());
        // Example: a wanted time of 100.9 s and an item at 100.1 s both floor to 100, so they
        // match.
        if (wantedSecond && second != wantedSecond) {
            continue;
        }
        matches.push_back({second, &item});
    }
    // Oldest first; an item whose date can't be read goes last.
    std::stable_sort(matches.begin(), matches.end(), [](const Match& left, const Match& right) {
        // Undated items sort after dated ones and compare equal to each other; stable_sort keeps
        // the input order among them, as it does among items of the same second.
        if (!left.second || !right.second) {
            return left.second.has_value() && !right.second.has_value();
        }
        return *left.second < *right.second;
    });
    std::vector<MSRInAppPurchaseItem> result;
    result.reserve(matches.size());
    for (const Match& match : matches) {
        result.push_back(*match.item);
    }
    return result;
}

}  // namespace kit::measurement
