#include "CoveredPopupPressFilter.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <QWindow>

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
    bool droppedAtHidden(const QObject* window, QPoint global) const;
    void closeCovered();
    void finishDropping();

    QApplication& application_;
    // The popups a covered press closed, while what the server sent them
    // before it took the pointer back is still dropped; and how many times
    // that began, so that a round trip ends only the dropping it was for.
    std::vector<QPointer<QWidget>> hidden_;
    int dropsBegun_ = 0;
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
    if ((type != QEvent::MouseButtonPress && type != QEvent::MouseButtonDblClick &&
         type != QEvent::MouseButtonRelease) ||
        !event->spontaneous()) {
        return false;
    }
    const QPoint global = static_cast<QMouseEvent*>(event)->globalPosition().toPoint();
    if (droppedAtHidden(watched, global)) {
        return true;
    }
    // Only X knows other programs' windows.
    if (type == QEvent::MouseButtonRelease || QApplication::activePopupWidget() == nullptr ||
        QGuiApplication::platformName() != QLatin1String("xcb")) {
        return false;
    }
    bool inside = false;
    for (const QWidget* popup : openPopups()) {
        inside = inside || contains(*popup, global);
    }
    // The server's answer, found down from the root: none where another
    // program's window lies on top.
    if (!inside || QApplication::topLevelAt(global) != nullptr) {
        return false;
    }
    closeCovered();
    return true;
}

// Whether a pointer event that came to `window` is one the server sent to
// a popup a covered press closed, on the place of an item of it.
bool CoveredPopupPressFilter::Filter::droppedAtHidden(const QObject* window, QPoint global) const {
    for (const QPointer<QWidget>& popup : hidden_) {
        if (popup != nullptr && !popup->isVisible() && popup->windowHandle() == window && contains(*popup, global)) {
            return true;
        }
    }
    return false;
}

// Every popup closes, as at a press outside them all.
void CoveredPopupPressFilter::Filter::closeCovered() {
    ++dropsBegun_;
    for (QWidget* popup : openPopups()) {
        hidden_.emplace_back(popup);
    }
    for (QWidget* popup = QApplication::activePopupWidget(); popup != nullptr;) {
        popup->close();
        QWidget* next = QApplication::activePopupWidget();
        popup = next != popup ? next : nullptr;
    }
    QMetaObject::invokeMethod(this, &Filter::finishDropping, Qt::QueuedConnection);
}

void CoveredPopupPressFilter::Filter::finishDropping() {
    const int begun = dropsBegun_;
    const QPointer<Filter> self(this);
    // Whatever the server sent before it took the pointer back is handled
    // (dropped) within the round trip.
    QGuiApplication::sync();
    if (self == nullptr || begun != dropsBegun_) {
        // Another covered press came meanwhile: its own round trip ends it.
        return;
    }
    hidden_.clear();
}

}  // namespace stubforge::host
