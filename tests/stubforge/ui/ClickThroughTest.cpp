// The program whole on a real X server under a window manager, clicked as a
// user clicks: real presses and releases through XTest (xdotool), quick ones
// and ones held for a while. One click outside an open column or field
// editor closes it and does what it was aimed at, exactly once; a click on
// a window that stands above the main window, ours or another program's,
// never reaches the main window beneath, nor one on a window above the
// open editor the editor's controls. Run by check_click_through.sh,
// with a file manager that counts its calls.
#include "stubforge/host/Program.h"
#include "stubforge/ui/CSVConfigurationView.h"
#include "stubforge/ui/FolderView.h"
#include "stubforge/ui/GenerationForm.h"
#include "stubforge/ui/JSONConfigurationView.h"
#include "stubforge/ui/MainWindow.h"
#include "stubforge/ui/MainWindowState.h"
#include "stubforge/ui/RowsTableModel.h"
#include "stubforge/ui/SettingsAdapter.h"
#include "stubforge/ui/Sidebar.h"
#include "stubforge/ui/StatusRow.h"
#include "stubforge/ui/StubforgeApp.h"

#include <QAbstractButton>
#include <QAbstractNativeEventFilter>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QListWidget>
#include <QMouseEvent>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QStyleHints>
#include <QTableView>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QtTest>

#include <xcb/xcb.h>

#include "QtProgressWait.h"

#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace stubforge::ui {
namespace {

using platform::testing::qWaitForActiveWhileWorking;
using platform::testing::qWaitForExposedWhileWorking;
using platform::testing::qWaitWhileWorking;

enum class Target { pin, generate, scheme, showInFileManager };

// Holds the program at the first press the window system hands it, as a
// busy machine holds it, for `busy`, or until `hold` returns: the clicks
// after that one go on meanwhile, to whichever window holds the pointer at
// the server.
class BusyAtFirstPress final : public QObject {
public:
    explicit BusyAtFirstPress(std::chrono::milliseconds busy)
        : BusyAtFirstPress([busy] { std::this_thread::sleep_for(busy); }) {}
    explicit BusyAtFirstPress(std::function<void()> hold) : hold_(std::move(hold)) { qApp->installEventFilter(this); }
    ~BusyAtFirstPress() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject* /*watched*/, QEvent* event) override {
        if (!held_ && event->type() == QEvent::MouseButtonPress && event->spontaneous()) {
            held_ = true;
            hold_();
        }
        return false;
    }

private:
    std::function<void()> hold_;
    bool held_ = false;
};

// What else a click with an editor open may aim at.
enum class Elsewhere { sidebarRow, fileRow, criteriaBox, nameInTheEditor };

// A window that may stand above the main window: our own Preferences, or
// one of another program.
enum class Cover { preferences, otherProgram };

// A popup of the program's own that is not an editor.
enum class OwnList { criteriaList, applicationMenu };

const char* ownListName(OwnList list) {
    switch (list) {
    case OwnList::criteriaList:
        return "the criteria box's list";
    case OwnList::applicationMenu:
        return "the application menu";
    }
    return "?";
}

// How the pointer clicks on a window over the open editor: once; twice;
// once outside the editor and at once on that window; or once where a
// click only closes the editor ("More...", another program's window beside
// it) and at once on that window. The program is busy at the first press
// of two until both have reached the server.
enum class CoveredClicks {
    once,
    twiceWhileBusy,
    outsideFirstWhileBusy,
    moreFirstWhileBusy,
    besideFirstWhileBusy,
    // Twice, the program busy before it reads either click: it handles
    // both in one pass, the second before anything the first set going.
    twiceQueued,
};

// An open list of the main window with no editor open.
enum class MainList { criteria, contentType };

// How the pointer clicks on another item of an open list: on the bare
// list; or on a window over that item, once, twice as a double-click, or
// twice as two clicks, the program busy at the first press of two until
// both have reached the server.
enum class ListClicks { bare, once, doubleWhileBusy, twoWhileBusy };

// A control of the open editor.
enum class EditorControl { addButton, firstRowRemoveButton, firstRowName, firstRowType };

const char* editorControlName(EditorControl control) {
    switch (control) {
    case EditorControl::addButton:
        return "the add button";
    case EditorControl::firstRowRemoveButton:
        return "row 1's remove button";
    case EditorControl::firstRowName:
        return "row 1's name";
    case EditorControl::firstRowType:
        return "row 1's value type";
    }
    return "?";
}

const char* elsewhereName(Elsewhere place) {
    switch (place) {
    case Elsewhere::sidebarRow:
        return "a sidebar row";
    case Elsewhere::fileRow:
        return "a file-list row";
    case Elsewhere::criteriaBox:
        return "the criteria box";
    case Elsewhere::nameInTheEditor:
        return "another row's name in the editor";
    }
    return "?";
}

const char* targetName(Target target) {
    switch (target) {
    case Target::pin:
        return "pin";
    case Target::generate:
        return "Generate";
    case Target::scheme:
        return "scheme";
    case Target::showInFileManager:
        return "Show in File Manager";
    }
    return "?";
}

// Runs `program` with `arguments` and answers its output; empty when it
// failed. The program's loop goes on meanwhile: the window manager may wait
// on the program's windows before it lets another client through.
QString run(const QString& program, const QStringList& arguments, bool* ok = nullptr) {
    QProcess process;
    process.start(program, arguments);
    const bool ended = qWaitWhileWorking([&process] { return process.state() == QProcess::NotRunning; });
    const bool succeeded = ended && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    if (ok != nullptr) {
        *ok = succeeded;
    }
    return succeeded ? QString::fromUtf8(process.readAllStandardOutput()) : QString();
}

bool xdotool(const QStringList& arguments) {
    bool ok = false;
    run("xdotool", arguments, &ok);
    return ok;
}

// What xprop prints for the properties asked of window `id`.
QString xprop(WId id, const QStringList& properties) {
    return run("xprop", QStringList{"-id", QString::number(id)} + properties);
}

// The program's own connection to the X server.
xcb_connection_t* programConnection() {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 != nullptr ? x11->connection() : nullptr;
}

// Waits until the X server has carried out everything the program asked of
// it so far (a window shown, a grab taken), by a round trip on the
// program's own connection.
void syncWithServer() {
    xcb_connection_t* connection = programConnection();
    if (connection == nullptr) {
        return;
    }
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
}

xcb_window_t rootWindow(xcb_connection_t* connection) {
    return xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
}

// Whether the X server has `window`, or the window manager's frame around
// it, on top of every other window at the point `global`: the root's child
// there is `window` or one of its ancestors.
bool onTopAt(xcb_window_t window, QPoint global) {
    xcb_connection_t* connection = programConnection();
    if (connection == nullptr) {
        return false;
    }
    const xcb_window_t root = rootWindow(connection);
    xcb_translate_coordinates_reply_t* there = xcb_translate_coordinates_reply(
        connection,
        xcb_translate_coordinates(connection, root, root, static_cast<int16_t>(global.x()),
                                  static_cast<int16_t>(global.y())),
        nullptr);
    const xcb_window_t top = there != nullptr ? there->child : xcb_window_t{XCB_WINDOW_NONE};
    std::free(there);
    for (xcb_window_t at = window; at != XCB_WINDOW_NONE && at != root;) {
        if (at == top) {
            return true;
        }
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, at), nullptr);
        at = tree != nullptr ? tree->parent : xcb_window_t{XCB_WINDOW_NONE};
        std::free(tree);
    }
    return false;
}

// How another program's window stands above others.
enum class Stacking {
    // Managed, kept above normal windows by the window manager.
    keptAbove,
    // Unmanaged (override-redirect), as a desktop notification is: mapped
    // on top of every window there, popups included, with no frame.
    overrideRedirect,
};

// A window of another X client, as another program would make it: its own
// connection, placed where asked. Closing the connection destroys it.
class OtherClientWindow final {
public:
    explicit OtherClientWindow(QRect geometry, Stacking stacking = Stacking::keptAbove)
        : connection_(xcb_connect(nullptr, nullptr)), geometry_(geometry) {
        if (xcb_connection_has_error(connection_) != 0) {
            return;
        }
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        window_ = xcb_generate_id(connection_);
        // In the order of their bits: the background, then override-redirect.
        const uint32_t values[] = {0x3366cc, stacking == Stacking::overrideRedirect ? 1U : 0U};
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screen->root, static_cast<int16_t>(geometry.x()),
                          static_cast<int16_t>(geometry.y()), static_cast<uint16_t>(geometry.width()),
                          static_cast<uint16_t>(geometry.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
        // Position and size as the user's (USPosition, USSize), the client
        // itself where asked whatever frame goes round it (StaticGravity).
        uint32_t hints[18] = {};
        hints[0] = 1U | 2U | 512U;
        hints[1] = static_cast<uint32_t>(geometry.x());
        hints[2] = static_cast<uint32_t>(geometry.y());
        hints[3] = static_cast<uint32_t>(geometry.width());
        hints[4] = static_cast<uint32_t>(geometry.height());
        hints[17] = 10;
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_NORMAL_HINTS,
                            XCB_ATOM_WM_SIZE_HINTS, 32, 18, hints);
        const char title[] = "another program";
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                            sizeof title - 1, title);
        const xcb_atom_t above = atom("_NET_WM_STATE_ABOVE");
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window_, atom("_NET_WM_STATE"), XCB_ATOM_ATOM, 32, 1,
                            &above);
        xcb_map_window(connection_, window_);
        xcb_flush(connection_);
    }
    ~OtherClientWindow() { xcb_disconnect(connection_); }
    OtherClientWindow(const OtherClientWindow&) = delete;
    OtherClientWindow& operator=(const OtherClientWindow&) = delete;

    xcb_window_t id() const { return window_; }

    // Asks again for the window where it was made, on top, as a program
    // moving and raising its window does.
    void raise() {
        const uint32_t values[] = {static_cast<uint32_t>(geometry_.x()), static_cast<uint32_t>(geometry_.y()),
                                   XCB_STACK_MODE_ABOVE};
        xcb_configure_window(connection_, window_,
                             XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_STACK_MODE, values);
        xcb_flush(connection_);
    }

private:
    xcb_atom_t atom(const char* name) {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            connection_, xcb_intern_atom(connection_, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
        const xcb_atom_t found = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
        std::free(reply);
        return found;
    }

    xcb_connection_t* connection_;
    QRect geometry_;
    xcb_window_t window_ = XCB_WINDOW_NONE;
};

// Notes where the pointer was in each move the program got from the X
// server, so a test knows the input before a move has all been handled.
class MoveWatcher final : public QObject {
public:
    QPoint last() const { return last_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::MouseMove && event->spontaneous()) {
            last_ = static_cast<QMouseEvent*>(event)->globalPosition().toPoint();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QPoint last_{-1, -1};
};

// Marks how far the program has read what the X server sent it: a mark
// is a client message the program sends itself through the server, which
// puts it after every event it sent the program before, so once the
// program has read the mark it has read those events, the input among them.
class InputMark final : public QAbstractNativeEventFilter {
public:
    InputMark() { qApp->installNativeEventFilter(this); }
    ~InputMark() override { qApp->removeNativeEventFilter(this); }
    InputMark(const InputMark&) = delete;
    InputMark& operator=(const InputMark&) = delete;

    // Sends a mark to `window`, one of the program's; answers its number.
    unsigned send(xcb_window_t window) {
        xcb_connection_t* connection = programConnection();
        if (type_ == XCB_ATOM_NONE) {
            const char name[] = "STUBFORGE_TEST_INPUT_MARK";
            xcb_intern_atom_reply_t* reply =
                xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, sizeof name - 1, name), nullptr);
            type_ = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
            std::free(reply);
        }
        xcb_client_message_event_t mark{};
        mark.response_type = XCB_CLIENT_MESSAGE;
        mark.format = 32;
        mark.window = window;
        mark.type = type_;
        mark.data.data32[0] = ++sent_;
        // With no events named, the server sends it to the window's maker.
        xcb_send_event(connection, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&mark));
        xcb_flush(connection);
        return sent_;
    }

    // The number of the last mark the program has read.
    unsigned read() const { return read_; }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr* /*result*/) override {
        if (type != "xcb_generic_event_t") {
            return false;
        }
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE || type_ == XCB_ATOM_NONE ||
            reinterpret_cast<const xcb_client_message_event_t*>(event)->type != type_) {
            return false;
        }
        read_ = reinterpret_cast<const xcb_client_message_event_t*>(event)->data.data32[0];
        // The toolkit would take it for a message of a window manager it
        // does not know.
        return true;
    }

private:
    xcb_atom_t type_ = XCB_ATOM_NONE;
    unsigned sent_ = 0;
    unsigned read_ = 0;
};

// Holds back the first FocusIn the X server sends for a keyboard grab, as
// a busy program handles it late, and hands it to the program again after
// `holdMs`.
class GrabFocusInHolder final : public QAbstractNativeEventFilter {
public:
    explicit GrabFocusInHolder(int holdMs) : holdMs_(holdMs) { qApp->installNativeEventFilter(this); }
    ~GrabFocusInHolder() override { qApp->removeNativeEventFilter(this); }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr* /*result*/) override {
        if (held_ || type != "xcb_generic_event_t") {
            return false;
        }
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7f) != XCB_FOCUS_IN ||
            reinterpret_cast<const xcb_focus_in_event_t*>(event)->mode != XCB_NOTIFY_MODE_GRAB) {
            return false;
        }
        held_ = true;
        std::array<char, 32> copy{};
        std::memcpy(copy.data(), event, copy.size());
        const xcb_window_t window = reinterpret_cast<const xcb_focus_in_event_t*>(event)->event;
        QTimer::singleShot(holdMs_, &context_, [this, copy, window] {
            xcb_connection_t* connection = programConnection();
            xcb_send_event(connection, 0, window, XCB_EVENT_MASK_FOCUS_CHANGE, copy.data());
            xcb_flush(connection);
            sent_ = true;
        });
        return true;
    }

    bool held() const { return held_; }
    bool sent() const { return sent_; }

private:
    int holdMs_;
    bool held_ = false;
    bool sent_ = false;
    // The hand-over goes with the holder.
    QObject context_;
};

// Counts the times a window shows.
class ShowCounter final : public QObject {
public:
    ShowCounter(QWidget* window, int& shows) : window_(window), shows_(shows) { window_->installEventFilter(this); }
    ~ShowCounter() override {
        if (window_ != nullptr) {
            window_->removeEventFilter(this);
        }
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show) {
            ++shows_;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QPointer<QWidget> window_;
    int& shows_;
};

}  // namespace

class ClickThroughTest final : public QObject {
    Q_OBJECT
public:
    explicit ClickThroughTest(StubforgeApp& app) : app_(app) {}

private slots:
    void initTestCase() {
        QVERIFY2(!qEnvironmentVariable("STUBFORGE_XDG_OPEN_RECORD").isEmpty(), "run through check_click_through.sh");
        QVERIFY2(qGuiApp->platformName() == "xcb", "the test needs a real X server");
        MainWindow& window = app_.mainWindow();
        QVERIFY(qWaitForExposedWhileWorking(&window));
        QVERIFY(qWaitForActiveWhileWorking(&window));
        qApp->installEventFilter(&moves_);
        const std::map<Target, QAction*> actions = {{Target::pin, window.stayOnTopAction()},
                                                    {Target::scheme, window.darkModeAction()},
                                                    {Target::showInFileManager, window.showOutputFolderAction()}};
        for (const auto& [target, action] : actions) {
            connect(action, &QAction::triggered, this, [this, target = target] { ++runs_[target]; });
        }
        connect(&window.form(), &GenerationForm::generateClicked, this, [this] { ++runs_[Target::generate]; });
    }

    void aListOpenedBeforeAnyEditorStaysOpenWhenItsFocusIsHandledLate_data() {
        QTest::addColumn<int>("listValue");
        for (const OwnList list : {OwnList::criteriaList, OwnList::applicationMenu}) {
            QTest::addRow("%s", ownListName(list)) << static_cast<int>(list);
        }
    }

    // As an editor does, a list or a menu of the program stays open when
    // the program handles the focus of its keyboard grab late, and the
    // program stays active, whatever popup opened first: ctest runs this
    // case alone too (ui.popupFocus), in a program that never opened an
    // editor.
    void aListOpenedBeforeAnyEditorStaysOpenWhenItsFocusIsHandledLate() {
        QFETCH(int, listValue);
        const auto which = static_cast<OwnList>(listValue);
        MainWindow& window = app_.mainWindow();
        // The grab moves the focus away from the main window only if it has it.
        QVERIFY(qWaitForActiveWhileWorking(&window));
        QWidget* opener = nullptr;
        QPoint at;
        QPointer<QWidget> list;
        if (which == OwnList::criteriaList) {
            window.sidebar().select(FileExtension::csv);
            auto* criteria = window.form().csvPanel()->findChild<QComboBox*>("csvCriteriaPicker");
            QVERIFY(criteria != nullptr);
            opener = criteria;
            at = criteria->rect().center();
            list = criteria->view()->window();
        } else {
            auto* menu = window.menuBar()->findChild<QMenu*>("applicationMenu");
            QVERIFY(menu != nullptr);
            opener = window.menuBar();
            at = window.menuBar()->actionGeometry(menu->menuAction()).center();
            list = menu;
        }
        QVERIFY(settle());
        // The toolkit takes a program for inactive well within this.
        GrabFocusInHolder holder(4000);
        // A list left open would take the next case's click.
        const auto closeList = qScopeGuard([&list] {
            if (list != nullptr) {
                list->close();
            }
        });
        QVERIFY(click(opener, at, 0));
        QVERIFY2(qWaitWhileWorking([&] { return holder.held(); }), "the list did not open with a keyboard grab");
        QVERIFY2(qWaitWhileWorking([&] {
                     return list == nullptr || !list->isVisible() ||
                            (holder.sent() && QGuiApplication::focusWindow() == list->windowHandle());
                 }),
                 "the focus never came to the list");
        QVERIFY2(list != nullptr && list->isVisible(), "the list closed before its focus came");
        QCOMPARE(QGuiApplication::applicationState(), Qt::ApplicationActive);
        QVERIFY(xdotool({"key", "Escape"}));
        QVERIFY2(qWaitWhileWorking([&list] { return list == nullptr || !list->isVisible(); }),
                 "Escape did not close the list");
        QVERIFY(settle());
    }

    void aClickThatClosesAnEditorDoesWhatItWasAimedAtOnce_data() {
        QTest::addColumn<int>("kindValue");
        QTest::addColumn<int>("targetValue");
        QTest::addColumn<int>("holdMs");
        for (const FileExtension kind : {FileExtension::csv, FileExtension::json}) {
            for (const Target target : {Target::pin, Target::generate, Target::scheme, Target::showInFileManager}) {
                for (const int hold : {0, 150, 400}) {
                    QTest::addRow("%s editor, %s, held %d ms", kind == FileExtension::csv ? "column" : "field",
                                  targetName(target), hold)
                        << static_cast<int>(kind) << static_cast<int>(target) << hold;
                }
            }
        }
    }

    void aClickThatClosesAnEditorDoesWhatItWasAimedAtOnce() {
        QFETCH(int, kindValue);
        QFETCH(int, targetValue);
        QFETCH(int, holdMs);
        const auto kind = static_cast<FileExtension>(kindValue);
        const auto target = static_cast<Target>(targetValue);
        QPointer<QWidget> popover = openEditor(kind);
        QVERIFY2(popover != nullptr, "the editor did not open");
        const Outcome before = outcome();
        auto* button = qobject_cast<QAbstractButton*>(targetWidget(target));
        QVERIFY(button != nullptr);

        QVERIFY(click(button, holdMs));
        QVERIFY2(qWaitWhileWorking([&popover] { return popover == nullptr || !popover->isVisible(); }),
                 "the editor stayed open");
        // Once the program has the move sent after the click, it has handled
        // the click: what the click triggers has run by then, and a click
        // that missed fails at once. Only the work it started (a file
        // written, the window manager's answer) may still be on its way.
        QVERIFY(settle());
        QVERIFY2(outcome().ranOnlyBy(target, before),
                 qPrintable(QString("%1 did not run once: before %2, now %3")
                                .arg(targetName(target), before.describe(), outcome().describe())));
        QString seen;
        const auto done = [&] {
            const Outcome now = outcome();
            seen = now.describe();
            return now.changedOnlyBy(target, before);
        };
        QVERIFY2(qWaitWhileWorking(done), qPrintable(QString("%1 did not do its work once: before %2, now %3")
                                                         .arg(targetName(target), before.describe(), seen)));
        // Everything the click sent has been handled: had anything run
        // twice, it would show now.
        QVERIFY(settle());
        QVERIFY2(done(), qPrintable(QString("before %1, now %2").arg(before.describe(), seen)));
        QVERIFY2(!button->isDown(), "the button is left drawn pressed");
        // Nothing holds on to the mouse: the widget under the pointer is
        // the one that has it.
        QVERIFY2(!button->underMouse() && app_.mainWindow().statusRow().underMouse(), "the button still has the mouse");
    }

    // The X server reports the editor's keyboard grab as the focus leaving
    // the main window and coming to the editor. When the program handles
    // the second long after the first, as a busy one does, the editor stays
    // open and the program active.
    void anEditorStaysOpenWhenItsFocusIsHandledLate() {
        // The grab moves the focus away from the main window only if it has it.
        QVERIFY(qWaitForActiveWhileWorking(&app_.mainWindow()));
        // The toolkit takes a program for inactive well within this.
        GrabFocusInHolder holder(4000);
        QPointer<QWidget> popover = openEditor(FileExtension::csv);
        QVERIFY2(popover != nullptr, "the editor did not open");
        // An editor left open would take the next case's click.
        const auto closeEditor = qScopeGuard([&popover] {
            if (popover != nullptr) {
                popover->close();
            }
        });
        QVERIFY2(holder.held(), "the editor took no keyboard grab");
        QVERIFY2(qWaitWhileWorking([&] {
                     return popover == nullptr ||
                            (holder.sent() && QGuiApplication::focusWindow() == popover->windowHandle());
                 }),
                 "the focus never came to the editor");
        QVERIFY2(popover != nullptr && popover->isVisible(), "the editor closed before its focus came");
        QCOMPARE(QGuiApplication::applicationState(), Qt::ApplicationActive);
        QVERIFY(xdotool({"key", "Escape"}));
        QVERIFY2(qWaitWhileWorking([&popover] { return popover == nullptr; }), "Escape did not close the editor");
        QVERIFY(settle());
    }

    void aClickElsewhereWithAnEditorOpenWorksOnce_data() {
        QTest::addColumn<int>("kindValue");
        QTest::addColumn<int>("placeValue");
        QTest::addColumn<int>("holdMs");
        for (const FileExtension kind : {FileExtension::csv, FileExtension::json}) {
            for (const Elsewhere place :
                 {Elsewhere::sidebarRow, Elsewhere::fileRow, Elsewhere::criteriaBox, Elsewhere::nameInTheEditor}) {
                if (place == Elsewhere::criteriaBox && kind != FileExtension::csv) {
                    continue;  // the field editor's panel has none
                }
                for (const int hold : {0, 150, 400}) {
                    QTest::addRow("%s editor, %s, held %d ms", kind == FileExtension::csv ? "column" : "field",
                                  elsewhereName(place), hold)
                        << static_cast<int>(kind) << static_cast<int>(place) << hold;
                }
            }
        }
    }

    void aClickElsewhereWithAnEditorOpenWorksOnce() {
        QFETCH(int, kindValue);
        QFETCH(int, placeValue);
        QFETCH(int, holdMs);
        const auto kind = static_cast<FileExtension>(kindValue);
        const auto place = static_cast<Elsewhere>(placeValue);
        MainWindow& window = app_.mainWindow();
        // A file of the kind for the file list to show.
        const QString folder = qEnvironmentVariable("XDG_DATA_HOME") + "/Stubforge";
        QVERIFY(QDir().mkpath(folder));
        QFile sample(folder + "/sample." + (kind == FileExtension::csv ? "csv" : "json"));
        QVERIFY(sample.open(QIODevice::WriteOnly));
        sample.close();
        QPointer<QWidget> popover = openEditor(kind);
        QVERIFY2(popover != nullptr, "the editor did not open");
        const auto fileManagerCalls = outcome().fileManagerCalls;
        const std::map<Target, int> runsBefore = runs_;
        const auto closed = [&popover] { return popover == nullptr || !popover->isVisible(); };

        switch (place) {
        case Elsewhere::sidebarRow: {
            auto* list = window.sidebar().findChild<QListWidget*>("fileKindList");
            QVERIFY(list != nullptr);
            const auto items = list->findItems("txt", Qt::MatchExactly);
            QVERIFY(items.size() == 1);
            QSignalSpy selections(&window.sidebar(), &Sidebar::selectionChanged);
            QVERIFY(click(list->viewport(), list->visualItemRect(items.front()).center(), holdMs));
            QVERIFY2(qWaitWhileWorking(closed), "the editor stayed open");
            // The program has handled the click once it has the move after it.
            QVERIFY(settle());
            QVERIFY2(window.sidebar().selected() == FileExtension::txt, "the click did not choose txt");
            QCOMPARE(selections.count(), 1);
            break;
        }
        case Elsewhere::fileRow: {
            FolderView& files = window.folderView();
            files.reload();
            QVERIFY(qWaitWhileWorking([&files] { return files.count() >= 1; }));
            QTableView& table = files.table();
            table.selectionModel()->clear();
            QSignalSpy currents(table.selectionModel(), &QItemSelectionModel::currentRowChanged);
            const QPoint point = uncoveredPointOfFirstRow(table, popover);
            QVERIFY2(point.x() >= 0, "the editor covers the whole first row");
            QVERIFY(click(table.viewport(), point, holdMs));
            QVERIFY2(qWaitWhileWorking(closed), "the editor stayed open");
            QVERIFY(settle());
            QVERIFY2(table.selectionModel()->isRowSelected(0, {}), "the click did not select the row");
            QCOMPARE(currents.count(), 1);
            // Two presses would have been a double click, which opens
            // the file.
            QCOMPARE(outcome().fileManagerCalls, fileManagerCalls);
            break;
        }
        case Elsewhere::criteriaBox: {
            auto* criteria = window.form().csvPanel()->findChild<QComboBox*>("csvCriteriaPicker");
            QVERIFY(criteria != nullptr);
            const int chosen = criteria->currentIndex();
            QWidget* list = criteria->view()->window();
            int shows = 0;
            ShowCounter counter(list, shows);
            QVERIFY(click(criteria, holdMs));
            QVERIFY2(qWaitWhileWorking(closed), "the editor stayed open");
            QVERIFY(settle());
            QVERIFY2(shows >= 1, "the list did not open");
            QCOMPARE(shows, 1);
            // A press held past the double-click interval picks, on its
            // release, the entry under the pointer (the one chosen), as on
            // any combo box; a shorter one leaves the list open.
            if (holdMs < QApplication::doubleClickInterval() / 2) {
                QVERIFY2(list->isVisible(), "the list closed again");
            }
            if (list->isVisible()) {
                QVERIFY(xdotool({"key", "Escape"}));
                QVERIFY(qWaitWhileWorking([list] { return !list->isVisible(); }));
            }
            QCOMPARE(criteria->currentIndex(), chosen);
            break;
        }
        case Elsewhere::nameInTheEditor: {
            auto* table = popover->findChild<QTableView*>();
            QVERIFY(table != nullptr);
            auto* name = qobject_cast<QLineEdit*>(table->indexWidget(table->model()->index(1, 1)));
            QVERIFY(name != nullptr);
            QVERIFY(click(name, holdMs));
            QVERIFY2(qWaitWhileWorking([name] { return name->hasFocus(); }), "the name did not take the focus");
            QVERIFY(settle());
            QVERIFY2(!closed(), "the editor closed");
            // Two presses would have been a double click, which
            // selects the word.
            QVERIFY2(!name->hasSelectedText(), qPrintable(name->selectedText()));
            QVERIFY(xdotool({"key", "Escape"}));
            QVERIFY2(qWaitWhileWorking(closed), "Escape did not close the editor");
            break;
        }
        }
        QVERIFY(runs_ == runsBefore);
        QVERIFY(sample.remove());
    }

    void aClickOnAWindowAboveTheMainWindowOnlyClosesTheEditor_data() {
        QTest::addColumn<int>("kindValue");
        QTest::addColumn<int>("coverValue");
        QTest::addColumn<int>("targetValue");
        for (const FileExtension kind : {FileExtension::csv, FileExtension::json}) {
            for (const Cover cover : {Cover::preferences, Cover::otherProgram}) {
                for (const Target target : {Target::pin, Target::generate, Target::showInFileManager}) {
                    QTest::addRow("%s editor, %s over %s", kind == FileExtension::csv ? "column" : "field",
                                  cover == Cover::preferences ? "Preferences" : "another program's window",
                                  targetName(target))
                        << static_cast<int>(kind) << static_cast<int>(cover) << static_cast<int>(target);
                }
            }
        }
    }

    // A click on a part of another window that stands above the main
    // window closes the editor and never reaches the button beneath.
    void aClickOnAWindowAboveTheMainWindowOnlyClosesTheEditor() {
        QFETCH(int, kindValue);
        QFETCH(int, coverValue);
        QFETCH(int, targetValue);
        const auto kind = static_cast<FileExtension>(kindValue);
        const auto cover = static_cast<Cover>(coverValue);
        const auto target = static_cast<Target>(targetValue);
        MainWindow& window = app_.mainWindow();
        // Unpinned, the main window stays below a window kept above.
        window.settings().setStayOnTop(false);
        QWidget* button = targetWidget(target);
        QVERIFY(button != nullptr);
        const QPoint aim = button->mapToGlobal(button->rect().center());

        std::unique_ptr<OtherClientWindow> other;
        QPointer<QWidget> preferences;
        const auto closePreferences = qScopeGuard([&preferences] {
            if (preferences != nullptr) {
                preferences->close();
            }
        });
        xcb_window_t above = XCB_WINDOW_NONE;
        if (cover == Cover::preferences) {
            app_.windowManager().showPreferencesWindow();
            preferences = app_.windowManager().preferencesWindow();
            QVERIFY(preferences != nullptr);
            QVERIFY(qWaitForExposedWhileWorking(preferences));
            // Clear of "More...", which the click that opens the editor
            // must reach.
            QPushButton* more = moreButton(kind);
            QVERIFY(more != nullptr);
            const QString placed = placeEmptyPointAt(
                *preferences, aim, QRect(more->mapToGlobal(QPoint(0, 0)), more->size()).adjusted(-8, -8, 8, 8));
            QVERIFY2(placed.isEmpty(), qPrintable(placed));
            above = static_cast<xcb_window_t>(preferences->winId());
        } else {
            other = std::make_unique<OtherClientWindow>(QRect(aim - QPoint(20, 12), QSize(40, 24)));
            QVERIFY2(other->id() != XCB_WINDOW_NONE, "no second connection to the X server");
            above = other->id();
        }
        QPointer<QWidget> popover = openEditor(kind);
        QVERIFY2(popover != nullptr, "the editor did not open");
        QVERIFY2(!popover->frameGeometry().adjusted(-8, -8, 8, 8).contains(aim), "the editor covers the button");
        // A window manager may map another program's new window beneath the
        // active one, or away from where it asked, whatever it asks for: it
        // asks again then, as its program would.
        QElapsedTimer sinceRaised;
        sinceRaised.start();
        QVERIFY2(qWaitWhileWorking([&] {
                     if (onTopAt(above, aim)) {
                         return true;
                     }
                     if (other != nullptr && sinceRaised.elapsed() > 250) {
                         other->raise();
                         sinceRaised.restart();
                     }
                     return false;
                 }),
                 "the other window never stood above the button");
        const Outcome before = outcome();

        QVERIFY(xdotool({"mousemove", "--sync", QString::number(aim.x()), QString::number(aim.y()), "click", "1"}));
        QVERIFY2(qWaitWhileWorking([&popover] { return popover == nullptr || !popover->isVisible(); }),
                 "the editor stayed open");
        QVERIFY(settle());
        const Outcome after = outcome();
        QVERIFY2(after.describe() == before.describe(),
                 qPrintable(QString("the click reached %1 beneath: before %2, now %3")
                                .arg(targetName(target), before.describe(), after.describe())));
    }

    void aClickOnAWindowOverTheEditorOnlyClosesIt_data() {
        QTest::addColumn<int>("kindValue");
        QTest::addColumn<int>("controlValue");
        QTest::addColumn<int>("clicksValue");
        for (const FileExtension kind : {FileExtension::csv, FileExtension::json}) {
            const char* editor = kind == FileExtension::csv ? "column" : "field";
            for (const EditorControl control : {EditorControl::addButton, EditorControl::firstRowRemoveButton,
                                                EditorControl::firstRowName, EditorControl::firstRowType}) {
                QTest::addRow("%s editor, another program's window over %s", editor, editorControlName(control))
                    << static_cast<int>(kind) << static_cast<int>(control) << static_cast<int>(CoveredClicks::once);
            }
            // The second click reaches the server before the program has
            // handled the first, while the editor still holds the pointer.
            static constexpr struct {
                const char* clicks;
                CoveredClicks value;
            } kBusyClicks[] = {
                {"a double-click, the program busy", CoveredClicks::twiceWhileBusy},
                {"a click outside the editor and at once one on that window, the program busy",
                 CoveredClicks::outsideFirstWhileBusy},
                {"a double-click, the program busy before it reads either click", CoveredClicks::twiceQueued},
                {"a click on More... and at once one on that window, the program busy",
                 CoveredClicks::moreFirstWhileBusy},
                {"a click on another program's window beside the editor and at once one on that window, the "
                 "program busy",
                 CoveredClicks::besideFirstWhileBusy},
            };
            for (const EditorControl control : {EditorControl::addButton, EditorControl::firstRowRemoveButton}) {
                for (const auto& busy : kBusyClicks) {
                    QTest::addRow("%s editor, another program's window over %s, %s", editor, editorControlName(control),
                                  busy.clicks)
                        << static_cast<int>(kind) << static_cast<int>(control) << static_cast<int>(busy.value);
                }
            }
        }
    }

    // A window of another program that appears above the open editor, as a
    // desktop notification does, takes a click on it from the editor's
    // controls beneath: no row is added, removed or changed, and the editor
    // closes, as at a click outside it. No control beneath takes the focus
    // or opens its list.
    void aClickOnAWindowOverTheEditorOnlyClosesIt() {
        QFETCH(int, kindValue);
        QFETCH(int, controlValue);
        QFETCH(int, clicksValue);
        const auto kind = static_cast<FileExtension>(kindValue);
        const auto which = static_cast<EditorControl>(controlValue);
        const auto clicks = static_cast<CoveredClicks>(clicksValue);
        MainWindowState& state = app_.mainWindow().state();
        // A row's remove button works only with two rows or more.
        if (kind == FileExtension::csv && state.csvColumns().rows().size() < 2) {
            state.setColumnCount("5");
        } else if (kind == FileExtension::json && state.jsonFields().rows().size() < 2) {
            state.setJSONFieldCount("5");
        }
        QPointer<QWidget> popover = openEditor(kind);
        QVERIFY2(popover != nullptr, "the editor did not open");
        // The editor, and a list opened beneath, would take the next case's
        // click.
        const auto closeEditor = qScopeGuard([&popover] {
            while (QWidget* popup = QApplication::activePopupWidget()) {
                popup->close();
            }
            if (popover != nullptr) {
                popover->close();
            }
        });
        QWidget* control = nullptr;
        if (which == EditorControl::addButton) {
            control = popover->findChild<QAbstractButton*>("addRowButton");
        } else if (auto* table = popover->findChild<QTableView*>(); table != nullptr) {
            const int column = which == EditorControl::firstRowRemoveButton ? RowsTableModel::removeColumn
                               : which == EditorControl::firstRowName       ? RowsTableModel::nameColumn
                                                                            : RowsTableModel::typeColumn;
            control = table->indexWidget(table->model()->index(0, column));
        }
        QVERIFY(control != nullptr);
        QVERIFY2(control->isEnabled(), "the control is disabled: a click on it would do nothing anyway");
        const QPoint aim = control->mapToGlobal(control->rect().center());
        OtherClientWindow other(QRect(aim - QPoint(20, 12), QSize(40, 24)), Stacking::overrideRedirect);
        QVERIFY2(other.id() != XCB_WINDOW_NONE, "no second connection to the X server");
        QVERIFY2(qWaitWhileWorking([&] { return onTopAt(other.id(), aim); }),
                 "the other window never stood above the editor");
        QVERIFY2(popover != nullptr && popover->isVisible(), "the editor closed before the click");
        const QString before = rowsText(kind);
        bool focusedBeneath = false;
        const QMetaObject::Connection focus =
            connect(qApp, &QApplication::focusChanged, this, [&](QWidget* /*old*/, QWidget* now) {
                focusedBeneath = focusedBeneath || (now != nullptr && popover != nullptr && popover->isAncestorOf(now));
            });
        const auto stopWatchingFocus = qScopeGuard([&focus] { QObject::disconnect(focus); });
        std::unique_ptr<OtherClientWindow> beside;

        if (clicks == CoveredClicks::moreFirstWhileBusy || clicks == CoveredClicks::besideFirstWhileBusy) {
            QPoint first;
            if (clicks == CoveredClicks::moreFirstWhileBusy) {
                QPushButton* more = moreButton(kind);
                QVERIFY(more != nullptr);
                first = more->mapToGlobal(more->rect().center());
            } else {
                // Over the sidebar, clear of the status row, where the test
                // moves the pointer to settle.
                auto* sidebar = app_.mainWindow().sidebar().findChild<QListWidget*>("fileKindList");
                QVERIFY(sidebar != nullptr);
                first = sidebar->mapToGlobal(sidebar->rect().center());
                beside = std::make_unique<OtherClientWindow>(QRect(first - QPoint(20, 6), QSize(40, 12)),
                                                             Stacking::overrideRedirect);
                QVERIFY2(beside->id() != XCB_WINDOW_NONE, "no second connection to the X server");
                QVERIFY2(qWaitWhileWorking([&] { return onTopAt(beside->id(), first); }),
                         "the other window never stood beside the editor");
            }
            QVERIFY2(!popover->frameGeometry().adjusted(-8, -8, 8, 8).contains(first),
                     "the editor covers the first click's place");
            QVERIFY(xdotool({"mousemove", "--sync", QString::number(first.x()), QString::number(first.y())}));
            QVERIFY(clickAndSettle(
                {"click", "1", "mousemove", QString::number(aim.x()), QString::number(aim.y()), "click", "1"}, true,
                true));
        } else if (clicks == CoveredClicks::outsideFirstWhileBusy) {
            // The status row, which does nothing with a click.
            QWidget& quiet = app_.mainWindow().statusRow();
            const QPoint outside = quiet.mapToGlobal(quiet.rect().center());
            QVERIFY2(!popover->frameGeometry().adjusted(-8, -8, 8, 8).contains(outside),
                     "the editor covers the status row");
            QVERIFY(xdotool({"mousemove", "--sync", QString::number(outside.x()), QString::number(outside.y())}));
            QVERIFY(clickAndSettle(
                {"click", "1", "mousemove", QString::number(aim.x()), QString::number(aim.y()), "click", "1"}, true));
        } else {
            QVERIFY(xdotool({"mousemove", "--sync", QString::number(aim.x()), QString::number(aim.y())}));
            if (clicks == CoveredClicks::twiceQueued) {
                QVERIFY(clickAndSettle({"click", "--repeat", "2", "--delay", "120", "1"}, true, true));
            } else {
                QVERIFY(clickAndSettle(clicks == CoveredClicks::twiceWhileBusy));
            }
        }
        QVERIFY2(rowsText(kind) == before, qPrintable(QString("the click reached %1 beneath: before %2, now %3")
                                                          .arg(editorControlName(which), before, rowsText(kind))));
        QVERIFY2(!focusedBeneath, qPrintable(QString("%1 beneath took the focus").arg(editorControlName(which))));
        QVERIFY2(QApplication::activePopupWidget() == nullptr || QApplication::activePopupWidget() == popover,
                 qPrintable(QString("%1 beneath opened a list").arg(editorControlName(which))));
        QVERIFY2(qWaitWhileWorking([&popover] { return popover == nullptr || !popover->isVisible(); }),
                 "the editor stayed open");
        QVERIFY(settle());
        QCOMPARE(rowsText(kind), before);
    }

    void aClickOnTheValueTypeListPicksATypeOnlyWhereTheListIsOnTop_data() {
        QTest::addColumn<int>("kindValue");
        QTest::addColumn<bool>("covered");
        QTest::addColumn<bool>("doubleWhileBusy");
        for (const FileExtension kind : {FileExtension::csv, FileExtension::json}) {
            const char* editor = kind == FileExtension::csv ? "column" : "field";
            QTest::addRow("%s editor, the list bare", editor) << static_cast<int>(kind) << false << false;
            QTest::addRow("%s editor, another program's window over the list", editor)
                << static_cast<int>(kind) << true << false;
            // The second click reaches the server while the list still holds
            // the pointer, and comes to the list once it has closed.
            QTest::addRow(
                "%s editor, another program's window over the list, a double-click, the program busy "
                "600 ms at the first",
                editor)
                << static_cast<int>(kind) << true << true;
        }
    }

    // The list of a row's value type is a popup of its own, above the open
    // editor. A window of another program that appears above that list
    // takes a click on it from the list beneath, as one above the editor
    // does: the row keeps its type, and the list and the editor close. On
    // the bare list the same click picks the type, and the editor stays.
    void aClickOnTheValueTypeListPicksATypeOnlyWhereTheListIsOnTop() {
        QFETCH(int, kindValue);
        QFETCH(bool, covered);
        QFETCH(bool, doubleWhileBusy);
        const auto kind = static_cast<FileExtension>(kindValue);
        QPointer<QWidget> popover = openEditor(kind);
        QVERIFY2(popover != nullptr, "the editor did not open");
        const auto closeEditor = qScopeGuard([&popover] {
            while (QWidget* popup = QApplication::activePopupWidget()) {
                popup->close();
            }
            if (popover != nullptr) {
                popover->close();
            }
        });
        auto* table = popover->findChild<QTableView*>();
        QVERIFY(table != nullptr);
        auto* type = qobject_cast<QComboBox*>(table->indexWidget(table->model()->index(0, RowsTableModel::typeColumn)));
        QVERIFY(type != nullptr);
        QVERIFY(click(type, 0));
        QPointer<QWidget> list;
        QVERIFY2(qWaitWhileWorking([&] {
                     list = QApplication::activePopupWidget();
                     return list != nullptr && list != popover && list->windowHandle() != nullptr &&
                            list->windowHandle()->isExposed();
                 }),
                 "the value type's list did not open");
        QVERIFY(settle());
        syncWithServer();
        // Another type than the row's, in the list where it lies over the editor.
        QAbstractItemView* view = type->view();
        QPoint aim;
        for (int row = 0; row < type->count() && aim.isNull(); ++row) {
            const QRect item = view->visualRect(view->model()->index(row, 0)) & view->viewport()->rect();
            const QPoint centre = view->viewport()->mapToGlobal(item.center());
            if (row != type->currentIndex() &&
                item.height() == view->visualRect(view->model()->index(row, 0)).height() &&
                popover->geometry().contains(centre)) {
                aim = centre;
            }
        }
        QVERIFY2(!aim.isNull(), "no other type of the list lies over the editor");
        const QString before = rowsText(kind);
        if (!covered) {
            QVERIFY(xdotool({"mousemove", "--sync", QString::number(aim.x()), QString::number(aim.y())}));
            QVERIFY(xdotool({"click", "1"}));
            QVERIFY(settle());
            QVERIFY2(rowsText(kind) != before, "the click on the list picked no type");
            QVERIFY2(list == nullptr || !list->isVisible(), "the list stayed open");
            QVERIFY2(popover != nullptr && popover->isVisible(), "the editor closed");
            return;
        }
        OtherClientWindow cover(QRect(aim - QPoint(20, 6), QSize(40, 12)), Stacking::overrideRedirect);
        QVERIFY2(cover.id() != XCB_WINDOW_NONE, "no second connection to the X server");
        QVERIFY2(qWaitWhileWorking([&] { return onTopAt(cover.id(), aim); }),
                 "the other window never stood above the list");
        QVERIFY2(list != nullptr && list->isVisible(), "the list closed before the click");

        QVERIFY(xdotool({"mousemove", "--sync", QString::number(aim.x()), QString::number(aim.y())}));
        QVERIFY(clickAndSettle(doubleWhileBusy));
        QVERIFY2(
            rowsText(kind) == before,
            qPrintable(QString("the click reached the list beneath: before %1, now %2").arg(before, rowsText(kind))));
        QVERIFY2(qWaitWhileWorking([&] {
                     return (list == nullptr || !list->isVisible()) && (popover == nullptr || !popover->isVisible());
                 }),
                 "the list or the editor stayed open");
        QVERIFY(settle());
        QCOMPARE(rowsText(kind), before);
    }

    // A click that closes the editor and opens a menu in another of the
    // program's windows: the menu's own loop runs inside the click passed
    // on, and the editor is not destroyed under it, only once the menu is
    // done.
    void aClickThatOpensAMenuElsewhereClosesTheEditorAfterTheMenu() {
        MainWindow& window = app_.mainWindow();
        window.settings().setStayOnTop(false);
        app_.windowManager().showPreferencesWindow();
        QPointer<QWidget> preferences = app_.windowManager().preferencesWindow();
        QVERIFY(preferences != nullptr);
        const auto closePreferences = qScopeGuard([&preferences] {
            if (preferences != nullptr) {
                preferences->close();
            }
        });
        QVERIFY(qWaitForExposedWhileWorking(preferences));
        auto* menuButton = preferences->findChild<QToolButton*>("exportLocationMenu");
        QVERIFY(menuButton != nullptr && menuButton->menu() != nullptr);
        // Clear of "More...", which the click that opens the editor must reach.
        QPushButton* more = moreButton(FileExtension::csv);
        QVERIFY(more != nullptr);
        const QRect keepClear = QRect(more->mapToGlobal(QPoint(0, 0)), more->size()).adjusted(-8, -8, 8, 8);
        const QRect screen = preferences->screen()->availableGeometry();
        const QSize size = preferences->frameGeometry().size();
        bool placed = false;
        for (const QPoint corner :
             {screen.topRight() - QPoint(size.width(), 0), screen.bottomLeft() - QPoint(0, size.height()),
              screen.bottomRight() - QPoint(size.width(), size.height()), screen.topLeft()}) {
            if (!QRect(corner, size).intersects(keepClear)) {
                preferences->move(corner);
                placed = true;
                break;
            }
        }
        QVERIFY2(placed, "no corner of the screen keeps Preferences clear of More...");
        QVERIFY(qWaitWhileWorking([&] { return !preferences->frameGeometry().intersects(keepClear); }));
        QPointer<QWidget> popover = openEditor(FileExtension::csv);
        QVERIFY2(popover != nullptr, "the editor did not open");
        const QPoint aim = menuButton->mapToGlobal(menuButton->rect().center());
        QVERIFY2(!popover->frameGeometry().adjusted(-8, -8, 8, 8).contains(aim), "the editor covers the menu button");
        QVERIFY2(qWaitWhileWorking([&] { return onTopAt(static_cast<xcb_window_t>(preferences->winId()), aim); }),
                 "Preferences never stood at its menu button");

        // The menu's loop runs inside the click, so what the test does while
        // the menu is open runs from inside it too.
        QMenu* menu = menuButton->menu();
        bool menuShown = false;
        bool editorKeptUnderTheMenu = false;
        bool escaped = false;
        QMetaObject::Connection shown = connect(menu, &QMenu::aboutToShow, this, [&] {
            QTimer::singleShot(0, this, [&] {
                menuShown = qWaitWhileWorking([menu] { return menu->isVisible(); }) && settle();
                editorKeptUnderTheMenu = popover != nullptr && !popover->isVisible();
                escaped = xdotool({"key", "Escape"});
            });
        });
        const auto disconnect = qScopeGuard([&shown] { QObject::disconnect(shown); });
        QVERIFY(xdotool({"mousemove", "--sync", QString::number(aim.x()), QString::number(aim.y()), "click", "1"}));
        QVERIFY2(qWaitWhileWorking([&] { return escaped && !menu->isVisible(); }), "the menu stayed open");
        QVERIFY2(menuShown, "the menu never opened");
        QVERIFY2(editorKeptUnderTheMenu,
                 "the editor was destroyed while the click passed on from it was still running");
        QVERIFY2(qWaitWhileWorking([&popover] { return popover == nullptr; }), "the editor never closed");
        QVERIFY(settle());
    }

    void aDoubleClickOnAFileOpensItOnce_data() {
        QTest::addColumn<int>("editorKind");
        QTest::addColumn<int>("gapMs");
        QTest::addColumn<int>("busyMs");
        for (const FileExtension kind : {FileExtension::showAll, FileExtension::csv, FileExtension::json}) {
            const char* editor = kind == FileExtension::showAll ? "no editor"
                                 : kind == FileExtension::csv   ? "column editor open"
                                                                : "field editor open";
            for (const int gap : {50, 120, 250}) {
                QTest::addRow("%s, %d ms between the clicks", editor, gap) << static_cast<int>(kind) << gap << 0;
            }
            // The second click reaches the server before the program has
            // handled the first.
            QTest::addRow("%s, 120 ms between the clicks, the program busy 600 ms at the first", editor)
                << static_cast<int>(kind) << 120 << 600;
        }
    }

    // One double-click on a file row opens the file once, and closes the
    // editor first when one is open.
    void aDoubleClickOnAFileOpensItOnce() {
        QFETCH(int, editorKind);
        QFETCH(int, gapMs);
        QFETCH(int, busyMs);
        const auto editor = static_cast<FileExtension>(editorKind);
        const FileExtension kind = editor == FileExtension::showAll ? FileExtension::csv : editor;
        // The toolkit pairs two presses by the X server's times, which a busy
        // machine can spread past the desktop's interval; a long one keeps
        // the case about the editor, not the machine's speed.
        const int interval = QGuiApplication::styleHints()->mouseDoubleClickInterval();
        QGuiApplication::styleHints()->setMouseDoubleClickInterval(10000);
        const auto restoreInterval =
            qScopeGuard([interval] { QGuiApplication::styleHints()->setMouseDoubleClickInterval(interval); });
        QVERIFY(gapMs < QApplication::doubleClickInterval());
        MainWindow& window = app_.mainWindow();
        const QString folder = qEnvironmentVariable("XDG_DATA_HOME") + "/Stubforge";
        QVERIFY(QDir().mkpath(folder));
        QFile sample(folder + "/sample." + (kind == FileExtension::csv ? "csv" : "json"));
        QVERIFY(sample.open(QIODevice::WriteOnly));
        sample.close();
        const auto removeSample = qScopeGuard([&sample] { sample.remove(); });
        window.sidebar().select(kind);
        FolderView& files = window.folderView();
        files.reload();
        QVERIFY(qWaitWhileWorking([&files] { return files.count() >= 1; }));
        QPointer<QWidget> popover;
        if (editor != FileExtension::showAll) {
            popover = openEditor(kind);
            QVERIFY2(popover != nullptr, "the editor did not open");
        }
        QTableView& table = files.table();
        table.selectionModel()->clear();
        const QPoint point = uncoveredPointOfFirstRow(table, popover);
        QVERIFY2(point.x() >= 0, "the editor covers the whole first row");
        QSignalSpy opened(&files, &FolderView::actionSucceeded);
        QSignalSpy refused(&files, &FolderView::desktopRefused);
        const auto fileManagerCalls = outcome().fileManagerCalls;

        const QPoint at = table.viewport()->mapToGlobal(point);
        QVERIFY(xdotool({"mousemove", "--sync", QString::number(at.x()), QString::number(at.y())}));
        std::optional<BusyAtFirstPress> busy;
        if (busyMs > 0) {
            busy.emplace(std::chrono::milliseconds(busyMs));
        }
        QVERIFY(xdotool({"click", "--repeat", "2", "--delay", QString::number(gapMs), "1"}));
        QVERIFY2(qWaitWhileWorking([&popover] { return popover == nullptr || !popover->isVisible(); }),
                 "the editor stayed open");
        // Both clicks have been handled once the move after them has.
        QVERIFY(settle());
        QVERIFY(table.selectionModel()->isRowSelected(0, {}));
        QCOMPARE(refused.count(), 0);
        QVERIFY2(opened.count() == 1, qPrintable(QString("the file was opened %1 times").arg(opened.count())));
        QVERIFY2(qWaitWhileWorking([&] { return outcome().fileManagerCalls > fileManagerCalls; }),
                 "the desktop was never asked to open the file");
        QVERIFY(settle());
        QCOMPARE(outcome().fileManagerCalls, fileManagerCalls + 1);
    }

    void aClickOnAWindowOverAnOpenListPicksNothing_data() {
        QTest::addColumn<int>("listValue");
        QTest::addColumn<int>("clicksValue");
        for (const MainList which : {MainList::criteria, MainList::contentType}) {
            const char* list = which == MainList::criteria ? "the Criteria list" : "the Content type list";
            QTest::addRow("%s bare", list) << static_cast<int>(which) << static_cast<int>(ListClicks::bare);
            QTest::addRow("another program's window over %s, a click", list)
                << static_cast<int>(which) << static_cast<int>(ListClicks::once);
            QTest::addRow("another program's window over %s, a double-click, the program busy", list)
                << static_cast<int>(which) << static_cast<int>(ListClicks::doubleWhileBusy);
            QTest::addRow("another program's window over %s, two clicks, the program busy", list)
                << static_cast<int>(which) << static_cast<int>(ListClicks::twoWhileBusy);
        }
    }

    // A window of another program that appears above an open list of the
    // main window, with no editor open, takes a click on it from the list
    // beneath: the choice stays, and the list closes. On the bare list the
    // same click picks the item.
    void aClickOnAWindowOverAnOpenListPicksNothing() {
        QFETCH(int, listValue);
        QFETCH(int, clicksValue);
        const auto which = static_cast<MainList>(listValue);
        const auto clicks = static_cast<ListClicks>(clicksValue);
        MainWindow& window = app_.mainWindow();
        MainWindowState& state = window.state();
        const FormState form = state.form();
        const auto restore = qScopeGuard([&state, form] {
            while (QWidget* popup = QApplication::activePopupWidget()) {
                popup->close();
            }
            state.setCSVCriteria(form.selectedCSVCriteria);
            state.setContentType(form.selectedContentType);
        });
        const auto chosen = [&state, which] {
            return which == MainList::criteria ? static_cast<int>(state.form().selectedCSVCriteria)
                                               : static_cast<int>(state.form().selectedContentType);
        };
        window.sidebar().select(which == MainList::criteria ? FileExtension::csv : FileExtension::pdf);
        QVERIFY(settle());
        const char* name = which == MainList::criteria ? "csvCriteriaPicker" : "contentTypePicker";
        QPointer<QComboBox> box = window.form().findChild<QComboBox*>(name);
        QVERIFY2(box != nullptr && box->isVisible(), name);
        QVERIFY(click(box, 0));
        QPointer<QWidget> list;
        QVERIFY2(qWaitWhileWorking([&] {
                     list = QApplication::activePopupWidget();
                     return list != nullptr && list->windowHandle() != nullptr && list->windowHandle()->isExposed();
                 }),
                 "the list did not open");
        QVERIFY(settle());
        syncWithServer();
        QAbstractItemView* view = box->view();
        QPoint aim;
        for (int row = 0; row < box->count() && aim.isNull(); ++row) {
            const QRect whole = view->visualRect(view->model()->index(row, 0));
            const QRect item = whole & view->viewport()->rect();
            if (row != box->currentIndex() && item.height() == whole.height()) {
                aim = view->viewport()->mapToGlobal(item.center());
            }
        }
        QVERIFY2(!aim.isNull(), "no other item of the list shows whole");
        const int before = chosen();
        if (clicks == ListClicks::bare) {
            QVERIFY(xdotool({"mousemove", "--sync", QString::number(aim.x()), QString::number(aim.y())}));
            QVERIFY(xdotool({"click", "1"}));
            QVERIFY(settle());
            QVERIFY2(chosen() != before, "the click on the list picked nothing");
            QVERIFY2(list == nullptr || !list->isVisible(), "the list stayed open");
            return;
        }
        OtherClientWindow cover(QRect(aim - QPoint(20, 6), QSize(40, 12)), Stacking::overrideRedirect);
        QVERIFY2(cover.id() != XCB_WINDOW_NONE, "no second connection to the X server");
        QVERIFY2(qWaitWhileWorking([&] { return onTopAt(cover.id(), aim); }),
                 "the other window never stood above the list");
        QVERIFY2(list != nullptr && list->isVisible(), "the list closed before the click");

        QVERIFY(xdotool({"mousemove", "--sync", QString::number(aim.x()), QString::number(aim.y())}));
        switch (clicks) {
        case ListClicks::once:
            QVERIFY(clickAndSettle(false));
            break;
        case ListClicks::doubleWhileBusy:
            QVERIFY(clickAndSettle({"click", "--repeat", "2", "--delay", "120", "1"}, true, true));
            break;
        case ListClicks::twoWhileBusy:
            // Apart by more than the double-click interval.
            QVERIFY(clickAndSettle(
                {"click", "--repeat", "2", "--delay", QString::number(QApplication::doubleClickInterval() + 200), "1"},
                true, true));
            break;
        case ListClicks::bare:
            break;
        }
        QVERIFY2(
            chosen() == before,
            qPrintable(QString("the click reached the list beneath: before %1, now %2").arg(before).arg(chosen())));
        QVERIFY2(qWaitWhileWorking([&list] { return list == nullptr || !list->isVisible(); }), "the list stayed open");
        QVERIFY2(QApplication::activePopupWidget() == nullptr, "a list is still open");
        QVERIFY(settle());
        QCOMPARE(chosen(), before);
    }

    // A click outside the editor that opens a list elsewhere (the Criteria
    // list), and at once a second one on the place of the editor, the
    // program busy until both have reached the server: the second press,
    // which the server sent to the editor it still saw, goes to the open
    // list, which closes, as at a press outside it with no editor open.
    void aSecondClickAfterOneThatOpensAListClosesTheList() {
        MainWindow& window = app_.mainWindow();
        QPointer<QWidget> popover = openEditor(FileExtension::csv);
        QVERIFY2(popover != nullptr, "the editor did not open");
        const auto closeEditor = qScopeGuard([&popover] {
            while (QWidget* popup = QApplication::activePopupWidget()) {
                popup->close();
            }
            if (popover != nullptr) {
                popover->close();
            }
        });
        auto* criteria = window.form().csvPanel()->findChild<QComboBox*>("csvCriteriaPicker");
        QVERIFY(criteria != nullptr);
        const int chosen = criteria->currentIndex();
        QWidget* list = criteria->view()->window();
        int shows = 0;
        ShowCounter counter(list, shows);
        const QPoint first = criteria->mapToGlobal(criteria->rect().center());
        QVERIFY2(!popover->frameGeometry().adjusted(-8, -8, 8, 8).contains(first), "the editor covers Criteria");
        // The editor's corner farthest from the box, where the list does not
        // reach.
        const QRect frame = popover->geometry().adjusted(6, 6, -6, -6);
        QPoint second;
        for (const QPoint corner : {frame.topLeft(), frame.topRight(), frame.bottomLeft(), frame.bottomRight()}) {
            if (second.isNull() || (corner - first).manhattanLength() > (second - first).manhattanLength()) {
                second = corner;
            }
        }
        const QString rows = rowsText(FileExtension::csv);

        QVERIFY(xdotool({"mousemove", "--sync", QString::number(first.x()), QString::number(first.y())}));
        QVERIFY(clickAndSettle(
            {"click", "1", "mousemove", QString::number(second.x()), QString::number(second.y()), "click", "1"}, true));
        QVERIFY2(shows >= 1, "the first click did not open the list");
        // Where it was shown, kept once hidden.
        QVERIFY2(!list->frameGeometry().contains(second), "the list reached the second click's place");
        // The program has handled both clicks.
        QVERIFY2(!list->isVisible(), "the list stayed open after a press outside it");
        QCOMPARE(criteria->currentIndex(), chosen);
        QCOMPARE(rowsText(FileExtension::csv), rows);
        QVERIFY2(popover == nullptr || !popover->isVisible(), "the editor stayed open");
    }

    // A press held outside the editor on Generate, and while it is held a
    // second button pressed and let go on the place of the editor, the
    // program busy until every button has reached the server: Generate
    // still gets the first button's release, and runs once.
    void aSecondButtonWhileTheFirstIsHeldLeavesTheFirstItsRelease() {
        QPointer<QWidget> popover = openEditor(FileExtension::csv);
        QVERIFY2(popover != nullptr, "the editor did not open");
        const auto closeEditor = qScopeGuard([&popover] {
            if (popover != nullptr) {
                popover->close();
            }
        });
        auto* button = qobject_cast<QAbstractButton*>(targetWidget(Target::generate));
        QVERIFY(button != nullptr);
        const QPoint generate = button->mapToGlobal(button->rect().center());
        QVERIFY2(!popover->frameGeometry().adjusted(-8, -8, 8, 8).contains(generate), "the editor covers Generate");
        const QPoint inside = popover->geometry().center();
        const Outcome before = outcome();
        const QString rows = rowsText(FileExtension::csv);

        QVERIFY(xdotool({"mousemove", "--sync", QString::number(generate.x()), QString::number(generate.y())}));
        QVERIFY(clickAndSettle(
            {"mousedown", "1", "mousemove", QString::number(inside.x()), QString::number(inside.y()), "mousedown", "2",
             "mouseup", "2", "mousemove", QString::number(generate.x()), QString::number(generate.y()), "mouseup", "1"},
            true));
        QVERIFY2(qWaitWhileWorking([&popover] { return popover == nullptr || !popover->isVisible(); }),
                 "the editor stayed open");
        QVERIFY2(
            outcome().ranOnlyBy(Target::generate, before),
            qPrintable(
                QString("Generate did not run once: before %1, now %2").arg(before.describe(), outcome().describe())));
        QVERIFY2(!button->isDown(), "Generate is left drawn pressed");
        QVERIFY2(qWaitWhileWorking([&] { return outcome().changedOnlyBy(Target::generate, before); }),
                 "Generate did not do its work once");
        QCOMPARE(rowsText(FileExtension::csv), rows);
    }

    // What the window tests wait on includes the X server's work and the
    // window manager's, which a busy core shares with the program: a wait
    // for a window to show gives up only once none of them gets on.
    void theWaitForAWindowCountsTheServersAndTheWindowManagersWork() {
        QStringList counted;
        for (const auto& [part, work] : platform::testing::programWork()) {
            const QString pid = QString::fromStdString(part).section(' ', -1);
            QFile comm("/proc/" + pid + "/comm");
            if (comm.open(QIODevice::ReadOnly)) {
                counted << QString::fromUtf8(comm.readAll()).trimmed();
            }
        }
        QVERIFY2(counted.contains("Xvfb"), qPrintable(counted.join(", ")));
        QVERIFY2(counted.contains("openbox"), qPrintable(counted.join(", ")));
    }

private:
    // What the four buttons have done so far.
    struct Outcome {
        bool floats = false;
        bool pinSetting = false;
        bool dark = false;
        qsizetype files = 0;
        qsizetype fileManagerCalls = 0;
        std::map<Target, int> runs;

        // The difference from `before` in the runs is one of `target`.
        bool ranOnlyBy(Target target, const Outcome& before) const {
            for (const Target each : {Target::pin, Target::generate, Target::scheme, Target::showInFileManager}) {
                const int was = before.runs.count(each) != 0 ? before.runs.at(each) : 0;
                if ((runs.count(each) != 0 ? runs.at(each) : 0) != was + (each == target ? 1 : 0)) {
                    return false;
                }
            }
            return true;
        }

        // The difference from `before` is one run of `target` and its work.
        bool changedOnlyBy(Target target, const Outcome& before) const {
            if (!ranOnlyBy(target, before)) {
                return false;
            }
            const bool pinned = target == Target::pin;
            return floats == (before.floats != pinned) && pinSetting == (before.pinSetting != pinned) &&
                   dark == (before.dark != (target == Target::scheme)) &&
                   files == before.files + (target == Target::generate ? 1 : 0) &&
                   fileManagerCalls == before.fileManagerCalls + (target == Target::showInFileManager ? 1 : 0);
        }

        QString describe() const {
            QStringList counts;
            for (const auto& [target, count] : runs) {
                counts << QString("%1 ran %2").arg(targetName(target)).arg(count);
            }
            return QString("{floats %1, pin %2, dark %3, %4 files, %5 file manager calls, %6}")
                .arg(floats)
                .arg(pinSetting)
                .arg(dark)
                .arg(files)
                .arg(fileManagerCalls)
                .arg(counts.join(", "));
        }
    };

    Outcome outcome() const {
        MainWindow& window = app_.mainWindow();
        Outcome now;
        now.floats = xprop(window.winId(), {"_NET_WM_STATE"}).contains("_NET_WM_STATE_ABOVE");
        now.pinSetting = window.settings().stayOnTop();
        now.dark = window.settings().isDarkMode();
        // A file counts once it is written: the writer is done.
        now.files = window.state().isGenerating()
                        ? -1
                        : QDir(qEnvironmentVariable("XDG_DATA_HOME") + "/Stubforge").entryList(QDir::Files).size();
        QFile record(qEnvironmentVariable("STUBFORGE_XDG_OPEN_RECORD"));
        if (record.open(QIODevice::ReadOnly)) {
            now.fileManagerCalls = QString::fromUtf8(record.readAll()).split('\n', Qt::SkipEmptyParts).size();
        }
        now.runs = runs_;
        return now;
    }

    // The rows of the list `kind` edits, identities, names and types, and
    // the count the panel shows.
    QString rowsText(FileExtension kind) const {
        MainWindowState& state = app_.mainWindow().state();
        QStringList lines;
        const auto add = [&lines](const auto& rows) {
            for (const auto& row : rows) {
                lines << QString("%1 %2 %3")
                             .arg(QString::fromStdString(row.id.uuidString()),
                                  QString::fromStdString(RowTraits<std::decay_t<decltype(row)>>::name(row)))
                             .arg(static_cast<int>(row.dataType));
            }
        };
        if (kind == FileExtension::csv) {
            add(state.csvColumns().rows());
            lines << QString::fromStdString(state.form().columnCount);
        } else {
            add(state.jsonFields().rows());
            lines << QString::fromStdString(state.form().jsonFieldCount);
        }
        return lines.join("; ");
    }

    QWidget* targetWidget(Target target) const {
        MainWindow& window = app_.mainWindow();
        auto* toolbar = window.findChild<QToolBar*>("toolbar");
        switch (target) {
        case Target::pin:
            return toolbar->widgetForAction(window.stayOnTopAction());
        case Target::generate:
            return window.form().generateButton();
        case Target::scheme:
            return toolbar->widgetForAction(window.darkModeAction());
        case Target::showInFileManager:
            return toolbar->widgetForAction(window.showOutputFolderAction());
        }
        return nullptr;
    }

    // A point of the table's first row, in its viewport, that `popover`
    // (when any) does not cover; x is -1 when there is none.
    static QPoint uncoveredPointOfFirstRow(const QTableView& table, const QWidget* popover) {
        const QRect row = table.visualRect(table.model()->index(0, 0))
                              .united(table.visualRect(table.model()->index(0, table.model()->columnCount() - 1)));
        for (int x = row.left() + 4; x < row.right() - 4; x += 8) {
            const QPoint at = table.viewport()->mapToGlobal(QPoint(x, row.center().y()));
            if (popover == nullptr || !popover->frameGeometry().adjusted(-8, -8, 8, 8).contains(at)) {
                return QPoint(x, row.center().y());
            }
        }
        return QPoint(-1, -1);
    }

    // Moves `window` so that an empty point of it (no child there) lies at
    // `global`, the whole window on the screen and clear of `keepClear`;
    // waits until the window system has it there. Empty when done, else
    // what went wrong.
    static QString placeEmptyPointAt(QWidget& window, QPoint global, QRect keepClear) {
        const QRect screen = window.screen()->geometry();
        for (int y = 2; y < window.height() - 2; y += 2) {
            for (int x = 2; x < window.width() - 2; x += 2) {
                const QPoint point(x, y);
                const QPoint shift = global - window.mapToGlobal(point);
                const QRect placed = window.frameGeometry().translated(shift);
                if (window.childAt(point) != nullptr || !screen.contains(placed) || placed.intersects(keepClear)) {
                    continue;
                }
                window.move(window.pos() + shift);
                if (!qWaitWhileWorking([&] { return window.mapToGlobal(point) == global; })) {
                    return QString("the window stayed at %1,%2").arg(window.x()).arg(window.y());
                }
                return {};
            }
        }
        return QString("no empty point of the window fits at %1,%2").arg(global.x()).arg(global.y());
    }

    // A real click on the middle of `widget`, the button held `holdMs`
    // between press and release.
    static bool click(QWidget* widget, int holdMs) { return click(widget, widget->rect().center(), holdMs); }

    // A real click on `point` of `widget`.
    static bool click(QWidget* widget, QPoint point, int holdMs) {
        const QPoint at = widget->mapToGlobal(point);
        QStringList arguments{"mousemove", "--sync", QString::number(at.x()), QString::number(at.y()),
                              "mousedown", "1"};
        if (holdMs > 0) {
            arguments << "sleep" << QString::number(holdMs / 1000.0);
        }
        arguments << "mouseup"
                  << "1";
        return xdotool(arguments);
    }

    // Moves the pointer to a quiet place in the window and waits until the
    // program has the move: every input sent before it has been handled.
    // The move goes only once the program has handled the input the server
    // sent it so far and the server has carried out what the program asked
    // of it meanwhile: a list the input closed has let go of the pointer
    // by then. Sent earlier, the move would go to the closing list, which
    // holds the pointer until the server has hidden it, and the toolkit
    // drops a move that comes to a window it has hidden.
    bool settle() {
        MainWindow& window = app_.mainWindow();
        const unsigned mark = marks_.send(static_cast<xcb_window_t>(window.winId()));
        if (!qWaitWhileWorking([this, mark] { return marks_.read() >= mark; },
                               "the program to read the input sent it so far")) {
            return false;
        }
        QCoreApplication::processEvents();
        syncWithServer();
        QWidget& quiet = window.statusRow();
        QPoint at = quiet.mapToGlobal(quiet.rect().center());
        if (moves_.last() == at) {
            at += QPoint(8, 0);
        }
        if (!xdotool({"mousemove", "--sync", QString::number(at.x()), QString::number(at.y())}) ||
            !qWaitWhileWorking([this, at] { return moves_.last() == at; })) {
            return false;
        }
        QCoreApplication::processEvents();
        return true;
    }

    // Clicks where the pointer is, or with `doubleWhileBusy` clicks twice
    // while the program is busy at the first press, and waits until the
    // program has handled the clicks.
    bool clickAndSettle(bool doubleWhileBusy) {
        return clickAndSettle(
            doubleWhileBusy ? QStringList{"click", "--repeat", "2", "--delay", "120", "1"} : QStringList{"click", "1"},
            doubleWhileBusy);
    }

    // Has xdotool do `input`; with `whileBusy` the program is busy at the
    // first press until xdotool has sent all of it, so that the presses
    // after the first reach the server before the program has handled any;
    // with `beforeReading` as well it is busy before it reads any of it, and
    // then handles every press in one pass, as a program busy with other
    // work does. Waits until the program has handled the input: it has once
    // it has the move after it.
    bool clickAndSettle(const QStringList& input, bool whileBusy, bool beforeReading = false) {
        QProcess process;
        std::optional<BusyAtFirstPress> busy;
        if (whileBusy) {
            // A generous ceiling: past it the case goes on with fewer
            // presses queued, which it takes as well.
            busy.emplace(std::function<void()>([&process] { process.waitForFinished(60000); }));
        }
        process.start("xdotool", input);
        if (whileBusy && beforeReading) {
            process.waitForFinished(60000);
        }
        const bool ended = qWaitWhileWorking([&process] { return process.state() == QProcess::NotRunning; });
        return ended && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0 && settle();
    }

    // "More..." of the panel of `kind`, the panel shown.
    QPushButton* moreButton(FileExtension kind) const {
        MainWindow& window = app_.mainWindow();
        window.sidebar().select(kind);
        QWidget* panel = kind == FileExtension::csv ? static_cast<QWidget*>(window.form().csvPanel())
                                                    : static_cast<QWidget*>(window.form().jsonPanel());
        return panel != nullptr ? panel->findChild<QPushButton*>("moreButton") : nullptr;
    }

    // Opens the editor of `kind` with a real click on "More..."; answers its
    // window once shown, with the X server done with it.
    QWidget* openEditor(FileExtension kind) {
        MainWindow& window = app_.mainWindow();
        QPushButton* more = moreButton(kind);
        if (more == nullptr || !qWaitForExposedWhileWorking(&window) || !settle() || !click(more, 0)) {
            return nullptr;
        }
        // Held weakly: an editor closed again while the test settles is
        // reported as not shown, never read after it went.
        QPointer<QWidget> editor;
        const bool shown = qWaitWhileWorking([&] {
            editor = kind == FileExtension::csv ? static_cast<QWidget*>(window.form().csvPanel()->editor())
                                                : static_cast<QWidget*>(window.form().jsonPanel()->editor());
            return editor != nullptr && editor->isVisible() && editor->window()->windowHandle() != nullptr &&
                   editor->window()->windowHandle()->isExposed();
        });
        if (!shown || !settle()) {
            return nullptr;
        }
        syncWithServer();
        return editor != nullptr ? editor->window() : nullptr;
    }

    StubforgeApp& app_;
    MoveWatcher moves_;
    InputMark marks_;
    std::map<Target, int> runs_;
};

}  // namespace stubforge::ui

// The program as it ships, with the test run from its loop once the window
// is up; the program's exit status is the test's.
int main(int argc, char** argv) {
    char* programArguments[] = {argv[0], nullptr};
    int count = 1;
    return stubforge::host::runProgram(count, programArguments, [argc, argv](stubforge::ui::StubforgeApp& app) {
        QTimer::singleShot(0, &app, [&app, argc, argv] {
            stubforge::ui::ClickThroughTest test(app);
            const int failures = QTest::qExec(&test, argc, argv);
            QCoreApplication::exit(failures == 0 ? 0 : 1);
        });
    });
}

#include "ClickThroughTest.moc"
