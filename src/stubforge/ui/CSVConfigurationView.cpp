#include "stubforge/ui/CSVConfigurationView.h"

#include "stubforge/core/CSVUtils.h"
#include "stubforge/ui/Popover.h"
#include "stubforge/ui/Texts.h"
#include "stubforge/ui/Widgets.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace stubforge::ui {

namespace {

// About how much of a template's path a failure line shows.
constexpr int kElidedPathCharacters = 24;

}  // namespace

CSVConfigurationView::CSVConfigurationView(MainWindowState& state, TemplateImport templateImport, QWidget* parent)
    : QWidget(parent), state_(&state), templateImport_(std::move(templateImport)) {
    layout_ = new QHBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(kFormRowSpacing);
    layout_->addWidget(formLabel(texts::kCriteria, this));
    criteria_ = new QComboBox(this);
    criteria_->setObjectName("csvCriteriaPicker");
    criteria_->setFixedWidth(125);
    takeWheelOnlyWithFocus(*criteria_);
    for (const auto& entry : OptionTable<CSVCriteria>::cases) {
        criteria_->addItem(qt(entry.rawValue));
    }
    layout_->addWidget(criteria_);
    connect(criteria_, &QComboBox::activated, this, [this](int position) {
        state_->setCSVCriteria(allCases<CSVCriteria>()[static_cast<std::size_t>(position)]);
    });
    connect(&state, &MainWindowState::formChanged, this, &CSVConfigurationView::refresh);
    connect(&state, &MainWindowState::generatingChanged, this, &CSVConfigurationView::refresh);
    shown_ = state.form().selectedCSVCriteria;
    rebuild();
    failureLabel_ = failureLabel("templateImportFailure", this);
    layout_->addWidget(failureLabel_, 1);
    // Holds the controls together at the leading edge while no failure shows.
    layout_->addStretch();
}

void CSVConfigurationView::rebuild() {
    if (popover_ != nullptr) {
        popover_->close();
    }
    delete variable_;
    sizeField_ = nullptr;
    countField_ = nullptr;
    moreButton_ = nullptr;
    variable_ = new QWidget(this);
    auto* row = new QHBoxLayout(variable_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(kFormRowSpacing);
    shown_ = state_->form().selectedCSVCriteria;
    if (shown_ == CSVCriteria::bySize) {
        row->addWidget(formLabel(texts::kFileSizeInMB, variable_));
        sizeField_ = numberField("fileSizeInput", 85, variable_);
        row->addWidget(sizeField_);
        connect(sizeField_, &QLineEdit::textChanged, this,
                [this](const QString& text) { state_->setFileSizeInput(text.toStdString()); });
    } else {
        row->addWidget(formLabel(texts::kNumberOfColumns, variable_));
        countField_ = numberField("columnCount", 70, variable_);
        row->addWidget(countField_);
        moreButton_ = new QPushButton(qt(texts::kMore), variable_);
        moreButton_->setObjectName("moreButton");
        row->addSpacing(12);
        row->addWidget(moreButton_);
        connect(countField_, &QLineEdit::textChanged, this,
                [this](const QString& text) { state_->setColumnCount(text.toStdString()); });
        connect(moreButton_, &QPushButton::clicked, this, &CSVConfigurationView::toggleEditor);
    }
    layout_->addWidget(variable_);
    variable_->show();
    refresh();
}

void CSVConfigurationView::refresh() {
    const FormState& form = state_->form();
    if (form.selectedCSVCriteria != shown_) {
        rebuild();
        return;
    }
    criteria_->setCurrentIndex(static_cast<int>(form.selectedCSVCriteria));
    if (sizeField_ != nullptr) {
        showText(*sizeField_, form.fileSizeInput);
    }
    if (countField_ != nullptr) {
        showText(*countField_, form.columnCount);
        countField_->setEnabled(!state_->isGenerating());
        const auto count = parseInteger(form.columnCount);
        moreButton_->setEnabled(!state_->isGenerating() && count && *count >= 1 && *count <= MAX_COLUMN_COUNT);
    }
}

void CSVConfigurationView::toggleEditor() {
    if (popover_ != nullptr && popover_->isVisible()) {
        popover_->close();
        return;
    }
    openEditor();
}

void CSVConfigurationView::openEditor() {
    if (moreButton_ == nullptr || !moreButton_->isEnabled()) {
        return;
    }
    auto* popover = new Popover(moreButton_);
    // Owned by the panel, not the button: past the count Generate takes
    // "More..." goes grey, and the editor, whose add button is never
    // disabled, would go grey with it.
    popover->setParent(this, popover->windowFlags());
    popover->setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(popover);
    layout->setContentsMargins(10, 10, 10, 10);
    editor_ = new CSVColumnConfigurationView(*state_, popover);
    // Queued: the file dialog runs once the click is over, so the popover
    // closing under it deletes nothing still in use.
    connect(editor_, &CSVColumnConfigurationView::importRequested, this, &CSVConfigurationView::importTemplate,
            Qt::QueuedConnection);
    layout->addWidget(editor_);
    popover_ = popover;
    popover->present();
}

CSVColumnConfigurationView* CSVConfigurationView::editor() const { return editor_; }

void CSVConfigurationView::importTemplate() {
    const QString path = templateImport_.choose ? templateImport_.choose(window()) : QString();
    if (path.isEmpty() || templateImport_.reader == nullptr) {
        return;
    }
    // The reason a file before it was refused is old news now.
    showImportFailure(path, QString());
    // The whole file is read, which for a large one takes a while: off the
    // window's thread, and applied when it ends. A panel rebuilt meanwhile
    // (another kind chosen) still gets its columns, only not the line.
    QPointer<CSVConfigurationView> panel(this);
    MainWindowState* state = state_;
    platform::LogSink* log = templateImport_.log;
    // Every name comes in, up to the most the import takes; past the count
    // that Generate takes, "More..." and Generate go grey.
    templateImport_.reader->start(path, static_cast<std::size_t>(kMaxTemplateColumns),
                                  [panel, state, log, path](TemplateReading reading) {
                                      QStringList lines;
                                      for (const platform::LogEntry& entry : reading.log) {
                                          lines << QString::fromStdString(entry.line);
                                          if (log != nullptr) {
                                              log->write(entry);
                                          }
                                      }
                                      if (reading.names) {
                                          state->replaceColumns(*reading.names);
                                      }
                                      if (panel != nullptr) {
                                          panel->showImportFailure(path, reading.names ? QString() : lines.join('\n'));
                                      }
                                  });
}

void CSVConfigurationView::showImportFailure(const QString& path, const QString& failure) {
    // The dialog may have closed the editor's popover: the panel's own
    // line keeps the reason in view, and the open editor shows it too.
    // A deep path would fill the line and push the reason out of the row:
    // the line shows it shortened, the tooltip the whole message.
    const QFontMetrics metrics = failureLabel_->fontMetrics();
    QString rest = failure;
    rest.remove(path);
    const QString shown = fittedWithElidedPath(
        failure, path, metrics, metrics.horizontalAdvance(rest) + metrics.averageCharWidth() * kElidedPathCharacters);
    failureLabel_->setText(shown);
    failureLabel_->setToolTip(failure);
    failureLabel_->setVisible(!failure.isEmpty());
    if (editor_ != nullptr) {
        editor_->showImportFailure(shown, failure);
    }
}

}  // namespace stubforge::ui
