/*
 * A horizontal bar with the form controls for the chosen file kind, plus Generate at its trailing
 * edge. rebuild replaces the whole controls row on each layout change, and refresh enables
 * Generate only when checkForm finds no problem and nothing is generating. Each control writes
 * straight into MainWindowState through its setters. Combo boxes report positions, which optionAt
 * maps back to enum values, so the order of OptionTable entries, allCases and the enum values must
 * all agree. CSV and JSON get their own panels instead of plain fields.
 */
#include "stubforge/ui/GenerationForm.h"

#include "stubforge/form/Dispatch.h"
#include "stubforge/ui/JSONConfigurationView.h"
#include "stubforge/ui/Texts.h"
#include "stubforge/ui/Widgets.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <variant>

namespace stubforge::ui {

namespace {

// The first label's text stands 5 + 12 points in from the pane's edge.
constexpr int kTrailingMargin = 17;

// Entries follow OptionTable order, and the enum's integer value is used as the current index, so
// each value must equal its position in that table.
template <typename Option>
QComboBox* picker(const QString& objectName, int width, Option current, QWidget* parent) {
    auto* box = new QComboBox(parent);
    box->setObjectName(objectName);
    box->setFixedWidth(width);
    takeWheelOnlyWithFocus(*box);
    for (const auto& entry : OptionTable<Option>::cases) {
        box->addItem(qt(entry.rawValue));
    }
    box->setCurrentIndex(static_cast<int>(current));
    return box;
}

// The position comes from the box's activated signal, so it indexes the same list the box was
// filled from.
template <typename Option>
Option optionAt(int position) {
    return allCases<Option>()[static_cast<std::size_t>(position)];
}

}  // namespace

GenerationForm::GenerationForm(MainWindowState& state, TemplateImport templateImport, QWidget* parent)
    : QWidget(parent), state_(&state), templateImport_(std::move(templateImport)) {
    setObjectName("generationForm");
    // This layout holds the controls row at position 0, with the button after it.
    layout_ = new QHBoxLayout(this);
    // Generate keeps its place at the trailing edge for every kind, as far
    // from the window's edge as the first label's text is from the sidebar.
    layout_->setContentsMargins(5, 8, kTrailingMargin, 8);
    layout_->setSpacing(0);
    generateButton_ = new QPushButton(qt(texts::kGenerate), this);
    generateButton_->setObjectName("generateButton");
    generateButton_->setDefault(true);
    connect(generateButton_, &QPushButton::clicked, this, &GenerationForm::generateClicked);
    layout_->addWidget(generateButton_);
    // A layout change rebuilds the row; form and generating changes only refresh the button.
    connect(&state, &MainWindowState::layoutChanged, this, &GenerationForm::rebuild);
    connect(&state, &MainWindowState::formChanged, this, &GenerationForm::refresh);
    connect(&state, &MainWindowState::generatingChanged, this, &GenerationForm::refresh);
    rebuild();
}

// The row widget is the context of every control's connection, so deleting it cuts them all.
void GenerationForm::rebuild() {
    if (rows_ != nullptr) {
        // The change may come from a control inside the old rows.
        rows_->hide();
        rows_->deleteLater();
    }
    rows_ = new QWidget(this);
    auto* row = new QHBoxLayout(rows_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(kFormRowSpacing);
    const FormState& form = state_->form();
    // The lambdas capture this copy of the pointer, not the form itself.
    MainWindowState* state = state_;
    bool panelFillsRow = false;

    // Shared by PDF by size and by the default case.
    auto addSizeField = [&] {
        row->addWidget(formLabel(texts::kFileSizeInMB, rows_));
        auto* field = numberField("fileSizeInput", 85, rows_);
        field->setText(QString::fromStdString(form.fileSizeInput));
        row->addWidget(field);
        connect(field, &QLineEdit::textChanged, rows_,
                [state](const QString& text) { state->setFileSizeInput(text.toStdString()); });
        // Tied to the field, so the connection ends with it; it pushes the stored text back
        // whenever the form changes.
        connect(state_, &MainWindowState::formChanged, field,
                [state, field] { showText(*field, state->form().fileSizeInput); });
    };
    auto addContentSize = [&] {
        row->addWidget(formLabel(texts::kContentSize, rows_));
        auto* box = picker("contentSizePicker", 85, form.selectedContentSize, rows_);
        row->addWidget(box);
        // activated fires only on the user's choice, so setting the index in code never writes
        // state.
        connect(box, &QComboBox::activated, rows_,
                [state](int position) { state->setContentSize(optionAt<ContentSize>(position)); });
    };

    // PDF nests its controls: dummy content with byPages, for example, shows type, mode and page
    // count; dummy by size shows a size field instead; any other content type shows content size.
    switch (form.selectedFileExtension) {
    case FileExtension::pdf: {
        row->addWidget(formLabel(texts::kContentType, rows_));
        auto* type = picker("contentTypePicker", 140, form.selectedContentType, rows_);
        row->addWidget(type);
        connect(type, &QComboBox::activated, rows_,
                [state](int position) { state->setContentType(optionAt<ContentType>(position)); });
        if (form.selectedContentType == ContentType::dummy) {
            row->addWidget(formLabel(texts::kGenerateBy, rows_));
            auto* mode = picker("generateByPicker", 100, form.selectedPDFGenerationMode, rows_);
            row->addWidget(mode);
            connect(mode, &QComboBox::activated, rows_,
                    [state](int position) { state->setPDFGenerationMode(optionAt<PDFGenerationMode>(position)); });
            if (form.selectedPDFGenerationMode == PDFGenerationMode::byPages) {
                row->addWidget(formLabel(texts::kPageCount, rows_));
                auto* field = numberField("pageCountInput", 85, rows_);
                field->setText(QString::fromStdString(form.pageCountInput));
                row->addWidget(field);
                connect(field, &QLineEdit::textChanged, rows_,
                        [state](const QString& text) { state->setPageCountInput(text.toStdString()); });
            } else {
                addSizeField();
            }
        } else {
            addContentSize();
        }
        break;
    }
    case FileExtension::usdz:
        addContentSize();
        break;
    case FileExtension::csv:
        // The panel takes the free room: its failure line shows there.
        csvPanel_ = new CSVConfigurationView(*state_, templateImport_, rows_);
        row->addWidget(csvPanel_, 1);
        panelFillsRow = true;
        break;
    case FileExtension::json:
        jsonPanel_ = new JSONConfigurationView(*state_, rows_);
        row->addWidget(jsonPanel_);
        break;
    // Nothing but the gap and stretch.
    case FileExtension::showAll:
        break;
    default:
        addSizeField();
        break;
    }
    // A stretch pushes Generate to the trailing edge, except when the CSV panel has already taken
    // the free room.
    row->addSpacing(12);
    if (!panelFillsRow) {
        row->addStretch();
    }
    layout_->insertWidget(0, rows_, 1);
    rows_->show();
    // Sets the button for the new kind at once, without waiting for a form change.
    refresh();
}

void GenerationForm::refresh() {
    const FormCheck check = checkForm(state_->form());
    const auto* problem = std::get_if<FormProblem>(&check);
    // The tooltip carries the broken rule's message and is cleared when there is none.
    generateButton_->setEnabled(problem == nullptr && !state_->isGenerating());
    // A grey button says why, on the pointer: the rule the form breaks.
    generateButton_->setToolTip(problem != nullptr ? QString::fromStdString(problem->message) : QString());
}

}  // namespace stubforge::ui
