// Generate from the window: the request reaches the real writers off the
// window's thread, the window stays live, failures show, and closing the
// window stops a writer without leaving a partial file.
#include "PixelSupport.h"
#include "UiTestSupport.h"

#include "stubforge/core/SizedWriters.h"
#include "stubforge/core/Utils.h"
#include "stubforge/form/Dispatch.h"
#include "stubforge/ui/FolderView.h"
#include "stubforge/ui/GenerationForm.h"
#include "stubforge/ui/JSONConfigurationView.h"
#include "stubforge/ui/RowsTableModel.h"
#include "stubforge/ui/Sidebar.h"
#include "stubforge/ui/StatusRow.h"
#include "stubforge/ui/Texts.h"

#include "platform/Error.h"
#include "platform/OutputFile.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <variant>

namespace stubforge::ui {
namespace {

using namespace std::chrono_literals;

// The shown control of that name; controls of a replaced row linger hidden
// until deleted.
template <typename Widget>
Widget* shown(QWidget& root, const QString& name) {
    // Returns the first child with that object name that is visible relative to root; isVisibleTo
    // checks this against root and not the screen.
    for (Widget* widget : root.findChildren<Widget*>(name)) {
        if (widget->isVisibleTo(&root)) {
            return widget;
        }
    }
    // No visible control of that name; every caller checks for null before using the result.
    return nullptr;
}

// Replaces a line edit's text the way a user would, so the form reacts to real key events and not
// to a setText call.
void typeInto(QWidget& root, const QString& name, const QString& text) {
    auto* field = shown<QLineEdit>(root, name);
    QVERIFY2(field != nullptr, qPrintable(name));
    field->selectAll();
    // With the whole text selected, one Backspace empties the field, so an empty text argument
    // leaves it blank, as the "txt empty" step needs.
    QTest::keyClick(field, Qt::Key_Backspace);
    // Types one character at a time, so each key press reaches the field as a separate edit.
    QTest::keyClicks(field, text);
}

// Wraps a writer, noting whether any call ran on the window's thread.
struct ThreadWatch {
    // Taken when the watch is built, in the test slot on the window's thread, so a wrapped call
    // whose thread id matches ran on that thread.
    std::thread::id windowThread = std::this_thread::get_id();
    // Atomic because the writer bumps it off the window's thread while the test reads it.
    std::atomic<int> calls{0};
    std::atomic<bool> ranOnWindowThread{false};

    Writer wrap(Writer inner) {
        // Captures this, so the watch must outlive the window and any writer still running; each
        // test declares it before the window, so it is destroyed after it.
        return [this, inner](const GenerationRequest& request, const GenerationContext& context) {
            ++calls;
            if (std::this_thread::get_id() == windowThread) {
                ranOnWindowThread = true;
            }
            // Passes the inner writer's path, or its exception, back unchanged.
            return inner(request, context);
        };
    }
};

// Adapts the production runGeneration into a Writer so it can be wrapped by a ThreadWatch.
Writer realWriter() {
    return [](const GenerationRequest& request, const GenerationContext& context) {
        return runGeneration(request, context);
    };
}

}  // namespace

class GenerateTest : public QObject {
    Q_OBJECT

private slots:
    // QtTest runs init and cleanup around every slot, so each test starts with a fresh world and
    // its own output folder, log and analytics.
    void init() { world_ = std::make_unique<testing::UiWorld>(); }
    void cleanup() { world_.reset(); }

    void txtEndToEnd() {
        ThreadWatch watch;
        MainWindow window(world_->services(watch.wrap(realWriter())));
        window.show();
        window.sidebar().select(FileExtension::txt);
        // Megabytes are decimal here: 0.01 MB is expected to give 0.01 × 1,000,000 = 10,000 bytes
        // below.
        typeInto(window, "fileSizeInput", "0.01");
        QPushButton* generate = window.form().generateButton();
        QVERIFY(generate->isEnabled());

        QTest::mouseClick(generate, Qt::LeftButton);
        // Checked straight after the click, before any waiting, so the button turns off and
        // progress shows at once, not after the writer starts.
        QVERIFY(!generate->isEnabled());
        QVERIFY(window.statusRow().showsProgress());
        // The button coming back on marks the end of the run.
        TRY_VERIFY_WHILE_WORKING(generate->isEnabled());
        QVERIFY(!window.statusRow().showsProgress());

        const auto files = world_->outputFiles();
        QCOMPARE(files.size(), std::size_t{1});
        const QString name = QString::fromStdString(files.front().filename().string());
        // The name carries the size with its dot turned into an underscore, then 14 digits, then
        // the extension.
        QVERIFY2(QRegularExpression("^document_0_01MB_\\d{14}\\.txt$").match(name).hasMatch(), qPrintable(name));
        QCOMPARE(std::filesystem::file_size(files.front()), std::uintmax_t{10000});
        // Exactly one writer call per click, and it ran off the window's thread.
        QCOMPARE(watch.calls.load(), 1);
        QVERIFY(!watch.ranOnWindowThread);
        // The finished generation asks the file list to reload.
        QVERIFY(window.state().reloadFolderView());
        // The reload is asynchronous, so the count is polled until the new file shows.
        TRY_COMPARE_WHILE_WORKING(window.folderView().count(), 1);

        const auto events = world_->analytics().events();
        // One click gives one analytics event, carrying the file type and the app version built
        // from the bundle's short version and build number.
        QCOMPARE(events.size(), std::size_t{1});
        QCOMPARE(events[0].name, std::string(texts::kGenerateClickEvent));
        const EventParameters expected = {
            {"file_type", "txt"},
            {"app_version", "Stubforge v" + platform::Bundle::main().shortVersion() + " (" +
                                platform::Bundle::main().buildNumber() + ")"},
        };
        QVERIFY(events[0].parameters == expected);
    }

    void windowStaysLiveWhileAWriterRuns() {
        ThreadWatch watch;
        // Bumped by the timer on the window's thread and read by the writer's thread, hence
        // atomic.
        std::atomic<int> ticksWhileBusy{0};
        // Writes until the window has ticked a few times meanwhile, however
        // slowly it runs; a blocked window would keep it writing until the
        // program stopped getting on.
        const Writer slow = [&ticksWhileBusy](const GenerationRequest&, const GenerationContext& context) {
            // Polls every 10 ms until five busy ticks are seen or the run is cancelled, within the
            // given time limits.
            platform::testing::eventuallyWhileWorking(
                [&] { return ticksWhileBusy >= 5 || context.cancel()->isCancelled(); }, std::chrono::seconds(60),
                std::chrono::seconds(300), 10ms);
            // Returns a path without writing anything; this test only checks that the window stays
            // live and the writer runs off its thread.
            return std::filesystem::path("slow.txt");
        };
        MainWindow window(world_->services(watch.wrap(slow)));
        window.show();
        int ticks = 0;
        QTimer timer;
        // The timer only fires while the window's event loop runs, so a writer blocking that
        // thread would leave ticksWhileBusy at zero.
        connect(&timer, &QTimer::timeout, [&] {
            ++ticks;
            if (window.state().isGenerating()) {
                ++ticksWhileBusy;
            }
        });
        // A 20 ms interval: five busy ticks need roughly 100 ms of the window running during the
        // write.
        timer.start(20);
        QTest::mouseClick(window.form().generateButton(), Qt::LeftButton);
        // Generation counts as started synchronously on the click.
        QVERIFY(window.state().isGenerating());
        TRY_VERIFY_WHILE_WORKING(!window.state().isGenerating());
        // Five ticks arrived while the writer was busy, so the window kept handling events.
        QVERIFY2(ticksWhileBusy >= 5, qPrintable(QString::number(ticksWhileBusy)));
        QVERIFY(!watch.ranOnWindowThread);
    }

    void failureShowsAndTheNextGenerateWorks() {
        // Counts writer calls: call 0 throws and call 1 runs the real generation.
        std::atomic<int> attempts{0};
        const Writer failingOnce = [&attempts](const GenerationRequest& request, const GenerationContext& context) {
            if (attempts++ == 0) {
                // A platform::Error whose message is expected to show in the status row and the
                // log.
                throw platform::Error("TXTGeneratorError", 1, "No space left on device");
            }
            return runGeneration(request, context);
        };
        MainWindow window(world_->services(failingOnce));
        window.show();
        window.sidebar().select(FileExtension::txt);
        typeInto(window, "fileSizeInput", "0.01");
        QPushButton* generate = window.form().generateButton();

        QTest::mouseClick(generate, Qt::LeftButton);
        TRY_VERIFY_WHILE_WORKING(generate->isEnabled());
        QVERIFY(!window.state().isGenerating());
        QVERIFY(window.statusRow().showsFailure());
        // The row shows the error's message after a fixed "Generation failed: " prefix.
        QCOMPARE(window.statusRow().text(), QString("Generation failed: No space left on device"));
        const auto lines = world_->log().drainLines();
        // The same text is expected among the logged lines.
        QVERIFY(std::find(lines.begin(), lines.end(), "Generation failed: No space left on device") != lines.end());
        // A writer that throws leaves no output file.
        QVERIFY(world_->outputFiles().empty());

        QTest::mouseClick(generate, Qt::LeftButton);
        TRY_VERIFY_WHILE_WORKING(generate->isEnabled());
        // A successful run clears the failure and puts the tips text back.
        QVERIFY(!window.statusRow().showsFailure());
        QCOMPARE(window.statusRow().text(), QString::fromUtf8(texts::kTips.data()));
        QCOMPARE(world_->outputFiles().size(), std::size_t{1});
        // Two clicks, two writer calls: the failed one and the real one.
        QCOMPARE(attempts.load(), 2);
    }

    // The status text as drawn stands out at least 4.5:1 from what is behind
    // it, in either scheme, after a failure and after the success that
    // follows it.
    void statusTextReadsInBothSchemes() {
        std::atomic<int> attempts{0};
        const Writer failingEveryOther = [&attempts](const GenerationRequest& request,
                                                     const GenerationContext& context) {
            // Even-numbered calls (0, 2, 4) fail and odd ones succeed, so every loop pass sees a
            // failure and then a success.
            if (attempts++ % 2 == 0) {
                throw platform::Error("TXTGeneratorError", 1, "No space left on device");
            }
            return runGeneration(request, context);
        };
        MainWindow window(world_->services(failingEveryOther));
        window.show();
        // The label is read back from the window as drawn, so the window must be on screen first.
        QVERIFY(testing::qWaitForExposedWhileWorking(&window));
        window.sidebar().select(FileExtension::txt);
        typeInto(window, "fileSizeInput", "0.01");
        QPushButton* generate = window.form().generateButton();
        auto* text = window.statusRow().findChild<QLabel*>("statusText");
        QVERIFY(text != nullptr);
        const auto check = [&](const QString& what) {
            // Measures the label as drawn in the window: its ink colour, the background behind it
            // and their contrast ratio.
            const testing::TextLook look = testing::textLook(testing::drawnInWindow(*text));
            // On failure the message names the colours and gives the ratio to two decimals, e.g.
            // "dark, after a failure: … is 3.20:1".
            QVERIFY2(look.ratio >= 4.5, qPrintable(QString("%1: %2 on %3 is %4:1")
                                                       .arg(what, look.ink.name(), look.background.name())
                                                       .arg(look.ratio, 0, 'f', 2)));
        };
        // Dark, light, then dark again, so each switch between schemes is checked in both
        // directions.
        for (const bool dark : {true, false, true}) {
            window.settings().setDarkMode(dark);
            // Waits for the action to follow the setting, so the status is drawn after the scheme
            // has changed.
            TRY_COMPARE_WHILE_WORKING(window.darkModeAction()->isChecked(), dark);
            const QString scheme = dark ? "dark" : "light";
            QTest::mouseClick(generate, Qt::LeftButton);
            TRY_VERIFY_WHILE_WORKING(generate->isEnabled());
            QVERIFY(window.statusRow().showsFailure());
            check(scheme + ", after a failure");
            QTest::mouseClick(generate, Qt::LeftButton);
            TRY_VERIFY_WHILE_WORKING(generate->isEnabled());
            QVERIFY(!window.statusRow().showsFailure());
            QCOMPARE(window.statusRow().text(), QString::fromUtf8(texts::kTips.data()));
            check(scheme + ", after a success");
        }
    }

    // A status text too long for the row keeps its start and its reason in
    // view: the path in it is shortened in the middle, and the tooltip holds
    // the whole text. So for a failure and for a long export location.
    void longStatusTextsKeepTheirReason() {
        // Three long folder names make the path wider than the status row, which the elision
        // checks below rely on.
        const std::filesystem::path deep = world_->root() / "a_folder_with_a_rather_long_name_for_its_data" /
                                           "another_quite_long_folder_right_below_it" / "and_a_third_one";
        const QString failure =
            QString("Could not create \"%1\": Not a directory").arg(QString::fromStdString((deep / "x.txt").string()));
        // Always throws; the explicit return type is needed because the body has no return
        // statement.
        const Writer failing = [&failure](const GenerationRequest&, const GenerationContext&) -> std::filesystem::path {
            throw platform::Error("TXTGeneratorError", 1, failure.toStdString());
        };
        MainWindow window(world_->services(failing));
        window.show();
        QVERIFY(testing::qWaitForExposedWhileWorking(&window));
        window.sidebar().select(FileExtension::txt);
        typeInto(window, "fileSizeInput", "0.01");
        auto* text = window.statusRow().findChild<QLabel*>("statusText");
        QVERIFY(text != nullptr);
        // Builds the rectangle the current text occupies, at the label's position in the window,
        // and requires it to lie inside the window and within the label's width.
        const auto fits = [&window, text](const QString& what) {
            const QRect drawn(text->mapTo(&window, QPoint(0, 0)),
                              QSize(text->fontMetrics().horizontalAdvance(text->text()), text->height()));
            QVERIFY2(window.rect().contains(drawn) && text->width() >= drawn.width(),
                     qPrintable(QString("%1: %2 px of text in %3 px at %4")
                                    .arg(what)
                                    .arg(drawn.width())
                                    .arg(text->width())
                                    .arg(drawn.left())));
        };

        QTest::mouseClick(window.form().generateButton(), Qt::LeftButton);
        // Waits for the failure to show and the run to end before looking at the label.
        TRY_VERIFY_WHILE_WORKING(window.statusRow().showsFailure() && !window.state().isGenerating());
        // The shortened text is set after layout, so this waits until the label is wide enough for
        // the text it shows.
        TRY_VERIFY_WHILE_WORKING(text->width() >= text->fontMetrics().horizontalAdvance(text->text()));
        const QString whole = "Generation failed: " + failure;
        // fullText keeps the whole message while the label shows a shorter one that keeps its
        // start and its end.
        QCOMPARE(window.statusRow().fullText(), whole);
        QVERIFY2(text->text() != whole, qPrintable(text->text()));
        QVERIFY2(text->text().startsWith("Generation failed: Could not create \"/"), qPrintable(text->text()));
        QVERIFY2(text->text().endsWith("and_a_third_one/x.txt\": Not a directory"), qPrintable(text->text()));
        // The tooltip carries the untruncated message.
        QCOMPARE(text->toolTip(), whole);
        fits("failure");

        // The folder is created before it is chosen as the export location.
        std::filesystem::create_directories(deep);
        // The setting takes the folder as an encoded file URL, not as a plain path.
        window.settings().setCustomFolderPath(QUrl::fromLocalFile(QString::fromStdString(deep.string())).toEncoded());
        window.settings().setUseCustomFolder(true);
        // Clearing the failure lets the row go back to showing the export location.
        window.statusRow().clearFailure();
        const QString location = "Export location: " + QString::fromStdString(deep.string());
        TRY_COMPARE_WHILE_WORKING(window.statusRow().fullText(), location);
        TRY_VERIFY_WHILE_WORKING(text->width() >= text->fontMetrics().horizontalAdvance(text->text()));
        QVERIFY2(text->text() != location, qPrintable(text->text()));
        QVERIFY2(text->text().startsWith("Export location: /"), qPrintable(text->text()));
        // The location is cut in its middle, so its last folder stays in view.
        QVERIFY2(text->text().endsWith("/and_a_third_one"), qPrintable(text->text()));
        QCOMPARE(text->toolTip(), location);
        fits("export location");
    }

    void generateFollowsTheFormCheck() {
        MainWindow window(world_->services());
        window.show();
        MainWindowState& state = window.state();
        struct Step {
            const char* what;
            std::function<void()> change;
            bool enabled;
        };
        // Steps run in order and each builds on the form the previous step left; e.g. "txt 0.01"
        // is enabled only because it replaces the 0.009 typed just before.
        const Step steps[] = {
            {"initial pdf", [] {}, true},
            {"txt", [&] { window.sidebar().select(FileExtension::txt); }, true},
            {"txt 0.009", [&] { typeInto(window, "fileSizeInput", "0.009"); }, false},
            {"txt 0.01", [&] { typeInto(window, "fileSizeInput", "0.01"); }, true},
            {"txt not a number", [&] { typeInto(window, "fileSizeInput", "1,5"); }, false},
            {"txt 50000", [&] { typeInto(window, "fileSizeInput", "50000"); }, true},
            {"txt empty", [&] { typeInto(window, "fileSizeInput", ""); }, false},
            {"pdf resets the size", [&] { window.sidebar().select(FileExtension::pdf); }, true},
            {"pdf by pages", [&] { state.setPDFGenerationMode(PDFGenerationMode::byPages); }, true},
            {"pages 0", [&] { typeInto(window, "pageCountInput", "0"); }, false},
            {"pages +3", [&] { typeInto(window, "pageCountInput", "+3"); }, true},
            {"pages 1001", [&] { typeInto(window, "pageCountInput", "1001"); }, false},
            {"csv", [&] { window.sidebar().select(FileExtension::csv); }, true},
            {"csv 300 columns", [&] { typeInto(window, "columnCount", "300"); }, false},
            {"csv 250 columns", [&] { typeInto(window, "columnCount", "250"); }, true},
            {"json", [&] { window.sidebar().select(FileExtension::json); }, true},
            {"json 501 rows", [&] { typeInto(window, "jsonRowCount", "501"); }, false},
            {"json 0 rows", [&] { typeInto(window, "jsonRowCount", "0"); }, true},
            {"json 101 fields", [&] { typeInto(window, "jsonFieldCount", "101"); }, false},
            {"all my files", [&] { window.sidebar().select(FileExtension::showAll); }, false},
        };
        for (const Step& step : steps) {
            step.change();
            // checkForm yields either a GenerationRequest or a FormProblem; holding a request
            // means the form passes.
            const bool check = std::holds_alternative<GenerationRequest>(checkForm(state.form()));
            QVERIFY2(check == step.enabled, step.what);
            // The button's enabled state must agree with checkForm after every step.
            QVERIFY2(window.form().generateButton()->isEnabled() == step.enabled, step.what);
            // A grey button tells why on its tooltip, in the checks' words.
            const FormCheck again = checkForm(state.form());
            const auto* problem = std::get_if<FormProblem>(&again);
            // The tooltip is exactly the problem's message, or empty when the form passes.
            QCOMPARE(window.form().generateButton()->toolTip(),
                     problem != nullptr ? QString::fromStdString(problem->message) : QString());
            // So an empty tooltip goes with an enabled button and the reverse.
            QVERIFY2(step.enabled == window.form().generateButton()->toolTip().isEmpty(), step.what);
        }
        window.sidebar().select(FileExtension::txt);
        // Just over the 50,000 MB maximum that the "txt 50000" step accepts.
        typeInto(window, "fileSizeInput", "50000.1");
        QCOMPARE(window.form().generateButton()->toolTip(),
                 QString("The file size must be a number of megabytes from 0.01 to 50000."));
    }

    // Five fields, the second removed and one added: the new field takes a
    // name not in use, and every record holds all five keys. A field renamed
    // to another's name turns Generate off, for the reason the check gives.
    void jsonRecordsHoldEveryField() {
        MainWindow window(world_->services());
        window.show();
        QVERIFY(testing::qWaitForExposedWhileWorking(&window));
        window.sidebar().select(FileExtension::json);
        MainWindowState& state = window.state();
        typeInto(window, "jsonRowCount", "3");
        // Five fields start as Field1 to Field5, going by the names expected below.
        typeInto(window, "jsonFieldCount", "5");
        // toggleEditor flips the editor open or closed, so calls to it must alternate; it is
        // closed again before Generate is clicked.
        auto openEditor = [&] {
            window.form().jsonPanel()->toggleEditor();
            return window.form().jsonPanel()->editor();
        };
        // Each editing control lives as an index widget in the editor's table, found by row and
        // column.
        auto cell = [](QWidget* editor, int row, int column) {
            auto* table = editor->findChild<QTableView*>();
            return table->indexWidget(table->model()->index(row, column));
        };
        // Reads the names from the form's state, not from the table widgets.
        auto fieldNames = [&] {
            QStringList names;
            for (const auto& row : state.form().jsonFieldsViewModel.rows()) {
                names << QString::fromStdString(row.fieldName);
            }
            return names;
        };

        JSONFieldConfigurationView* editor = openEditor();
        QVERIFY(editor != nullptr);
        TRY_VERIFY_WHILE_WORKING(editor->isVisible());
        // Removes row 1, Field2; adding a row then gives Field6, since Field5 is in use.
        QTest::mouseClick(qobject_cast<QToolButton*>(cell(editor, 1, RowsTableModel::removeColumn)), Qt::LeftButton);
        QTest::mouseClick(editor->findChild<QPushButton*>("addRowButton"), Qt::LeftButton);
        // Also in sorted order, so it can be compared with each record's sorted keys.
        const QStringList names = {"Field1", "Field3", "Field4", "Field5", "Field6"};
        QCOMPARE(fieldNames(), names);
        window.form().jsonPanel()->toggleEditor();

        QPushButton* generate = window.form().generateButton();
        QVERIFY(generate->isEnabled());
        QTest::mouseClick(generate, Qt::LeftButton);
        // Waits for both the file and the button, so the run has fully ended before reading.
        TRY_VERIFY_WHILE_WORKING(world_->outputFiles().size() == 1 && generate->isEnabled());
        QFile file(QString::fromStdString(world_->outputFiles().front().string()));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
        QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(error.errorString()));
        // One array element per row requested.
        QCOMPARE(document.array().size(), 3);
        for (const QJsonValue& record : document.array()) {
            QStringList keys = record.toObject().keys();
            keys.sort();
            QCOMPARE(keys, names);
        }

        // Renamed key by key to the first field's name.
        editor = openEditor();
        QVERIFY(editor != nullptr);
        TRY_VERIFY_WHILE_WORKING(editor->isVisible());
        // Row 4 is now the last field, Field6.
        auto* last = qobject_cast<QLineEdit*>(cell(editor, 4, RowsTableModel::nameColumn));
        QVERIFY(last != nullptr);
        // With its text selected, the first typed key replaces it, so the name ends up exactly
        // "Field1".
        last->setFocus();
        last->selectAll();
        QTest::keyClicks(last, "Field1");
        // The state follows each key, without the editor being closed.
        QCOMPARE(fieldNames().back(), QString("Field1"));
        QVERIFY(!generate->isEnabled());
        const FormCheck check = checkForm(state.form());
        QVERIFY(std::holds_alternative<FormProblem>(check));
        QCOMPARE(std::get<FormProblem>(check).message,
                 std::string("Two fields are named \"Field1\": each field of a record needs a name of its own."));
        // "Field10" is unique again, so Generate comes back on.
        QTest::keyClicks(last, "0");
        QVERIFY(generate->isEnabled());
    }

    void closingTheWindowStopsTheWriterAndLeavesNoFile() {
        // Set after the first chunk is written, so the test only closes the window mid-write.
        std::atomic<bool> started{false};
        // Set when a write throws, which the test expects once the window closes.
        std::atomic<bool> stopped{false};
        // Writes 1 MB chunks until cancelled, at most 500 of them.
        const Writer endless = [&](const GenerationRequest&, const GenerationContext& context) {
            const auto folder = Utils::outputFolderURL(context.defaults(), context.log()).folder;
            // The file is tied to the run's cancel token.
            platform::OutputFile file(folder / "document_endless.txt", context.cancel());
            // Up to 500 chunks of 1,000,000 bytes with 2 ms pauses, so the close lands mid-write.
            const std::string chunk = makeFillerChunk(1'000'000);
            try {
                for (int count = 0; count < 500; ++count) {
                    file.write(chunk);
                    started = true;
                    std::this_thread::sleep_for(2ms);
                }
            } catch (const platform::Error&) {
                stopped = true;
                // Rethrown so the run ends with the error instead of reaching commit.
                throw;
            }
            // Reached only if all 500 chunks were written.
            return file.commit();
        };
        auto window = std::make_unique<MainWindow>(world_->services(endless));
        window->show();
        window->sidebar().select(FileExtension::txt);
        QTest::mouseClick(window->form().generateButton(), Qt::LeftButton);
        TRY_VERIFY_WHILE_WORKING(started.load());
        // stopped is checked right after close with no waiting, so closing must wait for the
        // writer to end.
        window->close();
        QVERIFY(stopped.load());
        QVERIFY(!window->state().isGenerating());
        window.reset();
        // Processes pending events after the window is destroyed, before checking the output
        // folder.
        QCoreApplication::processEvents();
        QVERIFY(world_->outputFiles().empty());
        // A cancelled run is not a failure.
        for (const auto& line : world_->log().drainLines()) {
            // A cancelled run must not be logged as a failure.
            QVERIFY2(line.find("Generation failed") == std::string::npos, line.c_str());
        }
    }

private:
    // Recreated by init and released by cleanup for every slot.
    std::unique_ptr<testing::UiWorld> world_;
};

}  // namespace stubforge::ui

// Creates the application object and runs every private slot in order; the moc include is needed
// because the Q_OBJECT class is declared in this file.
QTEST_MAIN(stubforge::ui::GenerateTest)
#include "GenerateTest.moc"
