#include "stubforge/ui/Popover.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>

namespace stubforge::ui {

Popover::Popover(QWidget* anchor) : QFrame(anchor, Qt::Popup), anchor_(anchor) {
    setFrameShape(QFrame::StyledPanel);
    setAttribute(Qt::WA_WindowPropagation);
    // A press outside closes the popover and is then handed on below
    // (mousePressEvent), never replayed a second time by the toolkit.
    setAttribute(Qt::WA_NoMouseReplay);
}

void Popover::present() {
    if (anchor_ == nullptr) {
        return;
    }
    setPalette(anchor_->window()->palette());
    adjustSize();
    QPoint position = anchor_->mapToGlobal(QPoint(anchor_->width() / 2 - width() / 2, anchor_->height() + 4));
    if (const QScreen* screen = anchor_->screen()) {
        const QRect available = screen->availableGeometry();
        position.setX(
            std::clamp(position.x(), available.left(), std::max(available.left(), available.right() - width())));
        position.setY(
            std::clamp(position.y(), available.top(), std::max(available.top(), available.bottom() - height())));
    }
    move(position);
    show();
}

// The widget under a point of the screen: in the popover's own window
// first (the one the click most often aims at), then in any other.
QWidget* Popover::aimedAt(QPoint global) const {
    if (anchor_ != nullptr) {
        QWidget* window = anchor_->window();
        const QPoint local = window->mapFromGlobal(global);
        if (window->isVisible() && window->rect().contains(local)) {
            QWidget* child = window->childAt(local);
            return child != nullptr ? child : window;
        }
    }
    return QApplication::widgetAt(global);
}

void Popover::mousePressEvent(QMouseEvent* event) {
    if (rect().contains(event->position().toPoint())) {
        QFrame::mousePressEvent(event);
        return;
    }
    // While the popover is open every press comes here. One outside it
    // closes it and then does what it was aimed at: a click on Generate or
    // on the pin is not lost to closing the editor. A press on the button
    // that opened the popover only closes it, as that button's toggle would.
    event->accept();
    const QPointF global = event->globalPosition();
    close();
    QWidget* target = aimedAt(global.toPoint());
    if (target == nullptr || target == this || isAncestorOf(target) ||
        (anchor_ != nullptr && (target == anchor_ || anchor_->isAncestorOf(target)))) {
        return;
    }
    QMouseEvent press(QEvent::MouseButtonPress, target->mapFromGlobal(global), global, event->button(),
                      event->buttons(), event->modifiers(), event->pointingDevice());
    QApplication::sendEvent(target, &press);
}

void Popover::hideEvent(QHideEvent* event) {
    QFrame::hideEvent(event);
    emit closed();
}

}  // namespace stubforge::ui
