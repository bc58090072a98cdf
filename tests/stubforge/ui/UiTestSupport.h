#pragma once

#include "stubforge/ui/AnalyticsSink.h"
#include "stubforge/ui/MainWindow.h"

#include "platform/Bundle.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/Random.h"
#include "platform/UserDefaults.h"

#include "QtProgressWait.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QByteArray>
#include <QCompleter>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTemporaryDir>
#include <QUrl>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace stubforge::ui::testing {

// A window test waits for what it expects (a window shown, a condition
// met) while the program gets on, never for a stretch of real time that a
// busy machine can pass.
using platform::testing::qWaitForActiveWhileWorking;
using platform::testing::qWaitForExposedWhileWorking;
using platform::testing::qWaitWhileWorking;

// One test's world: fresh XDG folders (so the default output folder is the
// test's own), a settings suite in them, a captured log, a recording
// analytics sink and a desktop that only notes what it was asked to open.
class UiWorld {
public:
    UiWorld() {
        for (const char* variable : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
            const std::filesystem::path folder = root() / variable;
            std::filesystem::create_directories(folder);
            // Through Qt's lock: QtTest's watchdog thread reads the
            // environment under it while a test function starts.
            qputenv(variable, QByteArray::fromStdString(folder.string()));
        }
        defaults_ = std::make_unique<platform::UserDefaults>("org.stubforge.Stubforge",
                                                             root() / "XDG_CONFIG_HOME" / "Stubforge");
    }

    std::filesystem::path root() const { return directory_.path().toStdString(); }
    std::filesystem::path outputFolder() const { return root() / "XDG_DATA_HOME" / "Stubforge"; }
    platform::UserDefaults& defaults() { return *defaults_; }
    platform::CaptureLogSink& log() { return log_; }
    RecordingAnalyticsSink& analytics() { return analytics_; }
    const std::vector<QUrl>& openedUrls() const { return opened_; }

    // Services with the real writers unless `writer` is given.
    WindowServices services(Writer writer = {}) {
        WindowServices services = WindowServices::standard(analytics_);
        services.defaults = defaults_.get();
        // Documents show US dates and amounts whatever the machine's locale.
        services.locale = platform::UserLocale("en_US");
        services.log = &log_;
        if (writer) {
            services.writer = std::move(writer);
        }
        services.openUrl = [this](const QUrl& url, OpenFailed) {
            opened_.push_back(url);
            return desktopAnswers;
        };
        services.revealFiles = [this](const QList<QUrl>& urls) {
            revealed_.push_back(urls);
            return fileManagerAnswers;
        };
        services.chooseTemplate = [this](QWidget*) { return templatePath; };
        services.chooseOutputFolder = [this](QWidget*) { return outputFolderChoice; };
        return services;
    }

    // What the template file chooser answers.
    QString templatePath;
    // What the output folder dialog answers; empty: cancelled.
    QString outputFolderChoice;
    // Whether the desktop has a program for what it is asked to open.
    bool desktopAnswers = true;
    // Whether a file manager takes the reveal call.
    bool fileManagerAnswers = true;
    const std::vector<QList<QUrl>>& revealedUrls() const { return revealed_; }

    // The regular files in the default output folder.
    std::vector<std::filesystem::path> outputFiles() const {
        std::vector<std::filesystem::path> files;
        std::error_code error;
        for (std::filesystem::directory_iterator entry(outputFolder(), error), end; !error && entry != end;
             entry.increment(error)) {
            files.push_back(entry->path());
        }
        return files;
    }

private:
    QTemporaryDir directory_;
    std::unique_ptr<platform::UserDefaults> defaults_;
    platform::CaptureLogSink log_;
    RecordingAnalyticsSink analytics_;
    std::vector<QUrl> opened_;
    std::vector<QList<QUrl>> revealed_;
};

// A fresh world and a main window on its services, shown; false where the
// window was not exposed while the program got on.
inline bool openShownWindow(std::unique_ptr<UiWorld>& world, std::unique_ptr<MainWindow>& window) {
    world = std::make_unique<UiWorld>();
    window = std::make_unique<MainWindow>(world->services());
    window->show();
    return qWaitForExposedWhileWorking(window.get());
}

// Closes what openShownWindow opened: the window first, since it works on
// the world's services.
inline void closeShownWindow(std::unique_ptr<UiWorld>& world, std::unique_ptr<MainWindow>& window) {
    window.reset();
    world.reset();
}

// The file dialog on screen, if any.
inline QFileDialog* shownFileDialog() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QFileDialog*>(widget);
        if (dialog != nullptr && dialog->isVisible()) {
            return dialog;
        }
    }
    return nullptr;
}

// The file name field and the Open (or Choose) button of a Qt file dialog;
// null while the dialog has not made them.
struct FileDialogParts {
    explicit FileDialogParts(QFileDialog& dialog)
        : nameField(dialog.findChild<QLineEdit*>("fileNameEdit")), open([&dialog]() -> QPushButton* {
              auto* buttons = dialog.findChild<QDialogButtonBox*>("buttonBox");
              return buttons != nullptr ? buttons->button(QDialogButtonBox::Open) : nullptr;
          }()) {}

    // Pastes `path` into the name field and presses Open. Pasted whole: typed
    // key by key, each folder on the way is selected as it completes, and
    // Open then enters the first one.
    void pasteAndOpen(const QString& path) const {
        nameField->setText(path);
        // A completion list over the field would take the click for itself.
        if (nameField->completer() != nullptr && nameField->completer()->popup() != nullptr) {
            nameField->completer()->popup()->hide();
        }
        QTest::mouseClick(open, Qt::LeftButton);
    }

    QLineEdit* nameField;
    QPushButton* open;
};

}  // namespace stubforge::ui::testing
