// The portfolio statements' figures: every amount in the locale's currency
// and every figure in its digits and separators, changes signed as the
// locale signs them; US English as the fixed formats always wrote them.
#include "DocumentText.h"
#include "FundPortfolio.h"

#include "PdfTools.h"

#include "platform/Format.h"

#include "CoreTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <regex>
#include <string>

namespace stubforge {
namespace {

namespace fs = std::filesystem;
using namespace fund_portfolio;

std::string printed(const char* format, double value) {
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

// printf's text without the minus of a figure that rounds to zero.
std::string unsignedZero(std::string text) {
    const std::regex negativeZero(R"(-(0(\.0+)?)(?![\d.]))");
    return std::regex_replace(text, negativeZero, "$1");
}

std::string gainPrinted(double amount, double percent) {
    return unsignedZero(printed("$%.0f", amount)) + " (" + unsignedZero(printed("%.1f", percent)) + "%)";
}

std::string changePrinted(const platform::UserLocale& locale, double change, double percent, int fractionDigits) {
    const std::string sign = change >= 0 ? "+" : "-";
    return sign + currencyText(locale, std::fabs(change), fractionDigits, 2) + " (" + sign +
           printed("%.2f", std::fabs(percent)) + "%)";
}

// Under US English every figure reads as the fixed formats and the sign
// put before the currency wrote it, whatever the seed.
TEST(StatementFiguresTest, USEnglishKeepsItsFixedFormats) {
    testing::WriterFixture world;
    const platform::UserLocale& locale = world.locale;
    ASSERT_EQ(locale.money(), "en_US");
    for (std::uint64_t seed = 1; seed <= 60; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        platform::SeededRandom random(seed);
        const GenerationContext context(world.clock, locale, random, *world.defaults, *world.bundle);
        const FundStatement statement = buildFundStatement(context);
        for (const Holding& holding : statement.holdings) {
            const auto cells = holdingCells(locale, holding);
            EXPECT_EQ(cells[2], printed("%.0f", holding.shares));
            EXPECT_EQ(cells[3], printed("$%.2f", holding.price));
            EXPECT_EQ(cells[4], currencyText(locale, holding.value, 2, 2));
            EXPECT_EQ(cells[5], printed("%.1f%%", holding.allocation));
        }
        const auto summary = summaryTexts(statement);
        EXPECT_EQ(summary[2], changePrinted(locale, statement.change, statement.changePercent, 2));
        for (const double share : statement.assetClasses) {
            EXPECT_EQ(percentText(locale, share, 1), printed("%.1f%%", share));
        }

        const LongFundStatement longStatement = buildLongFundStatement(context);
        for (const LongHolding& holding : longStatement.holdings) {
            const auto cells = longHoldingCells(locale, holding);
            EXPECT_EQ(cells[2], printed("%.0f", holding.shares));
            EXPECT_EQ(cells[3], printed("$%.2f", holding.price));
            EXPECT_EQ(cells[5], printed("%.1f%%", holding.portfolioPercent));
            EXPECT_EQ(cells[6], gainPrinted(holding.dayChange, holding.dayChangePercent));
            EXPECT_EQ(cells[7], gainPrinted(holding.totalReturn, holding.totalReturnPercent));
        }
        EXPECT_EQ(longSummaryFigures(longStatement)[2],
                  changePrinted(locale, longStatement.netChange, longStatement.netChangePercent, 0));
        for (std::size_t index = 0; index < kPeriods.size(); ++index) {
            EXPECT_EQ(figureText(locale, kPeriods[index].shape, longStatement.periods[index]),
                      unsignedZero(printed("%.2f%%", longStatement.periods[index])));
        }
        const char* riskFormats[] = {"%.2f", "%.2f%%", "%.2f", "-%.2f%%"};
        for (std::size_t index = 0; index < kRiskMetrics.size(); ++index) {
            EXPECT_EQ(figureText(locale, kRiskMetrics[index].shape, longStatement.riskMetrics[index]),
                      printed(riskFormats[index], longStatement.riskMetrics[index]));
        }
    }
    // The Part's own examples.
    EXPECT_EQ(signedChangeText(locale, 45210.5, 2.4112, 2, 2), "+$45,210.50 (+2.41%)");
    EXPECT_EQ(signedChangeText(locale, -8000, -0.5, 2, 2), "-$8,000.00 (-0.50%)");
    EXPECT_EQ(signedChangeText(locale, 0, 0, 2, 2), "+$0.00 (+0.00%)");
    EXPECT_EQ(gainText(locale, -5.4, -2.34), "$-5 (-2.3%)");
}

// How one locale writes each kind of figure.
struct LocaleFigures {
    const char* locale;
    const char* price;    // 50 to 500, the currency's fraction digits
    const char* shares;   // whole, never grouped
    const char* percent;  // one fraction digit
    const char* gain;     // whole units, minus beside the digits, and a percentage
    const char* change;   // signed as the locale signs, and a signed percentage
    const char* money;    // what only the locale's money shows
};

// Arabic figures stand in an isolate with the marks ICU puts around them.
#define AR_DIGITS "[\u0660-\u0669]+"
#define AR_MARKS "[\u2068\u2069\u200F\u061C]*"

const LocaleFigures kLocales[] = {
    {"de_DE.UTF-8", R"(\d{2,3},\d\d\xC2\xA0€)", R"(\d+)", R"(\d{1,3},\d\xC2\xA0%)",
     R"(-?\d+\xC2\xA0€ \(-?\d+,\d\xC2\xA0%\))", R"([+-]\d{1,3}(\.\d{3})*,\d\d\xC2\xA0€ \([+-]\d+,\d\d\xC2\xA0%\))",
     "€"},
    // Whole yen: a price in yen, so that shares times price is the value.
    {"ja_JP.UTF-8", R"(￥\d{2,3})", R"(\d+)", R"(\d{1,3}\.\d%)", R"(￥-?\d+ \(-?\d+\.\d%\))",
     R"([+-]￥\d{1,3}(,\d{3})* \([+-]\d+\.\d\d%\))", "￥"},
    {"ar_EG.UTF-8", AR_MARKS AR_DIGITS "\u066B" AR_DIGITS "\xC2\xA0ج.م." AR_MARKS, AR_MARKS AR_DIGITS AR_MARKS,
     AR_MARKS AR_DIGITS "\u066B" AR_DIGITS "\u066A" AR_MARKS,
     AR_MARKS "(\u061C-)?" AR_DIGITS "\xC2\xA0ج.م." AR_MARKS " \\(" AR_MARKS "(\u061C-)?" AR_DIGITS "\u066B" AR_DIGITS
              "\u066A" AR_MARKS "\\)",
     AR_MARKS "\u061C?[+-]" AR_MARKS "[\u0660-\u0669\u066C]+\u066B" AR_DIGITS "\xC2\xA0ج.م." AR_MARKS " \\(" AR_MARKS
              "\u061C?[+-]" AR_DIGITS "\u066B" AR_DIGITS "\u066A" AR_MARKS "\\)",
     "ج"},
    // The Swiss franc's sign stands between the symbol and the digits.
    {"de_CH.UTF-8", R"(CHF\xC2\xA0\d{2,3}\.\d\d)", R"(\d+)", R"(\d{1,3}\.\d%)", R"(CHF\xC2\xA0-?\d+ \(-?\d+\.\d%\))",
     R"(CHF[+-]\d{1,3}(’\d{3})*\.\d\d \([+-]\d+\.\d\d%\))", "CHF"},
};

void PrintTo(const LocaleFigures& item, std::ostream* out) { *out << item.locale; }

class StatementLocaleTest : public ::testing::TestWithParam<LocaleFigures> {
protected:
    testing::WriterFixture world;

    void SetUp() override { world.locale = platform::UserLocale(GetParam().locale); }

    static void expectShape(const std::string& text, const char* pattern) {
        EXPECT_TRUE(std::regex_match(text, std::regex(pattern))) << text << " against " << pattern;
    }
};

// The digits of a figure as shown, in any script, its sign and separators
// apart: "1.234,56 €" -> 123456.
long long shownDigits(const std::string& text) {
    long long units = 0;
    const std::u32string wide = [&] {
        std::u32string out;
        for (std::size_t at = 0; at < text.size();) {
            const unsigned char lead = static_cast<unsigned char>(text[at]);
            const int length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
            char32_t code = length == 1 ? lead : lead & (0x3F >> (length - 1));
            for (int next = 1; next < length; ++next) {
                code = (code << 6) | (static_cast<unsigned char>(text[at + next]) & 0x3F);
            }
            out.push_back(code);
            at += length;
        }
        return out;
    }();
    for (const char32_t code : wide) {
        if (code >= U'0' && code <= U'9') {
            units = units * 10 + (code - U'0');
        } else if (code >= 0x0660 && code <= 0x0669) {
            units = units * 10 + (code - 0x0660);
        }
    }
    return units;
}

TEST_P(StatementLocaleTest, EveryFigureIsInTheLocale) {
    const LocaleFigures& expected = GetParam();
    const platform::UserLocale& locale = world.locale;
    const FundStatement statement = buildFundStatement(world.context(), 8);
    for (const Holding& holding : statement.holdings) {
        const auto cells = holdingCells(locale, holding);
        expectShape(cells[2], expected.shares);
        expectShape(cells[3], expected.price);
        expectShape(cells[5], expected.percent);
        // The value is the shares shown times the price shown.
        EXPECT_EQ(shownDigits(cells[2]) * shownDigits(cells[3]), shownDigits(cells[4]))
            << cells[2] << " x " << cells[3] << " = " << cells[4];
    }
    expectShape(summaryTexts(statement)[2], expected.change);
    for (const double share : statement.assetClasses) {
        expectShape(percentText(locale, share, 1), expected.percent);
    }

    const LongFundStatement longStatement = buildLongFundStatement(world.context(), 40);
    bool sawLoss = false;
    for (const LongHolding& holding : longStatement.holdings) {
        const auto cells = longHoldingCells(locale, holding);
        expectShape(cells[2], expected.shares);
        expectShape(cells[3], expected.price);
        expectShape(cells[5], expected.percent);
        expectShape(cells[6], expected.gain);
        expectShape(cells[7], expected.gain);
        sawLoss = sawLoss || holding.dayChange <= -0.5;
    }
    EXPECT_TRUE(sawLoss);
    expectShape(longSummaryFigures(longStatement)[2], expected.change);

    // No dollar is left in either document, and the locale's money is.
    const graphics_test::TemporaryFolder folder;
    const fs::path small = folder.write("fund.pdf", renderFundStatement(statement, world.context()));
    const fs::path large = folder.write("long_fund.pdf", renderLongFundStatement(longStatement, world.context()));
    for (const auto& [path, pages] : {std::pair{small, 1}, std::pair{large, 3}}) {
        for (int page = 1; page <= pages; ++page) {
            const std::string text = graphics_test::pageText(path, page);
            EXPECT_EQ(text.find('$'), std::string::npos) << path.filename() << " page " << page << ": " << text;
            if (page == 1) {
                EXPECT_NE(text.find(expected.money), std::string::npos) << text;
            }
        }
    }
}

// The fraction digits of an amount as shown: those after the locale's
// decimal separator, "." or the Arabic one, up to the next character that is
// no digit.
int fractionDigitsShown(const std::string& text) {
    for (const std::string separator : {"\u066B", "."}) {
        const std::size_t at = text.find(separator);
        if (at == std::string::npos) {
            continue;
        }
        int digits = 0;
        for (std::size_t next = at + separator.size(); next < text.size(); ++digits) {
            const bool asciiDigit = text[next] >= '0' && text[next] <= '9';
            // U+0660 to U+0669: D9 A0 to D9 A9.
            const bool arabicDigit = text.compare(next, 1, "\xD9") == 0 && next + 1 < text.size() &&
                                     static_cast<unsigned char>(text[next + 1]) >= 0xA0 &&
                                     static_cast<unsigned char>(text[next + 1]) <= 0xA9;
            if (!asciiDigit && !arabicDigit) {
                break;
            }
            next += asciiDigit ? 1 : 2;
        }
        return digits;
    }
    return 0;
}

// The dinars of Kuwait, Bahrain and Oman have three fraction digits: the
// one-page statement shows every amount with three, and its figures add up
// in fils (shares times price is the value, previous plus change the
// total); the long statement keeps its formatters, at most two digits, and
// adds up in those.
TEST(StatementDinarTest, AmountsShowTheDinarsThreeDigitsAndAddUp) {
    for (const char* name : {"ar_KW.UTF-8", "ar_BH.UTF-8", "ar_OM.UTF-8"}) {
        testing::WriterFixture world;
        world.locale = platform::UserLocale(name);
        const platform::UserLocale& locale = world.locale;
        ASSERT_EQ(platform::format::currencyFractionDigits(locale), 3) << name;
        bool sawFils = false;  // a price whose last digit is no zero
        for (std::uint64_t seed = 1; seed <= 20; ++seed) {
            SCOPED_TRACE(::testing::Message() << name << " seed " << seed);
            platform::SeededRandom random(seed);
            const GenerationContext context(world.clock, locale, random, *world.defaults, *world.bundle);
            const FundStatement statement = buildFundStatement(context);
            for (const Holding& holding : statement.holdings) {
                const auto cells = holdingCells(locale, holding);
                EXPECT_EQ(fractionDigitsShown(cells[3]), 3) << cells[3];
                EXPECT_EQ(fractionDigitsShown(cells[4]), 3) << cells[4];
                EXPECT_EQ(shownDigits(cells[2]) * shownDigits(cells[3]), shownDigits(cells[4]))
                    << cells[2] << " x " << cells[3] << " = " << cells[4];
                sawFils = sawFils || shownDigits(cells[3]) % 10 != 0;
            }
            const auto summary = summaryTexts(statement);
            const std::string change = summary[2].substr(0, summary[2].find(" ("));
            for (const std::string& amount : {summary[0], summary[1], change}) {
                EXPECT_EQ(fractionDigitsShown(amount), 3) << amount;
            }
            const long long sign = statement.change < 0 ? -1 : 1;
            EXPECT_EQ(shownDigits(summary[1]) + sign * shownDigits(change), shownDigits(summary[0]))
                << summary[1] << " + " << change << " = " << summary[0];
        }
        EXPECT_TRUE(sawFils) << name;

        // Hundredths of an amount of the long statement, shown with up to two
        // fraction digits.
        const auto hundredths = [](const std::string& text) {
            const int digits = fractionDigitsShown(text);
            EXPECT_LE(digits, 2) << text;
            return shownDigits(text) * (digits == 0 ? 100 : digits == 1 ? 10 : 1);
        };
        for (std::size_t count = 1; count <= 40; ++count) {
            SCOPED_TRACE(::testing::Message() << name << " long, " << count);
            const LongFundStatement longStatement = buildLongFundStatement(world.context(), count);
            for (const LongHolding& holding : longStatement.holdings) {
                const auto cells = longHoldingCells(locale, holding);
                EXPECT_EQ(fractionDigitsShown(cells[3]), 2) << cells[3];
                if (holding.marketValue <= kMarketValueCentsLimit) {
                    EXPECT_EQ(shownDigits(cells[2]) * shownDigits(cells[3]), hundredths(cells[4]))
                        << cells[2] << " x " << cells[3] << " = " << cells[4];
                }
            }
            const auto figures = longSummaryFigures(longStatement);
            const std::string change = figures[2].substr(0, figures[2].find(" ("));
            const long long sign = longStatement.netChange < 0 ? -1 : 1;
            EXPECT_EQ(hundredths(figures[1]) + sign * hundredths(change), hundredths(figures[0]))
                << figures[1] << " + " << change << " = " << figures[0];
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Locales, StatementLocaleTest, ::testing::ValuesIn(kLocales),
                         [](const ::testing::TestParamInfo<LocaleFigures>& param) {
                             return std::string(param.param.locale).substr(0, 5);
                         });

// A change signed as the locale signs an amount, as the invoice's discount
// is: beside the digits, inside the isolate of a right-to-left locale, never
// at the far end of the figure.
TEST(StatementSignTest, ChangesAreSignedAsTheLocaleSignsAmounts) {
    struct Case {
        const char* locale;
        double change;
        double percent;
        const char* expected;
    };
    const Case cases[] = {
        {"de_DE.UTF-8", -164930.07, -8.41, "-164.930,07\u00A0€ (-8,41\u00A0%)"},
        {"de_CH.UTF-8", -164930.07, -8.41, "CHF-164’930.07 (-8.41%)"},
        {"he_IL.UTF-8", -164930.07, -8.41,
         "\u2068\u200F\u200E-164,930.07\u00A0\u200F₪\u2069 (\u2068\u200E-8.41%\u2069)"},
        {"ar_EG.UTF-8", -27675.52, -1.5,
         "\u2068\u061C-\u200F\u0662\u0667\u066C\u0666\u0667\u0665\u066B\u0665\u0662\u00A0ج.م.\u200F\u2069 "
         "(\u2068\u061C-\u0661\u066B\u0665\u0660\u066A\u061C\u2069)"},
    };
    for (const Case& item : cases) {
        const platform::UserLocale locale(item.locale);
        const std::string text = signedChangeText(locale, item.change, item.percent, 2, 2);
        EXPECT_EQ(text, item.expected) << item.locale;
        // A fall is the locale's own negative amount, as the invoice's is.
        ASSERT_LT(item.change, 0);
        EXPECT_EQ(text.rfind(currencyText(locale, item.change, 2, 2), 0), 0u) << item.locale;
    }
}

}  // namespace
}  // namespace stubforge
