/*
 * Lists the output folder's files for the form's chosen file kind in a table, and opens, reveals
 * or deletes the selected rows. FileTable turns key presses into open and delete requests, which
 * FolderView joins with double-click and the context menu to its actions. loadFiles lists the
 * folder with listFolder, hands the rows to FolderModel and refits the date column, while
 * showErrors fills the error line under the table. Desktop calls go through the injected services,
 * and a refusal comes out as desktopRefused, either at once or later through a callback that first
 * checks the view still exists. Changes in state and settings trigger reloads.
 */
#include "stubforge/ui/FolderView.h"

#include "stubforge/core/Utils.h"
#include "stubforge/ui/Texts.h"
#include "stubforge/ui/Widgets.h"

#include <QAction>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>
#include <system_error>

namespace stubforge::ui {

namespace fs = std::filesystem;

namespace {

// The path goes through std::string, whose bytes fromStdString reads as UTF-8.
QUrl fileUrl(const fs::path& path) { return QUrl::fromLocalFile(QString::fromStdString(path.string())); }

// "Date Created" is at least this wide, and leaves this much room past its
// widest text.
constexpr int kDateColumnWidth = 150;
constexpr int kDateColumnSlack = 8;

}  // namespace

// Keys not handled here go to QTableView, which keeps arrow navigation and selection working.
void FileTable::keyPressEvent(QKeyEvent* event) {
    // Only a bare Space opens; Shift+Space and other combinations still reach the base class.
    if (event->key() == Qt::Key_Space && event->modifiers() == Qt::NoModifier) {
        emit openRequested();
        event->accept();
        return;
    }
    // Unlike Space, delete accepts any modifiers, and Backspace counts as delete as well.
    if (event->matches(QKeySequence::Delete) || event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace) {
        emit deleteRequested();
        event->accept();
        return;
    }
    QTableView::keyPressEvent(event);
}

// The table is built over a FolderModel, the hidden error line is added under it, and the signals
// are wired. The constructor ends with a reload so the first listing shows at once.
FolderView::FolderView(MainWindowState& state, SettingsAdapter& settings, FolderServices services, QWidget* parent)
    : QWidget(parent), state_(&state), settings_(&settings), services_(std::move(services)) {
    setObjectName("folderView");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);

    model_ = new FolderModel(this);
    table_ = new FileTable(this);
    table_->setObjectName("fileTable");
    table_->setModel(model_);
    table_->setFrameShape(QFrame::NoFrame);
    table_->setShowGrid(false);
    table_->setAlternatingRowColors(true);
    table_->setWordWrap(false);
    table_->setIconSize(QSize(16, 16));
    // Whole rows are selected, several at a time, and never edited in place.
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Drag-only with a copy action, so files can be dragged out but nothing can be dropped in.
    table_->setDragEnabled(true);
    table_->setDragDropMode(QAbstractItemView::DragOnly);
    table_->setDefaultDropAction(Qt::CopyAction);
    // The table then emits customContextMenuRequested, which is handled below.
    table_->setContextMenuPolicy(Qt::CustomContextMenu);
    table_->verticalHeader()->hide();
    table_->verticalHeader()->setDefaultSectionSize(24);
    QHeaderView* header = table_->horizontalHeader();
    header->setHighlightSections(false);
    header->setMinimumSectionSize(70);
    header->setSectionResizeMode(FolderModel::nameColumn, QHeaderView::Stretch);
    header->setSectionResizeMode(FolderModel::sizeColumn, QHeaderView::Interactive);
    header->setSectionResizeMode(FolderModel::dateCreatedColumn, QHeaderView::Interactive);
    header->resizeSection(FolderModel::sizeColumn, 90);
    // The model is still empty here, so this width comes only from the locale's widest possible
    // date.
    fitDateColumn();
    layout->addWidget(table_, 1);
    // changeEvent repeats this whenever the palette changes.
    model_->setSecondaryInk(palette().color(QPalette::PlaceholderText));

    errorLine_ = new QLabel(this);
    errorLine_->setObjectName("folderError");
    errorLine_->setFont(footnoteFont(errorLine_->font()));
    useFailureColour(*errorLine_);
    errorLine_->setWordWrap(true);
    errorLine_->setContentsMargins(8, 0, 8, 0);
    errorLine_->hide();
    layout->addWidget(errorLine_);

    connect(table_, &FileTable::openRequested, this, &FolderView::openSelectedFiles);
    connect(table_, &FileTable::deleteRequested, this, &FolderView::deleteSelectedFiles);
    // A double-click on a row opens the whole selection, not only the clicked row; on empty space
    // the index is invalid and nothing opens.
    connect(table_, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
        if (index.isValid()) {
            openSelectedFiles();
        }
    });
    // The menu is destroyed when exec returns; contextMenuAt gives null on blank space or an empty
    // selection, and then nothing shows.
    connect(table_, &QWidget::customContextMenuRequested, this, [this](const QPoint& position) {
        if (const auto menu = contextMenuAt(position)) {
            menu->exec(table_->viewport()->mapToGlobal(position));
        }
    });

    // Only a true value reloads; false is ignored.
    connect(&state, &MainWindowState::reloadFolderViewChanged, this, [this](bool reload) {
        if (reload) {
            this->reload();
        }
    });
    // Other layout changes are skipped: the folder is listed again only when the file kind differs
    // from the kind last loaded.
    connect(&state, &MainWindowState::layoutChanged, this, [this] {
        if (state_->form().selectedFileExtension != loadedKind_) {
            reload();
        }
    });
    connect(&settings, &SettingsAdapter::folderViewReloadTriggerChanged, this, &FolderView::reload);
    connect(&settings, &SettingsAdapter::useCustomFolderChanged, this, &FolderView::reload);
    connect(&settings, &SettingsAdapter::customFolderPathChanged, this, &FolderView::reload);
    reload();
}

FolderView::~FolderView() = default;

// The base class runs first; a font change alters text widths, so the date column is refitted.
void FolderView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        model_->setSecondaryInk(palette().color(QPalette::PlaceholderText));
    }
    if (event->type() == QEvent::FontChange) {
        fitDateColumn();
    }
}

// The column only ever grows, so a width the user dragged wider is kept. For example, with the
// widest text at 140 and a focus margin of 2 (so margin is 3), the width is max(150, 140 + 6 + 8 =
// 154, hint) = 154.
void FolderView::fitDateColumn() {
    // The widest date the list can show in the user's locale, and any it
    // shows now, whole: an English date and time runs past 150 pixels.
    QStringList texts = widestDateTexts(QDateTime::currentDateTime(), folderLocale());
    for (const FileItem& item : model_->items()) {
        texts << item.dateCreated;
    }
    const QFontMetrics metrics(table_->font());
    int widest = 0;
    for (const QString& text : texts) {
        widest = std::max(widest, metrics.horizontalAdvance(text));
    }
    // A cell draws its text inside the focus frame's margin on each side.
    const int margin = table_->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, table_) + 1;
    QHeaderView* header = table_->horizontalHeader();
    const int width = std::max({kDateColumnWidth, widest + 2 * margin + kDateColumnSlack,
                                header->sectionSizeHint(FolderModel::dateCreatedColumn)});
    if (header->sectionSize(FolderModel::dateCreatedColumn) < width) {
        header->resizeSection(FolderModel::dateCreatedColumn, width);
    }
}

// The kind is recorded before listing, so even a failed load stops layoutChanged from retrying the
// same kind.
void FolderView::loadFiles(FileExtension kind) {
    ++reloadCount_;
    loadedKind_ = kind;
    const fs::path folder = Utils::outputFolderURL(settings_->defaults(), *services_.folderProblems).folder;
    auto listing = listFolder(folder, kind, QDateTime::currentDateTime());
    if (auto* problem = std::get_if<std::string>(&listing)) {
        // The rows stay as they were.
        showErrors({qt(texts::kErrorLoadingFiles) + QString::fromStdString(*problem)});
        emit reloaded();
        return;
    }
    // folder_ changes only on success, so the reveal fallback opens the folder whose rows are on
    // show.
    folder_ = folder;
    model_->setItems(std::move(std::get<std::vector<FileItem>>(listing)));
    // Runs after the rows are set, so their own dates count toward the width.
    fitDateColumn();
    // A successful load clears the errors left by an earlier failure.
    showErrors({});
    emit reloaded();
}

// Selected rows are gathered and then put back in model order by matching URLs; if rows 3 and then
// 1 were picked, the result is row 1, then row 3.
std::vector<FileItem> FolderView::selectedItems() const {
    std::vector<FileItem> items;
    for (const QModelIndex& index : table_->selectionModel()->selectedRows()) {
        items.push_back(model_->items()[static_cast<std::size_t>(index.row())]);
    }
    // In list order, whatever order the rows were picked in.
    std::vector<FileItem> ordered;
    for (const FileItem& item : model_->items()) {
        for (const FileItem& selected : items) {
            if (selected.url == item.url) {
                ordered.push_back(item);
                break;
            }
        }
    }
    return ordered;
}

// The callback reports a refusal that arrives after openUrl has returned; through the QPointer it
// does nothing once the view is gone.
OpenFailed FolderView::refusedLater(const QString& message) {
    return [view = QPointer<FolderView>(this), message] {
        if (view != nullptr) {
            emit view->desktopRefused(message);
        }
    };
}

// openUrl returning false means an immediate refusal. actionSucceeded fires only when something
// was selected and nothing was refused at once, so a later refusal can still follow it.
void FolderView::openSelectedFiles() {
    const std::vector<FileItem> items = selectedItems();
    bool refused = false;
    for (const FileItem& item : items) {
        const QString message = qt(texts::kNoProgramOpensFile) + QString::fromStdString(item.url.string()) + "\".";
        if (!services_.openUrl(fileUrl(item.url), refusedLater(message))) {
            refused = true;
            emit desktopRefused(message);
        }
    }
    if (!items.empty() && !refused) {
        emit actionSucceeded();
    }
}

// The items are those selected when the menu was built. If revealFiles fails, the folder itself is
// opened instead.
void FolderView::revealInFinder(const std::vector<FileItem>& items) {
    if (items.empty()) {
        return;
    }
    QList<QUrl> urls;
    for (const FileItem& item : items) {
        urls << fileUrl(item.url);
    }
    if (!services_.revealFiles(urls)) {
        // No file manager answers the call: the folder itself still opens.
        const QString message = qt(texts::kNoProgramShowsFolder) + QString::fromStdString(folder_.string()) + "\".";
        if (!services_.openUrl(fileUrl(folder_), refusedLater(message))) {
            emit desktopRefused(message);
            return;
        }
    }
    // Reached when either the reveal or the folder fallback was accepted.
    emit actionSucceeded();
}

// The selection is copied into the action's lambda now, so later selection changes do not alter
// what gets revealed.
std::unique_ptr<QMenu> FolderView::contextMenuAt(const QPoint& position) {
    if (!table_->indexAt(position).isValid() || !table_->selectionModel()->hasSelection()) {
        return nullptr;
    }
    auto menu = std::make_unique<QMenu>(this);
    QAction* reveal = menu->addAction(qt(texts::kShowInFileManager));
    reveal->setObjectName("revealInFileManager");
    const std::vector<FileItem> items = selectedItems();
    connect(reveal, &QAction::triggered, this, [this, items] { revealInFinder(items); });
    return menu;
}

// Targets are removed in list order, and the view reloads only once every removal has succeeded.
void FolderView::deleteSelectedFiles() {
    const std::vector<FileItem> targets = selectedItems();
    for (const FileItem& target : targets) {
        // Gone at once, not to the trash. A sub-folder goes with all it
        // holds; a link goes as a link, and what it points to stays.
        std::error_code error;
        // symlink_status counts a broken link as existing, so the link itself is removed.
        if (!fs::exists(fs::symlink_status(target.url, error))) {
            // An error from the status lookup is kept; otherwise the file was already gone, which
            // is reported as no such file.
            error = error ? error : std::make_error_code(std::errc::no_such_file_or_directory);
        } else {
            fs::remove_all(target.url, error);
        }
        if (error) {
            // The targets after it are left, and so are the rows of those
            // already gone, until the next reload.
            showErrors({qt(texts::kFailedToDeleteFile) + target.name + ": " + QString::fromStdString(error.message())});
            return;
        }
    }
    reload();
    // An empty selection reloads but reports no success.
    if (!targets.empty()) {
        emit actionSucceeded();
    }
}

// The raw messages are kept for errorMessage, and each is shown with the prefix on its own line;
// an empty list hides the line.
void FolderView::showErrors(QStringList messages) {
    errors_ = std::move(messages);
    QStringList lines;
    for (const QString& message : errors_) {
        lines << qt(texts::kErrorPrefix) + message;
    }
    errorLine_->setText(lines.join('\n'));
    errorLine_->setVisible(!errors_.isEmpty());
}

// Returns the messages without the shown prefix.
QString FolderView::errorMessage() const { return errors_.join('\n'); }

// Asks the freedesktop FileManager1 interface on the session bus to show the items. It returns
// false without a session bus, and on an error reply or timeout.
bool showItemsInFileManager(const QList<QUrl>& urls) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return false;
    }
    QStringList uris;
    for (const QUrl& url : urls) {
        // toEncoded gives the percent-encoded URIs that ShowItems takes.
        uris << QString::fromUtf8(url.toEncoded());
    }
    QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                                       "org.freedesktop.FileManager1", "ShowItems");
    // The second argument is the startup id, left empty.
    call << uris << QString();
    // A file manager that is slow to start still answers well within this.
    constexpr int kTimeoutMilliseconds = 5000;
    // The call blocks the caller's thread until the reply comes or the timeout ends.
    const QDBusMessage reply = bus.call(call, QDBus::Block, kTimeoutMilliseconds);
    return reply.type() == QDBusMessage::ReplyMessage;
}

}  // namespace stubforge::ui
