#include "stubforge/host/Program.h"

// Ahead of the toolkit's headers, whose keyword macros (slots) would
// rewrite the names of the kit's fields.
#include "kit/core/KitContext.h"
#include "kit/core/LaunchArguments.h"
#include "kit/core/LibraryHeaps.h"
#include "kit/core/proxy/AppDelegateSwizzler.h"
#include "kit/measurement/controller/MSRAnalytics.h"

#include "CoveredPopupPressFilter.h"
#include "PopupGrabFocusFilter.h"
#include "stubforge/host/KitAnalyticsSink.h"
#include "stubforge/host/KitHost.h"
#include "stubforge/ui/Icons.h"
#include "stubforge/ui/StubforgeApp.h"
#include "stubforge/ui/Updater.h"

#include "platform/Bundle.h"

#include <QApplication>
#include <QStyleFactory>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace stubforge::host {

namespace {

// Ends the kit's queues on a thread of its own; false when they have not
// ended within `timeout`, the thread then left to them.
bool endKitWithin(kit::KitContext& context, std::chrono::milliseconds timeout) {
    auto ended = std::make_shared<std::promise<void>>();
    std::future<void> done = ended->get_future();
    std::thread([&context, ended] {
        context.shutdown();
        ended->set_value();
    }).detach();
    return done.wait_for(timeout) == std::future_status::ready;
}

}  // namespace

int runProgram(int argc, char** argv, const ProgramShown& shown) {
    // Before Qt or anything else can touch SQLite or ICU.
    kit::chargeLibraryHeaps();
    const auto& bundle = platform::Bundle::main();
    if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("Stubforge v%s (%s)\n", bundle.shortVersion().c_str(), bundle.buildNumber().c_str());
        return 0;
    }
    // Before Qt takes its own options out of argv.
    kit::setLaunchArguments(std::vector<std::string>(argv, argv + argc));
    QApplication application(argc, argv);
    // The toolkit sets the C library's locale to the user's, numbers too;
    // whatever reads or writes a number through it (libplist's reals among
    // them) would then take the user's decimal comma. Numbers stay in "C";
    // the documents' dates and amounts come from ICU and the environment.
    std::setlocale(LC_NUMERIC, "C");
    QApplication::setApplicationName("Stubforge");
    QApplication::setApplicationVersion(QString::fromStdString(bundle.shortVersion()));
    QApplication::setDesktopFileName(QString::fromStdString(bundle.bundleIdentifier()));
    // One style on every desktop; the main window sets its own palette.
    QApplication::setStyle(QStyleFactory::create("Fusion"));
    QApplication::setWindowIcon(ui::applicationIcon());
    // On X, what the program does with the focus of a popup's keyboard
    // grab: every popup, from the first, stays open when that focus comes
    // late.
    const PopupGrabFocusFilter popupGrabFocus(application);
    // A press on another program's window over an open list or menu picks
    // nothing beneath it.
    const CoveredPopupPressFilter coveredPopupPress(application);

    // The desktop hands the program no delegate callbacks yet: the kit's
    // interceptors attach to empty hooks, which live as long as the run.
    const auto appDelegateHooks = std::make_shared<kit::AppDelegateHooks>();
    const auto kitContext = startKit(application, appDelegateHooks);

    KitAnalyticsSink analytics;
    ui::UnavailableUpdater updater;
    ui::StubforgeApp app(ui::WindowServices::standard(analytics), updater);
    app.show();
    if (shown) {
        shown(app);
    }
    const int status = QApplication::exec();
    // aboutToQuit has drained the kit's queues; now they end, before the
    // window and the application go and before static objects are destroyed.
    // Work the drain left may still end within the end's bound (a write held
    // behind another connection's lock); what is undone then is named, and
    // the end has the last of the bound to stop the queues.
    const auto endBy = std::chrono::steady_clock::now() + kKitEndTimeout;
    kit::measurement::MSRAnalytics::logWorkLeftAtTermination(endBy - kKitStopShare);
    const auto leftToEnd =
        std::chrono::duration_cast<std::chrono::milliseconds>(endBy - std::chrono::steady_clock::now());
    if (!endKitWithin(*kitContext, std::max(leftToEnd, std::chrono::milliseconds(0)))) {
        // The worker is held in one step of its store, which no check can
        // cut short. The process ends without it, nothing torn down after
        // it: the store's journal takes its unfinished transaction back at
        // the next opening, and what it had still to write is lost, as past
        // the drain's bound.
        std::fprintf(stderr,
                     "Stubforge: the analytics worker did not end within %lld ms of the quit; the program ends "
                     "without it\n",
                     static_cast<long long>(kKitEndTimeout.count()));
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}

}  // namespace stubforge::host
