/*
 * Gets, registers, refreshes and deletes the installation item of one app. Each public operation
 * runs through a single-operation promise cache, so callers that arrive while one is pending share
 * its promise. The caches' factories hold the controller weakly and reject with a controller-gone
 * error once it is released. Getting reads the store and, when nothing usable is there, migrates
 * the legacy IID (default app only) or generates a FID, saves it and posts the FID-change
 * notification. Token requests chain get, register-if-needed and refresh, and each server call is
 * gated by the backoff controller and reported back to it.
 */
#include "kit/installations/InstallationsIDController.h"

#include "InstallationsLines.h"

#include "kit/core/HLOApp.h"
#include "kit/core/KeychainStorage.h"
#include "kit/core/Logger.h"
#include "kit/installations/InstallationsErrors.h"
#include "kit/installations/InstallationsTexts.h"

#include "platform/concurrency/NotificationCenter.h"

#include <chrono>

namespace kit::installations {

using promises::ErrorPointer;
using promises::Null;
using promises::PRMPromise;
using promises::Resolution;
using Item = HLOInstallationsItem;
using Status = HLOInstallationsRegistrationStatus;

namespace {

// A token is refreshed when it has less than an hour left.
constexpr std::chrono::seconds kTokenRefreshMargin{3600};

// Promise rejections carry errors as shared pointers to const, so each error built here is moved
// into one.
ErrorPointer pointerTo(platform::Error error) { return std::make_shared<const platform::Error>(std::move(error)); }

// What a step of a released controller's operation settles with.
ErrorPointer controllerGone() {
    // Rejecting with this instead of touching a released controller lets pending callers settle;
    // the error code is unknown and the reason is the fixed gone text.
    return pointerTo(HLOInstallationsErrorUtil::installationsErrorWithCode(
        HLOInstallationsErrorCode::unknown, std::string(kControllerGoneReason), nullptr));
}

// What a stored item may be replaced for: nothing there, or nothing that
// reads as an installation. Any other failure is the storage's, and the
// item it could not read may well be intact.
bool replacesStoredItem(const platform::Error& error) {
    // The coder-read-corrupt code in the Cocoa domain is what
    // HLOInstallationsStoredItem::fromArchivedValue reports for a stored value that is not a
    // dictionary.
    return HLOInstallationsErrorUtil::isInstallationItemNotFoundError(error) ||
           (error.domain() == kCocoaErrorDomain && error.code() == kCoderReadCorruptError);
}

// Gives 0 for a null pointer or for any error that is not an HTTP error, such as a transport
// failure, since dynamic_cast yields null in both cases; callers read 0 as no response at all.
long HTTPStatusOf(const platform::Error* error) {
    const auto* HTTPError = dynamic_cast<const HLOInstallationsHTTPError*>(error);
    return HTTPError != nullptr ? HTTPError->HTTPResponse().statusCode : 0;
}

}  // namespace

// Builds the default parts from the app's options: an absent app ID, API key, project ID or sender
// ID each becomes an empty string, and the keychain service name is derived from the app ID.
std::shared_ptr<HLOInstallationsIDController> HLOInstallationsIDController::controllerWithApp(const HLOApp& app) {
    const HLOOptions options = app.options();
    const std::string appID = options.lumenAppID().value_or("");
    Parts parts;
    auto keychain = std::make_shared<LMUKeychainStorage>(HLOInstallationsStore::keychainServiceWithAppID(appID));
    parts.installationsStore = std::make_shared<HLOInstallationsStore>(std::move(keychain), options.appGroupID());
    parts.APIService = std::make_shared<HLOInstallationsAPIService>(
        options.APIKey().value_or(""), options.projectID().value_or(""), app.heartbeatLogger());
    parts.IIDStore = std::make_shared<HLOInstallationsIIDStore>();
    parts.IIDTokenStore = std::make_shared<HLOInstallationsIIDTokenStore>(options.LCMSenderID().value_or(""));
    parts.backoffController = std::make_shared<HLOInstallationsBackoffController>();
    return controllerWithParts(appID, app.name(), std::move(parts));
}

// The shared_ptr exists before the caches are set, so the factories can capture a weak pointer to
// it. The caches are owned by the controller, so a strong capture here would form a cycle; with
// the weak one, operations on a released controller reject with controllerGone.
std::shared_ptr<HLOInstallationsIDController> HLOInstallationsIDController::controllerWithParts(std::string lumenAppID,
                                                                                                std::string appName,
                                                                                                Parts parts) {
    std::shared_ptr<HLOInstallationsIDController> controller(
        new HLOInstallationsIDController(std::move(lumenAppID), std::move(appName), std::move(parts)));
    const std::weak_ptr<HLOInstallationsIDController> weak = controller;
    controller->getInstallationPromiseCache_ =
        std::make_unique<HLOInstallationsSingleOperationPromiseCache<Item>>([weak] {
            const auto self = weak.lock();
            return self ? self->createGetInstallationItemPromise()
                        : HLOInstallationsErrorUtil::rejectedPromiseWithError<Item>(controllerGone());
        });
    // The plain token operation passes true as the second argument, allowing one start-over with a
    // new installation when the server no longer knows the current one.
    controller->authTokenPromiseCache_ = std::make_unique<HLOInstallationsSingleOperationPromiseCache<Item>>([weak] {
        const auto self = weak.lock();
        return self ? self->installationWithValidAuthTokenForcingRefresh(false, true)
                    : HLOInstallationsErrorUtil::rejectedPromiseWithError<Item>(controllerGone());
    });
    controller->authTokenForcingRefreshPromiseCache_ =
        std::make_unique<HLOInstallationsSingleOperationPromiseCache<Item>>([weak] {
            const auto self = weak.lock();
            return self ? self->installationWithValidAuthTokenForcingRefresh(true, true)
                        : HLOInstallationsErrorUtil::rejectedPromiseWithError<Item>(controllerGone());
        });
    controller->deleteInstallationPromiseCache_ =
        std::make_unique<HLOInstallationsSingleOperationPromiseCache<Null>>([weak] {
            const auto self = weak.lock();
            return self ? self->createDeleteInstallationPromise()
                        : HLOInstallationsErrorUtil::rejectedPromiseWithError<Null>(controllerGone());
        });
    return controller;
}

// The promise caches are left empty here and set only by controllerWithParts; every operation
// dereferences them, and the steps use shared_from_this and weak_from_this, so a controller must
// be built through that factory.
HLOInstallationsIDController::HLOInstallationsIDController(std::string lumenAppID, std::string appName, Parts parts)
    : appID_(std::move(lumenAppID)), appName_(std::move(appName)), parts_(std::move(parts)) {}

// Only the default app, chosen by name, migrates the legacy IID and its default token, and deletes
// the IID on local deletion.
bool HLOInstallationsIDController::isDefaultApp() const { return appName_ == kDefaultAppName; }

// --- Operations

PRMPromise<Item> HLOInstallationsIDController::getInstallationItem() {
    // Callers arriving while a get is pending receive that same promise instead of starting a
    // second store read.
    return getInstallationPromiseCache_->getExistingPendingOrCreateNewPromise();
}

// A forced refresh always uses the forcing cache and does not join a pending plain request, since
// that one may settle with the old token. A plain request joins a pending forced one, whose fresh
// token serves it as well, and otherwise uses the plain cache.
PRMPromise<Item> HLOInstallationsIDController::getAuthTokenForcingRefresh(bool forceRefresh) {
    if (forceRefresh) {
        return authTokenForcingRefreshPromiseCache_->getExistingPendingOrCreateNewPromise();
    }
    if (auto forcing = authTokenForcingRefreshPromiseCache_->getExistingPendingPromise()) {
        return *forcing;
    }
    return authTokenPromiseCache_->getExistingPendingOrCreateNewPromise();
}

// Concurrent deletions share one pending promise.
PRMPromise<Null> HLOInstallationsIDController::deleteInstallation() {
    return deleteInstallationPromiseCache_->getExistingPendingOrCreateNewPromise();
}

// --- Get or create

PRMPromise<Item> HLOInstallationsIDController::createGetInstallationItemPromise() {
    installations_lines::log(installations_lines::kGetInstallation, kGetInstallationFunction, appName_);
    // Every step holds the controller weakly: the controller keeps this
    // promise while it is pending, and one that never settles (work stopped
    // at quit) would otherwise keep both alive for good.
    const std::weak_ptr<HLOInstallationsIDController> weak = weak_from_this();
    // Store read, then validation: a read failure that replacesStoredItem accepts, or a read item
    // that fails isValid, leads to a newly created and saved FID. Any other read failure rejects
    // the result, so a storage error never discards an item that may be intact.
    PRMPromise<Item> result =
        parts_.installationsStore->installationForAppID(appID_, appName_)
            .recover([weak](const ErrorPointer& error) -> Resolution<Item> {
                const auto self = weak.lock();
                if (!self) {
                    return controllerGone();
                }
                if (replacesStoredItem(*error)) {
                    return self->createAndSaveFID();
                }
                return error;
            })
            .then([weak](const Item& installation) -> Resolution<Item> {
                const auto self = weak.lock();
                if (!self) {
                    return controllerGone();
                }
                if (auto valid = installation.isValid(); !valid) {
                    installations_lines::log(installations_lines::kStoredInstallationInvalid, valid.error().what());
                    return self->createAndSaveFID();
                }
                return installation;
            });
    // A new installation gets registered and a token in the background.
    result.observeOnQueue(
        promises::PromiseClass::defaultDispatchQueue(),
        [weak](const Item&) {
            // Runs on every successful get, stored item or new; a registered item with at least an
            // hour of token left ends without any request. The returned promise is dropped, and
            // failures of the get itself are ignored by the empty handler.
            if (const auto controller = weak.lock()) {
                (void)controller->getAuthTokenForcingRefresh(false);
            }
        },
        [](const platform::Error&) {});
    return result;
}

// Called from a step that has already locked the controller; the captured shared pointer keeps it
// alive until the save finishes. The notification is posted only after the save succeeds, so a
// failed save rejects and announces nothing.
PRMPromise<Item> HLOInstallationsIDController::createAndSaveFID() {
    auto self = shared_from_this();
    return migrateOrGenerateInstallation()
        .then([self](const Item& created) { return self->saveAndPass(created); })
        .then([self](const Item& saved) {
            self->postFIDDidChangeNotification();
            return saved;
        });
}

// For the default app both legacy reads must succeed: all resolves with values in request order,
// so legacy[0] is the IID, reused unchanged as the FID, and legacy[1] is its default token. If
// either read fails, the recover falls back to a random FID with no token, as for other apps.
PRMPromise<Item> HLOInstallationsIDController::migrateOrGenerateInstallation() {
    auto self = shared_from_this();
    if (!isDefaultApp()) {
        return PRMPromise<Item>::resolvedWith(
            createInstallationWithFID(Item::generateFID(*parts_.random), std::nullopt));
    }
    return PRMPromise<std::string>::all(
               {parts_.IIDStore->existingIID(), parts_.IIDTokenStore->existingIIDDefaultToken()})
        .then([self](const std::vector<std::string>& legacy) {
            return self->createInstallationWithFID(legacy[0], legacy[1]);
        })
        .recover([self](const ErrorPointer&) {
            return self->createInstallationWithFID(Item::generateFID(*self->parts_.random), std::nullopt);
        });
}

// Every new item starts unregistered, so the next token request registers it first.
Item HLOInstallationsIDController::createInstallationWithFID(std::string FID,
                                                             std::optional<std::string> IIDDefaultToken) const {
    Item installation(appID_, appName_);
    installation.haloInstallationID = std::move(FID);
    installation.IIDDefaultToken = std::move(IIDDefaultToken);
    installation.registrationStatus = Status::unregistered;
    return installation;
}

// Resolves with the very item it was given once the store accepts it; a store failure rejects
// instead, so callers never pass on an unsaved item.
PRMPromise<Item> HLOInstallationsIDController::saveAndPass(const Item& installation) {
    return parts_.installationsStore->saveInstallation(installation).then([installation](const Null&) {
        return installation;
    });
}

// --- Registration and tokens

PRMPromise<Item> HLOInstallationsIDController::registerInstallationIfNeeded(const Item& installation) {
    // An item already registered needs no request. Otherwise, while the backoff controller forbids
    // requests, the call rejects with the wait error without contacting the server.
    if (installation.registrationStatus == Status::registered) {
        return PRMPromise<Item>::resolvedWith(installation);
    }
    if (!parts_.backoffController->isNextRequestAllowed()) {
        return HLOInstallationsErrorUtil::rejectedPromiseWithError<Item>(
            pointerTo(HLOInstallationsErrorUtil::backoffIntervalWaitError()));
    }
    auto self = shared_from_this();
    const std::string sentFID = installation.haloInstallationID;
    return parts_.APIService->registerInstallation(installation)
        .catch_([self](const platform::Error& error) {
            // catch_ only records the failure for backoff and logs 400, 403 and 404 answers with
            // their failure reason; the rejection itself passes on and skips the steps below.
            self->updateBackoffWithSuccess(false, &error);
            const long status = HTTPStatusOf(&error);
            if (status == 400 || status == 403 || status == 404) {
                installations_lines::log(installations_lines::kRegistrationFailed, self->appName_,
                                         error.failureReason());
            }
        })
        .then([self](const Item& registered) {
            self->updateBackoffWithSuccess(true, nullptr);
            return self->saveAndPass(registered);
        })
        .then([self, sentFID](const Item& registered) {
            // The server may answer with a FID other than the one sent; the registered item is
            // saved first, then the change is announced.
            if (registered.haloInstallationID != sentFID) {
                self->postFIDDidChangeNotification();
            }
            return registered;
        });
}

// A missing expiration or an empty token means no valid token. Otherwise the token counts as valid
// only while at least kTokenRefreshMargin remains: one expiring in 59 minutes has 3540 s left,
// under 3600, so it is refreshed; one expiring in 2 hours is kept.
bool HLOInstallationsIDController::hasValidAuthToken(const Item& installation) const {
    if (!installation.authToken.expirationDate || installation.authToken.token.empty()) {
        return false;
    }
    const auto now = std::chrono::time_point_cast<std::chrono::microseconds>(parts_.dateProvider());
    return *installation.authToken.expirationDate - now >= kTokenRefreshMargin;
}

// Chains the shared get, registration if needed and a refresh. A registration failure rejects past
// the refresh step, so only refresh errors reach the start-over branch below.
PRMPromise<Item> HLOInstallationsIDController::installationWithValidAuthTokenForcingRefresh(bool forceRefresh,
                                                                                            bool mayStartOver) {
    installations_lines::log(installations_lines::kValidAuthToken, static_cast<int>(forceRefresh), appName_);
    // The steps hold the controller weakly: they hang on the installation
    // item's promise, which the controller keeps while it is pending.
    const std::weak_ptr<HLOInstallationsIDController> weak = weak_from_this();
    return getInstallationItem()
        .then([weak](const Item& installation) -> Resolution<Item> {
            const auto self = weak.lock();
            if (!self) {
                return controllerGone();
            }
            return self->registerInstallationIfNeeded(installation);
        })
        .then([weak, forceRefresh, mayStartOver](const Item& installation) -> Resolution<Item> {
            const auto self = weak.lock();
            if (!self) {
                return controllerGone();
            }
            // Even without force, an item whose token has under an hour left is refreshed.
            if (!forceRefresh && self->hasValidAuthToken(installation)) {
                return installation;
            }
            return self->refreshAuthTokenForInstallation(installation)
                .recover([self, mayStartOver, installation](const ErrorPointer& error) -> Resolution<Item> {
                    // The server no longer knows this installation: start
                    // over with a new one, once. A registration answered so
                    // is a wrong project or key, which a new FID won't mend.
                    const long status = HTTPStatusOf(error.get());
                    if (!mayStartOver || (status != 401 && status != 404)) {
                        return error;
                    }
                    // Removing the stored item makes the nested call's get create a new FID,
                    // register it and fetch a token; for the default app the legacy IID is deleted
                    // too, so migration falls back to a random FID. Passing false for mayStartOver
                    // makes a second 401 or 404 reject instead of looping.
                    return self->deleteInstallationLocally(installation).then([self](const Null&) {
                        return self->installationWithValidAuthTokenForcingRefresh(false, false);
                    });
                });
        });
}

PRMPromise<Item> HLOInstallationsIDController::refreshAuthTokenForInstallation(const Item& installation) {
    // Gated like registration: during backoff the refresh rejects with the wait error and sends
    // nothing.
    if (!parts_.backoffController->isNextRequestAllowed()) {
        return HLOInstallationsErrorUtil::rejectedPromiseWithError<Item>(
            pointerTo(HLOInstallationsErrorUtil::backoffIntervalWaitError()));
    }
    auto self = shared_from_this();
    // Both outcomes are reported to backoff, and a refreshed item is saved before it resolves, so
    // the store holds the newest token.
    return parts_.APIService->refreshAuthTokenForInstallation(installation)
        .catch_([self](const platform::Error& error) { self->updateBackoffWithSuccess(false, &error); })
        .then([self](const Item& refreshed) {
            self->updateBackoffWithSuccess(true, nullptr);
            return self->saveAndPass(refreshed);
        });
}

// Maps an API result to a backoff event. Success records a success event; among failures, for
// example, 500 is recoverable, 400 or 403 unrecoverable, and 0, 401 or 404 record nothing.
void HLOInstallationsIDController::updateBackoffWithSuccess(bool success, const platform::Error* APIError) {
    if (success) {
        parts_.backoffController->registerEvent(HLOInstallationsBackoffEvent::success);
        return;
    }
    // No response (a transport failure) says nothing about the server's
    // mind; 401 and 404 are about this installation, not about asking.
    const long status = HTTPStatusOf(APIError);
    if (status == 0 || status == 401 || status == 404) {
        return;
    }
    parts_.backoffController->registerEvent(status == 400 || status == 403
                                                ? HLOInstallationsBackoffEvent::unrecoverableError
                                                : HLOInstallationsBackoffEvent::recoverableError);
}

// --- Deletion

std::optional<PRMPromise<Item>> HLOInstallationsIDController::mostRecentInstallationOperation() {
    // Looks for a pending operation in this order: a forced token request, a plain one, then a
    // bare get. The result is empty when none is pending.
    if (auto forcing = authTokenForcingRefreshPromiseCache_->getExistingPendingPromise()) {
        return forcing;
    }
    if (auto plain = authTokenPromiseCache_->getExistingPendingPromise()) {
        return plain;
    }
    return getInstallationPromiseCache_->getExistingPendingPromise();
}

PRMPromise<Null> HLOInstallationsIDController::createDeleteInstallationPromise() {
    installations_lines::log(installations_lines::kDeleteInstallation, kDeleteInstallationFunction, appName_);
    // The steps may hang on an operation that the controller keeps while it
    // is pending: they hold the controller weakly.
    const std::weak_ptr<HLOInstallationsIDController> weak = weak_from_this();
    // Deletion waits on a pending operation so that it removes the item that operation ends with,
    // not one still being replaced or registered. With none pending it reads the store, and a
    // missing item rejects the deletion.
    const auto pending = mostRecentInstallationOperation();
    const PRMPromise<Item> start =
        pending ? *pending : parts_.installationsStore->installationForAppID(appID_, appName_);
    return start
        .then([weak](const Item& installation) -> Resolution<Item> {
            const auto self = weak.lock();
            if (!self) {
                return controllerGone();
            }
            // An unregistered item is unknown to the server, so only the local copy is removed.
            if (installation.registrationStatus != Status::registered) {
                return installation;
            }
            return self->parts_.APIService->deleteInstallation(installation)
                .recover([installation](const ErrorPointer& error) -> Resolution<Item> {
                    // A 404 means the server already has no such installation, so local deletion
                    // still proceeds; other errors reject and keep the local item.
                    if (HLOInstallationsErrorUtil::isAPIError(*error, 404)) {
                        return installation;
                    }
                    return error;
                });
        })
        .then([weak](const Item& installation) -> Resolution<Null> {
            const auto self = weak.lock();
            if (!self) {
                return controllerGone();
            }
            return self->deleteInstallationLocally(installation);
        });
}

// Uses the item's own app ID and name for removal. Removal, then the default app's legacy IID
// deletion, then the notification run in order, and a failure at any step rejects and skips the
// rest.
PRMPromise<Null> HLOInstallationsIDController::deleteInstallationLocally(const Item& installation) {
    auto self = shared_from_this();
    return parts_.installationsStore->removeInstallationForAppID(installation.appID(), installation.haloAppName())
        .then([self](const Null&) -> Resolution<Null> {
            if (self->isDefaultApp()) {
                return self->parts_.IIDStore->deleteExistingIID();
            }
            return Null{};
        })
        .then([self](const Null&) {
            self->postFIDDidChangeNotification();
            return Null{};
        });
}

// Posts with no sender and a dictionary keyed by the notification name itself, whose value is this
// app's name, so observers can tell which app's FID changed.
void HLOInstallationsIDController::postFIDDidChangeNotification() const {
    const std::string name(kHLOInstallationIDDidChangeNotification);
    platform::NotificationCenter::defaultCenter().post(
        name, nullptr, platform::Value(platform::Value::Dictionary{{name, platform::Value(appName_)}}));
}

}  // namespace kit::installations
