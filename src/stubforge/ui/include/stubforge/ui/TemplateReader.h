#pragma once

#include "platform/Log.h"

#include <QObject>
#include <QString>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace stubforge::ui {

class LoopQueue;

// Reads a template's column names, as CSVUtils::readCSVHeader does: nothing
// and a line in `log` when the file gives none; nothing and no line once
// `stop` is asked for.
using HeaderRead = std::function<std::optional<std::vector<std::string>>(
    const std::filesystem::path& path, platform::LogSink& log, std::size_t maximumNames, std::stop_token stop)>;

// What one read gave: the names, or nothing, and the lines it logged.
struct TemplateReading {
    std::optional<std::vector<std::string>> names;
    std::vector<platform::LogEntry> log;
};

// Reads templates off the window's thread: the whole file is read and
// parsed, which for a large one takes seconds, and the window must answer
// meanwhile. One read counts at a time; a new read or cancel() stops the
// one under way, whose outcome is then dropped, so the columns stay as they
// were.
//
// Each read has a thread of its own. A stopped read ends at its next piece
// of the file; its thread is joined once it says it has ended, so stopping
// never waits on the window's thread. The reader's end stops every read
// and waits for them.
class TemplateReader final : public QObject {
    Q_OBJECT
public:
    using Done = std::function<void(TemplateReading reading)>;

    explicit TemplateReader(HeaderRead read, QObject* parent = nullptr);
    ~TemplateReader() override;

    // Stops the read under way and starts one of `path`; `done` runs on the
    // window's thread when it ends, unless it was stopped first.
    void start(const QString& path, std::size_t maximumNames, Done done);
    // Stops the read under way; its `done` never runs.
    void cancel();

    bool isReading() const { return current_ != nullptr; }
    // The file being read; empty when none is.
    QString path() const;
    // Reads whose threads have not ended yet, stopped ones included.
    std::size_t readsUnderWay() const { return reads_.size(); }

signals:
    // A read started or ended, or was stopped.
    void readingChanged();

private:
    struct Read;
    void ended(Read* read);

    HeaderRead headerRead_;
    LoopQueue* queue_;
    // Reads whose threads have not been joined yet, stopped ones included;
    // window's thread only.
    std::vector<std::unique_ptr<Read>> reads_;
    Read* current_ = nullptr;  // the one that counts, among reads_
};

}  // namespace stubforge::ui
