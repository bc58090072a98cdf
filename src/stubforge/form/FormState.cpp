/*
 * Parses the form's number fields and decides whether Generate may be pressed. parseInteger and
 * parseDouble accept a text only when all of it is a number. formProblem runs its checks in a
 * fixed order and returns the message of the first one that fails. bringTablesToTypedCounts
 * resizes the two tables only for counts the panels accept.
 */
#include "stubforge/form/FormState.h"

#include <locale.h>
#include <cctype>
#include <charconv>
#include <clocale>
#include <cstdlib>
#include <unordered_set>

namespace stubforge {

std::optional<std::int64_t> parseInteger(std::string_view text) {
    // from_chars takes no '+', so a leading plus is dropped first; "+-5" is refused, because
    // from_chars would otherwise read the '-'.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-') {
            return std::nullopt;
        }
    }
    // An empty text or a lone '-' fails before parsing: "+" becomes empty here.
    if (text.empty() || (text.size() == 1 && text.front() == '-')) {
        return std::nullopt;
    }
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Overflow past 64 bits comes back as an error, and trailing text leaves end short: "4 2" and
    // "99999999999999999999" both give nothing.
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

std::optional<double> parseDouble(std::string_view text) {
    // strtod would skip leading white space by itself, so a text starting with it is refused here.
    if (text.empty() || std::isspace(static_cast<unsigned char>(text.front()))) {
        return std::nullopt;
    }
    // strtod_l needs a terminated string, and a string_view need not end in one.
    const std::string copy(text);
    // strtod_l with the C locale, so "." is the decimal point whatever the
    // process locale says.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
    char* end = nullptr;
    const double value = strtod_l(copy.c_str(), &end, cLocale);
    // Only a text that is wholly read counts: "1.5MB" fails, while "1e3" gives 1000.
    if (end != copy.c_str() + copy.size()) {
        return std::nullopt;
    }
    return value;
}

bool isPageRoad(const FormState& form) {
    return form.selectedFileExtension == FileExtension::pdf && form.selectedContentType == ContentType::dummy &&
           form.selectedPDFGenerationMode != PDFGenerationMode::bySize;
}

namespace {

bool inRange(std::optional<std::int64_t> value, std::int64_t low, std::int64_t high) {
    return value && *value >= low && *value <= high;
}

// The first field name that an earlier field already holds. Each field is a
// key of every record, so two of one name would write a key too few.
std::optional<std::string> repeatedFieldName(const JSONFieldsViewModel& fields) {
    // The views point into the rows, which live through the whole call. Names match byte for byte,
    // so "id" and "ID" differ.
    std::unordered_set<std::string_view> seen;
    for (const JSONFieldTableRow& field : fields.rows()) {
        if (!seen.insert(field.fieldName).second) {
            return field.fieldName;
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> formProblem(const FormState& form) {
    // The checks run in order and only the first failure is reported, so a form with a bad size
    // and a bad column count shows only the size.
    if (form.selectedFileExtension == FileExtension::showAll) {
        return "Choose a kind of file to generate.";
    }
    if (isPageRoad(form)) {
        if (!inRange(parseInteger(form.pageCountInput), 1, kMaxPageCount)) {
            return "The page count must be a whole number from 1 to 1000.";
        }
    } else {
        const auto size = parseDouble(form.fileSizeInput);
        // Written as negated comparisons so that NaN, which strtod can read and for which every
        // comparison is false, fails too.
        if (!size || !(*size >= MIN_FILE_SIZE_MB) || !(*size <= MAX_FILE_SIZE_MB)) {
            return "The file size must be a number of megabytes from 0.01 to 50000.";
        }
    }
    if (form.selectedFileExtension == FileExtension::csv &&
        !inRange(parseInteger(form.columnCount), 1, MAX_COLUMN_COUNT)) {
        return "The column count must be a whole number from 1 to 250.";
    }
    if (form.selectedFileExtension == FileExtension::json) {
        // Zero records is allowed, while the other counts need at least one.
        if (!inRange(parseInteger(form.jsonRowCount), 0, kMaxJSONRowCount)) {
            return "The record count must be a whole number from 0 to 500.";
        }
        if (!inRange(parseInteger(form.jsonFieldCount), 1, kMaxJSONFieldCount)) {
            return "The field count must be a whole number from 1 to 100.";
        }
        if (const auto repeated = repeatedFieldName(form.jsonFieldsViewModel)) {
            return "Two fields are named \"" + *repeated + "\": each field of a record needs a name of its own.";
        }
    }
    return std::nullopt;
}

void bringTablesToTypedCounts(FormState& form) {
    // The models cap what they add; the panels' bounds must lie within it.
    static_assert(kMaxColumnTableRows <= CSVColumnsViewModel::maximumRowCount);
    static_assert(kMaxJSONFieldCount <= JSONFieldsViewModel::maximumRowCount);
    // A count outside the range, or one that does not parse, leaves its table untouched.
    if (const auto columns = parseInteger(form.columnCount); inRange(columns, 1, kMaxColumnTableRows)) {
        form.csvColumnsViewModel.updateRowCount(*columns);
    }
    if (const auto fields = parseInteger(form.jsonFieldCount); inRange(fields, 1, kMaxJSONFieldCount)) {
        form.jsonFieldsViewModel.updateRowCount(*fields);
    }
}

}  // namespace stubforge
