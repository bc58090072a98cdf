// Holds the kit's log-line tables against each other and against the source
// tree: one code names one text, every line of a table is in its kAllLines,
// every table is known here, no call writes its code or text inline and no
// code is spelled out of a table.
#include "kit/core/LogLine.h"

#include "kit/core/CoreLines.h"
#include "kit/core/UserDefaultsLines.h"
#include "kit/core/network/NetworkLines.h"
#include "kit/core/network/ReachabilityLines.h"
#include "kit/core/proxy/SwizzlerLines.h"
#include "kit/installations/InstallationsLines.h"
#include "kit/measurement/controller/deeplinks/DeepLinkLines.h"
#include "kit/measurement/controller/experiments/ExperimentTexts.h"
#include "kit/measurement/controller/facade/FacadeLines.h"
#include "kit/measurement/controller/facade/HLOAnalyticsLines.h"
#include "kit/measurement/controller/identity/IdentityTexts.h"
#include "kit/measurement/controller/measurement/BundlingTexts.h"
#include "kit/measurement/controller/measurement/UploadLines.h"
#include "kit/measurement/controller/measurement/EventEntryLines.h"
#include "kit/measurement/controller/measurement/LifecycleLines.h"
#include "kit/measurement/controller/measurement/MeasurementStartLines.h"
#include "kit/measurement/controller/measurement/OnDeviceConversionLines.h"
#include "kit/measurement/controller/measurement/RemoteConfigFetchLines.h"
#include "kit/measurement/controller/measurement/UserPropertiesLines.h"
#include "kit/measurement/controller/measurement/WritePipelineLines.h"
#include "kit/measurement/controller/purchases/PurchaseTexts.h"
#include "kit/measurement/controller/reporters/ReporterLines.h"
#include "kit/measurement/messages/ExperimentFlagLines.h"
#include "kit/measurement/messages/RemoteConfigLines.h"
#include "kit/measurement/script/ScriptLines.h"
#include "kit/measurement/support/AudienceLines.h"
#include "kit/measurement/support/ConditionalUserPropertyLines.h"
#include "kit/measurement/support/EventLines.h"
#include "kit/measurement/support/MonitorLines.h"
#include "kit/measurement/support/PersistedConfigLines.h"
#include "kit/measurement/support/SchedulingLines.h"
#include "kit/measurement/support/StorageLines.h"
#include "kit/measurement/support/ValidationLines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using kit::log_lines::Line;
namespace fs = std::filesystem;

struct Table {
    std::string_view header;      // relative to the source tree
    std::string_view codePrefix;  // what the code is written after: a code names a line within its prefix
    std::span<const Line* const> lines;
};

namespace m = kit::measurement;

// The measurement engine's lines, written by its monitors as "I-ACS" codes.
constexpr std::string_view kMeasurement = "I-ACS";

// Every table of the kit. A new `<Concern>Lines.h` gets its row here.
const Table kTables[] = {
    {"src/kit/core/CoreLines.h", kit::core_lines::kCodePrefix, kit::core_lines::kAllLines},
    {"src/kit/core/UserDefaultsLines.h", kit::user_defaults_lines::kCodePrefix, kit::user_defaults_lines::kAllLines},
    {"src/kit/core/network/NetworkLines.h", kit::network_lines::kCodePrefix, kit::network_lines::kAllLines},
    {"src/kit/core/network/ReachabilityLines.h", kit::reachability_lines::kCodePrefix,
     kit::reachability_lines::kAllLines},
    {"src/kit/core/proxy/SwizzlerLines.h", kit::swizzler_lines::kCodePrefix, kit::swizzler_lines::kAllLines},
    {"src/kit/installations/InstallationsLines.h", kit::installations_lines::kCodePrefix,
     kit::installations_lines::kAllLines},
    {"src/kit/measurement/messages/ExperimentFlagLines.h", kMeasurement, m::experiment_flag_lines::kAllLines},
    {"src/kit/measurement/messages/RemoteConfigLines.h", kMeasurement, m::remote_config_line::kAllLines},
    {"src/kit/measurement/script/ScriptLines.h", kMeasurement, m::script_lines::kAllLines},
    {"src/kit/measurement/support/AudienceLines.h", kMeasurement, m::audience_lines::kAllLines},
    {"src/kit/measurement/support/ConditionalUserPropertyLines.h", kMeasurement,
     m::conditional_property_lines::kAllLines},
    {"src/kit/measurement/support/EventLines.h", kMeasurement, m::event_lines::kAllLines},
    {"src/kit/measurement/support/MonitorLines.h", kMeasurement, m::monitor_lines::kAllLines},
    {"src/kit/measurement/support/PersistedConfigLines.h", kMeasurement, m::persisted_config_lines::kAllLines},
    {"src/kit/measurement/support/SchedulingLines.h", kMeasurement, m::scheduling_lines::kAllLines},
    {"src/kit/measurement/support/StorageLines.h", kMeasurement, m::storage_lines::kAllLines},
    {"src/kit/measurement/support/ValidationLines.h", kMeasurement, m::validation_lines::kAllLines},
    {"src/kit/measurement/controller/deeplinks/DeepLinkLines.h", kMeasurement, m::deep_link_lines::kAllLines},
    {"src/kit/measurement/controller/experiments/ExperimentTexts.h", kMeasurement, m::experiment_text::kAllLines},
    {"src/kit/measurement/controller/facade/FacadeLines.h", kMeasurement, m::facade_lines::kAllLines},
    {"src/kit/measurement/controller/facade/HLOAnalyticsLines.h", kMeasurement, m::hlo_analytics_lines::kAllLines},
    {"src/kit/measurement/controller/identity/IdentityTexts.h", kMeasurement, m::identity_texts::kAllLines},
    {"src/kit/measurement/controller/purchases/PurchaseTexts.h", kMeasurement, m::purchase_texts::kAllLines},
    {"src/kit/measurement/controller/reporters/ReporterLines.h", kMeasurement, m::reporter_lines::kAllLines},
    {"src/kit/measurement/controller/measurement/BundlingTexts.h", kMeasurement, m::bundling_texts::kAllLines},
    {"src/kit/measurement/controller/measurement/UploadLines.h", kMeasurement, m::upload_lines::kAllLines},
    {"src/kit/measurement/controller/measurement/EventEntryLines.h", kMeasurement, m::event_entry_lines::kAllLines},
    {"src/kit/measurement/controller/measurement/LifecycleLines.h", kMeasurement, m::lifecycle_lines::kAllLines},
    {"src/kit/measurement/controller/measurement/MeasurementStartLines.h", kMeasurement, m::start_lines::kAllLines},
    {"src/kit/measurement/controller/measurement/OnDeviceConversionLines.h", kMeasurement,
     m::on_device_conversion_lines::kAllLines},
    {"src/kit/measurement/controller/measurement/RemoteConfigFetchLines.h", kMeasurement,
     m::remote_config_fetch_lines::kAllLines},
    {"src/kit/measurement/controller/measurement/UserPropertiesLines.h", kMeasurement,
     m::user_properties_lines::kAllLines},
    {"src/kit/measurement/controller/measurement/WritePipelineLines.h", kMeasurement,
     m::write_pipeline_lines::kAllLines},
};

// A code as written: its prefix and its number.
using Code = std::pair<std::string_view, std::uint64_t>;

// Codes that name a family of lines on purpose: one check logging the cause
// it found. Any text beyond those listed is a second text for the code.
const std::map<Code, std::set<std::string_view>> kCodeFamilies = {
    {{kMeasurement, 13000},
     {" must be of type NSString", " is too long. The maximum supported length is ",
      " is too short. The minimum supported length is "}},
    {{kMeasurement, 13001}, {" is required and can't be nil", " is required and can't be empty"}},
    {{kMeasurement, 13013},
     {"Nested array parameters are not allowed. Name",
      "Only ecommerce events are allowed to contain array parameters. Invalid ecommerce name",
      " is an invalid ecommerce items. The name of array parameters for ecommerce should be \"items\". Invalid "
      "parameter name",
      "Array parameter has too many items. The maximum number of supported items is 200. Invalid array size"}},
    // The event-aggregates query, failing in the write pipeline or in the
    // session backfill, each in its own words.
    {{kMeasurement, 23063},
     {"Cannot query event aggregates. Name, error", "Unable to query event aggregates. Name, error"}},
    {{kit::installations_lines::kCodePrefix, 8000},
     {kit::installations_lines::kMissingOptions.text, kit::installations_lines::kInvalidAPIKey.text}},
};

// Answers the source tree named by STUBFORGE_SOURCE_DIR, or an empty path when the variable is
// unset or empty; every test that reads the tree asserts a non-empty root before using it.
fs::path sourceRoot() {
    const char* root = std::getenv("STUBFORGE_SOURCE_DIR");
    return root != nullptr && root[0] != '\0' ? fs::path(root) : fs::path();
}

// Reads the whole file as bytes; a file that cannot be opened yields an empty string, which
// EveryLineOfATableIsInItsList reports as "table not found".
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Walks src/kit recursively and keeps only regular .h and .cpp files; the sort gives the scanning
// tests a fixed file order, so their `file:line` lists come out the same on every run.
std::vector<fs::path> kitSources(const fs::path& root) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(root / "src" / "kit")) {
        const auto extension = entry.path().extension();
        if (entry.is_regular_file() && (extension == ".h" || extension == ".cpp")) {
            files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

// generic_string writes forward slashes, so the name compares equal to the headers listed in
// kTables on any platform.
std::string relativeName(const fs::path& path, const fs::path& root) {
    return fs::relative(path, root).generic_string();
}

// Skips a string or character literal starting at `at`; answers the index after it.
std::size_t skipLiteral(std::string_view text, std::size_t at) {
    // The closing quote is whatever character opened the literal; a backslash steps over the next
    // character, so an escaped quote does not end it. Example: for `"a\"b"` at 0, i goes 1, 2,
    // then jumps to 4 past `\"`, reaches the quote at 5 and answers 6.
    const char quote = text[at];
    std::size_t i = at + 1;
    while (i < text.size() && text[i] != quote) {
        i += text[i] == '\\' ? 2 : 1;
    }
    return i + 1;
}

// The top-level arguments of the call whose parentheses open just before `at`.
std::vector<std::string_view> callArguments(std::string_view text, std::size_t at) {
    std::vector<std::string_view> arguments;
    // Depth starts at 1 because `at` is already past the opening parenthesis; all three bracket
    // kinds share one counter, so a comma inside `f(2, 3)` or `{x, y}` does not split. Example:
    // `1, f(2, 3), "x,y")` gives "1", " f(2, 3)" and ` "x,y"`, whitespace kept.
    int depth = 1;
    std::size_t start = at;
    std::size_t i = at;
    // If the text ends before the call closes, the argument still open is dropped and only those
    // ended by a comma come back.
    while (i < text.size() && depth > 0) {
        const char c = text[i];
        // Literals are stepped over whole, so a parenthesis or comma inside a string neither
        // changes depth nor splits an argument.
        if (c == '"' || c == '\'') {
            i = skipLiteral(text, i);
            continue;
        }
        if (c == '(' || c == '[' || c == '{') {
            ++depth;
        } else if (c == ')' || c == ']' || c == '}') {
            if (--depth == 0) {
                // The closing parenthesis ends the last argument; the loop then stops because
                // depth is zero.
                arguments.push_back(text.substr(start, i - start));
            }
        } else if (c == ',' && depth == 1) {
            arguments.push_back(text.substr(start, i - start));
            start = i + 1;
        }
        ++i;
    }
    return arguments;
}

// Whether a message argument spells text of its own: a string literal outside
// any braced list (a braced list holds the values filling a text).
bool writesTextInline(std::string_view argument) {
    // Only braces are counted, not parentheses: `withWord(type, " suffix")` answers true, while
    // `format(line.text, {Argument(x ? "YES" : "NO")})` answers false because both literals stand
    // inside the braced list. Character literals are always stepped over and never count as text.
    int braces = 0;
    for (std::size_t i = 0; i < argument.size();) {
        const char c = argument[i];
        if (c == '"') {
            if (braces == 0) {
                return true;
            }
            i = skipLiteral(argument, i);
            continue;
        }
        if (c == '\'') {
            i = skipLiteral(argument, i);
            continue;
        }
        braces += c == '{' ? 1 : c == '}' ? -1 : 0;
        ++i;
    }
    return false;
}

// Whether a code argument is a number written out: a table's line is
// logged as `line.code`.
bool writesCodeInline(std::string_view argument) {
    // An empty or all-whitespace argument is not a code. The trimmed argument must start with a
    // digit and hold only digits, the suffix letters u, U, l, L and the digit separator. Example:
    // " 34011u" is inline, while "line.code" and "static_cast<int>(line.code)" are not.
    const auto first = argument.find_first_not_of(" \t\n");
    if (first == std::string_view::npos) {
        return false;
    }
    const auto last = argument.find_last_not_of(" \t\n");
    const std::string_view code = argument.substr(first, last - first + 1);
    return std::isdigit(static_cast<unsigned char>(code.front())) != 0 &&
           std::all_of(code.begin(), code.end(), [](char c) {
               return std::isdigit(static_cast<unsigned char>(c)) != 0 || c == 'u' || c == 'U' || c == 'l' ||
                      c == 'L' || c == '\'';
           });
}

// A call that writes a log line, and where its code and its text stand
// among its arguments.
struct LogCall {
    // Searched for as written, with its opening parenthesis, so a match ends just where
    // callArguments starts.
    std::string name;
    // Zero-based position among the call's top-level arguments as callArguments splits them.
    std::size_t codeArgument;
    std::size_t textArgument;
};

// Every call of the kit that writes a code with its text. A table's line
// goes through them as `line.code` and `line.text`; written there as
// literals, the pair is outside any table.
std::vector<LogCall> logCalls() {
    // Example of the positions: in `LMULogMessageWithLevel(level, subsystem, service, forced,
    // code, text, arguments)` the code is argument 4 and the text argument 5.
    std::vector<LogCall> calls = {
        {"logWithLevel(", 1, 2},  // the monitors' and the network client's
        {"LMULogMessageWithLevel(", 4, 5},
        {"HLOLogMessageWithLevel(", 2, 3},
        {"MSRUtilitiesLog(", 1, 2},  // the user defaults' and the config files'
    };
    // Each of the five levels adds three names, so the scan knows nineteen call names in all.
    for (const char* level : {"Error", "Warning", "Notice", "Info", "Debug"}) {
        calls.push_back({std::string("HLOLog") + level + "Message(", 1, 2});
        calls.push_back({std::string("HLOLog") + level + "MessageV(", 1, 2});
        calls.push_back({std::string("LMULog") + level + "Message(", 3, 4});
    }
    return calls;
}

// Used to tell a call name from the tail of a longer identifier.
bool isIdentifierCharacter(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

// The `file:line` of every logging call of `text` with its code or its text written inline.
std::vector<std::string> inlineLines(std::string_view text, const std::string& name) {
    // Holds the offset of each reported call, gathered name by name.
    std::vector<std::size_t> found;
    for (const LogCall& call : logCalls()) {
        // The next search starts one character on, so every occurrence of the name is visited.
        for (std::size_t at = text.find(call.name); at != std::string_view::npos; at = text.find(call.name, at + 1)) {
            // "logWithLevel(" also names LMUNetwork_logWithLevel; the others stand alone.
            if (call.name != "logWithLevel(" && at > 0 && isIdentifierCharacter(text[at - 1])) {
                continue;
            }
            const auto arguments = callArguments(text, at + call.name.size());
            // A code counts as written inline either as a string literal such as "I-COR000005" or
            // as a written number; a call with too few arguments to reach the position is not
            // checked there.
            const bool codeInline =
                arguments.size() > call.codeArgument &&
                (writesTextInline(arguments[call.codeArgument]) || writesCodeInline(arguments[call.codeArgument]));
            const bool textInline =
                arguments.size() > call.textArgument && writesTextInline(arguments[call.textArgument]);
            if (codeInline || textInline) {
                found.push_back(at);
            }
        }
    }
    // Offsets were gathered per call name, so sorting puts the report back in file order.
    std::sort(found.begin(), found.end());
    std::vector<std::string> lines;
    for (const std::size_t at : found) {
        // The line number is the count of newlines before the call's offset plus one.
        const auto line = std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n') + 1;
        lines.push_back(name + ":" + std::to_string(line));
    }
    return lines;
}

// The `file:line` of every code spelled out ("I-COR000001") in `text`: a
// table holds the prefix and the number apart, so none is written whole.
std::vector<std::string> spelledCodes(std::string_view text, const std::string& name) {
    // Matches "I-", three capital letters and six digits; a bare prefix such as "I-COR" or a
    // format such as "I-ACS%06ld" does not match. Built once, as a static.
    static const std::regex code(R"(I-[A-Z]{3}[0-9]{6})");
    std::vector<std::string> found;
    // sregex_iterator walks std::string iterators, hence the copy of the view.
    const std::string copy(text);
    for (auto it = std::sregex_iterator(copy.begin(), copy.end(), code); it != std::sregex_iterator(); ++it) {
        const auto line = std::count(copy.begin(), copy.begin() + it->position(), '\n') + 1;
        found.push_back(name + ":" + std::to_string(line) + " " + it->str());
    }
    return found;
}

TEST(LogLinesTest, OneCodeNamesOneText) {
    // Every distinct text per code across all tables; the same text under one code twice collapses
    // into one entry and passes.
    std::map<Code, std::set<std::string_view>> texts;
    // The headers each code came from, kept only to name two of them in a failure.
    std::map<Code, std::vector<std::string_view>> where;
    for (const Table& table : kTables) {
        for (const Line* line : table.lines) {
            const Code code{table.codePrefix, line->code};
            texts[code].insert(line->text);
            where[code].push_back(table.header);
        }
    }
    for (const auto& [code, seen] : texts) {
        // A code with one text, however many tables repeat it, needs no family.
        if (seen.size() < 2) {
            continue;
        }
        // Each text of a code with several texts must be listed in that code's family, otherwise
        // the code is reported once per stray text.
        const auto family = kCodeFamilies.find(code);
        for (std::string_view text : seen) {
            EXPECT_TRUE(family != kCodeFamilies.end() && family->second.contains(text))
                << "code " << code.first << " " << code.second << " carries several texts, among them \"" << text
                << "\" (tables: " << where[code].front() << ", " << where[code].back() << ")";
        }
    }
}

// A family names only texts its code carries: one that a table lost or
// reworded would let that text back in unseen.
TEST(LogLinesTest, EveryTextOfAFamilyStandsInATable) {
    // Indexing by a family's code makes an empty set when no table carries that code, so each of
    // its texts is reported missing.
    std::map<Code, std::set<std::string_view>> texts;
    for (const Table& table : kTables) {
        for (const Line* line : table.lines) {
            texts[{table.codePrefix, line->code}].insert(line->text);
        }
    }
    for (const auto& [code, family] : kCodeFamilies) {
        for (std::string_view text : family) {
            EXPECT_TRUE(texts[code].contains(text))
                << "code " << code.first << " " << code.second << " has no line \"" << text << "\"";
        }
    }
}

TEST(LogLinesTest, EveryLineOfATableIsInItsList) {
    // Reads each header as text and compares its definitions with its list; the compiled span
    // gives the third count.
    const fs::path root = sourceRoot();
    ASSERT_FALSE(root.empty()) << "STUBFORGE_SOURCE_DIR is not set";
    // Collects the name of each `inline constexpr Line <name>{` definition in the header.
    const std::regex definition(R"(inline\s+constexpr\s+Line\s+(\w+)\s*\{)");
    // Captures everything between the braces of `kAllLines[] = {`; since the capture stops at the
    // first closing brace, entries must hold no braces.
    const std::regex list(R"(kAllLines\[\]\s*=\s*\{([^}]*)\})");
    for (const Table& table : kTables) {
        SCOPED_TRACE(std::string(table.header));
        const std::string text = readFile(root / table.header);
        ASSERT_FALSE(text.empty()) << "table not found";
        std::set<std::string> defined;
        for (auto it = std::sregex_iterator(text.begin(), text.end(), definition); it != std::sregex_iterator(); ++it) {
            defined.insert((*it)[1].str());
        }
        std::smatch listed;
        ASSERT_TRUE(std::regex_search(text, listed, list)) << "no kAllLines";
        std::set<std::string> inList;
        const std::string entries = listed[1].str();
        // Each entry is `&name`; a name inserted a second time is reported as listed twice.
        const std::regex entry(R"(&\s*(\w+))");
        for (auto it = std::sregex_iterator(entries.begin(), entries.end(), entry); it != std::sregex_iterator();
             ++it) {
            EXPECT_TRUE(inList.insert((*it)[1].str()).second) << "listed twice: " << (*it)[1].str();
        }
        // Definitions and list entries must match name for name.
        EXPECT_EQ(defined, inList);
        // The compiled span must hold as many lines as the header defines, tying the row's header
        // path to the list it points at.
        EXPECT_EQ(defined.size(), table.lines.size());
    }
}

// A file is taken for a table when its name ends in "Lines.h", other than LogLines.h, or when it
// defines a Line; the second rule reaches tables named otherwise, such as the *Texts.h headers.
// Either way the file must have a row in kTables.
TEST(LogLinesTest, EveryTableOfTheKitIsKnown) {
    const fs::path root = sourceRoot();
    ASSERT_FALSE(root.empty()) << "STUBFORGE_SOURCE_DIR is not set";
    // std::less<> lets lookups take other string types without building a std::string.
    std::set<std::string, std::less<>> known;
    for (const Table& table : kTables) {
        known.insert(std::string(table.header));
    }
    for (const fs::path& file : kitSources(root)) {
        const std::string name = relativeName(file, root);
        const bool namedAsTable = file.filename().string().ends_with("Lines.h") && file.filename() != "LogLines.h";
        const bool definesLines = readFile(file).find("inline constexpr Line ") != std::string::npos;
        if (namedAsTable || definesLines) {
            EXPECT_TRUE(known.contains(name)) << name << " is a table this test does not hold";
        }
    }
}

// Gathers the inline calls of every kit source so that one failure lists them all.
TEST(LogLinesTest, NoCallWritesItsTextInline) {
    const fs::path root = sourceRoot();
    ASSERT_FALSE(root.empty()) << "STUBFORGE_SOURCE_DIR is not set";
    std::vector<std::string> inlineCalls;
    for (const fs::path& file : kitSources(root)) {
        const std::string name = relativeName(file, root);
        const auto found = inlineLines(readFile(file), name);
        inlineCalls.insert(inlineCalls.end(), found.begin(), found.end());
    }
    EXPECT_TRUE(inlineCalls.empty()) << "log lines written inline: " << ::testing::PrintToString(inlineCalls);
}

// Gathers every spelled-out code of every kit source into one failure message.
TEST(LogLinesTest, NoCodeIsSpelledOutOfATable) {
    const fs::path root = sourceRoot();
    ASSERT_FALSE(root.empty()) << "STUBFORGE_SOURCE_DIR is not set";
    std::vector<std::string> spelled;
    for (const fs::path& file : kitSources(root)) {
        const auto found = spelledCodes(readFile(file), relativeName(file, root));
        spelled.insert(spelled.end(), found.begin(), found.end());
    }
    EXPECT_TRUE(spelled.empty()) << "codes spelled out of a table: " << ::testing::PrintToString(spelled);
}

TEST(LogLinesTest, TheScanFindsInlineTexts) {
    struct Case {
        std::string_view source;
        std::size_t found;
    };
    // Each case is a source fragment and the number of calls inlineLines should report in it: a
    // text split over lines counts once, a literal inside a nested call outside braces counts,
    // declarations and names with a longer identifier before them count zero, and a numeric code
    // such as 34011u counts even when the text comes from a table.
    const Case cases[] = {
        {R"(monitor().logWithLevel(1, 2, "text");)", 1},
        {"monitor().logWithLevel(\n    1, 2,\n    \"split \"\n    \"text\", context);", 1},
        {R"(monitor().logWithLevel(1, 2, withWord(type, " suffix"));)", 1},
        {R"(LMUNetwork_logWithLevel(3, 4, "network text");)", 1},
        {R"(monitor().logWithLevel(line.level, line.code, line.text, "context");)", 0},
        {R"(monitor().logWithLevel(line.level, line.code, format(line.text, {Argument(x ? "YES" : "NO")}));)", 0},
        {R"(void logWithLevel(int level, std::uint64_t code, std::string_view message);)", 0},
        {R"(HLOLogErrorMessage(kHLOLoggerServiceCore, "I-COR000005", texts::kNoApps);)", 1},
        {R"(HLOLogWarningMessage(kHLOLoggerServiceCore, kCode, "The file at %@", path);)", 1},
        {R"(HLOLogDebugMessageV(service, kCode, "text", arguments);)", 1},
        {R"(LMULogErrorMessage(kLMULoggerSubsystem, "[LMULogger]", true, code("I-REA", 902001), kText);)", 1},
        {R"(LMULogNoticeMessage(kLMULoggerSubsystem, kService, false, code(1011), "App Delegate Proxy is disabled.");)",
         1},
        {R"(LMULogMessageWithLevel(level, kLMULoggerSubsystem, kService, false, code, "message", arguments);)", 1},
        {R"(HLOLogMessageWithLevel(level, service, "I-COR000001", format, arguments);)", 1},
        {R"(LMULogMessageWithLevel(line.level, subsystem, "[LMULogger]", forced, code, line.text, arguments);)", 0},
        {R"(detail::logKit<LMULoggerLevelError>(service, code, format, arguments...);)", 0},
        {R"(void HLOLogErrorMessage(std::string_view service, std::string_view code, std::string_view format);)", 0},
        {R"(MyHLOLogErrorMessage(service, "I-COR000005", "text");)", 0},
        {R"(monitor().logWithLevel(8, 25055, description());)", 1},
        {"monitor().logWithLevel(\n    1,\n    34011u, line.text);", 1},
        {R"(monitor().logWithLevel(line.level, line.code, description());)", 0},
        {R"(MSRUtilitiesLog(4, 41001, line.text);)", 1},
        {R"(MSRUtilitiesLog(line.level, code, "Cannot persist configs to disk");)", 1},
        {R"(MSRUtilitiesLog(line.level, static_cast<int>(line.code), line.text);)", 0},
    };
    // The file name "f" only labels the report; only its size is compared.
    for (const Case& c : cases) {
        EXPECT_EQ(inlineLines(c.source, "f").size(), c.found) << c.source;
    }
}

TEST(LogLinesTest, TheScanFindsSpelledCodes) {
    struct Case {
        std::string_view source;
        std::size_t found;
    };
    // A comment mentioning two codes yields two findings; a prefix alone, a format string and a
    // Line definition holding only its number yield none.
    const Case cases[] = {
        {R"(inline constexpr std::string_view kNoAppsCode = "I-COR000005";)", 1},
        {R"(raise(format("%@[%@] Could not", {service, "I-INS008000"}));)", 1},
        {"// Logs I-REA902006 and I-NET900003.", 2},
        {R"(inline constexpr std::string_view kCodePrefix = "I-COR";)", 0},
        {R"(formatMessage("I-ACS%06ld", {code});)", 0},
        {R"(inline constexpr Line kNoApps{5, LMULoggerLevelError, "No app has been configured yet."};)", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(spelledCodes(c.source, "f").size(), c.found) << c.source;
    }
}

}  // namespace
