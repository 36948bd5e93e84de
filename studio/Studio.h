// Studio: the one application model on the main thread. It owns the frame holder and the camera,
// keeps every piece of session state the views show, and carries out the user's actions. It is a
// thin facade: each concern's operations live in a file of their own (StudioLooks.cpp,
// StudioLUTs.cpp, StudioLayers.cpp, StudioFraming.cpp, StudioFramingOperations.cpp,
// StudioAiming.cpp, StudioCamera.cpp, StudioCameraSource.cpp, StudioLaunch.cpp), and the
// concerns beside its core take part in the start-up through StudioHooks. A concern declares its
// operations in a section of its own below, defines them in its file, changes published fields
// through publish() and holds posted work to life().
#pragma once

#include <QDateTime>
#include <QObject>
#include <QSettings>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "capture/CameraManager.h"
#include "model/Framing.h"
#include "model/LayerKind.h"
#include "model/Look.h"
#include "model/Param.h"
#include "model/Uuid.h"
#include "platform/base/SerialQueue.h"
#include "platform/gfx/Image.h"
#include "render/FrameBox.h"
#include "studio/LaunchArguments.h"
#include "studio/LayerBinding.h"
#include "studio/LooksStore.h"
#include "platform/base/MainThread.h"
#include "studio/StudioHooks.h"
#include "studio/StudioTypes.h"

namespace tavelin {

class BackgroundJobs;
class Recorder;

using LookList = std::vector<Look>;
using NameList = std::vector<std::string>;
using OptionalText = std::optional<std::string>;
using OptionalID = std::optional<Uuid>;
using DeviceList = std::vector<CameraDevice>;
using LensList = std::vector<double>;
using LookThumbs = std::map<Uuid, gfx::Image>;
using OptionalPicture = std::optional<gfx::Image>;

// A framing from outside (a launch argument, the stored setting) held to what the controls can
// set (StudioFraming.cpp).
Framing heldFraming(Framing framing);

class Studio final : public QObject {
  Q_OBJECT
  Q_PROPERTY(tavelin::Look look READ look NOTIFY lookChanged)
  Q_PROPERTY(tavelin::Uuid selectedID READ selectedID NOTIFY selectedIDChanged)
  Q_PROPERTY(tavelin::LookList userLooks READ userLooks NOTIFY userLooksChanged)
  Q_PROPERTY(bool useTestSource READ useTestSource NOTIFY useTestSourceChanged)
  Q_PROPERTY(bool cameraActive READ cameraActive NOTIFY cameraActiveChanged)
  Q_PROPERTY(tavelin::CameraAuth cameraAuth READ cameraAuth NOTIFY cameraAuthChanged)
  Q_PROPERTY(bool noCamera READ noCamera NOTIFY noCameraChanged)
  Q_PROPERTY(tavelin::DeviceList devices READ devices NOTIFY devicesChanged)
  Q_PROPERTY(tavelin::OptionalText deviceID READ deviceID NOTIFY deviceIDChanged)
  Q_PROPERTY(bool isRecording READ isRecording NOTIFY isRecordingChanged)
  Q_PROPERTY(QDateTime recordStart READ recordStart NOTIFY recordStartChanged)
  Q_PROPERTY(tavelin::CaptureMode mode READ mode WRITE setMode NOTIFY modeChanged)
  Q_PROPERTY(qint64 shutterTick READ shutterTick NOTIFY shutterTickChanged)
  Q_PROPERTY(tavelin::OptionalText toast READ toast NOTIFY toastChanged)
  Q_PROPERTY(tavelin::LookThumbs thumbs READ thumbs NOTIFY thumbsChanged)
  Q_PROPERTY(tavelin::Framing framing READ framing WRITE setFraming NOTIFY framingChanged)
  Q_PROPERTY(tavelin::OptionalText framingHint READ framingHint NOTIFY framingHintChanged)
  Q_PROPERTY(tavelin::LensList lenses READ lenses NOTIFY lensesChanged)
  Q_PROPERTY(tavelin::PanelRequest panelRequest READ panelRequest WRITE setPanelRequest NOTIFY panelRequestChanged)
  Q_PROPERTY(tavelin::OptionalPicture snapFrame READ snapFrame NOTIFY snapFrameChanged)
  Q_PROPERTY(tavelin::NameList lutNames READ lutNames NOTIFY lutNamesChanged)
  Q_PROPERTY(tavelin::NameList userLUTs READ userLUTs NOTIFY userLUTsChanged)
  Q_PROPERTY(tavelin::OptionalID openLayer READ openLayer WRITE setOpenLayer NOTIFY openLayerChanged)
  Q_PROPERTY(tavelin::OptionalID focusLayer READ focusLayer WRITE setFocusLayer NOTIFY focusLayerChanged)
  Q_PROPERTY(qint64 focusTick READ focusTick NOTIFY focusTickChanged)
  Q_PROPERTY(int faceCount READ faceCount NOTIFY faceCountChanged)

 public:
  // What the studio runs on; anything left empty is the real one.
  struct Services {
    std::optional<std::vector<std::string>> arguments;  // the process's launch arguments
    std::shared_ptr<base::MainThread> main;             // the main queue on the media clock
    std::function<void(std::string_view)> console;      // standard output
    FrameBox::Services box;                             // the frame holder's own
    std::function<std::unique_ptr<CameraManager>()> camera;  // the camera of this desktop
    // Camera permission as the system knows it before any camera was opened.
    std::function<CameraAuth()> cameraAuthorization;
    std::optional<StudioHooks> hooks;                   // defaultStudioHooks()
    // Photo encoding and movie finishing, off the main thread; a thread each when empty.
    std::function<void(base::Task)> background;
  };

  // The start-up sequence; main thread.
  Studio();
  explicit Studio(Services services);
  ~Studio() override;

  // The one instance of the app, made on first use on the main thread.
  static Studio& shared();
  // Takes the shared instance down (its threads stopped and joined) as the program ends.
  static void endShared();

  // --- constants ---
  FrameBox& box() const { return *box_; }
  // The frame holder as the consumers that outlive a frame hold it (the virtual camera client).
  const std::shared_ptr<FrameBox>& sharedBox() const { return box_; }
  CameraManager& camera() const { return *camera_; }
  const LaunchArguments& arguments() const { return args_; }
  const std::filesystem::path& storeURL() const { return store_.url(); }
  base::MainThread& mainThread() const { return *main_; }
  const StudioHooks& hooks() const { return hooks_; }

  // --- published fields ---
  const Look& look() const { return look_; }
  const Uuid& selectedID() const { return selectedID_; }
  const LookList& userLooks() const { return userLooks_; }
  bool useTestSource() const { return useTestSource_; }
  bool cameraActive() const { return cameraActive_; }
  CameraAuth cameraAuth() const { return cameraAuth_; }
  bool noCamera() const { return noCamera_; }
  const DeviceList& devices() const { return devices_; }
  const OptionalText& deviceID() const { return deviceID_; }
  bool isRecording() const { return isRecording_; }
  QDateTime recordStart() const { return recordStart_; }
  CaptureMode mode() const { return mode_; }
  qint64 shutterTick() const { return shutterTick_; }
  const OptionalText& toast() const { return toast_; }
  const LookThumbs& thumbs() const { return thumbs_; }
  const Framing& framing() const { return framing_; }
  const OptionalText& framingHint() const { return framingHint_; }
  const LensList& lenses() const { return lenses_; }
  const PanelRequest& panelRequest() const { return panelRequest_; }
  const OptionalPicture& snapFrame() const { return snapFrame_; }
  const NameList& lutNames() const { return lutNames_; }
  const NameList& userLUTs() const { return userLUTs_; }
  const OptionalID& openLayer() const { return openLayer_; }
  const OptionalID& focusLayer() const { return focusLayer_; }
  qint64 focusTick() const { return focusTick_; }
  int faceCount() const { return faceCount_; }

  // Views write these.
  void setMode(CaptureMode mode);
  void setPanelRequest(const PanelRequest& request);
  void setOpenLayer(const OptionalID& id);
  void setFocusLayer(const OptionalID& id);

  // --- unpublished state ---
  bool framingIsScripted() const { return framingIsScripted_; }

  // --- Studio.cpp: toast, analysers ---
  // Shows the text as the toast; it goes 2.2 s later unless another text replaced it.
  void showToast(const std::string& text);
  // The face tracker's count (-1 while it tracks nothing).
  void facesChanged(int count);
  // A copy of the frame holder's look, taken under its lock: the analysers' look provider.
  Look boxLook() const;
  // The look and framed-source providers of the analysers that outlive the studio (the shared
  // depth field): they hold the frame holder weakly and yield nothing once it is gone.
  std::function<std::optional<Look>()> lookProvider() const;
  std::function<std::optional<gfx::Image>()> framedSourceProvider() const;
  // A console line of the studio ("tavelin: …").
  void print(std::string_view line) const;
  // The user defaults: organisation and application "Tavelin".
  static std::unique_ptr<QSettings> settings();

  // --- StudioLooks.cpp: selection, editing and the user looks store ---
  // Every change of the current look ends here: it is published and copied into the frame holder.
  void setLook(const Look& look);
  void selectLook(const Look& look);
  std::optional<Look> savedLook() const;
  double paramValue(Param p) const;
  // Stores the value held to the parameter's range; a value that is not finite is refused.
  void setParamValue(Param p, double value);
  void resetParam(Param p);
  void revertLook();
  void saveLook();
  void duplicateLook(const Look& look);
  void renameLook(const Uuid& id, const std::string& name);
  void deleteLook(const Uuid& id);
  // A new user look copied from `look`, selected and stored; false when the store refused it.
  bool addLookCopy(const Look& look);
  std::string uniqueLookName(const std::string& base) const;
  // Writes looks.json; a failure is printed and shown, and the looks stay in memory.
  bool saveUserLooks();
  // True when the current look differs from its saved look, or has none.
  bool hasUnsavedEdits() const;

  // --- StudioLUTs.cpp: LUT operations ---
  void importLUTs(const std::vector<std::filesystem::path>& files);
  void chooseLUT(const OptionalText& name);
  void renameLUT(const std::string& oldName, const std::string& newName);
  void deleteLUT(const std::string& name);
  OptionalText currentLUT() const;
  OptionalText missingLUT() const;

  // --- StudioLayers.cpp: layer operations and bindings ---
  void addLayer(LayerKind kind, const OptionalText& lut = std::nullopt);
  void removeLayer(const Uuid& id);
  void moveLayer(const Uuid& id, int64_t step);
  void dropLayer(const Uuid& dragged, const Uuid& target);
  void toggleLayer(const Uuid& id);
  void setLayerLUT(const Uuid& id, const OptionalText& lut);
  void setLayerParams(const Uuid& id, const ParamValues& params);
  LayerBinding layerOpacityBinding(const Uuid& id);
  LayerBinding layerParamBinding(const Uuid& id, Param p);
  LayerBinding layerValueBinding(const Uuid& id, const std::string& key);
  LayerBinding banknoteValueBinding(const Uuid& id, const std::string& key);
  // The first layer of the current look with that identifier; valid until the look changes.
  const Layer* layer(const Uuid& id) const;
  // Edits the first layer with that identifier in a copy of the current look and publishes it;
  // false when there is no such layer.
  bool editLayer(const Uuid& id, const std::function<void(Layer&)>& edit);

  // --- StudioLaunch.cpp: launch arguments ---
  // "-focus", "-track" and "-faces" on every selective-focus layer of the current look.
  void applyFocusArguments();

  // The first built-in look, then user look, of exactly that name; none when there is none.
  const Look* lookNamed(std::string_view name) const;

  // --- Snapshot.cpp: the snapshot mode ---
  // The stage picture at width × height points × scale pixels, as the main preview composes it,
  // rendered and published as snapFrame (none when the render failed).
  void renderSnapshotFrame(double width, double height, double scale);
  // Camera access refused for the rest of the run, whatever a later reading of it says.
  void holdCameraDenied();
  bool cameraAuthHeld() const { return cameraAuthHeld_; }

  // --- StudioFraming.cpp: the framing in force ---
  // Every assignment runs the change handler with the previous framing.
  void setFraming(const Framing& framing);
  void framingDidChange(const Framing& previous);

  // --- StudioFramingOperations.cpp: what the controls and gestures do to the framing ---
  // Quarter turns wrap into 0…3 (-1 from 0 gives 3); the hint shows the angle.
  void rotateQuarter(int64_t n);
  void toggleFlipH();
  void toggleFlipV();
  void toggleLetterbox();
  // Held to ±45°, level below 0.6°; a value that is not a number is refused.
  void setStraighten(double degrees, bool hint);
  // Held to minZoom()…8, exactly 1 within 0.03 of it; at 1 or below the axes that cannot move are
  // centred. A value that is not a number is refused.
  void setZoom(double zoom, bool hint);
  double minZoom() const;
  void setAspect(FrameAspect aspect);
  // A drag of (dx, dy) view points over a view of width × height points (y down).
  void pan(double dx, double dy, double width, double height);
  void resetFraming();
  bool lookKeepsFraming() const;
  void setLookKeepsFraming(bool keep);
  // Shows the text over the stage until 0.9 s after the last call.
  void showFramingHint(const std::string& text);
  // What the live source shows now, and whether it is a camera picture (one lock hold a field).
  std::pair<gfx::Image, bool> sourcePicture() const;

  // --- StudioAiming.cpp: pointing the focus zone and the key light at the preview ---
  // Where the output picture without its letterbox bands lies in a view of width × height
  // points; top-left origin, y down.
  gfx::Rect imageRect(double width, double height) const;
  // Where the face-centred controls of the layer sit in the picture rectangle `picture`.
  struct FaceAnchor {
    gfx::Point centre;
    double radius = 0;
  };
  FaceAnchor faceAnchor(const Layer& layer, const gfx::Rect& picture) const;
  // Aims focusLayer at (x, y) of a view of width × height points.
  void aimFocusLayer(double x, double y, double width, double height);

  // --- StudioPhotos.cpp: photos and the shutter ---
  // Renders the live picture now; it is encoded and written off the main thread.
  void takePhoto();
  // A photo in photo mode with no recording running; otherwise starts or stops a recording.
  void shutter();

  // --- StudioRecording.cpp: recording control and the record feed ---
  // The movie recorder; null when this build has none.
  const std::shared_ptr<Recorder>& recorder() const { return recorder_; }
  // The start-up's recorder: this one, or one on the studio's clock when null.
  void makeRecorder(std::shared_ptr<Recorder> recorder = nullptr);
  // Starts a recording when none runs, stops the running one; ignored while one is starting or
  // stopping.
  void toggleRecording();
  bool recordingBusy() const { return recordingBusy_; }
  // A recording still open is finished and announced, and every background job waited for; the
  // studio is going.
  void finishCaptures();

  // --- StudioAutoCapture.cpp: "-autoCapture" and "-recordFor" ---
  void runAutoCapture(const std::string& kind);
  // The length of the automatic recording: the value after "-recordFor" in seconds, held to an
  // hour; 3.5 when it is missing, not a number, not above 0 or not finite.
  static double recordLength(const LaunchArguments& args);

  // --- StudioThumbnails.cpp: the looks' live thumbnails ---
  // Starts one pass over every look unless one is running; `thumbs` is replaced when it ends.
  void refreshThumbnails();

  // --- StudioCamera.cpp: the picture source ---
  // Every assignment runs the change handler with the previous value.
  void setUseTestSource(bool value);
  void useTestSourceDidChange(bool previous);

  // --- StudioCameraSource.cpp: permission, the first start, devices and hot-plug ---
  // When the main window is first shown; does its work once.
  void boot();
  // Whenever the application becomes active.
  void refreshCameraAuth();
  void activateCamera();
  // The user's choice: started and remembered in the setting "cameraID".
  void selectDevice(const CameraDevice& device);
  std::optional<CameraDevice> pickDevice() const;
  bool cameraDenied() const;
  // The camera's permission as this desktop tells it now: what the last opening answered, else
  // what the system said before any.
  CameraAuth currentCameraAuth() const;
  // The camera's reports, on the main thread.
  void lensesChanged(const LensList& stops);
  void deviceLost(const std::string& uniqueID);
  void deviceConnected(const CameraDevice& device);
  // Installs the lens, loss and connection handlers on the camera.
  void hookCameraEvents();

 signals:
  void lookChanged();
  void selectedIDChanged();
  void userLooksChanged();
  void useTestSourceChanged();
  void cameraActiveChanged();
  void cameraAuthChanged();
  void noCameraChanged();
  void devicesChanged();
  void deviceIDChanged();
  void isRecordingChanged();
  void recordStartChanged();
  void modeChanged();
  void shutterTickChanged();
  void toastChanged();
  void thumbsChanged();
  void framingChanged();
  void framingHintChanged();
  void lensesChanged();
  void panelRequestChanged();
  void snapFrameChanged();
  void lutNamesChanged();
  void userLUTsChanged();
  void openLayerChanged();
  void focusLayerChanged();
  void focusTickChanged();
  void faceCountChanged();

 private:
  // Assigns and notifies when the value changed.
  template <class T>
  void publish(T& field, T value, void (Studio::*changed)());
  // Tasks posted for later hold this weakly: they do nothing once the studio is gone.
  std::weak_ptr<void> life() const { return life_; }

  // Start-up steps that belong to a concern.
  void applyLUTArguments();        // StudioLaunch.cpp
  void applyLookArguments();       // StudioLaunch.cpp
  void stackLooks(const std::vector<std::string>& names);  // StudioLaunch.cpp
  void chooseFraming();            // StudioFraming.cpp
  void saveFramingLater();         // StudioFraming.cpp
  double depthRate() const;        // Studio.cpp
  void printStartupLists();        // Studio.cpp
  void startTestVideo();           // StudioCamera.cpp
  void decidePictureSource();      // StudioCamera.cpp
  void hookCamera();               // StudioCamera.cpp
  void refreshLUTNames();          // StudioLUTs.cpp
  void changeFraming(const std::function<void(Framing&)>& edit);  // StudioFramingOperations.cpp
  void runActivation();            // StudioCameraSource.cpp
  void activationEnded(const CameraDevice& device, const CameraManager::StartResult& result);
  void startCamera(const CameraDevice& device);                   // StudioCameraSource.cpp
  void sayNoCamera();              // StudioCameraSource.cpp

  void inBackground(base::Task job);                  // StudioPhotos.cpp
  void startRecording();                              // StudioRecording.cpp
  void beginRecording(bool sound);                    // StudioRecording.cpp
  void finishRecording();                             // StudioRecording.cpp
  void startRecordFeed();                             // StudioRecording.cpp
  void feedTick();                                    // StudioRecording.cpp
  void stopWhenSettled(double length);                // StudioAutoCapture.cpp

  // Constants, made first.
  std::shared_ptr<void> life_ = std::make_shared<int>(0);
  LaunchArguments args_;
  std::shared_ptr<base::MainThread> main_;
  std::function<void(std::string_view)> console_;
  StudioHooks hooks_;
  std::shared_ptr<FrameBox> box_;
  std::unique_ptr<CameraManager> camera_;
  std::shared_ptr<Recorder> recorder_;
  std::function<void(base::Task)> background_;
  std::shared_ptr<BackgroundJobs> jobs_;
  double recordBegan_ = 0;  // main-thread clock at the running recording's start

  // Published fields, in their order.
  Look look_;
  Uuid selectedID_;
  LookList userLooks_;
  bool useTestSource_ = true;
  bool cameraActive_ = false;
  CameraAuth cameraAuth_ = CameraAuth::notDetermined;
  bool noCamera_ = false;
  DeviceList devices_;
  OptionalText deviceID_;
  bool isRecording_ = false;
  QDateTime recordStart_;
  CaptureMode mode_ = CaptureMode::photo;
  qint64 shutterTick_ = 0;
  OptionalText toast_;
  LookThumbs thumbs_;
  Framing framing_ = Framing::identity();
  OptionalText framingHint_;
  LensList lenses_{1.0};
  PanelRequest panelRequest_;
  OptionalPicture snapFrame_;

  // Unpublished state, then the rest of the published fields.
  LooksStore store_;
  bool framingIsScripted_ = false;
  int64_t framingSaveTick_ = 0;
  int64_t hintTick_ = 0;
  NameList lutNames_;
  NameList userLUTs_;
  OptionalID openLayer_;
  OptionalID focusLayer_;
  qint64 focusTick_ = 0;
  int faceCount_ = -1;
  bool booted_ = false;
  bool cameraAuthHeld_ = false;
  bool activating_ = false;
  std::function<CameraAuth()> systemCameraAuth_;  // the system's word before any opening
  std::optional<CameraAuth> openedAuth_;          // what the last opening answered
  bool recordingBusy_ = false;
  std::shared_ptr<void> recordFeed_;
  std::unique_ptr<base::SerialQueue> thumbQueue_;
  bool thumbBusy_ = false;
  std::shared_ptr<void> thumbTimer_;
  std::jthread testVideo_;  // last: stopped and joined first
};

template <class T>
void Studio::publish(T& field, T value, void (Studio::*changed)()) {
  if (field == value) return;
  field = std::move(value);
  (this->*changed)();
}

}  // namespace tavelin
