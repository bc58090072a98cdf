#include "stubforge/ui/GenerationController.h"

#include "platform/OutputFile.h"

#include <QSocketNotifier>

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <system_error>

namespace stubforge::ui {

// One generation. The window's thread fills `request` before the worker
// starts; the worker fills the outcome, then sets `done`; the window's
// thread reads the outcome only after joining the worker.
struct GenerationController::Run {
    const GenerationRequest request;
    std::optional<std::filesystem::path> path;
    std::optional<std::string> failure;
    platform::CancellationToken cancel;
    std::atomic<bool> done{false};

    explicit Run(GenerationRequest given) : request(std::move(given)) {}
};

GenerationController::GenerationController(GenerationServices services, Writer writer, QObject* parent)
    : QObject(parent),
      services_(services),
      writer_(std::move(writer)),
      wakeUp_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (!wakeUp_) {
        throw std::system_error(errno, std::generic_category(), "eventfd");
    }
    wakeUpNotifier_ = new QSocketNotifier(static_cast<qintptr>(wakeUp_.get()), QSocketNotifier::Read, this);
    connect(wakeUpNotifier_, &QSocketNotifier::activated, this, &GenerationController::collect);
}

GenerationController::~GenerationController() { cancelAndWait(); }

void GenerationController::start(GenerationRequest request) {
    if (current_) {
        return;
    }
    auto run = std::make_shared<Run>(std::move(request));
    current_ = run;
    worker_ = std::thread([run, services = services_, writer = writer_, wakeUp = wakeUp_.get()] {
        const GenerationContext context(*services.clock, services.locale, *services.random, *services.defaults,
                                        *services.bundle, &run->cancel, *services.log, services.folderProblems);
        try {
            run->path = writer(run->request, context);
        } catch (const std::exception& error) {
            run->failure = error.what();
        } catch (...) {
            run->failure = "unknown error";
        }
        run->done.store(true, std::memory_order_release);
        const std::uint64_t one = 1;
        // An eventfd write of 1 fails only when the counter would overflow,
        // which a handful of runs cannot reach.
        [[maybe_unused]] const ssize_t written = ::write(wakeUp, &one, sizeof one);
    });
}

void GenerationController::cancelAndWait() {
    if (!current_) {
        return;
    }
    current_->cancel.cancel();
    worker_.join();
    current_.reset();
    // The stopped run's wake-up must not be taken for the next run's.
    drainWakeUps();
}

void GenerationController::drainWakeUps() {
    std::uint64_t count = 0;
    while (::read(wakeUp_.get(), &count, sizeof count) < 0 && errno == EINTR) {
    }
}

void GenerationController::collect() {
    drainWakeUps();
    if (!current_ || !current_->done.load(std::memory_order_acquire)) {
        return;
    }
    worker_.join();
    const std::shared_ptr<Run> run = std::move(current_);
    current_.reset();
    if (run->failure) {
        emit failed(QString::fromStdString(*run->failure));
    } else if (run->path) {
        emit succeeded(QString::fromStdString(run->path->string()));
    }
    emit finished();
}

}  // namespace stubforge::ui
