#pragma once

#include "stubforge/core/Options.h"

#include "platform/UserLocale.h"

#include <QAbstractTableModel>
#include <QColor>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace stubforge::ui {

// One file or sub-folder of the output folder, its attributes read once.
struct FileItem {
    std::filesystem::path url;
    bool folder = false;
    QString name;
    QString size;
    QString dateModified;
    QString dateCreated;
    // Nothing for a file of no known kind and for a folder.
    std::optional<FileExtension> type;
    // The sort key: the birth time where the file system keeps one, else
    // the modification time.
    QDateTime created;
};

// Builds the row of a file; unreadable attributes give 0 bytes and `now`.
FileItem makeFileItem(const std::filesystem::path& url, const QDateTime& now);

// "Today at 14:05", "Yesterday at 09:30", else the medium date and the short
// time of `locale`: "Dec 8, 2026 at 2:07 PM", "08.12.2026, 14:07" under de_DE.
QString relativeDateText(const QDateTime& date, const QDateTime& now, const platform::UserLocale& locale);

// The locale the browser writes dates and sizes in: the user's, read once.
const platform::UserLocale& folderLocale();

// A file size in decimal units, in the figures of `locale`'s numbers:
// "Zero KB", "532 bytes", "12 KB", "2.5 MB" in English; elsewhere with the
// locale's decimal separator, digits and unit names ("2,5 MB", "1 Byte" and
// "532 Byte" under de_DE), a count of bytes in the form the locale's plural
// rules give it ("1 பைட்", "2 பைட்கள்" under ta_IN).
QString byteCountText(std::uintmax_t bytes, const platform::UserLocale& locale = platform::UserLocale());

// The widest texts a file's date can show in `locale` as relativeDateText
// gives them around `now`: each month's name, hours and minutes of two
// digits, morning and evening.
QStringList widestDateTexts(const QDateTime& now, const platform::UserLocale& locale);

// The folder's visible regular files of `kind`, or all its visible files and
// sub-folders for showAll, newest first; a file kind matches on the exact
// extension. The error text
// when the folder cannot be listed.
std::variant<std::vector<FileItem>, std::string> listFolder(const std::filesystem::path& folder, FileExtension kind,
                                                            const QDateTime& now);

// The browser's rows: name with the kind's icon, size, date created. Rows
// drag out as file URLs.
class FolderModel final : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { nameColumn, sizeColumn, dateCreatedColumn, kColumnCount };

    using QAbstractTableModel::QAbstractTableModel;

    const std::vector<FileItem>& items() const { return items_; }
    void setItems(std::vector<FileItem> items);
    // The colour of the size and date columns: the scheme's secondary text,
    // which the view hands over as the scheme changes.
    void setSecondaryInk(const QColor& ink);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    Qt::DropActions supportedDragActions() const override;

private:
    std::vector<FileItem> items_;
    QColor secondaryInk_;
};

}  // namespace stubforge::ui
