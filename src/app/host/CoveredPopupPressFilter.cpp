#include "CoveredPopupPressFilter.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QObject>
#include <QWidget>

#include <vector>

namespace stubforge::host {

namespace {

// The program's open popups, the top one last.
std::vector<QWidget*> openPopups() {
    std::vector<QWidget*> popups;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->windowType() == Qt::Popup && widget->isVisible()) {
            popups.push_back(widget);
        }
    }
    return popups;
}

bool contains(const QWidget& widget, QPoint global) { return widget.rect().contains(widget.mapFromGlobal(global)); }

}  // namespace

class CoveredPopupPressFilter::Filter final : public QObject {
public:
    explicit Filter(QApplication& application) : application_(application) { application_.installEventFilter(this); }
    ~Filter() override { application_.removeEventFilter(this); }
    Filter(const Filter&) = delete;
    Filter& operator=(const Filter&) = delete;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QApplication& application_;
};

CoveredPopupPressFilter::CoveredPopupPressFilter(QApplication& application)
    : filter_(std::make_unique<Filter>(application)) {}

CoveredPopupPressFilter::~CoveredPopupPressFilter() = default;

bool CoveredPopupPressFilter::Filter::eventFilter(QObject* watched, QEvent* event) {
    // Pointer events reach windows first; events other threads post to
    // plain objects (a queue's blocks) are passed by unread, since the
    // toolkit hands them over under a lock of its own that the thread
    // checker cannot see.
    if (!watched->isWindowType()) {
        return false;
    }
    const QEvent::Type type = event->type();
    if ((type != QEvent::MouseButtonPress && type != QEvent::MouseButtonDblClick) || !event->spontaneous() ||
        QApplication::activePopupWidget() == nullptr) {
        return false;
    }
    // Only X knows other programs' windows.
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        return false;
    }
    const QPoint global = static_cast<QMouseEvent*>(event)->globalPosition().toPoint();
    bool inside = false;
    for (const QWidget* popup : openPopups()) {
        inside = inside || contains(*popup, global);
    }
    // The server's answer, found down from the root: none where another
    // program's window lies on top.
    if (!inside || QApplication::topLevelAt(global) != nullptr) {
        return false;
    }
    // Every popup closes, as at a press outside them all.
    for (QWidget* popup = QApplication::activePopupWidget(); popup != nullptr;) {
        popup->close();
        QWidget* next = QApplication::activePopupWidget();
        popup = next != popup ? next : nullptr;
    }
    return true;
}

}  // namespace stubforge::host
