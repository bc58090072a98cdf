/*
 * Generates fake addresses, phone numbers, bank details and card data. Most methods fetch a locale
 * value by key and fill its placeholders with numerify, letterify or bothify. Coordinates come
 * either from the process-wide drand48, taken under a lock, or from random(). An IBAN gets ISO
 * 13616 check digits computed over the account number it has just generated.
 */
#include "sham/Generators.h"
#include "sham/LocaleKeys.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <numbers>

namespace sham {

namespace {

constexpr double metresPerDegreeOfLatitude = 111300.0;

// drand48 keeps one state for the process and takes no lock, and writers
// draw coordinates on several threads at once.
double unseededDrand48() {
    static std::mutex mutex;
    const std::lock_guard lock(mutex);
    return ::drand48();
}

// The ISO 13616 check digits: with them, the account number followed by the
// country code and the check digits, letters read as 10 to 35, leaves 1
// modulo 97. Anything but letters and digits has no value and is passed over.
std::string ibanCheckDigits(std::string_view countryCode, std::string_view accountNumber) {
    // Reducing modulo 97 after every character keeps the remainder below 97, so the int never
    // overflows however long the account number is. A letter counts as two decimal digits, hence
    // the factor of 100.
    int remainder = 0;
    const auto append = [&](char character) {
        if (character >= '0' && character <= '9') {
            remainder = (remainder * 10 + (character - '0')) % 97;
        } else if (character >= 'A' && character <= 'Z') {
            remainder = (remainder * 100 + (character - 'A' + 10)) % 97;
        } else if (character >= 'a' && character <= 'z') {
            remainder = (remainder * 100 + (character - 'a' + 10)) % 97;
        }
    };
    // The order matters: account number, then country code, then "00" in place of the check
    // digits, as the standard rearranges them.
    for (const std::string_view part : {accountNumber, countryCode, std::string_view("00")}) {
        std::for_each(part.begin(), part.end(), append);
    }
    // The remainder is at most 96, so check lies between 2 and 98 and always takes two digits. For
    // example, a remainder of 95 gives "03".
    const int check = 98 - remainder;
    return {static_cast<char>('0' + check / 10), static_cast<char>('0' + check % 10)};
}

}  // namespace

std::string Address::city() { return fetch(keys::addressCity); }
std::string Address::streetName() { return fetch(keys::addressStreetName); }
std::string Address::secondaryAddress() { return numerify(fetch(keys::addressSecondaryAddress)); }

std::string Address::streetAddress(bool includeSecondary) {
    std::string address = numerify(fetch(keys::addressStreetAddress));
    // The secondary part is joined to the street address with a single space.
    if (includeSecondary) {
        address += ' ';
        address += secondaryAddress();
    }
    return address;
}

std::string Address::buildingNumber() { return bothify(fetch(keys::addressBuildingNumber)); }

std::string Address::postcode(std::string_view stateAbbreviation) {
    if (stateAbbreviation.empty()) {
        return bothify(fetch(keys::addressPostcode));
    }
    // The key is the per-state postcode key, a dot, then the abbreviation as given.
    std::string key(keys::addressPostcodeByState);
    key += '.';
    key += stateAbbreviation;
    return bothify(fetch(key));
}

std::string Address::timeZone() { return fetch(keys::addressTimeZone); }
std::string Address::streetSuffix() { return fetch(keys::addressStreetSuffix); }
std::string Address::citySuffix() { return fetch(keys::addressCitySuffix); }
std::string Address::cityPrefix() { return fetch(keys::addressCityPrefix); }
std::string Address::stateAbbreviation() { return fetch(keys::addressStateAbbr); }
std::string Address::state() { return fetch(keys::addressState); }
std::string Address::county() { return fetch(keys::addressCounty); }
std::string Address::country() { return fetch(keys::addressCountry); }
std::string Address::countryCode() { return fetch(keys::addressCountryCode); }

// Uniform in degrees over the whole range; drand48's [0, 1) gives a latitude in [-90, 90).
double Address::latitude() { return unseededDrand48() * 180.0 - 90.0; }
double Address::longitude() { return unseededDrand48() * 360.0 - 180.0; }

Coordinate Address::coordinate(double radius, double centreLatitude, double centreLongitude) {
    const double reach = radius / metresPerDegreeOfLatitude;
    const double u = random().unit();
    const double v = random().unit();
    // Taking sqrt(u) spreads points evenly over the disc's area; a plain u would crowd them toward
    // the centre.
    const double distance = reach * std::sqrt(u);
    const double angle = 2.0 * std::numbers::pi * v;
    // The longitude offset is divided by cos(latitude) because a degree of longitude shrinks
    // toward the poles. At a centre latitude of 60, cos is 0.5, so the offset doubles.
    return Coordinate{
        centreLatitude + distance * std::sin(angle),
        centreLongitude + distance * std::cos(angle) / std::cos(centreLatitude * std::numbers::pi / 180.0),
    };
}

std::string PhoneNumber::phoneNumber() { return numerify(fetch(keys::phoneNumberFormats)); }
std::string PhoneNumber::cellPhone() { return numerify(fetch(keys::cellPhoneFormats)); }
std::string PhoneNumber::areaCode() { return fetch(keys::phoneNumberAreaCode); }
std::string PhoneNumber::exchangeCode() { return fetch(keys::phoneNumberExchangeCode); }
std::string PhoneNumber::subscriberNumber() { return numerify("####"); }

std::string PhoneNumber::numberExtension(int length) {
    // The length is clamped to [0, maximumExtensionLength]: a negative length gives an empty
    // string, and each '#' is one placeholder digit.
    return numerify(std::string(static_cast<std::size_t>(std::clamp(length, 0, maximumExtensionLength)), '#'));
}

std::string Bank::name() { return fetch(keys::bankName); }
std::string Bank::swiftBic() { return fetch(keys::bankSwiftBic); }

std::string Bank::iban() {
    const std::string countryCode = fetch(keys::bankIbanDetailsBankCountryCode);
    std::string accountNumber = letterify(fetch(keys::bankIbanDetailsIbanLetterCode));
    accountNumber += numerify(fetch(keys::bankIbanDetailsIbanDigits));
    // Assembled as country code, check digits, then the account number the digits were computed
    // over.
    return countryCode + ibanCheckDigits(countryCode, accountNumber) + accountNumber;
}

std::string Bank::bban() {
    // Fetches and fills a fresh letter code and digits on every call, so it does not repeat the
    // account part of an earlier iban().
    std::string bban = letterify(fetch(keys::bankIbanDetailsIbanLetterCode));
    bban += numerify(fetch(keys::bankIbanDetailsIbanDigits));
    return bban;
}

std::string Business::creditCardNumber() { return fetch(keys::businessCreditCardNumbers); }
std::string Business::creditCardType() { return fetch(keys::businessCreditCardTypes); }

std::optional<platform::TimePoint> Business::creditCardExpiryDate() {
    return dateFormatter().date(fetch(keys::businessCreditCardExpiryDates));
}

}  // namespace sham
