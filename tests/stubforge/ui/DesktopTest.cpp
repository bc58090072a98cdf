// The window's hand-offs to the desktop through the program's own services:
// run by check_desktop.sh on a real X server, with a recording xdg-open
// first on PATH and no session bus, so no file manager takes the reveal.
#include "UiTestSupport.h"

#include "stubforge/ui/FolderView.h"
#include "stubforge/ui/Sidebar.h"
#include "stubforge/ui/StatusRow.h"

#include <QAction>
#include <QFile>
#include <QItemSelectionModel>
#include <QMenu>
#include <QtTest>

#include <fstream>
#include <functional>

namespace stubforge::ui {
namespace {

// The URLs xdg-open was called with, one a line.
QStringList recordedCalls() {
    QFile record(qEnvironmentVariable("STUBFORGE_XDG_OPEN_RECORD"));
    if (!record.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QString::fromUtf8(record.readAll()).split('\n', Qt::SkipEmptyParts);
}

void clearRecord() { QFile::remove(qEnvironmentVariable("STUBFORGE_XDG_OPEN_RECORD")); }

// Makes the stand-in xdg-open end with `status`; 0 as xdg-open that opened.
void helperEndsWith(int status) {
    const QString path = qEnvironmentVariable("STUBFORGE_XDG_OPEN_RECORD") + ".status";
    QFile::remove(path);
    if (status != 0) {
        std::ofstream(path.toStdString()) << status;
    }
}

QString fileUrl(const std::filesystem::path& path) {
    return QString::fromUtf8(QUrl::fromLocalFile(QString::fromStdString(path.string())).toEncoded());
}

}  // namespace

class DesktopTest : public QObject {
    Q_OBJECT

private slots:
    void init() {
        QVERIFY2(!qEnvironmentVariable("STUBFORGE_XDG_OPEN_RECORD").isEmpty(), "run through check_desktop.sh");
        clearRecord();
        helperEndsWith(0);
        world_ = std::make_unique<testing::UiWorld>();
    }
    void cleanup() {
        world_.reset();
        helperEndsWith(0);
    }

    void showInFileManagerFallsBackToOpeningTheFolder() {
        std::filesystem::create_directories(world_->outputFolder());
        std::ofstream(world_->outputFolder() / "a.pdf") << "dummy";
        AnalyticsSink& analytics = world_->analytics();
        WindowServices services = world_->services();
        const WindowServices standard = WindowServices::standard(static_cast<RecordingAnalyticsSink&>(analytics));
        services.openUrl = standard.openUrl;
        services.revealFiles = standard.revealFiles;
        MainWindow window(std::move(services));
        window.show();
        QVERIFY(testing::qWaitForExposedWhileWorking(&window));
        FolderView& view = window.folderView();
        QCOMPARE(view.count(), 1);
        view.table().selectionModel()->select(view.model().index(0, 0),
                                              QItemSelectionModel::Select | QItemSelectionModel::Rows);
        const QPoint row = view.table().visualRect(view.model().index(0, 0)).center();
        auto menu = view.contextMenuAt(row);
        QVERIFY(menu != nullptr);
        menu->actions().front()->trigger();
        const QString folder = fileUrl(world_->outputFolder());
        TRY_COMPARE_WHILE_WORKING(recordedCalls(), QStringList({folder}));

        window.showOutputFolderAction()->trigger();
        TRY_COMPARE_WHILE_WORKING(recordedCalls(), QStringList({folder, folder}));

        view.table().setFocus();
        QTest::keyClick(&view.table(), Qt::Key_Space);
        TRY_COMPARE_WHILE_WORKING(recordedCalls(),
                                  QStringList({folder, folder, fileUrl(world_->outputFolder() / "a.pdf")}));
    }

    void feedbackOpensTheMailLink() {
        WindowServices services = world_->services();
        services.openUrl = WindowServices::standard(world_->analytics()).openUrl;
        MainWindow window(std::move(services));
        window.show();
        window.sendFeedback();
        TRY_COMPARE_WHILE_WORKING(recordedCalls().size(), 1);
        const QString call = recordedCalls().front();
        QVERIFY2(call.startsWith("mailto:feedback@stubforge.org?subject=Feedback%20for%20Stubforge%20v"),
                 qPrintable(call));
    }

    // A helper that starts and then ends in failure, as xdg-open does with
    // no program set up for what it is given (status 3): the status row says
    // so as it does when no helper starts, for the toolbar's "Show in File
    // Manager", a file opened from the list and the feedback link, and the
    // next action that goes through clears it.
    void aHelperThatFailsShowsInTheStatusRow() {
        std::filesystem::create_directories(world_->outputFolder());
        std::ofstream(world_->outputFolder() / "a.pdf") << "dummy";
        WindowServices services = world_->services();
        const WindowServices standard = WindowServices::standard(world_->analytics());
        services.openUrl = standard.openUrl;
        services.revealFiles = standard.revealFiles;
        MainWindow window(std::move(services));
        window.show();
        QVERIFY(testing::qWaitForExposedWhileWorking(&window));
        StatusRow& status = window.statusRow();
        FolderView& view = window.folderView();
        QCOMPARE(view.count(), 1);
        const QString folder = QString::fromStdString(world_->outputFolder().string());
        const QString file = QString::fromStdString((world_->outputFolder() / "a.pdf").string());

        helperEndsWith(3);
        const struct {
            const char* name;
            std::function<void()> act;
            QString problem;
        } cases[] = {
            {"Show in File Manager", [&] { window.showOutputFolderAction()->trigger(); },
             "No program could show the folder \"" + folder + "\"."},
            {"Space on a file row",
             [&] {
                 view.table().selectionModel()->select(view.model().index(0, 0),
                                                       QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
                 view.table().setFocus();
                 QTest::keyClick(&view.table(), Qt::Key_Space);
             },
             "No program could open \"" + file + "\"."},
            {"feedback", [&] { window.sendFeedback(); },
             "No mail program could open a message to feedback@stubforge.org."},
        };
        int calls = 0;
        for (const auto& item : cases) {
            window.stayOnTopAction()->trigger();  // an action that goes through
            QVERIFY2(!status.showsFailure(), item.name);
            item.act();
            ++calls;
            TRY_COMPARE_WHILE_WORKING(recordedCalls().size(), calls);
            TRY_VERIFY2_WHILE_WORKING(status.showsFailure(), item.name);
            QCOMPARE(status.fullText(), item.problem);
        }

        helperEndsWith(0);
        window.showOutputFolderAction()->trigger();
        QVERIFY(!status.showsFailure());
        TRY_COMPARE_WHILE_WORKING(recordedCalls().size(), calls + 1);
    }

private:
    std::unique_ptr<testing::UiWorld> world_;
};

}  // namespace stubforge::ui

QTEST_MAIN(stubforge::ui::DesktopTest)
#include "DesktopTest.moc"
