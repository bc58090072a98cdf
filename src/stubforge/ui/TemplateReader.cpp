#include "stubforge/ui/TemplateReader.h"

#include "stubforge/ui/LoopQueue.h"

#include <algorithm>
#include <exception>
#include <system_error>
#include <thread>

namespace stubforge::ui {

// One read. The window's thread fills the request before the thread starts;
// the thread fills `names` and `log`, and the window's thread reads them
// only after joining it.
struct TemplateReader::Read {
    QString path;
    Done done;
    std::stop_source stop;
    platform::CaptureLogSink log;
    std::optional<std::vector<std::string>> names;
    std::thread thread;
};

TemplateReader::TemplateReader(HeaderRead read, QObject* parent)
    : QObject(parent), headerRead_(std::move(read)), queue_(new LoopQueue(this)) {}

TemplateReader::~TemplateReader() {
    for (const auto& read : reads_) {
        read->stop.request_stop();
    }
    // Their "ended" blocks wait in the queue, which drops them when it goes.
    for (const auto& read : reads_) {
        read->thread.join();
    }
}

QString TemplateReader::path() const { return current_ != nullptr ? current_->path : QString(); }

void TemplateReader::start(const QString& path, std::size_t maximumNames, Done done) {
    if (current_ != nullptr) {
        current_->stop.request_stop();
        current_ = nullptr;
    }
    auto read = std::make_unique<Read>();
    read->path = path;
    read->done = std::move(done);
    Read* started = read.get();
    try {
        started->thread = std::thread([this, started, headerRead = headerRead_, maximumNames, poster = queue_->poster(),
                                       file = std::filesystem::path(path.toStdString())] {
            try {
                started->names = headerRead(file, started->log, maximumNames, started->stop.get_token());
            } catch (const std::exception& error) {
                // A reader that throws has still ended; its reason is the refusal.
                started->log.log("org.stubforge.ui", "TemplateReader", platform::LogType::error, error.what());
            }
            // Runs on the window's thread while this reader lives; dropped
            // once it is gone, when it has joined this thread already.
            poster([this, started] { ended(started); });
        });
    } catch (const std::system_error& error) {
        // No thread to read on: the import fails as an unreadable file does.
        read->log.log("org.stubforge.ui", "TemplateReader", platform::LogType::error, error.what());
        emit readingChanged();
        read->done(TemplateReading{std::nullopt, read->log.drain()});
        return;
    }
    reads_.push_back(std::move(read));
    current_ = started;
    emit readingChanged();
}

void TemplateReader::cancel() {
    if (current_ == nullptr) {
        return;
    }
    current_->stop.request_stop();
    current_ = nullptr;
    emit readingChanged();
}

void TemplateReader::ended(Read* read) {
    const auto found =
        std::find_if(reads_.begin(), reads_.end(), [read](const auto& each) { return each.get() == read; });
    if (found == reads_.end()) {
        return;
    }
    std::unique_ptr<Read> done = std::move(*found);
    reads_.erase(found);
    done->thread.join();
    if (done.get() != current_) {
        return;
    }
    current_ = nullptr;
    emit readingChanged();
    done->done(TemplateReading{std::move(done->names), done->log.drain()});
}

}  // namespace stubforge::ui
