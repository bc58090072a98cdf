// The window as the user's hands meet it: the wheel over boxes and fields
// the user is not in, Escape in the column and field editors, and where the
// file dialogs open.
#include "UiTestSupport.h"

#include "stubforge/ui/CSVConfigurationView.h"
#include "stubforge/ui/FolderView.h"
#include "stubforge/ui/GenerationForm.h"
#include "stubforge/ui/JSONConfigurationView.h"
#include "stubforge/ui/JSONFieldConfigurationView.h"
#include "stubforge/ui/RowsTableModel.h"
#include "stubforge/ui/Sidebar.h"

#include <QApplication>
#include <QComboBox>
#include <QCompleter>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <QWheelEvent>
#include <QtTest>
#include <QtTest/qtestspontaneevent.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

namespace stubforge::ui {
namespace {

namespace fs = std::filesystem;

// The form's "More..." button now shown; the form's rows of an earlier kind
// may still wait to be deleted.
QPushButton* shownMoreButton(MainWindow& window) {
    for (auto* button : window.form().findChildren<QPushButton*>("moreButton")) {
        if (button->isVisibleTo(&window)) {
            return button;
        }
    }
    return nullptr;
}

// What a box or field shows: its current entry or its text.
QString valueOf(const QWidget& widget) {
    if (const auto* box = qobject_cast<const QComboBox*>(&widget)) {
        return box->currentText();
    }
    if (const auto* field = qobject_cast<const QLineEdit*>(&widget)) {
        return field->text();
    }
    return {};
}

// The boxes and fields of `root` the user can see.
QList<QWidget*> shownInputs(QWidget& root) {
    QList<QWidget*> inputs;
    for (QWidget* widget : root.findChildren<QWidget*>()) {
        if ((qobject_cast<QComboBox*>(widget) != nullptr || qobject_cast<QLineEdit*>(widget) != nullptr) &&
            widget->isVisible()) {
            inputs << widget;
        }
    }
    return inputs;
}

// Turns of the wheel over the middle of `widget` as the mouse sends them:
// down for a positive count, up for a negative one.
void turnWheelOver(QWidget& widget, int notches) {
    const QPointF centre = widget.rect().center();
    for (int notch = 0; notch < std::abs(notches); ++notch) {
        QWheelEvent wheel(centre, widget.mapToGlobal(centre), QPoint(), QPoint(0, notches > 0 ? -120 : 120),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QSpontaneKeyEvent::setSpontaneous(&wheel);
        QApplication::instance()->notify(&widget, &wheel);
    }
}

// Checks that no box or field in `root` moves under the wheel while the
// file list holds the focus; `where` names the form's state.
void expectNoInputTakesTheWheel(MainWindow& window, QWidget& root, const QString& where) {
    const QList<QWidget*> inputs = shownInputs(root);
    QVERIFY2(!inputs.isEmpty(), qPrintable(where));
    const FormState before = window.state().form();
    for (QWidget* input : inputs) {
        window.folderView().table().setFocus();
        const QString value = valueOf(*input);
        const QString what = where + ": " + input->objectName() + " " + input->metaObject()->className();
        // Down first: from the first entry, up alone changes nothing.
        for (const int notches : {2, -2}) {
            turnWheelOver(*input, notches);
            QVERIFY2(valueOf(*input) == value, qPrintable(what + " went from " + value + " to " + valueOf(*input)));
            QVERIFY2(!input->hasFocus(), qPrintable(what + " took the focus"));
        }
    }
    QVERIFY2(window.state().form().selectedContentType == before.selectedContentType, qPrintable(where));
    QVERIFY2(window.state().form().selectedContentSize == before.selectedContentSize, qPrintable(where));
    QVERIFY2(window.state().form().selectedPDFGenerationMode == before.selectedPDFGenerationMode, qPrintable(where));
    QVERIFY2(window.state().form().selectedCSVCriteria == before.selectedCSVCriteria, qPrintable(where));
}

// Runs `open`, which shows a modal file dialog, and answers that dialog once
// shown: notes the folder it opened in, then, as a person does, pastes
// `pick` into its name field and presses Open or Choose, or cancels when
// `pick` is empty. The dialog may not take the name until it has read the
// folder, so the answer is tried again while the program gets on, and then
// the dialog is cancelled.
QString folderTheDialogOpensIn(const std::function<QString()>& open, const QString& pick) {
    QString opened;
    QTimer poll;
    platform::testing::ProgressWatch watch = platform::testing::watchProgram();
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QFileDialog* dialog = testing::shownFileDialog();
        const std::string why = watch.gaveUp();
        const bool pastCeiling = !why.empty();
        if (pastCeiling) {
            qWarning("gave up waiting for the file dialog to take \"%s\": %s", qPrintable(pick), why.c_str());
        }
        if (dialog == nullptr) {
            if (pastCeiling) {
                poll.stop();
            }
            return;
        }
        if (opened.isEmpty()) {
            opened = dialog->directory().absolutePath();
        }
        if (pick.isEmpty() || pastCeiling) {
            poll.stop();
            dialog->reject();
            return;
        }
        const testing::FileDialogParts parts(*dialog);
        if (parts.nameField == nullptr || parts.open == nullptr) {
            return;
        }
        parts.pasteAndOpen(pick);
    });
    poll.start();
    const QString chosen = open();
    poll.stop();
    if (!pick.isEmpty() && chosen != pick) {
        return "chose \"" + chosen + "\", not \"" + pick + "\"";
    }
    return opened;
}

// Sets the home folder and the working folder for one test.
class ScopedFolders {
public:
    ScopedFolders(const fs::path& home, const fs::path& working)
        : home_(qgetenv("HOME")), hadHome_(qEnvironmentVariableIsSet("HOME")), working_(QDir::currentPath()) {
        qputenv("HOME", QByteArray::fromStdString(home.string()));
        QDir::setCurrent(QString::fromStdString(working.string()));
    }
    ~ScopedFolders() {
        hadHome_ ? qputenv("HOME", home_) : qunsetenv("HOME");
        QDir::setCurrent(working_);
    }
    ScopedFolders(const ScopedFolders&) = delete;
    ScopedFolders& operator=(const ScopedFolders&) = delete;

private:
    QByteArray home_;
    bool hadHome_;
    QString working_;
};

}  // namespace

class InputTest : public QObject {
    Q_OBJECT

private slots:
    void init() { QVERIFY(testing::openShownWindow(world_, window_)); }
    void cleanup() { testing::closeShownWindow(world_, window_); }

    // Two notches over the "Content type:" box once turned Dummy into
    // Invoice while the file list had focus. Every form the sidebar shows,
    // and each open editor's boxes and fields, keep their values.
    void noBoxOrFieldChangesUnderTheWheelWithoutFocus() {
        MainWindowState& state = window_->state();
        for (const FileExtension kind : allCases<FileExtension>()) {
            window_->sidebar().select(kind);
            TRY_VERIFY_WHILE_WORKING(state.form().selectedFileExtension == kind);
            if (shownInputs(window_->form()).isEmpty()) {
                continue;
            }
            expectNoInputTakesTheWheel(*window_, window_->form(), QString::fromUtf8(rawValue(kind)));
            if (QTest::currentTestFailed()) {
                return;
            }
        }
        // The PDF form's other rows.
        window_->sidebar().select(FileExtension::pdf);
        state.setPDFGenerationMode(PDFGenerationMode::byPages);
        expectNoInputTakesTheWheel(*window_, window_->form(), "PDF by pages");
        state.setContentType(ContentType::invoice);
        expectNoInputTakesTheWheel(*window_, window_->form(), "PDF invoice");
        // The CSV form by size.
        window_->sidebar().select(FileExtension::csv);
        state.setCSVCriteria(CSVCriteria::bySize);
        expectNoInputTakesTheWheel(*window_, window_->form(), "CSV by size");
        state.setCSVCriteria(CSVCriteria::byColumnCount);

        // The editors' name fields and kind boxes.
        QTest::mouseClick(shownMoreButton(*window_), Qt::LeftButton);
        CSVColumnConfigurationView* columns = window_->form().csvPanel()->editor();
        QVERIFY(columns != nullptr);
        TRY_VERIFY_WHILE_WORKING(columns->isVisible());
        expectNoInputTakesTheWheel(*window_, *columns, "column editor");
        columns->window()->close();

        window_->sidebar().select(FileExtension::json);
        QTest::mouseClick(shownMoreButton(*window_), Qt::LeftButton);
        JSONFieldConfigurationView* fields = window_->form().jsonPanel()->editor();
        QVERIFY(fields != nullptr);
        TRY_VERIFY_WHILE_WORKING(fields->isVisible());
        expectNoInputTakesTheWheel(*window_, *fields, "field editor");
    }

    // A box the user is in still turns with the wheel.
    void aFocusedBoxTurnsWithTheWheel() {
        window_->sidebar().select(FileExtension::pdf);
        auto* type = window_->form().findChild<QComboBox*>("contentTypePicker");
        QVERIFY(type != nullptr);
        type->setFocus();
        TRY_VERIFY_WHILE_WORKING(type->hasFocus());
        const QPointF centre = type->rect().center();
        QWheelEvent wheel(centre, type->mapToGlobal(centre), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QSpontaneKeyEvent::setSpontaneous(&wheel);
        QApplication::instance()->notify(type, &wheel);
        QCOMPARE(type->currentIndex(), 1);
    }

    // One Escape in a kind box or a name field closes the column or field
    // editor, so the next click on Generate generates.
    void oneEscapeClosesAnEditorFromItsBoxesAndFields() {
        struct Case {
            FileExtension kind;
            int column;
        };
        const Case cases[] = {
            {FileExtension::csv, RowsTableModel::typeColumn},
            {FileExtension::csv, RowsTableModel::nameColumn},
            {FileExtension::json, RowsTableModel::typeColumn},
            {FileExtension::json, RowsTableModel::nameColumn},
        };
        for (const Case& item : cases) {
            const QString where = QString("%1, column %2").arg(QString::fromUtf8(rawValue(item.kind))).arg(item.column);
            window_->sidebar().select(item.kind);
            QPushButton* more = shownMoreButton(*window_);
            QVERIFY2(more != nullptr, qPrintable(where));
            QTest::mouseClick(more, Qt::LeftButton);
            QWidget* editor = item.kind == FileExtension::csv
                                  ? static_cast<QWidget*>(window_->form().csvPanel()->editor())
                                  : static_cast<QWidget*>(window_->form().jsonPanel()->editor());
            QVERIFY2(editor != nullptr, qPrintable(where));
            TRY_VERIFY_WHILE_WORKING(editor->isVisible());
            auto* table = editor->findChild<QTableView*>();
            QWidget* input = table->indexWidget(table->model()->index(0, item.column));
            QVERIFY2(input != nullptr, qPrintable(where));
            input->setFocus(Qt::MouseFocusReason);
            TRY_VERIFY2_WHILE_WORKING(input->hasFocus(), qPrintable(where));
            TRY_VERIFY2_WHILE_WORKING(QApplication::activePopupWidget() == editor->window(), qPrintable(where));

            QTest::keyClick(input, Qt::Key_Escape);
            TRY_VERIFY2_WHILE_WORKING(!editor->window()->isVisible(), qPrintable(where + ": still open"));
        }

        // With the editor gone, Generate is one click.
        int generated = 0;
        connect(&window_->form(), &GenerationForm::generateClicked, this, [&generated] { ++generated; });
        QTest::mouseClick(window_->form().findChild<QPushButton*>("generateButton"), Qt::LeftButton);
        QCOMPARE(generated, 1);
        TRY_VERIFY_WHILE_WORKING(!window_->state().isGenerating());
    }

    // Both file dialogs, as Qt's own, open in the user's home, not the folder
    // the program was started from, and then in the last folder chosen while
    // it exists.
    void theFileDialogsOpenInTheHomeOrTheLastFolderChosen() {
        const fs::path home = world_->root() / "home";
        const fs::path launched = world_->root() / "launched";
        const fs::path templates = world_->root() / "templates";
        const fs::path outputs = world_->root() / "outputs";
        for (const fs::path& folder : {home, launched, templates, outputs}) {
            fs::create_directories(folder);
        }
        std::ofstream(templates / "columns.csv") << "a,b\n";
        const ScopedFolders folders(home, launched);
        const QString homePath = QString::fromStdString(home.string());

        const TemplateChooser chooseTemplate = templateFileDialog(QFileDialog::DontUseNativeDialog);
        const FolderChooser chooseFolder = folderDialog(QFileDialog::DontUseNativeDialog);
        auto openTemplate = [&] { return chooseTemplate(window_.get()); };
        auto openFolder = [&] { return chooseFolder(window_.get()); };
        const QString templatePath = QString::fromStdString((templates / "columns.csv").string());
        const QString outputPath = QString::fromStdString(outputs.string());

        // A cancelled dialog leaves the start where it was.
        QCOMPARE(folderTheDialogOpensIn(openTemplate, {}), homePath);
        QCOMPARE(folderTheDialogOpensIn(openTemplate, templatePath), homePath);
        QCOMPARE(folderTheDialogOpensIn(openTemplate, {}), QString::fromStdString(templates.string()));
        QCOMPARE(folderTheDialogOpensIn(openFolder, {}), homePath);
        QCOMPARE(folderTheDialogOpensIn(openFolder, outputPath), homePath);
        QCOMPARE(folderTheDialogOpensIn(openFolder, {}), outputPath);

        // A folder gone since: the home again.
        fs::remove_all(templates);
        fs::remove_all(outputs);
        QCOMPARE(folderTheDialogOpensIn(openTemplate, {}), homePath);
        QCOMPARE(folderTheDialogOpensIn(openFolder, {}), homePath);
    }

private:
    std::unique_ptr<testing::UiWorld> world_;
    std::unique_ptr<MainWindow> window_;
};

}  // namespace stubforge::ui

QTEST_MAIN(stubforge::ui::InputTest)
#include "InputTest.moc"
