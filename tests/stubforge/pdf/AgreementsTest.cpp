/*
 * Tests the employment and services agreement generators, each run through a WriterFixture whose
 * context supplies the random source, the clock and the locale. Data tests reseed world.random
 * over kSeeds seeds and check each generated value against its range or pattern. Text tests search
 * the built attributed text for clauses in order, filled-in values, form feeds before the
 * signature pages and the signature attachments. Page tests check, first, that pages holding only
 * blank lines before a form feed are left out, and second, that rendered PDFs keep every word
 * inside each document's text area.
 */
#include "AgreementTexts.h"
#include "Documents.h"

#include "CoreTestSupport.h"
#include "PdfTools.h"

#include <algorithm>
#include <regex>
#include <set>

namespace stubforge {
namespace {

namespace fs = std::filesystem;
namespace graphics = platform::graphics;
namespace texts = agreement_texts;

// Forty seeds per range test are enough for the distinct-value counts below to be expected to
// exceed four.
constexpr int kSeeds = 40;

// Checks that the text starts with the prefix and reads the remaining characters as a number.
// std::stoll throws when no digits follow, which fails the test.
std::int64_t digitsAfter(const std::string& text, std::string_view prefix) {
    EXPECT_EQ(text.substr(0, prefix.size()), prefix) << text;
    return std::stoll(text.substr(prefix.size()));
}

// Checks one scribble against its box: 1–3 strokes of 3–7 segments, every
// point inside the box's allowed band.
void expectScribble(const graphics::Path& path, graphics::Size box) {
    // A moveTo starts a new stroke and each lineTo adds a segment. A stroke's segment count is
    // checked when the next stroke begins, and the last stroke's count is checked after the loop.
    // In a box 80 high, stroke starts must lie between 24 and 56 and line points between 16 and
    // 64.
    int strokes = 0;
    int segments = 0;
    for (const graphics::Path::Element& element : path.elements()) {
        // Only each element's first point is read, and its x must lie in [0, width).
        const graphics::Point point = element.points[0];
        EXPECT_GE(point.x, 0);
        EXPECT_LT(point.x, box.width);
        if (element.verb == graphics::Path::Verb::moveTo) {
            if (strokes > 0) {
                EXPECT_GE(segments, 3);
                EXPECT_LE(segments, 7);
            }
            ++strokes;
            segments = 0;
            EXPECT_GE(point.y, 0.3 * box.height);
            EXPECT_LE(point.y, 0.7 * box.height);
        } else {
            // ASSERT stops checking this path at the first element that is neither a moveTo nor a
            // lineTo.
            ASSERT_EQ(element.verb, graphics::Path::Verb::lineTo);
            ++segments;
            EXPECT_GE(point.y, 0.2 * box.height);
            EXPECT_LE(point.y, 0.8 * box.height);
        }
    }
    EXPECT_GE(strokes, 1);
    EXPECT_LE(strokes, 3);
    EXPECT_GE(segments, 3);
    EXPECT_LE(segments, 7);
}

class AgreementsTest : public ::testing::Test {
protected:
    testing::WriterFixture world;

    // Saves the PDF bytes under the fixture's output folder and returns the path, for reading the
    // words back.
    fs::path write(const std::string& name, const std::vector<std::byte>& pdf) {
        return writePDFData(world.outputFolder / name, pdf, world.context());
    }
};

// ---- Employment agreement

TEST_F(AgreementsTest, EmploymentAgreementValuesStayInTheirRanges) {
    std::set<std::string> titles;
    for (int seed = 1; seed <= kSeeds; ++seed) {
        // Reseeding the shared fixture's random source changes every drawn value, while the
        // fixture's clock stays fixed.
        world.random = platform::SeededRandom(seed);
        const auto data = PDFContractGenerator::buildData(ContentSize::small, world.context());
        const std::int64_t number = digitsAfter(data.agreementNumber, "CT-");
        EXPECT_GE(number, 100000);
        // The agreement number lies from 100000 up to but not including 999999.
        EXPECT_LT(number, 999999);
        // Nine digits with no leading zero, and never all nines.
        EXPECT_TRUE(std::regex_match(data.passportNumber, std::regex("[1-9][0-9]{8}"))) << data.passportNumber;
        EXPECT_NE(data.passportNumber, "999999999");
        // The patterns allow probation from 30 to 89 days and a salary from $30,000.00 to
        // $149,999.00 in whole dollars.
        EXPECT_TRUE(std::regex_match(data.probationPeriod, std::regex("([3-8][0-9]) days"))) << data.probationPeriod;
        EXPECT_TRUE(std::regex_match(data.salary, std::regex(R"(\$([3-9]\d|1[0-4]\d),\d{3}\.00)"))) << data.salary;
        EXPECT_NE(std::find(texts::kJobTitles.begin(), texts::kJobTitles.end(), data.jobTitle),
                  texts::kJobTitles.end());
        titles.insert(data.jobTitle);
        // 100 days before 2026-12-08.
        EXPECT_EQ(data.effectiveDate, "Aug 30, 2026");
        // The small size carries no non-disclosure values; only the large size adds them.
        EXPECT_FALSE(data.nonDisclosure.has_value());
        expectScribble(data.employeeSignature, PDFContractGenerator::kSignatureSize);
        expectScribble(data.employerSignature, PDFContractGenerator::kSignatureSize);
        // The employer address holds exactly two commas.
        EXPECT_EQ(std::count(data.employerAddress.begin(), data.employerAddress.end(), ','), 2) << data.employerAddress;
    }
    // More than four distinct titles across the seeds shows that the title is drawn rather than
    // fixed.
    EXPECT_GT(titles.size(), 4u);
}

TEST_F(AgreementsTest, TheLargeFormAddsTheNonDisclosureValuesAndASeedReplaysThem) {
    // The large form's non-disclosure shares the agreement's effective date.
    const auto first = PDFContractGenerator::buildData(ContentSize::large, world.context());
    ASSERT_TRUE(first.nonDisclosure.has_value());
    EXPECT_EQ(first.nonDisclosure->effectiveDate, first.effectiveDate);
    EXPECT_FALSE(first.nonDisclosure->phoneNumber.empty());

    testing::WriterFixture twin;
    // A fresh fixture starts from the same seed, so building again must repeat the drawn values.
    // Signatures are compared only by their element counts.
    const auto again = PDFContractGenerator::buildData(ContentSize::large, twin.context());
    EXPECT_EQ(again.agreementNumber, first.agreementNumber);
    EXPECT_EQ(again.employeeName, first.employeeName);
    EXPECT_EQ(again.nonDisclosure->faxNumber, first.nonDisclosure->faxNumber);
    EXPECT_EQ(again.employerSignature.elements().size(), first.employerSignature.elements().size());
}

TEST_F(AgreementsTest, AgreementTextHasItsClausesInOrderAndItsSignaturesOnANewPage) {
    const auto data = PDFContractGenerator::buildData(ContentSize::large, world.context());
    const std::string text = PDFContractGenerator::buildAgreementText(data).string();
    // rfind with a position of 0 matches only at the start, so this checks that the text begins
    // with the state line and the title.
    EXPECT_EQ(text.rfind("State of " + data.state + "\n\nEMPLOYMENT AGREEMENT\n\n", 0), 0u);
    const std::vector<std::string> headings = {
        "1. Employment. ",
        "2. Performance of Duties. ",
        "3. Term. ",
        "4. Compensation. \n\n",
        "A. Base Salary. ",
        "B. Overtime. ",
        "C. Additional Compensation. ",
        "5. Expenses. ",
        "6. Work Location. ",
        "7. Employee Benefits. ",
        "A. Paid Time Off. ",
        "B. Other. ",
        "8. Disability. ",
        "9. Confidentiality. \n\n",
        "A. Confidential and Proprietary Information. ",
        "B. Confidentiality Obligations. ",
        "C. Rights in Confidential and Proprietary Information. ",
        "10. Ownership of Work Product. ",
        "11. Termination. ",
        "12. Miscellaneous. \n\n",
        "A. Authority to Contract. ",
        "B. Governing Law. ",
        "C. Entire Agreement and Amendment. ",
        "D. Notices. ",
        "E. Waiver. ",
        "F. Further Assurances. ",
        "G. Severability. ",
        "H. No Assignment. ",
        "\fIN WITNESS WHEREOF",
    };
    // Each heading is searched for from the end of the previous match, so a heading that is
    // missing or out of order fails. Headings followed by a blank line have empty bodies, and the
    // form feed starts the signature page.
    std::size_t from = 0;
    for (const std::string& heading : headings) {
        const std::size_t at = text.find(heading, from);
        ASSERT_NE(at, std::string::npos) << heading;
        from = at + heading.size();
    }
    // Clause A ends without a full stop before the blank line that precedes clause B.
    EXPECT_NE(text.find("without prior written consent\n\nB. Governing Law. "), std::string::npos) << "no full stop";
    EXPECT_NE(text.find("Employee's probation period shall be " + data.probationPeriod + ", starting"),
              std::string::npos);
    EXPECT_NE(text.find("will pay Employee " + data.salary + " per annum"), std::string::npos);
    EXPECT_NE(text.find("Passport: " + data.passportNumber + "\n\n"), std::string::npos);
    EXPECT_NE(text.find(data.employerName + " (Company: " + data.secondCompanyName + ")\n"), std::string::npos);
    // Two signature boxes of 200 x 80.
    std::size_t boxes = 0;
    // Only runs that carry an attachment are counted: the two signature boxes, each the
    // generator's signature size.
    const graphics::AttributedText attributed = PDFContractGenerator::buildAgreementText(data);
    for (const auto& run : attributed.runs()) {
        if (run.attachment) {
            ++boxes;
            EXPECT_EQ(run.attachment->size, PDFContractGenerator::kSignatureSize);
        }
    }
    EXPECT_EQ(boxes, 2u);

    const std::string nda = PDFContractGenerator::buildNDAText(data).string();
    // Unlike the agreement, the non-disclosure text opens with two newlines before its state line.
    EXPECT_EQ(nda.rfind("\n\nState of " + data.state + "\n\nNON-DISCLOSURE AND CONFIDENTIALITY AGREEMENT\n\n", 0), 0u);
    EXPECT_NE(nda.find("Disclosing Party: " + data.secondCompanyName + ", as a(n) Corporation"), std::string::npos);
    EXPECT_NE(nda.find("\n\na.  If the information"), std::string::npos) << "lettered items";
    EXPECT_NE(nda.find("\fIN WITNESS WHEREOF, the parties hereto"), std::string::npos);
    EXPECT_NE(nda.find("Receiving Party Full Name: " + data.employeeName + "\n\n"), std::string::npos);
}

TEST_F(AgreementsTest, ClauseSectionsHangTheirLinesAfterTheFirst) {
    // A clause section is a bold heading, a space, then a regular 14-point justified body whose
    // lines after the first hang at the given indent. An empty body still leaves the space and the
    // blank line.
    const auto section = PDFContractGenerator::makeClauseSection("A. Heading.", "Body", 30);
    EXPECT_EQ(section.string(), "A. Heading. Body\n\n");
    ASSERT_EQ(section.runs().size(), 2u);
    const auto& heading = section.styles()[section.runs()[0].style];
    const auto& body = section.styles()[section.runs()[1].style];
    EXPECT_TRUE(heading.font.bold);
    EXPECT_FALSE(body.font.bold);
    EXPECT_EQ(body.font.size, 14);
    EXPECT_EQ(body.paragraph.headIndent, 30);
    EXPECT_EQ(body.paragraph.firstLineHeadIndent, 0);
    EXPECT_EQ(body.paragraph.alignment, graphics::Alignment::justified);
    EXPECT_EQ(PDFContractGenerator::makeClauseSection("4. Compensation.", "", 0).string(), "4. Compensation. \n\n");
}

// ---- Services agreements

TEST_F(AgreementsTest, ServicesAgreementValuesStayInTheirRanges) {
    std::set<std::string> services;
    for (int seed = 1; seed <= kSeeds; ++seed) {
        world.random = platform::SeededRandom(seed);
        const auto small = PDFB2BContractGenerator::buildData(ContentSize::small, world.context());
        // The term is one of four month counts, and the fee pattern allows $5,000.00 to $49,000.00
        // in whole thousands.
        EXPECT_TRUE(small.termMonths == 6 || small.termMonths == 12 || small.termMonths == 24 || small.termMonths == 36)
            << small.termMonths;
        EXPECT_TRUE(std::regex_match(small.monthlyFee, std::regex(R"(\$([5-9]|[1-4]\d),000\.00)"))) << small.monthlyFee;
        EXPECT_NE(std::find(texts::kServiceCatalogue.begin(), texts::kServiceCatalogue.end(), small.service),
                  texts::kServiceCatalogue.end());
        services.insert(small.service);
        // The small form's parties carry a title but no email address.
        EXPECT_FALSE(small.first.title.empty());
        EXPECT_TRUE(small.first.email.empty());

        const auto large = PDFB2BContractGenerator::buildData(ContentSize::large, world.context());
        // The large form has no service from the catalogue; instead its parties carry emails and
        // the agreement names an arbitration city.
        EXPECT_TRUE(large.service.empty());
        EXPECT_NE(large.first.email.find('@'), std::string::npos);
        EXPECT_FALSE(large.arbitrationCity.empty());
        // The rules below hold for both sizes.
        for (const auto* data : {&small, &large}) {
            const std::int64_t identifier = digitsAfter(data->identifier, "B2B-");
            EXPECT_GE(identifier, 100000);
            EXPECT_LT(identifier, 999999);
            // 30 days before 2026-12-08, in the long style.
            EXPECT_EQ(data->effectiveDate, "November 8, 2026");
            expectScribble(data->first.signature, PDFB2BContractGenerator::kSignatureSize);
            expectScribble(data->second.signature, PDFB2BContractGenerator::kSignatureSize);
            // Street, city, state and postcode.
            EXPECT_EQ(std::count(data->firstPartyAddress.begin(), data->firstPartyAddress.end(), ','), 2);
        }
    }
    EXPECT_GT(services.size(), 4u);
}

TEST_F(AgreementsTest, DeliverablesFollowTheServiceByExactName) {
    struct Case {
        std::string_view service;
        std::string_view first;
    };
    const Case cases[] = {
        {"Software Development Services", "Requirements analysis and technical specification documentation"},
        {"Cybersecurity Services", "Security risk assessment and vulnerability scanning"},
        {"Business Process Automation", "Initial assessment and requirements gathering"},
        {"software development services", "Initial assessment and requirements gathering"},
    };
    for (const Case& item : cases) {
        // Names are matched exactly, so the lowercased software name gets the same list as
        // Business Process Automation. Every list in these cases has eight deliverables.
        const auto list = PDFB2BContractGenerator::deliverablesForService(item.service);
        ASSERT_EQ(list.size(), 8u);
        EXPECT_EQ(list.front(), item.first) << item.service;
    }
}

TEST_F(AgreementsTest, ServicesAgreementTextsFillTheirValues) {
    auto data = PDFB2BContractGenerator::buildData(ContentSize::small, world.context());
    // Setting the service by hand fixes which deliverables appear. The recital uses the name in
    // lower case, while clause 1 uses it as given.
    data.service = "Business Process Automation";
    const std::string small = PDFB2BContractGenerator::buildServicesAgreement(data).string();
    EXPECT_EQ(small.rfind("SERVICES AGREEMENT\n\n", 0), 0u);
    EXPECT_NE(small.find("Client desires to obtain business process automation from"), std::string::npos);
    EXPECT_NE(small.find("1. SERVICES. Service Provider shall provide Business Process Automation ("),
              std::string::npos);
    EXPECT_NE(small.find("monthly fee of " + data.monthlyFee + ", payable"), std::string::npos);
    EXPECT_NE(small.find("10. GENERAL PROVISIONS. \n\n(a) Governing Law. This Agreement shall be governed by the "
                         "laws of " +
                         data.governingState + ","),
              std::string::npos);
    EXPECT_NE(small.find("\n\fIN WITNESS WHEREOF"), std::string::npos);
    EXPECT_NE(small.find("Date: " + data.effectiveDate + "\n\n\nSERVICE PROVIDER:"), std::string::npos);
    // The small agreement ends with a statement of work that lists the eight deliverables after a
    // form feed.
    const std::string tail = "\n\fEXHIBIT A\nSTATEMENT OF WORK\n\nServices to be provided:\n\n1. Initial assessment";
    EXPECT_NE(small.find(tail), std::string::npos);
    EXPECT_TRUE(small.ends_with("8. Ongoing support and maintenance services\n"));

    const auto large = PDFB2BContractGenerator::buildData(ContentSize::large, world.context());
    const std::string master = PDFB2BContractGenerator::buildMasterServicesAgreement(large).string();
    EXPECT_EQ(master.rfind("MASTER SERVICES AGREEMENT\n\n", 0), 0u);
    EXPECT_NE(master.find("ARTICLE 1\nDEFINITIONS\n\n1.1 \"Confidential Information\" means"), std::string::npos);
    EXPECT_NE(master.find("\n\nARTICLE 10\nGENERAL PROVISIONS\n\n10.1 Independent"), std::string::npos);
    EXPECT_NE(master.find("laws of the State of " + large.governingState + ", without"), std::string::npos);
    EXPECT_NE(master.find("shall be conducted in " + large.arbitrationCity + ", " + large.governingState + ".\n\n"),
              std::string::npos);
    EXPECT_NE(master.find("Title: Chief Executive Officer\nDate: " + large.effectiveDate), std::string::npos);
    // The master agreement ends with the service-level exhibit exactly as built on its own.
    EXPECT_TRUE(master.ends_with(PDFB2BContractGenerator::buildServiceLevelExhibit().string()));
}

TEST_F(AgreementsTest, TheExhibitIsTheSameInEveryDocument) {
    const std::string exhibit = PDFB2BContractGenerator::buildServiceLevelExhibit().string();
    EXPECT_EQ(exhibit.rfind("\n\fEXHIBIT A\nSERVICE LEVEL AGREEMENT\n\n", 0), 0u);
    EXPECT_TRUE(
        exhibit.ends_with("Service credits shall be Company's sole remedy for failure to meet service "
                          "levels.\n"));
    EXPECT_NE(exhibit.find("\u2022 API response time: < 500ms for 95% of requests\n"), std::string::npos);
    world.random = platform::SeededRandom(9);
    const auto one = PDFB2BContractGenerator::buildMasterServicesAgreement(
        PDFB2BContractGenerator::buildData(ContentSize::large, world.context()));
    world.random = platform::SeededRandom(10);
    const auto other = PDFB2BContractGenerator::buildMasterServicesAgreement(
        PDFB2BContractGenerator::buildData(ContentSize::large, world.context()));
    // Seeds 9 and 10 must give different agreements, so that both ending in the same exhibit shows
    // the exhibit does not depend on the draws.
    ASSERT_NE(one.string(), other.string());
    EXPECT_TRUE(one.string().ends_with(exhibit));
    EXPECT_TRUE(other.string().ends_with(exhibit));
}

// ---- Pages

TEST_F(AgreementsTest, APageOfBlankLinesBeforeAFormFeedIsLeftOut) {
    graphics::TextStyle style;
    style.font = systemFont(FontWeight::regular, 12);
    graphics::Typesetter typesetter;
    // One line's height sets the container to three lines plus a point, so exactly three lines fit
    // on a page.
    const double lineHeight = typesetter.measure(graphics::AttributedText("Line", style)).height;
    // Three lines fill the container; the empty line after them spills onto
    // a page of its own, and the form feed then starts a third.
    const graphics::AttributedText text("One\nTwo\nThree\n\n\fAfter", style);
    const graphics::TextFlow flow(typesetter, text, {300, lineHeight * 3 + 1});
    ASSERT_EQ(flow.pageCount(), 3u) << "the layout no longer spills the empty line";
    // The second page holds only the spilled empty line, so it is left out of the visible pages.
    EXPECT_EQ(visiblePages(flow), (std::vector<std::size_t>{0, 2}));
}

TEST_F(AgreementsTest, OverlongValuesStillWrapInsideTheTextArea) {
    auto contract = PDFContractGenerator::buildData(ContentSize::large, world.context());
    // Values far longer than a line force wrapping, including unbroken runs with no space to break
    // at.
    contract.employeeName = std::string(120, 'W');
    contract.employerAddress = std::string(90, 'M') + " " + std::string(90, 'M');
    contract.state = std::string(60, 'S');
    auto services = PDFB2BContractGenerator::buildData(ContentSize::large, world.context());
    services.firstPartyName = std::string(150, 'W');
    services.first.email = std::string(100, 'm') + "@example.com";

    struct Case {
        fs::path pdf;
        double left, top, right, bottom, footerTop;
    };
    // Each document's text area and footer top are given in points from the page's top-left
    // corner: x 60 to 535 and y 60 to 732 for the contract, x 50 to 562 and y 50 to 692 for the
    // services agreement.
    const Case cases[] = {
        {write("contract.pdf", PDFContractGenerator::renderDocument(contract, world.context())), 60, 60, 535, 732, 752},
        {write("services.pdf", PDFB2BContractGenerator::renderDocument(services, world.context())), 50, 50, 562, 692,
         712},
    };
    for (const Case& item : cases) {
        const auto words = graphics_test::wordsOf(item.pdf);
        ASSERT_FALSE(words.empty());
        for (const auto& word : words) {
            // Words starting within a point of the footer belong to the footer, which lies outside
            // the text area, so they are skipped.
            if (word.yMin >= item.footerTop - 1) {
                continue;
            }
            // The 0.75-point tolerance absorbs the rounding in the extracted word boxes.
            EXPECT_GE(word.xMin, item.left - 0.75) << word.text;
            EXPECT_LE(word.xMax, item.right + 0.75) << word.text;
            EXPECT_GE(word.yMin, item.top - 0.75) << word.text;
            EXPECT_LE(word.yMax, item.bottom + 0.75) << word.text;
        }
    }
}

}  // namespace
}  // namespace stubforge
