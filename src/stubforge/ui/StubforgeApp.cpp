/*
 * Builds the program's main window, the Preferences window manager and the update view model, then
 * fills the window's menu bar with the application and Edit menus. The Edit commands keep no state
 * of their own: each forwards by slot name to whichever widget has focus. Quit and Preferences use
 * application-wide shortcuts, so they work from any window. show() starts the updater only once
 * the window is up, and quit() stops generation before it closes windows and ends the event loop.
 */
#include "stubforge/ui/StubforgeApp.h"

#include "stubforge/ui/Texts.h"
#include "stubforge/ui/Widgets.h"

#include <QAction>
#include <QApplication>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>

namespace stubforge::ui {

namespace {

// The Edit commands act on whichever field has the keyboard focus.
void forwardToFocus(const char* slot) {
    QWidget* focus = QApplication::focusWidget();
    if (focus == nullptr) {
        return;
    }
    const QByteArray signature = QByteArray(slot) + "()";
    // The slot is looked up by full signature, for example "copy" becomes "copy()", so a focused
    // widget without that slot, such as a button, ignores the command.
    if (focus->metaObject()->indexOfMethod(signature.constData()) >= 0) {
        QMetaObject::invokeMethod(focus, slot);
    }
}

// The platform's key for a standard command, or the usual one where the
// platform names none (the offscreen and minimal platforms name few).
QKeySequence standardKey(QKeySequence::StandardKey key, const char* usual) {
    // An empty sequence means the platform binds nothing, so the literal fallback is parsed
    // instead, for example "Ctrl+Q" for Quit.
    const QKeySequence sequence(key);
    return sequence.isEmpty() ? QKeySequence(QString::fromLatin1(usual)) : sequence;
}

}  // namespace

StubforgeApp::StubforgeApp(WindowServices services, Updater& updater, QObject* parent)
    : QObject(parent),
      updater_(&updater),
      windowManager_(PreferencesServices{services.defaults, services.chooseOutputFolder}),
      window_(std::make_unique<MainWindow>(std::move(services))),
      checkForUpdatesViewModel_(updater) {
    windowManager_.setOwner(window_.get());
    installCommands();
}

StubforgeApp::~StubforgeApp() = default;

void StubforgeApp::installCommands() {
    QMenuBar* bar = window_->menuBar();
    QMenu* application = bar->addMenu(qt(texts::kApplicationMenu));
    application->setObjectName("applicationMenu");
    QAction* about = application->addAction(qt(texts::kAbout));
    about->setMenuRole(QAction::AboutRole);
    connect(about, &QAction::triggered, window_.get(),
            [this] { QMessageBox::about(window_.get(), qt(texts::kAbout), window_->versionText()); });
    checkForUpdatesAction_ = application->addAction(qt(texts::kCheckForUpdates));
    checkForUpdatesAction_->setObjectName("checkForUpdates");
    // The action takes the view model's current state now, and the connection below keeps it in
    // step afterwards.
    checkForUpdatesAction_->setEnabled(checkForUpdatesViewModel_.canCheckForUpdates());
    connect(&checkForUpdatesViewModel_, &CheckForUpdatesViewModel::canCheckForUpdatesChanged, checkForUpdatesAction_,
            &QAction::setEnabled);
    // The updater is connected directly; the menu adds no checks of its own.
    connect(checkForUpdatesAction_, &QAction::triggered, updater_, &Updater::checkForUpdates);
    application->addSeparator();
    QAction* preferences = application->addAction(qt(texts::kPreferences));
    preferences->setObjectName("preferences");
    preferences->setMenuRole(QAction::PreferencesRole);
    // The shortcut comes from the translatable texts rather than from a standard key.
    preferences->setShortcut(QKeySequence(qt(texts::kPreferencesShortcut)));
    // Ctrl+, opens the Preferences window from any window of the program.
    preferences->setShortcutContext(Qt::ApplicationShortcut);
    connect(preferences, &QAction::triggered, &windowManager_, &WindowManager::showPreferencesWindow);
    application->addSeparator();
    QAction* quit = application->addAction(qt(texts::kQuit));
    quit->setObjectName("quit");
    quit->setMenuRole(QAction::QuitRole);
    quit->setShortcut(standardKey(QKeySequence::Quit, "Ctrl+Q"));
    quit->setShortcutContext(Qt::ApplicationShortcut);
    connect(quit, &QAction::triggered, this, &StubforgeApp::quit);

    QMenu* edit = bar->addMenu(qt(texts::kEditMenu));
    edit->setObjectName("editMenu");
    struct EditCommand {
        std::string_view title;
        QKeySequence::StandardKey key;
        const char* usualKey;
        const char* slot;
    };
    // No Undo or Redo: a field's own keys still undo its typing.
    const EditCommand commands[] = {
        {texts::kCut, QKeySequence::Cut, "Ctrl+X", "cut"},
        {texts::kCopy, QKeySequence::Copy, "Ctrl+C", "copy"},
        {texts::kPaste, QKeySequence::Paste, "Ctrl+V", "paste"},
        {texts::kSelectAll, QKeySequence::SelectAll, "Ctrl+A", "selectAll"},
    };
    for (const EditCommand& command : commands) {
        QAction* action = edit->addAction(qt(command.title));
        action->setShortcut(standardKey(command.key, command.usualKey));
        // The slot names point to string literals, so capturing the bare pointer stays valid after
        // the local array goes.
        const char* slot = command.slot;
        // With this as the context object, the connection ends when the app object is destroyed.
        connect(action, &QAction::triggered, this, [slot] { forwardToFocus(slot); });
    }
}

void StubforgeApp::show() {
    window_->show();
    // The window is shown before the updater starts.
    updater_->startUpdater();
}

void StubforgeApp::quit() {
    // Generation is cancelled before the windows close and the event loop is asked to quit.
    window_->cancelGeneration();
    QApplication::closeAllWindows();
    QCoreApplication::quit();
}

}  // namespace stubforge::ui
