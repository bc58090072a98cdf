#pragma once

#include "stubforge/ui/SettingsAdapter.h"

#include <QFileDialog>
#include <QString>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <optional>

class QHBoxLayout;
class QLabel;
class QMenu;
class QToolButton;

namespace stubforge::ui {

// Asks the user for a folder; empty when the dialog was cancelled.
using FolderChooser = std::function<QString(QWidget* parent)>;

// The program's chooser: a folder dialog that opens in the folder last
// chosen in it, or in the user's home. `options` reach the dialog (a test
// asks for Qt's own).
FolderChooser folderDialog(QFileDialog::Options options = {});

// The "Export location:" row of the Preferences window: a pop-up with the
// default folder, the custom folder in use and "Other...", and the red line
// under it. The choice goes to "useCustomFolder" and "customFolderPath" (a
// file URL); every choice asks the file list to reload.
class FolderPreferenceView final : public QWidget {
    Q_OBJECT
public:
    FolderPreferenceView(platform::UserDefaults& defaults, FolderChooser chooser, QWidget* parent = nullptr);

    // "Other...": the chooser, then the folder's check; a folder that fails
    // it changes nothing.
    void chooseFolder();
    void resetToDefaultFolder();
    // A saved custom folder must still be a folder the probe file can be
    // written into.
    void validateSavedFolder();

    // The pop-up's entries for the settings of the moment; runs as it opens.
    void rebuildMenu();

    QToolButton& menuButton() const { return *menuButton_; }
    QMenu& menu() const { return *menu_; }
    // Empty when the line shows nothing.
    QString errorMessage() const { return errorMessage_; }

protected:
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void setErrorMessage(const QString& message);
    void refresh();
    // The pop-up's rounded tile, drawn in the colours of the scheme in use.
    void applyMenuLook();

    SettingsAdapter settings_;
    FolderChooser chooser_;
    std::optional<std::filesystem::path> selectedURL_;
    QString errorMessage_;
    QToolButton* menuButton_;
    QHBoxLayout* row_ = nullptr;
    QLabel* exportLabel_ = nullptr;
    // The pop-up's title whole, and the folder in it that a title too long
    // for the row shows shortened in the middle.
    QString title_;
    QString titlePath_;
    void showFittedTitle();
    QMenu* menu_;
    QLabel* errorLine_;
};

}  // namespace stubforge::ui
