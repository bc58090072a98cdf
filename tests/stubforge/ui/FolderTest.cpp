// The folder browser (listing, keys, delete, drag-out, reveal) and the
// output folder preference, on fresh XDG folders.
#include "UiTestSupport.h"

#include "stubforge/ui/FolderPreferenceView.h"
#include "stubforge/ui/FolderView.h"
#include "stubforge/ui/GenerationForm.h"
#include "stubforge/ui/PreferencesWindow.h"
#include "stubforge/ui/Sidebar.h"
#include "stubforge/ui/StatusRow.h"

#include <QAction>
#include <QFile>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QtTest>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>
#include <tuple>

namespace stubforge::ui {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What the default entry reads in a test's world, whose home folder holds
// its data folder.
QString defaultEntry() { return " ~/XDG_DATA_HOME/Stubforge (Default)"; }

// The stream is a temporary, so the file is written, flushed and closed by the end of the
// statement; binary mode keeps the bytes as given, with no newline added.
void writeFile(const fs::path& path, std::string_view text = "dummy") { std::ofstream(path, std::ios::binary) << text; }

// Created one after another, each later than the one before in birth and
// modification time alike.
void makeFilesInOrder(const fs::path& folder, const std::vector<std::string>& names) {
    // Makes the folder and any missing parents, so a caller may pass a folder that does not exist
    // yet.
    fs::create_directories(folder);
    // Stamps start an hour back, so every stamp lies in the past: with three names they fall at
    // 59, 58 and 57 minutes ago.
    const auto start = fs::file_time_type::clock::now() - 1h;
    int step = 0;
    for (const std::string& name : names) {
        const fs::path path = folder / name;
        // A trailing slash asks for a folder: "sub.pdf/" makes the folder folder/sub.pdf, while
        // every other name makes a file.
        const fs::path made = name.ends_with('/') ? folder / name.substr(0, name.size() - 1) : path;
        if (name.ends_with('/')) {
            fs::create_directories(made);
        } else {
            // A file holds its own name, so its size is the name's length: "a.pdf" is 5 bytes,
            // which the listing test reads back as "5 bytes".
            writeFile(made, name);
        }
        // The pre-increment puts the first entry at start plus one minute, and each later one a
        // minute after the one before.
        fs::last_write_time(made, start + std::chrono::minutes(++step));
        // Birth time cannot be set through std::filesystem, so only real time passing between
        // creations keeps the birth times in the same order as the modification times.
        std::this_thread::sleep_for(20ms);
    }
}

// Names in the model's order, which is the order the table shows; tests compare it with
// newest-first lists.
QStringList rowNames(const FolderView& view) {
    QStringList names;
    for (const FileItem& item : view.model().items()) {
        names << item.name;
    }
    // Empty when the model has no rows.
    return names;
}

// A QUrl rather than encoded text, so results compare directly with what the recording services in
// the test world hold.
QUrl fileUrl(const fs::path& path) { return QUrl::fromLocalFile(QString::fromStdString(path.string())); }

// Leaves exactly the named rows selected; a name with no row is ignored rather than failing.
void selectRows(FolderView& view, const QStringList& names) {
    QItemSelectionModel* selection = view.table().selectionModel();
    // Clearing first matters: without it, rows selected by an earlier call or a click would stay
    // in the selection.
    selection->clearSelection();
    for (int row = 0; row < view.count(); ++row) {
        // Every row is checked, so two rows with one name would both be selected.
        if (names.contains(view.model().items()[static_cast<std::size_t>(row)].name)) {
            // Selecting by rows makes the whole row count, as a user's click would.
            selection->select(view.model().index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
    }
}

// Finds an entry by object name, not text, so the lookup holds whatever language or shortened text
// the entry shows.
QAction* menuEntry(QMenu& menu, const QString& objectName) {
    for (QAction* action : menu.actions()) {
        if (action->objectName() == objectName) {
            return action;
        }
    }
    // Null when no entry has that name; callers that trigger the result at once rely on the entry
    // being there.
    return nullptr;
}

// Reads the whole file byte for byte; a file that cannot be opened yields an empty string.
std::string readText(const fs::path& path) {
    std::ifstream stream(path, std::ios::binary);
    // The empty braces build the end-of-stream iterator.
    return std::string(std::istreambuf_iterator<char>(stream), {});
}

}  // namespace

// Each test slot gets a fresh world from init and loses it in cleanup, so folders, defaults and
// recorded calls never carry from one test to the next.
class FolderTest : public QObject {
    Q_OBJECT

public:
    // Sizes, dates and the C library's error texts in US English, whatever
    // the locale the tests run under; set before the application reads it.
    static void initMain() {
        // Each category is removed along with LANGUAGE, which gettext still reads for messages
        // even when LC_ALL is set.
        for (const char* name :
             {"LANG", "LANGUAGE", "LC_CTYPE", "LC_NUMERIC", "LC_TIME", "LC_COLLATE", "LC_MONETARY", "LC_MESSAGES"}) {
            qunsetenv(name);
        }
        // LC_ALL outranks every LC_ category, so sizes, dates and strerror texts such as "Not a
        // directory" come out in US English.
        qputenv("LC_ALL", "en_US.UTF-8");
    }

private slots:
    // A new world for every test; the previous one was dropped in cleanup.
    void init() {
        world_ = std::make_unique<testing::UiWorld>();
        // The home folder holds the data folder, as the default entry
        // shows it.
        qputenv("HOME", QByteArray::fromStdString(world_->root().string()));
    }
    // Resetting here removes the world's folders and services before the next test's init makes
    // new ones.
    void cleanup() { world_.reset(); }

    // The size column's text: decimal units, and a count of bytes below a thousand.
    void byteCountTexts() {
        // Units step by 1000, not 1024: 1000 is "1 KB". 999'499 rounds to 999 KB, but 999'999
        // rounds to 1000 KB and is carried up to "1 MB". 1'234'567'890 keeps three significant
        // digits as "1.23 GB". Zero reads "Zero KB", not "0 bytes".
        const std::pair<std::uintmax_t, QString> cases[] = {
            {0, "Zero KB"},        {1, "1 byte"},         {532, "532 bytes"},         {999, "999 bytes"},
            {1000, "1 KB"},        {12'345, "12 KB"},     {999'499, "999 KB"},        {999'999, "1 MB"},
            {2'500'000, "2.5 MB"}, {10'000'000, "10 MB"}, {1'234'567'890, "1.23 GB"},
        };
        // Structured bindings give each pair's byte count and its expected text.
        for (const auto& [bytes, expected] : cases) {
            // The one-argument form follows the process locale, which initMain fixed to en_US, so
            // it must match the explicit locale below.
            QCOMPARE(byteCountText(bytes), expected);
            QCOMPARE(byteCountText(bytes, platform::UserLocale("en_US.UTF-8")), expected);
        }
        // Other locales write their own decimal separator, digits and unit
        // names, a count of bytes in the form their plural rules give it.
        const std::tuple<const char*, std::uintmax_t, QString> localized[] = {
            {"de_DE.UTF-8", 0, "0 Byte"},
            {"de_DE.UTF-8", 1, "1\u00A0Byte"},
            {"de_DE.UTF-8", 532, "532 Byte"},
            {"ta_IN.UTF-8", 1, "1 \u0BAA\u0BC8\u0B9F\u0BCD"},
            {"ta_IN.UTF-8", 999, "999 \u0BAA\u0BC8\u0B9F\u0BCD\u0B95\u0BB3\u0BCD"},
            {"ru_RU.UTF-8", 2, "2 \u0431\u0430\u0439\u0442\u0430"},
            {"ru_RU.UTF-8", 5, "5 \u0431\u0430\u0439\u0442"},
            {"fr_FR.UTF-8", 1, "1\u00A0octet"},
            {"fr_FR.UTF-8", 2, "2\u00A0octets"},
            {"de_DE.UTF-8", 12'345, "12 kB"},
            {"de_DE.UTF-8", 999'999, "1 MB"},
            {"de_DE.UTF-8", 1'500'000, "1,5 MB"},
            {"de_DE.UTF-8", 1'234'567'890, "1,23 GB"},
            {"de_DE.UTF-8", 5'000'000'000'000'000, "5000 TB"},
            {"fr_FR.UTF-8", 2'500'000, "2,5 Mo"},
            {"ar_EG.UTF-8", 2'500'000, "\u0662\u066B\u0665 \u0645.\u0628"},
            {"ja_JP.UTF-8", 2'500'000, "2.5 MB"},
        };
        // Each locale's expected text is compared as written; the Russian cases show that 2 and 5
        // bytes take different plural forms.
        for (const auto& [locale, bytes, expected] : localized) {
            // 5'000'000'000'000'000 bytes is 5000 TB: the count keeps growing in terabytes, with
            // no larger unit after them.
            QCOMPARE(byteCountText(bytes, platform::UserLocale(locale)), expected);
        }
    }

    // "Date Created" shows the widest date of the user's locale whole, in
    // the table's own font: an English date with its time runs past 150
    // pixels.
    void theDateColumnFitsItsText() {
        // The window only needs its layout, so the column widths exist; nothing is listed.
        MainWindow window(world_->services());
        window.show();
        FolderView& view = window.folderView();
        // "Now" is fixed in 2026, so every date made below from 2025 is older than yesterday and
        // takes the long medium-date form.
        const QDateTime now(QDate(2026, 12, 15), QTime(9, 30));
        QStringList texts;
        // Every month name, on a two-digit day, at a morning and a late-evening time, covers the
        // longest text the locale can give for an older date.
        for (int month = 1; month <= 12; ++month) {
            // 10:58 and 23:59 give two-digit hours in a 24-hour clock, and both AM and PM in a
            // 12-hour one.
            for (const QTime time : {QTime(10, 58), QTime(23, 59)}) {
                texts << relativeDateText(QDateTime(QDate(2025, month, 28), time), now, folderLocale());
            }
        }
        // December 14 is the day before "now", so this adds the "Yesterday at" form to the texts
        // measured.
        texts << relativeDateText(QDateTime(QDate(2026, 12, 14), QTime(23, 59)), now, folderLocale());
        // The exact English text is checked only under en_US; in any other locale only the widths
        // are tested.
        if (folderLocale() == platform::UserLocale("en_US")) {
            QCOMPARE(texts.front(), QString("Jan 28, 2025 at 10:58 AM"));
        }
        // The toolkit's font, and a larger one a user may choose.
        const QFont standard = view.font();
        QFont larger = standard;
        // One and a half times the toolkit's size, standing for a user who picks a larger font.
        larger.setPointSizeF(standard.pointSizeF() * 1.5);
        for (const QFont& font : {standard, larger}) {
            // The font is set on the view; the next check proves the table inside it took the font
            // too.
            view.setFont(font);
            const QFontMetrics metrics(view.table().font());
            // Heights must agree, or the table kept a font of its own and the widths measured
            // below would be wrong.
            QCOMPARE(metrics.height(), QFontMetrics(font).height());
            // Item views pad text on each side by the focus frame's margin plus one pixel, the
            // same figure the style itself uses.
            const int margin =
                view.table().style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &view.table()) + 1;
            // With a 3-pixel focus margin, margin is 4, so a 180-pixel section leaves 180 - 8 =
            // 172 pixels of room.
            const int room = view.table().horizontalHeader()->sectionSize(FolderModel::dateCreatedColumn) - 2 * margin;
            for (const QString& text : texts) {
                // Every text must fit without eliding, in both fonts; the message gives its width
                // and the room.
                QVERIFY2(metrics.horizontalAdvance(text) <= room,
                         qPrintable(QString("\"%1\" is %2 px, the column has %3")
                                        .arg(text)
                                        .arg(metrics.horizontalAdvance(text))
                                        .arg(room)));
            }
        }
    }

    void relativeDates() {
        // "Now" is 9:30 on December 10.
        const QDateTime now(QDate(2026, 12, 10), QTime(9, 30));
        // Even in en_US, the Today and Yesterday forms show a 24-hour time.
        const platform::UserLocale us("en_US");
        // Five past midnight on the same calendar day is "Today".
        QCOMPARE(relativeDateText(QDateTime(QDate(2026, 12, 10), QTime(0, 5)), now, us), QString("Today at 00:05"));
        // 23:59 the evening before, under ten hours back, is "Yesterday": the cut is the calendar
        // day, not a span of 24 hours.
        QCOMPARE(relativeDateText(QDateTime(QDate(2026, 12, 9), QTime(23, 59)), now, us),
                 QString("Yesterday at 23:59"));
        // Older dates: the locale's medium date and short time.
        const QDateTime older(QDate(2026, 12, 8), QTime(14, 7));
        // Two days back the relative words end, and en_US uses a 12-hour time.
        QCOMPARE(relativeDateText(older, now, us), QString("Dec 8, 2026 at 2:07 PM"));
        // German writes the date numerically, day first, and a 24-hour time.
        QCOMPARE(relativeDateText(older, now, platform::UserLocale("de_DE.UTF-8")), QString("08.12.2026, 14:07"));
        // Japanese puts the year first, with slashes.
        QCOMPARE(relativeDateText(older, now, platform::UserLocale("ja_JP.UTF-8")), QString("2026/12/08 14:07"));
    }

    // A folder that cannot be listed is named in the line under the list,
    // with the reason, and the line says so in one sentence.
    void aFolderThatCannotBeListedIsNamed() {
        // Only the parent is made, so the next line can put a regular file where the output folder
        // should be.
        std::filesystem::create_directories(world_->outputFolder().parent_path());
        // The listing then fails with ENOTDIR, whose text is fixed to English by initMain.
        std::ofstream(world_->outputFolder()) << "a file where the folder should be";
        // The window is never shown: the listing and its error come from construction alone.
        MainWindow window(world_->services());
        FolderView& view = window.folderView();
        const QString folder = QString::fromStdString(world_->outputFolder().string());
        QCOMPARE(view.errorMessage(),
                 "Error loading files: Could not list the folder \"" + folder + "\": Not a directory");
        // The line under the list is found by its object name.
        auto* line = view.findChild<QLabel*>("folderError");
        QVERIFY(line != nullptr);
        // The line adds "Error: " before the view's message.
        QCOMPARE(line->text(), "Error: " + view.errorMessage());
    }

    void listsRegularFilesOfTheKindNewestFirst() {
        // Six entries in this order; hidden .hidden.pdf is never listed, and the sub.pdf folder
        // and xpdf have no pdf extension.
        makeFilesInOrder(world_->outputFolder(), {"a.pdf", "b.PDF", "xpdf", "sub.pdf/", ".hidden.pdf", "x.txt"});
        MainWindow window(world_->services());
        FolderView& view = window.folderView();
        // With PDF chosen only a.pdf is listed; b.PDF is left out here even though All My Files
        // gives it the pdf kind below.
        window.sidebar().select(FileExtension::pdf);
        QCOMPARE(rowNames(view), QStringList({"a.pdf"}));
        window.sidebar().select(FileExtension::showAll);
        // All My Files: newest first, the reverse of creation, with the folder among the files and
        // the hidden file left out.
        QCOMPARE(rowNames(view), QStringList({"x.txt", "sub.pdf", "xpdf", "b.PDF", "a.pdf"}));
        QCOMPARE(view.folder(), world_->outputFolder());
        QVERIFY(view.errorMessage().isEmpty());

        // Kinds come from the extension, any case; no known kind is no kind,
        // and a folder is none whatever its name.
        const auto& items = view.model().items();
        // Row 0 is x.txt, the newest.
        QCOMPARE(items[0].type, std::optional(FileExtension::txt));
        // Row 1 is sub.pdf, marked as a folder; its ".pdf" gives it no kind.
        QVERIFY(items[1].folder);
        QCOMPARE(items[1].type, std::optional<FileExtension>());
        // Row 2 is xpdf, which has no extension at all.
        QCOMPARE(items[2].type, std::optional<FileExtension>());
        // Row 3 is b.PDF: the upper-case extension still maps to pdf.
        QCOMPARE(items[3].type, std::optional(FileExtension::pdf));
        // Row 4 is a.pdf, whose five-byte body is its own name.
        QCOMPARE(items[4].size, QString("5 bytes"));
        // Made moments before, so its date takes the relative "Today" form.
        QVERIFY(items[4].dateCreated.startsWith("Today at "));
        const QModelIndex name = view.model().index(1, FolderModel::nameColumn);
        // The folder row's name cell carries an icon.
        QVERIFY(!view.model().data(name, Qt::DecorationRole).value<QIcon>().isNull());
        // Column 2's header.
        QCOMPARE(view.model().headerData(2, Qt::Horizontal, Qt::DisplayRole).toString(), QString("Date Created"));
    }

    // A start and a Generate ask for the output folder many times: a
    // custom folder that cannot take files is logged once, and once again
    // only when the cause comes back after it was mended.
    void anUnwritableFolderIsLoggedOncePerCause() {
        // The custom folder used throughout this test.
        const fs::path blocked = world_->root() / "blocked";
        // The probe name is taken by a folder that has something inside, so writing the probe
        // there fails.
        const fs::path probe = blocked / ".stubforge_test_permissions";
        fs::create_directories(probe / "inside");
        // Both keys are written before the window is built, so its first look at the output folder
        // already sees the custom one.
        world_->defaults().set("useCustomFolder", true);
        // Stored as a file URL string, as the preferences save it.
        world_->defaults().set("customFolderPath", fileUrl(blocked).toString().toStdString());
        // Draining empties the log, so each count is only the lines written since the last call.
        const auto notWritableLines = [&] {
            int count = 0;
            for (const std::string& line : world_->log().drainLines()) {
                count += line.starts_with("Custom folder not writable: ") ? 1 : 0;
            }
            return count;
        };
        MainWindow window(world_->services());
        window.show();
        window.sidebar().select(FileExtension::txt);
        QPushButton* generate = window.form().generateButton();
        // One Generate end to end: the button is disabled while the work runs and enabled again
        // when it is done.
        const auto generateOnce = [&] {
            window.handleGenerateClick();
            QVERIFY(!generate->isEnabled());
            // Waiting here keeps the next step from starting while a write is still under way.
            TRY_VERIFY_WHILE_WORKING(generate->isEnabled());
        };
        generateOnce();
        // The file is written all the same, in the default output folder.
        QCOMPARE(world_->outputFiles().size(), std::size_t{1});
        // Many lookups during start and Generate, but one line for the cause.
        QCOMPARE(notWritableLines(), 1);

        // Removing the blocking folder mends the custom folder.
        fs::remove_all(probe);
        generateOnce();
        // Once writable, the custom folder is the one the list shows.
        QCOMPARE(window.folderView().folder(), blocked);
        // A folder that works logs nothing.
        QCOMPARE(notWritableLines(), 0);

        // The same cause comes back.
        fs::create_directories(probe / "inside");
        generateOnce();
        // Two Generates on the returned cause.
        generateOnce();
        // One file from the first run plus one from each of the last two: 1 + 2 = 3 in the default
        // folder, while the mended run wrote into the custom folder.
        QCOMPARE(world_->outputFiles().size(), std::size_t{3});
        // The returned cause is logged once more, not once per Generate.
        QCOMPARE(notWritableLines(), 1);
    }

    void aGeneratedFileIsTheFirstRow() {
        // One older file, so the new one has a row to come before.
        makeFilesInOrder(world_->outputFolder(), {"older.txt"});
        MainWindow window(world_->services());
        window.show();
        // Text files, the kind of the older file and of what Generate writes.
        window.sidebar().select(FileExtension::txt);
        QCOMPARE(window.folderView().count(), 1);
        // Generate runs in the background; the count is waited for.
        window.handleGenerateClick();
        TRY_COMPARE_WHILE_WORKING(window.folderView().count(), 2);
        // The new file sorts first and its name starts with the default size; the message lists
        // every row on failure.
        QVERIFY2(rowNames(window.folderView()).front().startsWith("document_1MB_"),
                 qPrintable(rowNames(window.folderView()).join(',')));
    }

    void spaceOnTheTableOpensTheSelection() {
        // Three files, of which the first and last are selected.
        makeFilesInOrder(world_->outputFolder(), {"a.pdf", "b.pdf", "c.pdf"});
        MainWindow window(world_->services());
        window.show();
        // The window must be active, or the key press may not reach the table.
        QApplication::setActiveWindow(&window);
        QVERIFY(testing::qWaitForActiveWhileWorking(&window));
        FolderView& view = window.folderView();
        selectRows(view, {"a.pdf", "c.pdf"});
        view.table().setFocus();
        QTest::keyClick(&view.table(), Qt::Key_Space);
        // URLs go in list order, newest first, so c.pdf comes before a.pdf.
        const std::vector<QUrl> expected = {fileUrl(world_->outputFolder() / "c.pdf"),
                                            fileUrl(world_->outputFolder() / "a.pdf")};
        // Only the two selected files, not b.pdf.
        QCOMPARE(world_->openedUrls(), expected);
    }

    void spaceInATextFieldTypesASpace() {
        // A row is selected, so a space that reached the table would open it.
        makeFilesInOrder(world_->outputFolder(), {"a.pdf"});
        MainWindow window(world_->services());
        window.show();
        QApplication::setActiveWindow(&window);
        QVERIFY(testing::qWaitForActiveWhileWorking(&window));
        selectRows(window.folderView(), {"a.pdf"});
        // The file size field is found by its object name.
        auto* field = window.findChild<QLineEdit*>("fileSizeInput");
        QVERIFY(field != nullptr);
        field->setFocus();
        // Focus moves asynchronously, so the check waits until the field has it.
        TRY_COMPARE_WHILE_WORKING(QApplication::focusWidget(), static_cast<QWidget*>(field));
        // Selecting all means the typed text replaces whatever the field held.
        field->selectAll();
        // Keys go to whatever widget has focus, as a user's typing would.
        QTest::keyClicks(QApplication::focusWidget(), "2 5");
        // The space landed in the field as text.
        QCOMPARE(field->text(), QString("2 5"));
        // Nothing was opened, although a row was selected.
        QVERIFY(world_->openedUrls().empty());
    }

    void doubleClickOpensTheSelection() {
        makeFilesInOrder(world_->outputFolder(), {"a.pdf"});
        MainWindow window(world_->services());
        window.show();
        // The table must be on screen for its cells to have rectangles to click.
        QVERIFY(testing::qWaitForExposedWhileWorking(&window));
        FolderView& view = window.folderView();
        selectRows(view, {"a.pdf"});
        const QRect cell = view.table().visualRect(view.model().index(0, 0));
        // A single click only selects.
        QTest::mouseClick(view.table().viewport(), Qt::LeftButton, {}, cell.center());
        QVERIFY(world_->openedUrls().empty());
        // A double click on the cell opens the selected file.
        QTest::mouseDClick(view.table().viewport(), Qt::LeftButton, {}, cell.center());
        QCOMPARE(world_->openedUrls(), std::vector<QUrl>{fileUrl(world_->outputFolder() / "a.pdf")});
    }

    // Delete removes at once, nothing goes to the trash, and the list is
    // read again. At the first failure the line says which file and why,
    // the targets after it stay, and the list is not read again.
    void deleteRemovesFilesAtOnceAndStopsAtTheFirstFailure() {
        // Four files, listed d, c, b, a.
        makeFilesInOrder(world_->outputFolder(), {"a.pdf", "b.pdf", "c.pdf", "d.pdf"});
        // A fresh account: the data folder holds only the output folder.
        MainWindow window(world_->services());
        window.show();
        FolderView& view = window.folderView();
        selectRows(view, {"a.pdf"});
        // Reloads are counted so the test can tell whether the list was read again.
        int loads = view.reloadCount();
        view.table().setFocus();
        // The Delete key goes through the table, as a user would press it.
        QTest::keyClick(&view.table(), Qt::Key_Delete);
        // Removed at once, not moved.
        QVERIFY(!fs::exists(world_->outputFolder() / "a.pdf"));
        // The trash folder's path in this world's data folder.
        const fs::path trash = world_->root() / "XDG_DATA_HOME" / "Trash";
        // It was never made, so nothing went to the trash.
        QVERIFY(!fs::exists(trash));
        // Exactly one reload after the delete.
        QCOMPARE(view.reloadCount(), loads + 1);
        // What remains, newest first.
        QCOMPARE(rowNames(view), QStringList({"d.pdf", "c.pdf", "b.pdf"}));
        QVERIFY(view.errorMessage().isEmpty());

        // Targets go in list order: d, then c, which is gone already.
        selectRows(view, {"b.pdf", "c.pdf", "d.pdf"});
        // c.pdf is removed behind the view's back, so its row stays and its delete fails.
        fs::remove(world_->outputFolder() / "c.pdf");
        loads = view.reloadCount();
        // Called directly rather than through the key, so the failure path runs without focus.
        view.deleteSelectedFiles();
        // d.pdf, first in list order, went before the failure.
        QVERIFY(!fs::exists(world_->outputFolder() / "d.pdf"));
        // b.pdf, after the failure, stays.
        QVERIFY(fs::is_regular_file(world_->outputFolder() / "b.pdf"));
        QVERIFY(!fs::exists(trash));
        // No reload after a failure.
        QCOMPARE(view.reloadCount(), loads);
        // The rows still show c.pdf, which is gone from disk.
        QCOMPARE(rowNames(view), QStringList({"d.pdf", "c.pdf", "b.pdf"}));
        // The file's name and the C library's reason, in English from initMain.
        QCOMPARE(view.errorMessage(), QString("Failed to delete file c.pdf: No such file or directory"));
        auto* line = view.findChild<QLabel*>("folderError");
        // isVisibleTo is checked because the window here is never shown.
        QVERIFY(line != nullptr && line->isVisibleTo(&view));
        // The line adds "Error: " before the message.
        QCOMPARE(line->text(), QString("Error: Failed to delete file c.pdf: No such file or directory"));

        // The next reload shows what is left and clears the line.
        view.reload();
        // Read again, the list shows only what is left on disk.
        QCOMPARE(rowNames(view), QStringList({"b.pdf"}));
        // The reload cleared the error.
        QVERIFY(view.errorMessage().isEmpty());
    }

    // A link goes as a link: what it points to, elsewhere, stays whole. A
    // link inside a sub-folder, or one put in place of a listed file before
    // the delete, is removed itself.
    void deleteRemovesALinkNotWhatItPointsTo() {
        // Link targets live outside the output folder, where a delete must not reach.
        const fs::path elsewhere = world_->root() / "elsewhere";
        fs::create_directories(elsewhere / "folder");
        writeFile(elsewhere / "target.pdf", "kept");
        writeFile(elsewhere / "folder" / "inside.pdf", "kept");
        // swapped.pdf first, then the batch folder, which is newer and so listed first.
        makeFilesInOrder(world_->outputFolder(), {"swapped.pdf", "batch/"});
        const fs::path batch = world_->outputFolder() / "batch";
        // A link to a folder, inside the listed sub-folder.
        fs::create_directory_symlink(elsewhere / "folder", batch / "folder-link");
        // A link to a file, also inside the sub-folder.
        fs::create_symlink(elsewhere / "target.pdf", batch / "file-link.pdf");
        MainWindow window(world_->services());
        window.show();
        FolderView& view = window.folderView();
        window.sidebar().select(FileExtension::showAll);
        // Only the top level is listed: the sub-folder and the file.
        QCOMPARE(rowNames(view), QStringList({"batch", "swapped.pdf"}));
        const fs::path swapped = world_->outputFolder() / "swapped.pdf";
        // After listing, the file's row is kept but the file is replaced by a link to a folder.
        fs::remove(swapped);
        // Deleting this row must remove the link, not recurse into the folder it points to.
        fs::create_directory_symlink(elsewhere / "folder", swapped);
        selectRows(view, {"batch", "swapped.pdf"});
        // Both rows go in one delete.
        view.deleteSelectedFiles();
        QVERIFY2(view.errorMessage().isEmpty(), qPrintable(view.errorMessage()));
        // symlink_status looks at the entry itself, so a link left behind would still count as
        // existing.
        QVERIFY(!fs::exists(fs::symlink_status(batch)));
        // The swapped-in link is gone too.
        QVERIFY(!fs::exists(fs::symlink_status(swapped)));
        // The file the link pointed to keeps its contents.
        QCOMPARE(readText(elsewhere / "target.pdf"), std::string("kept"));
        // So does the file inside the linked folder.
        QCOMPARE(readText(elsewhere / "folder" / "inside.pdf"), std::string("kept"));
        // The reload after the delete leaves an empty list.
        QCOMPARE(view.count(), 0);
    }

    // All My Files lists a sub-folder as a row: open and reveal take it as
    // they take a file, and Delete removes it with all it holds.
    void aSubFolderOpensRevealsAndIsDeletedWhole() {
        makeFilesInOrder(world_->outputFolder(), {"kept.txt", "batch/"});
        const fs::path batch = world_->outputFolder() / "batch";
        // Something inside the sub-folder, for the whole-folder delete to take.
        writeFile(batch / "inside.csv", "a,b\n");
        MainWindow window(world_->services());
        window.show();
        FolderView& view = window.folderView();
        window.sidebar().select(FileExtension::showAll);
        // The sub-folder is newer than kept.txt, so it comes first.
        QCOMPARE(rowNames(view), QStringList({"batch", "kept.txt"}));
        selectRows(view, {"batch"});
        // Opening passes the folder's own URL, as for a file.
        view.openSelectedFiles();
        QCOMPARE(world_->openedUrls(), std::vector<QUrl>{fileUrl(batch)});
        const QPoint firstRow = view.table().visualRect(view.model().index(0, 0)).center();
        // Built on the selected row, so the menu is offered.
        auto menu = view.contextMenuAt(firstRow);
        QVERIFY(menu != nullptr);
        // The menu's first entry is the reveal.
        menu->actions().front()->trigger();
        // The latest reveal was given the folder alone.
        QCOMPARE(world_->revealedUrls().back(), QList<QUrl>{fileUrl(batch)});

        // The sub-folder is still selected from before.
        view.deleteSelectedFiles();
        QVERIFY2(view.errorMessage().isEmpty(), qPrintable(view.errorMessage()));
        // The folder went with what it held.
        QVERIFY(!fs::exists(batch));
        // Still no trash.
        QVERIFY(!fs::exists(world_->root() / "XDG_DATA_HOME" / "Trash"));
        // The list was read again and shows only the file.
        QCOMPARE(rowNames(view), QStringList({"kept.txt"}));
    }

    void rowsDragOutAsFileUrls() {
        makeFilesInOrder(world_->outputFolder(), {"a.pdf", "b.pdf"});
        MainWindow window(world_->services());
        FolderView& view = window.folderView();
        QVERIFY(view.table().dragEnabled());
        // Rows report that they can be dragged.
        QVERIFY(view.model().flags(view.model().index(0, 0)).testFlag(Qt::ItemIsDragEnabled));
        // Two cells of row 0 and one of row 1.
        const QModelIndexList indexes = {view.model().index(0, 0), view.model().index(0, 1), view.model().index(1, 2)};
        // The model's mime data is handed over, so the unique_ptr frees it.
        const std::unique_ptr<QMimeData> data(view.model().mimeData(indexes));
        // One URL per row, however many of its cells are given, in row order: b.pdf is row 0.
        QCOMPARE(data->urls(),
                 QList<QUrl>({fileUrl(world_->outputFolder() / "b.pdf"), fileUrl(world_->outputFolder() / "a.pdf")}));
    }

    void showInFileManagerRevealsOrOpensTheFolder() {
        makeFilesInOrder(world_->outputFolder(), {"a.pdf", "b.pdf"});
        MainWindow window(world_->services());
        window.show();
        QVERIFY(testing::qWaitForExposedWhileWorking(&window));
        FolderView& view = window.folderView();
        // The centre of the first row's first cell.
        const QPoint firstRow = view.table().visualRect(view.model().index(0, 0)).center();
        // Right-clicking a row offers no menu while nothing is selected.
        QVERIFY(view.contextMenuAt(firstRow) == nullptr);  // nothing selected
        selectRows(view, {"a.pdf", "b.pdf"});
        // A point near the bottom of the viewport, below the two rows, gives no menu even with
        // rows selected.
        QVERIFY(view.contextMenuAt(QPoint(5, view.table().viewport()->height() - 2)) == nullptr);
        auto menu = view.contextMenuAt(firstRow);
        QVERIFY(menu != nullptr);
        // The menu holds the single reveal entry.
        QCOMPARE(menu->actions().size(), 1);
        QCOMPARE(menu->actions().front()->text(), QString("Show in File Manager"));
        menu->actions().front()->trigger();
        // One reveal call for the whole selection.
        QCOMPARE(world_->revealedUrls().size(), std::size_t{1});
        // Both files in list order, b.pdf first.
        QCOMPARE(world_->revealedUrls().front(),
                 QList<QUrl>({fileUrl(world_->outputFolder() / "b.pdf"), fileUrl(world_->outputFolder() / "a.pdf")}));
        // A file manager that answers means nothing is opened.
        QVERIFY(world_->openedUrls().empty());

        // The test world's file manager now does not answer.
        world_->fileManagerAnswers = false;
        // The same menu entry then falls back to opening the output folder itself.
        view.contextMenuAt(firstRow)->actions().front()->trigger();
        // The folder, not the selected files.
        QCOMPARE(world_->openedUrls(), std::vector<QUrl>{fileUrl(world_->outputFolder())});
    }

    void theListFollowsTheWritersFolder() {
        makeFilesInOrder(world_->outputFolder(), {"default.pdf"});
        const fs::path custom = world_->root() / "custom";
        // A custom folder with a file of its own, to tell the two listings apart.
        makeFilesInOrder(custom, {"custom.pdf"});
        MainWindow window(world_->services());
        FolderView& view = window.folderView();
        QCOMPARE(rowNames(view), QStringList({"default.pdf"}));
        // The path is set before the flag, so turning the flag on finds a folder to use.
        window.settings().setCustomFolderPath(fileUrl(custom).toString());
        window.settings().setUseCustomFolder(true);
        // The list follows the settings asynchronously, so the check waits.
        TRY_COMPARE_WHILE_WORKING(rowNames(view), QStringList({"custom.pdf"}));
        // A custom folder the writers would not use is not listed either,
        // and is not made.
        const fs::path missing = world_->root() / "missing";
        // Only the path changes, and the flag stays on.
        window.settings().setCustomFolderPath(fileUrl(missing).toString());
        // A missing custom folder sends the list back to the default one.
        TRY_COMPARE_WHILE_WORKING(rowNames(view), QStringList({"default.pdf"}));
        // The listing does not create it.
        QVERIFY(!fs::exists(missing));
        // The view's folder is the default output folder.
        QCOMPARE(view.folder(), world_->outputFolder());
    }

    void choosingAFolderSavesItAndGenerateLandsThere() {
        const fs::path chosen = world_->root() / "chosen folder";
        fs::create_directories(chosen);
        // The answer the test world's folder dialog gives.
        world_->outputFolderChoice = QString::fromStdString(chosen.string());
        MainWindow window(world_->services());
        window.show();
        // Built on the same defaults as the window, so a choice made here reaches it.
        FolderPreferenceView preference(world_->defaults(), world_->services().chooseOutputFolder);
        // Before any choice, the default entry.
        QCOMPARE(preference.menuButton().text(), defaultEntry());
        // The reload trigger is a boolean that is flipped, not set, so only its change matters.
        const bool triggerBefore = world_->defaults().boolForKey("folderViewReloadTrigger");
        // The "other folder" entry runs the chooser, which returns the folder set above.
        menuEntry(preference.menu(), "otherFolderEntry")->trigger();

        QVERIFY(preference.errorMessage().isEmpty());
        // The button shows the folder's last name only.
        QCOMPARE(preference.menuButton().text(), QString("chosen folder"));
        // A flip tells listeners to reload.
        QCOMPARE(world_->defaults().boolForKey("folderViewReloadTrigger"), !triggerBefore);
        const std::string url = fileUrl(chosen).toEncoded().toStdString();
        // The space is percent-encoded in the stored URL.
        QCOMPARE(url, "file://" + (world_->root() / "chosen%20folder").string());
        // The defaults file as saved on disk.
        const std::string suite = readText(world_->defaults().filePath());
        // Both the flag key and a true value are in the saved text.
        QVERIFY2(
            suite.find("<key>useCustomFolder</key>") != std::string::npos && suite.find("<true/>") != std::string::npos,
            suite.c_str());
        // The encoded URL is stored as a string value.
        QVERIFY2(suite.find("<string>" + url + "</string>") != std::string::npos, suite.c_str());
        // The folder was checked for writing without leaving anything in it.
        QVERIFY(fs::is_empty(chosen));

        // The menu is rebuilt from the saved settings.
        preference.rebuildMenu();
        QAction* custom = menuEntry(preference.menu(), "customFolderEntry");
        // The chosen folder has its own entry, and it is the checked one.
        QVERIFY(custom != nullptr && custom->isChecked());
        // The entry gives the full path.
        QCOMPARE(custom->text(), QString::fromStdString(chosen.string()));
        // The default entry is no longer checked.
        QVERIFY(!menuEntry(preference.menu(), "defaultFolderEntry")->isChecked());

        // The window's status row learns of the change through the defaults, so the check waits.
        TRY_COMPARE_WHILE_WORKING(window.statusRow().text(),
                                  "Export location: " + QString::fromStdString(chosen.string()));
        window.sidebar().select(FileExtension::txt);
        window.handleGenerateClick();
        // The generated file appears in the list.
        TRY_COMPARE_WHILE_WORKING(window.folderView().count(), 1);
        // The list shows the chosen folder.
        QCOMPARE(window.folderView().folder(), chosen);
        // Exactly one entry in the chosen folder: the new file, with no probe left over.
        QCOMPARE(std::distance(fs::directory_iterator(chosen), fs::directory_iterator()), 1);
        // The default folder received nothing.
        QVERIFY(world_->outputFiles().empty());
    }

    void theDefaultEntryNamesTheDataFolderInUse() {
        // The current HOME, so the test can restore it.
        const QByteArray home = qgetenv("HOME");
        const bool hadHome = qEnvironmentVariableIsSet("HOME");
        // The destructor restores HOME on every way out, including an early return from a failed
        // QVERIFY.
        struct Restore {
            const QByteArray& home;
            bool had;
            // An unset HOME is unset again rather than set to empty.
            ~Restore() { had ? qputenv("HOME", home) : qunsetenv("HOME"); }
        } restore{home, hadHome};
        // Outside the home folder, the default entry names the full path.
        const QString outside = " " + QString::fromStdString(world_->outputFolder().string()) + " (Default)";
        const struct {
            fs::path home;
            QString entry;
        } cases[] = {{world_->root(), defaultEntry()}, {world_->root() / "elsewhere", outside}};
        // One case with the data folder under home and one with it outside.
        for (const auto& each : cases) {
            // Set before building the view, which reads it when built.
            qputenv("HOME", QByteArray::fromStdString(each.home.string()));
            FolderPreferenceView preference(world_->defaults(), world_->services().chooseOutputFolder);
            // The button shows the entry.
            QCOMPARE(preference.menuButton().text(), each.entry);
            preference.rebuildMenu();
            // The menu entry shows the same text.
            QCOMPARE(menuEntry(preference.menu(), "defaultFolderEntry")->text(), each.entry);
        }
    }

    void theStatusRowFollowsAChosenFolderDeletedMeanwhile() {
        const fs::path chosen = world_->root() / "chosen";
        // Shared with the next test: a window whose chosen folder is gone.
        const auto shown = windowWhoseChosenFolderIsGone(chosen);
        // A failed check inside the helper returns only from the helper, so the test stops here
        // itself.
        if (QTest::currentTestFailed()) {
            return;
        }
        // The unique_ptr keeps the window alive until the test ends.
        MainWindow& window = *shown;
        window.sidebar().select(FileExtension::txt);
        window.handleGenerateClick();
        // The file is written to the default folder in place of the missing one.
        TRY_COMPARE_WHILE_WORKING(world_->outputFiles().size(), std::size_t{1});
        // The row says where files now go, and why.
        TRY_COMPARE_WHILE_WORKING(window.statusRow().fullText(),
                                  "Export location: " + QString::fromStdString(world_->outputFolder().string()) +
                                      " \u2014 The custom folder \"" + QString::fromStdString(chosen.string()) +
                                      "\" does not exist.");
    }

    // The list reloads for a new kind without any Generate; the status row
    // names the folder the list now shows.
    void theStatusRowFollowsTheListOnAChangeOfKind() {
        const fs::path chosen = world_->root() / "chosen";
        // Same starting point as the test before.
        const auto shown = windowWhoseChosenFolderIsGone(chosen);
        if (QTest::currentTestFailed()) {
            return;
        }
        MainWindow& window = *shown;
        // Reloads are counted so the check below proves a reload happened.
        const int reloads = window.folderView().reloadCount();
        window.sidebar().select(FileExtension::txt);
        // A change of kind reloads without any Generate.
        QVERIFY(window.folderView().reloadCount() > reloads);
        // The list shows the default folder.
        QCOMPARE(window.folderView().folder(), world_->outputFolder());
        // The row begins with the default folder, then a dash and the reason after it.
        QVERIFY2(window.statusRow().fullText().startsWith(
                     "Export location: " + QString::fromStdString(world_->outputFolder().string()) + " \u2014 "),
                 qPrintable(window.statusRow().fullText()));
        // The toolbar action opens the folder the list shows.
        window.showOutputFolderAction()->trigger();
        QCOMPARE(world_->openedUrls().back(), fileUrl(world_->outputFolder()));

        // And back again once the folder is there.
        fs::create_directories(chosen);
        // The next change of kind reloads and finds it.
        window.sidebar().select(FileExtension::csv);
        // The list goes back to the chosen folder.
        QCOMPARE(window.folderView().folder(), chosen);
        // The plain row text, with no reason added.
        QCOMPARE(window.statusRow().text(), "Export location: " + QString::fromStdString(chosen.string()));
    }

    // "No program could open ..." stays in the status row through what
    // fails, and goes at the user's next action that succeeds, giving the
    // export location back.
    void aFailureInTheStatusRowGoesAtTheNextActionThatSucceeds() {
        // A case's label, the step to run, and whether it should clear the failure.
        struct Case {
            const char* action;
            std::function<void(MainWindow&, testing::UiWorld&)> run;
            bool clears;
        };
        const Case cases[] = {
            {"a delete that fails",
             [](MainWindow& window, testing::UiWorld& world) {
                 // b.pdf is removed first, so deleting the selected b.pdf fails.
                 fs::remove(world.outputFolder() / "b.pdf");
                 // A failed delete leaves the status row's failure in place.
                 window.folderView().deleteSelectedFiles();
             },
             false},
            {"a delete", [](MainWindow& window, testing::UiWorld&) { window.folderView().deleteSelectedFiles(); },
             true},
            {"an open", [](MainWindow& window, testing::UiWorld&) { window.folderView().openSelectedFiles(); }, true},
            {"a change of kind",
             [](MainWindow& window, testing::UiWorld&) { window.sidebar().select(FileExtension::csv); }, true},
            {"a change of scheme", [](MainWindow& window, testing::UiWorld&) { window.darkModeAction()->trigger(); },
             true},
            {"pinning the window", [](MainWindow& window, testing::UiWorld&) { window.stayOnTopAction()->trigger(); },
             true},
        };
        // Each case starts from a fresh world and window.
        for (const Case& item : cases) {
            const QByteArray label(item.action);
            // The window from the last case was destroyed at the end of its iteration, before this
            // old world is dropped.
            world_ = std::make_unique<testing::UiWorld>();
            // HOME must follow the new world's root, as init sets it.
            qputenv("HOME", QByteArray::fromStdString(world_->root().string()));
            // Two files, so b.pdf can be selected.
            makeFilesInOrder(world_->outputFolder(), {"a.pdf", "b.pdf"});
            MainWindow window(world_->services());
            window.show();
            QVERIFY2(testing::qWaitForExposedWhileWorking(&window), label);
            window.sidebar().select(FileExtension::pdf);
            selectRows(window.folderView(), {"b.pdf"});
            // The test world's opener now fails.
            world_->desktopAnswers = false;
            // The open fails and the status row says so.
            window.folderView().openSelectedFiles();
            const QString failure = "No program could open \"" +
                                    QString::fromStdString((world_->outputFolder() / "b.pdf").string()) + "\".";
            // The failure is shown before any case runs.
            QVERIFY2(window.statusRow().showsFailure(), label);
            QCOMPARE(window.statusRow().fullText(), failure);

            // From here on, opening succeeds.
            world_->desktopAnswers = true;
            item.run(window, *world_);
            // A failure still shown exactly when the case should not clear it.
            QVERIFY2(window.statusRow().showsFailure() != item.clears, label);
            if (item.clears) {
                // A cleared row gives back the export location or, for the default folder, the
                // tips.
                QVERIFY2(window.statusRow().fullText().startsWith("Export location: ") ||
                             window.statusRow().fullText().startsWith("Tips: "),
                         qPrintable(label + ": " + window.statusRow().fullText()));
            } else {
                // A failed delete leaves the earlier text unchanged; the delete's own error is not
                // put in the row.
                QCOMPARE(window.statusRow().fullText(), failure);
            }
        }
    }

    // In a Preferences window of the real size, the default entry, in the
    // usual data folder, shows whole; a longer one keeps inside the window
    // and names the whole folder in its tooltip.
    void theDefaultEntryShowsWholeInThePreferencesWindow() {
        // Saved so the destructor below can put both back.
        const QByteArray home = qgetenv("HOME");
        const QByteArray data = qgetenv("XDG_DATA_HOME");
        struct Restore {
            QByteArray home, data;
            ~Restore() {
                // Both variables are restored on every way out of the test.
                qputenv("HOME", home);
                qputenv("XDG_DATA_HOME", data);
            }
        } restore{home, data};
        // With HOME at root this is ~/.local/share, so the entry can use the short form.
        const fs::path usual = world_->root() / ".local" / "share";
        // A long path outside home, shown in full.
        const fs::path deep = world_->root() / "a folder with a rather long name" / "and another one below it" / "data";
        const struct {
            fs::path home;
            fs::path data;
            bool whole;
        } cases[] = {{world_->root(), usual, true}, {world_->root() / "elsewhere", deep, false}};
        for (const auto& each : cases) {
            qputenv("HOME", QByteArray::fromStdString(each.home.string()));
            // The data folder is set before the manager is built.
            qputenv("XDG_DATA_HOME", QByteArray::fromStdString(each.data.string()));
            // No chooser is needed, since nothing is chosen here.
            WindowManager manager(PreferencesServices{&world_->defaults(), {}});
            manager.showPreferencesWindow();
            // The window the manager just showed.
            QWidget* window = manager.preferencesWindow();
            QVERIFY(window != nullptr);
            QVERIFY(testing::qWaitForExposedWhileWorking(window));
            auto* button = window->findChild<QToolButton*>("exportLocationMenu");
            QVERIFY(button != nullptr);
            const QString entry = button->text();
            QVERIFY2(entry.endsWith(" (Default)"), qPrintable(entry));
            // The button's rectangle in the window's coordinates.
            const QRect inWindow(button->mapTo(window, QPoint(0, 0)), button->size());
            // The button stays inside the window in both cases.
            QVERIFY2(window->rect().contains(inWindow), qPrintable(entry));
            if (each.whole) {
                QCOMPARE(entry, QString(" ~/.local/share/Stubforge (Default)"));
                // A width not below the size hint means the text was not cut.
                QVERIFY2(button->width() >= button->sizeHint().width(),
                         qPrintable(QString("%1 px for %2 px").arg(button->width()).arg(button->sizeHint().width())));
            }
            // The tooltip names the whole folder, in full or in the short home form.
            QVERIFY2(button->toolTip().contains(QString::fromStdString((each.data / "Stubforge").string())) ||
                         button->toolTip().contains("~/.local/share/Stubforge"),
                     qPrintable(button->toolTip()));
        }
    }

    // A chosen folder whose name is too long for the row shows its start and
    // its end, shortened in the middle, inside the window; the tooltip
    // holds the whole path.
    void aLongFolderNameFitsThePreferencesRow() {
        // 28 letters, 80 x's and 14 more: a 122-letter name, too long for the row.
        const std::string name = "a_folder_whose_name_runs_on_" + std::string(80, 'x') + "_and_ends_here";
        const fs::path chosen = world_->root() / name;
        fs::create_directories(chosen);
        // What the folder dialog will return.
        world_->outputFolderChoice = QString::fromStdString(chosen.string());
        // A chooser is given, so the other-folder entry can pick the folder.
        WindowManager manager(PreferencesServices{&world_->defaults(), world_->services().chooseOutputFolder});
        manager.showPreferencesWindow();
        QWidget* window = manager.preferencesWindow();
        QVERIFY(window != nullptr);
        QVERIFY(testing::qWaitForExposedWhileWorking(window));
        // The entry is found inside the preferences window.
        auto* other = window->findChild<QAction*>("otherFolderEntry");
        QVERIFY(other != nullptr);
        other->trigger();
        auto* button = window->findChild<QToolButton*>("exportLocationMenu");
        QVERIFY(button != nullptr);
        // The tooltip changes once the choice is saved, so the check waits on it.
        TRY_COMPARE_WHILE_WORKING(button->toolTip(), QString::fromStdString(chosen.string()));
        const QString title = button->text();
        // The title is shortened.
        QVERIFY2(title != QString::fromStdString(name), qPrintable(title));
        // It keeps the name's start and end, cut in the middle.
        QVERIFY2(title.startsWith("a_folder_") && title.endsWith("_and_ends_here"), qPrintable(title));
        const QRect inWindow(button->mapTo(window, QPoint(0, 0)), button->size());
        // The button stays inside the window.
        QVERIFY2(window->rect().contains(inWindow), qPrintable(title));
        // The shortened title has all the room it needs.
        QVERIFY2(button->width() >= button->sizeHint().width(),
                 qPrintable(QString("%1 px for %2 px").arg(button->width()).arg(button->sizeHint().width())));

        // The pop-up's entry for it keeps on the screen the same way.
        auto* preference = window->findChild<FolderPreferenceView*>();
        QVERIFY(preference != nullptr);
        // Rebuilt so the menu has the custom entry.
        preference->rebuildMenu();
        QAction* custom = menuEntry(preference->menu(), "customFolderEntry");
        QVERIFY(custom != nullptr);
        const QString whole = QString::fromStdString(chosen.string());
        // The menu text is shortened too, keeping the path's first four characters and the name's
        // end.
        QVERIFY2(custom->text() != whole && custom->text().startsWith(whole.left(4)) &&
                     custom->text().endsWith("_and_ends_here"),
                 qPrintable(custom->text()));
        // Its tooltip gives the whole path.
        QCOMPARE(custom->toolTip(), whole);
        // Tooltips are on, so the whole path can be seen.
        QVERIFY(preference->menu().toolTipsVisible());
        const int screenWidth = window->screen()->availableGeometry().width();
        // The menu is no wider than the screen.
        QVERIFY2(preference->menu().sizeHint().width() <= screenWidth,
                 qPrintable(QString("%1 px of menu on a screen %2 px wide")
                                .arg(preference->menu().sizeHint().width())
                                .arg(screenWidth)));
    }

    // Whatever letters a long name is made of, its shortened title is one
    // the row has the room for: names whose letters differ in width end
    // their titles at every few pixels short of the row's room.
    void everyShortenedTitleHasItsRoomInThePreferencesRow() {
        // The same window and button serve every name below.
        WindowManager manager(PreferencesServices{&world_->defaults(), world_->services().chooseOutputFolder});
        manager.showPreferencesWindow();
        QWidget* window = manager.preferencesWindow();
        QVERIFY(window != nullptr);
        QVERIFY(testing::qWaitForExposedWhileWorking(window));
        auto* button = window->findChild<QToolButton*>("exportLocationMenu");
        QVERIFY(button != nullptr);
        // 24 names, each with a different mix of letter widths.
        for (int narrow = 0; narrow < 24; ++narrow) {
            // narrow=7 gives 7 i's, 60 m's, 60 w's, 2 l's and "7": 130 characters, ending in a
            // number that keeps every name distinct.
            const std::string name = std::string(narrow, 'i') + std::string(60, 'm') + std::string(60, 'w') +
                                     std::string(narrow % 5, 'l') + std::to_string(narrow);
            const fs::path chosen = world_->root() / name;
            // The folder must exist to be chosen.
            fs::create_directories(chosen);
            world_->outputFolderChoice = QString::fromStdString(chosen.string());
            auto* other = window->findChild<QAction*>("otherFolderEntry");
            QVERIFY(other != nullptr);
            // Each choice goes through the same "other folder" entry.
            other->trigger();
            // The tooltip shows the choice was saved.
            TRY_COMPARE_WHILE_WORKING(button->toolTip(), QString::fromStdString(chosen.string()));
            const QString title = button->text();
            // Every one of these names is shortened.
            QVERIFY2(title != QString::fromStdString(name), qPrintable(title));
            const QRect inWindow(button->mapTo(window, QPoint(0, 0)), button->size());
            // Each shortened title stays inside the window.
            QVERIFY2(window->rect().contains(inWindow), qPrintable(title));
            // Each title has all the room its size hint asks for.
            QVERIFY2(
                button->width() >= button->sizeHint().width(),
                qPrintable(
                    QString("%1: %2 px for %3 px").arg(title).arg(button->width()).arg(button->sizeHint().width())));
        }
    }

    void anUnusableFolderChangesNothing() {
        const fs::path first = world_->root() / "first";
        // A good folder to choose first.
        fs::create_directories(first);
        // The probe file's name is taken by a folder that cannot be
        // replaced, so the probe cannot be written, whoever runs the test.
        const fs::path blocked = world_->root() / "blocked";
        fs::create_directories(blocked / ".stubforge_test_permissions" / "inside");
        // The first choice, which later failures must leave alone.
        world_->outputFolderChoice = QString::fromStdString(first.string());
        FolderPreferenceView preference(world_->defaults(), world_->services().chooseOutputFolder);
        // Runs the chooser with the good folder.
        preference.chooseFolder();
        // The saved path the failures below must not touch.
        const auto savedPath = world_->defaults().stringForKey("customFolderPath");
        QVERIFY(savedPath.has_value());

        // One folder that cannot be written, one that is missing.
        for (const fs::path& unusable : {blocked, world_->root() / "missing"}) {
            world_->outputFolderChoice = QString::fromStdString(unusable.string());
            // Each of them is refused.
            preference.chooseFolder();
            QVERIFY2(preference.errorMessage().startsWith("Cannot use this folder: "),
                     qPrintable(preference.errorMessage()));
            // The saved path is unchanged.
            QCOMPARE(world_->defaults().stringForKey("customFolderPath"), savedPath);
            // The custom flag stays on.
            QVERIFY(world_->defaults().boolForKey("useCustomFolder"));
            // The button still shows the first folder.
            QCOMPARE(preference.menuButton().text(), QString("first"));
        }
        // A cancelled dialog changes nothing either, not even the message.
        const QString message = preference.errorMessage();
        // An empty answer stands for a cancelled dialog.
        world_->outputFolderChoice.clear();
        // The menu entry runs the chooser, which gets the empty answer.
        menuEntry(preference.menu(), "otherFolderEntry")->trigger();
        // The saved path is unchanged.
        QCOMPARE(world_->defaults().stringForKey("customFolderPath"), savedPath);
        // The last error message stays as it was.
        QCOMPARE(preference.errorMessage(), message);
    }

    void resetReturnsToTheDefaultFolderAndClearsTheError() {
        // A saved custom folder that does not exist.
        world_->defaults().set("useCustomFolder", true);
        world_->defaults().set("customFolderPath", fileUrl(world_->root() / "gone").toString().toStdString());
        MainWindow window(world_->services());
        // The view checks the saved folder when it is built.
        FolderPreferenceView preference(world_->defaults(), world_->services().chooseOutputFolder);
        // A missing folder gives the expired-access message.
        QCOMPARE(preference.errorMessage(), QString("Folder access has expired. Please select the folder again."));
        // The button still names the missing folder.
        QCOMPARE(preference.menuButton().text(), QString("gone"));

        // The trigger's value before the reset.
        const bool triggerBefore = world_->defaults().boolForKey("folderViewReloadTrigger");
        // The default entry resets the choice.
        menuEntry(preference.menu(), "defaultFolderEntry")->trigger();
        // The custom flag is turned off.
        QVERIFY(!world_->defaults().boolForKey("useCustomFolder"));
        // The path is kept as an empty string, not removed.
        QCOMPARE(world_->defaults().stringForKey("customFolderPath"), std::optional<std::string>(""));
        // A flip tells the list to reload.
        QCOMPARE(world_->defaults().boolForKey("folderViewReloadTrigger"), !triggerBefore);
        // The reset clears the error.
        QVERIFY(preference.errorMessage().isEmpty());
        // The button shows the default entry.
        QCOMPARE(preference.menuButton().text(), defaultEntry());
        preference.rebuildMenu();
        QVERIFY(menuEntry(preference.menu(), "defaultFolderEntry")->isChecked());
        // Without a custom folder, the menu has no entry for one.
        QVERIFY(menuEntry(preference.menu(), "customFolderEntry") == nullptr);
        // With the default folder in use, the status row shows the tips.
        TRY_COMPARE_WHILE_WORKING(window.statusRow().text(),
                                  QString("Tips: Spacebar to View File and Delete to Delete File"));
        // The list shows the default folder.
        QCOMPARE(window.folderView().folder(), world_->outputFolder());
    }

    void openingPreferencesChecksTheSavedFolder() {
        // A writable folder, which must give no message.
        const fs::path good = world_->root() / "good";
        fs::create_directories(good);
        const fs::path blocked = world_->root() / "blocked";
        // A folder the probe cannot be written in.
        fs::create_directories(blocked / ".stubforge_test_permissions" / "inside");
        // Every case below runs with the custom flag on.
        world_->defaults().set("useCustomFolder", true);
        struct Case {
            std::string setting;
            QString messageStart;
        };
        // A good folder, a blocked one, a missing one and text that is not a URL: only the blocked
        // and missing ones give a message.
        const Case cases[] = {
            {fileUrl(good).toString().toStdString(), ""},
            {fileUrl(blocked).toString().toStdString(), "Cannot write to the saved folder: "},
            {fileUrl(world_->root() / "gone").toString().toStdString(),
             "Folder access has expired. Please select the folder again."},
            {"not a url", ""},
        };
        for (const Case& item : cases) {
            world_->defaults().set("customFolderPath", item.setting);
            // No chooser; only the check made at construction runs.
            FolderPreferenceView preference(world_->defaults(), {});
            // An empty expectation means no message at all.
            QVERIFY2(item.messageStart.isEmpty() ? preference.errorMessage().isEmpty()
                                                 : preference.errorMessage().startsWith(item.messageStart),
                     qPrintable(preference.errorMessage()));
            // The check never rewrites the saved setting.
            QCOMPARE(world_->defaults().stringForKey("customFolderPath"), std::optional(item.setting));
        }
        // Checking the good folder left nothing in it.
        QVERIFY(fs::is_empty(good));
        // With no custom folder there is nothing to check.
        world_->defaults().set("customFolderPath", "");
        // An empty path means there is nothing to check.
        FolderPreferenceView preference(world_->defaults(), {});
        QVERIFY(preference.errorMessage().isEmpty());
    }

private:
    // Makes `chosen` and picks it as the custom folder; the status row names it.
    static void chooseFolder(MainWindow& window, const fs::path& chosen) {
        // The folder is made, so it is usable when chosen.
        fs::create_directories(chosen);
        // The path is set before the flag, as in the list test above.
        window.settings().setCustomFolderPath(fileUrl(chosen).toString());
        window.settings().setUseCustomFolder(true);
        // Returns only once the status row names the folder; a failed wait returns from this
        // helper alone.
        TRY_COMPARE_WHILE_WORKING(window.statusRow().text(),
                                  "Export location: " + QString::fromStdString(chosen.string()));
    }

    // A shown window whose custom folder was chosen and then deleted.
    std::unique_ptr<MainWindow> windowWhoseChosenFolderIsGone(const fs::path& chosen) {
        // On the heap, so the window outlives this helper and the caller owns it.
        auto window = std::make_unique<MainWindow>(world_->services());
        window->show();
        chooseFolder(*window, chosen);
        // The folder goes after it was chosen and shown, leaving the settings pointing at nothing.
        fs::remove_all(chosen);
        return window;
    }

    // Made fresh for each test in init, and again for each case in the failure test.
    std::unique_ptr<testing::UiWorld> world_;
};

}  // namespace stubforge::ui

// QTEST_MAIN calls initMain before building the application, so the locale set there is the one
// the application reads.
QTEST_MAIN(stubforge::ui::FolderTest)
#include "FolderTest.moc"
