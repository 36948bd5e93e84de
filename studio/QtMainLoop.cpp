// Main queue tasks as queued calls of the Qt event loop.
#include "studio/QtMainLoop.h"

#include <QCoreApplication>
#include <QMetaObject>

#include "platform/base/MainQueue.h"

namespace tavelin {

namespace {
// Delayed main-thread work (toasts, saves, timers) is due within this of its time.
constexpr int kDueCheckMs = 5;
}  // namespace

QtMainLoop::QtMainLoop() {
  base::MainQueue& queue = base::mainQueue();
  queue.adoptCurrentThread();
  queue.setPoster([](base::Task task) {
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(task), Qt::QueuedConnection);
  });
  due_.setTimerType(Qt::PreciseTimer);
  QObject::connect(&due_, &QTimer::timeout, [] { base::mainQueue().pump(); });
  due_.start(kDueCheckMs);
}

QtMainLoop::~QtMainLoop() {
  due_.stop();
  base::mainQueue().setPoster(nullptr);
}

}  // namespace tavelin
