#include "stubforge/ui/Popover.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QWindow>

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

// The widget under a point of the screen, in the program's window that the
// window system shows on top there; none where that is another program's
// window or a window manager's frame. On X the answer is the server's own,
// found down from the root through the frames, so a window of ours hidden
// there by another one never gets the press. A platform that knows no other
// program's windows (the offscreen one) has the anchor's window take it
// wherever that window lies.
QWidget* Popover::aimedAt(QPoint global) const {
    QWidget* window = QApplication::topLevelAt(global);
    if (QGuiApplication::platformName() != QLatin1String("xcb") && anchor_ != nullptr) {
        QWidget* own = anchor_->window();
        if (own->isVisible() && own->rect().contains(own->mapFromGlobal(global))) {
            window = own;
        }
    }
    if (window == nullptr || window == this) {
        return nullptr;
    }
    QWidget* child = window->childAt(window->mapFromGlobal(global));
    return child != nullptr ? child : window;
}

// Whether the window system shows another window than the popover, or a
// popup opened from it, on top at a point of the screen. While a popup is
// open it holds the pointer, and a press on a window that came up above it
// afterwards (another program's notification, say) is reported to it, at
// the place beneath. Only X knows other programs' windows; elsewhere
// nothing covers it.
bool Popover::coveredAt(QPoint global) const {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        return false;
    }
    const QWidget* top = QApplication::topLevelAt(global);
    return top == nullptr || !opensFromHere(top);
}

// Whether `popup` is this popover or one opened from a control of it (a
// value type's list, a name's context menu), which lies above it.
bool Popover::opensFromHere(const QWidget* popup) const {
    for (const QWidget* widget = popup; widget != nullptr; widget = widget->parentWidget()) {
        if (widget == this) {
            return true;
        }
    }
    return false;
}

// The popover, or a list opened from it, whose window `window` is.
const QWidget* Popover::popupFromHereOf(const QObject* window) const {
    for (const QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->windowHandle() == window && opensFromHere(widget)) {
            return widget;
        }
    }
    return nullptr;
}

void Popover::mousePressEvent(QMouseEvent* event) {
    if (!passingOn_ && rect().contains(event->position().toPoint())) {
        QFrame::mousePressEvent(event);
        return;
    }
    pressElsewhere(event);
}

// While the popover is open every press comes to it. One outside it, or on
// a window above it, closes it and then does what it was aimed at: a click
// on Generate or on the pin is not lost to closing the editor, and one on
// another window never works a control of the popover beneath. A press on
// the button that opened the popover only closes it, as that button's
// toggle would; so does one on another program's window beside it, and a
// quick second click on a window over it, sent here before the popover let
// go of the pointer, is dropped as after a press on that window.
void Popover::pressElsewhere(QMouseEvent* event) {
    event->accept();
    const QPointF global = event->globalPosition();
    if (passingOn_ && (event->buttons() & ~event->button()) != Qt::NoButton) {
        // Another button while one is held goes where the first went, as
        // the toolkit hands every button to the widget pressed first: the
        // first one's release still finds its press.
        passOn(pressTarget_, QEvent::MouseButtonPress, *event, false);
        return;
    }
    QWidget* target = aimedAt(global.toPoint());
    if (!passingOn_ && (target == nullptr || target == this || isAncestorOf(target) ||
                        (anchor_ != nullptr && (target == anchor_ || anchor_->isAncestorOf(target))))) {
        dropCoveredPress(event);
        return;
    }
    const bool first = !passingOn_;
    if (first) {
        // Hidden, not yet closed: until the window system has taken back
        // the pointer, what the user does next (the release, a second
        // click) still comes to this window, and is passed on from here;
        // the release may come anywhere, and the filter, kept, sees it.
        QPointer<Popover> self(this);
        passingOn_ = true;
        hide();
        if (self == nullptr) {
            return;
        }
    }
    pressTarget_ = target;
    passOn(target, QEvent::MouseButtonPress, *event, first);
}

// A press on another program's window above the popover works nothing
// beneath: the popover hides at once, which gives the pointer back. A quick
// second click that the window system sent here before that, while the
// program was still busy, comes to the hidden popover, where its controls
// would take it; it is dropped too (eventFilter). Once a round trip to the
// window system shows that nothing more is on its way, the popover closes.
void Popover::dropCoveredPress(QMouseEvent* event) {
    event->accept();
    const QPointer<Popover> self(this);
    droppingCovered_ = true;
    hide();
    if (self == nullptr) {
        return;
    }
    QMetaObject::invokeMethod(this, &Popover::finishDroppingCovered, Qt::QueuedConnection);
}

void Popover::finishDroppingCovered() {
    if (!droppingCovered_) {
        return;
    }
    const QPointer<Popover> self(this);
    QGuiApplication::sync();
    if (self == nullptr) {
        return;
    }
    droppingCovered_ = false;
    if (passingOn_) {
        // A press elsewhere came meanwhile: its release closes the popover.
        return;
    }
    qApp->removeEventFilter(this);
    close();
}

// A second press soon after the first, which came here while the window
// system still sent the pointer to this window: the double-click goes on
// as one, where the press before it went.
void Popover::mouseDoubleClickEvent(QMouseEvent* event) {
    if (!passingOn_) {
        QFrame::mouseDoubleClickEvent(event);
        return;
    }
    event->accept();
    passOn(pressTarget_, QEvent::MouseButtonDblClick, *event, false);
}

// With the event's own time, which the toolkit measures the next press
// against: a second click soon after makes a double-click there, as it
// would without the popover. The press that closed the popover goes
// through the target's window, as if it had come there: the toolkit then
// notes the widget as the one pressed, and gives it the release wherever
// that arrives. What comes here after it goes to the target itself, since
// the toolkit now takes this window for the one pressed and would hand an
// event sent through a window straight back here.
void Popover::passOn(QPointer<QWidget> target, QEvent::Type type, const QMouseEvent& event, bool throughWindow) {
    if (target == nullptr) {
        return;
    }
    QWindow* window = target->window()->windowHandle();
    if (throughWindow && window == nullptr) {
        return;
    }
    const QPointF global = event.globalPosition();
    QObject* receiver = throughWindow ? static_cast<QObject*>(window) : static_cast<QObject*>(target.data());
    const QPointF local = throughWindow ? window->mapFromGlobal(global) : target->mapFromGlobal(global);
    QMouseEvent passed(type, local, global, event.button(), event.buttons(), event.modifiers(), event.pointingDevice());
    passed.setTimestamp(event.timestamp());
    deliver(receiver, passed);
}

// What the event starts may run an event loop of its own (a menu opened by
// the press): the popover is not closed under it, only once it returns.
void Popover::deliver(QObject* receiver, QMouseEvent& event) {
    const QPointer<Popover> self(this);
    ++delivering_;
    QCoreApplication::sendEvent(receiver, &event);
    if (self == nullptr) {
        return;
    }
    --delivering_;
    if (delivering_ == 0 && finishWhenDelivered_) {
        finishWhenDelivered_ = false;
        QMetaObject::invokeMethod(this, &Popover::finishPassingOn, Qt::QueuedConnection);
    }
}

void Popover::mouseReleaseEvent(QMouseEvent* event) {
    if (!passingOn_) {
        QFrame::mouseReleaseEvent(event);
        return;
    }
    // The release of a press passed on.
    event->accept();
    const QPointer<QWidget> target = pressTarget_;
    if (event->buttons() == Qt::NoButton) {
        pressTarget_ = nullptr;
    }
    passOn(target, QEvent::MouseButtonRelease, *event, false);
}

bool Popover::eventFilter(QObject* watched, QEvent* event) {
    // Only what reaches a window or a widget matters here: pointer events
    // go nowhere else. Events other threads post to plain objects (a
    // queue's blocks) are passed by unread, since the toolkit hands them
    // over under a lock of its own that the thread checker cannot see.
    if (!watched->isWindowType() && !watched->isWidgetType()) {
        return QFrame::eventFilter(watched, event);
    }
    const QEvent::Type type = event->type();
    if (passingOn_ && type == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->buttons() == Qt::NoButton) {
        // Once every button is up, the press passed on is over, wherever
        // its release went.
        QMetaObject::invokeMethod(this, &Popover::finishPassingOn, Qt::QueuedConnection);
    }
    if ((droppingCovered_ || passingOn_) && event->spontaneous() && watched->isWindowType() &&
        (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick ||
         type == QEvent::MouseButtonRelease)) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (passingOn_ && takenPress_ && type == QEvent::MouseButtonRelease) {
            // The release of a press taken below, wherever it comes: the
            // toolkit never saw that press, and would give it to nothing.
            if (mouse->buttons() == Qt::NoButton) {
                takenPress_ = false;
            }
            mouseReleaseEvent(mouse);
            return true;
        }
        // What the window system sent to the popover's windows before it
        // took the pointer back from them, on the place of a control: the
        // popover is hidden, and the toolkit would hand it to the control
        // all the same. After a press on a window above the popover it is
        // dropped; after one passed on, it goes where that one went, as it
        // does on the popover's bare frame.
        const QWidget* hidden = popupFromHereOf(watched);
        if (hidden != nullptr && hidden->rect().contains(hidden->mapFromGlobal(mouse->globalPosition().toPoint()))) {
            if (!passingOn_) {
                return true;
            }
            if (QApplication::activePopupWidget() != nullptr) {
                // The press passed on opened a menu or a list elsewhere,
                // which holds the pointer now: the toolkit hands this one to
                // it, and it closes, as it does at a press outside it.
                return QFrame::eventFilter(watched, event);
            }
            if (type == QEvent::MouseButtonPress) {
                takenPress_ = true;
                pressElsewhere(mouse);
                return true;
            }
            if (type == QEvent::MouseButtonDblClick) {
                mouseDoubleClickEvent(mouse);
                return true;
            }
        }
    }
    if (droppingCovered_ || passingOn_) {
        return QFrame::eventFilter(watched, event);
    }
    // The toolkit hands a press inside the popover, or inside a list opened
    // from one of its controls, to the control there, whatever window lies
    // on top. One that came on another window is taken as it reaches the
    // program's windows, before any control, or the focus, has moved for it.
    QWidget* popup = QApplication::activePopupWidget();
    if ((type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick) && event->spontaneous() &&
        watched->isWindowType() && popup != nullptr && opensFromHere(popup)) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        const QPoint global = mouse->globalPosition().toPoint();
        const bool inside =
            rect().contains(mapFromGlobal(global)) || popup->rect().contains(popup->mapFromGlobal(global));
        if (inside && coveredAt(global)) {
            // A list of the popover's goes with it, as a press outside both
            // takes both away.
            while (popup != nullptr && popup != this) {
                popup->close();
                QWidget* next = QApplication::activePopupWidget();
                popup = next != popup ? next : nullptr;
            }
            if (popup == this && aimedAt(global) != nullptr) {
                // One of the program's own windows: the press goes to it.
                pressElsewhere(mouse);
            } else if (popup == this) {
                dropCoveredPress(mouse);
            }
            return true;
        }
    }
    return QFrame::eventFilter(watched, event);
}

void Popover::finishPassingOn() {
    if (!passingOn_ || finishing_ || QGuiApplication::mouseButtons() != Qt::NoButton) {
        return;
    }
    if (delivering_ > 0) {
        finishWhenDelivered_ = true;
        return;
    }
    // Whatever the window system sent here before it took the pointer back
    // is handled first (passed on, above); after the round trip nothing
    // more comes, and the popover can go.
    const QPointer<Popover> self(this);
    finishing_ = true;
    QGuiApplication::sync();
    if (self == nullptr) {
        return;
    }
    finishing_ = false;
    if (QGuiApplication::mouseButtons() != Qt::NoButton) {
        // A press came meanwhile: its release finishes.
        return;
    }
    qApp->removeEventFilter(this);
    passingOn_ = false;
    takenPress_ = false;
    pressTarget_ = nullptr;
    close();
}

void Popover::showEvent(QShowEvent* event) {
    QFrame::showEvent(event);
    qApp->installEventFilter(this);
}

void Popover::hideEvent(QHideEvent* event) {
    QFrame::hideEvent(event);
    // What is passed on after a press elsewhere still comes through the
    // filter; finishPassingOn takes it away, as finishDroppingCovered does
    // after a press on a window above.
    if (!passingOn_ && !droppingCovered_) {
        qApp->removeEventFilter(this);
    }
    emit closed();
}

}  // namespace stubforge::ui
