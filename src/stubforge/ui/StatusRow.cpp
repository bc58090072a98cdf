#include "stubforge/ui/StatusRow.h"

#include "stubforge/core/Utils.h"
#include "stubforge/ui/Texts.h"
#include "stubforge/ui/Widgets.h"

#include <QHBoxLayout>
#include <QResizeEvent>
#include <QShowEvent>

#include <limits>
#include <QLabel>
#include <QProgressBar>

namespace stubforge::ui {

StatusRow::StatusRow(MainWindowState& state, SettingsAdapter& settings, Utils::FolderProblemLog& folderProblems,
                     QWidget* parent)
    : QWidget(parent), state_(&state), settings_(&settings), folderProblems_(&folderProblems) {
    setObjectName("statusRow");
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 4, 8, 4);
    layout->addStretch();
    progress_ = new QProgressBar(this);
    progress_->setObjectName("progressIndicator");
    progress_->setRange(0, 0);
    progress_->setTextVisible(false);
    progress_->setFixedSize(48, 8);
    layout->addWidget(progress_);
    label_ = new QLabel(this);
    label_->setObjectName("statusText");
    label_->setFont(footnoteFont(label_->font()));
    label_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(label_);
    layout->addStretch();

    // The folder is resolved anew whenever it may have changed under us: a
    // chosen folder that was deleted or locked sends files to the default.
    connect(&state, &MainWindowState::generatingChanged, this, &StatusRow::resolveLocation);
    connect(&state, &MainWindowState::reloadFolderViewChanged, this, &StatusRow::resolveLocation);
    connect(&settings, &SettingsAdapter::useCustomFolderChanged, this, &StatusRow::resolveLocation);
    connect(&settings, &SettingsAdapter::customFolderPathChanged, this, &StatusRow::resolveLocation);
    connect(&settings, &SettingsAdapter::folderViewReloadTriggerChanged, this, &StatusRow::resolveLocation);
    resolveLocation();
}

void StatusRow::showFailure(const QString& message) {
    failure_ = qt(texts::kGenerationFailed) + message;
    refresh();
}

void StatusRow::showProblem(const QString& message) {
    failure_ = message;
    refresh();
}

void StatusRow::clearFailure() {
    failure_.clear();
    refresh();
}

void StatusRow::showTemplateRead(const QString& path) {
    templateRead_ = path;
    refresh();
}

QString StatusRow::text() const { return label_->text(); }

bool StatusRow::showsProgress() const { return !progress_->isHidden(); }

void StatusRow::refresh() {
    progress_->setVisible(state_->isGenerating() || !templateRead_.isEmpty());
    // Colours come from the palette's roles, never from a style sheet, so
    // the text follows the scheme in place.
    if (!templateRead_.isEmpty()) {
        // The news of the moment: an older failure shows again after it.
        fullText_ = qt(texts::kReadingTemplate) + templateRead_ + "\"…";
        path_ = templateRead_;
        label_->setForegroundRole(QPalette::PlaceholderText);
    } else if (!failure_.isEmpty()) {
        fullText_ = failure_;
        path_ = quotedPath(failure_);
        useFailureColour(*label_);
    } else if (!fallbackReason_.isEmpty()) {
        // Files go somewhere the user did not choose: say so, and why.
        fullText_ = location_ + qt(texts::kFallbackReasonSeparator) + fallbackReason_;
        path_ = locationPath_;
        useFailureColour(*label_);
    } else {
        fullText_ = location_.isEmpty() ? qt(texts::kTips) : location_;
        path_ = locationPath_;
        label_->setForegroundRole(QPalette::PlaceholderText);
    }
    showFitted();
}

void StatusRow::showFitted() {
    // A row not on screen has no width of its own yet: it holds the whole
    // text until it is shown.
    const QMargins margins = layout()->contentsMargins();
    int room = isVisible() ? width() - margins.left() - margins.right() : std::numeric_limits<int>::max();
    if (isVisible() && !progress_->isHidden()) {
        room -= progress_->width() + layout()->spacing();
    }
    const QString shown = fittedWithElidedPath(fullText_, path_, label_->fontMetrics(), room);
    label_->setText(shown);
    label_->setToolTip(shown == fullText_ ? QString() : fullText_);
}

void StatusRow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    showFitted();
}

void StatusRow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    showFitted();
}

void StatusRow::resolveLocation() {
    location_.clear();
    locationPath_.clear();
    fallbackReason_.clear();
    if (settings_->useCustomFolder()) {
        // The folder the writers will use: the default one when the custom
        // folder cannot take files.
        const OutputFolder output = Utils::outputFolderURL(settings_->defaults(), *folderProblems_);
        locationPath_ = QString::fromStdString(output.folder.string());
        location_ = qt(texts::kExportLocation) + locationPath_;
        fallbackReason_ = QString::fromStdString(output.fallbackReason.value_or(""));
    }
    refresh();
}

}  // namespace stubforge::ui
