#include "Platform/Linux/MainQueue/QtMainQueue.hpp"

#include <QMetaObject>
#include <QObject>
#include <QThread>

namespace scrivet {

QtMainQueue::QtMainQueue() : receiver_(std::make_unique<QObject>()), thread_(QThread::currentThread()) {}

QtMainQueue::~QtMainQueue() = default;

void QtMainQueue::post(std::function<void()> work) {
    // A queued call on the receiver runs on its thread's loop; Qt drops it with the receiver.
    QMetaObject::invokeMethod(receiver_.get(), [work = std::move(work)] { work(); }, Qt::QueuedConnection);
}

bool QtMainQueue::isMainThread() const { return QThread::currentThread() == thread_; }

} // namespace scrivet
