// The window's geometry as the file kind changes: the sidebar keeps its
// width, labels sit next to their fields, the form keeps the same margin to
// the window's edge, and the toolbar's switches read in both schemes.
#include "PixelSupport.h"
#include "UiTestSupport.h"

#include "stubforge/ui/CSVConfigurationView.h"
#include "stubforge/ui/GenerationForm.h"
#include "stubforge/ui/RowsTableModel.h"
#include "stubforge/ui/FolderView.h"
#include "stubforge/ui/Sidebar.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTableView>
#include <QToolBar>
#include <QtTest>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>

namespace stubforge::ui {
namespace {

// One way the form can look, and how to get there from a fresh window.
struct FormSetup {
    // Appears in every failure message, so a failing check names the form it was measuring.
    const char* name;
    // Within one test function, the setups run in turn on the same window, so a setup changes only
    // what it names and keeps everything else as the previous setup left it.
    std::function<void(MainWindow&)> apply;
};

// Ten setups: three pdf rows, two csv rows and one each for txt, docx, mp4, usdz and json. Setups
// that only pick a kind rely on the mode and content type the state already holds.
std::vector<FormSetup> formSetups() {
    // Captures the extension by value, so each returned lambda keeps its own kind after this
    // helper returns.
    auto kind = [](FileExtension extension) {
        return [extension](MainWindow& window) { window.sidebar().select(extension); };
    };
    return {
        {"pdf, Dummy, By Size", kind(FileExtension::pdf)},
        {"pdf, Dummy, By Pages",
         [](MainWindow& window) {
             // The kind is selected before the mode, so the by-pages mode applies to the pdf form
             // now on show.
             window.sidebar().select(FileExtension::pdf);
             window.state().setPDFGenerationMode(PDFGenerationMode::byPages);
         }},
        {"pdf, Invoice",
         [](MainWindow& window) {
             window.sidebar().select(FileExtension::pdf);
             window.state().setContentType(ContentType::invoice);
         }},
        {"txt", kind(FileExtension::txt)},
        {"docx", kind(FileExtension::docx)},
        {"mp4", kind(FileExtension::mp4)},
        {"usdz", kind(FileExtension::usdz)},
        {"csv, By Columns", kind(FileExtension::csv)},
        {"csv, By Size",
         [](MainWindow& window) {
             // The csv form is selected first, then switched from its column criteria to its size
             // criteria.
             window.sidebar().select(FileExtension::csv);
             window.state().setCSVCriteria(CSVCriteria::bySize);
         }},
        {"json", kind(FileExtension::json)},
    };
}

// Deferred deletions go first, so rows of an earlier kind are gone before layout runs. The three
// rounds let a deletion or a layout pass that posts further layout requests settle before anything
// is measured.
void settleLayout() {
    for (int round = 0; round < 3; ++round) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
    }
}

// Uses isVisibleTo against the top-level window, so widgets hidden inside the form are left out,
// even when the window itself is not on screen.
template <typename Widget>
std::vector<Widget*> shownIn(QWidget& root) {
    std::vector<Widget*> shown;
    for (Widget* widget : root.findChildren<Widget*>()) {
        if (widget->isVisibleTo(root.window())) {
            shown.push_back(widget);
        }
    }
    return shown;
}

// Texts are sorted as strings, so {9, 212} reads "212, 9". The set only needs describing when it
// holds more than one value.
QString describe(const QSet<int>& values) {
    QStringList texts;
    for (const int value : values) {
        texts << QString::number(value);
    }
    texts.sort();
    return "differs between kinds: " + texts.join(", ");
}

// Maps the widget's origin into its top-level window, so widgets with different parents can be
// compared edge to edge.
QRect inWindow(const QWidget& widget) { return QRect(widget.mapTo(widget.window(), QPoint(0, 0)), widget.size()); }

}  // namespace

class LayoutTest : public QObject {
    Q_OBJECT

private slots:
    void init() { QVERIFY(testing::openShownWindow(world_, window_)); }
    void cleanup() { testing::closeShownWindow(world_, window_); }

    // Widths go into a set, so one element means every setup left the sidebar the same width. The
    // file list's left edge is tracked the same way.
    void sidebarKeepsOneWidthForEveryKind() {
        QSet<int> widths;
        QSet<int> listEdges;
        for (const FormSetup& setup : formSetups()) {
            setup.apply(*window_);
            settleLayout();
            widths.insert(window_->sidebar().width());
            listEdges.insert(inWindow(window_->folderView()).left());
        }
        // showAll is not among the form setups, so its sidebar width is added here. Its list edge
        // is not checked.
        window_->sidebar().select(FileExtension::showAll);
        settleLayout();
        widths.insert(window_->sidebar().width());
        QVERIFY2(widths.size() == 1, qPrintable(describe(widths)));
        QVERIFY2(listEdges.size() == 1, qPrintable(describe(listEdges)));
    }

    // Only labels whose text ends in ':' count as field labels.
    void labelsSitBesideTheirFields() {
        for (const FormSetup& setup : formSetups()) {
            setup.apply(*window_);
            settleLayout();
            std::vector<QWidget*> fields;
            for (QWidget* field : shownIn<QLineEdit>(window_->form())) {
                fields.push_back(field);
            }
            for (QWidget* field : shownIn<QComboBox>(window_->form())) {
                fields.push_back(field);
            }
            int labels = 0;
            for (QLabel* label : shownIn<QLabel>(window_->form())) {
                if (!label->text().endsWith(':')) {
                    continue;
                }
                ++labels;
                const QRect box = inWindow(*label);
                // Measures the end of the drawn text rather than the label's box, because a
                // stretched label box can reach the field while its text ends far before it.
                // Example: left 20, margin 0, text 60 px gives textEnd 80.
                const int textEnd = box.left() + label->contentsMargins().left() +
                                    label->fontMetrics().horizontalAdvance(label->text());
                // Starts at INT_MAX, so a label with no field to its right on the same line fails
                // the 8 px check and reports that number.
                int gap = std::numeric_limits<int>::max();
                for (QWidget* field : fields) {
                    const QRect fieldBox = inWindow(*field);
                    // A field counts only if it starts at or after the text's end and overlaps the
                    // label vertically. Example: textEnd 80 and a field at 86 give a gap of 6,
                    // which passes.
                    if (fieldBox.left() >= textEnd && fieldBox.top() < box.bottom() && fieldBox.bottom() > box.top()) {
                        gap = std::min(gap, fieldBox.left() - textEnd);
                    }
                }
                const QString where = QString("%1, \"%2\": %3 px").arg(setup.name, label->text()).arg(gap);
                QVERIFY2(gap <= 8, qPrintable(where));
            }
            // Each setup must show at least one colon label, so a form with no labels cannot pass
            // without being checked.
            QVERIFY2(labels > 0, setup.name);
        }
    }

    // Generate stands as far from the window's right edge as the first
    // label's text from the sidebar, whatever the kind, and the widest row
    // still fits.
    void formKeepsOneMarginForEveryKind() {
        QSet<int> trailing;
        for (const FormSetup& setup : formSetups()) {
            setup.apply(*window_);
            settleLayout();
            GenerationForm& form = window_->form();
            // The form's minimum width must fit within its actual width, so the widest row is not
            // clipped.
            QVERIFY2(form.minimumSizeHint().width() <= form.width(), setup.name);
            const QRect content = inWindow(*window_->centralWidget());
            const QRect generate = inWindow(*form.generateButton());
            trailing.insert(content.right() - generate.right());
            // Finds the leftmost text start among the colon labels, which is the form's leading
            // inset.
            int firstText = std::numeric_limits<int>::max();
            for (QLabel* label : shownIn<QLabel>(form)) {
                if (label->text().endsWith(':')) {
                    firstText = std::min(firstText, inWindow(*label).left() + label->contentsMargins().left());
                }
            }
            // The leading margin is measured from the file list's left edge. Example: first label
            // text at 236 and file list at 220 give 16, so Generate must end 16 px before the
            // content's right edge.
            const int leading = firstText - inWindow(window_->folderView()).left();
            QVERIFY2(content.right() - generate.right() == leading,
                     qPrintable(QString("%1: %2 px after Generate, %3 px before the first label")
                                    .arg(setup.name)
                                    .arg(content.right() - generate.right())
                                    .arg(leading)));
        }
        // Beyond matching each setup's own leading margin, the trailing margin must also be the
        // same across every setup.
        QVERIFY2(trailing.size() == 1, qPrintable(describe(trailing)));
    }

    void columnTitlesAlignWithTheirCells() {
        window_->sidebar().select(FileExtension::csv);
        // Opens the column editor through the panel rather than by clicking the "More..." button.
        window_->form().csvPanel()->toggleEditor();
        CSVColumnConfigurationView* editor = window_->form().csvPanel()->editor();
        QVERIFY(editor != nullptr);
        auto* table = editor->findChild<QTableView*>();
        QVERIFY(table != nullptr);
        QAbstractItemModel& model = *table->model();
        // Keeps only the horizontal bits, so a title and a cell that differ only in vertical
        // alignment still match.
        auto across = [](Qt::Alignment alignment) { return alignment & Qt::AlignHorizontal_Mask; };
        // Uses the model's header alignment when it gives one, and otherwise the header's default.
        auto titleAlignment = [&](int column) {
            const QVariant given = model.headerData(column, Qt::Horizontal, Qt::TextAlignmentRole);
            return across(given.isValid() ? given.value<Qt::Alignment>()
                                          : table->horizontalHeader()->defaultAlignment());
        };
        // The number column's cell alignment comes from the model's data for row 0.
        const QModelIndex first = model.index(0, RowsTableModel::numberColumn);
        QCOMPARE(titleAlignment(RowsTableModel::numberColumn),
                 across(model.data(first, Qt::TextAlignmentRole).value<Qt::Alignment>()));
        // The name column's cell is an index widget, so its alignment is read from the line edit
        // rather than from the model.
        auto* name = qobject_cast<QLineEdit*>(table->indexWidget(model.index(0, RowsTableModel::nameColumn)));
        QVERIFY(name != nullptr);
        QCOMPARE(titleAlignment(RowsTableModel::nameColumn), across(name->alignment()));
        // A picker's text starts at its leading edge.
        QCOMPARE(titleAlignment(RowsTableModel::typeColumn), Qt::Alignment(Qt::AlignLeft));
    }

    void fileListTitlesAlignWithTheirCells() {
        // One file in the output folder gives the list a row to read cell alignment from. A second
        // window is built from the same services so it reads that folder.
        std::filesystem::create_directories(world_->outputFolder());
        std::ofstream(world_->outputFolder() / "listed.txt") << "listed";
        MainWindow window(world_->services());
        window.show();
        window.sidebar().select(FileExtension::showAll);
        // Waits for the list to load its one file before the model is read.
        TRY_COMPARE_WHILE_WORKING(window.folderView().count(), 1);
        FileTable& table = window.folderView().table();
        QAbstractItemModel& model = *table.model();
        for (int column = 0; column < model.columnCount(); ++column) {
            const QVariant title = model.headerData(column, Qt::Horizontal, Qt::TextAlignmentRole);
            const QVariant cell = model.data(model.index(0, column), Qt::TextAlignmentRole);
            // Without a word from the model, a title is centred and a cell
            // starts at its leading edge.
            const Qt::Alignment titleAcross =
                (title.isValid() ? title.value<Qt::Alignment>() : table.horizontalHeader()->defaultAlignment()) &
                Qt::AlignHorizontal_Mask;
            // With no alignment from the model, a cell is taken to start at its leading edge.
            const Qt::Alignment cellAcross =
                (cell.isValid() ? cell.value<Qt::Alignment>() : Qt::Alignment(Qt::AlignLeft)) &
                Qt::AlignHorizontal_Mask;
            // The failure names the column by its header text.
            QVERIFY2(titleAcross == cellAcross, qPrintable(model.headerData(column, Qt::Horizontal).toString()));
        }
    }

    // Switched on, the pin is a tile of its own colour, not the selection
    // colour, with the glyph standing out from it, in both schemes.
    void checkedPinReadsInBothSchemes() {
        // The toolbar button that shows the stay-on-top action.
        auto* pin = window_->findChild<QToolBar*>("toolbar")->widgetForAction(window_->stayOnTopAction());
        QVERIFY(pin != nullptr);
        for (const bool dark : {true, false}) {
            window_->settings().setDarkMode(dark);
            // Pin off first, so its usual colour can be compared with its checked tile.
            window_->settings().setStayOnTop(false);
            settleLayout();
            // The commonest colour of the grab is taken to be the button's background.
            const QColor off = testing::commonestColour(pin->grab().toImage());
            window_->settings().setStayOnTop(true);
            settleLayout();
            QVERIFY(window_->stayOnTopAction()->isChecked());
            const QImage on = pin->grab().toImage();
            const QColor tile = testing::commonestColour(on);
            const QString scheme = dark ? "dark" : "light";
            QVERIFY2(tile != off, qPrintable(scheme + ": the checked pin looks as the unchecked one"));
            // Saturation below 0.3 means a greyish tile rather than a strong accent colour.
            QVERIFY2(tile.hsvSaturationF() < 0.3,
                     qPrintable(scheme + ": the checked pin is a block of colour " + tile.name()));
            const QSize glyph = window_->findChild<QToolBar*>("toolbar")->iconSize();
            // The glyph is assumed to sit centred in the button, at the toolbar's icon size.
            const QRect glyphArea(QPoint((on.width() - glyph.width()) / 2, (on.height() - glyph.height()) / 2), glyph);
            // Starts at 1:1, the lowest ratio, so a glyph area that matches the tile fails the
            // check.
            double strongest = 1;
            for (int y = glyphArea.top(); y <= glyphArea.bottom(); ++y) {
                for (int x = glyphArea.left(); x <= glyphArea.right(); ++x) {
                    strongest = std::max(strongest, testing::contrast(on.pixelColor(x, y), tile));
                }
            }
            QVERIFY2(strongest >= 4.5,
                     qPrintable(QString("%1: the glyph stands out %2:1 from the tile").arg(scheme).arg(strongest)));
        }
    }

    // The selected sidebar row's icon stands out from the selection, in
    // both schemes, for the kinds whose icons are drawn in the most colour:
    // at least 3:1, what a picture needs beside text's 4.5:1.
    void selectedKindIconReadsInBothSchemes() {
        auto* list = window_->sidebar().findChild<QListWidget*>("fileKindList");
        QVERIFY(list != nullptr);
        for (const bool dark : {true, false}) {
            window_->settings().setDarkMode(dark);
            // Each kind is selected in turn in both schemes, so its row is the current, selected
            // one when drawn.
            for (const FileExtension kind : {FileExtension::docx, FileExtension::usdz, FileExtension::jpg}) {
                window_->sidebar().select(kind);
                settleLayout();
                QListWidgetItem* item = list->currentItem();
                QVERIFY(item != nullptr);
                QVERIFY(item->isSelected());
                const QRect row = list->visualItemRect(item);
                const QImage drawn = list->viewport()->grab(row).toImage();
                // The selection fill is taken to be the commonest colour in the row.
                const QColor selection = testing::commonestColour(drawn);
                // The icon sits at the row's leading edge, before the title.
                const QRect iconArea(0, 0, std::min(drawn.width(), list->iconSize().width() + 8), drawn.height());
                double strongest = 1;
                for (int y = iconArea.top(); y <= iconArea.bottom(); ++y) {
                    for (int x = iconArea.left(); x <= iconArea.right(); ++x) {
                        strongest = std::max(strongest, testing::contrast(drawn.pixelColor(x, y), selection));
                    }
                }
                const QString what = QString("%1, %2").arg(dark ? "dark" : "light", item->text());
                // The ratio is printed with two decimals, along with the selection colour, so a
                // failure shows how far short it fell.
                QVERIFY2(strongest >= 3, qPrintable(QString("%1: the icon stands out %2:1 from the selection %3")
                                                        .arg(what)
                                                        .arg(strongest, 0, 'f', 2)
                                                        .arg(selection.name())));
            }
        }
    }

    // Every text of the window as drawn stands out at least 4.5:1 from
    // what lies behind it, in both schemes: the file list's three columns
    // on a plain and on a selected row, the sidebar's section headers, and
    // its chosen row.
    void windowTextsReadInBothSchemes() {
        std::filesystem::create_directories(world_->outputFolder());
        // Two files give two rows. Row 0 is selected below, so the plain and selected looks are
        // each checked once.
        for (const char* name : {"first.txt", "second.pdf"}) {
            std::ofstream(world_->outputFolder() / name) << name;
        }
        MainWindow window(world_->services());
        window.show();
        QVERIFY(testing::qWaitForExposedWhileWorking(&window));
        window.sidebar().select(FileExtension::showAll);
        FileTable& table = window.folderView().table();
        // Waits for both files to appear before a row is selected.
        TRY_COMPARE_WHILE_WORKING(table.model()->rowCount(), 2);
        table.selectRow(0);
        auto* list = window.sidebar().findChild<QListWidget*>("fileKindList");
        QVERIFY(list != nullptr);
        // A row's text without the icon at its leading edge.
        const auto textOf = [](const QRect& row, int iconWidth) { return row.adjusted(iconWidth + 8, 0, 0, 0); };
        QStringList faint;
        for (const bool dark : {false, true}) {
            window.settings().setDarkMode(dark);
            settleLayout();
            std::vector<std::pair<QString, QImage>> texts;
            for (int row = 0; row < 2; ++row) {
                for (int column = 0; column < table.model()->columnCount(); ++column) {
                    QRect cell = table.visualRect(table.model()->index(row, column));
                    // Only the name column draws an icon, so only its cell is trimmed.
                    if (column == FolderModel::nameColumn) {
                        cell = textOf(cell, table.iconSize().width());
                    }
                    // Row 0 is labelled "selected" because of selectRow(0) above.
                    texts.emplace_back(QString("file list, %1 row, %2")
                                           .arg(row == 0 ? "selected" : "plain",
                                                table.model()->headerData(column, Qt::Horizontal).toString()),
                                       table.viewport()->grab(cell).toImage());
                }
            }
            for (int row = 0; row < list->count(); ++row) {
                QListWidgetItem* item = list->item(row);
                // Section headers are the items with no flags, which also makes them unselectable.
                const bool header = item->flags() == Qt::NoItemFlags;
                // Only headers and the chosen row are checked; other sidebar rows are skipped.
                if (header || item == list->currentItem()) {
                    texts.emplace_back(
                        QString("sidebar, %1 \"%2\"").arg(header ? "header" : "chosen row", item->text()),
                        list->viewport()
                            ->grab(textOf(list->visualItemRect(item), header ? -8 : list->iconSize().width()))
                            .toImage());
                }
            }
            for (const auto& [what, image] : texts) {
                // The ratio comes from the ink and background colours that textLook finds in the
                // image.
                const testing::TextLook look = testing::textLook(image);
                if (look.ratio < 4.5) {
                    faint << QString("%1, %2: %3 on %4 is %5:1")
                                 .arg(dark ? "dark" : "light", what, look.ink.name(), look.background.name())
                                 .arg(look.ratio, 0, 'f', 2);
                }
            }
        }
        // Faint texts from both schemes are collected before failing, so one run reports all of
        // them.
        QVERIFY2(faint.isEmpty(), qPrintable(faint.join('\n')));
    }

private:
    std::unique_ptr<testing::UiWorld> world_;
    std::unique_ptr<MainWindow> window_;
};

}  // namespace stubforge::ui

QTEST_MAIN(stubforge::ui::LayoutTest)
#include "LayoutTest.moc"
