/*
 * Builds a fixed-width editor panel for JSON fields: a table over the state's field rows, with an
 * add button beneath it. Both edits go to the shared MainWindowState rather than to the table
 * model, so the state keeps the typed field count in step with the rows.
 */
#include "stubforge/ui/JSONFieldConfigurationView.h"

#include "stubforge/ui/Icons.h"
#include "stubforge/ui/RowsTableView.h"
#include "stubforge/ui/Texts.h"
#include "stubforge/ui/Widgets.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace stubforge::ui {

// model_ is set up in the initialiser list, so it exists before the body builds table_ over it.
JSONFieldConfigurationView::JSONFieldConfigurationView(MainWindowState& state, QWidget* parent)
    : QWidget(parent),
      state_(&state),
      model_(RowsTableModel::accessTo<JSONFieldTableRow>(state.jsonFields()), qt(texts::kFieldName)) {
    setObjectName("jsonFieldEditor");
    setFixedWidth(470);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    table_ = new RowsTableView(model_, this);
    layout->addWidget(table_, 0, Qt::AlignHCenter);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* addButton = new QPushButton(symbolIcon(Icon::plusCircleFill), qt(texts::kAddField), this);
    addButton->setObjectName("addRowButton");
    buttons->addWidget(addButton);
    layout->addLayout(buttons);

    connect(table_, &RowsTableView::removeRequested, this, [this](const UUID& id) { state_->removeField(id); });
    connect(addButton, &QPushButton::clicked, this, [this] { state_->addField(); });
}

}  // namespace stubforge::ui
