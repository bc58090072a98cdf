#pragma once

#include <QEvent>
#include <QFrame>
#include <QPointer>

namespace stubforge::ui {

// A panel that opens under a button and closes when the user clicks
// elsewhere (the click then goes on to what it was aimed at) or presses
// Escape. It takes the colours of the button's window, which a separate
// window would not inherit.
class Popover final : public QFrame {
    Q_OBJECT
public:
    explicit Popover(QWidget* anchor);

    // Shows the popover under its anchor.
    void present();

signals:
    void closed();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QWidget* aimedAt(QPoint global) const;
    bool coveredAt(QPoint global) const;
    bool opensFromHere(const QWidget* popup) const;
    const QWidget* popupFromHereOf(const QObject* window) const;
    void pressElsewhere(QMouseEvent* event);
    void dropCoveredPress(QMouseEvent* event);
    void finishDroppingCovered();
    void passOn(QPointer<QWidget> target, QEvent::Type type, const QMouseEvent& event, bool throughWindow);
    void deliver(QObject* receiver, QMouseEvent& event);
    void finishPassingOn();

    QPointer<QWidget> anchor_;
    // Set once a press outside has hidden the popover: every mouse event
    // that still comes here is passed on, until the popover closes.
    bool passingOn_ = false;
    bool finishing_ = false;
    // Set once a press on a window above the popover has hidden it, until
    // the window system has sent everything it still had for the popover's
    // windows: a press among that on one of them is dropped.
    bool droppingCovered_ = false;
    // Set while the release of a press that came to a hidden window of the
    // popover, and was passed on from the filter, is still to come.
    bool takenPress_ = false;
    // Events passed on and not yet returned from, and whether the popover
    // should close once they have.
    int delivering_ = 0;
    bool finishWhenDelivered_ = false;
    // The widget a press outside was passed on to, until its release.
    QPointer<QWidget> pressTarget_;
};

}  // namespace stubforge::ui
