// The program's side of the analytics kit: a Generate in the window reaches
// the kit's public class as "generate_click" with its parameters, and Qt's
// lifecycle is posted as the kit's notifications.
// The kit's headers come before Qt's, whose "slots" macro they would meet.
#include "kit/core/CoreTexts.h"
#include "kit/core/HLOApp.h"
#include "kit/core/HLOComponent.h"
#include "kit/core/HLOOptions.h"
#include "kit/core/KitContext.h"
#include "kit/measurement/controller/HLOAnalytics.h"
#include "kit/measurement/controller/MSRAnalytics.h"
#include "platform/concurrency/NotificationCenter.h"
#include "platform/concurrency/SerialQueue.h"

#include "../stubforge/ui/UiTestSupport.h"

#include "stubforge/host/KitAnalyticsSink.h"
#include "stubforge/host/KitHost.h"
#include "stubforge/ui/GenerationForm.h"
#include "stubforge/ui/Sidebar.h"

#include <QLineEdit>
#include <QPushButton>
#include <QWindow>
#include <QtTest>

#include <mutex>
#include <string>
#include <vector>

namespace stubforge::host {
namespace {

using kit::measurement::MSRAnalyticsEntryPoints;

// The facade's entry points as a test sees them: what arrives, in order.
class RecordingEntryPoints final : public MSRAnalyticsEntryPoints {
public:
    // One event as it arrived, with origin and name copied into owned strings so the record
    // outlives the views the kit passed in.
    struct Call {
        std::string origin;
        std::string name;
        Parameters parameters;
    };

    // Records under the lock, so a call arriving on a kit thread cannot race `calls()` reading on
    // the test's thread.
    void logEventWithOrigin(std::string_view origin, std::string_view name, const Parameters& parameters) override {
        std::lock_guard lock(mutex_);
        calls_.push_back({std::string(origin), std::string(name), parameters});
    }
    // The test checks only logged events, so the other entry points do nothing, and a listener
    // gets a null token.
    void logInternalEventWithOrigin(std::string_view, std::string_view, const Parameters&) override {}
    void setUserPropertyString(const std::optional<std::string>&, std::string_view) override {}
    void setInternalUserProperty(const std::optional<platform::Value>&, std::string_view, std::string_view) override {}
    ListenerToken addLogEventListener(LogEventListener) override { return nullptr; }
    void removeLogEventListener(const ListenerToken&) override {}

    // Returns a copy taken under the lock; the caller may read it while more events arrive.
    std::vector<Call> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Call> calls_;  // guarded by mutex_
};

// Every lifecycle notification posted, by name, in order.
class LifecycleJournal {
public:
    // Subscribes one observer to each of the five lifecycle names; each observer captures `this`,
    // so the destructor must remove them before the journal goes.
    LifecycleJournal() {
        for (const std::string_view name : {kit::core_texts::kApplicationDidFinishLaunchingNotification,
                                            kit::core_texts::kApplicationDidBecomeActiveNotification,
                                            kit::core_texts::kApplicationWillResignActiveNotification,
                                            kit::core_texts::kWindowDidResignKeyNotification,
                                            kit::core_texts::kApplicationWillTerminateNotification}) {
            tokens_.push_back(platform::NotificationCenter::defaultCenter().addObserver(
                std::string(name), nullptr, [this, name](const platform::Notification&) {
                    std::lock_guard lock(mutex_);
                    names_.emplace_back(name);
                }));
        }
    }
    // Removing every token keeps a notification posted later from reaching a destroyed journal.
    ~LifecycleJournal() {
        for (const auto token : tokens_) {
            platform::NotificationCenter::defaultCenter().removeObserver(token);
        }
    }
    std::vector<std::string> names() {
        std::lock_guard lock(mutex_);
        return names_;
    }
    // Hands back what was posted and leaves the journal empty, so the next drain sees only what
    // came after this one.
    std::vector<std::string> drain() {
        std::lock_guard lock(mutex_);
        return std::exchange(names_, {});
    }

private:
    std::mutex mutex_;
    std::vector<std::string> names_;  // guarded by mutex_
    std::vector<platform::NotificationCenter::Token> tokens_;
};

}  // namespace

class KitHostTest : public QObject {
    Q_OBJECT

private slots:
    // The journal is subscribed before the kit's queue and lifecycle are connected, so the
    // finish-launching notification posted on the loop's first turn is caught.
    void initTestCase() {
        // As main() does, once per process: the journal sees the first turn
        // of the loop.
        journal_ = std::make_unique<LifecycleJournal>();
        installKitMainQueue();
        connectKitLifecycle(*qApp);
    }

    // Each test a kit context of its own: the kit's state ends with it.
    void init() {
        // The context is built before the world; `cleanup` resets them in reverse, so the window's
        // world ends while the kit context still exists.
        context_ = std::make_unique<kit::KitContext>();
        world_ = std::make_unique<ui::testing::UiWorld>();
    }

    void cleanup() {
        world_.reset();
        context_.reset();
    }

    void generateReachesTheKit() {
        const auto entryPoints = std::make_shared<RecordingEntryPoints>();
        // Routes the facade's events to the recorder; only the fourth seam is filled.
        kit::measurement::MSRAnalytics::installSeams({nullptr, nullptr, nullptr, entryPoints, nullptr});
        kit::HLOOptions options("1:123:ios:ab", "sender");
        kit::HLOApp::configureWithOptions(&options);

        KitAnalyticsSink sink;
        ui::WindowServices services = world_->services();
        // The services stay as the test world gives them, except that analytics goes to the kit's
        // sink.
        services.analytics = &sink;
        ui::MainWindow window(services);
        window.show();
        window.sidebar().select(FileExtension::txt);
        auto* size = window.findChild<QLineEdit*>("fileSizeInput");
        QVERIFY(size != nullptr);
        // Select-all then typing replaces the field's text with 0.01 MB, a size that keeps the
        // generation short.
        size->selectAll();
        QTest::keyClicks(size, "0.01");
        QPushButton* generate = window.form().generateButton();
        QVERIFY(generate->isEnabled());
        // While a generation runs the button is disabled; its return to enabled marks the end.
        QTest::mouseClick(generate, Qt::LeftButton);
        // Keeps the event loop turning until the button is enabled again, so the generation's end
        // has been handled before the calls are read.
        TRY_VERIFY_WHILE_WORKING(generate->isEnabled());

        const auto calls = entryPoints->calls();
        // Exactly one event: a single click must not log twice.
        QCOMPARE(calls.size(), std::size_t{1});
        QCOMPARE(calls[0].origin, std::string("app"));
        QCOMPARE(calls[0].name, std::string("generate_click"));
        const platform::Value::Dictionary expected{
            {"file_type", platform::Value("txt")},
            {"app_version", platform::Value("Stubforge v" + platform::Bundle::main().shortVersion() + " (" +
                                            platform::Bundle::main().buildNumber() + ")")}};
        QVERIFY(calls[0].parameters == expected);
    }

    void lifecycleBecomesTheKitsNotifications() {
        using namespace kit::core_texts;
        // Posted on the first turn of the loop after the start.
        TRY_VERIFY_WHILE_WORKING(contains(journal_->names(), kApplicationDidFinishLaunchingNotification));
        // From a known state: inactive, no window focused.
        emit qApp->applicationStateChanged(Qt::ApplicationInactive);
        emit qApp->focusWindowChanged(nullptr);
        // Drops everything posted so far, including anything the known-state signals caused.
        journal_->drain();

        // Only a non-null focus target; the window is never shown.
        QWindow window;
        // Expected: Active posts DidBecomeActive, Inactive posts WillResignActive, Hidden adds
        // nothing, focus to a window adds nothing, the first loss of focus posts
        // WindowDidResignKey and the repeated one adds nothing.
        emit qApp->applicationStateChanged(Qt::ApplicationActive);
        emit qApp->applicationStateChanged(Qt::ApplicationInactive);
        emit qApp->applicationStateChanged(Qt::ApplicationHidden);
        emit qApp->focusWindowChanged(&window);
        emit qApp->focusWindowChanged(nullptr);
        emit qApp->focusWindowChanged(nullptr);
        // The private signal can be raised only through the meta-object.
        QVERIFY(!kit::measurement::MSRAnalytics::uploadsClosedForTermination());
        // A direct invocation runs the signal's receivers before returning, so the check that
        // follows sees the quit's effect.
        QVERIFY(QMetaObject::invokeMethod(qApp, "aboutToQuit", Qt::DirectConnection));
        // The quit closed the uploads: none starts while the process ends.
        QVERIFY(kit::measurement::MSRAnalytics::uploadsClosedForTermination());
        // A quit while active resigns first.
        emit qApp->applicationStateChanged(Qt::ApplicationActive);
        // Quitting while active posts WillResignActive, then WillTerminate; the Inactive after it
        // adds nothing, since the resign was already posted.
        QVERIFY(QMetaObject::invokeMethod(qApp, "aboutToQuit", Qt::DirectConnection));
        emit qApp->applicationStateChanged(Qt::ApplicationInactive);

        const std::vector<std::string> expected{
            std::string(kApplicationDidBecomeActiveNotification), std::string(kApplicationWillResignActiveNotification),
            std::string(kWindowDidResignKeyNotification),         std::string(kApplicationWillTerminateNotification),
            std::string(kApplicationDidBecomeActiveNotification), std::string(kApplicationWillResignActiveNotification),
            std::string(kApplicationWillTerminateNotification)};
        const auto posted = journal_->drain();
        // Joins the posted names into one line, shown when the comparison fails.
        std::string seen;
        for (const auto& name : posted) {
            seen += name + " ";
        }
        QVERIFY2(posted == expected, seen.c_str());
    }

private:
    static bool contains(const std::vector<std::string>& names, std::string_view name) {
        return std::find(names.begin(), names.end(), name) != names.end();
    }

    // The journal lives for the whole process; the context and world are rebuilt for each test.
    std::unique_ptr<LifecycleJournal> journal_;
    std::unique_ptr<kit::KitContext> context_;
    std::unique_ptr<ui::testing::UiWorld> world_;
};

}  // namespace stubforge::host

// Creates the application object the tests use, then runs each private slot, with `init` and
// `cleanup` around every test.
QTEST_MAIN(stubforge::host::KitHostTest)
#include "KitHostTest.moc"
