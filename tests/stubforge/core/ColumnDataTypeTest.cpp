// The 91 column value types: raw values, lookup, the two value functions,
// number texts and the expiry date.

#include "stubforge/core/ColumnDataType.h"

#include "sham/Faker.h"

#include "CoreTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <regex>

namespace stubforge {
namespace {

// Each entry is the raw text of the case whose underlying value equals its position. Adding,
// removing or reordering a case without editing this array in step fails the first test below.
constexpr std::array<std::string_view, 91> kGoldenRawValues = {
    "Address - Building Number",
    "Address - City",
    "Address - City Prefix",
    "Address - City Suffix",
    "Address - County",
    "Address - Country",
    "Address - Country Code",
    "Address - Postcode",
    "Address - Secondary Address",
    "Address - Street Address",
    "Address - Street Name",
    "Address - Street Suffix",
    "Address - State",
    "Address - State Abbreviation",
    "Address - Time Zone",
    "Address - Latitude",
    "Address - Longitude",
    "App - Name",
    "App - Version",
    "App - Author",
    "Bank - BBAN",
    "Bank - IBAN",
    "Bank - Name",
    "Bank - Swift",
    "Business - Credit Card Number",
    "Business - Credit Card Expiry Date",
    "Business - Credit Card Type",
    "Cat - Name",
    "Cat - Breed",
    "Cat - Registry",
    "Commerce - Color",
    "Commerce - Department",
    "Commerce - Product Name",
    "Commerce - Price",
    "Company - Name",
    "Company - Suffix",
    "Company - Catch Phrase",
    "Company - BS",
    "Company - Logo URL",
    "Gender - Type",
    "Gender - Binary Type",
    "Hobbit - Character",
    "Hobbit - Location",
    "Hobbit - Quote",
    "Hobbit - Thorins Company",
    "Ham - Name",
    "House - Furniture",
    "House - Room",
    "Internet - Username",
    "Internet - Domain Name",
    "Internet - Domain Word",
    "Internet - Domain Suffix",
    "Internet - Email",
    "Internet - Free Email",
    "Internet - Safe Email",
    "Internet - Password",
    "Internet - IPv4 Address",
    "Internet - IPv6 Address",
    "Internet - URL",
    "Internet - Image",
    "Internet - Template Image",
    "Internet - Hash Tag",
    "Lorem - Word",
    "Lorem - Words",
    "Lorem - Character",
    "Lorem - Characters",
    "Lorem - Sentence",
    "Lorem - Sentences",
    "Lorem - Paragraph",
    "Lorem - Paragraphs",
    "Name - Name",
    "Name - First Name",
    "Name - Last Name",
    "Name - Prefix",
    "Name - Suffix",
    "Name - Title",
    "Phone number - Phone number",
    "Phone number - Cell phone",
    "Phone number - Area code",
    "Phone number - Exchange code",
    "Phone number - Subscriber number",
    "Phone number - Number extension",
    "Programming Language - Name",
    "Programming Language - Creator",
    "Team - Name",
    "Team - Creature",
    "Team - State",
    "Vehicle - Brand",
    "Vehicle - Color",
    "Vehicle - Make",
    "Vehicle - Manufacture",
};

// This round-trip test relies on allCases returning the cases in declaration order, so position,
// underlying value and golden text all line up.
TEST(ColumnDataTypeTest, RawValuesFollowTheGoldenListAndLookBack) {
    const auto cases = allCases<CSVColumnDataType>();
    // This is an ASSERT rather than an EXPECT, so a size mismatch stops the test before the loop
    // indexes past the shorter of the two arrays.
    ASSERT_EQ(cases.size(), kGoldenRawValues.size());
    for (std::size_t index = 0; index < cases.size(); ++index) {
        // For example, the first case must convert to 0 and the last to 90, so the enum's values
        // have no gaps and no reordering.
        EXPECT_EQ(static_cast<std::size_t>(cases[index]), index);
        EXPECT_EQ(rawValue(cases[index]), kGoldenRawValues[index]) << index;
        // fromRawValue must be the exact inverse of rawValue for every golden text, not merely
        // find some case.
        EXPECT_EQ(fromRawValue<CSVColumnDataType>(kGoldenRawValues[index]), cases[index]) << kGoldenRawValues[index];
        // id gives back the case itself, so a case can serve as its own identity.
        EXPECT_EQ(id(cases[index]), cases[index]);
    }
}

// The lookup matches whole texts exactly, with no folding of case or trimming of spaces.
TEST(ColumnDataTypeTest, NamedCasesAndExactLookup) {
    struct Case {
        std::string_view text;
        std::optional<CSVColumnDataType> expected;
    };
    // The first five rows show case names that differ from their texts, such as carBrand for the
    // brand text. The last four must all miss: a capital N, all lower case, a trailing space, and
    // an empty string.
    const Case cases[] = {
        {"Address - Street Address", CSVColumnDataType::streetAddress},
        {"Phone number - Phone number", CSVColumnDataType::phoneNumber},
        {"Commerce - Price", CSVColumnDataType::commercePrice},
        {"Vehicle - Brand", CSVColumnDataType::carBrand},
        {"Vehicle - Manufacture", CSVColumnDataType::carManufacture},
        {"Phone Number - Phone Number", std::nullopt},
        {"address - city", std::nullopt},
        {"Address - City ", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& item : cases) {
        EXPECT_EQ(fromRawValue<CSVColumnDataType>(item.text), item.expected) << '"' << item.text << '"';
    }
}

// Each ',' and each ';' becomes one space, so the length never changes; for example "a, b;c"
// becomes "a  b c".
std::string withoutCSVSeparators(std::string text) {
    std::replace(text.begin(), text.end(), ',', ' ');
    std::replace(text.begin(), text.end(), ';', ' ');
    return text;
}

// Both functions make the same draw; the CSV one only cleans the text.
TEST(ColumnDataTypeTest, EveryCaseGivesTextThroughBothFunctions) {
    // Two sources with the same seed give the two fakers identical draw sequences, as long as both
    // are called in the same order.
    platform::SeededRandom jsonRandom(7);
    platform::SeededRandom csvRandom(7);
    sham::Faker jsonFaker("en", testing::shippedLocales(), jsonRandom);
    sham::Faker csvFaker("en", testing::shippedLocales(), csvRandom);
    bool sawSeparator = false;
    // Both fakers are called once per case in the same order for 25 rounds over all the cases, so
    // they stay in step; a case that drew differently in the two functions would throw every later
    // comparison off.
    for (int draw = 0; draw < 25; ++draw) {
        for (const CSVColumnDataType type : allCases<CSVColumnDataType>()) {
            const std::string json = fakeJSONValue(type, jsonFaker);
            const std::string csv = fakeCSVValue(type, csvFaker);
            // No case may produce an empty value, whatever the round.
            ASSERT_FALSE(json.empty()) << rawValue(type);
            // Coordinates come from the process's one drand48 sequence, not
            // the seed: the two fakers draw different ones.
            if (type == CSVColumnDataType::latitude || type == CSVColumnDataType::longitude) {
                // Only the CSV rule is checked for the coordinates: the value has no separators
                // left.
                EXPECT_EQ(csv, withoutCSVSeparators(csv)) << rawValue(type);
                continue;
            }
            // The CSV value equals the JSON value with separators replaced, which shows that both
            // functions drew the same value.
            EXPECT_EQ(csv, withoutCSVSeparators(json)) << rawValue(type);
            sawSeparator = sawSeparator || json.find_first_of(",;") != std::string::npos;
        }
    }
    // Departments and catch phrases hold commas, so the cleaning was used.
    EXPECT_TRUE(sawSeparator);
}

// The shapes are checked over 200 draws from seed 11, so a shape that only turns up now and then
// is still likely to be caught.
TEST(ColumnDataTypeTest, ValueShapes) {
    platform::SeededRandom random(11);
    sham::Faker faker("en", testing::shippedLocales(), random);
    // A capitalised word and then exactly three lower-case words, each separated by one space,
    // ending in a full stop.
    const std::regex sentence("[A-Z][a-z]*( [a-z]+){3}\\.");
    // Three such sentences joined by single spaces; a paragraph is expected to have the same shape
    // as three sentences.
    const std::regex threeSentences("[A-Z][a-z]*( [a-z]+){3}\\.( [A-Z][a-z]*( [a-z]+){3}\\.){2}");
    // One or two digits, a point, then one or two digits. This allows "7.5" or "42.17" and rejects
    // anything of 100 or more.
    const std::regex price("\\d{1,2}\\.\\d{1,2}");
    // A calendar day at UTC midnight, marked with Z rather than a numeric offset.
    const std::regex expiry("\\d{4}-\\d\\d-\\d\\dT00:00:00Z");
    for (int draw = 0; draw < 200; ++draw) {
        EXPECT_TRUE(std::regex_match(fakeJSONValue(CSVColumnDataType::loremSentence, faker), sentence));
        EXPECT_TRUE(std::regex_match(fakeJSONValue(CSVColumnDataType::loremSentences, faker), threeSentences));
        EXPECT_TRUE(std::regex_match(fakeJSONValue(CSVColumnDataType::loremParagraph, faker), threeSentences));
        const std::string paragraphs = fakeCSVValue(CSVColumnDataType::loremParagraphs, faker);
        // The value is read through the CSV function, and exactly two line feeds remain, so the
        // cleaning step keeps the breaks between three paragraphs.
        EXPECT_EQ(std::count(paragraphs.begin(), paragraphs.end(), '\n'), 2) << paragraphs;
        EXPECT_TRUE(std::regex_match(fakeJSONValue(CSVColumnDataType::commercePrice, faker), price));
        EXPECT_TRUE(std::regex_match(fakeJSONValue(CSVColumnDataType::creditCardExpiryDate, faker), expiry));
        const double latitude = std::stod(fakeJSONValue(CSVColumnDataType::latitude, faker));
        // Both ranges are half-open: -90 may appear and 90 may not, and the same holds for -180
        // and 180.
        EXPECT_TRUE(latitude >= -90 && latitude < 90) << latitude;
        const double longitude = std::stod(fakeJSONValue(CSVColumnDataType::longitude, faker));
        EXPECT_TRUE(longitude >= -180 && longitude < 180) << longitude;
    }
}

// numberText gives the shortest text that reads back to the same double. It appends ".0" to whole
// numbers written in fixed notation and switches to an exponent for very small or very large
// magnitudes.
TEST(NumberTextTest, ShortestRoundTripWithAPoint) {
    struct Case {
        double value;
        const char* text;
    };
    // The table brackets each switch point. 0.0001 stays fixed while 0.00001234 takes an exponent,
    // and 1e16 stays fixed while 1e17 does not. 0.1 + 0.2 needs 17 digits, and 5e-324 is the
    // smallest subnormal.
    const Case cases[] = {
        {12.0, "12.0"},
        {7.5, "7.5"},
        {floorToCents(42.1789), "42.17"},
        {floorToCents(7.5), "7.5"},
        {floorToCents(100.0), "100.0"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {-89.25, "-89.25"},
        {0.1 + 0.2, "0.30000000000000004"},
        {0.0001, "0.0001"},
        {0.00001234, "1.234e-05"},
        {1e-7, "1e-07"},
        {-3.5e-300, "-3.5e-300"},
        {5e-324, "5e-324"},
        {1e16, "10000000000000000.0"},
        {1e17, "1e+17"},
        {179.99999999999997, "179.99999999999997"},
    };
    for (const auto& item : cases) {
        EXPECT_EQ(numberText(item.value), item.text);
        // strtod, unlike stod, reads subnormal values without complaint.
        EXPECT_EQ(std::strtod(numberText(item.value).c_str(), nullptr), item.value) << item.text;
    }
}

TEST(NumberTextTest, PricesAreFlooredToCents) {
    struct Case {
        double value;
        double expected;
    };
    const Case cases[] = {
        {42.1789, 42.17},
        {7.5, 7.5},
        {99.999, 99.99},
        {0.004, 0.0},
        // Already whole cents stay as they are, though value * 100 lands
        // just below the whole number.
        {0.29, 0.29},
        {0.57, 0.57},
        {1.13, 1.13},
        {4.35, 4.35},
    };
    for (const auto& item : cases) {
        EXPECT_EQ(floorToCents(item.value), item.expected) << item.value;
    }
    // Every whole-cent price from 0.00 to 99.99 must come back unchanged. ASSERT stops at the
    // first cent that fails instead of reporting thousands of failures.
    for (int cents = 0; cents < 10000; ++cents) {
        const double price = cents / 100.0;
        ASSERT_EQ(floorToCents(price), price) << cents;
    }
}

// Only the strict four-digit year, two-digit month and two-digit day form is accepted, and only
// for days that exist. 2028-02-29 passes because 2028 is a leap year; 2027-02-29 fails because
// 2027 is not.
TEST(ExpiryDateTest, DaysAreReadAsUTCMidnight) {
    struct Case {
        const char* text;
        const char* iso;  // nullptr: no date
    };
    const Case cases[] = {
        {"2027-01-31", "2027-01-31T00:00:00Z"},
        {"2028-02-29", "2028-02-29T00:00:00Z"},
        {"2027-02-29", nullptr},
        {"2027-13-01", nullptr},
        {"2027-1-31", nullptr},
        {"2027/01/31", nullptr},
        {"2027-01-31 ", nullptr},
        {"", nullptr},
    };
    for (const auto& item : cases) {
        const auto date = utcMidnight(item.text);
        if (item.iso == nullptr) {
            EXPECT_FALSE(date) << item.text;
        } else {
            ASSERT_TRUE(date) << item.text;
            // The result prints as midnight with Z, so the day is read in UTC and not in the
            // process's zone.
            EXPECT_EQ(platform::iso8601(*date), item.iso);
        }
    }
}

std::vector<std::string> expiryValues(const char* zone) {
    // TZ is set for the duration of this helper, and tzset makes the C library re-read it before
    // any date is drawn.
    platform::testing::ScopedEnvironment timeZone("TZ", zone);
    ::tzset();
    // The fixed seed 5 makes both zones draw the same sequence of expiry dates, so any difference
    // between the two lists can only come from the zone.
    platform::SeededRandom random(5);
    sham::Faker faker("en", testing::shippedLocales(), random);
    std::vector<std::string> values;
    for (int draw = 0; draw < 40; ++draw) {
        values.push_back(fakeJSONValue(CSVColumnDataType::creditCardExpiryDate, faker));
    }
    return values;
}

// Tokyo is ahead of UTC and Los Angeles behind it, so a day built from local midnight would differ
// by one in one zone or the other.
TEST(ExpiryDateTest, TheValueDoesNotDependOnTheTimeZone) {
    const auto tokyo = expiryValues("Asia/Tokyo");
    const auto losAngeles = expiryValues("America/Los_Angeles");
    ::tzset();
    EXPECT_EQ(tokyo, losAngeles);
    for (const std::string& value : tokyo) {
        EXPECT_TRUE(value.ends_with("T00:00:00Z")) << value;
    }
}

}  // namespace
}  // namespace stubforge
