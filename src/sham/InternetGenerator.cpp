/*
 * Builds internet-style values: user names, domain words and names, mail addresses, passwords, IP
 * addresses and image links. Most of them join locale entries fetched through the parser with
 * random draws. username and domainName are building blocks that email, freeEmail, safeEmail and
 * url reuse, so each address costs the draws of its parts. The URL scheme and the fixed hosts come
 * from texts, and a local helper lowers ASCII capitals in place.
 */
#include "sham/Generators.h"
#include "sham/LocaleKeys.h"

#include "Texts.h"

#include <algorithm>

namespace sham {

namespace {

// Length of the random word that takes the place of an empty domain word.
constexpr int emptyDomainWordLength = 5;

// Only ASCII capitals change; other bytes, including those of UTF-8 characters, pass through
// unchanged.
void toLowerInPlace(std::string& text) {
    for (char& character : text) {
        if (character >= 'A' && character <= 'Z') {
            character = static_cast<char>(character - 'A' + 'a');
        }
    }
}

}  // namespace

std::string Internet::username(std::string_view separator) {
    // Both draws happen on every call, before the name fetches, whether or not the number is used;
    // it runs from 0 to 9999.
    const std::uint64_t number = random().below(10000);
    const bool withNumber = random().below(2) == 1;
    std::string name = fetch(keys::nameFirstName);
    name += separator;
    parser().appendFetch(name, keys::nameLastName);
    if (withNumber) {
        name += separator;
        name += std::to_string(number);
    }
    // Apostrophes go first and capitals are lowered after: "Ann" and "O'Neil" with an empty
    // separator give "annoneil".
    std::erase(name, '\'');
    toLowerInPlace(name);
    return name;
}

std::string Internet::domainWord(bool alphaNumericOnly) {
    std::string companyName = fetch(keys::companyName);
    // find gives npos when there is no blank, and min then keeps the whole name; "Acme Widgets"
    // keeps "Acme", and " Acme" keeps nothing.
    companyName.resize(std::min(companyName.size(), companyName.find(' ')));
    // The name is cut before it is filtered, so "Smith-Jones Ltd" gives "smithjones" with
    // alphaNumericOnly set and "smith-jones" without it.
    std::string word = alphaNumericOnly ? alphaNumerify(companyName) : std::move(companyName);
    // A company name that is empty or opens with a blank would leave the
    // address without a host name.
    if (word.empty()) {
        word = randomLowercaseLetters(random(), emptyDomainWordLength);
    }
    toLowerInPlace(word);
    return word;
}

std::string Internet::domainName(bool alphaNumericOnly) {
    std::string domain = domainWord(alphaNumericOnly);
    domain += '.';
    parser().appendFetch(domain, keys::internetDomainSuffix);
    return domain;
}

std::string Internet::domainSuffix() { return fetch(keys::internetDomainSuffix); }

std::string Internet::email() {
    std::string address = username();
    address += '@';
    // The host always uses the alphanumeric-only domain word, so a hyphen in a company name never
    // reaches it.
    address += domainName(true);
    return address;
}

std::string Internet::freeEmail() {
    std::string address = username();
    address += '@';
    // The free mail host comes from locale data, unlike the fixed list that safeEmail uses.
    parser().appendFetch(address, keys::internetFreeEmail);
    return address;
}

std::string Internet::safeEmail() {
    std::string address = username();
    address += '@';
    // Each of the fixed hosts in texts is equally likely.
    address += texts::safeEmailDomains[random().below(texts::safeEmailDomains.size())];
    return address;
}

std::string Internet::password(int minimumLength, int maximumLength) {
    const int firstLength = std::min(minimumLength, maximumPasswordLength);
    std::string password = randomLowercaseLetters(random(), firstLength);
    // Equal or reversed bounds add no letters; with min 8 and max 12, the 8 first letters get 0 to
    // 4 more.
    if (maximumLength > minimumLength) {
        // The difference of two ints fits in 64 bits but not always in an int.
        const auto extra = static_cast<std::uint64_t>(static_cast<std::int64_t>(maximumLength) - minimumLength);
        const std::uint64_t drawn = random().below(extra + 1);
        // room holds the total at the cap: min 2000 gives 1024 first letters and room 0. A
        // negative minimum counts as 0 letters, so min -5 and max 3 give 0 to 8.
        const auto room = static_cast<std::uint64_t>(maximumPasswordLength - std::max(firstLength, 0));
        password += randomLowercaseLetters(random(), static_cast<int>(std::min(drawn, room)));
    }
    return password;
}

std::string Internet::ipV4Address() {
    // One drawn number stands in all four places: "57.57.57.57".
    const std::string octet = std::to_string(random().below(253) + 2);
    return octet + '.' + octet + '.' + octet + '.' + octet;
}

std::string Internet::ipV6Address() {
    // One drawn group, in upper-case hexadecimal without leading zeros,
    // eight times over.
    static constexpr char digits[] = "0123456789ABCDEF";
    const auto value = static_cast<unsigned>(random().below(65536));
    std::string group;
    for (int shift = 12; shift >= 0; shift -= 4) {
        const unsigned nibble = (value >> shift) & 0xF;
        // Leading zero nibbles are skipped, but the last nibble is always written: 0x0A3F gives
        // "A3F" and 0 gives "0".
        if (nibble != 0 || !group.empty() || shift == 0) {
            group += digits[nibble];
        }
    }
    std::string address = group;
    for (int copy = 1; copy < 8; ++copy) {
        address += ':';
        address += group;
    }
    return address;
}

std::string Internet::url() {
    // The scheme, then the alphanumeric domain, a slash and a user name with no separator.
    std::string url(texts::secureScheme);
    url += domainName(true);
    url += '/';
    url += username();
    return url;
}

std::string Internet::image(int width, int height) {
    std::string address(texts::secureScheme);
    address += texts::imageHost;
    address += '/';
    // Width and height are written in decimal as given, with a minus sign for negatives.
    address += std::to_string(width);
    address += '/';
    address += std::to_string(height);
    return address;
}

std::string Internet::templateImage(int width, int height, std::string_view firstColour,
                                    std::string_view secondColour) {
    std::string address(texts::secureScheme);
    address += texts::templateImageHost;
    address += '/';
    address += std::to_string(width);
    address += 'x';
    address += std::to_string(height);
    address += '/';
    // The colours are copied into the path exactly as passed.
    address += firstColour;
    address += '/';
    address += secondColour;
    return address;
}

std::string Internet::hashtag() { return fetch(keys::internetHashtag); }

}  // namespace sham
