#pragma once
// The application's main queue: work posted from any thread runs on the Qt event loop of the thread
// that made the queue (the GUI thread), in the order it was posted.

#include "ScrivetCore/Support/WorkQueue.hpp"

#include <memory>

class QObject;
class QThread;

namespace scrivet {

// Thread safety: post() and isMainThread() from any thread. Work posted after the queue is gone, or
// after the event loop ended, does not run.
class QtMainQueue final : public MainQueue {
public:
    QtMainQueue(); // on the GUI thread, once a QCoreApplication exists
    ~QtMainQueue() override;
    QtMainQueue(const QtMainQueue&) = delete;
    QtMainQueue& operator=(const QtMainQueue&) = delete;

    void post(std::function<void()> work) override;
    bool isMainThread() const override;

private:
    std::unique_ptr<QObject> receiver_;
    QThread* thread_;
};

} // namespace scrivet
