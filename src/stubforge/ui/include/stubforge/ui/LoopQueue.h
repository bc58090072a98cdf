#pragma once

#include <QObject>

#include <functional>
#include <memory>

namespace stubforge::ui {

// Blocks from any thread, run in the order they came on the thread of this
// object's event loop. The blocks wait in a list of our own under our own
// lock, and a bare event only asks the loop to take the next one: Qt hands
// its posted events over through locks the thread sanitizer cannot see, so
// nothing of ours crosses threads inside a Qt event, and the event itself
// is looked at only once our lock has been taken. A block is run and freed
// on the loop's thread.
class LoopQueue final : public QObject {
public:
    using Block = std::function<void()>;

    // Usable from any thread, and after the queue is gone: a block posted
    // then is dropped, on the posting thread.
    class Poster {
    public:
        void operator()(Block block) const;

    private:
        friend class LoopQueue;
        struct Shared;
        explicit Poster(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
        std::shared_ptr<Shared> shared_;
    };

    explicit LoopQueue(QObject* parent);
    // Blocks still waiting are dropped.
    ~LoopQueue() override;

    Poster poster() const { return Poster(shared_); }

protected:
    bool event(QEvent* event) override;

private:
    std::shared_ptr<Poster::Shared> shared_;
};

}  // namespace stubforge::ui
