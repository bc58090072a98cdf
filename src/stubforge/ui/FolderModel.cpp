/*
 * Lists a folder's entries as `FileItem`s and serves them to views as a flat three-column table
 * model (name, size, date created), draggable as file URLs. `listFolder` reads each entry's
 * attributes once with `statx`, filters by hidden name, extension and entry type, and sorts the
 * items newest-created first. `setItems` then swaps them in with a full model reset. The size and
 * date texts come from `byteCountText` and `relativeDateText`, both in the user's locale from
 * `folderLocale`. `setSecondaryInk` recolours every column except the name.
 */
#include "stubforge/ui/FolderModel.h"

#include "stubforge/ui/Icons.h"
#include "stubforge/ui/Texts.h"
#include "stubforge/ui/Widgets.h"

#include "platform/Format.h"

#include <QColor>
#include <QLocale>
#include <QMimeData>
#include <QUrl>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <system_error>

namespace stubforge::ui {

namespace fs = std::filesystem;

namespace {

// Shown for a file of no known kind.

QDateTime fromTimestamp(const statx_timestamp& stamp) {
    // Seconds to milliseconds, nanoseconds cut down to whole milliseconds: tv_sec 2 with tv_nsec
    // 999999999 gives 2999.
    return QDateTime::fromMSecsSinceEpoch(stamp.tv_sec * 1000 + stamp.tv_nsec / 1000000);
}

// Lowercased before lookup, so "Report.PDF" gives the pdf kind. No extension, an unknown one, or
// the show-all filter value gives no kind.
std::optional<FileExtension> kindOf(const fs::path& url) {
    std::string extension = url.extension().string();
    if (extension.empty()) {
        return std::nullopt;
    }
    // Drops the leading dot that `extension()` keeps.
    extension.erase(0, 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const auto kind = fromRawValue<FileExtension>(extension);
    if (!kind || *kind == FileExtension::showAll) {
        return std::nullopt;
    }
    return kind;
}

// All defaults mean "unreadable": neither regular nor folder, so `listFolder` drops the entry.
struct FileAttributes {
    bool regular = false;
    bool folder = false;
    std::uintmax_t size = 0;
    std::optional<QDateTime> modified;
    std::optional<QDateTime> born;
};

// One statx call per file: the listing, the row and the sort all use it.
// Symbolic links are not followed, so a link never lists as a file.
FileAttributes readAttributes(const fs::path& url) {
    FileAttributes attributes;
    struct statx status {};
    if (::statx(AT_FDCWD, url.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &status) != 0) {
        return attributes;
    }
    attributes.regular = S_ISREG(status.stx_mode);
    attributes.folder = S_ISDIR(status.stx_mode);
    // `statx` fills only the fields set in `stx_mask`. A birth time the filesystem does not give
    // leaves `born` empty.
    if ((status.stx_mask & STATX_SIZE) != 0) {
        attributes.size = status.stx_size;
    }
    if ((status.stx_mask & STATX_MTIME) != 0) {
        attributes.modified = fromTimestamp(status.stx_mtime);
    }
    if ((status.stx_mask & STATX_BTIME) != 0) {
        attributes.born = fromTimestamp(status.stx_btime);
    }
    return attributes;
}

FileItem makeItem(const fs::path& url, const FileAttributes& attributes, const QDateTime& now) {
    FileItem item;
    item.url = url;
    item.name = QString::fromStdString(url.filename().string());
    item.size = byteCountText(attributes.size, folderLocale());
    // A missing modified time shows as `now`. A missing birth time falls back to the modified one,
    // so `created`, the sort key, is always set.
    const QDateTime modified = attributes.modified.value_or(now);
    item.dateModified = QLocale().toString(modified, QLocale::ShortFormat);
    item.created = attributes.born.value_or(modified);
    item.dateCreated = relativeDateText(item.created, now, folderLocale());
    item.folder = attributes.folder;
    // A folder named "x.pdf" is no document.
    item.type = attributes.folder ? std::nullopt : kindOf(url);
    return item;
}

// `value` to `decimals` places, trailing zeros dropped, ungrouped, in the
// locale's digits and decimal separator.
QString decimal(const QLocale& locale, double value, int decimals) {
    // Rounds half away from zero, then prints the shortest form: 1.25 with 1 decimal gives scale
    // 10, round(12.5) = 13, so "1.3", and 2.0 prints as "2".
    const double scale = std::pow(10, decimals);
    return locale.toString(std::round(value * scale) / scale, 'f', QLocale::FloatingPointShortest);
}

}  // namespace

FileItem makeFileItem(const fs::path& url, const QDateTime& now) { return makeItem(url, readAttributes(url), now); }

// Read from the environment once, on first call, and kept for the program's life.
const platform::UserLocale& folderLocale() {
    // The window shows dates and sizes as the user's locale writes them.
    static const platform::UserLocale userLocale = platform::UserLocale::fromEnvironment();
    return userLocale;
}

// Builds 28 sample texts: for 10:58 and 22:58 each, one for today, one for yesterday, and one for
// the 28th of each month of last year. Each goes through `relativeDateText`, so they are what the
// date column can show.
QStringList widestDateTexts(const QDateTime& now, const platform::UserLocale& locale) {
    QStringList texts;
    const QDate today = now.toLocalTime().date();
    for (const QTime time : {QTime(10, 58), QTime(22, 58)}) {
        texts << relativeDateText(QDateTime(today, time), now, locale)
              << relativeDateText(QDateTime(today.addDays(-1), time), now, locale);
        for (int month = 1; month <= 12; ++month) {
            // Two-digit days, in a year that is not this one's.
            const QDate day(today.year() - 1, month, 28);
            texts << relativeDateText(QDateTime(day, time), now, locale);
        }
    }
    return texts;
}

// Days are compared in local time. Today and yesterday read as a prefix plus a 24-hour "HH:mm".
// Any other day uses the locale's medium date with its short time.
QString relativeDateText(const QDateTime& date, const QDateTime& now, const platform::UserLocale& locale) {
    const QDateTime local = date.toLocalTime();
    const QDate today = now.toLocalTime().date();
    const QString time = local.toString("HH:mm");
    if (local.date() == today) {
        return qt(texts::kTodayAt) + time;
    }
    if (local.date() == today.addDays(-1)) {
        return qt(texts::kYesterdayAt) + time;
    }
    // Milliseconds since the epoch do not depend on the time zone, so `date` is used as given.
    const platform::TimePoint at{std::chrono::milliseconds(date.toMSecsSinceEpoch())};
    return QString::fromStdString(platform::format::date(locale, at, platform::format::DateStyle::medium,
                                                         platform::format::DateStyle::shortStyle));
}

QString byteCountText(std::uintmax_t bytes, const platform::UserLocale& locale) {
    QLocale numbers(QString::fromStdString(locale.numbers()));
    numbers.setNumberOptions(QLocale::OmitGroupSeparator);
    const bool english = numbers.language() == QLocale::English;
    // Under 1000 bytes: English gets "Zero KB", "1 byte" or "N bytes". Other languages get the
    // platform formatter's pluralised bytes.
    if (bytes < 1000) {
        if (!english) {
            // The toolkit's word for bytes has one form for every count
            // ("1 Bytes"); ICU's follows the locale's plural rules.
            return QString::fromStdString(platform::format::byteCount(locale, bytes));
        }
        if (bytes == 0) {
            return "Zero KB";
        }
        if (bytes == 1) {
            return "1 byte";
        }
        return QString::number(bytes) + " bytes";
    }
    struct Unit {
        const char* name;
        double size;
        int decimals;
    };
    // Decimal (1000-based) units, each with its own count of decimal places.
    static constexpr Unit units[] = {{"KB", 1e3, 0}, {"MB", 1e6, 1}, {"GB", 1e9, 2}, {"TB", 1e12, 2}};
    const double value = static_cast<double>(bytes);
    std::size_t unit = 0;
    // Takes the largest unit not above the value: 1,500,000 bytes stops at MB.
    while (unit + 1 < std::size(units) && value >= units[unit + 1].size) {
        ++unit;
    }
    // 999,999 bytes read "1 MB", not "1000 KB".
    const double scale = std::pow(10, units[unit].decimals);
    // 999,999 bytes stops at KB, but 999.999 rounded to 0 places is 1000. The unit steps up to MB,
    // and 0.999999 to 1 place prints "1", so "1 MB". TB, the last unit, never steps up.
    if (unit + 1 < std::size(units) && std::round(value / units[unit].size * scale) / scale >= 1000) {
        ++unit;
    }
    const Unit& chosen = units[unit];
    const QString figure = decimal(numbers, value / chosen.size, chosen.decimals);
    if (english) {
        return figure + " " + chosen.name;
    }
    // The locale's name of the unit, around its own figure of one.
    QString text = numbers.formattedDataSize(static_cast<qint64>(chosen.size), 0, QLocale::DataSizeSIFormat);
    const QString one = numbers.toString(1);
    const qsizetype at = text.indexOf(one);
    return at < 0 ? figure + " " + chosen.name : text.replace(at, one.size(), figure);
}

std::variant<std::vector<FileItem>, std::string> listFolder(const fs::path& folder, FileExtension kind,
                                                            const QDateTime& now) {
    // Compared with the extension exactly as written, so case counts here, unlike in `kindOf`.
    const std::string wantedExtension = "." + std::string(rawValue(kind));
    std::vector<FileItem> items;
    std::error_code error;
    // The first error ends the loop. The items gathered so far are discarded and the message is
    // returned instead.
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
        const fs::path& url = entry->path();
        const std::string name = url.filename().string();
        if (name.starts_with('.')) {
            continue;
        }
        if (kind != FileExtension::showAll && url.extension().string() != wantedExtension) {
            continue;
        }
        const FileAttributes attributes = readAttributes(url);
        // All My Files shows the folder's sub-folders too; a kind lists files.
        const bool listed = attributes.regular || (attributes.folder && kind == FileExtension::showAll);
        if (!listed) {
            continue;
        }
        items.push_back(makeItem(url, attributes, now));
    }
    if (error) {
        // Names the folder: the line under the list is all the user sees.
        return "Could not list the folder \"" + folder.string() + "\": " + error.message();
    }
    // Newest created first. `stable_sort` keeps directory order among equal times.
    std::stable_sort(items.begin(), items.end(),
                     [](const FileItem& a, const FileItem& b) { return a.created > b.created; });
    return items;
}

void FolderModel::setItems(std::vector<FileItem> items) {
    // A full reset: views drop their rows and persistent indexes before the new items arrive.
    beginResetModel();
    items_ = std::move(items);
    endResetModel();
}

void FolderModel::setSecondaryInk(const QColor& ink) {
    if (ink == secondaryInk_) {
        return;
    }
    secondaryInk_ = ink;
    // An unchanged colour emits nothing. Otherwise the size column through the date column, on
    // every row, is marked changed for the foreground role.
    if (!items_.empty()) {
        emit dataChanged(index(0, sizeColumn), index(rowCount() - 1, dateCreatedColumn), {Qt::ForegroundRole});
    }
}

int FolderModel::rowCount(const QModelIndex& parent) const {
    // A flat list: no index has children.
    return parent.isValid() ? 0 : static_cast<int>(items_.size());
}

int FolderModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumnCount; }

QVariant FolderModel::data(const QModelIndex& index, int role) const {
    // Also refuses an index from before a shorter list was set.
    if (!index.isValid() || index.row() >= rowCount()) {
        return {};
    }
    const FileItem& item = items_[static_cast<std::size_t>(index.row())];
    switch (role) {
    case Qt::DisplayRole:
        switch (index.column()) {
        case nameColumn:
            return item.name;
        case sizeColumn:
            return item.size;
        case dateCreatedColumn:
            return item.dateCreated;
        default:
            return {};
        }
    case Qt::DecorationRole:
        if (index.column() == nameColumn) {
            // A folder, then a known kind's icon, then the generic document icon.
            return symbolIcon(item.folder ? Icon::folder : item.type ? iconForFileKind(*item.type) : Icon::doc);
        }
        return {};
    case Qt::TextAlignmentRole:
        if (index.column() != nameColumn) {
            return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
        }
        return {};
    case Qt::ForegroundRole:
        // An invalid colour (the default) gives no value, so the view's own colour applies.
        if (index.column() != nameColumn && secondaryInk_.isValid()) {
            return secondaryInk_;
        }
        return {};
    case Qt::ToolTipRole:
        // The full path, in every column.
        return QString::fromStdString(item.url.string());
    default:
        return {};
    }
}

QVariant FolderModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal) {
        return {};
    }
    if (role == Qt::DisplayRole) {
        switch (section) {
        case nameColumn:
            return qt(texts::kNameColumn);
        case sizeColumn:
            return qt(texts::kSizeColumn);
        case dateCreatedColumn:
            return qt(texts::kDateCreatedColumn);
        default:
            return {};
        }
    }
    if (role == Qt::TextAlignmentRole) {
        // Each title lines up with its column's cells.
        const Qt::Alignment across = section == nameColumn ? Qt::AlignLeft : Qt::AlignRight;
        return QVariant::fromValue(across | Qt::AlignVCenter);
    }
    return {};
}

Qt::ItemFlags FolderModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) {
        return Qt::NoItemFlags;
    }
    // Every valid row can be dragged.
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
}

QStringList FolderModel::mimeTypes() const { return {"text/uri-list"}; }

QMimeData* FolderModel::mimeData(const QModelIndexList& indexes) const {
    // A set, because a selected row gives one index per column. Each row's URL is added once, in
    // ascending row order.
    std::set<int> rows;
    for (const QModelIndex& index : indexes) {
        if (index.isValid() && index.row() < rowCount()) {
            rows.insert(index.row());
        }
    }
    QList<QUrl> urls;
    for (const int row : rows) {
        urls << QUrl::fromLocalFile(QString::fromStdString(items_[static_cast<std::size_t>(row)].url.string()));
    }
    // Returned to the caller, which takes ownership as Qt's drag protocol expects.
    auto* data = new QMimeData;
    data->setUrls(urls);
    return data;
}

// Copy only: a file manager must not take the file out of the output folder
// behind the list's back.
Qt::DropActions FolderModel::supportedDragActions() const { return Qt::CopyAction; }

}  // namespace stubforge::ui
