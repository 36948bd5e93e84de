// The rules of the overlay controls for taking pictures and for status: the photo and record
// buttons (their state, help texts, shortcuts and animations), the record timer, the toast and
// the source label with the camera button and the sample photo's credit.
#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

#include "app/Spring.h"

namespace tavelin {
class Studio;
}

namespace tavelin::app {

// Whole seconds from `start` to `now`, truncated toward zero; 0 for a start in the future.
int64_t elapsedRecordSeconds(const QDateTime& start, const QDateTime& now);
// "%02d:%02d" of the minutes (not wrapped) and seconds: 00:00, 00:59, 01:00, 100:00.
QString recordTimeText(int64_t seconds);
// The credit line of the bundle's sample photo; empty when the resource is missing.
QString samplePhotoCredit();

class CaptureModel final : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool isRecording READ isRecording NOTIFY recordingChanged)
  Q_PROPERTY(bool photoEnabled READ photoEnabled NOTIFY recordingChanged)
  Q_PROPERTY(double photoOpacity READ photoOpacity NOTIFY recordingChanged)
  Q_PROPERTY(QString photoHelp READ photoHelp CONSTANT)
  Q_PROPERTY(QString photoAccessibleName READ photoAccessibleName CONSTANT)
  Q_PROPERTY(QString photoShortcut READ photoShortcut CONSTANT)
  Q_PROPERTY(QString recordHelp READ recordHelp NOTIFY recordingChanged)
  Q_PROPERTY(QString recordAccessibleName READ recordAccessibleName NOTIFY recordingChanged)
  Q_PROPERTY(QString recordShortcut READ recordShortcut CONSTANT)
  Q_PROPERTY(tavelin::app::Spring* shutter READ shutter CONSTANT)
  Q_PROPERTY(tavelin::app::Spring* recordMark READ recordMark CONSTANT)
  Q_PROPERTY(qint64 shutterTick READ shutterTick NOTIFY shutterTickChanged)

  Q_PROPERTY(bool timerShown READ timerShown NOTIFY timerChanged)
  Q_PROPERTY(QString recordTime READ recordTime NOTIFY timerChanged)
  Q_PROPERTY(double dotOpacity READ dotOpacity NOTIFY timerChanged)
  Q_PROPERTY(QString timerAccessibleName READ timerAccessibleName CONSTANT)

  Q_PROPERTY(bool toastShown READ toastShown NOTIFY toastChanged)
  Q_PROPERTY(QString toastText READ toastText NOTIFY toastChanged)

  Q_PROPERTY(bool sourceLabelShown READ sourceLabelShown NOTIFY sourceChanged)
  Q_PROPERTY(bool cameraButtonShown READ cameraButtonShown NOTIFY sourceChanged)
  Q_PROPERTY(QString cameraLabel READ cameraLabel NOTIFY sourceChanged)
  Q_PROPERTY(QString cameraHelp READ cameraHelp NOTIFY sourceChanged)
  Q_PROPERTY(QString credit READ credit CONSTANT)

 public:
  // A recording as the controls show it: whether one runs, and since when.
  struct Recording {
    bool on = false;
    QDateTime start;
  };
  // What the controls stand on; each left empty is the studio's (or the system's clock).
  struct Services {
    std::function<QDateTime()> now;  // the wall clock the record timer reads
    std::function<void()> takePhoto;
    std::function<void()> toggleRecording;
    // The recording's state; its holder calls recordingDidChange() when it moves.
    std::function<Recording()> recording;
  };
  CaptureModel(Studio& studio, Services services, QObject* parent = nullptr);

  bool isRecording() const;
  bool photoEnabled() const { return !isRecording(); }
  double photoOpacity() const { return isRecording() ? 0.4 : 1.0; }
  QString photoHelp() const;
  QString photoAccessibleName() const;
  QString photoShortcut() const;
  QString recordHelp() const;
  QString recordAccessibleName() const;
  QString recordShortcut() const;
  Spring* shutter() { return &shutter_; }
  Spring* recordMark() { return &recordMark_; }
  qint64 shutterTick() const;

  bool timerShown() const;
  QString recordTime() const { return recordTimeText(seconds_); }
  double dotOpacity() const { return seconds_ % 2 == 0 ? 1.0 : 0.35; }
  QString timerAccessibleName() const;

  bool toastShown() const { return toastShown_; }
  QString toastText() const { return toastText_; }

  bool sourceLabelShown() const;
  bool cameraButtonShown() const;
  QString cameraLabel() const;
  QString cameraHelp() const;
  QString credit() const { return credit_; }

  // The photo button and the space bar; nothing while recording.
  Q_INVOKABLE void takePhoto();
  // The record button and Ctrl+R: starts or stops.
  Q_INVOKABLE void toggleRecording();
  Q_INVOKABLE void activateCamera();
  // Reads the clock and shows the seconds elapsed; runs on each whole second of the recording.
  Q_INVOKABLE void tick();
  // A recording started or stopped.
  void recordingDidChange();

 signals:
  void recordingChanged();
  void shutterTickChanged();
  void timerChanged();
  void toastChanged();
  void sourceChanged();

 private:
  QDateTime now() const;
  Recording recording() const;
  void recordStartChanged();
  void scheduleTick();
  void readToast();

  Studio& studio_;
  Services services_;
  Spring shutter_;
  Spring recordMark_;
  QTimer ticker_;
  int64_t seconds_ = 0;
  bool toastShown_ = false;
  QString toastText_;
  QString credit_;
};

}  // namespace tavelin::app
