/*
 * Swallows X FocusOut events of mode Grab while a popup of the program is open; every other native
 * event passes on to the toolkit untouched.
 */
#include "PopupGrabFocusFilter.h"

#include <QApplication>
#include <QByteArray>

#include <xcb/xcb.h>

namespace stubforge::host {

PopupGrabFocusFilter::PopupGrabFocusFilter(QCoreApplication& application) {
    application.installNativeEventFilter(this);
}

bool PopupGrabFocusFilter::nativeEventFilter(const QByteArray& type, void* message, qintptr* /*result*/) {
    if (type != "xcb_generic_event_t" || QApplication::activePopupWidget() == nullptr) {
        return false;
    }
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The high bit marks an event another client sent.
    if ((event->response_type & 0x7f) != XCB_FOCUS_OUT) {
        return false;
    }
    // Returning true consumes the event; a FocusOut of any other mode still reaches the toolkit.
    return reinterpret_cast<const xcb_focus_out_event_t*>(event)->mode == XCB_NOTIFY_MODE_GRAB;
}

}  // namespace stubforge::host
