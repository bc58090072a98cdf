#pragma once

#include <memory>

class QApplication;

namespace stubforge::host {

// On X an open popup (a combo box's list, a menu) holds the pointer, and the
// server reports to it a press anywhere, the place beneath included: a
// press on another program's window that came up above the popup later (a
// desktop notification, say) would pick the item beneath. A press inside
// an open popup, where the server shows no window of the program on top,
// closes the popups and goes nowhere. A quick second click that the server
// sent to the popup before it let go of the pointer (the program busy)
// comes to its hidden window, whose items take nothing once it is hidden.
//
// It governs every popup of the program, so the program installs it with
// its application, for the whole run. The editor's popover has a filter of
// its own, installed later, which sees a press on it first.
class CoveredPopupPressFilter final {
public:
    // Installs the filter on `application`; it comes off when destroyed.
    explicit CoveredPopupPressFilter(QApplication& application);
    ~CoveredPopupPressFilter();
    CoveredPopupPressFilter(const CoveredPopupPressFilter&) = delete;
    CoveredPopupPressFilter& operator=(const CoveredPopupPressFilter&) = delete;

private:
    // A QObject of its own, so that this header brings in no part of the
    // toolkit ahead of the kit's headers, whose fields may bear its
    // keywords' names.
    class Filter;
    std::unique_ptr<Filter> filter_;
};

}  // namespace stubforge::host
