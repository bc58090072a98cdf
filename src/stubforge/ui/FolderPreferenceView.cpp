#include "stubforge/ui/FolderPreferenceView.h"

#include "stubforge/core/Utils.h"
#include "stubforge/ui/Icons.h"
#include "stubforge/ui/Texts.h"
#include "stubforge/ui/Widgets.h"

#include "platform/Paths.h"

#include <QAction>
#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QResizeEvent>
#include <QStyle>
#include <QMenu>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <memory>

#include <algorithm>
#include <system_error>

namespace stubforge::ui {

namespace fs = std::filesystem;

namespace {

// The default entry's text: the folder the writers use when no custom folder
// is chosen, written from "~" when it lies in the home folder.
QString defaultFolderShown() {
    const fs::path folder = Utils::defaultOutputFolder();
    const fs::path home = platform::paths::home();
    std::string shown = folder.string();
    if (!home.empty()) {
        const fs::path relative = folder.lexically_relative(home);
        if (!relative.empty() && *relative.begin() != "..") {
            shown = (fs::path("~") / relative).string();
        }
    }
    return QString::fromStdString(shown);
}

QString defaultFolderEntry() {
    return qt(texts::kDefaultFolderEntryPrefix) + defaultFolderShown() + qt(texts::kDefaultFolderEntrySuffix);
}

// The widest a folder's entry in the pop-up gets: a deep folder shows its
// start and its end, and the entry's tooltip holds it whole.
constexpr int kMenuEntryTextWidth = 480;

void showFolderEntry(QAction& entry, const QString& text, const QString& path, const QFontMetrics& metrics) {
    entry.setText(fittedWithElidedPath(text, path, metrics, kMenuEntryTextWidth));
    entry.setToolTip(path);
}

}  // namespace

FolderChooser folderDialog(QFileDialog::Options options) {
    auto lastFolder = std::make_shared<QString>();
    return [options, lastFolder](QWidget* parent) {
        const QString chosen = QFileDialog::getExistingDirectory(parent, QString(), dialogStartFolder(*lastFolder),
                                                                 options | QFileDialog::ShowDirsOnly);
        if (!chosen.isEmpty()) {
            *lastFolder = chosen;
        }
        return chosen;
    };
}

FolderPreferenceView::FolderPreferenceView(platform::UserDefaults& defaults, FolderChooser chooser, QWidget* parent)
    : QWidget(parent), settings_(defaults), chooser_(std::move(chooser)) {
    setObjectName("folderPreference");
    auto* layout = new QVBoxLayout(this);
    // The window around it brings the padding.
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(15);
    auto* row = new QHBoxLayout;
    row_ = row;
    exportLabel_ = new QLabel(qt(texts::kExportLocationLabel), this);
    row->addWidget(exportLabel_);
    menuButton_ = new QToolButton(this);
    menuButton_->setObjectName("exportLocationMenu");
    menuButton_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    menuButton_->setPopupMode(QToolButton::InstantPopup);
    menuButton_->setIcon(symbolIcon(Icon::folderFill));
    menuButton_->setIconSize(QSize(16, 16));
    // Takes the row's room; a title longer than that is cut by the style,
    // and the tooltip holds it whole.
    menuButton_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    menuButton_->setMinimumWidth(80);
    applyMenuLook();
    menu_ = new QMenu(menuButton_);
    menu_->setToolTipsVisible(true);
    menuButton_->setMenu(menu_);
    row->addWidget(menuButton_);
    row->addStretch();
    layout->addLayout(row);
    errorLine_ = new QLabel(this);
    errorLine_->setObjectName("preferenceError");
    errorLine_->setFont(footnoteFont(errorLine_->font()));
    useFailureColour(*errorLine_);
    errorLine_->setWordWrap(true);
    errorLine_->hide();
    layout->addWidget(errorLine_);
    layout->addStretch();

    // Built as it opens: an entry's action may change the settings, and the
    // menu must not be rebuilt under the action that is running.
    connect(menu_, &QMenu::aboutToShow, this, &FolderPreferenceView::rebuildMenu);
    connect(&settings_, &SettingsAdapter::useCustomFolderChanged, this, &FolderPreferenceView::refresh);
    connect(&settings_, &SettingsAdapter::customFolderPathChanged, this, &FolderPreferenceView::refresh);
    if (!settings_.customFolderPath().isEmpty()) {
        validateSavedFolder();
    }
    refresh();
    rebuildMenu();
}

void FolderPreferenceView::applyMenuLook() {
    // A style sheet fixes the colours it was polished with: the sheet names
    // the scheme's text colour and is set anew whenever the scheme changes,
    // so the title and the arrow never keep the colours of the last one.
    menuButton_->setStyleSheet(
        QString("QToolButton { color: %1; border: 1px solid rgba(128, 128, 128, 51); border-radius: 8px;"
                " background: rgba(128, 128, 128, 13); padding: 8px 20px 8px 8px; }"
                "QToolButton::menu-indicator { subcontrol-position: right center; right: 8px; }")
            .arg(palette().color(QPalette::ButtonText).name()));
}

void FolderPreferenceView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        applyMenuLook();
    }
    // The label and the title take another width in another font or style.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        showFittedTitle();
    }
}

void FolderPreferenceView::refresh() {
    const bool custom = settings_.useCustomFolder() && !settings_.customFolderPath().isEmpty();
    QString title = defaultFolderEntry();
    QString fullPath = qt(texts::kCustomFolder);
    if (custom) {
        title = qt(texts::kCustomFolder);
        if (selectedURL_) {
            title = QString::fromStdString(selectedURL_->filename().string());
            fullPath = QString::fromStdString(selectedURL_->string());
        }
    }
    title_ = title;
    titlePath_ = custom ? title : defaultFolderShown();
    menuButton_->setToolTip(custom ? fullPath : title.trimmed());
    showFittedTitle();
}

void FolderPreferenceView::showFittedTitle() {
    // The button's room is what the row leaves beside the label. What the
    // button takes beside its title (the tile's padding and border, the
    // icon, the arrow) is the style's and grows with the font, so it is
    // measured on the button, and a title the button would still want more
    // room for is shortened by what it is over: a deep folder shows its
    // start and its end, and the tooltip holds it whole.
    const QMargins margins = row_->contentsMargins();
    int spacing = row_->spacing();
    if (spacing < 0) {
        spacing = style()->combinedLayoutSpacing(QSizePolicy::Label, QSizePolicy::ToolButton, Qt::Horizontal);
    }
    const int room = width() - margins.left() - margins.right() - exportLabel_->sizeHint().width() - spacing;
    const QFontMetrics metrics = menuButton_->fontMetrics();
    menuButton_->setText(title_);
    int textRoom = room - (menuButton_->sizeHint().width() - metrics.horizontalAdvance(title_));
    // Ends at the title at its shortest, even in a row narrower still.
    QString previous;
    for (;;) {
        const QString shown = fittedWithElidedPath(title_, titlePath_, metrics, textRoom);
        menuButton_->setText(shown);
        const int over = menuButton_->sizeHint().width() - room;
        if (over <= 0 || shown == previous) {
            break;
        }
        previous = shown;
        textRoom -= over;
    }
    // The button takes the new title's width now, not at the next pass of
    // the event loop, so whoever looks at the row after a choice sees it
    // laid out for the title it shows.
    layout()->activate();
}

void FolderPreferenceView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    showFittedTitle();
}

void FolderPreferenceView::rebuildMenu() {
    const bool custom = settings_.useCustomFolder() && !settings_.customFolderPath().isEmpty();
    const QString fullPath = selectedURL_ ? QString::fromStdString(selectedURL_->string()) : qt(texts::kCustomFolder);
    menu_->clear();
    QAction* defaultEntry = menu_->addAction(QString());
    showFolderEntry(*defaultEntry, defaultFolderEntry(), defaultFolderShown(), menu_->fontMetrics());
    defaultEntry->setObjectName("defaultFolderEntry");
    defaultEntry->setCheckable(true);
    defaultEntry->setChecked(!settings_.useCustomFolder());
    if (settings_.useCustomFolder()) {
        defaultEntry->setIcon(symbolIcon(Icon::folder));
    }
    connect(defaultEntry, &QAction::triggered, this, &FolderPreferenceView::resetToDefaultFolder);
    if (custom) {
        // Shows the folder in use; choosing it changes nothing.
        QAction* customEntry = menu_->addAction(QString());
        showFolderEntry(*customEntry, fullPath, fullPath, menu_->fontMetrics());
        customEntry->setObjectName("customFolderEntry");
        customEntry->setCheckable(true);
        customEntry->setChecked(true);
        connect(customEntry, &QAction::triggered, customEntry, [customEntry] { customEntry->setChecked(true); });
    }
    menu_->addSeparator();
    QAction* other = menu_->addAction(qt(texts::kOther));
    other->setObjectName("otherFolderEntry");
    connect(other, &QAction::triggered, this, [this] {
        chooseFolder();
        // Also after a cancel: the list may have gone stale while the dialog
        // was open.
        settings_.flipFolderViewReloadTrigger();
    });
}

void FolderPreferenceView::chooseFolder() {
    const QString chosen = chooser_ ? chooser_(this) : QString();
    if (chosen.isEmpty()) {
        return;
    }
    const fs::path folder = chosen.toStdString();
    if (const auto problem = Utils::folderProblem(folder)) {
        setErrorMessage(qt(texts::kCannotUseFolder) + QString::fromStdString(*problem));
        return;
    }
    selectedURL_ = folder;
    settings_.setCustomFolderPath(QString::fromUtf8(QUrl::fromLocalFile(chosen).toEncoded()));
    settings_.setUseCustomFolder(true);
    setErrorMessage(QString());
    refresh();
}

void FolderPreferenceView::resetToDefaultFolder() {
    settings_.setUseCustomFolder(false);
    settings_.setCustomFolderPath(QString());
    settings_.defaults().removeObject(kFolderBookmarkDataKey);
    // The old folder's trouble is no longer the folder in use.
    setErrorMessage(QString());
    settings_.flipFolderViewReloadTrigger();
    refresh();
}

void FolderPreferenceView::validateSavedFolder() {
    const auto folder = Utils::folderFromSetting(settings_.customFolderPath().toStdString());
    if (!folder) {
        return;
    }
    selectedURL_ = folder;
    std::error_code error;
    if (!fs::is_directory(*folder, error)) {
        setErrorMessage(qt(texts::kFolderAccessExpired));
        return;
    }
    if (const auto problem = Utils::folderProblem(*folder)) {
        setErrorMessage(qt(texts::kCannotWriteSavedFolder) + QString::fromStdString(*problem));
    }
}

void FolderPreferenceView::setErrorMessage(const QString& message) {
    errorMessage_ = message;
    errorLine_->setText(message);
    errorLine_->setVisible(!message.isEmpty());
}

}  // namespace stubforge::ui
