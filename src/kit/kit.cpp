#include "kit.h"

#include "InstallationIDSource.h"

#include "kit/core/CoreTexts.h"
#include "kit/core/HLOApp.h"
#include "kit/installations/HLOInstallations.h"
#include "kit/measurement/controller/HLOAnalytics.h"
#include "kit/measurement/controller/MSRAnalytics.h"
#include "kit/measurement/controller/MSRMeasurement.h"
#include "kit/measurement/script/MSRPEventEditing.h"

#include "platform/ProgrammerError.h"

namespace kit {
namespace {

// Each library of the kit linked into the program registers its classes in
// kit::classRegistry() here and, when it has components, calls
// HLOApp::registerInternalLibrary.
void registerLinkedLibraries() {
    installations::HLOInstallations::registerLibrary();
    // The remote configuration makes its event-editing instances here.
    measurement::script::installScriptEventEditing();
    // "HLOAnalytics", the engine's start entry, and the connector library.
    measurement::HLOAnalytics::registerLibrary();
    // Every seam of the facade: the controller library's parts (the start
    // makes the measurement controller through its factory) and the
    // installation identifier of the default app.
    measurement::MSRAnalyticsSeams seams = measurement::MSRAnalytics::controllerSeams();
    seams.installations = makeInstallationIDSource();
    measurement::MSRAnalytics::installSeams(std::move(seams));
    // From now on the end of launching hands its launch link to the engine.
    measurement::MSRMeasurement::subscribeForAppDidFinishLaunchingNotifications();
}

}  // namespace

std::unique_ptr<KitContext> configure(std::weak_ptr<AppDelegateHooks> applicationHooks) {
    auto context = std::make_unique<KitContext>();
    configure(*context, std::move(applicationHooks));
    return context;
}

void configure(KitContext& context, std::weak_ptr<AppDelegateHooks> applicationHooks) {
    if (&KitContext::current() != &context) {
        throw platform::ProgrammerError(std::string(core_texts::kExceptionName),
                                        "The kit is configured in a context that is not current.");
    }
    // The hooks belong to this context, where the engine's start looks for
    // them; a context made before it never sees the proxy attach. None given
    // leaves what the context holds.
    if (!applicationHooks.expired()) {
        LMUAppDelegateSwizzler::setApplicationHooks(std::move(applicationHooks));
    }
    registerLinkedLibraries();
    HLOApp::configure();
}

}  // namespace kit
