/*
 * Runs the generate command: it fills a FormState from command-line options the way the window's
 * controls would, checks it with checkForm, runs the resulting request and prints the path of the
 * written file. Options are parsed first against the three lists below, and --help is answered
 * before --ext is demanded. Scalar options set form fields by raw value or as typed text. The
 * --column and --field rows replace the panels' tables, and the tables are then brought to the
 * typed counts before the check. A malformed command line ends with status 2 and the usage text;
 * every later refusal, generation failures included, prints its message and ends with status 1.
 */
#include "Commands.h"
#include "Options.h"
#include "Output.h"

#include "stubforge/form/Dispatch.h"

#include "platform/Error.h"

#include <array>
#include <memory>
#include <optional>
#include <type_traits>
#include <variant>
#include <vector>

namespace driver {

namespace {

// The options that take a value. They go to Options::parse together with the repeatable list and
// the flag list.
constexpr std::array<std::string_view, 11> kOptions = {
    "--ext",      "--size",    "--pages", "--content", "--mode", "--form",
    "--criteria", "--columns", "--rows",  "--fields",  "--seed",
};
// These may be given many times; rowOptions reads every occurrence back through options.all.
constexpr std::array<std::string_view, 2> kRepeatable = {"--column", "--field"};
constexpr std::array<std::string_view, 1> kFlags = {"--help"};

// Refuses a command line that parsed but cannot be run: the message is shown and the status is 1,
// not the status 2 that usage errors get.
int refuse(const std::string& message) { return complain(message, 1); }

// Sets `target` from option `name` when given, by raw value.
template <typename Option>
bool setOption(const Options& options, std::string_view name, Option& target, std::string& error) {
    // A missing option is not an error: the target keeps the form's initial value. A given option
    // must be one of Option's raw values. For example, --ext given as "x" makes error read
    // 'Unknown value "x" for --ext.' and returns false.
    const std::string* text = options.get(name);
    if (text == nullptr) {
        return true;
    }
    const auto value = stubforge::fromRawValue<Option>(*text);
    if (!value) {
        error = "Unknown value \"" + *text + "\" for " + std::string(name) + ".";
        return false;
    }
    target = *value;
    return true;
}

// Text fields are copied as typed and are not checked here.
void setText(const Options& options, std::string_view name, std::string& target) {
    if (const std::string* text = options.get(name)) {
        target = *text;
    }
}

// "Name=<raw value>" of --column and --field: the name is everything before
// the last "=" (raw values hold none), so a name may itself hold "=".
struct RowOption {
    std::string name;
    stubforge::CSVColumnDataType dataType;
};

std::optional<std::vector<RowOption>> rowOptions(const Options& options, std::string_view option, std::string& error) {
    std::vector<RowOption> rows;
    for (const std::string& text : options.all(option)) {
        // The split is at the last "=". For example, "a=b=T" gives the name "a=b" and the type
        // text "T", and "=T" gives an empty name, which is not refused here.
        const std::size_t split = text.rfind('=');
        if (split == std::string::npos) {
            error = std::string(option) + " \"" + text + "\" is not Name=<value type>.";
            return std::nullopt;
        }
        const std::string typeText = text.substr(split + 1);
        const auto dataType = stubforge::fromRawValue<stubforge::CSVColumnDataType>(typeText);
        if (!dataType) {
            error = "Unknown value type \"" + typeText + "\" for " + std::string(option) + ".";
            return std::nullopt;
        }
        rows.push_back(RowOption{text.substr(0, split), *dataType});
    }
    // Rows keep the order in which the options were given. When none were given the vector is
    // empty, and applyRows then leaves the table alone.
    return rows;
}

// The panels' rows: the given ones replace the model's initial row, in
// order, each with a fresh identity as the panel gives it. Without a typed count, their number is the typed count.
template <typename Model>
void applyRows(const std::vector<RowOption>& given, Model& model, bool countTyped, std::string& countText) {
    // With no rows given, the panel's rows and its count text stay as they are.
    if (given.empty()) {
        return;
    }
    using Row = std::remove_cvref_t<decltype(model.rows().front())>;
    // Row is the model's own row type. It is named through front() inside decltype, which does not
    // call it, so an empty table is fine here.
    std::vector<Row> rows;
    for (const RowOption& option : given) {
        Row row;
        // Each row draws its id from the system random source, not the seeded one, so --seed does
        // not fix row identities.
        row.id = stubforge::UUID::random(platform::systemRandom());
        stubforge::RowTraits<Row>::name(row) = option.name;
        row.dataType = option.dataType;
        rows.push_back(std::move(row));
    }
    model.setRows(std::move(rows));
    // A typed --columns or --fields wins over the number of rows given. For example, three
    // --column options without --columns set the count text to "3".
    if (!countTyped) {
        countText = std::to_string(given.size());
    }
}

}  // namespace

int runGenerate(std::span<const std::string_view> arguments) {
    std::string error;
    const auto options = Options::parse(arguments, kOptions, kRepeatable, kFlags, error);
    if (!options) {
        complain("stubforge-driver generate: " + error, 2);
        return usageError("generate");
    }
    // This is checked before --ext is required, so "generate --help" alone prints the full usage.
    if (options->has("--help")) {
        return writeResult(usage("generate", true));
    }
    if (!options->has("--ext")) {
        complain("stubforge-driver generate: --ext is required", 2);
        return usageError("generate");
    }

    // Fill the form as the window would: every option sets one field, the
    // rest keep the window's initial values.
    stubforge::FormState form;
    // The chain stops at the first bad option, so the error names only that one.
    if (!setOption(*options, "--ext", form.selectedFileExtension, error) ||
        !setOption(*options, "--content", form.selectedContentType, error) ||
        !setOption(*options, "--mode", form.selectedPDFGenerationMode, error) ||
        !setOption(*options, "--form", form.selectedContentSize, error) ||
        !setOption(*options, "--criteria", form.selectedCSVCriteria, error)) {
        return refuse(error);
    }
    setText(*options, "--size", form.fileSizeInput);
    setText(*options, "--pages", form.pageCountInput);
    setText(*options, "--columns", form.columnCount);
    setText(*options, "--rows", form.jsonRowCount);
    setText(*options, "--fields", form.jsonFieldCount);

    // The tables as the panels would leave them, then brought to the typed
    // counts as when the window's content appears.
    const auto columns = rowOptions(*options, "--column", error);
    if (!columns) {
        return refuse(error);
    }
    const auto fields = rowOptions(*options, "--field", error);
    if (!fields) {
        return refuse(error);
    }
    // This runs after setText so that a typed count is already in the form and only an untyped
    // count is replaced by the number of rows.
    applyRows(*columns, form.csvColumnsViewModel, options->has("--columns"), form.columnCount);
    applyRows(*fields, form.jsonFieldsViewModel, options->has("--fields"), form.jsonFieldCount);
    stubforge::bringTablesToTypedCounts(form);

    const stubforge::FormCheck check = stubforge::checkForm(form);
    // checkForm answers either a problem, whose message is shown as it is, or the request to run.
    if (const auto* problem = std::get_if<stubforge::FormProblem>(&check)) {
        return refuse(problem->message);
    }
    const auto& request = std::get<stubforge::GenerationRequest>(check);

    // A seed that is not a whole number refuses the command. With no seed the inner value is
    // empty, and the standard random source is used.
    auto seeded = seededSource(*options);
    if (!seeded) {
        return refuse("The seed must be a whole number.");
    }
    const stubforge::GenerationContext standard = stubforge::GenerationContext::standard();
    // Only the random source can differ from the standard context; the clock, locale, defaults and
    // bundle are the standard ones.
    const stubforge::GenerationContext context(standard.clock(), standard.locale(),
                                               *seeded ? **seeded : standard.random(), standard.defaults(),
                                               standard.bundle());
    // Generation failures of either kind end as a refusal with their message. The path is printed,
    // with a newline, only on success.
    try {
        const auto path = stubforge::runGeneration(request, context);
        return writeResult(path.string() + "\n");
    } catch (const platform::Error& failure) {
        return refuse(failure.what());
    } catch (const std::exception& failure) {
        return refuse(failure.what());
    }
}

}  // namespace driver
