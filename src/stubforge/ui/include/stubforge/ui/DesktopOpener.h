#pragma once

#include <QObject>
#include <QUrl>

#include <functional>
#include <memory>
#include <vector>

namespace stubforge::ui {

// Runs on the window's thread when the helper that took a URL ends in
// failure.
using OpenFailed = std::function<void()>;

// Hands a URL to the desktop (a file or folder to the program that opens
// it, a mail link to the mail program); false when no helper starts. A
// helper that starts and then ends in failure calls `failed` later.
using UrlOpener = std::function<bool(const QUrl& url, OpenFailed failed)>;

// Hands URLs to xdg-open and watches how each run ends: xdg-open starts
// whenever it is installed, and only its exit status says whether a
// program took the URL (3 when none is set up for it).
class DesktopOpener final : public QObject {
    Q_OBJECT
public:
    explicit DesktopOpener(QObject* parent = nullptr);
    // Stops watching. A helper still running is left to run: it may be
    // the very program the user asked for.
    ~DesktopOpener() override;

    bool open(const QUrl& url, OpenFailed failed);

private:
    struct Helper;
    void ended(Helper* helper);

    std::vector<std::unique_ptr<Helper>> helpers_;  // window's thread only
};

}  // namespace stubforge::ui
