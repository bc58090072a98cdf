/*
 * Turns TCF values read from the user defaults into ad-storage, ad-personalization and
 * ad-user-data consent, and keeps a copy of the last values it handled in a second store.
 * setConsentFromTCFData drives the flow. It rereads the data and leaves when nothing is set or the
 * copy already matches. Otherwise it rebuilds the consent the copy last described, logs an
 * internal event, hands the new consent to the sink and then rewrites the copy. The string
 * representation of the current values is the one yardstick for both "nothing to read" and
 * "unchanged", so whatever it includes decides when consent is sent again.
 */
#include "kit/measurement/controller/MSRTCFClient.h"

#include "kit/measurement/messages/InternalNames.h"

#include "TCFKeys.h"
#include "kit/core/MainBundle.h"
#include "kit/measurement/support/MSRPersistedConfig.h"
#include "kit/measurement/support/MeasurementServices.h"
#include "platform/Bundle.h"

#include <string_view>
#include <utility>

namespace kit::measurement {

namespace {

using platform::Value;

// Leads every string representation; a stored representation lacking it is one of the conditions
// for the one-time vendor fix.
constexpr std::string_view kVersionItem = "_v_=2";
// The exact representation produced when the enabled flag is set and no optional value is present;
// hasTCFDataToRead compares against it.
constexpr std::string_view kNothingToRead = "_v_=2,isTCFDataEnabled=1";
// Sixty-four symbols, so any value from 0 to 63 maps to one character; tcfBundleParameterValue
// indexes it with six-bit groups and the four-bit flag set.
constexpr std::string_view kAlphabet = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-_";

// Absent values and values with no boolean reading both count as 0.
int flag(const std::optional<Value>& number) { return number && number->boolValue().value_or(false) ? 1 : 0; }

// "%d" of a number: its 32-bit integer value.
int intValue(const std::optional<Value>& number) {
    // Narrowing through int32_t keeps only the low 32 bits, so a stored value beyond that range
    // wraps instead of printing in full.
    return number ? static_cast<int>(static_cast<std::int32_t>(number->integerValue().value_or(0))) : 0;
}

// Unlike intValue this keeps all 64 bits, so the range checks in tcfBundleParameterValue see
// out-of-range numbers as they are.
std::int64_t integerOf(const std::optional<Value>& number) { return number ? number->integerValue().value_or(0) : 0; }

// Mirrors an optional into the store: an absent value deletes the key, so a value that disappears
// from the source does not linger in the copy.
template <typename T>
void storeOrRemove(MSRKeyValueStore& store, std::string_view key, const std::optional<T>& value) {
    if (value) {
        store.setObject(Value(*value), key);
    } else {
        store.removeObjectForKey(key);
    }
}

// The factory runs only when no store was given, so an injected store never causes the default one
// to be created.
std::shared_ptr<MSRKeyValueStore> orDefault(std::shared_ptr<MSRKeyValueStore> given,
                                            std::shared_ptr<MSRKeyValueStore> (*make)()) {
    return given ? std::move(given) : make();
}

}  // namespace

// tcfData_ reads userDefaults_ in its initializer, and members initialize in declaration order
// rather than list order, so userDefaults_ must be declared before tcfData_.
MSRTCFClient::MSRTCFClient(Environment environment)
    : userDefaults_(orDefault(std::move(environment.userDefaults),
                              [] { return std::shared_ptr<MSRKeyValueStore>(MSRUserDefaults::sharedUserDefaults()); })),
      copyUserDefaults_(orDefault(std::move(environment.copyUserDefaults),
                                  [] {
                                      return std::shared_ptr<MSRKeyValueStore>(
                                          std::make_shared<MSRUserDefaults>(std::string(tcf_keys::kCopySuiteName)));
                                  })),
      consentSink_(std::move(environment.consentSink)),
      tcfData_(userDefaults_,
               environment.infoDictionary ? *environment.infoDictionary : kit::mainBundle().infoDictionary()) {}

void MSRTCFClient::readTCFData() { tcfData_.readFromUserDefaults(); }

// All three must hold; an absent advertiser-consent-mode or gdprApplies value counts as off.
bool MSRTCFClient::shouldApplyTCFData() const {
    const MSRTCFValues& values = tcfData_.values();
    return values.isTCFDataEnabled && flag(values.isAdvertiserConsentModeEnabled) && flag(values.gdprApplies);
}

// True only when the copy has no representation containing the version item, the data would be
// applied anyway and hasLumenInVendorConsents is false. It must run before storeCurrentData, which
// writes the version item and so turns the fix off from then on.
bool MSRTCFClient::shouldApplyOneTimeTCFVendorFix() {
    const auto stored = copyUserDefaults_->stringForKey(tcf_keys::kStringRepresentation);
    const bool storedHasVersion = stored && stored->find(kVersionItem) != std::string::npos;
    return !storedHasVersion && shouldApplyTCFData() && !tcfData_.hasLumenInVendorConsents();
}

// Each of the three consent types becomes granted or denied from its own purpose check, so the
// dictionary always has all three keys.
MSRConsentDictionary MSRTCFClient::consentFromData(const MSRTCFData& data) {
    return MSRConsentDictionary{
        {std::string(kMSRConsentTypeAdStorage), Value(consentStatusFromEnabled(data.isAdStoragePurposeGranted()))},
        {std::string(kMSRConsentTypeAdPersonalization),
         Value(consentStatusFromEnabled(data.isAdPersonalizationPurposeGranted()))},
        {std::string(kMSRConsentTypeAdUserData), Value(consentStatusFromEnabled(data.isAdUserDataPurposeGranted()))},
    };
}

// Reading first matters: both early exits and every later step use the freshly read values.
// previousConsent and shouldApplyOneTimeTCFVendorFix read the copy store, so they have to run
// before storeCurrentData overwrites it.
void MSRTCFClient::setConsentFromTCFData() {
    readTCFData();
    if (!hasTCFDataToRead() || persistedValuesEqualCurrentData()) {
        return;
    }
    const MSRConsentDictionary consent = consentFromData(tcfData_);
    const bool fix = shouldApplyOneTimeTCFVendorFix();
    // Compares the whole dictionary; the result is inverted into the "consent changed" digit of
    // the migration parameter.
    const bool same = previousConsent() == consent;
    logTCFChangedEventShouldApplyOneTimeVendorFix(fix, same);
    // The consent goes to the facade before the copy is stored: a copy that
    // says "seen" must never stand for consent that was not applied, or a
    // process ending in between would lose a denial for good.
    if ((fix || shouldApplyTCFData()) && consentSink_) {
        consentSink_->setConsent(consent, kMSRConsentSettingsTCFKey);
    }
    // Runs even when consent was not applied, so unchanged data stops at
    // persistedValuesEqualCurrentData on the next call instead of logging again.
    storeCurrentData();
}

// Logs three string parameters: the packed bundle value, the per-purpose reasons and the two-digit
// migration value.
void MSRTCFClient::logTCFChangedEventShouldApplyOneTimeVendorFix(bool shouldApplyOneTimeVendorFix,
                                                                 bool isCurrentSameAsPreviousTCFConsent) {
    MSRParameters parameters{
        {std::string(internal_names::kConsentDataParameter), MSRValue::initWithString(tcfBundleParameterValue())},
        {std::string(internal_names::kConsentData2Parameter), MSRValue::initWithString(tcfd2ParamValue())},
        {std::string(internal_names::kConsentMigrationParameter),
         MSRValue::initWithString(tcfdMigrationParamValueForMigrationDidOccur(shouldApplyOneTimeVendorFix,
                                                                              !isCurrentSameAsPreviousTCFConsent))},
    };
    MeasurementServices::current().logInternalEventWithOrigin("auto", internal_names::kConsentDataEvent, parameters);
}

void MSRTCFClient::storeCurrentData() {
    const MSRTCFValues& values = tcfData_.values();
    MSRKeyValueStore& copy = *copyUserDefaults_;
    // The enabled flag is always written as a bool, and previousConsent reads it back with
    // boolForKey.
    copy.setBool(values.isTCFDataEnabled, tcf_keys::kTCFDataEnabled);
    storeOrRemove(copy, tcf_keys::kEnableAdvertiserConsentMode, values.isAdvertiserConsentModeEnabled);
    storeOrRemove(copy, tcf_keys::kCmpSdkID, values.cmpSDKID);
    storeOrRemove(copy, tcf_keys::kVendorConsents, values.vendorConsents);
    storeOrRemove(copy, tcf_keys::kVendorLegitimateInterests, values.vendorLegitimateInterests);
    storeOrRemove(copy, tcf_keys::kGdprApplies, values.gdprApplies);
    storeOrRemove(copy, tcf_keys::kPolicyVersion, values.policyVersion);
    storeOrRemove(copy, tcf_keys::kPurposeConsents, values.purposeConsents);
    storeOrRemove(copy, tcf_keys::kPurposeLegitimateInterests, values.purposeLegitimateInterests);
    // Written as an array of the string entries; previousConsent reads it back with arrayForKey
    // and keeps each position.
    if (values.publisherRestrictions) {
        Value::Array restrictions(values.publisherRestrictions->begin(), values.publisherRestrictions->end());
        copy.setObject(Value(std::move(restrictions)), tcf_keys::kPublisherRestrictions);
    } else {
        copy.removeObjectForKey(tcf_keys::kPublisherRestrictions);
    }
    storeOrRemove(copy, tcf_keys::kPurposeOneTreatment, values.isPurposeOneTreatmentEnabled);
    storeOrRemove(copy, tcf_keys::kPublisherCC, values.publisherCC);
    // Last: the representation is what says the copy is complete.
    copy.setObject(Value(stringRepresentationFromTCFData()), tcf_keys::kStringRepresentation);
    // Flushes every write above together with the representation.
    copy.synchronize();
}

// Fields appear in a fixed order and only when present, so adding, removing or changing any value
// gives a different string. Example: enabled, gdprApplies true, cmpSDKID 300 and nothing else
// gives "_v_=2,isTCFDataEnabled=1,cmpSDKID=300,gdprApplies=1".
std::string MSRTCFClient::stringRepresentationFromTCFData() const {
    const MSRTCFValues& values = tcfData_.values();
    std::string text(kVersionItem);
    const auto add = [&text](std::string_view name, const std::string& value) {
        text += ",";
        text += name;
        text += "=";
        text += value;
    };
    add("isTCFDataEnabled", values.isTCFDataEnabled ? "1" : "0");
    if (values.isAdvertiserConsentModeEnabled) {
        add("isAdvertiserConsentModeEnabled", std::to_string(flag(values.isAdvertiserConsentModeEnabled)));
    }
    if (values.cmpSDKID) {
        add("cmpSDKID", std::to_string(intValue(values.cmpSDKID)));
    }
    if (values.vendorConsents) {
        add("hasLumenInVendorConsents", tcfData_.hasLumenInVendorConsents() ? "1" : "0");
    }
    if (values.vendorLegitimateInterests) {
        add("hasLumenInVendorLegitimateInterests", tcfData_.hasLumenInVendorLegitimateInterests() ? "1" : "0");
    }
    if (values.gdprApplies) {
        add("gdprApplies", std::to_string(flag(values.gdprApplies)));
    }
    if (values.policyVersion) {
        add("policyVersion", std::to_string(intValue(values.policyVersion)));
    }
    if (values.purposeConsents) {
        add("purposeConsents", *values.purposeConsents);
    }
    if (values.purposeLegitimateInterests) {
        add("purposeLegitimateInterests", *values.purposeLegitimateInterests);
    }
    // Entries are joined with "|" and empty positions are kept, so ["", "1", ""] gives "|1|". A
    // list whose entries are all empty is left out and reads the same as no list.
    if (values.publisherRestrictions) {
        std::string joined;
        bool anySet = false;
        for (std::size_t index = 0; index < values.publisherRestrictions->size(); ++index) {
            const std::string& entry = (*values.publisherRestrictions)[index];
            joined += (index == 0 ? "" : "|") + entry;
            anySet = anySet || !entry.empty();
        }
        if (anySet) {
            add("publisherRestrictions", joined);
        }
    }
    if (values.isPurposeOneTreatmentEnabled) {
        add("isPurposeOneTreatmentEnabled", values.isPurposeOneTreatmentEnabled->descriptionText());
    }
    if (values.publisherCC) {
        add("publisherCC", *values.publisherCC);
    }
    return text;
}

std::string_view MSRTCFClient::consentStatusFromEnabled(bool enabled) {
    return enabled ? kMSRConsentGranted : kMSRConsentDenied;
}

// A missing copy never counts as equal, so the first call with data always gets past this check.
bool MSRTCFClient::persistedValuesEqualCurrentData() {
    const auto stored = copyUserDefaults_->stringForKey(tcf_keys::kStringRepresentation);
    return stored && *stored == stringRepresentationFromTCFData();
}

// Disabled data yields "isTCFDataEnabled=0", which differs from the constant, so it still counts
// as something to read.
bool MSRTCFClient::hasTCFDataToRead() const { return stringRepresentationFromTCFData() != kNothingToRead; }

void MSRTCFClient::clearPersistedValues() { copyUserDefaults_->clearAllData(); }

// Rebuilds TCF data from the copy store so its consent can be compared with the new consent.
// Non-string restriction entries become empty strings, which keeps every position.
MSRConsentDictionary MSRTCFClient::previousConsent() {
    MSRKeyValueStore& copy = *copyUserDefaults_;
    MSRTCFDataGenerator generator;
    static_cast<MSRTCFValues&>(generator) = MSRTCFData::valuesFromStore(copy);
    generator.isTCFDataEnabled = copy.boolForKey(tcf_keys::kTCFDataEnabled);
    if (const auto restrictions = copy.arrayForKey(tcf_keys::kPublisherRestrictions)) {
        std::vector<std::string> entries;
        for (const Value& entry : *restrictions) {
            entries.push_back(entry.isString() ? *entry.asString() : std::string());
        }
        generator.publisherRestrictions = std::move(entries);
    }
    return consentFromData(generator.generateData(copyUserDefaults_));
}

std::string MSRTCFClient::tcfBundleParameterValue() const {
    const MSRTCFValues& values = tcfData_.values();
    const std::int64_t cmpID = integerOf(values.cmpSDKID);
    const bool cmpInRange = cmpID >= 0 && cmpID < 4096;
    const std::int64_t version = integerOf(values.policyVersion);
    // At most 8+4+2+1 = 15, so the flag index always stays inside kAlphabet.
    const int flags = 8 * flag(values.isAdvertiserConsentModeEnabled) + 4 * (values.isTCFDataEnabled ? 1 : 0) +
                      2 * flag(values.gdprApplies) + (isDMARegion() ? 1 : 0);
    std::string text = "1";
    text += cmpInRange ? kAlphabet[static_cast<std::size_t>((cmpID >> 6) & 63)] : '0';
    text += cmpInRange ? kAlphabet[static_cast<std::size_t>(cmpID & 63)] : '0';
    text += version >= 0 && version < 64 ? kAlphabet[static_cast<std::size_t>(version)] : '0';
    text += kAlphabet[static_cast<std::size_t>(flags)];
    return text;
}

// The first digit says whether the fix ran and the second whether consent differs from the
// previous consent; a fix that changed consent gives "11".
std::string MSRTCFClient::tcfdMigrationParamValueForMigrationDidOccur(bool migrationDidOccur,
                                                                      bool didMigrationChangeConsent) const {
    return std::string(migrationDidOccur ? "1" : "0") + (didMigrationChangeConsent ? "1" : "0");
}

// "2" followed by one reason for each of purposes 1, 3, 4 and 7 in that order. The reasons are
// written as decimal integers with no separator, so a reason with more than one digit lengthens
// the string.
std::string MSRTCFClient::tcfd2ParamValue() const {
    std::string text = "2";
    for (const int purpose : {1, 3, 4, 7}) {
        text += tcfd2ParamValueForPurposeID(purpose);
    }
    return text;
}

std::string MSRTCFClient::tcfd2ParamValueForPurposeID(int purposeID) const {
    return std::to_string(tcfData_.consentReasonForPurposeGrantedWithRestrictionCheckForPurposeID(purposeID));
}

}  // namespace kit::measurement
