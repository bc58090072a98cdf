#pragma once

#include <QAbstractNativeEventFilter>

class QCoreApplication;

namespace stubforge::host {

// On X a popup (an editor, a menu, a combo box's list) grabs the keyboard,
// and the server reports the grab as the focus leaving the window that had
// it (a FocusOut of mode Grab) and coming to the popup (a FocusIn). The
// toolkit takes the program for inactive when it has handled the first and
// not the second within a short time, and closes every popup then: on a
// busy machine a popup vanished as it opened. While a popup of the program
// is open it holds the keyboard, and no other client can take a grab then:
// a FocusOut of mode Grab reports the popup's own, and is not handed on.
// The toolkit keeps the window that had the focus until the popup's
// FocusIn comes.
//
// It governs every popup of the program, so the program installs it with
// its application, for the whole run.
class PopupGrabFocusFilter final : public QAbstractNativeEventFilter {
public:
    // Installs the filter on `application`; it comes off when destroyed.
    explicit PopupGrabFocusFilter(QCoreApplication& application);
    PopupGrabFocusFilter(const PopupGrabFocusFilter&) = delete;
    PopupGrabFocusFilter& operator=(const PopupGrabFocusFilter&) = delete;

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr* result) override;
};

}  // namespace stubforge::host
