// The application shell: the fixed window, the menus, the updater item,
// the single Preferences window, and the settings the toolbar keeps.
#include "PixelSupport.h"
#include "UiTestSupport.h"

#include "stubforge/core/CSVUtils.h"
#include "stubforge/ui/CSVColumnConfigurationView.h"
#include "stubforge/ui/CSVConfigurationView.h"
#include "stubforge/ui/FolderView.h"
#include "stubforge/ui/GenerationForm.h"
#include "stubforge/ui/JSONConfigurationView.h"
#include "stubforge/ui/JSONFieldConfigurationView.h"
#include "stubforge/ui/LoopQueue.h"
#include "stubforge/ui/Palettes.h"
#include "stubforge/ui/SettingsAdapter.h"
#include "stubforge/ui/Sidebar.h"
#include "stubforge/ui/StatusRow.h"
#include "stubforge/ui/StubforgeApp.h"
#include "stubforge/ui/Texts.h"
#include "stubforge/ui/Updater.h"

#include <QAction>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QToolButton>
#include <QThread>
#include <QTimer>
#include <QWindow>
#include <QtTest>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <numeric>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace stubforge::ui {
namespace {

// An updater whose ability to check a test sets, from any thread.
class FakeUpdater final : public Updater {
    Q_OBJECT
public:
    // Marks that the app started the updater; updaterChangesReachTheMenuOnTheWindowThread checks
    // this flag right after show().
    void startUpdater() override { started = true; }
    // Does nothing: the tests only watch whether the menu item is enabled, never what a check
    // would do.
    void checkForUpdates() override {}
    // Reads the atomic, so the window's thread can ask while an announcing thread is storing a new
    // value.
    bool canCheckForUpdates() const override { return canCheck; }
    // Runs on whatever thread calls it, here a plain std::thread, so the signal is emitted off the
    // window's thread and the app has to carry it over itself.
    void announce(bool value) {
        // Stored before the signal goes out, so a receiver that asks canCheckForUpdates() on
        // receipt already sees the new value.
        canCheck = value;
        emit canCheckForUpdatesChanged(value);
    }

    // Atomic because startUpdater may write it on one thread while the test reads it on another.
    std::atomic<bool> started{false};
    // Written by announce on the announcing thread and read by canCheckForUpdates on the window's
    // thread.
    std::atomic<bool> canCheck{false};
};

// Gives each action's text, with a separator shown as "-", so an expected list also fixes where
// the separators sit.
QStringList actionTexts(const QMenu& menu) {
    QStringList texts;
    for (const QAction* action : menu.actions()) {
        // An action whose text is really "-" would read the same as a separator; no menu checked
        // here has one.
        texts << (action->isSeparator() ? QString("-") : action->text());
    }
    return texts;
}

// Counts by object name and visibility, so a Preferences window that is hidden or already closed
// does not count, and two open ones count as 2.
int visiblePreferencesWindows() {
    int count = 0;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == "preferencesWindow" && widget->isVisible()) {
            ++count;
        }
    }
    return count;
}

// A template reader the test holds at its door: each read waits there until
// the test lets its file through, or the read is stopped, then reads the
// file whole. It reads on even when stopped, so a stopped read still ends
// with names that the window must drop. On the window's thread it cannot be
// held (nothing would let it through) and only notes where it ran.
class HeldTemplateReader {
public:
    // One entry per read. The stop token is kept so a test can later ask whether that read was
    // told to stop.
    struct Call {
        std::filesystem::path path;
        std::stop_token stop;
        bool onWindowThread;
    };

    // The lambda captures this, so the reader has to outlive every read it hands out.
    HeaderRead function() {
        return [this](const std::filesystem::path& path, platform::LogSink& log, std::size_t maximumNames,
                      std::stop_token stop) {
            // A read on the application's own thread is noted but never held, since only that
            // thread could run the test that lets it through.
            const bool onWindowThread = QThread::currentThread() == QCoreApplication::instance()->thread();
            {
                std::unique_lock lock(mutex_);
                // The call is noted before the wait, so callCount() already counts a read that is
                // still held, which is what the tests wait on.
                calls_.push_back({path, stop, onWindowThread});
                if (!onWindowThread) {
                    // Releases the lock while waiting. It returns once this path has been let
                    // through or the token is stopped; after a stop the predicate may still be
                    // false and the read goes on anyway. A path let through once lets every later
                    // read of it pass at once.
                    changed_.wait(lock, stop, [&] { return std::ranges::count(letThrough_, path) > 0; });
                }
            }
            // Reads outside the lock, so a slow read never blocks letThrough or callCount on the
            // test's thread.
            return CSVUtils::readCSVHeader(path, log, maximumNames);
        };
    }

    // Paths are only added, never taken out, so a read that starts after its path was let through
    // is not held at all.
    void letThrough(const std::filesystem::path& path) {
        std::lock_guard lock(mutex_);
        letThrough_.push_back(path);
        // Wakes every held read; each one checks again whether its own path is now in the list.
        changed_.notify_all();
    }
    std::size_t callCount() {
        std::lock_guard lock(mutex_);
        return calls_.size();
    }
    // at() throws for an index past the reads seen so far, so tests first wait for callCount() to
    // reach it.
    Call call(std::size_t index) {
        std::lock_guard lock(mutex_);
        return calls_.at(index);
    }

private:
    std::mutex mutex_;
    // The _any variant is the one whose wait takes a std::stop_token, which ends the wait once a
    // stop is requested.
    std::condition_variable_any changed_;
    std::vector<Call> calls_;                        // guarded by mutex_
    std::vector<std::filesystem::path> letThrough_;  // guarded by mutex_
};

// The window on CSV files with four columns, its template reads held by
// the test. The reader outlives the program, whose end stops its reads.
struct HeldReadWindow {
    // reader and updater are declared before app, so they are built first and withReader can take
    // the reader's function; window is declared after app, so app exists when mainWindow() is
    // asked.
    explicit HeldReadWindow(testing::UiWorld& world)
        : app(withReader(world.services(), reader), updater), window(app.mainWindow()) {
        app.show();
    }

    // Whether the window showed, on CSV files with four columns.
    bool shown() {
        // Returns false when the window is never exposed; callers wrap this in QVERIFY.
        if (!testing::qWaitForExposedWhileWorking(&window)) {
            return false;
        }
        window.sidebar().select(FileExtension::csv);
        // Four columns is the starting count the stop tests compare against: a stopped read must
        // leave it at "4".
        window.state().setColumnCount("4");
        return true;
    }

    HeldTemplateReader reader;
    UnavailableUpdater updater;
    StubforgeApp app;
    MainWindow& window;

private:
    // Takes the services by value and swaps only the header reader, so every other service stays
    // as the world built it.
    static WindowServices withReader(WindowServices services, HeldTemplateReader& reader) {
        services.readTemplateHeader = reader.function();
        return services;
    }
};

// Lists the column names in the order the CSV column view model holds its rows.
std::vector<std::string> columnNames(MainWindow& window) {
    std::vector<std::string> names;
    for (const auto& row : window.state().form().csvColumnsViewModel.rows()) {
        names.push_back(row.columnName);
    }
    return names;
}

}  // namespace

class ShellTest : public QObject {
    Q_OBJECT

private slots:
    // A new world for each test, so defaults, folders and opened URLs never carry over from one
    // test to the next.
    void init() { world_ = std::make_unique<testing::UiWorld>(); }
    // Drops the world after each test, once that test's windows are already gone.
    void cleanup() { world_.reset(); }

    // Equal minimum and maximum sizes mean the window cannot be resized; the content itself must
    // be 888 by 500.
    void mainWindowIsFixedAt888By500() {
        UnavailableUpdater updater;
        StubforgeApp app(world_->services(), updater);
        app.show();
        QVERIFY(testing::qWaitForExposedWhileWorking(&app.mainWindow()));
        MainWindow& window = app.mainWindow();
        QCOMPARE(window.minimumSize(), window.maximumSize());
        QCOMPARE(window.size(), window.minimumSize());
        QCOMPARE(window.centralWidget()->size(), QSize(888, 500));
        QCOMPARE(window.windowTitle(), QString("Stubforge"));
    }

    void menusSayWhatTheyShould() {
        UnavailableUpdater updater;
        StubforgeApp app(world_->services(), updater);
        QStringList titles;
        for (const QAction* action : app.mainWindow().menuBar()->actions()) {
            titles << action->text();
        }
        // Only these two top-level menus, in this order.
        QCOMPARE(titles, QStringList({"Stubforge", "Edit"}));
        const auto* application = app.mainWindow().menuBar()->findChild<QMenu*>("applicationMenu");
        QVERIFY(application != nullptr);
        QCOMPARE(actionTexts(*application), QStringList({"About Stubforge", "Check for Updates...", "-",
                                                         "Preferences...", "-", "Quit Stubforge"}));
        const auto* edit = app.mainWindow().menuBar()->findChild<QMenu*>("editMenu");
        QVERIFY(edit != nullptr);
        QCOMPARE(actionTexts(*edit), QStringList({"Cut", "Copy", "Paste", "Select All"}));
        // No menu offers Undo or Redo, by name or by key.
        for (const QMenu* menu : app.mainWindow().menuBar()->findChildren<QMenu*>()) {
            for (const QAction* action : menu->actions()) {
                QVERIFY2(!action->text().contains("Undo") && !action->text().contains("Redo"),
                         qPrintable(action->text()));
                for (const QKeySequence& key : action->shortcuts()) {
                    // Checks the literal key sequences and also the platform's own Undo and Redo
                    // bindings, which may differ from them.
                    QVERIFY2(key != QKeySequence("Ctrl+Z") && key != QKeySequence("Ctrl+Shift+Z") &&
                                 key != QKeySequence("Ctrl+Y") &&
                                 !QKeySequence::keyBindings(QKeySequence::Undo).contains(key) &&
                                 !QKeySequence::keyBindings(QKeySequence::Redo).contains(key),
                             qPrintable(action->text()));
                }
            }
        }
        // Falls back to an empty key sequence when no action has that text, so a missing action
        // fails the isEmpty checks below.
        const auto shortcut = [&](const QString& text) {
            for (QAction* action : application->actions() + edit->actions()) {
                if (action->text() == text) {
                    return action->shortcut();
                }
            }
            return QKeySequence();
        };
        QCOMPARE(shortcut("Preferences..."), QKeySequence("Ctrl+,"));
        QCOMPARE(shortcut("Quit Stubforge"), QKeySequence("Ctrl+Q"));
        // Cut and Select All only need some shortcut, whichever one the platform standard gives.
        QVERIFY(!shortcut("Cut").isEmpty());
        QVERIFY(!shortcut("Select All").isEmpty());
    }

    void editCommandsActOnTheFocusedField() {
        UnavailableUpdater updater;
        StubforgeApp app(world_->services(), updater);
        app.show();
        // The window must be active, or the field cannot take keyboard focus and the edit commands
        // would have nothing to act on.
        QApplication::setActiveWindow(&app.mainWindow());
        QVERIFY(testing::qWaitForActiveWhileWorking(&app.mainWindow()));
        auto* field = app.mainWindow().findChild<QLineEdit*>("fileSizeInput");
        QVERIFY(field != nullptr);
        field->setFocus();
        // Waits until the field really has focus, since the Edit actions act on the focused
        // widget.
        TRY_COMPARE_WHILE_WORKING(QApplication::focusWidget(), static_cast<QWidget*>(field));
        const auto* edit = app.mainWindow().menuBar()->findChild<QMenu*>("editMenu");
        // Triggers every action with that text; should two share a name, both would fire.
        auto command = [&](const QString& text) {
            for (QAction* action : edit->actions()) {
                if (action->text() == text) {
                    action->trigger();
                }
            }
        };
        // Traced: Select All then Cut leaves "" with "12.5" on the clipboard; Paste gives "12.5";
        // Select All, Copy, then Paste replaces the selection with "12.5" again and the second
        // Paste appends, giving "12.512.5".
        field->setText("12.5");
        command("Select All");
        command("Cut");
        QCOMPARE(field->text(), QString());
        command("Paste");
        QCOMPARE(field->text(), QString("12.5"));
        command("Select All");
        command("Copy");
        command("Paste");
        command("Paste");
        QCOMPARE(field->text(), QString("12.512.5"));
        // Setting the text must reach the window state's fileSizeInput as the same string.
        field->setText("12.5");
        QCOMPARE(app.mainWindow().state().form().fileSizeInput, std::string("12.5"));
    }

    void reloadTriggerPulsesTheFileList() {
        MainWindow window(world_->services());
        window.show();
        // The trigger starts false before any flip.
        QVERIFY(!window.state().reloadFolderView());
        std::vector<bool> seen;
        // With the window as context, the lambda is dropped along with the window, and seen
        // records every value in the order it arrives.
        connect(&window.state(), &MainWindowState::reloadFolderViewChanged, &window,
                [&](bool reload) { seen.push_back(reload); });
        // Either direction of the flip asks for a reload.
        window.settings().flipFolderViewReloadTrigger();
        // A single flip shows as a pulse: true, then back to false.
        TRY_COMPARE_WHILE_WORKING(seen, (std::vector<bool>{true, false}));
        window.settings().flipFolderViewReloadTrigger();
        // The flip back also pulses, so both directions of the trigger ask for a reload.
        TRY_COMPARE_WHILE_WORKING(seen, (std::vector<bool>{true, false, true, false}));
    }

    void checkForUpdatesStaysDisabledWithoutAnUpdater() {
        UnavailableUpdater updater;
        StubforgeApp app(world_->services(), updater);
        app.show();
        // Without an updater the item stays in the menu, shown but not usable.
        QVERIFY(app.checkForUpdatesAction()->isVisible());
        QVERIFY(!app.checkForUpdatesAction()->isEnabled());
    }

    void updaterChangesReachTheMenuOnTheWindowThread() {
        FakeUpdater updater;
        StubforgeApp app(world_->services(), updater);
        app.show();
        // Showing the app must start the updater.
        QVERIFY(updater.started);
        QVERIFY(!app.checkForUpdatesAction()->isEnabled());
        QThread* windowThread = QThread::currentThread();
        QThread* enabledOn = nullptr;
        // Records the thread that runs this lambda when the action reports a change, for
        // comparison with the window's thread.
        connect(app.checkForUpdatesAction(), &QAction::changed, app.checkForUpdatesAction(),
                [&] { enabledOn = QThread::currentThread(); });
        // Joined before waiting, so the announcing thread is finished and the change can only
        // reach the action through the window's event loop.
        std::thread announcer([&] { updater.announce(true); });
        announcer.join();
        TRY_VERIFY_WHILE_WORKING(app.checkForUpdatesAction()->isEnabled());
        QCOMPARE(enabledOn, windowThread);
        std::thread withdrawer([&] { updater.announce(false); });
        withdrawer.join();
        // Withdrawing the ability is handed over in the same way and disables the item again.
        TRY_VERIFY_WHILE_WORKING(!app.checkForUpdatesAction()->isEnabled());
    }

    // Blocks posted from several threads while the loop runs them, in
    // bursts and one at a time to an idle loop: each runs on the loop's
    // thread, in the order its thread posted it, and none is lost. Under the
    // thread sanitizer, the hand-over to an idle loop is the one where the
    // posted event itself must be seen to cross.
    void loopQueueRunsBlocksFromAnyThreadOnTheLoopInOrder() {
        // Four posting threads, 300 blocks each; every tenth block waits for the loop to go idle,
        // so bursts of ten alternate with lone hand-overs.
        constexpr int kThreads = 4;
        constexpr int kBlocks = 300;
        constexpr int kBurst = 10;
        QObject owner;
        // Owned by owner, but deleted by hand further down to show that a poster outliving its
        // queue drops blocks.
        auto* queue = new LoopQueue(&owner);
        // Taken before the queue is deleted, so it can still be called after the delete.
        const LoopQueue::Poster post = queue->poster();
        QThread* loopThread = QThread::currentThread();
        std::vector<std::vector<int>> seen(kThreads);  // on the loop's thread only
        int offTheLoop = 0;                            // on the loop's thread only
        // Atomic because the loop's thread counts up while each posting thread polls its own
        // counter.
        std::array<std::atomic<int>, kThreads> ranSoFar{};
        // The destructor stops the waits and joins every thread, also when a failed check leaves
        // the test early. Declared after seen, it is destroyed first, so no thread outlives the
        // data its blocks touch.
        struct Posters {
            std::vector<std::thread> threads;
            std::atomic<bool> stop{false};
            ~Posters() {
                stop = true;
                for (auto& thread : threads) {
                    thread.join();
                }
            }
        } posters;
        for (int thread = 0; thread < kThreads; ++thread) {
            posters.threads.emplace_back([&, thread] {
                // This thread's own counter, used by its burst waits.
                auto& ran = ranSoFar[static_cast<std::size_t>(thread)];
                for (int block = 0; block < kBlocks; ++block) {
                    // Made on this thread, read on the loop's.
                    auto label = std::make_shared<const std::string>(std::to_string(block));
                    post([&, thread, label] {
                        offTheLoop += QThread::currentThread() == loopThread ? 0 : 1;
                        // stoi turns the label back into the block number, so each thread's list
                        // should read 0, 1, …, 299.
                        seen[static_cast<std::size_t>(thread)].push_back(std::stoi(*label));
                        ++ranSoFar[static_cast<std::size_t>(thread)];
                    });
                    // True for blocks 0, 10, …, 290: after posting block 10, for example, the
                    // thread waits until 11 of its blocks have run.
                    if (block % kBurst == 0) {
                        // Until the loop has run everything posted and waits.
                        while (ran < block + 1 && !posters.stop) {
                            std::this_thread::sleep_for(std::chrono::microseconds(200));
                        }
                    }
                }
            });
        }
        // Every thread's list must hold all 300 blocks; each list is touched only on the loop's
        // thread.
        const auto allRan = [&] {
            return std::all_of(seen.begin(), seen.end(), [](const auto& ran) { return ran.size() == kBlocks; });
        };
        TRY_VERIFY_WHILE_WORKING(allRan());
        QCOMPARE(offTheLoop, 0);
        // The expected order is 0 through 299, filled in by iota.
        std::vector<int> inOrder(kBlocks);
        std::iota(inOrder.begin(), inOrder.end(), 0);
        for (const auto& ran : seen) {
            QVERIFY(ran == inOrder);
        }

        // Once the queue is gone, a block posted is dropped, not run.
        delete queue;
        bool ranLate = false;
        // Posted from another thread and joined; the one processEvents that follows would deliver
        // it if it had been queued at all.
        std::thread late([&] { post([&ranLate] { ranLate = true; }); });
        late.join();
        QCoreApplication::processEvents();
        QVERIFY(!ranLate);
    }

    // Settings changed on another thread, while the loop runs, are each
    // announced once on the window's thread.
    void settingsChangedElsewhereArriveOnTheWindowThread() {
        // Two hundred changes alternating true, false, …; the last one, change 199, is odd and
        // sets false, which the final check expects.
        constexpr int kChanges = 200;
        SettingsAdapter settings(world_->defaults());
        QThread* loopThread = QThread::currentThread();
        int announced = 0;   // on the loop's thread only
        int offTheLoop = 0;  // on the loop's thread only
        // With the adapter as context, the lambda runs on the adapter's thread, here the loop's.
        connect(&settings, &SettingsAdapter::isDarkModeChanged, &settings, [&] {
            ++announced;
            offTheLoop += QThread::currentThread() == loopThread ? 0 : 1;
        });
        // Joined only after: the join would order the changes before their
        // announcements however they were handed over.
        std::thread changer([&] {
            for (int change = 0; change < kChanges; ++change) {
                // Consecutive values always differ, so every set is a real change that should be
                // announced.
                world_->defaults().set("isDarkMode", platform::Value(change % 2 == 0));
            }
        });
        // Joins however the test leaves, early failure included; destroying a std::thread that is
        // still joinable would end the program.
        const auto joined = qScopeGuard([&] { changer.join(); });
        // Exactly 200: each change announced once, none merged and none lost.
        TRY_COMPARE_WHILE_WORKING(announced, kChanges);
        QCOMPARE(offTheLoop, 0);
        // The last change set false, and the adapter must reflect it.
        QVERIFY(!settings.isDarkMode());
    }

    void ctrlCommaTwiceGivesOnePreferencesWindow() {
        UnavailableUpdater updater;
        StubforgeApp app(world_->services(), updater);
        app.show();
        QApplication::setActiveWindow(&app.mainWindow());
        QVERIFY(testing::qWaitForActiveWhileWorking(&app.mainWindow()));

        // The first press goes to the main window and should open Preferences.
        QTest::keySequence(&app.mainWindow(), QKeySequence("Ctrl+,"));
        TRY_COMPARE_WHILE_WORKING(visiblePreferencesWindows(), 1);
        QWidget* first = app.windowManager().preferencesWindow();
        QVERIFY(first != nullptr);
        QCOMPARE(first->windowTitle(), QString("Preferences"));
        // Preferences is fixed at 400 by 150, its minimum and maximum sizes being equal.
        QCOMPARE(first->size(), QSize(400, 150));
        QCOMPARE(first->minimumSize(), first->maximumSize());

        // The second press goes to whichever window is active, most likely the new Preferences
        // window, and otherwise to Preferences directly.
        QWidget* focus = QApplication::activeWindow() != nullptr ? QApplication::activeWindow() : first;
        QTest::keySequence(focus, QKeySequence("Ctrl+,"));
        // Only one round of events, then the count is checked: still one window, and the very same
        // widget.
        QCoreApplication::processEvents();
        QCOMPARE(visiblePreferencesWindows(), 1);
        QCOMPARE(app.windowManager().preferencesWindow(), first);

        // Closed, it is built anew.
        QPointer<QWidget> closed(first);
        first->close();
        // The QPointer turns null once the closed window is destroyed, so the next
        // showPreferencesWindow has to build a new one.
        TRY_VERIFY_WHILE_WORKING(closed.isNull());
        app.windowManager().showPreferencesWindow();
        QCOMPARE(visiblePreferencesWindows(), 1);
        QVERIFY(app.windowManager().preferencesWindow() != nullptr);
        QCOMPARE(app.windowManager().preferencesWindow()->size(), QSize(400, 150));
    }

    // Every window the program opens belongs to the main window (the
    // window manager keeps a window's own windows above it), so none opens
    // hidden behind the main window while that is pinned on top, and the
    // relation outlasts a change of the pin.
    void openedWindowsBelongToThePinnedWindow() {
        // Both choosers note the parent they get and answer with an empty string, as a cancelled
        // dialog would.
        WindowServices services = world_->services();
        // QPointer, so a parent destroyed later reads as null instead of dangling.
        QPointer<QWidget> folderDialogParent;
        QPointer<QWidget> templateDialogParent;
        bool folderDialogAsked = false;
        bool templateDialogAsked = false;
        services.chooseOutputFolder = [&](QWidget* parent) {
            folderDialogAsked = true;
            folderDialogParent = parent;
            return QString();
        };
        services.chooseTemplate = [&](QWidget* parent) {
            templateDialogAsked = true;
            templateDialogParent = parent;
            return QString();
        };
        UnavailableUpdater updater;
        StubforgeApp app(std::move(services), updater);
        app.show();
        MainWindow& window = app.mainWindow();
        QVERIFY(testing::qWaitForExposedWhileWorking(&window));
        window.settings().setStayOnTop(true);
        // Changing window flags hides a window in Qt, so the test waits for the flag and for
        // visibility, and then for exposure again.
        TRY_VERIFY_WHILE_WORKING(window.windowFlags().testFlag(Qt::WindowStaysOnTopHint) && window.isVisible());
        QVERIFY(testing::qWaitForExposedWhileWorking(&window));
        // The window system keeps a dialog or a pop-up with its owner; a
        // plain window it stacks on its own, whatever owner it names.
        const auto belongsToMain = [&window](const QWidget* other) {
            return other != nullptr && other->windowHandle() != nullptr && window.windowHandle() != nullptr &&
                   other->windowHandle()->transientParent() == window.windowHandle() &&
                   (other->windowType() == Qt::Dialog || other->windowType() == Qt::Popup);
        };

        app.windowManager().showPreferencesWindow();
        QPointer<QWidget> preferences = app.windowManager().preferencesWindow();
        QVERIFY(preferences != nullptr);
        QVERIFY(testing::qWaitForExposedWhileWorking(preferences));
        // Preferences has to belong to the main window once it is shown.
        TRY_VERIFY_WHILE_WORKING(belongsToMain(preferences));
        // Turning the pin off and then on again must keep that ownership each time.
        for (const bool pinned : {false, true}) {
            window.settings().setStayOnTop(pinned);
            TRY_VERIFY_WHILE_WORKING(window.windowFlags().testFlag(Qt::WindowStaysOnTopHint) == pinned &&
                                     window.isVisible() && belongsToMain(preferences));
        }

        // The folder dialog opens from Preferences, which belongs to the
        // main window.
        auto* other = preferences->findChild<QAction*>("otherFolderEntry");
        QVERIFY(other != nullptr);
        other->trigger();
        TRY_VERIFY_WHILE_WORKING(folderDialogAsked);
        QVERIFY(folderDialogParent != nullptr);
        // The chooser's parent sits inside Preferences, so the dialog stacks above Preferences,
        // which already stacks above the main window.
        QCOMPARE(folderDialogParent->window(), preferences.data());
        preferences->close();
        // The pointer turns null once the closed Preferences window is destroyed.
        TRY_VERIFY_WHILE_WORKING(preferences.isNull());

        // The column and field editors, and the template dialog.
        window.sidebar().select(FileExtension::csv);
        CSVConfigurationView* csv = window.form().csvPanel();
        QVERIFY(csv != nullptr);
        auto* more = csv->findChild<QPushButton*>("moreButton");
        QVERIFY(more != nullptr);
        TRY_VERIFY_WHILE_WORKING(more->isVisible());
        QTest::mouseClick(more, Qt::LeftButton);
        // The More button opens the column editor, which must be visible before its ownership is
        // checked.
        TRY_VERIFY_WHILE_WORKING(csv->editor() != nullptr && csv->editor()->isVisible());
        TRY_VERIFY_WHILE_WORKING(belongsToMain(csv->editor()->window()));
        QTest::mouseClick(csv->editor()->findChild<QPushButton*>("importTemplateButton"), Qt::LeftButton);
        TRY_VERIFY_WHILE_WORKING(templateDialogAsked);
        QVERIFY(templateDialogParent != nullptr);
        // The template dialog's parent is inside the main window itself, not the column editor's
        // window.
        QCOMPARE(templateDialogParent->window(), static_cast<QWidget*>(&window));
        csv->editor()->window()->close();

        window.sidebar().select(FileExtension::json);
        JSONConfigurationView* json = window.form().jsonPanel();
        QVERIFY(json != nullptr);
        more = json->findChild<QPushButton*>("moreButton");
        QVERIFY(more != nullptr);
        TRY_VERIFY_WHILE_WORKING(more->isVisible());
        QTest::mouseClick(more, Qt::LeftButton);
        QWidget* fieldEditor = nullptr;
        // The assignment inside the wait keeps the editor pointer for the checks that follow.
        TRY_VERIFY_WHILE_WORKING((fieldEditor = json->editor()) != nullptr && fieldEditor->isVisible());
        TRY_VERIFY_WHILE_WORKING(belongsToMain(fieldEditor->window()));
        fieldEditor->window()->close();
    }

    // The first window lives only inside the block; its choices must survive through the shared
    // defaults alone.
    void pinAndDarkModePersistAcrossWindows() {
        {
            MainWindow window(world_->services());
            window.show();
            QVERIFY(!window.stayOnTopAction()->isChecked());
            QVERIFY(!window.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
            QCOMPARE(window.palette().color(QPalette::Window), lightPalette().color(QPalette::Window));
            window.stayOnTopAction()->trigger();
            window.darkModeAction()->trigger();
            // Both changes may apply after the trigger returns, hence the waits.
            TRY_VERIFY_WHILE_WORKING(window.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
            TRY_COMPARE_WHILE_WORKING(window.palette().color(QPalette::Window), darkPalette().color(QPalette::Window));
            QVERIFY(window.stayOnTopAction()->isChecked());
            QVERIFY(window.isVisible());
        }
        // Both choices are stored under these keys once the first window is gone.
        QVERIFY(world_->defaults().boolForKey("stayOnTop"));
        QVERIFY(world_->defaults().boolForKey("isDarkMode"));
        MainWindow again(world_->services());
        again.show();
        QVERIFY(again.stayOnTopAction()->isChecked());
        QVERIFY(again.darkModeAction()->isChecked());
        QVERIFY(again.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        QCOMPARE(again.palette().color(QPalette::Window), darkPalette().color(QPalette::Window));
        // A child inherits the scheme.
        QCOMPARE(again.centralWidget()->palette().color(QPalette::Base), darkPalette().color(QPalette::Base));

        // Turning dark mode off again goes back to the light palette and stores false.
        again.darkModeAction()->trigger();
        TRY_COMPARE_WHILE_WORKING(again.palette().color(QPalette::Window), lightPalette().color(QPalette::Window));
        QVERIFY(!world_->defaults().boolForKey("isDarkMode"));
    }

    // The windows of their own that the main window opens (a combo box's
    // list, the file list's context menu, the Preferences window) are drawn
    // in the scheme chosen, with readable text, and follow a change of it.
    void popupsAndPreferencesFollowTheScheme() {
        // One file in the output folder gives the file list a row to open a context menu on.
        std::filesystem::create_directories(world_->outputFolder());
        std::ofstream(world_->outputFolder() / "report.pdf") << "dummy";
        UnavailableUpdater updater;
        StubforgeApp app(world_->services(), updater);
        app.show();
        MainWindow& window = app.mainWindow();
        QVERIFY(testing::qWaitForExposedWhileWorking(&window));
        // Waits until the file list shows the file before working with its row.
        TRY_COMPARE_WHILE_WORKING(window.folderView().count(), 1);

        // A dark background needs luminance under 0.1 and a light one over 0.5; text must reach a
        // contrast of 4.5:1, the accessibility rules' minimum for normal text.
        const auto judge = [](const QImage& image, bool dark, const QString& what) {
            const testing::TextLook look = testing::textLook(image);
            const double light = testing::luminance(look.background);
            QVERIFY2(dark ? light < 0.1 : light > 0.5,
                     qPrintable(QString("%1: drawn on %2").arg(what, look.background.name())));
            QVERIFY2(look.ratio >= 4.5, qPrintable(QString("%1: %2 on %3 is %4:1")
                                                       .arg(what, look.ink.name(), look.background.name())
                                                       .arg(look.ratio, 0, 'f', 2)));
        };
        // Dark first, so the light pass also checks the change back from dark.
        for (const bool dark : {true, false}) {
            window.settings().setDarkMode(dark);
            const QPalette wanted = dark ? darkPalette() : lightPalette();
            TRY_COMPARE_WHILE_WORKING(window.palette().color(QPalette::Window), wanted.color(QPalette::Window));
            const QString scheme = dark ? "dark" : "light";

            QComboBox* picker = nullptr;
            // Several pickers exist and only the visible one shows a list; if more than one were
            // visible, the last found would be used.
            for (auto* box : window.findChildren<QComboBox*>("contentTypePicker")) {
                if (box->isVisibleTo(&window)) {
                    picker = box;
                }
            }
            QVERIFY(picker != nullptr);
            picker->showPopup();
            // A combo box shows its list in a top-level window of its own; that window is the one
            // grabbed.
            QWidget* list = picker->view()->window();
            TRY_VERIFY_WHILE_WORKING(list->isVisible());
            judge(list->grab().toImage(), dark, scheme + " combo box list");
            picker->hidePopup();

            FileTable& table = window.folderView().table();
            // Row 0 is selected so the context menu is the one for that file.
            table.selectionModel()->select(table.model()->index(0, 0),
                                           QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            const QPoint point = table.visualRect(table.model()->index(0, 0)).center();
            // contextMenuAt hands over ownership; a null result means there is no menu at that
            // point.
            const std::unique_ptr<QMenu> menu = window.folderView().contextMenuAt(point);
            QVERIFY(menu != nullptr);
            menu->popup(table.viewport()->mapToGlobal(point));
            TRY_VERIFY_WHILE_WORKING(menu->isVisible());
            judge(menu->grab().toImage(), dark, scheme + " context menu");
            menu->close();

            // Preferences is not closed between passes, so in the second pass it has already been
            // open across the change of scheme.
            app.windowManager().showPreferencesWindow();
            QWidget* preferences = app.windowManager().preferencesWindow();
            QVERIFY(preferences != nullptr);
            QVERIFY(testing::qWaitForExposedWhileWorking(preferences));
            judge(preferences->grab().toImage(), dark, scheme + " Preferences window");
        }
    }

    // An open Preferences window follows a change of scheme at once: the
    // export location's pop-up shows its title and its arrow in the new
    // scheme, in either direction.
    void openPreferencesFollowsAChangeOfScheme() {
        UnavailableUpdater updater;
        StubforgeApp app(world_->services(), updater);
        app.show();
        MainWindow& window = app.mainWindow();
        QVERIFY(testing::qWaitForExposedWhileWorking(&window));
        // Starting light and then dark checks both directions: light to dark, and dark to light.
        for (const bool startDark : {false, true}) {
            window.settings().setDarkMode(startDark);
            TRY_COMPARE_WHILE_WORKING(window.darkModeAction()->isChecked(), startDark);
            app.windowManager().showPreferencesWindow();
            QPointer<QWidget> preferences = app.windowManager().preferencesWindow();
            QVERIFY(preferences != nullptr);
            QVERIFY(testing::qWaitForExposedWhileWorking(preferences));
            auto* menu = preferences->findChild<QToolButton*>("exportLocationMenu");
            QVERIFY(menu != nullptr);

            const bool dark = !startDark;
            window.settings().setDarkMode(dark);
            // Preferences must pick up the new palette while it stays open.
            TRY_COMPARE_WHILE_WORKING(preferences->palette().color(QPalette::Window),
                                      (dark ? darkPalette() : lightPalette()).color(QPalette::Window));
            // Only the export location button's own area of the Preferences window is grabbed.
            const QImage drawn =
                preferences->grab(QRect(menu->mapTo(preferences, QPoint(0, 0)), menu->size())).toImage();
            // The title lies between the folder icon and the arrow; the arrow
            // in the last 24 pixels.
            const QImage title = drawn.copy(QRect(32, 2, drawn.width() - 32 - 24, drawn.height() - 4));
            const QImage arrow = drawn.copy(QRect(drawn.width() - 24, 2, 20, drawn.height() - 4));
            const QString scheme = dark ? "light to dark" : "dark to light";
            const testing::TextLook titleLook = testing::textLook(title);
            QVERIFY2(titleLook.ratio >= 4.5,
                     qPrintable(QString("%1, title: %2 on %3 is %4:1")
                                    .arg(scheme, titleLook.ink.name(), titleLook.background.name())
                                    .arg(titleLook.ratio, 0, 'f', 2)));
            // A title background darker than luminance 0.2 must go with the dark scheme, and a
            // lighter one with the light scheme.
            QVERIFY2((testing::luminance(titleLook.background) < 0.2) == dark,
                     qPrintable(scheme + ", title drawn on " + titleLook.background.name()));
            const testing::TextLook arrowLook = testing::textLook(arrow);
            // The arrow is not text, so it needs only 3:1, the accessibility rules' minimum for
            // graphical parts.
            QVERIFY2(arrowLook.ratio >= 3,
                     qPrintable(QString("%1, arrow: %2 on %3 is %4:1")
                                    .arg(scheme, arrowLook.ink.name(), arrowLook.background.name())
                                    .arg(arrowLook.ratio, 0, 'f', 2)));
            preferences->close();
            TRY_VERIFY_WHILE_WORKING(preferences.isNull());
        }
    }

    // When the desktop has no program for a file, the folder or the
    // feedback mail, the status row says so, naming what could not be
    // opened.
    void whatNoProgramOpensIsSaid() {
        // Opening a URL through the desktop fails, and so does asking the file manager.
        world_->desktopAnswers = false;
        world_->fileManagerAnswers = false;
        std::filesystem::create_directories(world_->outputFolder());
        std::ofstream(world_->outputFolder() / "report.pdf") << "dummy";
        MainWindow window(world_->services());
        window.show();
        QVERIFY(testing::qWaitForExposedWhileWorking(&window));
        TRY_COMPARE_WHILE_WORKING(window.folderView().count(), 1);
        const QString folder = QString::fromStdString(world_->outputFolder().string());
        // Both showing the output folder and revealing a file end with this same message.
        const QString noFolder = "No program could show the folder \"" + folder + "\".";

        window.showOutputFolderAction()->trigger();
        QCOMPARE(window.statusRow().fullText(), noFolder);
        QVERIFY(window.statusRow().showsFailure());
        // Each step clears the failure, so every check reads the message of the step just taken.
        window.statusRow().clearFailure();

        FileTable& table = window.folderView().table();
        table.selectionModel()->select(table.model()->index(0, 0),
                                       QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        window.folderView().openSelectedFiles();
        QCOMPARE(window.statusRow().fullText(),
                 "No program could open \"" + QString::fromStdString((world_->outputFolder() / "report.pdf").string()) +
                     "\".");
        window.statusRow().clearFailure();

        const QPoint point = table.visualRect(table.model()->index(0, 0)).center();
        const std::unique_ptr<QMenu> menu = window.folderView().contextMenuAt(point);
        QVERIFY(menu != nullptr);
        auto* reveal = menu->findChild<QAction*>("revealInFileManager");
        QVERIFY(reveal != nullptr);
        // Reveal falls back to showing the folder, which fails with the same message.
        reveal->trigger();
        QCOMPARE(window.statusRow().fullText(), noFolder);
        window.statusRow().clearFailure();

        auto* feedback = window.sidebar().findChild<QToolButton*>("feedbackButton");
        QVERIFY(feedback != nullptr);
        // A click on the feedback button, with no mail program to open the message.
        QTest::mouseClick(feedback, Qt::LeftButton);
        QCOMPARE(window.statusRow().fullText(),
                 QString("No mail program could open a message to feedback@stubforge.org."));
        QVERIFY(window.statusRow().showsFailure());
    }

    // Three opens: the custom folder while it exists, then the default output folder once custom
    // is removed, then the default again once custom is turned off.
    void showInFileManagerFallsBackToTheDefaultFolder() {
        MainWindow window(world_->services());
        const auto custom = world_->root() / "custom";
        std::filesystem::create_directories(custom);
        window.settings().setUseCustomFolder(true);
        window.settings().setCustomFolderPath(QUrl::fromLocalFile(QString::fromStdString(custom.string())).toString());
        window.showOutputFolderAction()->trigger();
        // remove succeeds because the custom folder is empty.
        std::filesystem::remove(custom);
        window.showOutputFolderAction()->trigger();
        window.settings().setUseCustomFolder(false);
        window.showOutputFolderAction()->trigger();
        const std::vector<QUrl> expected = {
            QUrl::fromLocalFile(QString::fromStdString(custom.string())),
            QUrl::fromLocalFile(QString::fromStdString(world_->outputFolder().string())),
            QUrl::fromLocalFile(QString::fromStdString(world_->outputFolder().string())),
        };
        QCOMPARE(world_->openedUrls().size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            QCOMPARE(world_->openedUrls()[i], expected[i]);
        }
        // Opening the default folder leaves it in place on disk.
        QVERIFY(std::filesystem::is_directory(world_->outputFolder()));
    }

    void statusRowNamesTheFolderInUse() {
        MainWindow window(world_->services());
        // The default folder in use shows the tips instead of a location.
        QCOMPARE(window.statusRow().text(), QString("Tips: Spacebar to View File and Delete to Delete File"));
        const auto custom = world_->root() / "dummy files";
        std::filesystem::create_directories(custom);
        window.settings().setCustomFolderPath(QUrl::fromLocalFile(QString::fromStdString(custom.string())).toEncoded());
        window.settings().setUseCustomFolder(true);
        TRY_COMPARE_WHILE_WORKING(window.statusRow().text(),
                                  "Export location: " + QString::fromStdString(custom.string()));
        // A custom folder the writers cannot use is not where files go; the
        // row says why.
        window.settings().setCustomFolderPath("file:///srv/no%20such%20folder");
        TRY_COMPARE_WHILE_WORKING(window.statusRow().fullText(),
                                  "Export location: " + QString::fromStdString(world_->outputFolder().string()) +
                                      " \u2014 The custom folder \"/srv/no such folder\" does not exist.");
        // Off the custom folder, the row goes back to the tips.
        window.settings().setUseCustomFolder(false);
        TRY_COMPARE_WHILE_WORKING(window.statusRow().text(),
                                  QString("Tips: Spacebar to View File and Delete to Delete File"));
    }

    void feedbackOpensAMailLink() {
        MainWindow window(world_->services());
        window.sendFeedback();
        QCOMPARE(world_->openedUrls().size(), std::size_t{1});
        const QUrl url = world_->openedUrls().front();
        QCOMPARE(url.scheme(), QString("mailto"));
        QCOMPARE(url.path(), QString("feedback@stubforge.org"));
        // The subject carries the app's short version and, in brackets, its build number.
        QCOMPARE(QUrlQuery(url).queryItemValue("subject", QUrl::FullyDecoded),
                 "Feedback for Stubforge v" + QString::fromStdString(platform::Bundle::main().shortVersion()) + " (" +
                     QString::fromStdString(platform::Bundle::main().buildNumber()) + ")");
    }

    // The whole template is read off the window's thread: the window
    // answers while the read is held, shows that it is under way, and
    // takes the names when it ends.
    void aTemplateReadLeavesTheWindowAnswering() {
        HeldReadWindow held(*world_);
        QVERIFY(held.shown());
        HeldTemplateReader& reader = held.reader;
        MainWindow& window = held.window;
        const std::vector<std::string> before = columnNames(window);
        const auto path = world_->root() / "people.csv";
        // A template with three columns, against the four the window starts with.
        std::ofstream(path) << "id,name,email\n1,Ann,ann@example.org\n";
        world_->templatePath = QString::fromStdString(path.string());

        window.form().csvPanel()->importTemplate();
        // importTemplate returns with the columns unchanged: the read has only been handed off,
        // not done.
        QVERIFY2(columnNames(window) == before, "the import was over before the window got on");
        TRY_COMPARE_WHILE_WORKING(reader.callCount(), std::size_t{1});
        QVERIFY2(!reader.call(0).onWindowThread, "the template was read on the window's thread");
        QVERIFY(window.statusRow().showsProgress());
        QCOMPARE(window.statusRow().fullText(), "Reading the CSV template \"" + world_->templatePath + "\"…");
        bool answered = false;
        // A zero-delay timer fires only if the window's thread is free to run its event loop while
        // the read is held.
        QTimer::singleShot(0, &window, [&answered] { answered = true; });
        TRY_VERIFY_WHILE_WORKING(answered);
        const bool dark = window.settings().isDarkMode();
        // Toggling dark mode has to take effect at once during the read.
        window.darkModeAction()->trigger();
        QCOMPARE(window.settings().isDarkMode(), !dark);
        QCOMPARE(columnNames(window), before);
        // The read is still held, so it is still under way.
        QVERIFY(window.templateReader().isReading());

        // Released, the read finishes; its three names and a count of "3" must replace the four
        // columns, and the progress line must go.
        reader.letThrough(path);
        TRY_COMPARE_WHILE_WORKING(columnNames(window), (std::vector<std::string>{"id", "name", "email"}));
        QCOMPARE(window.state().form().columnCount, std::string("3"));
        QVERIFY(!window.statusRow().showsProgress());
        QVERIFY(!window.statusRow().fullText().startsWith("Reading"));
    }

    // A read stopped by a new import, by closing the window or by quitting
    // ends, and its names never come in.
    void aStoppedTemplateReadLeavesTheColumns() {
        // Each way of stopping a read, tried on a window of its own.
        enum class Stop { newImport, closeWindow, quit };
        const struct {
            const char* name;
            Stop stop;
        } cases[] = {
            {"a new import", Stop::newImport}, {"closing the window", Stop::closeWindow}, {"quitting", Stop::quit}};
        for (const auto& item : cases) {
            // Built anew on each pass, and destroyed at the end of it.
            HeldReadWindow held(*world_);
            QVERIFY(held.shown());
            HeldTemplateReader& reader = held.reader;
            MainWindow& window = held.window;
            const std::vector<std::string> before = columnNames(window);
            const auto first = world_->root() / "first.csv";
            const auto second = world_->root() / "second.csv";
            std::ofstream(first) << "a,b\n1,2\n";
            std::ofstream(second) << "x,y,z\n1,2,3\n";
            world_->templatePath = QString::fromStdString(first.string());
            window.form().csvPanel()->importTemplate();
            // The first read is now held at the reader's door.
            TRY_COMPARE_WHILE_WORKING(reader.callCount(), std::size_t{1});

            // Only a new import leaves a read under way, namely the read of the second file, which
            // is still held.
            std::size_t stillReading = 0;
            switch (item.stop) {
            case Stop::newImport:
                world_->templatePath = QString::fromStdString(second.string());
                window.form().csvPanel()->importTemplate();
                TRY_COMPARE_WHILE_WORKING(reader.callCount(), std::size_t{2});
                stillReading = 1;
                break;
            case Stop::closeWindow:
                window.close();
                break;
            case Stop::quit:
                held.app.quit();
                break;
            }
            // Every way of stopping must request a stop on the first read's token.
            QVERIFY2(reader.call(0).stop.stop_requested(), item.name);
            // The stopped read goes on to its names, and ends.
            TRY_COMPARE_WHILE_WORKING(window.templateReader().readsUnderWay(), stillReading);
            QVERIFY2(columnNames(window) == before, item.name);
            // The column count stays at the four set by shown().
            QCOMPARE(window.state().form().columnCount, std::string("4"));
            if (item.stop == Stop::newImport) {
                // The status row names the file of the newest import.
                QVERIFY(window.statusRow().fullText().contains(QString::fromStdString(second.string())));
                // The second read alone brings its names in: x, y, z.
                reader.letThrough(second);
                TRY_COMPARE_WHILE_WORKING(columnNames(window), (std::vector<std::string>{"x", "y", "z"}));
            } else {
                // Once the read has stopped and nothing else is pending, no progress is shown.
                QVERIFY2(!window.statusRow().showsProgress(), item.name);
            }
        }
    }

private:
    // Made new in init and dropped in cleanup for every test.
    std::unique_ptr<testing::UiWorld> world_;
};

}  // namespace stubforge::ui

// Generates main, which makes the application object and runs every private slot as a test.
QTEST_MAIN(stubforge::ui::ShellTest)
#include "ShellTest.moc"
