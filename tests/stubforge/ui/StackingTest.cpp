// How the window manager stacks the program's windows, read from the X
// server's own properties: a window the program owns stays above the main
// window whatever the pin does while it is open.
#include "UiTestSupport.h"

#include "stubforge/ui/CSVColumnConfigurationView.h"
#include "stubforge/ui/StubforgeApp.h"
#include "stubforge/ui/Updater.h"

#include <QApplication>
#include <QFileDialog>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <vector>

namespace stubforge::ui {
namespace {

// What xprop prints for the properties asked, on the root window when `id`
// is zero.
QString xprop(WId id, const QStringList& properties) {
    QStringList arguments;
    if (id == 0) {
        arguments << "-root";
    } else {
        arguments << "-id" << QString::number(id);
    }
    QProcess process;
    process.start("xprop", arguments + properties);
    if (!testing::qWaitWhileWorking([&process] { return process.state() == QProcess::NotRunning; }, "xprop")) {
        return {};
    }
    return QString::fromUtf8(process.readAllStandardOutput());
}

std::vector<WId> windowIds(const QString& line) {
    std::vector<WId> ids;
    const QRegularExpression hexadecimal("0x[0-9a-fA-F]+");
    for (auto match = hexadecimal.globalMatch(line); match.hasNext();) {
        ids.push_back(match.next().captured().toULongLong(nullptr, 16));
    }
    return ids;
}

// The window manager's windows from bottom to top, each with its title.
std::vector<std::pair<WId, QString>> stackedWindows() {
    std::vector<std::pair<WId, QString>> windows;
    for (const WId id : windowIds(xprop(0, {"_NET_CLIENT_LIST_STACKING"}))) {
        const QString name = xprop(id, {"WM_NAME"});
        windows.emplace_back(id, name.mid(name.indexOf('"') + 1).chopped(2));
    }
    return windows;
}

// Where the window titled `owned` stands against the one titled `owner`, as
// the X server holds it: above it in the window manager's stacking order
// and naming it in WM_TRANSIENT_FOR. Empty when so, else what is wrong. The
// owner must float on top when `pinned`, and only then.
QString standsAbove(const QString& owned, const QString& owner, bool pinned) {
    const auto windows = stackedWindows();
    const auto titled = [&windows](const QString& title) {
        return std::find_if(windows.begin(), windows.end(),
                            [&title](const auto& each) { return each.second == title; });
    };
    const auto ownedAt = titled(owned);
    const auto ownerAt = titled(owner);
    if (ownedAt == windows.end() || ownerAt == windows.end()) {
        return QString("the window manager does not list both \"%1\" and \"%2\"").arg(owned, owner);
    }
    const QString state = xprop(ownerAt->first, {"_NET_WM_STATE"});
    if (state.contains("_NET_WM_STATE_ABOVE") != pinned) {
        return QString("\"%1\" does not float as the pin (%2) says: %3").arg(owner).arg(pinned).arg(state.trimmed());
    }
    const std::vector<WId> transientFor = windowIds(xprop(ownedAt->first, {"WM_TRANSIENT_FOR"}));
    if (transientFor != std::vector<WId>{ownerAt->first}) {
        return QString("WM_TRANSIENT_FOR of \"%1\" does not name \"%2\" (%3)").arg(owned, owner).arg(ownerAt->first);
    }
    if (ownedAt < ownerAt) {
        return QString("\"%1\" is stacked below \"%2\"").arg(owned, owner);
    }
    return {};
}

}  // namespace

class StackingTest final : public QObject {
    Q_OBJECT

private slots:
    void init() {
        world_ = std::make_unique<testing::UiWorld>();
        // The window manager must be running: the test reads what it does.
        QVERIFY2(xprop(0, {"_NET_SUPPORTING_WM_CHECK"}).contains("window id"), "no window manager runs");
        app_ = std::make_unique<StubforgeApp>(world_->services(), updater_);
        app_->show();
        QVERIFY(testing::qWaitForExposedWhileWorking(&app_->mainWindow()));
    }
    void cleanup() {
        app_.reset();
        world_.reset();
    }

    void ownedWindowsStayAboveTheMainWindowAcrossPinChanges() {
        StubforgeApp& app = *app_;
        MainWindow& window = app.mainWindow();
        QVERIFY(preferencesShown());

        QString problem;
        const auto settled = [&](bool pinned) {
            problem =
                window.isVisible() ? standsAbove("Preferences", "Stubforge", pinned) : "the main window is hidden";
            return problem.isEmpty();
        };
        TRY_VERIFY2_WHILE_WORKING(settled(false), qPrintable(problem));
        for (const bool pinned : {true, false, true, false, true}) {
            window.settings().setStayOnTop(pinned);
            TRY_VERIFY2_WHILE_WORKING(settled(pinned), qPrintable(problem));
        }
    }

    // The actions the window manager offers are the ones that do something:
    // the fixed main window can be minimised and closed but not maximised,
    // and Preferences can be closed but not maximised. Read from what the
    // window manager allows, across changes of the pin.
    void theWindowManagerOffersOnlyTheButtonsThatWork() {
        StubforgeApp& app = *app_;
        MainWindow& window = app.mainWindow();
        QVERIFY(preferencesShown());
        struct Case {
            QString title;
            bool offersMinimise;
        };
        const Case cases[] = {{"Stubforge", true}, {"Preferences", false}};
        QString problem;
        const auto offersTheRightActions = [&problem](const Case& item) {
            const auto windows = stackedWindows();
            const auto found = std::find_if(windows.begin(), windows.end(),
                                            [&item](const auto& each) { return each.second == item.title; });
            if (found == windows.end()) {
                problem = "the window manager does not list \"" + item.title + "\"";
                return false;
            }
            const QString actions = xprop(found->first, {"_NET_WM_ALLOWED_ACTIONS"});
            // What the window asks of any window manager: flags, functions
            // and decorations, of which bit 0x10 of the functions and bit
            // 0x40 of the decorations are maximise. Without the hints a
            // window manager offers everything.
            const QString motif = xprop(found->first, {"_MOTIF_WM_HINTS"});
            const QStringList words = motif.section('=', 1).split(',');
            const auto word = [&words](int index) { return words.value(index).trimmed().toUInt(nullptr, 16); };
            const bool asksNoMaximise = (word(0) & 0x3U) == 0x3U && (word(1) & 0x10U) == 0 && (word(2) & 0x40U) == 0;
            problem = item.title + ": " + actions.trimmed() + "; " + motif.trimmed();
            return asksNoMaximise && actions.contains("_NET_WM_ACTION_CLOSE") &&
                   !actions.contains("_NET_WM_ACTION_MAXIMIZE") &&
                   (!item.offersMinimise || actions.contains("_NET_WM_ACTION_MINIMIZE"));
        };
        for (const bool pinned : {false, true, false}) {
            window.settings().setStayOnTop(pinned);
            for (const Case& item : cases) {
                TRY_VERIFY2_WHILE_WORKING(offersTheRightActions(item), qPrintable(problem));
            }
        }
    }

    // A file dialog of the main window, open while the pin changes: the
    // template chooser the program uses, run in its own loop, checked from
    // a timer that loop serves, then closed.
    void aFileDialogStaysAboveTheMainWindowAcrossPinChanges() {
        StubforgeApp& app = *app_;
        MainWindow& window = app.mainWindow();
        const std::vector<bool> pins = {false, true, false, true};
        std::size_t step = 0;
        bool pinSet = false;
        QString problem = "the file dialog never showed";
        platform::testing::ProgressWatch watch = platform::testing::watchProgram();
        QTimer poll;
        poll.setInterval(50);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (dialog == nullptr) {
                return;
            }
            if (!pinSet) {
                window.settings().setStayOnTop(pins[step]);
                pinSet = true;
                watch.progressed();
                return;
            }
            problem = standsAbove(dialog->windowTitle(), "Stubforge", pins[step]);
            if (problem.isEmpty() && ++step < pins.size()) {
                pinSet = false;
            } else if (const std::string why = problem.isEmpty() ? std::string() : watch.gaveUp();
                       problem.isEmpty() || !why.empty()) {
                if (!why.empty()) {
                    problem += QString(" (gave up waiting: %1)").arg(QString::fromStdString(why));
                }
                poll.stop();
                dialog->reject();
            }
        });
        poll.start();
        templateFileDialog(QFileDialog::DontUseNativeDialog)(&window);
        poll.stop();
        QVERIFY2(problem.isEmpty(),
                 qPrintable(QString("pin %1: %2").arg(pins[std::min(step, pins.size() - 1)]).arg(problem)));
        QCOMPARE(step, pins.size());
    }

private:
    // Opens Preferences and waits until the window system shows it.
    bool preferencesShown() {
        app_->windowManager().showPreferencesWindow();
        QPointer<QWidget> preferences = app_->windowManager().preferencesWindow();
        return preferences != nullptr && testing::qWaitForExposedWhileWorking(preferences);
    }

    std::unique_ptr<testing::UiWorld> world_;
    UnavailableUpdater updater_;
    std::unique_ptr<StubforgeApp> app_;
};

}  // namespace stubforge::ui

QTEST_MAIN(stubforge::ui::StackingTest)
#include "StackingTest.moc"
