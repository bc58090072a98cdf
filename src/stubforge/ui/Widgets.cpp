#include "stubforge/ui/Widgets.h"

#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>

#include <algorithm>

namespace stubforge::ui {

namespace {

// Turns away the wheel from the box it watches while that box has no focus.
// The event goes on unaccepted, so the application hands it to the box's
// parents: the table or the list under the pointer scrolls instead.
class WheelOnlyWithFocus final : public QObject {
public:
    using QObject::QObject;

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Wheel) {
            const auto* box = qobject_cast<QWidget*>(watched);
            if (box != nullptr && !box->hasFocus()) {
                event->ignore();
                return true;
            }
        }
        return false;
    }
};

}  // namespace

void takeWheelOnlyWithFocus(QWidget& box) {
    // A combo box takes focus from the wheel unless told not to.
    box.setFocusPolicy(Qt::StrongFocus);
    box.installEventFilter(new WheelOnlyWithFocus(&box));
}

QString dialogStartFolder(const QString& lastFolder) {
    if (!lastFolder.isEmpty() && QFileInfo(lastFolder).isDir()) {
        return lastFolder;
    }
    return QDir::homePath();
}

QFont calloutFont(const QFont& base) {
    QFont font(base);
    font.setPointSizeF(std::max(8.0, base.pointSizeF() - 0.5));
    return font;
}

QFont footnoteFont(const QFont& base) {
    QFont font(base);
    font.setPointSizeF(std::max(7.0, base.pointSizeF() - 1.5));
    return font;
}

QLabel* failureLabel(const QString& objectName, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(objectName);
    label->setWordWrap(true);
    label->setFont(footnoteFont(label->font()));
    useFailureColour(*label);
    label->hide();
    return label;
}

void useFailureColour(QLabel& label) { label.setForegroundRole(QPalette::BrightText); }

QString fittedWithElidedPath(const QString& message, const QString& path, const QFontMetrics& metrics, int width) {
    const qsizetype at = path.isEmpty() ? -1 : message.indexOf(path);
    if (at < 0 || metrics.horizontalAdvance(message) <= width) {
        return message;
    }
    QString rest = message;
    rest.remove(at, path.size());
    // Never less than a few letters of the path: a folder with no name at
    // all would say nothing.
    const int room =
        std::max(metrics.horizontalAdvance(QStringLiteral("/ab\u2026yz/")), width - metrics.horizontalAdvance(rest));
    QString fitted = message;
    return fitted.replace(at, path.size(), metrics.elidedText(path, Qt::ElideMiddle, room));
}

QString quotedPath(const QString& message) {
    QString longest;
    qsizetype open = message.indexOf('"');
    while (open >= 0) {
        const qsizetype close = message.indexOf('"', open + 1);
        if (close < 0) {
            break;
        }
        if (close - open - 1 > longest.size()) {
            longest = message.mid(open + 1, close - open - 1);
        }
        open = message.indexOf('"', close + 1);
    }
    return longest;
}

QLabel* formLabel(std::string_view text, QWidget* parent) {
    auto* label = new QLabel(qt(text), parent);
    label->setFont(calloutFont(label->font()));
    label->setContentsMargins(12, 0, 0, 0);
    // Never wider than its text, so the field stays beside it.
    label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    return label;
}

QLineEdit* numberField(const QString& objectName, int width, QWidget* parent) {
    auto* field = new QLineEdit(parent);
    field->setObjectName(objectName);
    field->setFixedWidth(width);
    field->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    field->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    takeWheelOnlyWithFocus(*field);
    return field;
}

void showText(QLineEdit& field, const std::string& text) {
    const QString wanted = QString::fromStdString(text);
    if (field.text() != wanted) {
        field.setText(wanted);
    }
}

}  // namespace stubforge::ui
