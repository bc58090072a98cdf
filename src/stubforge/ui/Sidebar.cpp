/*
 * Builds a list of file kinds grouped under section headers that cannot be chosen, with each kind
 * row storing its FileExtension as an int in a custom role, and reports the user's pick through
 * selectionChanged. Row icons hold two states, so the selected row draws its icon in the
 * selection's text colour. applySchemeToRows sets those icons and the header colour, and
 * changeEvent runs it again whenever the palette changes. select and selected map between
 * extensions and rows through the same role, and a footer holds a feedback button and the version
 * text.
 */
#include "stubforge/ui/Sidebar.h"

#include "stubforge/ui/Icons.h"
#include "stubforge/ui/Texts.h"
#include "stubforge/ui/Widgets.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <array>
#include <initializer_list>

namespace stubforge::ui {

namespace {

struct Section {
    std::string_view header;
    std::initializer_list<FileExtension> rows;
};

// Sections and their rows appear in this order. The first section holds only showAll, which is
// titled with the all-files text rather than its raw value.
const std::array<Section, 7> kSections = {{
    {"Locations", {FileExtension::showAll}},
    {"Documents",
     {FileExtension::csv, FileExtension::pdf, FileExtension::json, FileExtension::txt, FileExtension::docx,
      FileExtension::pptx, FileExtension::xlsx}},
    {"Pictures", {FileExtension::jpg, FileExtension::png}},
    {"Audios", {FileExtension::mp3, FileExtension::wav}},
    {"Videos", {FileExtension::mp4}},
    {"Archives", {FileExtension::zip, FileExtension::rar}},
    {"3D Models", {FileExtension::usdz}},
}};

// Only kind rows get this role. Headers are told apart by their empty flags, not by this value.
constexpr int kExtensionRole = Qt::UserRole + 1;

// A kind's icon as the desktop draws it, but on the selected row drawn in the
// selection's text colour: a coloured icon can all but vanish on the
// selection's blue.
QIcon rowIcon(Icon icon, const QColor& selectedInk) {
    const QIcon normal = symbolIcon(icon);
    const QIcon selected = drawnIcon(icon, selectedInk);
    QIcon both;
    // Each state gets pixmaps at several sizes so the 16-pixel list icon stays sharp on scaled
    // displays.
    for (const int size : {16, 32, 64}) {
        both.addPixmap(normal.pixmap(size, size), QIcon::Normal);
        both.addPixmap(selected.pixmap(size, size), QIcon::Selected);
    }
    return both;
}

}  // namespace

Sidebar::Sidebar(const QString& versionText, QWidget* parent) : QWidget(parent) {
    setObjectName("sidebar");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    list_ = new QListWidget(this);
    list_->setObjectName("fileKindList");
    list_->setFrameShape(QFrame::NoFrame);
    list_->setIconSize(QSize(16, 16));
    for (const Section& section : kSections) {
        auto* header = new QListWidgetItem(qt(section.header), list_);
        // No flags means a header is neither selectable nor enabled. applySchemeToRows and select
        // both use this exact flag value to skip headers.
        header->setFlags(Qt::NoItemFlags);
        QFont font = footnoteFont(list_->font());
        font.setBold(true);
        header->setFont(font);
        header->setSizeHint(QSize(0, 26));
        for (const FileExtension extension : section.rows) {
            const QString title =
                extension == FileExtension::showAll ? qt(texts::kAllMyFiles) : qt(rawValue(extension));
            auto* item = new QListWidgetItem(title, list_);
            item->setData(kExtensionRole, static_cast<int>(extension));
        }
    }
    layout->addWidget(list_);
    // The first pass happens here; changeEvent only covers palette changes that come later.
    applySchemeToRows();

    auto* footer = new QWidget(this);
    auto* footerLayout = new QHBoxLayout(footer);
    footerLayout->setContentsMargins(4, 4, 4, 4);
    footerLayout->addStretch();
    auto* feedback = new QToolButton(footer);
    feedback->setObjectName("feedbackButton");
    feedback->setIcon(symbolIcon(Icon::envelope));
    feedback->setIconSize(QSize(14, 14));
    footerLayout->addWidget(feedback);
    auto* version = new QLabel(versionText, footer);
    version->setObjectName("versionText");
    version->setFont(footnoteFont(version->font()));
    version->setForegroundRole(QPalette::PlaceholderText);
    footerLayout->addWidget(version);
    footerLayout->addStretch();
    layout->addWidget(footer);

    connect(feedback, &QToolButton::clicked, this, &Sidebar::feedbackRequested);
    connect(list_, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* current) {
        // currentItemChanged can pass null, for example when the list loses its current item, and
        // then nothing is emitted. A call to select that moves the current row also emits
        // selectionChanged through this path.
        if (current != nullptr) {
            emit selectionChanged(static_cast<FileExtension>(current->data(kExtensionRole).toInt()));
        }
    });
}

void Sidebar::applySchemeToRows() {
    // The sidebar's own palette: a new scheme reaches the sidebar before
    // the list inside it.
    const QColor selectedInk = palette().color(QPalette::Active, QPalette::HighlightedText);
    // A section header cannot be chosen, yet it is text to read: the
    // scheme's secondary colour, not the faint one of a disabled row.
    const QColor headerInk = palette().color(QPalette::Active, QPalette::PlaceholderText);
    for (int row = 0; row < list_->count(); ++row) {
        QListWidgetItem* item = list_->item(row);
        // Kind rows get their icon rebuilt for the new selection colour, and headers only get
        // their text colour changed.
        if (item->flags() != Qt::NoItemFlags) {
            item->setIcon(
                rowIcon(iconForFileKind(static_cast<FileExtension>(item->data(kExtensionRole).toInt())), selectedInk));
        } else {
            item->setForeground(headerInk);
        }
    }
}

void Sidebar::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        applySchemeToRows();
    }
}

// The first kind row whose stored int matches becomes current. When no row matches, the current
// row stays as it was.
void Sidebar::select(FileExtension extension) {
    for (int row = 0; row < list_->count(); ++row) {
        QListWidgetItem* item = list_->item(row);
        if (item->flags() != Qt::NoItemFlags && item->data(kExtensionRole).toInt() == static_cast<int>(extension)) {
            list_->setCurrentItem(item);
            return;
        }
    }
}

FileExtension Sidebar::selected() const {
    const QListWidgetItem* item = list_->currentItem();
    // With no current row, pdf is reported. Headers can never be current, so a current item always
    // carries the role.
    return item != nullptr ? static_cast<FileExtension>(item->data(kExtensionRole).toInt()) : FileExtension::pdf;
}

}  // namespace stubforge::ui
