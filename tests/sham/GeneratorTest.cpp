/*
 * Checks how the generator fills placeholders in text and draws random words and letters. Each
 * case is drawn many times, and every output must match a regular expression. For the fill
 * operations the test also gathers the characters that appear at one position and compares them
 * with the full set the case expects. The fixture builds one parser and one generator from a
 * random source with a fixed seed and the shared locale fixture, so every run sees the same draws.
 */
#include "TestSupport.h"

#include "sham/Generator.h"
#include "sham/Parser.h"

#include "platform/Random.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

namespace sham::test {
namespace {

class ShamGenerator : public FixtureLocales {
protected:
    // Declared first because members are initialised in declaration order and parser_ and
    // generator_ are built from random_. Moving it below them would hand them a random source that
    // is not yet constructed.
    platform::SeededRandom random_{21};
    Parser parser_{"en", random_, locales_};
    Generator generator_{parser_, random_};
};

struct FillCase {
    std::string_view operation;
    std::string_view input;
    std::string_view pattern;
    // Characters that must all show up at the given output position over
    // many draws.
    std::size_t position;
    std::string_view reachable;
};

TEST_F(ShamGenerator, FillsDigitsAndLetters) {
    const FillCase cases[] = {
        // A leading "#" draws from nine digits, never "9"; every other one
        // from all ten.
        {"numerify", "###", "[0-8][0-9][0-9]", 0, "012345678"},
        {"numerify", "###", "[0-8][0-9][0-9]", 1, "0123456789"},
        {"numerify", "#", "[0-8]", 0, "012345678"},
        {"numerify", "a#", "a[0-9]", 1, "0123456789"},
        {"numerify", "", "", 0, ""},
        {"numerify", "no fills?", "no fills\\?", 0, ""},
        {"letterify", "?\?-?", "[A-Z][A-Z]-[A-Z]", 0, "ABCDEFGHIJKLMNOPQRSTUVWXYZ"},
        {"letterify", "#?", "#[A-Z]", 1, "ABCDEFGHIJKLMNOPQRSTUVWXYZ"},
        {"bothify", "#?", "[0-8][A-Z]", 0, "012345678"},
        {"bothify", "?#", "[A-Z][0-9]", 1, "0123456789"},
    };
    // Each case makes 2000 draws. Every output must match the whole pattern, and the characters
    // seen at position must equal reachable exactly, so a character that is never reached or one
    // outside the expected set fails the case.
    for (const auto& [operation, input, pattern, position, reachable] : cases) {
        const std::regex shape{std::string(pattern)};
        std::set<char> seen;
        for (int draw = 0; draw < 2000; ++draw) {
            std::string output;
            if (operation == "numerify") {
                output = generator_.numerify(std::string(input));
            } else if (operation == "letterify") {
                output = generator_.letterify(std::string(input));
            } else {
                output = generator_.bothify(std::string(input));
            }
            ASSERT_TRUE(std::regex_match(output, shape)) << operation << "(" << input << ") = " << output;
            // Outputs with no character at position, such as numerify of the empty text, add
            // nothing to the set.
            if (position < output.size()) {
                seen.insert(output[position]);
            }
        }
        // An empty reachable marks a case with nothing to fill, which checks the shape only.
        if (!reachable.empty()) {
            // A std::set keeps its characters sorted. For "###" at position 0 the seen set becomes
            // "012345678", which compares directly with the sorted reachable string.
            EXPECT_EQ(std::string(seen.begin(), seen.end()), reachable) << operation << "(" << input << ")";
        }
    }
}

// Only ASCII letters, digits and underscore survive. The two UTF-8 bytes of the "é" in "café" are
// dropped just like the apostrophe, ampersand, hyphen and blanks, so "O'Neil & Sons" becomes
// "ONeilSons".
TEST(ShamAlphaNumerify, AlphaNumerifyKeepsAsciiLettersDigitsAndUnderscore) {
    const struct {
        std::string_view input;
        std::string_view expected;
    } cases[] = {
        {"O'Neil & Sons", "ONeilSons"},
        {"Blue-Sky", "BlueSky"},
        {"snake_case 42", "snake_case42"},
        {"caf\xc3\xa9", "caf"},
        {"", ""},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(Generator::alphaNumerify(input), expected) << input;
    }
}

// Each inner list contributes one word and the words are joined by single spaces. "lorem.words",
// the whole "company" section and a key that does not exist all give the empty text rather than
// failing.
TEST_F(ShamGenerator, JoinedRandomWordsTakesOneWordPerInnerList) {
    const std::regex catchPhrase("(adaptive|robust) hybrid (synergy|paradigm|matrix)");
    const std::regex bs("grow (markets|channels)");
    for (int draw = 0; draw < 200; ++draw) {
        EXPECT_TRUE(std::regex_match(generator_.joinedRandomWords("company.buzzwords"), catchPhrase));
        EXPECT_TRUE(std::regex_match(generator_.joinedRandomWords("company.bs"), bs));
    }
    EXPECT_EQ(generator_.joinedRandomWords("lorem.words"), "");
    EXPECT_EQ(generator_.joinedRandomWords("company"), "");
    EXPECT_EQ(generator_.joinedRandomWords("missing.words"), "");
}

// A count of zero or below gives the empty text. Over 5000 letters every letter from "a" to "y"
// appears and "z" never does, so the draw covers 25 letters.
TEST(ShamRandomLowercaseLetters, UsesTheTwentyFiveLettersAToYNeverZ) {
    platform::SeededRandom random(22);
    EXPECT_EQ(randomLowercaseLetters(random, 0), "");
    EXPECT_EQ(randomLowercaseLetters(random, -3), "");
    const std::string letters = randomLowercaseLetters(random, 5000);
    ASSERT_EQ(letters.size(), 5000u);
    const std::set<char> seen(letters.begin(), letters.end());
    EXPECT_EQ(std::string(seen.begin(), seen.end()), "abcdefghijklmnopqrstuvwxy");
}

}  // namespace
}  // namespace sham::test
