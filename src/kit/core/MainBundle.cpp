/*
 * Gives each kit context one main bundle, one kit bundle at LumenKit.bundle under the main
 * bundle's resource path, and one standard defaults suite named from the main bundle. Each is
 * created lazily as a context service.
 */
#include "kit/core/MainBundle.h"

#include "kit/core/KitContext.h"

namespace kit {

namespace {

struct MainBundleService {
    const platform::Bundle bundle{platform::mainResourceDirectory()};
};

struct KitBundleService {
    const platform::Bundle bundle{mainBundle().resourcePath() / "LumenKit.bundle"};
};

struct StandardDefaultsService {
    platform::UserDefaults defaults{platform::UserDefaults::standardSuiteName(mainBundle())};
};

}  // namespace

const platform::Bundle& mainBundle() { return KitContext::current().service<MainBundleService>().bundle; }

const platform::Bundle& kitBundle() { return KitContext::current().service<KitBundleService>().bundle; }

platform::UserDefaults& standardDefaults() { return KitContext::current().service<StandardDefaultsService>().defaults; }

}  // namespace kit
