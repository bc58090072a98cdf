/*
 * Gives the host app's delegate a proxy layer without swizzling: the app's AppDelegateHooks
 * forward selected callbacks to registered interceptors once they are marked proxied. Interceptors
 * live in a per-kit-context registry of weak pointers keyed by an ID derived from their address,
 * so callers must keep them alive. ProxyState, also per context, holds the hooks, the recorded
 * original delegate and two once-tokens. setApplicationHooks must come before
 * proxyOriginalDelegate, which proxies only when both info-dictionary switches are on; the APNS
 * variant runs it first and then turns on forwarding of the remote-notification callbacks.
 * resetProxyOriginalDelegateOnceToken reopens both tokens.
 */
#include "kit/core/proxy/AppDelegateSwizzler.h"

#include "kit/core/MainBundle.h"
#include "AppDelegateSwizzlerPrivate.h"
#include "SwizzlerLines.h"
#include "kit/core/KitContext.h"
#include "kit/core/Logger.h"
#include "kit/core/MutableDictionary.h"
#include "platform/Bundle.h"

#include <cstdio>
#include <mutex>
#include <vector>

namespace kit {

namespace {

using InterceptorRegistry = LMUMutableDictionary<std::string, std::weak_ptr<LMUApplicationDelegate>>;

// The interceptors and the proxy of a kit context.
InterceptorRegistry& interceptors() { return KitContext::current().service<InterceptorRegistry>(); }

// Per-context proxy state; every field is read and written only under mutex.
struct ProxyState {
    std::mutex mutex;
    std::weak_ptr<AppDelegateHooks> hooks;             // guarded by mutex
    std::weak_ptr<AppDelegateHooks> originalDelegate;  // guarded by mutex
    // Once set, it stays set even when proxying was refused, until
    // resetProxyOriginalDelegateOnceToken.
    bool proxied = false;                              // guarded by mutex: the once-token
    bool proxiedRemoteNotifications = false;           // guarded by mutex: the once-token
    // When set, it is read in place of the main bundle's info dictionary.
    std::optional<platform::Value> infoForTesting;     // guarded by mutex
};

ProxyState& proxyState() { return KitContext::current().service<ProxyState>(); }

// No class "HLOCore" exists in this build: the utilities key and no hint.
constexpr std::string_view kProxyNotCreatedHint = "";

// A missing key, or a value that is neither bool nor number, leaves the switch on. Numbers count
// by zero: 0 is off, 0.5 is on, and a number with no double value is taken as 1, so on.
bool switchIsOn(const platform::Value& info, std::string_view key) {
    const platform::Value* value = info.find(key);
    if (value == nullptr) {
        return true;
    }
    if (value->isBool()) {
        return *value->asBool();
    }
    if (value->isNumber()) {
        return value->asDouble().value_or(1) != 0;
    }
    return true;
}

}  // namespace

namespace detail {
// Passing nullopt returns to the main bundle's info dictionary.
void setAppDelegateProxyInfoDictionaryForTesting(std::optional<platform::Value> infoDictionary) {
    ProxyState& state = proxyState();
    std::lock_guard lock(state.mutex);
    state.infoForTesting = std::move(infoDictionary);
}
}  // namespace detail

// The base answers are nullopt or false, which the hooks treat as not handled.
std::optional<bool> LMUApplicationDelegate::applicationContinueUserActivity(const LMUUserActivity&) {
    return std::nullopt;
}
bool LMUApplicationDelegate::applicationDidRegisterForRemoteNotificationsWithDeviceToken(
    std::span<const std::uint8_t>) {
    return false;
}
bool LMUApplicationDelegate::applicationDidFailToRegisterForRemoteNotificationsWithError(const platform::Error&) {
    return false;
}

// Interceptors are asked only after proxying. Since answer sits to the right of ||, every
// interceptor is still called after one says true; e.g. A true and B false give true with B
// called. The app's own method is always asked last.
bool AppDelegateHooks::continueUserActivity(const LMUUserActivity& activity) {
    bool answer = false;
    if (proxied_.load()) {
        LMUAppDelegateSwizzler::notifyInterceptors([&](LMUApplicationDelegate& interceptor) {
            answer = interceptor.applicationContinueUserActivity(activity).value_or(false) || answer;
        });
    }
    answer = applicationContinueUserActivity(activity).value_or(false) || answer;
    return answer;
}

// Interceptors go first, then the app's own method; their return values are ignored.
void AppDelegateHooks::didRegisterForRemoteNotificationsWithDeviceToken(std::span<const std::uint8_t> deviceToken) {
    if (proxiedRemoteNotifications_.load()) {
        LMUAppDelegateSwizzler::notifyInterceptors([&](LMUApplicationDelegate& interceptor) {
            interceptor.applicationDidRegisterForRemoteNotificationsWithDeviceToken(deviceToken);
        });
    }
    applicationDidRegisterForRemoteNotificationsWithDeviceToken(deviceToken);
}

void AppDelegateHooks::didFailToRegisterForRemoteNotificationsWithError(const platform::Error& error) {
    if (proxiedRemoteNotifications_.load()) {
        LMUAppDelegateSwizzler::notifyInterceptors([&](LMUApplicationDelegate& interceptor) {
            interceptor.applicationDidFailToRegisterForRemoteNotificationsWithError(error);
        });
    }
    applicationDidFailToRegisterForRemoteNotificationsWithError(error);
}

// The dictionary is copied under the lock and checked outside it; both the Halo and the
// LumenUtilities switch must be on.
bool LMUAppDelegateSwizzler::isAppDelegateProxyEnabled() {
    platform::Value info;
    {
        ProxyState& state = proxyState();
        std::lock_guard lock(state.mutex);
        info = state.infoForTesting ? *state.infoForTesting : kit::mainBundle().infoDictionary();
    }
    return switchIsOn(info, kHaloAppDelegateProxyEnabledKey) &&
           switchIsOn(info, kLumenUtilitiesAppDelegateProxyEnabledKey);
}

std::string LMUAppDelegateSwizzler::correctAppDelegateProxyKey() {
    return std::string(kLumenUtilitiesAppDelegateProxyEnabledKey);
}

std::optional<std::string> LMUAppDelegateSwizzler::registerAppDelegateInterceptor(
    const std::shared_ptr<LMUApplicationDelegate>& interceptor) {
    if (!interceptor) {
        swizzler_lines::log(swizzler_lines::kNilInterceptor);
        return std::nullopt;
    }
    char address[32];
    // The ID is the prefix plus the pointer's printed address, so registering the same object
    // twice reuses and overwrites one entry.
    std::snprintf(address, sizeof address, "%p", static_cast<const void*>(interceptor.get()));
    std::string interceptorID = std::string(kLMUAppDelegateInterceptorIDPrefix) + address;
    interceptors().setObject(interceptor, interceptorID);
    return interceptorID;
}

void LMUAppDelegateSwizzler::unregisterAppDelegateInterceptorWithID(std::string_view interceptorID) {
    if (interceptorID.empty()) {
        swizzler_lines::log(swizzler_lines::kEmptyInterceptorID);
        return;
    }
    const auto container = interceptors().objectForKey(interceptorID);
    // An entry whose interceptor has expired is reported as not registered and left for
    // forEachInterceptor to remove.
    if (!container || container->expired()) {
        swizzler_lines::log(swizzler_lines::kInterceptorNotRegistered, std::string(interceptorID));
        return;
    }
    interceptors().removeObjectForKey(interceptorID);
}

// Live interceptors get the callback; expired ones are logged and removed from the registry.
void LMUAppDelegateSwizzler::forEachInterceptor(const std::function<void(LMUApplicationDelegate&)>& callback) {
    for (const auto& [interceptorID, container] : interceptors().dictionary()) {
        const auto interceptor = container.lock();
        if (!interceptor) {
            swizzler_lines::log(swizzler_lines::kInterceptorReleased, interceptorID);
            interceptors().removeObjectForKey(interceptorID);
            continue;
        }
        callback(*interceptor);
    }
}

void LMUAppDelegateSwizzler::setApplicationHooks(std::weak_ptr<AppDelegateHooks> hooks) {
    ProxyState& state = proxyState();
    std::lock_guard lock(state.mutex);
    state.hooks = std::move(hooks);
}

std::shared_ptr<AppDelegateHooks> LMUAppDelegateSwizzler::originalDelegate() {
    ProxyState& state = proxyState();
    std::lock_guard lock(state.mutex);
    return state.originalDelegate.lock();
}

// The token is taken before proxyAppDelegate runs, so a refused attempt is not retried until the
// token is reset.
void LMUAppDelegateSwizzler::proxyOriginalDelegate() {
    std::shared_ptr<AppDelegateHooks> hooks;
    {
        ProxyState& state = proxyState();
        std::lock_guard lock(state.mutex);
        if (state.proxied) {
            return;
        }
        state.proxied = true;
        hooks = state.hooks.lock();
    }
    proxyAppDelegate(hooks);
}

// Proxying marks the hooks so they start forwarding and records them as the original delegate.
void LMUAppDelegateSwizzler::proxyAppDelegate(const std::shared_ptr<AppDelegateHooks>& hooks) {
    if (!isAppDelegateProxyEnabled()) {
        swizzler_lines::log(swizzler_lines::kProxyDisabled, kProxyNotCreatedHint);
        return;
    }
    if (!hooks) {
        swizzler_lines::log(swizzler_lines::kNoDelegate, kProxyNotCreatedHint);
        return;
    }
    hooks->proxied_.store(true);
    {
        ProxyState& state = proxyState();
        std::lock_guard lock(state.mutex);
        state.originalDelegate = hooks;
    }
    swizzler_lines::log(swizzler_lines::kProxyCreated, correctAppDelegateProxyKey());
}

// The remote-notification token is taken even when no proxied hooks exist, in which case these
// callbacks stay unforwarded until reset.
void LMUAppDelegateSwizzler::proxyOriginalDelegateIncludingAPNSMethods() {
    proxyOriginalDelegate();
    std::shared_ptr<AppDelegateHooks> hooks;
    {
        ProxyState& state = proxyState();
        std::lock_guard lock(state.mutex);
        if (state.proxiedRemoteNotifications) {
            return;
        }
        state.proxiedRemoteNotifications = true;
        hooks = state.originalDelegate.lock();
    }
    if (hooks && hooks->proxied_.load()) {
        hooks->proxiedRemoteNotifications_.store(true);
    }
}

void LMUAppDelegateSwizzler::clearInterceptors() { interceptors().removeAllObjects(); }

// Only the tokens are reopened; the hooks' proxied flags and the recorded original delegate stay
// as they are.
void LMUAppDelegateSwizzler::resetProxyOriginalDelegateOnceToken() {
    ProxyState& state = proxyState();
    std::lock_guard lock(state.mutex);
    state.proxied = false;
    state.proxiedRemoteNotifications = false;
}

}  // namespace kit
