#pragma once

#include "stubforge/ui/MainWindowState.h"
#include "stubforge/ui/SettingsAdapter.h"

#include "stubforge/core/Utils.h"

#include <QWidget>

class QLabel;
class QProgressBar;

namespace stubforge::ui {

// Under the file list: a busy indicator while a generation runs or a
// template is read, then the template being read, or the last failure in
// red, or the export location, or the usage tips.
class StatusRow final : public QWidget {
    Q_OBJECT
public:
    StatusRow(MainWindowState& state, SettingsAdapter& settings, Utils::FolderProblemLog& folderProblems,
              QWidget* parent = nullptr);

    void showFailure(const QString& message);
    // A failure of something other than a generation, in its own words.
    void showProblem(const QString& message);
    void clearFailure();
    // The template the import is reading; empty once no read is under way.
    void showTemplateRead(const QString& path);

    // Names the folder the writers use now; the window calls it whenever
    // the file list reloads, so the row says what the list shows.
    void resolveLocation();

    // The text as shown (a long path shortened in the middle) and whole.
    QString text() const;
    QString fullText() const { return fullText_; }
    bool showsFailure() const { return !failure_.isEmpty(); }
    bool showsProgress() const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    // Shows `fullText_` as it fits the row: its path shortened in the
    // middle, the whole text in the tooltip.
    void showFitted();

    MainWindowState* state_;
    SettingsAdapter* settings_;
    Utils::FolderProblemLog* folderProblems_;
    // "Export location: …" while a custom folder is chosen, else empty;
    // resolved when a folder setting changes or the list reloads, not at
    // every refresh.
    QString location_;
    // The folder `location_` names.
    QString locationPath_;
    // Why the writers took the default folder instead of the chosen one.
    QString fallbackReason_;
    QProgressBar* progress_;
    QLabel* label_;
    QString failure_;
    QString templateRead_;
    QString fullText_;
    // The part of `fullText_` that may be shortened.
    QString path_;
};

}  // namespace stubforge::ui
