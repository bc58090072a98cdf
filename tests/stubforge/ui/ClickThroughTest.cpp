// The program whole on a real X server under a window manager, clicked as a
// user clicks: real presses and releases through XTest (xdotool), quick ones
// and ones held for a while. One click outside an open column or field
// editor closes it and does what it was aimed at, exactly once. Run by
// check_click_through.sh, with a file manager that counts its calls.
#include "stubforge/host/Program.h"
#include "stubforge/ui/CSVConfigurationView.h"
#include "stubforge/ui/FolderView.h"
#include "stubforge/ui/GenerationForm.h"
#include "stubforge/ui/JSONConfigurationView.h"
#include "stubforge/ui/MainWindow.h"
#include "stubforge/ui/SettingsAdapter.h"
#include "stubforge/ui/Sidebar.h"
#include "stubforge/ui/StatusRow.h"
#include "stubforge/ui/StubforgeApp.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <QToolBar>
#include <QtTest>

#include <xcb/xcb.h>

#include "QtProgressWait.h"

#include <cstdlib>
#include <map>
#include <vector>

namespace stubforge::ui {
namespace {

using platform::testing::qWaitWhileWorking;

enum class Target { pin, generate, scheme, showInFileManager };

// What else a click with an editor open may aim at.
enum class Elsewhere { sidebarRow, fileRow, criteriaBox, nameInTheEditor };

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

// Waits until the X server has carried out everything the program asked of
// it so far (a window shown, a grab taken), by a round trip on the
// program's own connection.
void syncWithServer() {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (x11 == nullptr) {
        return;
    }
    xcb_connection_t* connection = x11->connection();
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
}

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
        QVERIFY(qWaitWhileWorking([&window] { return QTest::qWaitForWindowExposed(&window, 100); }));
        QVERIFY(qWaitWhileWorking([&window] { return QTest::qWaitForWindowActive(&window, 100); }));
        qApp->installEventFilter(&moves_);
        const std::map<Target, QAction*> actions = {{Target::pin, window.stayOnTopAction()},
                                                    {Target::scheme, window.darkModeAction()},
                                                    {Target::showInFileManager, window.showOutputFolderAction()}};
        for (const auto& [target, action] : actions) {
            connect(action, &QAction::triggered, this, [this, target = target] { ++runs_[target]; });
        }
        connect(&window.form(), &GenerationForm::generateClicked, this, [this] { ++runs_[Target::generate]; });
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
            // A point of the first row that the editor does not cover.
            const QRect row = table.visualRect(table.model()->index(0, 0))
                                  .united(table.visualRect(table.model()->index(0, table.model()->columnCount() - 1)));
            QPoint point(-1, -1);
            for (int x = row.left() + 4; x < row.right() - 4; x += 8) {
                const QPoint at = table.viewport()->mapToGlobal(QPoint(x, row.center().y()));
                if (!popover->frameGeometry().adjusted(-8, -8, 8, 8).contains(at)) {
                    point = QPoint(x, row.center().y());
                    break;
                }
            }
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
    bool settle() {
        QWidget& quiet = app_.mainWindow().statusRow();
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

    // Opens the editor of `kind` with a real click on "More..."; answers its
    // window once shown, with the X server done with it.
    QWidget* openEditor(FileExtension kind) {
        MainWindow& window = app_.mainWindow();
        window.sidebar().select(kind);
        QWidget* panel = kind == FileExtension::csv ? static_cast<QWidget*>(window.form().csvPanel())
                                                    : static_cast<QWidget*>(window.form().jsonPanel());
        auto* more = panel != nullptr ? panel->findChild<QPushButton*>("moreButton") : nullptr;
        if (more == nullptr || !qWaitWhileWorking([&window] { return QTest::qWaitForWindowExposed(&window, 100); }) ||
            !settle() || !click(more, 0)) {
            return nullptr;
        }
        QWidget* editor = nullptr;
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
        return editor->window();
    }

    StubforgeApp& app_;
    MoveWatcher moves_;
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
