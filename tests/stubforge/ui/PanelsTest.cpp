// The CSV and JSON panels: counts and tables in step within the bounds
// Generate accepts, the editors' buttons, and the template import.
#include "UiTestSupport.h"

#include "stubforge/ui/CSVConfigurationView.h"
#include "stubforge/ui/GenerationForm.h"
#include "stubforge/ui/JSONConfigurationView.h"
#include "stubforge/ui/RowsTableModel.h"
#include "stubforge/ui/Sidebar.h"
#include "stubforge/ui/Texts.h"

#include <QApplication>
#include <QComboBox>
#include <QCompleter>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QWheelEvent>
#include <QtTest>
#include <QtTest/qtestspontaneevent.h>

#include <fstream>
#include <functional>

namespace stubforge::ui {
namespace {

template <typename Widget>
Widget* shown(QWidget& root, const QString& name) {
    for (Widget* widget : root.findChildren<Widget*>(name)) {
        if (widget->isVisibleTo(root.window())) {
            return widget;
        }
    }
    return nullptr;
}

// Puts the whole text in at once, as a paste does: typed key by key, "300"
// passes through "3" and "30" on the way.
void pasteInto(QWidget& root, const QString& name, const QString& text) {
    auto* field = shown<QLineEdit>(root, name);
    QVERIFY2(field != nullptr, qPrintable(name));
    field->setText(text);
}

// Types the text key by key over the whole field, as a person does: the
// first key replaces what was there, and "300" passes through "3" and "30".
void typeOver(QWidget& root, const QString& name, const QString& text) {
    auto* field = shown<QLineEdit>(root, name);
    QVERIFY2(field != nullptr, qPrintable(name));
    field->setFocus();
    field->selectAll();
    QTest::keyClicks(field, text);
    QCOMPARE(field->text(), text);
}

// One click on an editor's add button past the most Generate takes: the row
// comes and the count follows, the button stays enabled, and "More..." and
// Generate go grey.
void addPastWhatGenerateTakes(QWidget& root, const MainWindowState& state, QPushButton* add,
                              const std::function<std::size_t()>& rowCount, std::string FormState::*countText) {
    const std::size_t before = rowCount();
    QTest::mouseClick(add, Qt::LeftButton);
    QCOMPARE(rowCount(), before + 1);
    QCOMPARE(state.form().*countText, std::to_string(before + 1));
    QVERIFY(add->isEnabled());
    QVERIFY(!shown<QPushButton>(root, "moreButton")->isEnabled());
    QVERIFY(!isFormValid(state.form()));
}

std::vector<std::string> columnNames(const MainWindowState& state) {
    std::vector<std::string> names;
    for (const auto& row : state.form().csvColumnsViewModel.rows()) {
        names.push_back(row.columnName);
    }
    return names;
}

void writeFile(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// A template whose header gives no usable columns, and what the panel says.
struct Refusal {
    const char* name;
    std::string bytes;
    const char* message;
};

std::vector<Refusal> refusedTemplates() {
    std::string tooMany;
    for (int column = 1; column <= 1001; ++column) {
        tooMany += (column > 1 ? "," : "") + std::string("c") + std::to_string(column);
    }
    return {
        {"empty.csv", "", "Error reading CSV file: the file has no header row"},
        {"blank-first-line.csv", "\n1,2\n", "Error reading CSV file: the first line, the header, is empty"},
        {"wide.csv", tooMany + "\n",
         "Error reading CSV file: the header has 1001 names; the import takes at most 1000"},
    };
}

// Answers the next file dialog as a person does: puts a path into its file
// name field and presses Open. The dialog appears only once the import's
// queued call runs, inside a loop of its own, so this polls from a timer,
// which that loop serves too. Once no dialog has shown and the program has
// stopped getting on, it rejects whatever dialog is open, so the test fails
// instead of waiting forever.
class FileDialogAnswer final : public QObject {
public:
    explicit FileDialogAnswer(QString path) : path_(std::move(path)), watch_(platform::testing::watchProgram()) {
        timer_.setInterval(20);
        connect(&timer_, &QTimer::timeout, this, &FileDialogAnswer::poll);
        timer_.start();
    }

    bool finished() const { return !timer_.isActive(); }
    // Empty once the path was typed and Open pressed.
    const QString& problem() const { return problem_; }

private:
    void poll() {
        QFileDialog* dialog = testing::shownFileDialog();
        if (dialog == nullptr) {
            if (const std::string why = watch_.gaveUp(); !why.empty()) {
                giveUp("no file dialog was shown: " + QString::fromStdString(why), nullptr);
            }
            return;
        }
        const testing::FileDialogParts parts(*dialog);
        if (parts.nameField == nullptr || parts.open == nullptr) {
            giveUp("the file dialog has no file name field or Open button", dialog);
            return;
        }
        timer_.stop();
        parts.nameField->setFocus();
        parts.pasteAndOpen(path_);
        if (dialog->isVisible()) {
            giveUp("the file dialog stayed open after Open", dialog);
        }
    }

    void giveUp(const QString& why, QFileDialog* dialog) {
        timer_.stop();
        problem_ = why;
        if (dialog != nullptr) {
            dialog->reject();
        }
    }

    QString path_;
    platform::testing::ProgressWatch watch_;
    QTimer timer_;
    QString problem_;
};

}  // namespace

class PanelsTest : public QObject {
    Q_OBJECT

private slots:
    void init() {
        world_ = std::make_unique<testing::UiWorld>();
        window_ = std::make_unique<MainWindow>(world_->services());
        window_->show();
    }
    void cleanup() {
        window_.reset();
        world_.reset();
    }

    void typedColumnCountsResizeOnlyWithinWhatGenerateTakes() {
        window_->sidebar().select(FileExtension::csv);
        MainWindowState& state = window_->state();
        struct Case {
            const char* text;
            std::size_t rows;
            // "More..." is enabled and the form generates.
            bool takenWhole;
        };
        const Case cases[] = {
            {"3", 3, true},        {"0", 3, false},       {"-3", 3, false},   {"abc", 3, false},
            {" 5", 3, false},      {"+7", 7, true},       {"250", 250, true}, {"300", 300, false},
            {"1000", 1000, false}, {"1001", 1000, false}, {"1", 1, true},
        };
        for (const Case& item : cases) {
            pasteInto(*window_, "columnCount", item.text);
            QVERIFY2(state.form().csvColumnsViewModel.rows().size() == item.rows, item.text);
            QVERIFY2(shown<QPushButton>(*window_, "moreButton")->isEnabled() == item.takenWhole, item.text);
            QVERIFY2(isFormValid(state.form()) == item.takenWhole, item.text);
        }
        // Leaving the column controls writes the table's count back.
        pasteInto(*window_, "columnCount", "abc");
        state.setCSVCriteria(CSVCriteria::bySize);
        QCOMPARE(state.form().columnCount, std::string("1"));
    }

    void columnEditorAddsWithoutBoundAndRemoves() {
        window_->sidebar().select(FileExtension::csv);
        MainWindowState& state = window_->state();
        pasteInto(*window_, "columnCount", "3");
        CSVConfigurationView* panel = window_->form().csvPanel();
        QVERIFY(panel != nullptr);
        QTest::mouseClick(shown<QPushButton>(*window_, "moreButton"), Qt::LeftButton);
        CSVColumnConfigurationView* editor = panel->editor();
        QVERIFY(editor != nullptr);
        TRY_VERIFY_WHILE_WORKING(editor->isVisible());
        auto* table = editor->findChild<QTableView*>();
        QCOMPARE(table->model()->rowCount(), 3);
        QCOMPARE(table->model()->headerData(1, Qt::Horizontal).toString(), QString("Column Name"));
        QCOMPARE(table->model()->headerData(2, Qt::Horizontal).toString(), QString("Faker Value Type"));

        // Every row offers all 91 value types.
        auto* picker =
            qobject_cast<QComboBox*>(table->indexWidget(table->model()->index(0, RowsTableModel::typeColumn)));
        QVERIFY(picker != nullptr);
        QCOMPARE(picker->count(), 91);
        QCOMPARE(picker->currentText(), QString("Address - Street Address"));
        picker->setCurrentIndex(picker->findText("Internet - Email"));
        emit picker->activated(picker->currentIndex());
        QCOMPARE(rawValue(state.form().csvColumnsViewModel.rows()[0].dataType), std::string_view("Internet - Email"));

        // Removing the middle row closes up the numbers; a new row takes a
        // name not in use.
        auto removeButton = [&](int row) {
            return qobject_cast<QToolButton*>(
                table->indexWidget(table->model()->index(row, RowsTableModel::removeColumn)));
        };
        QTest::mouseClick(removeButton(1), Qt::LeftButton);
        QCOMPARE(columnNames(state), (std::vector<std::string>{"Column1", "Column3"}));
        QCOMPARE(table->model()->index(1, RowsTableModel::numberColumn).data().toString(), QString("2"));
        QCOMPARE(state.form().columnCount, std::string("2"));
        auto* add = editor->findChild<QPushButton*>("addRowButton");
        QTest::mouseClick(add, Qt::LeftButton);
        QCOMPARE(columnNames(state), (std::vector<std::string>{"Column1", "Column3", "Column4"}));
        QCOMPARE(state.form().columnCount, std::string("3"));

        // The last row cannot be removed.
        QTest::mouseClick(removeButton(2), Qt::LeftButton);
        QTest::mouseClick(removeButton(1), Qt::LeftButton);
        QCOMPARE(table->model()->rowCount(), 1);
        QVERIFY(!removeButton(0)->isEnabled());

        // "Add column" goes on past the 250 columns Generate takes; "More..."
        // and Generate go grey, and removing a row in the open editor brings
        // them back.
        pasteInto(*window_, "columnCount", "250");
        QVERIFY(shown<QPushButton>(*window_, "moreButton")->isEnabled());
        addPastWhatGenerateTakes(
            *window_, state, add, [&] { return state.form().csvColumnsViewModel.rows().size(); },
            &FormState::columnCount);
        if (QTest::currentTestFailed()) {
            return;
        }
        QVERIFY(editor->isVisible());
        QTest::mouseClick(removeButton(0), Qt::LeftButton);
        QCOMPARE(state.form().columnCount, std::string("250"));
        QVERIFY(shown<QPushButton>(*window_, "moreButton")->isEnabled());
        QVERIFY(isFormValid(state.form()));
        // Generating does not lock it either.
        state.setGenerating(true);
        QVERIFY(add->isEnabled());
        state.setGenerating(false);
    }

    // While an editor is open every press goes to it, as the window system
    // hands a popup's presses to the popup. One outside closes the editor
    // and still does what it was aimed at (the pin here); one on the button
    // that opened the editor only closes it. The release comes where an X
    // server sends it: to the editor's window when it came before the
    // editor let go of the pointer (a quick click), else to the window
    // under the pointer.
    void aClickThatClosesTheEditorStillDoesWhatItWasAimedAt_data() {
        QTest::addColumn<bool>("releaseToTheEditor");
        QTest::newRow("released on the editor's window") << true;
        QTest::newRow("released on the main window") << false;
    }

    void aClickThatClosesTheEditorStillDoesWhatItWasAimedAt() {
        QFETCH(bool, releaseToTheEditor);
        window_->sidebar().select(FileExtension::csv);
        pasteInto(*window_, "columnCount", "3");
        auto* more = shown<QPushButton>(*window_, "moreButton");
        QWidget* pin = window_->findChild<QToolBar*>("toolbar")->widgetForAction(window_->stayOnTopAction());
        QVERIFY(more != nullptr && pin != nullptr);
        QVERIFY(!window_->settings().stayOnTop());
        const auto openEditor = [&]() -> QWidget* {
            QTest::mouseClick(more, Qt::LeftButton);
            CSVColumnConfigurationView* editor = window_->form().csvPanel()->editor();
            if (editor == nullptr ||
                !testing::qWaitWhileWorking([editor] { return editor->isVisible(); }, "the editor to show")) {
                return nullptr;
            }
            return editor->window();
        };
        const auto clickThroughThePopover = [this, releaseToTheEditor](QWidget* popover, QWidget* target) {
            const QPoint global = target->mapToGlobal(target->rect().center());
            QTest::mousePress(popover, Qt::LeftButton, {}, popover->mapFromGlobal(global));
            if (releaseToTheEditor) {
                QTest::mouseRelease(popover, Qt::LeftButton, {}, popover->mapFromGlobal(global));
            } else {
                QTest::mouseRelease(window_->windowHandle(), Qt::LeftButton, {},
                                    window_->windowHandle()->mapFromGlobal(global));
            }
        };

        QPointer<QWidget> popover = openEditor();
        QVERIFY(popover != nullptr);
        clickThroughThePopover(popover, pin);
        TRY_VERIFY_WHILE_WORKING(popover == nullptr || !popover->isVisible());
        QVERIFY2(window_->settings().stayOnTop(), "the click on the pin was lost to closing the editor");

        popover = openEditor();
        QVERIFY(popover != nullptr);
        clickThroughThePopover(popover, more);
        TRY_VERIFY_WHILE_WORKING(popover == nullptr || !popover->isVisible());
        QCoreApplication::processEvents();
        CSVColumnConfigurationView* editor = window_->form().csvPanel()->editor();
        QVERIFY2(editor == nullptr || !editor->isVisible(), "the press on \"More...\" opened the editor again");
        QVERIFY(window_->settings().stayOnTop());
    }

    // Over the column editor the wheel scrolls the table: the kind boxes it
    // passes over, open in every row, keep their kinds.
    void theWheelScrollsTheEditorAndLeavesTheKinds() {
        window_->sidebar().select(FileExtension::csv);
        MainWindowState& state = window_->state();
        pasteInto(*window_, "columnCount", "40");
        QTest::mouseClick(shown<QPushButton>(*window_, "moreButton"), Qt::LeftButton);
        CSVColumnConfigurationView* editor = window_->form().csvPanel()->editor();
        QVERIFY(editor != nullptr);
        TRY_VERIFY_WHILE_WORKING(editor->isVisible());
        auto* table = editor->findChild<QTableView*>();
        QVERIFY(table != nullptr);
        auto* picker =
            qobject_cast<QComboBox*>(table->indexWidget(table->model()->index(0, RowsTableModel::typeColumn)));
        QVERIFY(picker != nullptr && !picker->hasFocus());
        QCOMPARE(table->verticalScrollBar()->value(), 0);
        const QPointF centre = picker->rect().center();
        for (int notch = 0; notch < 4; ++notch) {
            QWheelEvent wheel(centre, picker->mapToGlobal(centre), QPoint(), QPoint(0, -120), Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
            // As the mouse sends it: only such a turn goes on to the widget
            // under the box when the box leaves it.
            QSpontaneKeyEvent::setSpontaneous(&wheel);
            QApplication::instance()->notify(picker, &wheel);
        }
        QCOMPARE(picker->currentText(), QString("Address - Street Address"));
        QCOMPARE(rawValue(state.form().csvColumnsViewModel.rows()[0].dataType),
                 std::string_view("Address - Street Address"));
        QVERIFY(table->verticalScrollBar()->value() > 0);
    }

    void templateImportReplacesTheColumns() {
        window_->sidebar().select(FileExtension::csv);
        MainWindowState& state = window_->state();
        pasteInto(*window_, "columnCount", "4");
        window_->form().csvPanel()->toggleEditor();
        CSVColumnConfigurationView* editor = window_->form().csvPanel()->editor();
        QVERIFY(editor != nullptr);
        auto* failure = editor->findChild<QLabel*>("importFailure");

        // A header that gives no usable columns is a failure the panel
        // shows; the rows stay.
        for (const Refusal& refusal : refusedTemplates()) {
            const auto path = world_->root() / refusal.name;
            writeFile(path, refusal.bytes);
            world_->templatePath = QString::fromStdString(path.string());
            QTest::mouseClick(editor->findChild<QPushButton*>("importTemplateButton"), Qt::LeftButton);
            TRY_COMPARE_WHILE_WORKING(failure->text(), QString(refusal.message));
            QVERIFY2(state.form().csvColumnsViewModel.rows().size() == 4, refusal.name);
            QCOMPARE(state.form().columnCount, std::string("4"));
            QVERIFY2(failure->isVisibleTo(editor), refusal.name);
            failure->clear();
        }

        const auto header = world_->root() / "people.csv";
        writeFile(header, "id,name,email\n1,Ann,ann@example.org\n");
        world_->templatePath = QString::fromStdString(header.string());
        QTest::mouseClick(editor->findChild<QPushButton*>("importTemplateButton"), Qt::LeftButton);
        TRY_COMPARE_WHILE_WORKING(columnNames(state), (std::vector<std::string>{"id", "name", "email"}));
        for (const auto& row : state.form().csvColumnsViewModel.rows()) {
            QCOMPARE(rawValue(row.dataType), std::string_view("Address - Street Address"));
        }
        QCOMPARE(state.form().columnCount, std::string("3"));
        QVERIFY(!failure->isVisibleTo(editor));
        QCOMPARE(editor->findChild<QTableView*>()->model()->rowCount(), 3);

        // Cancelling the chooser changes nothing.
        world_->templatePath.clear();
        QTest::mouseClick(editor->findChild<QPushButton*>("importTemplateButton"), Qt::LeftButton);
        QCOMPARE(columnNames(state), (std::vector<std::string>{"id", "name", "email"}));

        // More names than Generate takes all come in; only "More..." goes
        // grey until columns are removed.
        std::string wide;
        std::vector<std::string> wideNames;
        for (int column = 1; column <= 300; ++column) {
            wideNames.push_back("c" + std::to_string(column));
            wide += (column > 1 ? "," : "") + wideNames.back();
        }
        const auto widePath = world_->root() / "wide300.csv";
        writeFile(widePath, wide + "\n");
        world_->templatePath = QString::fromStdString(widePath.string());
        QTest::mouseClick(editor->findChild<QPushButton*>("importTemplateButton"), Qt::LeftButton);
        TRY_COMPARE_WHILE_WORKING(columnNames(state), wideNames);
        QCOMPARE(state.form().columnCount, std::string("300"));
        QVERIFY2(!failure->isVisibleTo(editor), qPrintable(failure->text()));
        QCOMPARE(editor->findChild<QTableView*>()->model()->rowCount(), 300);
        QVERIFY(!shown<QPushButton>(*window_, "moreButton")->isEnabled());
        QVERIFY(!isFormValid(state.form()));
    }

    // A count typed digit by digit passes through smaller counts; the rows
    // they took off come back with their names and kinds as it grows.
    void typingACountKeepsTheNamedRows() {
        const struct {
            const char* name;
            FileExtension kind;
            int named;
            const char* typed;
            std::size_t rows;
        } cases[] = {
            {"csv, four imported, 300", FileExtension::csv, 4, "300", 300},
            {"csv, twelve imported, 15", FileExtension::csv, 12, "15", 15},
            {"json, four named, 300", FileExtension::json, 4, "300", 30},
            {"json, twelve named, 15", FileExtension::json, 12, "15", 15},
        };
        const CSVColumnDataType kinds[] = {CSVColumnDataType::email, CSVColumnDataType::city, CSVColumnDataType::name};
        for (const auto& item : cases) {
            cleanup();
            init();
            QVERIFY(testing::qWaitForExposedWhileWorking(window_.get()));
            window_->sidebar().select(item.kind);
            MainWindowState& state = window_->state();
            std::vector<std::string> names;
            for (int index = 0; index < item.named; ++index) {
                names.push_back("named " + std::to_string(index + 1));
            }
            if (item.kind == FileExtension::csv) {
                // The names come from a template, as the user imports one.
                std::string header;
                for (const std::string& name : names) {
                    header += (header.empty() ? "" : ",") + name;
                }
                const auto path = world_->root() / "template.csv";
                writeFile(path, header + "\n");
                world_->templatePath = QString::fromStdString(path.string());
                window_->form().csvPanel()->toggleEditor();
                CSVColumnConfigurationView* editor = window_->form().csvPanel()->editor();
                QVERIFY(editor != nullptr);
                QTest::mouseClick(editor->findChild<QPushButton*>("importTemplateButton"), Qt::LeftButton);
                TRY_COMPARE_WHILE_WORKING(columnNames(state), names);
                window_->form().csvPanel()->toggleEditor();
                for (int index = 0; index < item.named; ++index) {
                    state.csvColumns().setDataType(static_cast<std::size_t>(index), kinds[index % 3]);
                }
            } else {
                typeOver(*window_, "jsonFieldCount", QString::number(item.named));
                for (int index = 0; index < item.named; ++index) {
                    state.jsonFields().setName(static_cast<std::size_t>(index), names[static_cast<std::size_t>(index)]);
                    state.jsonFields().setDataType(static_cast<std::size_t>(index), kinds[index % 3]);
                }
            }
            const char* countField = item.kind == FileExtension::csv ? "columnCount" : "jsonFieldCount";
            QCOMPARE(shown<QLineEdit>(*window_, countField)->text(), QString::number(item.named));

            typeOver(*window_, countField, item.typed);
            auto check = [&](const auto& rows) {
                QVERIFY2(rows.size() == item.rows, item.name);
                for (std::size_t index = 0; index < names.size(); ++index) {
                    const QString where = QString("%1, row %2").arg(item.name).arg(index + 1);
                    const std::string& name = RowTraits<std::decay_t<decltype(rows[index])>>::name(rows[index]);
                    QVERIFY2(name == names[index], qPrintable(where + ": " + QString::fromStdString(name)));
                    QVERIFY2(rows[index].dataType == kinds[index % 3], qPrintable(where));
                }
            };
            if (item.kind == FileExtension::csv) {
                check(state.form().csvColumnsViewModel.rows());
            } else {
                check(state.form().jsonFieldsViewModel.rows());
            }
            if (QTest::currentTestFailed()) {
                return;
            }
            QCOMPARE(shown<QLineEdit>(*window_, countField)->text(), QString(item.typed));
        }
    }

    // The program's own chooser, as Qt's dialog, answered by typing the path:
    // the reason for a refusal is still in the window once the dialog and
    // the popover it may close are gone.
    void templateImportFailureShowsAfterTheFileDialogCloses() {
        world_ = std::make_unique<testing::UiWorld>();
        WindowServices services = world_->services();
        services.chooseTemplate = templateFileDialog(QFileDialog::DontUseNativeDialog);
        window_ = std::make_unique<MainWindow>(std::move(services));
        window_->show();
        QVERIFY(testing::qWaitForExposedWhileWorking(window_.get()));
        window_->sidebar().select(FileExtension::csv);
        MainWindowState& state = window_->state();
        pasteInto(*window_, "columnCount", "4");
        CSVConfigurationView* panel = window_->form().csvPanel();
        QVERIFY(panel != nullptr);
        auto* failure = panel->findChild<QLabel*>("templateImportFailure");
        QVERIFY(failure != nullptr);

        for (const Refusal& refusal : refusedTemplates()) {
            const auto path = world_->root() / refusal.name;
            writeFile(path, refusal.bytes);
            if (panel->editor() == nullptr || !panel->editor()->isVisible()) {
                QTest::mouseClick(shown<QPushButton>(*window_, "moreButton"), Qt::LeftButton);
            }
            QVERIFY(panel->editor() != nullptr);
            TRY_VERIFY_WHILE_WORKING(panel->editor()->isVisible());

            FileDialogAnswer answer(QString::fromStdString(path.string()));
            QTest::mouseClick(panel->editor()->findChild<QPushButton*>("importTemplateButton"), Qt::LeftButton);
            TRY_VERIFY_WHILE_WORKING(answer.finished());
            QVERIFY2(answer.problem().isEmpty(), qPrintable(answer.problem()));
            TRY_VERIFY_WHILE_WORKING(testing::shownFileDialog() == nullptr && failure->isVisible());
            QCOMPARE(failure->text(), QString(refusal.message));
            QVERIFY2(state.form().csvColumnsViewModel.rows().size() == 4, refusal.name);
            QCOMPARE(state.form().columnCount, std::string("4"));
        }
    }

    // A refused template deep in the file system: the line shortens the
    // path, so the reason after it stays in view, and its tooltip holds the
    // whole message.
    void aLongTemplatePathKeepsTheReasonInView() {
        window_->sidebar().select(FileExtension::csv);
        QVERIFY(testing::qWaitForExposedWhileWorking(window_.get()));
        std::filesystem::path folder = world_->root();
        while (folder.string().size() < 120) {
            folder /= "templates_for_the_quarterly_reports";
        }
        std::filesystem::create_directories(folder);
        // A folder where a file is expected: reading it fails, naming it.
        const std::filesystem::path path = folder / "people.csv";
        std::filesystem::create_directories(path);
        QVERIFY(path.string().size() >= 130);
        world_->templatePath = QString::fromStdString(path.string());
        CSVConfigurationView* panel = window_->form().csvPanel();
        panel->importTemplate();
        auto* failure = panel->findChild<QLabel*>("templateImportFailure");
        QVERIFY(failure != nullptr);
        TRY_VERIFY_WHILE_WORKING(failure->isVisible());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();

        const QString whole = failure->toolTip();
        const QString pathText = QString::fromStdString(path.string());
        QVERIFY2(whole.startsWith("Error reading CSV file: ") && whole.contains(pathText), qPrintable(whole));
        const QString reason = whole.mid(whole.lastIndexOf(pathText) + pathText.size());
        QVERIFY2(reason.size() > 3, qPrintable(whole));
        QVERIFY2(failure->text().endsWith(reason), qPrintable(failure->text()));
        QVERIFY2(!failure->text().contains(pathText), qPrintable(failure->text()));
        // Every line of it fits the room the line is given, inside the form
        // row.
        QVERIFY2(failure->heightForWidth(failure->width()) <= failure->height(),
                 qPrintable(QString("%1 px of text in %2 px")
                                .arg(failure->heightForWidth(failure->width()))
                                .arg(failure->height())));
        QWidget* row = failure->parentWidget();
        while (row->parentWidget() != nullptr && row->parentWidget() != window_->centralWidget()) {
            row = row->parentWidget();
            const QRect inRow(failure->mapTo(row, QPoint(0, 0)), failure->size());
            QVERIFY2(row->rect().contains(inRow), qPrintable(row->objectName()));
        }
    }

    void importHelpIsATooltip() {
        window_->sidebar().select(FileExtension::csv);
        window_->form().csvPanel()->toggleEditor();
        auto* help = window_->form().csvPanel()->editor()->findChild<QLabel*>("importHelp");
        QVERIFY(help != nullptr);
        QCOMPARE(help->toolTip(), QString::fromUtf8(texts::kImportHelp.data()));
    }

    void fieldEditorAddsPastOneHundred() {
        window_->sidebar().select(FileExtension::json);
        MainWindowState& state = window_->state();
        pasteInto(*window_, "jsonFieldCount", "100");
        QCOMPARE(state.form().jsonFieldsViewModel.rows().size(), std::size_t{100});
        QVERIFY(shown<QPushButton>(*window_, "moreButton")->isEnabled());
        pasteInto(*window_, "jsonFieldCount", "101");
        QCOMPARE(state.form().jsonFieldsViewModel.rows().size(), std::size_t{100});
        QVERIFY(!shown<QPushButton>(*window_, "moreButton")->isEnabled());
        pasteInto(*window_, "jsonFieldCount", "99");
        window_->form().jsonPanel()->toggleEditor();
        JSONFieldConfigurationView* editor = window_->form().jsonPanel()->editor();
        QVERIFY(editor != nullptr);
        QCOMPARE(editor->findChild<QTableView*>()->model()->headerData(1, Qt::Horizontal).toString(),
                 QString("Field Name"));
        auto* add = editor->findChild<QPushButton*>("addRowButton");
        QCOMPARE(add->text(), QString("Add field"));
        QTest::mouseClick(add, Qt::LeftButton);
        QCOMPARE(state.form().jsonFieldsViewModel.rows().size(), std::size_t{100});
        QCOMPARE(state.form().jsonFieldCount, std::string("100"));
        QVERIFY(shown<QPushButton>(*window_, "moreButton")->isEnabled());
        addPastWhatGenerateTakes(
            *window_, state, add, [&] { return state.form().jsonFieldsViewModel.rows().size(); },
            &FormState::jsonFieldCount);
        if (QTest::currentTestFailed()) {
            return;
        }
        // Any record count is kept as typed; only Generate judges it.
        pasteInto(*window_, "jsonRowCount", "");
        QCOMPARE(state.form().jsonRowCount, std::string(""));
    }

    void countsAreLockedWhileGenerating() {
        window_->sidebar().select(FileExtension::json);
        window_->state().setGenerating(true);
        QVERIFY(!shown<QLineEdit>(*window_, "jsonRowCount")->isEnabled());
        QVERIFY(!shown<QLineEdit>(*window_, "jsonFieldCount")->isEnabled());
        QVERIFY(!shown<QPushButton>(*window_, "moreButton")->isEnabled());
        QVERIFY(!window_->form().generateButton()->isEnabled());
        window_->sidebar().select(FileExtension::csv);
        QVERIFY(!shown<QLineEdit>(*window_, "columnCount")->isEnabled());
        QVERIFY(shown<QComboBox>(*window_, "csvCriteriaPicker")->isEnabled());
        window_->state().setGenerating(false);
        QVERIFY(shown<QLineEdit>(*window_, "columnCount")->isEnabled());
    }

private:
    std::unique_ptr<testing::UiWorld> world_;
    std::unique_ptr<MainWindow> window_;
};

}  // namespace stubforge::ui

QTEST_MAIN(stubforge::ui::PanelsTest)
#include "PanelsTest.moc"
