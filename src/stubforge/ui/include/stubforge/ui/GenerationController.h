#pragma once

#include "stubforge/core/GenerationContext.h"
#include "stubforge/core/Utils.h"
#include "stubforge/form/Dispatch.h"

#include "platform/UniqueFd.h"

#include <QObject>
#include <QString>

#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

class QSocketNotifier;

namespace stubforge::ui {

// Runs one request's writer; the window's default is runGeneration.
using Writer = std::function<std::filesystem::path(const GenerationRequest&, const GenerationContext&)>;

// What a writer's context is made of, besides the cancellation it gets per run.
struct GenerationServices {
    const platform::Clock* clock;
    platform::UserLocale locale;
    platform::RandomSource* random;
    platform::UserDefaults* defaults;
    const platform::Bundle* bundle;
    platform::LogSink* log;
    // Where the writers tell the output folder's problems.
    Utils::FolderProblemLog* folderProblems = nullptr;
};

// Runs writers off the window's thread, one at a time, and reports each
// outcome back on the window's thread.
//
// Each run has a thread of its own, started with the request and joined
// before its outcome is read; the thread wakes the window through an
// eventfd that the window's event loop watches. Every step of that
// hand-over is one that thread checkers follow (thread start and join, a
// release/acquire flag, the eventfd's write and read), so a race in a
// writer shows up as one.
class GenerationController final : public QObject {
    Q_OBJECT
public:
    GenerationController(GenerationServices services, Writer writer, QObject* parent = nullptr);
    // Cancels a running writer and waits for it.
    ~GenerationController() override;

    bool isRunning() const { return current_ != nullptr; }

    // Starts the writer on the request; nothing when one is running.
    void start(GenerationRequest request);

    // Asks the running writer to stop and waits until it has; a cancelled
    // writer leaves no file behind. No signal follows.
    void cancelAndWait();

signals:
    void succeeded(const QString& path);
    void failed(const QString& message);
    // After either of the above.
    void finished();

private:
    struct Run;
    void collect();
    void drainWakeUps();

    GenerationServices services_;
    Writer writer_;
    platform::UniqueFd wakeUp_;  // eventfd: a finished run adds 1
    QSocketNotifier* wakeUpNotifier_;
    std::shared_ptr<Run> current_;  // window's thread only
    std::thread worker_;            // the current run's, until joined
};

}  // namespace stubforge::ui
