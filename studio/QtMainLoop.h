// The main queue on the Qt event loop: tasks posted to the main thread become queued calls on the
// application object, and a timer hands over the delayed ones as they fall due.
#pragma once

#include <QTimer>

namespace tavelin {

class QtMainLoop {
 public:
  // On the thread that runs the application's event loop, after the application is made.
  QtMainLoop();
  // Tasks posted later wait in the main queue again.
  ~QtMainLoop();
  QtMainLoop(const QtMainLoop&) = delete;
  QtMainLoop& operator=(const QtMainLoop&) = delete;

 private:
  QTimer due_;
};

}  // namespace tavelin
