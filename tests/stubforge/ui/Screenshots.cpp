// Saves pictures of the main window for a person to look at: pdf, txt, csv
// with its column editor open, csv after a refused template (also one deep
// in the file system), dark mode with the pin on, dark mode after a failed
// and then a successful Generate, with an open list and the file list's
// context menu, the Preferences window in both schemes, and the folder
// browser with files of several kinds; then Preferences opened over the
// pinned window, a failure whose path is too long for the status row, and
// an open Preferences window after each change of scheme. Run under a real
// X server, with a window manager for the pinned window's stacking:
//   xvfb-run -a -s "-screen 0 1280x800x24" build/bin/stubforge-ui-screenshots <folder>
#include "stubforge/ui/CSVConfigurationView.h"
#include "stubforge/ui/FolderView.h"
#include "stubforge/ui/GenerationForm.h"
#include "stubforge/ui/Sidebar.h"
#include "stubforge/ui/StubforgeApp.h"

#include "platform/Error.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QMenu>
#include <QElapsedTimer>
#include <QFile>
#include <QScreen>
#include <QStyleFactory>
#include <QTemporaryDir>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

void settle(int milliseconds = 300) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
}

// The template import reads in the background: its outcome shows once the
// read has ended.
void settleTemplateRead(stubforge::ui::MainWindow& window) {
    while (window.templateReader().isReading()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    settle();
}

bool save(const QRect& area, const QString& path) {
    // A window manager may place a frame where Qt does not know it yet: a
    // margin around the area keeps the window's edges, status row included.
    QScreen* screen = QGuiApplication::primaryScreen();
    const QRect shot = area.adjusted(-40, -40, 40, 40).intersected(screen->geometry());
    const QPixmap picture = screen->grabWindow(0, shot.x(), shot.y(), shot.width(), shot.height());
    const bool saved = picture.save(path);
    std::printf("%s %s\n", saved ? "saved" : "could not save", qPrintable(path));
    return saved;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    // Settings and output of its own, so a person's settings stay untouched.
    QTemporaryDir home;
    for (const char* variable : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
        ::setenv(variable, qPrintable(home.path() + "/" + variable), 1);
    }
    // The data folder where it usually is, so Preferences shows the usual
    // default entry.
    ::setenv("HOME", qPrintable(home.path()), 1);
    ::setenv("XDG_DATA_HOME", qPrintable(home.path() + "/.local/share"), 1);
    QApplication application(argc, argv);
    QApplication::setStyle(QStyleFactory::create("Fusion"));
    const QString folder = QString::fromLocal8Bit(argv[1]);

    stubforge::ui::RecordingAnalyticsSink analytics;
    stubforge::ui::UnavailableUpdater updater;
    // The template chooser answers with a header of nothing, so the
    // panel's failure line shows.
    const QString badTemplate = home.path() + "/blank-first-line.csv";
    QFile file(badTemplate);
    if (file.open(QIODevice::WriteOnly)) {
        file.write("\n1,2\n");
        file.close();
    }
    // A template deep in the file system that cannot be read: a folder.
    QString deepTemplate = home.path();
    while (deepTemplate.size() < 120) {
        deepTemplate += "/templates_for_the_quarterly_reports";
    }
    deepTemplate += "/people.csv";
    std::filesystem::create_directories(deepTemplate.toStdString());
    QString chosenTemplate = badTemplate;
    stubforge::ui::WindowServices services = stubforge::ui::WindowServices::standard(analytics);
    services.chooseTemplate = [&chosenTemplate](QWidget*) { return chosenTemplate; };
    // The next Generate fails as a full disk would, when asked to.
    std::atomic<bool> failNext{false};
    // What the next failure says, when it is not a full disk.
    std::string failure = "No space left on device";
    services.writer = [real = services.writer, &failNext, &failure](const stubforge::GenerationRequest& request,
                                                                    const stubforge::GenerationContext& context) {
        if (failNext.exchange(false)) {
            throw platform::Error("TXTGeneratorError", 1, failure);
        }
        return real(request, context);
    };
    stubforge::ui::StubforgeApp app(std::move(services), updater);
    stubforge::ui::MainWindow& window = app.mainWindow();
    app.show();
    window.move(40, 40);
    settle();
    // A file in the list.
    window.sidebar().select(stubforge::FileExtension::pdf);
    window.handleGenerateClick();
    settle(1500);
    bool saved = save(window.frameGeometry(), folder + "/main-pdf.png");

    window.sidebar().select(stubforge::FileExtension::txt);
    settle();
    saved = save(window.frameGeometry(), folder + "/main-txt.png") && saved;

    window.sidebar().select(stubforge::FileExtension::csv);
    settle();
    window.form().csvPanel()->toggleEditor();
    settle();
    QRect area = window.frameGeometry();
    if (auto* editor = window.form().csvPanel()->editor()) {
        area = area.united(editor->window()->frameGeometry());
    }
    saved = save(area, folder + "/main-csv-editor.png") && saved;
    window.form().csvPanel()->toggleEditor();
    settle();
    window.form().csvPanel()->importTemplate();
    settleTemplateRead(window);
    saved = save(window.frameGeometry(), folder + "/main-csv-import-failure.png") && saved;
    chosenTemplate = deepTemplate;
    window.form().csvPanel()->importTemplate();
    settleTemplateRead(window);
    saved = save(window.frameGeometry(), folder + "/main-csv-import-long-path.png") && saved;

    // Dark, with the pin on so its checked look shows.
    window.sidebar().select(stubforge::FileExtension::pdf);
    window.settings().setDarkMode(true);
    window.settings().setStayOnTop(true);
    settle();
    saved = save(window.frameGeometry(), folder + "/main-dark.png") && saved;
    window.settings().setStayOnTop(false);
    settle();

    // Dark: a failed Generate, then one that succeeds.
    failNext = true;
    window.handleGenerateClick();
    settle(1500);
    saved = save(window.frameGeometry(), folder + "/dark-generate-failed.png") && saved;
    window.handleGenerateClick();
    settle(1500);
    saved = save(window.frameGeometry(), folder + "/dark-generate-succeeded.png") && saved;

    // Dark: the content type list open.
    for (QComboBox* picker : window.findChildren<QComboBox*>("contentTypePicker")) {
        if (!picker->isVisibleTo(&window)) {
            continue;
        }
        picker->showPopup();
        settle();
        area = window.frameGeometry().united(picker->view()->window()->frameGeometry());
        saved = save(area, folder + "/dark-combo-list.png") && saved;
        picker->hidePopup();
        settle();
    }

    // Dark: the file list's context menu on the newest file.
    stubforge::ui::FileTable& table = window.folderView().table();
    table.selectRow(0);
    const QPoint point = table.visualRect(table.model()->index(0, 0)).center();
    if (const auto menu = window.folderView().contextMenuAt(point)) {
        menu->popup(table.viewport()->mapToGlobal(point));
        settle();
        saved = save(window.frameGeometry().united(menu->frameGeometry()), folder + "/dark-context-menu.png") && saved;
        menu->close();
        settle();
    }

    // Dark: the Preferences window.
    app.windowManager().showPreferencesWindow();
    settle();
    if (QWidget* preferences = app.windowManager().preferencesWindow()) {
        preferences->move(40, window.frameGeometry().bottom() + 20);
        settle();
        saved = save(preferences->frameGeometry(), folder + "/preferences-dark.png") && saved;
        preferences->close();
        settle();
    }
    window.settings().setDarkMode(false);
    settle();

    // The browser on "All My Files" with a few kinds, one row selected.
    for (const auto kind : {stubforge::FileExtension::txt, stubforge::FileExtension::json,
                            stubforge::FileExtension::png, stubforge::FileExtension::csv}) {
        window.sidebar().select(kind);
        settle(100);
        window.handleGenerateClick();
        settle(1200);
    }
    // A sub-folder, which only All My Files lists.
    std::filesystem::create_directories(window.folderView().folder() / "batch");
    window.sidebar().select(stubforge::FileExtension::showAll);
    settle();
    window.folderView().table().selectRow(1);
    window.folderView().table().setFocus();
    settle();
    saved = save(window.frameGeometry(), folder + "/browser-all-files-light.png") && saved;

    app.windowManager().showPreferencesWindow();
    settle();
    if (QWidget* preferences = app.windowManager().preferencesWindow()) {
        preferences->move(40, window.frameGeometry().bottom() + 20);
        settle();
        saved = save(preferences->frameGeometry(), folder + "/preferences.png") && saved;
        preferences->close();
        settle();
    }

    // Pinned, with Preferences opened over the middle of the window: it
    // must show above it.
    window.settings().setStayOnTop(true);
    settle();
    app.windowManager().showPreferencesWindow();
    settle();
    if (QWidget* preferences = app.windowManager().preferencesWindow()) {
        preferences->move(window.frameGeometry().center() -
                          QPoint(preferences->width() / 2, preferences->height() / 2));
        settle(600);
        saved = save(window.frameGeometry(), folder + "/preferences-over-pinned.png") && saved;
        // The pin turned off and on again while Preferences is open: it
        // must stay above.
        for (const bool pinned : {false, true}) {
            window.settings().setStayOnTop(pinned);
            settle(600);
        }
        saved = save(window.frameGeometry(), folder + "/preferences-over-pinned-after-pin-change.png") && saved;
        preferences->close();
        settle();
    }
    window.settings().setStayOnTop(false);
    settle();

    // A failure whose path is longer than the status row.
    QString deepData = home.path();
    while (deepData.size() < 130) {
        deepData += "/another_quite_long_folder_name";
    }
    failure = "Could not create \"" + deepData.toStdString() + "/document.txt\": Not a directory";
    window.sidebar().select(stubforge::FileExtension::txt);
    settle();
    failNext = true;
    window.handleGenerateClick();
    settle(1500);
    saved = save(window.frameGeometry(), folder + "/long-failure.png") && saved;

    // Preferences open while the scheme changes, both ways.
    app.windowManager().showPreferencesWindow();
    settle();
    if (QWidget* preferences = app.windowManager().preferencesWindow()) {
        preferences->move(40, window.frameGeometry().bottom() + 20);
        for (const bool dark : {true, false}) {
            window.settings().setDarkMode(dark);
            settle();
            saved = save(preferences->frameGeometry(),
                         folder + (dark ? "/preferences-light-to-dark.png" : "/preferences-dark-to-light.png")) &&
                    saved;
        }
    }
    return saved ? 0 : 1;
}
