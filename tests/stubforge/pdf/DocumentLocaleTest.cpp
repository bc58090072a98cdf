// Dates and amounts in the locale the context names; the figures the
// documents print with fixed formats stay as they are in any locale.
#include "AgreementTexts.h"
#include "DocumentText.h"
#include "Documents.h"
#include "FundPortfolio.h"
#include "Invoices.h"
#include "MeetingNotesDocument.h"
#include "PitchDeck.h"
#include "Receipts.h"

#include "PdfTools.h"

#include "platform/Format.h"

#include "CoreTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <optional>
#include <cstdio>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

namespace stubforge {
namespace {

namespace fs = std::filesystem;
using graphics_test::pageText;

// What each document shows under one locale; the fixture's clock stands at
// 2026-12-08 06:50:16 UTC. Amounts drawn at random are matched by shape.
struct LocaleCase {
    const char* locale;
    const char* employmentDate;       // medium, 100 days back
    const char* salary;               // currency, whole units from 30,000 to 149,999
    const char* servicesDate;         // long, 30 days back
    const char* monthlyFee;           // currency, 5,000 to 49,000
    const char* meetingDate;          // long date, short time
    const char* dueDate;              // medium
    const char* nextMeeting;          // full date, short time
    const char* deckDate;             // the locale's year and month
    const char* invoiceDate;          // medium
    const char* invoiceMoney;         // 1234.56 in currency
    const char* negativeMoney;        // -45
    const char* receiptDate;          // medium date, short time
    const char* fundDate;             // long
    const char* fundPeriodStart;      // medium, a month back
    const char* longFundPeriodStart;  // medium, three months back
    const char* fundMoney;            // 12345.6 with two fraction digits
    const char* marketValue;          // 12345.6 with up to two
};

const LocaleCase kCases[] = {
    {"en_US", "Aug 30, 2026", R"(\$([3-9]\d|1[0-4]\d),\d{3}\.00)", "November 8, 2026", R"(\$([5-9]|[1-4]\d),000\.00)",
     R"([A-Z][a-z]+ \d{1,2}, 2026 at \d{1,2}:\d{2} [AP]M)", R"([A-Z][a-z]{2} \d{1,2}, 2026)",
     R"([A-Z][a-z]+day, December \d{1,2}, 2026 at \d{1,2}:\d{2} [AP]M)", "December 2026", "Dec 8, 2026", "$1,234.56",
     "-$45.00", "Dec 8, 2026 at 6:50 AM", "December 8, 2026", "Nov 8, 2026", "Sep 8, 2026", "$12,345.60", "$12,345.6"},
    {"de_DE.UTF-8", "30.08.2026", R"(([3-9]\d|1[0-4]\d)\.\d{3},00\xC2\xA0\xE2\x82\xAC)", "8. November 2026",
     R"(([5-9]|[1-4]\d)\.000,00\xC2\xA0\xE2\x82\xAC)", R"(\d{1,2}\. [A-Z][a-z\xC3\xA4]+ 2026 um \d{2}:\d{2})",
     R"(\d{2}\.\d{2}\.2026)", R"(([A-Z][a-z]+tag|Mittwoch), \d{1,2}\. Dezember 2026 um \d{2}:\d{2})", "Dezember 2026",
     "08.12.2026", "1.234,56\u00A0\u20AC", "-45,00\u00A0\u20AC", "08.12.2026, 06:50", "8. Dezember 2026", "08.11.2026",
     "08.09.2026", "12.345,60\u00A0\u20AC", "12.345,6\u00A0\u20AC"},
    // The yen shows no fraction.
    {"ja_JP.UTF-8", "2026/08/30", R"(\xEF\xBF\xA5([3-9]\d|1[0-4]\d),\d{3})", "2026\u5E7411\u67088\u65E5",
     R"(\xEF\xBF\xA5([5-9]|[1-4]\d),000)", R"(2026\xE5\xB9\xB4\d{1,2}\xE6\x9C\x88\d{1,2}\xE6\x97\xA5 \d{1,2}:\d{2})",
     R"(2026/\d{2}/\d{2})",
     R"(2026\xE5\xB9\xB412\xE6\x9C\x88\d{1,2}\xE6\x97\xA5.+\xE6\x9B\x9C\xE6\x97\xA5 \d{1,2}:\d{2})",
     "2026\u5E7412\u6708", "2026/12/08", "\uFFE51,235", "-\uFFE545", "2026/12/08 6:50", "2026\u5E7412\u67088\u65E5",
     "2026/11/08", "2026/09/08", "\uFFE512,346", "\uFFE512,346"},
};

void PrintTo(const LocaleCase& item, std::ostream* out) { *out << item.locale; }

class DocumentLocaleTest : public ::testing::TestWithParam<LocaleCase> {
protected:
    testing::WriterFixture world;

    void SetUp() override { world.locale = platform::UserLocale(GetParam().locale); }

    void expectMatch(const std::string& text, const char* pattern) {
        EXPECT_TRUE(std::regex_match(text, std::regex(pattern))) << text << " against " << pattern;
    }
};

TEST_P(DocumentLocaleTest, AgreementsShowDatesAndAmountsInTheLocale) {
    const LocaleCase& expected = GetParam();
    const auto employment = PDFContractGenerator::buildData(ContentSize::large, world.context());
    EXPECT_EQ(employment.effectiveDate, expected.employmentDate);
    ASSERT_TRUE(employment.nonDisclosure);
    EXPECT_EQ(employment.nonDisclosure->effectiveDate, expected.employmentDate);
    expectMatch(employment.salary, expected.salary);
    const auto services = PDFB2BContractGenerator::buildData(ContentSize::small, world.context());
    EXPECT_EQ(services.effectiveDate, expected.servicesDate);
    expectMatch(services.monthlyFee, expected.monthlyFee);
}

TEST_P(DocumentLocaleTest, NotesAndDeckShowDatesInTheLocale) {
    const LocaleCase& expected = GetParam();
    platform::SeededRandom random(3);
    sham::Faker faker("en", testing::shippedLocales(), random, world.clock);
    const meeting_notes::Notes notes = meeting_notes::buildNotes(true, faker, random, world.clock, world.locale);
    expectMatch(notes.date, expected.meetingDate);
    ASSERT_FALSE(notes.actionItems.empty());
    for (const auto& action : notes.actionItems) {
        expectMatch(action.due, expected.dueDate);
    }
    expectMatch(notes.nextMeeting, expected.nextMeeting);

    const auto deck = pitch_deck::buildDeck(ContentSize::small, {faker, random}, world.clock.now(), world.locale);
    ASSERT_FALSE(deck.empty());
    EXPECT_EQ(deck.front().date, expected.deckDate);
}

TEST_P(DocumentLocaleTest, StatementsShowDatesAndAmountsInTheLocale) {
    const LocaleCase& expected = GetParam();
    const platform::UserLocale& locale = world.locale;
    EXPECT_EQ(invoice::buildInvoiceData(world.context()).dateText, expected.invoiceDate);
    EXPECT_EQ(invoice::buildLongInvoiceData(world.context(), 3).dateText, expected.invoiceDate);
    EXPECT_EQ(invoice::rowMoney(locale, 1234.56), expected.invoiceMoney);
    EXPECT_EQ(invoice::totalsMoney(locale, 1234.56), expected.invoiceMoney);
    EXPECT_EQ(invoice::totalsMoney(locale, invoice::kDiscountAmount), expected.negativeMoney);
    EXPECT_EQ(receipt::buildReceiptData(world.context()).dateText, expected.receiptDate);
    EXPECT_EQ(receipt::buildLongReceiptData(world.context(), 3).dateText, expected.receiptDate);
    const auto fund = fund_portfolio::buildFundStatement(world.context(), 5);
    EXPECT_EQ(fund.asOfDate, expected.fundDate);
    EXPECT_EQ(fund.periodStart, expected.fundPeriodStart);
    const auto longFund = fund_portfolio::buildLongFundStatement(world.context(), 12);
    EXPECT_EQ(longFund.endDate, expected.fundDate);
    EXPECT_EQ(longFund.startDate, expected.longFundPeriodStart);
    EXPECT_EQ(fund_portfolio::currencyText(locale, 12345.6, 2, 2), expected.fundMoney);
    EXPECT_EQ(fund_portfolio::currencyText(locale, 12345.6, 0, 2), expected.marketValue);
}

INSTANTIATE_TEST_SUITE_P(Locales, DocumentLocaleTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<LocaleCase>& param) {
                             return std::string(param.param.locale).substr(0, 5);
                         });

std::string dollars(const char* format, double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

// The receipts' figures keep their fixed dollar format under a locale whose
// money reads otherwise.
TEST(DocumentLocaleFixedTest, FixedFiguresStayInDollars) {
    testing::WriterFixture world;
    world.locale = platform::UserLocale("de_DE.UTF-8");
    const graphics_test::TemporaryFolder folder;

    const receipt::ReceiptData data = receipt::buildReceiptData(world.context(), 3);
    const fs::path small = folder.write("receipt.pdf", receipt::renderReceipt(data, world.context()));
    const std::string smallText = pageText(small, 1);
    for (const double amount : {data.subtotal, data.tax, data.total}) {
        EXPECT_NE(smallText.find(dollars("$%.2f", amount)), std::string::npos) << smallText;
    }
    EXPECT_NE(smallText.find(data.dateText), std::string::npos) << smallText;

    const receipt::LongReceiptData longData = receipt::buildLongReceiptData(world.context(), 3);
    const fs::path longReceipt =
        folder.write("long_receipt.pdf", receipt::renderLongReceipt(longData, world.context()));
    const std::string longText = pageText(longReceipt, 1);
    EXPECT_NE(longText.find(dollars("$%.2f", longData.subtotal)), std::string::npos) << longText;
    EXPECT_NE(longText.find("$0.00"), std::string::npos) << longText;
}

// The currency style shows as many fraction digits as the currency has:
// the Kuwaiti dinar has three, so 1234.56 dinars read "1,234.560".
TEST(DocumentLocaleCurrencyTest, MoneyShowsTheFractionDigitsOfTheCurrency) {
    testing::WriterFixture world;
    world.locale = platform::UserLocale("ar_KW.UTF-8");
    ASSERT_EQ(platform::format::currencyFractionDigits(world.locale), 3);
    // The last figures of the amount in Arabic-Indic digits: "٥٦٠".
    const std::string fraction = "\u066B\u0665\u0666\u0660";
    EXPECT_NE(invoice::rowMoney(world.locale, 1234.56).find(fraction), std::string::npos)
        << invoice::rowMoney(world.locale, 1234.56);
    EXPECT_NE(invoice::totalsMoney(world.locale, 1234.56).find(fraction), std::string::npos)
        << invoice::totalsMoney(world.locale, 1234.56);
    const auto employment = PDFContractGenerator::buildData(ContentSize::small, world.context());
    EXPECT_NE(employment.salary.find("\u066B\u0660\u0660\u0660"), std::string::npos) << employment.salary;
}

// The digits of an amount as shown, its sign apart: "-￥1,234" -> -1234.
long long shownUnits(const std::string& text) {
    long long units = 0;
    for (const char c : text) {
        if (c >= '0' && c <= '9') {
            units = units * 10 + (c - '0');
        }
    }
    return text.find('-') != std::string::npos ? -units : units;
}

// The long statement's summary adds up in the units it shows: under ja_JP
// the current value less the previous one is the change, to the yen.
TEST(DocumentLocaleCurrencyTest, LongStatementAddsUpInWholeYen) {
    testing::WriterFixture world;
    world.locale = platform::UserLocale("ja_JP.UTF-8");
    for (std::size_t count = 1; count <= 80; ++count) {
        SCOPED_TRACE(count);
        const auto statement = fund_portfolio::buildLongFundStatement(world.context(), count);
        const std::string current = fund_portfolio::currencyText(world.locale, statement.currentValue, 0, 2);
        const std::string previous = fund_portfolio::currencyText(world.locale, statement.previousValue, 0, 2);
        const std::string change = fund_portfolio::currencyText(world.locale, std::fabs(statement.netChange), 0, 2);
        const long long sign = statement.netChange >= 0 ? 1 : -1;
        EXPECT_EQ(shownUnits(current) - shownUnits(previous), sign * shownUnits(change))
            << current << " - " << previous << " = " << change;
    }
}

// A date in a right-to-left script keeps its own order inside the
// left-to-right line it stands in: its first word (the day) furthest right,
// its last (the year) furthest left, not the day stuck to the label.
TEST(DocumentLocaleRightToLeftTest, DatesReadFromRightToLeftAfterTheirLabel) {
    for (const char* name : {"he_IL.UTF-8", "fa_IR.UTF-8"}) {
        SCOPED_TRACE(name);
        testing::WriterFixture world;
        world.locale = platform::UserLocale(name);
        const invoice::InvoiceData data = invoice::buildInvoiceData(world.context());
        // The isolate's marks draw nothing.
        std::string date = data.dateText;
        for (const std::string_view mark : {"\u2068", "\u2069"}) {
            for (std::size_t at = date.find(mark); at != std::string::npos; at = date.find(mark)) {
                date.erase(at, mark.size());
            }
        }
        const std::string day = date.substr(0, date.find(' '));
        const std::string year = date.substr(date.rfind(' ') + 1);
        ASSERT_NE(day, year) << date;
        const graphics_test::TemporaryFolder folder;
        const fs::path pdf = folder.write("invoice.pdf", invoice::renderInvoice(data, world.context()));
        const auto words = graphics_test::wordsOf(pdf);
        const auto labels = graphics_test::find(words, "Date:", 0);
        ASSERT_EQ(labels.size(), 1u);
        std::optional<double> dayAt;
        std::optional<double> yearAt;
        for (const auto& word : words) {
            if (word.page == 0 && std::abs(word.yMin - labels[0].yMin) < 2 && word.xMin > labels[0].xMax) {
                if (word.text == day) {
                    dayAt = word.xMin;
                } else if (word.text == year) {
                    yearAt = word.xMin;
                }
            }
        }
        ASSERT_TRUE(dayAt && yearAt) << date;
        EXPECT_GT(*dayAt, *yearAt) << date;
    }
}

// The window's toolkit sets the process's C locale to the user's, which
// would give printf a decimal comma under de_DE; the fixed figures keep
// their point. The process locale is put back when the case ends.
class ProcessLocale {
public:
    explicit ProcessLocale(const char* name) : previous_(std::setlocale(LC_ALL, nullptr)) {
        set_ = std::setlocale(LC_ALL, name) != nullptr;
    }
    ~ProcessLocale() { std::setlocale(LC_ALL, previous_.c_str()); }
    ProcessLocale(const ProcessLocale&) = delete;
    ProcessLocale& operator=(const ProcessLocale&) = delete;
    bool set() const { return set_; }

private:
    std::string previous_;
    bool set_ = false;
};

TEST(DocumentLocaleFixedTest, FixedFiguresKeepTheirPointUnderTheProcessLocale) {
    const ProcessLocale processLocale("de_DE.UTF-8");
    if (!processLocale.set()) {
        GTEST_SKIP() << "the de_DE.UTF-8 C locale is not installed";
    }
    testing::WriterFixture world;
    world.locale = platform::UserLocale("de_DE.UTF-8");
    const auto fund = fund_portfolio::buildFundStatement(world.context(), 5);
    ASSERT_FALSE(fund.holdings.empty());
    for (const auto& holding : fund.holdings) {
        EXPECT_EQ(fund_portfolio::printfText("$%.2f", holding.price), "$" + fixedDecimals(holding.price, 2));
        EXPECT_EQ(fund_portfolio::printfText("%.1f%%", holding.allocation), fixedDecimals(holding.allocation, 1) + "%");
    }
    // The prices follow the user's locale, not the process's.
    const graphics_test::TemporaryFolder folder;
    const fs::path statement = folder.write("fund.pdf", fund_portfolio::renderFundStatement(fund, world.context()));
    const std::string fundText = pageText(statement, 1);
    for (const auto& holding : fund.holdings) {
        std::string price = fixedDecimals(holding.price, 2);
        price.replace(price.find('.'), 1, ",");
        EXPECT_NE(fundText.find(price + " \u20AC"), std::string::npos) << fundText;
    }
}

// ---- Labels and their figures on one baseline

// A font's ascent and descent, in ems, as its descriptor in the PDF gives
// them (qpdf reads it): poppler sets each word's box from them, its top the
// ascent above the baseline, its bottom the descent below.
struct FontExtent {
    double ascent;
    double descent;  // below zero
};

std::vector<FontExtent> fontExtentsOf(const fs::path& pdf) {
    const auto result = graphics_test::run("qpdf --json " + graphics_test::quoted(pdf));
    EXPECT_EQ(result.exitCode, 0);
    // A descriptor's keys come in order: /Ascent, ..., /Descent.
    static const std::regex descriptor(R"re("/Ascent": (-?[0-9.]+),[^}]*?"/Descent": (-?[0-9.]+))re");
    std::vector<FontExtent> extents;
    for (std::sregex_iterator match(result.output.begin(), result.output.end(), descriptor), end; match != end;
         ++match) {
        extents.push_back({std::stod((*match)[1]) / 1000, std::stod((*match)[2]) / 1000});
    }
    return extents;
}

// The baseline of a word of `size` points, from the page's top: its font is
// the one whose ascent and descent span the word's height at that size.
// None for a word of no font at that size (the watermark's).
std::optional<double> baselineOf(const graphics_test::Word& word, double size, const std::vector<FontExtent>& fonts) {
    const double span = (word.yMax - word.yMin) / size;
    for (const FontExtent& font : fonts) {
        if (std::fabs(font.ascent - font.descent - span) < 0.01) {
            return word.yMax + font.descent * size;
        }
    }
    return std::nullopt;
}

// The same for a word of any size from `smallest` to `largest` points, in
// half points.
std::optional<double> baselineOf(const graphics_test::Word& word, double smallest, double largest,
                                 const std::vector<FontExtent>& fonts) {
    for (double size = smallest; size <= std::max(smallest, largest); size += 0.5) {
        if (const std::optional<double> base = baselineOf(word, size, fonts)) {
            return base;
        }
    }
    return std::nullopt;
}

enum class BaselineDocument { invoice, longInvoice, statement, longStatement, receipt, longReceipt };

std::string documentName(BaselineDocument document) {
    switch (document) {
    case BaselineDocument::invoice:
        return "Invoice";
    case BaselineDocument::longInvoice:
        return "LongInvoice";
    case BaselineDocument::longStatement:
        return "LongStatement";
    case BaselineDocument::receipt:
        return "Receipt";
    case BaselineDocument::longReceipt:
        return "LongReceipt";
    case BaselineDocument::statement:
        break;
    }
    return "Statement";
}

struct BaselineCase {
    const char* locale;
    BaselineDocument document;
    double size;                      // of the labels, and of their figures but for `figureSize`
    std::vector<std::string> labels;  // each one's last word
    // The table columns whose cells of ASCII digits (a quantity, an item's
    // number), or of names where `rowLabelsAreNames`, label the figures right
    // of them; none in the statement.
    double rowLabelsFrom = 0;
    double rowLabelsTo = 0;
    double figureSize = 0;  // of the figures where they are smaller than their labels
    const char* rows = "";  // which of the document's label rows, in the case's name
    // Labels set smaller where they do not fit, or larger on the first page,
    // stand at a size from `size` up to this one.
    double largestLabelSize = 0;
    bool rowLabelsAreNames = false;
    std::size_t rowPages = 0;  // the pages that hold table rows, from the first; all when 0
    // Where set, every other item of the long invoice or the long receipt
    // has this name, which wraps in its column.
    const char* productName = nullptr;
};

void PrintTo(const BaselineCase& item, std::ostream* out) {
    *out << item.locale << " " << documentName(item.document) << (*item.rows != '\0' ? " " : "") << item.rows;
}

class LabelBaselineTest : public ::testing::TestWithParam<BaselineCase> {};

// A label and the figure right of it stand on one baseline, to half a
// point, whatever the script of either: Burmese and Tibetan digits are far
// taller than the Latin label.
TEST_P(LabelBaselineTest, FiguresStandOnTheBaselineOfTheirLabels) {
    const BaselineCase& item = GetParam();
    testing::WriterFixture world;
    world.locale = platform::UserLocale(item.locale);
    const graphics_test::TemporaryFolder folder;
    const fs::path pdf = [&] {
        switch (item.document) {
        case BaselineDocument::invoice:
            return folder.write("invoice.pdf",
                                invoice::renderInvoice(invoice::buildInvoiceData(world.context()), world.context()));
        case BaselineDocument::longInvoice: {
            invoice::InvoiceData data = invoice::buildLongInvoiceData(world.context(), 30);
            for (std::size_t index = 0; item.productName != nullptr && index < data.items.size(); index += 2) {
                data.items[index].description = item.productName;
            }
            return folder.write("long_invoice.pdf", invoice::renderLongInvoice(data, world.context()));
        }
        case BaselineDocument::receipt:
            // The most items: the closing lines' spacing is the least.
            return folder.write("receipt.pdf",
                                receipt::renderReceipt(receipt::buildReceiptData(world.context(), 5), world.context()));
        case BaselineDocument::longReceipt: {
            // Twenty rows on the first page, ten and the closing block on the
            // second.
            receipt::LongReceiptData data = receipt::buildLongReceiptData(world.context(), 30);
            for (std::size_t index = 0; item.productName != nullptr && index < data.items.size(); index += 2) {
                data.items[index].name = item.productName;
            }
            return folder.write("long_receipt.pdf", receipt::renderLongReceipt(data, world.context()));
        }
        case BaselineDocument::longStatement:
            // Fifteen rows on the first page, ten on the second.
            return folder.write("long_statement.pdf",
                                fund_portfolio::renderLongFundStatement(
                                    fund_portfolio::buildLongFundStatement(world.context(), 25), world.context()));
        case BaselineDocument::statement:
            break;
        }
        return folder.write("statement.pdf",
                            fund_portfolio::renderFundStatement(fund_portfolio::buildFundStatement(world.context(), 5),
                                                                world.context()));
    }();
    const std::vector<FontExtent> fonts = fontExtentsOf(pdf);
    const std::vector<graphics_test::Word> words = graphics_test::wordsOf(pdf);
    const double figureSize = item.figureSize > 0 ? item.figureSize : item.size;
    // The words right of `labelWord` nearer its baseline than the rows
    // beside it (20 points away, or more), which a tall word's box reaches
    // into, stand on its baseline.
    const auto labelBaseline = [&](const graphics_test::Word& word) {
        return baselineOf(word, item.size, item.largestLabelSize, fonts);
    };
    const auto expectFiguresOnTheBaselineOf = [&](const graphics_test::Word& labelWord) {
        const std::optional<double> labelBase = labelBaseline(labelWord);
        ASSERT_TRUE(labelBase.has_value()) << labelWord.text << ": no font of its height";
        int figureWords = 0;
        for (const graphics_test::Word& word : words) {
            const std::optional<double> base = baselineOf(word, figureSize, fonts);
            if (word.page == labelWord.page && word.xMin > labelWord.xMax && base &&
                std::fabs(*base - *labelBase) < 10) {
                ++figureWords;
                EXPECT_NEAR(*base, *labelBase, 0.5) << labelWord.text << " and " << word.text;
            }
        }
        EXPECT_GE(figureWords, 1) << labelWord.text;
    };
    for (const std::string& label : item.labels) {
        SCOPED_TRACE(label);
        int labelWords = 0;
        for (const graphics_test::Word& word : words) {
            if (word.text == label) {
                ++labelWords;
                expectFiguresOnTheBaselineOf(word);
            }
        }
        EXPECT_GE(labelWords, 1);
    }
    // A row's cell of ASCII digits (or a name) and the prices right of it,
    // in the locale's digits. The rows run down from the heading band's
    // bottom, 330 points from the first page's top; the addresses and the
    // summary above are larger, or not in a row.
    int rowLabels = 0;
    for (const graphics_test::Word& word : words) {
        const bool digits = !word.text.empty() && std::all_of(word.text.begin(), word.text.end(),
                                                              [](char c) { return c >= '0' && c <= '9'; });
        const bool rowPage = item.rowPages == 0 || word.page < static_cast<int>(item.rowPages);
        if ((digits || item.rowLabelsAreNames) && rowPage && word.xMin > item.rowLabelsFrom &&
            word.xMax < item.rowLabelsTo && (word.page > 0 || word.yMin > 330) && labelBaseline(word)) {
            ++rowLabels;
            expectFiguresOnTheBaselineOf(word);
        }
    }
    EXPECT_GE(rowLabels, item.rowLabelsTo > 0 ? 3 : 0);
}

const std::vector<std::string> kInvoiceLabels{"Subtotal:", "Tax:", "Shipping:", "(Discount):", "Payable:"};
const std::vector<std::string> kSummaryLabels{"Value:", "Change:"};

// The statement's client block: its labels in bold 9, its values in 8.
BaselineCase clientBlock(const char* locale) {
    return {.locale = locale,
            .document = BaselineDocument::statement,
            .size = 9,
            .labels = {"Name:", "Number:", "Advisor:", "Period:"},
            .figureSize = 8,
            .rows = "ClientBlock"};
}

// The long statement's holdings: the symbol and the company name, in 7
// points on the first page and 6 on the second, label the figures in 6.
// They stand from x 50 to 223.25.
BaselineCase holdingRows(const char* locale) {
    return {.locale = locale,
            .document = BaselineDocument::longStatement,
            .size = 6,
            .labels = {},
            .rowLabelsFrom = 50,
            .rowLabelsTo = 223.25,
            .figureSize = 6,
            .rows = "Holdings",
            .largestLabelSize = 7,
            .rowLabelsAreNames = true,
            .rowPages = 2};
}

// The closing page's asset classes and risk figures, all in 7 points.
BaselineCase analysisRows(const char* locale) {
    return {.locale = locale,
            .document = BaselineDocument::longStatement,
            .size = 7,
            .labels = {"Growth", "Stocks", "Developed", "Markets", "Bonds", "REITs", "Commodities", "Deviation",
                       "Ratio", "Drawdown"},
            .rows = "Analysis"};
}

// Too wide for the name column of either long document.
const char* const kLongProductName = "Unbelievably Handcrafted Reclining Granite Armchair";

// A name that wraps is set smaller, its first line on the baseline of the
// row's figures.
BaselineCase wrappedNames(const char* locale) {
    return {.locale = locale,
            .document = BaselineDocument::longInvoice,
            .size = kSmallestCellTextSize,
            .labels = {"Unbelievably"},
            .figureSize = 12,
            .rows = "WrappedNames",
            .largestLabelSize = 12,
            .productName = kLongProductName};
}

// The receipt's transaction details, sums and payment rows, labels and
// values in regular 12; the transaction details carry the locale's date.
BaselineCase receiptPairs(const char* locale) {
    return {.locale = locale,
            .document = BaselineDocument::receipt,
            .size = 12,
            .labels = {"Date/Time:", "ID:", "Register:", "Cashier:", "Subtotal:", "(8.75%):", "Method:", "Paid:",
                       "Change:"},
            .rows = "Pairs"};
}

// An item's quantity and price in regular 10, its line total in 12.
BaselineCase receiptItems(const char* locale) {
    return {.locale = locale,
            .document = BaselineDocument::receipt,
            .size = 10,
            .labels = {"\u00D7"},
            .figureSize = 12,
            .rows = "Items"};
}

// The long receipt's details, totals and payment rows, all in regular 11.
BaselineCase longReceiptPairs(const char* locale) {
    return {.locale = locale,
            .document = BaselineDocument::longReceipt,
            .size = 11,
            .labels = {"Date/Time:", "ID:", "Register:", "Cashier:", "#:", "Subtotal:", "Discount:", "Method:", "Paid:",
                       "Change:"},
            .rows = "Pairs"};
}

// The long receipt's rows, every other one with a name set smaller to fit:
// the item number, from x 50 to 89.6, labels the name, the quantity and the
// prices, all in regular 11 where the name fits.
BaselineCase longReceiptRows(const char* locale) {
    return {.locale = locale,
            .document = BaselineDocument::longReceipt,
            .size = 11,
            .labels = {},
            .rowLabelsFrom = 50,
            .rowLabelsTo = 89.6,
            .rows = "Rows",
            .productName = kLongProductName};
}

// A name set smaller to fit, its first line on the baseline of the row's
// figures.
BaselineCase longReceiptWrappedNames(const char* locale) {
    return {.locale = locale,
            .document = BaselineDocument::longReceipt,
            .size = kSmallestCellTextSize,
            .labels = {"Unbelievably"},
            .figureSize = 11,
            .rows = "WrappedNames",
            .largestLabelSize = 11,
            .productName = kLongProductName};
}

// The invoice's quantities stand from x 248 to 347, the long invoice's item
// numbers from 50 to 99.5.
INSTANTIATE_TEST_SUITE_P(
    Scripts, LabelBaselineTest,
    ::testing::Values(BaselineCase{"my_MM.UTF-8", BaselineDocument::invoice, 12, kInvoiceLabels, 248, 347},
                      BaselineCase{"dz_BT.UTF-8", BaselineDocument::invoice, 12, kInvoiceLabels, 248, 347},
                      BaselineCase{"th_TH.UTF-8", BaselineDocument::invoice, 12, kInvoiceLabels, 248, 347},
                      BaselineCase{"en_US.UTF-8", BaselineDocument::invoice, 12, kInvoiceLabels, 248, 347},
                      BaselineCase{"my_MM.UTF-8", BaselineDocument::longInvoice, 12, kInvoiceLabels, 50, 99.5},
                      BaselineCase{"dz_BT.UTF-8", BaselineDocument::longInvoice, 12, kInvoiceLabels, 50, 99.5},
                      BaselineCase{"dz_BT.UTF-8", BaselineDocument::statement, 9, kSummaryLabels},
                      BaselineCase{"my_MM.UTF-8", BaselineDocument::statement, 9, kSummaryLabels},
                      BaselineCase{"ar_KW.UTF-8", BaselineDocument::statement, 9, kSummaryLabels},
                      BaselineCase{"en_US.UTF-8", BaselineDocument::statement, 9, kSummaryLabels},
                      clientBlock("my_MM.UTF-8"), clientBlock("dz_BT.UTF-8"), clientBlock("en_US.UTF-8"),
                      holdingRows("dz_BT.UTF-8"), holdingRows("my_MM.UTF-8"), holdingRows("en_US.UTF-8"),
                      analysisRows("dz_BT.UTF-8"), analysisRows("my_MM.UTF-8"), analysisRows("en_US.UTF-8"),
                      wrappedNames("en_US.UTF-8"), wrappedNames("my_MM.UTF-8"), wrappedNames("dz_BT.UTF-8"),
                      receiptPairs("en_US.UTF-8"), receiptPairs("my_MM.UTF-8"), receiptPairs("dz_BT.UTF-8"),
                      receiptItems("en_US.UTF-8"), receiptItems("my_MM.UTF-8"), receiptItems("dz_BT.UTF-8"),
                      longReceiptPairs("en_US.UTF-8"), longReceiptPairs("my_MM.UTF-8"), longReceiptPairs("dz_BT.UTF-8"),
                      longReceiptRows("en_US.UTF-8"), longReceiptRows("my_MM.UTF-8"), longReceiptRows("dz_BT.UTF-8"),
                      longReceiptWrappedNames("en_US.UTF-8"), longReceiptWrappedNames("my_MM.UTF-8"),
                      longReceiptWrappedNames("dz_BT.UTF-8")),
    [](const ::testing::TestParamInfo<BaselineCase>& param) {
        return std::string(param.param.locale).substr(0, 2) + documentName(param.param.document) + param.param.rows;
    });

}  // namespace
}  // namespace stubforge
