/*
 * Tests LMUUserDefaults against the platform::UserDefaults suite it stores into. The tests call
 * its setters and getters, then check two things: the lines that drainLog or drainLines collected
 * from the logger, and what the suite's file holds. Refused input must leave one logged line and
 * no change to the suite. Refused input here means an empty key, a value a property list cannot
 * hold, or a settings folder that cannot be written. Accepted values must read back through a
 * second instance on the same suite name and through the external plistutil tool.
 */
#include "KitTestSupport.h"
#include "Process.h"
#include "TestSupport.h"
#include "kit/core/MainBundle.h"
#include "kit/core/UserDefaults.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

namespace kit {
namespace {

using platform::Value;
using platform::testing::readFile;
using platform::testing::runCommand;
using platform::testing::shellQuote;
using ::testing::ElementsAre;
using testing::KitTest;

// Adds to KitTest only a constructor that makes sure the logger is set up before a test body runs
// and logs.
class UserDefaultsTest : public KitTest {
protected:
    UserDefaultsTest() { HLOLoggerEnsureSetUp(); }
};

// Both the getter and the setter must refuse the empty key, each with its own log line in call
// order, and the suite must hold nothing afterwards.
TEST_F(UserDefaultsTest, AnEmptyKeyIsRefusedWithAWarning) {
    LMUUserDefaults defaults("kit.tests");
    EXPECT_EQ(defaults.objectForKey(""), std::nullopt);
    defaults.setObject(Value("value"), "");
    const auto entries = drainLog();
    ASSERT_EQ(entries.size(), 2U);
    EXPECT_EQ(entries[0].line,
              "11.9.0 - <LumenUtilities>[I-LMU000001] Cannot get object for invalid user default key.");
    EXPECT_EQ(entries[0].subsystem, "com.lumen.utilities.logger");
    EXPECT_EQ(entries[0].category, "<LumenUtilities>");
    EXPECT_EQ(entries[0].type, platform::LogType::notice);
    // The set refusal carries a different tag and code from the get refusal, so the two lines come
    // from two separate log calls.
    EXPECT_EQ(entries[1].line,
              "11.9.0 - [LumenUtilities/UserDefaults][I-LMU000002] Cannot set object for invalid user default key.");
    // Reading through platform::UserDefaults directly shows that the refused write left no key at
    // all in the suite.
    EXPECT_TRUE(platform::UserDefaults("kit.tests").dictionaryRepresentation().empty());
}

TEST_F(UserDefaultsTest, ValuesAPlistCannotHoldAreRefusedAndTheSuiteStaysAsItWas) {
    LMUUserDefaults defaults("kit.tests");
    // A valid value is stored first so the file exists, and each later refusal can be compared
    // byte for byte with it.
    defaults.setObject(Value("kept"), "key");
    const auto file = platform::UserDefaults("kit.tests").filePath();
    const std::string before = readFile(file);
    // An empty file here would make the byte comparison in the loop prove nothing.
    ASSERT_FALSE(before.empty());
    // 1 January 1800, taken as a duration since the Unix epoch, so it is negative; the row using
    // it names it a date outside the file's range.
    const Value::Date farPast = Value::Date(std::chrono::sys_days(std::chrono::year(1800) / 1 / 1).time_since_epoch());
    const struct {
        const char* name;
        Value value;
    } rows[] = {
        {"a null in an array", Value(Value::Array{Value(1), Value()})},
        {"a null in a dictionary", Value(Value::Dictionary{{"a", Value(1)}, {"b", Value()}})},
        {"a null deep down", Value(Value::Array{Value(Value::Dictionary{{"x", Value(Value::Array{Value()})}})})},
        {"a date outside the file's range", Value(Value::Array{Value(farPast)})},
        {"text with a NUL", Value(Value::Dictionary{{"a", Value(std::string("a\0b", 3))}})},
        {"a key with a NUL", Value(Value::Dictionary{{std::string("a\0b", 3), Value(1)}})},
    };
    // Each row hides its problem inside a container or a string: a null at some depth, a far-past
    // date, or a NUL byte in a text value or in a dictionary key.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        defaults.setObject(row.value, "key");
        const auto lines = drainLines();
        // Exactly one refusal line per attempt, and neither the file on disk nor the value already
        // stored under "key" changes.
        ASSERT_EQ(lines.size(), 1U);
        EXPECT_THAT(lines[0], ::testing::StartsWith("11.9.0 - [LumenUtilities/UserDefaults][I-LMU000003] Cannot set "
                                                    "invalid object to user defaults. Must be a string, number, "
                                                    "array, dictionary, date, or data. Value: "));
        EXPECT_EQ(readFile(file), before);
        EXPECT_EQ(defaults.objectForKey("key"), Value("kept"));
    }
}

// A number stored as text reads as the number it begins with, in the
// file's "." grammar whatever the C library's locale (the window's toolkit
// sets the user's: a decimal comma for a German user).
TEST_F(UserDefaultsTest, NumbersInTextKeepTheirFractionWhateverTheCLocale) {
    // Switches the C library to a decimal-comma locale for this test's scope only; set() reports
    // whether that locale exists on this machine.
    const platform::testing::ScopedDecimalCommaLocale decimalComma;
    if (!decimalComma.set()) {
        GTEST_SKIP() << "the de_DE.UTF-8 C locale is not installed";
    }
    LMUUserDefaults defaults("kit.tests");
    const struct {
        const char* text;
        double value;
    } rows[] = {{"1.5", 1.5}, {" -2.25 apples", -2.25}, {"1.5e-05", 1.5e-05}, {"none", 0.0}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        defaults.setObject(Value(row.text), "number");
        EXPECT_EQ(defaults.doubleForKey("number"), row.value);
    }
}

TEST_F(UserDefaultsTest, PlistValuesAreStoredForOtherReaders) {
    LMUUserDefaults defaults("kit.tests");
    const Value nested(Value::Dictionary{{"list", Value(Value::Array{Value(1), Value("two"), Value(3.5)})},
                                         {"data", Value(Value::Data{1, 2, 3})},
                                         {"flag", Value(false)}});
    defaults.setObject(nested, "nested");
    defaults.setInteger(42, "integer");
    defaults.setFloat(1.5F, "float");
    defaults.setDouble(2.25, "double");
    defaults.setBool(true, "bool");
    defaults.setObject(Value("text"), "string");
    EXPECT_TRUE(drainLines().empty());

    // A second instance on the same suite name, so every read below goes through what the first
    // instance stored.
    LMUUserDefaults again("kit.tests");
    EXPECT_EQ(again.objectForKey("nested"), nested);
    EXPECT_EQ(again.integerForKey("integer"), 42);
    EXPECT_FLOAT_EQ(again.floatForKey("float"), 1.5F);
    EXPECT_DOUBLE_EQ(again.doubleForKey("double"), 2.25);
    EXPECT_TRUE(again.boolForKey("bool"));
    EXPECT_EQ(again.stringForKey("string"), "text");
    // A typed getter does not convert across types: "nested" holds a dictionary, so arrayForKey
    // answers nullopt while dictionaryForKey returns it.
    EXPECT_EQ(again.arrayForKey("nested"), std::nullopt);
    EXPECT_EQ(again.dictionaryForKey("nested"), *nested.asDictionary());
    // A missing key reads as 0 and false from the scalar getters rather than failing.
    EXPECT_EQ(again.integerForKey("missing"), 0);
    EXPECT_FALSE(again.boolForKey("missing"));

    // plistutil must parse the suite file and show the nested array's string in XML form, so the
    // file is a property list that other readers can open.
    const auto read =
        runCommand("plistutil -i " + shellQuote(platform::UserDefaults("kit.tests").filePath().string()) + " -f xml");
    EXPECT_EQ(read.exitCode, 0);
    EXPECT_NE(read.output.find("<string>two</string>"), std::string::npos) << read.output;

    // Three ways to remove a key: a nullopt object, removeObjectForKey, and a null Value. The
    // second instance sees all three keys gone, so the two instances share the stored state.
    defaults.setObject(std::nullopt, "string");
    defaults.removeObjectForKey("integer");
    defaults.setObject(Value(), "double");
    EXPECT_EQ(again.objectForKey("string"), std::nullopt);
    EXPECT_EQ(again.objectForKey("integer"), std::nullopt);
    EXPECT_EQ(again.objectForKey("double"), std::nullopt);
}

// The no-argument constructor, an empty suite name, standardUserDefaults and kit::standardDefaults
// all reach one suite, while a named suite is kept apart from it.
TEST_F(UserDefaultsTest, NoSuiteNameMeansTheStandardSuite) {
    LMUUserDefaults::standardUserDefaults().setObject(Value("shared"), "key");
    EXPECT_EQ(LMUUserDefaults().objectForKey("key"), Value("shared"));
    EXPECT_EQ(LMUUserDefaults(std::string()).objectForKey("key"), Value("shared"));
    EXPECT_EQ(kit::standardDefaults().object("key"), Value("shared"));
    EXPECT_EQ(LMUUserDefaults("other").objectForKey("key"), std::nullopt);
}

TEST_F(UserDefaultsTest, AFailedWriteIsLoggedNotThrown) {
    // The settings folder's place is taken by a file, so no suite can be written.
    platform::testing::writeFile(root() / "config", "not a folder");
    LMUUserDefaults defaults("kit.tests");
    // Saving fails because the folder cannot be created, yet setObject must not throw; the failure
    // shows up only as one log line.
    EXPECT_NO_THROW(defaults.setObject(Value("value"), "key"));
    const auto lines = drainLines();
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_THAT(lines[0], ::testing::StartsWith("11.9.0 - [LumenUtilities/UserDefaults][I-LMU000004] Cannot save "
                                                "user defaults. Error: "));
}

}  // namespace
}  // namespace kit
