#include "stubforge/ui/DesktopOpener.h"

#include "platform/UniqueFd.h"

#include <QSocketNotifier>

#include <spawn.h>
#include <sys/pidfd.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>

extern char** environ;

namespace stubforge::ui {

namespace {

constexpr const char* kHelper = "xdg-open";

}  // namespace

struct DesktopOpener::Helper {
    pid_t pid;
    platform::UniqueFd ended;             // pidfd: readable once the helper has ended
    QSocketNotifier* notifier = nullptr;  // the opener's child
    OpenFailed failed;
};

DesktopOpener::DesktopOpener(QObject* parent) : QObject(parent) {}

DesktopOpener::~DesktopOpener() {
    for (const auto& helper : helpers_) {
        // Collected when it has ended already; one still running is the
        // init process's to collect once this program is gone.
        int status = 0;
        ::waitpid(helper->pid, &status, WNOHANG);
    }
}

bool DesktopOpener::open(const QUrl& url, OpenFailed failed) {
    QByteArray argument = url.toEncoded();
    char* arguments[] = {const_cast<char*>(kHelper), argument.data(), nullptr};
    pid_t pid = 0;
    if (::posix_spawnp(&pid, kHelper, nullptr, nullptr, arguments, environ) != 0) {
        return false;
    }
    auto helper = std::make_unique<Helper>();
    helper->pid = pid;
    helper->failed = std::move(failed);
    helper->ended = platform::UniqueFd(::pidfd_open(pid, 0));
    if (!helper->ended) {
        // Nothing to watch it by (a kernel without pidfd): it started, and
        // that is all that can be said.
        helpers_.push_back(std::move(helper));
        return true;
    }
    helper->notifier = new QSocketNotifier(static_cast<qintptr>(helper->ended.get()), QSocketNotifier::Read, this);
    Helper* watched = helper.get();
    connect(helper->notifier, &QSocketNotifier::activated, this, [this, watched] { ended(watched); });
    helpers_.push_back(std::move(helper));
    return true;
}

void DesktopOpener::ended(Helper* helper) {
    const auto found =
        std::find_if(helpers_.begin(), helpers_.end(), [helper](const auto& each) { return each.get() == helper; });
    if (found == helpers_.end()) {
        return;
    }
    int status = 0;
    pid_t collected = 0;
    do {
        collected = ::waitpid(helper->pid, &status, WNOHANG);
    } while (collected < 0 && errno == EINTR);
    if (collected == 0) {
        return;  // not ended after all
    }
    const std::unique_ptr<Helper> done = std::move(*found);
    helpers_.erase(found);
    // Its own signal is running: it goes once that is over.
    done->notifier->setEnabled(false);
    done->notifier->deleteLater();
    // A status that cannot be read (collected elsewhere) is no failure.
    const bool failedToOpen = collected > 0 && !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    if (failedToOpen && done->failed) {
        done->failed();
    }
}

}  // namespace stubforge::ui
