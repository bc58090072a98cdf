/*
 * Checks the installations error helpers: each factory's domain, code, failure reason and wrapped
 * error; the HTTP error's kept response and body; its round trip through an archived value and an
 * XML plist; and the predicates that tell server errors and not-found errors apart. A table of
 * cases drives the factory checks, and each case builds its error through a function so that
 * failures show under that row's SCOPED_TRACE name. Several tests compare against the same 503
 * error from serviceUnavailable(), so their expected texts depend on its URL and its one-byte
 * body.
 */
#include "InstallationsTestSupport.h"
#include "kit/installations/InstallationsErrors.h"

#include <gtest/gtest.h>

#include <functional>

namespace kit::installations {
namespace {

using Util = HLOInstallationsErrorUtil;

// Adds no members of its own; every test below builds the errors it checks.
class InstallationsErrorsTest : public kit::testing::KitTest {};

// A foreign-domain error used as a wrapped cause; rows that expect it underneath compare only its
// domain and code, not the pointer.
const platform::Error kOffline("NSURLErrorDomain", -1009, "The Internet connection appears to be offline.");

// The shared 503 answer with a single-byte body 'x', which is why the expected reason in the table
// ends with "Response body: x".
HLOInstallationsHTTPError serviceUnavailable() {
    return Util::APIErrorWithHTTPResponse(
        {"http://127.0.0.1/v1/projects/demo/installations", 503, {{"Content-Type", "text/plain"}}}, {'x'});
}

TEST_F(InstallationsErrorsTest, EveryFactoryHasItsCodeAndReason) {
    // One row per factory: the expected code, the full failure reason, and the error expected
    // underneath, or null when nothing should be wrapped.
    struct Case {
        const char* name;
        std::function<platform::Error()> make;
        int code;
        std::string reason;
        const platform::Error* underlying;
    };
    // Codes in the table are 0 for most factories, 1 for keychain errors, and 2 for network and
    // backoff errors. The last two rows show installationsErrorWithCode writing "Underlying error:
    // " followed by the wrapped error's text, or "(null)" when there is none.
    const std::vector<Case> cases = {
        {"archiver exception",
         [] {
             return Util::keyedArchiverErrorWithException("NSInvalidArchiveOperationException", "bad class",
                                                          std::nullopt);
         },
         0,
         "NSKeyedArchiver exception with name: NSInvalidArchiveOperationException, reason: bad class, userInfo: (null)",
         nullptr},
        {"archiver error", [] { return Util::keyedArchiverErrorWithError(kOffline); }, 0, "NSKeyedArchiver error.",
         &kOffline},
        {"keychain", [] { return Util::keychainErrorWithFunction("SecItemAdd", -34018); }, 1, "SecItemAdd (-34018)",
         nullptr},
        {"not found", [] { return Util::installationItemNotFoundForAppID("X", "Y"); }, 0,
         "Installation for appID X appName Y not found", nullptr},
        {"corrupted token", [] { return Util::corruptedIIDTokenData(); }, 0,
         "IID token data stored in Keychain is corrupted or in an incompatible format.", nullptr},
        {"JSON", [] { return Util::JSONSerializationError(kOffline); }, 0, "Failed to serialize JSON data.", nullptr},
        {"missing field", [] { return Util::FIDRegistrationErrorWithResponseMissingField("refreshToken"); }, 0,
         "A required response field with name refreshToken is missing", nullptr},
        {"network", [] { return Util::networkErrorWithError(kOffline); }, 2, "Network connection error.", &kOffline},
        {"backoff", [] { return Util::backoffIntervalWaitError(); }, 2, "Too many server requests.", nullptr},
        {"API", [] { return platform::Error(serviceUnavailable()); }, 0,
         "The server responded with an error: \n - URL: http://127.0.0.1/v1/projects/demo/installations \n - HTTP "
         "status code: 503 \n - Response body: x",
         nullptr},
        {"no reason, no underlying error",
         [] { return Util::installationsErrorWithCode(HLOInstallationsErrorCode::unknown, std::nullopt, nullptr); }, 0,
         "Underlying error: (null)", nullptr},
        {"no reason",
         [] { return Util::installationsErrorWithCode(HLOInstallationsErrorCode::keychain, std::nullopt, &kOffline); },
         1, "Underlying error: The Internet connection appears to be offline.", &kOffline},
    };
    // The assertions are shared by every row, so SCOPED_TRACE is what names the failing case in
    // the output.
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        // The factory runs only here, inside its row's trace.
        const platform::Error error = test.make();
        // Every factory uses the same domain, whatever the domain of the error it wraps.
        EXPECT_EQ(error.domain(), "com.halo.installations");
        EXPECT_EQ(error.code(), test.code);
        EXPECT_EQ(error.failureReason(), test.reason);
        if (test.underlying == nullptr) {
            EXPECT_EQ(error.underlyingError(), nullptr);
        } else {
            // ASSERT ends the test here rather than dereference a null underlying error on the
            // next lines.
            ASSERT_NE(error.underlyingError(), nullptr);
            EXPECT_EQ(error.underlyingError()->domain(), test.underlying->domain());
            EXPECT_EQ(error.underlyingError()->code(), test.underlying->code());
        }
    }
}

// The HTTP error keeps the status, the headers and the raw body bytes exactly as they were passed
// in.
TEST_F(InstallationsErrorsTest, HTTPErrorKeepsTheAnswer) {
    const auto error = serviceUnavailable();
    EXPECT_EQ(error.HTTPResponse().statusCode, 503);
    EXPECT_EQ(error.HTTPResponse().headers.at("Content-Type"), "text/plain");
    EXPECT_EQ(error.data(), std::vector<std::uint8_t>{'x'});

    // A body that is not UTF-8 has no text.
    const auto binary = Util::APIErrorWithHTTPResponse({"http://127.0.0.1/", 500, {}}, {0xff, 0xfe});
    // The bytes 0xff 0xfe are not valid UTF-8, so the body appears as "(null)" in the reason
    // instead of as text.
    EXPECT_EQ(binary.failureReason(),
              "The server responded with an error: \n - URL: http://127.0.0.1/ \n - HTTP status code: 500 \n - "
              "Response body: (null)");
}

// The archive is a dictionary with an HTTPResponse entry and the body under "data". Written out as
// an XML plist and parsed back, it must decode to an equal error, and a plain copy must match as
// well.
TEST_F(InstallationsErrorsTest, AnHTTPErrorReadsBackFromItsArchiveAndCopies) {
    const auto error = serviceUnavailable();
    const auto archive = error.archivedValue();
    ASSERT_TRUE(archive.asDictionary());
    EXPECT_EQ(archive.asDictionary()->count("HTTPResponse"), 1U);
    EXPECT_EQ(archive.asDictionary()->at("data"), platform::Value(platform::Value::Data{'x'}));

    // Through the bytes a keychain item or settings file would hold.
    const auto stored = platform::Value::fromPlist(archive.toXmlPlist());
    // An empty optional here would mean the XML did not parse back.
    ASSERT_TRUE(stored);
    // The decoded error and a copy of the original go through the same checks; code 0 and
    // isAPIError(503) show that the type and the status survive.
    for (const auto& decoded : {HLOInstallationsHTTPError::fromArchivedValue(*stored), std::optional(error)}) {
        ASSERT_TRUE(decoded);
        const HLOInstallationsHTTPError copy = *decoded;
        EXPECT_EQ(copy.HTTPResponse(), error.HTTPResponse());
        EXPECT_EQ(copy.data(), error.data());
        EXPECT_EQ(copy.failureReason(), error.failureReason());
        EXPECT_EQ(copy.code(), 0);
        EXPECT_TRUE(Util::isAPIError(copy, 503));
    }

    // Removing HTTPResponse, or archiving a value that is not a dictionary at all, makes
    // fromArchivedValue return empty rather than an error without an answer.
    auto withoutResponse = *archive.asDictionary();
    withoutResponse.erase("HTTPResponse");
    EXPECT_FALSE(HLOInstallationsHTTPError::fromArchivedValue(platform::Value(withoutResponse)));
    EXPECT_FALSE(HLOInstallationsHTTPError::fromArchivedValue(platform::Value("HTTPResponse")));
}

// isAPIError accepts only the exact status of an HTTP error; near neighbours such as 500 or 504
// fail.
TEST_F(InstallationsErrorsTest, APIErrorHoldsForItsStatusOnly) {
    const auto error = serviceUnavailable();
    EXPECT_TRUE(Util::isAPIError(error, 503));
    for (const long status : {0L, 200L, 404L, 500L, 504L}) {
        EXPECT_FALSE(Util::isAPIError(error, status)) << status;
    }
    // The same code and domain without the answer is no server error.
    EXPECT_FALSE(Util::isAPIError(platform::Error("com.halo.installations", 0, "x"), 503));
    // A plain error from another domain whose code equals the status does not count either.
    EXPECT_FALSE(Util::isAPIError(platform::Error("HTTP", 503, "x"), 503));

    // Through a rejected promise the error keeps its type.
    const auto promise = Util::rejectedPromiseWithError(std::make_shared<const HLOInstallationsHTTPError>(error));
    ASSERT_TRUE(promise.isRejected());
    EXPECT_TRUE(Util::isAPIError(*promise.error(), 503));
}

// publicDomainErrorWithError returns the same pointer for errors already in the installations
// domain, HTTP errors included, and wraps any other error in a code-0 error whose reason quotes
// the wrapped text.
TEST_F(InstallationsErrorsTest, PublicDomainErrorKeepsOursAndWrapsOthers) {
    const promises::ErrorPointer ours =
        std::make_shared<const platform::Error>(Util::installationItemNotFoundForAppID("X", "Y"));
    // Compared by pointer: the very shared object comes back, not a copy.
    EXPECT_EQ(Util::publicDomainErrorWithError(ours), ours);
    const promises::ErrorPointer http = std::make_shared<const HLOInstallationsHTTPError>(serviceUnavailable());
    EXPECT_EQ(Util::publicDomainErrorWithError(http), http);

    const promises::ErrorPointer offline = std::make_shared<const platform::Error>(kOffline);
    const auto wrapped = Util::publicDomainErrorWithError(offline);
    // A foreign error comes back as a new object, not the one passed in.
    ASSERT_NE(wrapped, offline);
    EXPECT_EQ(wrapped->domain(), "com.halo.installations");
    EXPECT_EQ(wrapped->code(), 0);
    EXPECT_EQ(wrapped->failureReason(), "Underlying error: The Internet connection appears to be offline.");
    ASSERT_NE(wrapped->underlyingError(), nullptr);
    EXPECT_EQ(wrapped->underlyingError()->domain(), "NSURLErrorDomain");
    EXPECT_EQ(wrapped->underlyingError()->code(), -1009);
}

// The rejected promise's error is compared by identity with the pointer passed in.
TEST_F(InstallationsErrorsTest, RejectedPromiseCarriesTheSameErrorObject) {
    const promises::ErrorPointer error = std::make_shared<const platform::Error>(Util::backoffIntervalWaitError());
    const auto promise = Util::rejectedPromiseWithError<std::string>(error);
    EXPECT_TRUE(promise.isRejected());
    EXPECT_EQ(promise.error(), error);
}

// isInstallationItemNotFoundError needs the installations domain as well as the not-found form.
// The same text in another domain, whether in the message or in the failure reason, is not enough.
TEST_F(InstallationsErrorsTest, NotFoundIsToldApartFromOtherErrors) {
    struct Case {
        platform::Error error;
        bool notFound;
    };
    const std::vector<Case> cases = {
        {Util::installationItemNotFoundForAppID("1:2:ios:3", "__HLOAPP_DEFAULT"), true},
        {Util::installationItemNotFoundForAppID("", ""), true},
        {Util::corruptedIIDTokenData(), false},
        {Util::keychainErrorWithFunction("SecItemCopyMatching", 5), false},
        {platform::Error("NSCocoaErrorDomain", 4864, "Installation for appID X appName Y not found"), false},
        {platform::Error("com.lmu.keychain.ErrorDomain", 0, "x")
             .withFailureReason("Installation for appID X appName Y not found"),
         false},
    };
    for (const auto& test : cases) {
        EXPECT_EQ(Util::isInstallationItemNotFoundError(test.error), test.notFound) << test.error.failureReason();
    }
}

}  // namespace
}  // namespace kit::installations
