/*
 * Provides the installations service. A static accessor finds the instance in an app's component
 * container, and the component registration has that container build one instance per app and
 * cache it. The constructors check the app's options and the class registry before they keep the
 * ID controller. Each instance operation asks the controller for a promise and turns the outcome
 * into a completion that runs on the promise library's default queue, with errors mapped into the
 * public installations domain. Configuration problems throw ProgrammerError instead of being
 * returned, so a misconfigured app fails when the instance is built.
 */
#include "kit/installations/HLOInstallations.h"

#include "InstallationsLines.h"

#include "kit/core/HLOApp.h"
#include "kit/installations/InstallationsErrors.h"
#include "kit/installations/InstallationsTexts.h"

#include "platform/MessageFormat.h"
#include "platform/ProgrammerError.h"
#include "kit/core/ClassRegistry.h"

#include <unicode/uchar.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <memory>

namespace kit::installations {

using promises::PromiseClass;

namespace {

// Every configuration failure in this file ends here, as a ProgrammerError under the installations
// exception name that carries `reason`.
[[noreturn]] void raise(std::string reason) {
    throw platform::ProgrammerError(std::string(kInstallationsExceptionName), reason);
}

// Comma-joins the parts, so {"a", "b"} gives "a, b" and an empty list gives "".
std::string joined(const std::vector<std::string>& parts) {
    std::string text;
    for (const auto& part : parts) {
        text += text.empty() ? "" : ", ";
        text += part;
    }
    return text;
}

// The reason raised for options that can't be used: the service and the
// code, then the line's text filled with what was found.
std::string invalidOptionsReason(const log_lines::Line& line, const std::string& findings) {
    // The reason is the service name, then "[" with the code that LMULineCode builds from the
    // prefix and the line's code, then "] ", then the line text with its first placeholder
    // replaced by `findings`.
    return std::string(installations_lines::kService) + "[" + LMULineCode(installations_lines::kCodePrefix, line.code) +
           "] " + platform::formatMessage(line.text, {findings});
}

// The class object the component registry reads the components from.
class HLOInstallationsLibrary final : public HLOLibrary {
public:
    // Returns the same list as the static componentsToRegister, so the registry and the class
    // never disagree.
    std::vector<HLOComponent> componentsToRegister() const override { return HLOInstallations::componentsToRegister(); }
};

}  // namespace

// --- Class operations

std::shared_ptr<HLOInstallations> HLOInstallations::installations() {
    // defaultApp is asked for only after isDefaultAppConfigured says an app exists. With no app,
    // this throws instead of returning null.
    const auto app = HLOApp::isDefaultAppConfigured() ? HLOApp::defaultApp() : nullptr;
    if (!app) {
        raise(std::string(kNoDefaultAppReason));
    }
    return installationsWithApp(*app);
}

std::shared_ptr<HLOInstallations> HLOInstallations::installationsWithApp(HLOApp& app) {
    // The cast gives null if the object the container holds for the provider protocol is not an
    // HLOInstallations.
    return std::dynamic_pointer_cast<HLOInstallations>(app.container().instanceFor<HLOInstallationsInstanceProvider>());
}

std::vector<HLOComponent> HLOInstallations::componentsToRegister() {
    return {HLOComponent::componentWithProtocol(
        HLOProtocol::of<HLOInstallationsInstanceProvider>(), HLOInstantiationTimingAlwaysEager,
        [](HLOComponentContainer& container, bool& isCacheable) -> std::shared_ptr<HLOObject> {
            const auto app = container.app();
            // With no app, the factory returns null and leaves isCacheable as it was. Only a built
            // instance is marked cacheable.
            if (!app) {
                return nullptr;
            }
            isCacheable = true;
            return std::make_shared<HLOInstallations>(*app);
        })};
}

// The library object is registered under the class name so the registry can look it up by that
// name. After that, the library is listed with the app as an internal one.
void HLOInstallations::registerLibrary() {
    kit::classRegistry().registerClass<HLOLibrary>(std::string(kInstallationsClassName),
                                                   std::make_shared<HLOInstallationsLibrary>());
    HLOApp::registerInternalLibrary(kInstallationsClassName, kInstallationsLibraryName);
}

// --- Creation

HLOInstallations::HLOInstallations(const HLOApp& app)
    : HLOInstallations(app.options(), app.name(), HLOInstallationsIDController::controllerWithApp(app), false) {}

// Options and registry are checked before the controller, so a bad option is reported even when
// the controller is also null.
HLOInstallations::HLOInstallations(const HLOOptions& appOptions, std::string appName,
                                   std::shared_ptr<HLOInstallationsIDController> installationsIDController,
                                   bool prefetchAuthToken)
    : appOptions_(appOptions), appName_(std::move(appName)) {
    validateAppOptions(appOptions_, appName_);
    assertCompatibleIIDVersion();
    if (!installationsIDController) {
        throw platform::ProgrammerError(std::string(kInvalidArgumentException), std::string(kNilControllerReason));
    }
    installationsIDController_ = std::move(installationsIDController);
    if (prefetchAuthToken) {
        // The token fetched here is discarded; only the request to the controller matters.
        authTokenWithCompletion([](const auto&, const auto&) {});
    }
}

// Every missing value is collected before raising, so one exception names all of them at once.
void HLOInstallations::validateAppOptions(const HLOOptions& appOptions, std::string_view appName) {
    std::vector<std::string> missing;
    // An option that is absent and an option that is the empty string count the same.
    const auto isEmpty = [](const std::optional<std::string>& value) { return !value || value->empty(); };
    if (appName.empty()) {
        missing.emplace_back(kOptionAppName);
    }
    if (isEmpty(appOptions.APIKey())) {
        missing.emplace_back(kOptionAPIKey);
    }
    if (isEmpty(appOptions.lumenAppID())) {
        missing.emplace_back(kOptionAppID);
    }
    if (isEmpty(appOptions.projectID())) {
        missing.emplace_back(kOptionProjectID);
    }
    if (!missing.empty()) {
        raise(invalidOptionsReason(installations_lines::kMissingOptions, joined(missing)));
    }
    // This is reached only when the key is present and non-empty, which makes the dereference
    // valid.
    validateAPIKey(*appOptions.APIKey());
}

// Works like validateAppOptions: the length, first-character and character findings are all
// gathered and raised together.
void HLOInstallations::validateAPIKey(std::string_view APIKey) {
    // Counted and classed as the platform's strings are: UTF-16 units, and
    // letters, marks and numbers of any script.
    std::size_t length = 0;
    bool onlyAllowed = true;
    std::int32_t offset = 0;
    const auto size = static_cast<std::int32_t>(APIKey.size());
    while (offset < size) {
        UChar32 character = 0;
        // U8_NEXT moves `offset` past one code point, or yields a negative value for a malformed
        // byte sequence.
        U8_NEXT(reinterpret_cast<const std::uint8_t*>(APIKey.data()), offset, size, character);
        if (character < 0) {
            onlyAllowed = false;
            // A malformed sequence counts as one unit and fails the character check, but scanning
            // goes on to the end.
            ++length;
            continue;
        }
        // For example, "A-é" is four bytes but has length 3, because é is one UTF-16 unit. A
        // character beyond the basic plane adds 2.
        length += U16_LENGTH(character);
        const bool alphanumeric = (U_GET_GC_MASK(character) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
        // Hyphen and underscore are the only characters outside letters, marks and numbers that
        // are accepted.
        if (!alphanumeric && character != '-' && character != '_') {
            onlyAllowed = false;
        }
    }
    std::vector<std::string> findings;
    if (length != kAPIKeyLength) {
        findings.push_back(platform::formatMessage(kAPIKeyLengthFormat, {kAPIKeyLength}));
    }
    // Only the first byte is tested, so an empty key always fails this check.
    if (!APIKey.starts_with('A')) {
        findings.emplace_back(kAPIKeyFirstCharacter);
    }
    if (!onlyAllowed) {
        findings.emplace_back(kAPIKeyCharacters);
    }
    if (!findings.empty()) {
        raise(invalidOptionsReason(installations_lines::kInvalidAPIKey, joined(findings)));
    }
}

// Throws only when the legacy instance-ID class is registered and is not an HLOInstanceIDUsingINS.
// If the class is not registered at all, that is accepted.
void HLOInstallations::assertCompatibleIIDVersion() {
    auto& registry = kit::classRegistry();
    if (registry.contains(kLegacyInstanceIDClassName) &&
        registry.lookup<HLOInstanceIDUsingINS>(kLegacyInstanceIDClassName) == nullptr) {
        raise(std::string(kIncompatibleInstanceIDReason));
    }
}

// --- Instance operations

// The observers take the error they are handed, never the promise itself: a
// promise that holds an observer holding it is never freed if it never
// settles (work stopped at quit). The error is the very object the promise
// holds.
void HLOInstallations::installationIDWithCompletion(IDCompletion completion) {
    const auto promise = installationsIDController_->getInstallationItem();
    promise.observeErrorPointerOnQueue(
        PromiseClass::defaultDispatchQueue(),
        [completion](const HLOInstallationsItem& installation) {
            completion(installation.haloInstallationID, nullptr);
        },
        [completion](const promises::ErrorPointer& error) {
            // On failure the ID is empty, and any error outside the installations domain arrives
            // wrapped as an unknown installations error.
            completion(std::nullopt, HLOInstallationsErrorUtil::publicDomainErrorWithError(error));
        });
}

void HLOInstallations::authTokenWithCompletion(AuthTokenCompletion completion) {
    authTokenForcingRefresh(false, std::move(completion));
}

void HLOInstallations::authTokenForcingRefresh(bool forceRefresh, AuthTokenCompletion completion) {
    const auto promise = installationsIDController_->getAuthTokenForcingRefresh(forceRefresh);
    promise.observeErrorPointerOnQueue(
        PromiseClass::defaultDispatchQueue(),
        [completion](const HLOInstallationsItem& installation) {
            // A token with no expiration date is reported with a default-constructed date.
            completion(HLOInstallationsAuthTokenResult(
                           installation.authToken.token,
                           installation.authToken.expirationDate.value_or(platform::Value::Date{})),
                       nullptr);
        },
        [completion](const promises::ErrorPointer& error) {
            completion(std::nullopt, HLOInstallationsErrorUtil::publicDomainErrorWithError(error));
        });
}

void HLOInstallations::deleteWithCompletion(DeleteCompletion completion) {
    const auto promise = installationsIDController_->deleteInstallation();
    promise.observeErrorPointerOnQueue(
        PromiseClass::defaultDispatchQueue(), [completion](const promises::Null&) { completion(nullptr); },
        [completion](const promises::ErrorPointer& error) {
            // Success calls the completion with null; failure passes the mapped error.
            completion(HLOInstallationsErrorUtil::publicDomainErrorWithError(error));
        });
}

}  // namespace kit::installations
