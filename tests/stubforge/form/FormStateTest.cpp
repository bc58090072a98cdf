/*
 * Checks how the form's text inputs turn into numbers, when a form counts as valid, and what
 * request starting a generation yields. parseInteger and parseDouble are the parsers under test.
 * isFormValid, formProblem and checkForm are three views of one validity decision, and each test
 * compares them against each other. startGeneration turns a valid form into a request holding
 * either a page count or a size. formFor builds each base form, and copies of it get one field
 * changed per case.
 */
#include "stubforge/form/Dispatch.h"
#include "stubforge/form/FormState.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <variant>

namespace stubforge {
namespace {

TEST(FormParsingTest, Integers) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> expected;
    };
    // Read together, the cases set the integer rules: an optional sign, leading zeros allowed, no
    // surrounding spaces, no decimal point and no hex prefix. INT64_MAX is the largest value
    // accepted, and one more yields nullopt instead of wrapping.
    const Case cases[] = {
        {"3", 3},
        {"+3", 3},
        {"-5", -5},
        {"007", 7},
        {"", std::nullopt},
        {" 3", std::nullopt},
        {"3 ", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"+-3", std::nullopt},
        {"1.0", std::nullopt},
        {"9223372036854775807", INT64_MAX},
        {"9223372036854775808", std::nullopt},
        {"0x10", std::nullopt},
    };
    for (const auto& item : cases) {
        // The text is quoted in the failure message so that the empty and space-padded cases can
        // be told apart.
        EXPECT_EQ(parseInteger(item.text), item.expected) << '"' << item.text << '"';
    }
}

TEST(FormParsingTest, DoublesReadInTheCLocale) {
    // A comma-decimal locale in the process must not change how sizes read.
    const char* previous = std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    struct Case {
        const char* text;
        std::optional<double> expected;
    };
    // Unlike parseInteger, "0x10" reads here as 16. The comma in "1,5" is refused even though the
    // process locale just set uses a decimal comma.
    const Case cases[] = {
        {"2.5", 2.5},         {"1e3", 1000.0},      {"0x10", 16.0},     {"-1", -1.0},          {"1,5", std::nullopt},
        {" 1", std::nullopt}, {"1 ", std::nullopt}, {"", std::nullopt}, {"abc", std::nullopt},
    };
    for (const auto& item : cases) {
        EXPECT_EQ(parseDouble(item.text), item.expected) << '"' << item.text << '"';
    }
    // nan and inf parse as numbers; it is the validity rules below that turn them away as sizes.
    EXPECT_TRUE(std::isnan(*parseDouble("nan")));
    EXPECT_TRUE(std::isinf(*parseDouble("inf")));
    // setlocale returns null when de_DE.UTF-8 is not installed, and the numeric locale is then
    // unchanged, so it is only reset to "C" when the switch took effect.
    if (previous != nullptr) {
        std::setlocale(LC_NUMERIC, "C");
    }
}

// A default form with only its extension changed, so each case differs from the defaults in the
// fields it sets itself.
FormState formFor(FileExtension extension) {
    FormState form;
    form.selectedFileExtension = extension;
    return form;
}

TEST(FormValidityTest, Rules) {
    struct Case {
        const char* name;
        FormState form;
        bool valid;
    };
    // The form is taken by value, so every case gets its own copy and the base forms txt, pages,
    // csv and json stay as built.
    auto with = [](FormState form, auto change) {
        change(form);
        return form;
    };
    const FormState txt = formFor(FileExtension::txt);
    FormState pages = formFor(FileExtension::pdf);
    pages.selectedPDFGenerationMode = PDFGenerationMode::byPages;
    const FormState csv = formFor(FileExtension::csv);
    const FormState json = formFor(FileExtension::json);
    const Case cases[] = {
        {"initial form", FormState{}, true},
        {"txt 0.01", with(txt, [](FormState& f) { f.fileSizeInput = "0.01"; }), true},
        {"txt 50000", with(txt, [](FormState& f) { f.fileSizeInput = "50000"; }), true},
        {"txt 0.009", with(txt, [](FormState& f) { f.fileSizeInput = "0.009"; }), false},
        {"txt 50000.1", with(txt, [](FormState& f) { f.fileSizeInput = "50000.1"; }), false},
        {"txt empty", with(txt, [](FormState& f) { f.fileSizeInput = ""; }), false},
        {"txt leading space", with(txt, [](FormState& f) { f.fileSizeInput = " 1"; }), false},
        {"txt decimal comma", with(txt, [](FormState& f) { f.fileSizeInput = "1,5"; }), false},
        {"txt nan", with(txt, [](FormState& f) { f.fileSizeInput = "nan"; }), false},
        {"txt inf", with(txt, [](FormState& f) { f.fileSizeInput = "inf"; }), false},
        {"pages 1", with(pages, [](FormState& f) { f.pageCountInput = "1"; }), true},
        {"pages 1000 ignore size",
         with(pages,
              [](FormState& f) {
                  f.pageCountInput = "1000";
                  f.fileSizeInput = "x";
              }),
         true},
        {"pages 0", with(pages, [](FormState& f) { f.pageCountInput = "0"; }), false},
        {"pages 1001", with(pages, [](FormState& f) { f.pageCountInput = "1001"; }), false},
        {"pages -5", with(pages, [](FormState& f) { f.pageCountInput = "-5"; }), false},
        {"invoice with bad size",
         with(formFor(FileExtension::pdf),
              [](FormState& f) {
                  f.selectedContentType = ContentType::invoice;
                  f.fileSizeInput = "x";
              }),
         false},
        {"csv by size 300 columns",
         with(csv,
              [](FormState& f) {
                  f.selectedCSVCriteria = CSVCriteria::bySize;
                  f.columnCount = "300";
              }),
         false},
        {"csv 250 columns", with(csv, [](FormState& f) { f.columnCount = "250"; }), true},
        {"json 0 rows 1 field",
         with(json,
              [](FormState& f) {
                  f.jsonRowCount = "0";
                  f.jsonFieldCount = "1";
              }),
         true},
        {"json 501 rows", with(json, [](FormState& f) { f.jsonRowCount = "501"; }), false},
        {"json -1 rows", with(json, [](FormState& f) { f.jsonRowCount = "-1"; }), false},
        {"json 0 fields", with(json, [](FormState& f) { f.jsonFieldCount = "0"; }), false},
        {"json 101 fields", with(json, [](FormState& f) { f.jsonFieldCount = "101"; }), false},
        {"json empty size", with(json, [](FormState& f) { f.fileSizeInput = ""; }), false},
        {"all my files", formFor(FileExtension::showAll), false},
    };
    for (const auto& item : cases) {
        EXPECT_EQ(isFormValid(item.form), item.valid) << item.name;
        // The button's check and the click's request come from one decision.
        const FormCheck check = checkForm(item.form);
        // checkForm yields either a GenerationRequest or a FormProblem, so holding a request must
        // agree with isFormValid.
        EXPECT_EQ(std::holds_alternative<GenerationRequest>(check), item.valid) << item.name;
        if (const auto* problem = std::get_if<FormProblem>(&check)) {
            // Only reached for invalid forms; its message must be the same text formProblem gives,
            // and value_or("") only matters if formProblem disagrees by returning none.
            EXPECT_EQ(problem->message, formProblem(item.form).value_or("")) << item.name;
        }
    }
}

// Every field of a JSON record is a key of its own: two fields of one name
// would write records with a key too few, so the form refuses them, naming
// the field. CSV headers may repeat.
TEST(FormValidityTest, FieldNamesMustDiffer) {
    // Builds JSON field rows that differ only in their names; each row gets a fresh random UUID,
    // so rows with equal names are still distinct rows.
    auto fields = [](std::initializer_list<const char*> names) {
        std::vector<JSONFieldTableRow> rows;
        for (const char* name : names) {
            rows.push_back(
                JSONFieldTableRow{UUID::random(platform::systemRandom()), name, CSVColumnDataType::streetAddress});
        }
        return rows;
    };
    // The report names the first name that repeats in row order: in b, a, b, a it is b, which
    // repeats at the third row before a repeats at the fourth. Empty names count as a name. The
    // comparison is case-sensitive, so id and ID pass.
    const struct {
        const char* name;
        std::vector<JSONFieldTableRow> rows;
        std::optional<std::string> problem;
    } cases[] = {
        {"distinct", fields({"Field1", "Field3", "Field4", "Field5", "Field6"}), std::nullopt},
        {"one repeated", fields({"Field1", "Field3", "Field4", "Field5", "Field5"}),
         "Two fields are named \"Field5\": each field of a record needs a name of its own."},
        {"the first repeat is named", fields({"b", "a", "b", "a"}),
         "Two fields are named \"b\": each field of a record needs a name of its own."},
        {"empty names", fields({"", "x", ""}),
         "Two fields are named \"\": each field of a record needs a name of its own."},
        {"names differing in case", fields({"id", "ID"}), std::nullopt},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        FormState json = formFor(FileExtension::json);
        json.jsonFieldsViewModel.setRows(item.rows);
        // The field count is set to the number of rows so that the count rule passes and only the
        // name rule decides the outcome.
        json.jsonFieldCount = std::to_string(item.rows.size());
        EXPECT_EQ(formProblem(json), item.problem);
        const FormCheck check = checkForm(json);
        EXPECT_EQ(std::holds_alternative<GenerationRequest>(check), !item.problem);

        // Only the JSON writer reads the fields.
        json.selectedFileExtension = FileExtension::txt;
        // The same rows under txt raise no problem, so the name check depends on the extension.
        EXPECT_EQ(formProblem(json), std::nullopt);
    }

    // Columns of one name are a header that repeats, which CSV allows.
    FormState csv = formFor(FileExtension::csv);
    csv.csvColumnsViewModel.setRows(
        {CSVColumnTableRow{UUID::random(platform::systemRandom()), "x", CSVColumnDataType::city},
         CSVColumnTableRow{UUID::random(platform::systemRandom()), "x", CSVColumnDataType::email}});
    csv.columnCount = "2";
    // Two CSV columns both named x, with the count set to match, still raise no problem.
    EXPECT_EQ(formProblem(csv), std::nullopt);
}

TEST(DispatchTest, ParsesOneNumberPerRoad) {
    // In page mode the request carries a page count and no size; the count is read with the
    // integer rules, so "+3" is 3 and " 3" refuses to start.
    FormState pages = formFor(FileExtension::pdf);
    pages.selectedPDFGenerationMode = PDFGenerationMode::byPages;
    pages.pageCountInput = "+3";
    const auto pageRequest = startGeneration(pages);
    ASSERT_TRUE(pageRequest);
    EXPECT_EQ(pageRequest->pageCount, 3);
    EXPECT_FALSE(pageRequest->sizeInMB);

    pages.pageCountInput = " 3";
    EXPECT_FALSE(startGeneration(pages));

    // xlsx takes the size road: the size is read as a double, and text that is not a number
    // refuses to start.
    FormState sized = formFor(FileExtension::xlsx);
    sized.fileSizeInput = "2.5";
    const auto sizeRequest = startGeneration(sized);
    ASSERT_TRUE(sizeRequest);
    EXPECT_EQ(sizeRequest->sizeInMB, 2.5);
    sized.fileSizeInput = "two";
    EXPECT_FALSE(startGeneration(sized));

    // The size road is taken by every kind but the page road, json included.
    FormState json = formFor(FileExtension::json);
    json.fileSizeInput = "";
    EXPECT_FALSE(startGeneration(json));
}

}  // namespace
}  // namespace stubforge
