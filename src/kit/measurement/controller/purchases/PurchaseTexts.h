/*
 * Gathers, as inline constexpr values, the log lines, event names, parameter names and
 * store-version strings that the purchase code uses, so every includer shares one definition. Log
 * lines are written through log_lines::log, which is brought in here so callers write
 * purchase_texts::log(line, ...), as the receipt scan does. Several names alias internal_names
 * values and so carry the same text as those. kAllLines points at each Line here for a check that
 * compares all tables.
 */
#pragma once

#include "kit/measurement/support/LogLines.h"

#include "kit/measurement/messages/InternalNames.h"

#include <cstdint>
#include <string_view>
#include <utility>

// The purchase code's texts: log lines (code, level, text), event and
// parameter names, and the wire values of the store versions.
namespace kit::measurement::purchase_texts {

using log_lines::Line;
using log_lines::log;

// Transaction fingerprints and products.
inline constexpr Line kTransactionNil{21014, 2, "Transaction is nil"};
// Nil, empty and all-zero identifiers each get their own code, so a log shows which of the three
// checks failed.
inline constexpr Line kTransactionIdentifierNil{21015, 2, "Transaction identifier is nil. Code"};
// Same level as kTransactionNil and kTransactionIdentifierNil; only the code and text set it
// apart.
inline constexpr Line kTransactionIdentifierEmpty{21016, 2, "Transaction identifier is empty. Code"};
// The all-zero case gets its own code, separate from the empty one.
inline constexpr Line kTransactionIdentifierZeroes{21017, 2, "Transaction identifier is only zeroes. Code"};
// Logged at level 1, like the lifetime-value failures below, unlike the level-2 identifier lines
// above it.
inline constexpr Line kCannotRequestProducts{21027, 1, "Cannot request product information. Error"};
// Level 7, shared with kLifetimeValueUpdated; both texts report work that was done rather than
// refused.
inline constexpr Line kParsedReceipt{21028, 7, "Parsed purchase items from receipt"};

// Lifetime value.
inline constexpr Line kInvalidCurrency{22000, 1, "Cannot record transaction with invalid currency code"};
// Kept apart from kValueOutOfBounds, so an invalid value and a value outside bounds log different
// codes.
inline constexpr Line kInvalidValue{22001, 1, "Cannot record transaction with invalid transaction value"};
inline constexpr Line kValueOutOfBounds{22002, 1, "Cannot record transaction with value that is out of bounds"};
// Query, delete and upsert failures each have their own code within the lifetime-value run.
inline constexpr Line kQueryFailed{22003, 1, "Failed to query all Lifetime Value User properties. Error"};
inline constexpr Line kDeleteFailed{22004, 1, "Unable to delete Lifetime Value User property. Name, error"};
// The text is one string literal, split over two source lines.
inline constexpr Line kUpsertFailed{22005, 1,
                                    "Unable to upsert Lifetime Value User Attribute in database. Name, error"};
// The only level-7 line of the lifetime-value group.
inline constexpr Line kLifetimeValueUpdated{22006, 7, "Lifetime value has been updated in database"};

// Classifying a transaction.
inline constexpr Line kEmptyTransactionID{40003, 8, "Transaction ID cannot be nil or empty."};
// The text states the rule: a price in micros that does not fit 64 bits is not reported. Like
// every line in this group, it is level 8.
inline constexpr Line kMoneyOverflow{
    40004, 8, "IAP Transaction price in micros does not fit 64 bits and will not be reported. Product ID"};
// Texts ending in "reported as invalid" describe an outcome different from the plain "will be
// reported" lines around them.
inline constexpr Line kNonConsumableRepurchase{40005, 8,
                                               "Restore/repurchase of non-consumable item will be reported as invalid"};
// The text says such a transaction is reported as consumable.
inline constexpr Line kMismatchedIDs{
    40007, 8, "Transaction with mismatched transaction ID and original transaction ID will be reported as consumable"};
inline constexpr Line kAutoRenewable{40008, 8, "Transaction of auto-renewable subscription will be reported"};
inline constexpr Line kFreeTrial{40009, 8, "Transaction of free-trial auto-renewable subscription will be reported"};
inline constexpr Line kRenewal{40010, 8, "Transaction of auto-renewable subscription renewal will be reported"};
inline constexpr Line kFreeTrialRepurchase{
    40011, 8, "Repurchase of free-trial auto-renewable subscription will be reported as invalid"};
// The codes in this group have gaps; new lines must take a code no other Line in kAllLines uses.
inline constexpr Line kIntroductoryOffer{40018, 8, "Transaction of introductory offer will be reported"};
inline constexpr Line kMissingInReceipt{40020, 8, "Transaction missing in receipt will be reported as invalid"};
inline constexpr Line kConsumable{40021, 8, "Transaction of consumable item will be reported"};
inline constexpr Line kNonConsumable{40022, 8, "Transaction of non-consumable item will be reported"};
// Kept apart from kMissingInReceipt, so a missing subscription logs its own code.
inline constexpr Line kSubscriptionMissing{40023, 8,
                                           "Subscription transaction missing in receipt will be reported as invalid"};
inline constexpr Line kSubscriptionDuplicateDate{
    40024, 8, "Subscription transaction with duplicate transaction date will be reported as invalid"};
inline constexpr Line kNonRenewing{40025, 8, "Transaction of non-renewing subscription will be reported"};
// The nil-product and empty-product-ID cases log different codes.
inline constexpr Line kNilProduct{40026, 8, "IAP Transaction cannot be created from nil product"};
inline constexpr Line kEmptyProductID{40027, 8, "IAP Transaction cannot be created from empty or nil product ID"};

// The receipt scan.
inline constexpr Line kReceiptDataTooLong{39027, 5, "Data is longer than 127"};

// Events.
inline constexpr std::string_view kOriginAuto = "auto";
// Aliases of internal_names, so these event names cannot drift from the ones used elsewhere in the
// measurement code.
inline constexpr std::string_view kPurchaseEvent = internal_names::kInAppPurchaseEvent;
inline constexpr std::string_view kInvalidPurchaseEvent = internal_names::kInvalidInAppPurchaseEvent;
inline constexpr std::string_view kRenewalEvent = internal_names::kAppStoreSubscriptionRenewEvent;
inline constexpr std::string_view kConversionEvent = internal_names::kAppStoreSubscriptionConvertEvent;
// Plain literals rather than aliases; editing one changes the event name sent.
inline constexpr std::string_view kEcommercePurchaseEvent = "ecommerce_purchase";
inline constexpr std::string_view kPublicPurchaseEvent = "purchase";
inline constexpr std::string_view kRefundEvent = "refund";
// Taken from internal_names, like the aliased events above.
inline constexpr std::string_view kLifetimeValuePrefix = internal_names::kLifetimeValuePrefix;

// Event parameters.
inline constexpr std::string_view kProductID = "product_id";
// Price and value are separate parameter keys.
inline constexpr std::string_view kPrice = "price";
inline constexpr std::string_view kValue = "value";
inline constexpr std::string_view kQuantity = "quantity";
inline constexpr std::string_view kCurrency = "currency";
inline constexpr std::string_view kProductName = "product_name";
// Aliased from internal_names, like kStoreKitVersion below.
inline constexpr std::string_view kDeduplicationID = internal_names::kDedupeIDParameter;
inline constexpr std::string_view kInvalid = "invalid";
// A parameter key, separate from the subscription event names above.
inline constexpr std::string_view kSubscription = "subscription";
inline constexpr std::string_view kFreeTrialParameter = "free_trial";
inline constexpr std::string_view kPriceIsDiscounted = "price_is_discounted";
inline constexpr std::string_view kOriginalPrice = "original_price";
// Parameter keys, separate from kRenewalEvent and kConversionEvent, which name the events
// themselves.
inline constexpr std::string_view kSubscriptionRenewal = "sub_renew";
inline constexpr std::string_view kSubscriptionConversion = "sub_convert";
inline constexpr std::string_view kValidated = "validated";
inline constexpr std::string_view kSandbox = "sandbox";
// Key for the store-version parameter; its values are the version strings below.
inline constexpr std::string_view kStoreKitVersion = internal_names::kStoreKitVersionParameter;

// "_skv": the payment-queue road and the verified-transaction road.
inline constexpr std::string_view kPaymentQueueVersion = "1";
// Sent as text, not as a number.
inline constexpr std::string_view kVerifiedTransactionVersion = "2";
// Environments that count as sandbox, in lower case.
inline constexpr std::string_view kSandboxEnvironments[] = {"sandbox", "xcode"};

// Label naming the product cache's queue.
inline constexpr std::string_view kProductCacheQueueLabel = "com.lumen.lmp.measurement.iap-cache";
// Text as given, with its trailing period.
inline constexpr std::string_view kInvalidProductIdentifiers = "Invalid product identifiers.";

// Logged by the receipt scan when a free-trial flag byte is above 1, with that byte passed as an
// int. The three receipt-scan lines all use level 5 and 390xx codes.
inline constexpr Line kSubdataFreeTrialUnexpected{39025, 5, "Subdata FT unexpected value"};
// Logged the same way for the introductory-offer flag. A new Line anywhere in this table must also
// be listed in kAllLines, or the cross-table check never sees it.
inline constexpr Line kSubdataIntroductoryOfferUnexpected{39028, 5, "Subdata IO unexpected value"};

// Every line of this table, so one check can hold all tables against each other.
inline constexpr const Line* kAllLines[] = {&kTransactionNil,
                                            &kTransactionIdentifierNil,
                                            &kTransactionIdentifierEmpty,
                                            &kTransactionIdentifierZeroes,
                                            &kCannotRequestProducts,
                                            &kParsedReceipt,
                                            &kInvalidCurrency,
                                            &kInvalidValue,
                                            &kValueOutOfBounds,
                                            &kQueryFailed,
                                            &kDeleteFailed,
                                            &kUpsertFailed,
                                            &kLifetimeValueUpdated,
                                            &kEmptyTransactionID,
                                            &kMoneyOverflow,
                                            &kNonConsumableRepurchase,
                                            &kMismatchedIDs,
                                            &kAutoRenewable,
                                            &kFreeTrial,
                                            &kRenewal,
                                            &kFreeTrialRepurchase,
                                            &kIntroductoryOffer,
                                            &kMissingInReceipt,
                                            &kConsumable,
                                            &kNonConsumable,
                                            &kSubscriptionMissing,
                                            &kSubscriptionDuplicateDate,
                                            &kNonRenewing,
                                            &kNilProduct,
                                            &kEmptyProductID,
                                            &kReceiptDataTooLong,
                                            &kSubdataFreeTrialUnexpected,
                                            &kSubdataIntroductoryOfferUnexpected};

}  // namespace kit::measurement::purchase_texts
