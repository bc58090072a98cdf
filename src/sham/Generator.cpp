/*
 * Fills text templates and picks locale words for the value generators. numerify, letterify and
 * bothify replace "#" and "?" marks with characters drawn from the generator's random source.
 * alphaNumerify filters a string down to identifier characters without drawing anything.
 * joinedRandomWords reads a list of word lists through the parser and joins one drawn word from
 * each inner list.
 */
#include "sham/Generator.h"

namespace sham {

using platform::Value;

std::string randomLowercaseLetters(platform::RandomSource& random, int n) {
    std::string letters;
    // A count below 1 returns before the resize, so a negative count is never converted to a huge
    // size_t.
    if (n < 1) {
        return letters;
    }
    letters.resize(static_cast<std::size_t>(n));
    for (char& letter : letters) {
        letter = static_cast<char>('a' + random.below(25));
    }
    return letters;
}

std::string Generator::numerify(std::string text) {
    // Marks are replaced in place from left to right with one draw each, and other characters stay
    // as they are, so "##-#" takes three draws.
    for (std::size_t position = 0; position < text.size(); ++position) {
        if (text[position] != '#') {
            continue;
        }
        // Only index 0 counts as the start, so in "A#" the digit is drawn from all ten.
        if (position == 0) {
            text[position] = Constants::numbers[random_->below(Constants::numbers.size() - 1)];
        } else {
            text[position] = Constants::numbers[random_->below(Constants::numbers.size())];
        }
    }
    return text;
}

std::string Generator::letterify(std::string text) {
    for (char& character : text) {
        if (character == '?') {
            character = Constants::uppercaseLetters[random_->below(Constants::uppercaseLetters.size())];
        }
    }
    return text;
}

// Every "#" is drawn before any "?", so "?#" makes its digit draw first.
std::string Generator::bothify(std::string text) { return letterify(numerify(std::move(text))); }

std::string Generator::alphaNumerify(std::string_view text) {
    std::string kept;
    kept.reserve(text.size());
    // Bytes outside ASCII, such as those of UTF-8 letters, are dropped along with punctuation and
    // blanks.
    for (const char character : text) {
        if ((character >= 'A' && character <= 'Z') || (character >= 'a' && character <= 'z') ||
            (character >= '0' && character <= '9') || character == '_') {
            kept += character;
        }
    }
    return kept;
}

std::string Generator::joinedRandomWords(std::string_view key) {
    std::string joined;
    const Value* value = parser_->lookupWithFallback(key);
    // Anything but a list at the key, or no entry at all, gives the empty text.
    const Value::Array* lists = value != nullptr ? value->asArray() : nullptr;
    if (lists == nullptr) {
        return joined;
    }
    // A first pass checks that every inner item is a list of strings before any draw, so a
    // malformed entry gives the empty text and consumes no randomness.
    for (const Value& list : *lists) {
        const Value::Array* words = list.asArray();
        if (words == nullptr) {
            return {};
        }
        for (const Value& word : *words) {
            if (!word.isString()) {
                return {};
            }
        }
    }
    bool first = true;
    for (const Value& list : *lists) {
        const Value::Array& words = *list.asArray();
        // An empty inner list adds nothing, not even a blank: [["big","small"],[],["dog"]] gives
        // "big dog" or "small dog".
        if (words.empty()) {
            continue;
        }
        if (!first) {
            joined += ' ';
        }
        first = false;
        joined += *words[random_->below(words.size())].asString();
    }
    return joined;
}

}  // namespace sham
