/*
 * Builds the column editor: a table of the state's CSV columns, an import button with a help icon,
 * an add button and a failure line below. Removing a row and adding a column go straight to
 * `MainWindowState`. The import button only re-emits `importRequested`, so whoever owns the view
 * picks and reads the file and then reports back through `showImportFailure`. `templateFileDialog`
 * makes the file chooser that such an owner can call.
 */
#include "stubforge/ui/CSVColumnConfigurationView.h"

#include "stubforge/ui/Icons.h"
#include "stubforge/ui/RowsTableView.h"
#include "stubforge/ui/Texts.h"
#include "stubforge/ui/Widgets.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

namespace stubforge::ui {

TemplateChooser templateFileDialog(QFileDialog::Options options) {
    // Shared by every copy of the returned chooser, so each call opens where the last accepted
    // choice was. It is empty until a file has been chosen.
    auto lastFolder = std::make_shared<QString>();
    return [options, lastFolder](QWidget* parent) {
        const QString chosen =
            QFileDialog::getOpenFileName(parent, qt(texts::kImportCSVTemplate), dialogStartFolder(*lastFolder),
                                         qt(texts::kCSVFileFilter), nullptr, options);
        // A cancelled dialog returns an empty string and keeps the remembered folder as it was.
        if (!chosen.isEmpty()) {
            *lastFolder = QFileInfo(chosen).absolutePath();
        }
        return chosen;
    };
}

CSVColumnConfigurationView::CSVColumnConfigurationView(MainWindowState& state, QWidget* parent)
    : QWidget(parent),
      state_(&state),
      model_(RowsTableModel::accessTo<CSVColumnTableRow>(state.csvColumns()), qt(texts::kColumnName)) {
    setObjectName("csvColumnEditor");
    setFixedWidth(470);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    table_ = new RowsTableView(model_, this);
    layout->addWidget(table_, 0, Qt::AlignHCenter);

    auto* buttons = new QHBoxLayout;
    auto* importButton = new QPushButton(qt(texts::kImportCSVTemplate), this);
    importButton->setObjectName("importTemplateButton");
    buttons->addWidget(importButton);
    // The help is a tooltip: it shows while the pointer rests on the icon
    // and goes when it leaves, so it can never be left showing the wrong way.
    auto* help = new QLabel(this);
    help->setObjectName("importHelp");
    help->setPixmap(symbolIcon(Icon::infoCircle).pixmap(16, 16));
    help->setToolTip(qt(texts::kImportHelp));
    buttons->addWidget(help);
    buttons->addStretch();
    auto* addButton = new QPushButton(symbolIcon(Icon::plusCircleFill), qt(texts::kAddColumn), this);
    addButton->setObjectName("addRowButton");
    buttons->addWidget(addButton);
    layout->addLayout(buttons);

    failureLabel_ = failureLabel("importFailure", this);
    layout->addWidget(failureLabel_);

    connect(table_, &RowsTableView::removeRequested, this, [this](const UUID& id) { state_->removeColumn(id); });
    connect(addButton, &QPushButton::clicked, this, [this] { state_->addColumn(); });
    // Signal to signal: this view reads no file itself.
    connect(importButton, &QPushButton::clicked, this, &CSVColumnConfigurationView::importRequested);
}

// `text` is the line shown and `wholeText` its tooltip. An empty `text` hides the line.
void CSVColumnConfigurationView::showImportFailure(const QString& text, const QString& wholeText) {
    failureLabel_->setText(text);
    failureLabel_->setToolTip(wholeText);
    failureLabel_->setVisible(!text.isEmpty());
}

}  // namespace stubforge::ui
