// Choosing the face detector, and the frontal-face cascade that stands in for the network.
#include "platform/vision/FaceDetector.h"

#include <algorithm>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include "platform/base/Resources.h"
#include "platform/vision/PictureScale.h"

namespace tavelin::vision {

namespace {

// Finds faces with whichever detector can be had. makeFaceDetector tries the network model, then
// OpenCV's cascade, and last a detector that finds nothing, so its callers get an object in every
// case. The cascade detector works on an equalised grey copy and reports boxes as fractions of the
// picture; grey_ is reused between calls, so one detector serves one call at a time.
class CascadeFaceDetector final : public FaceDetector {
 public:
  explicit CascadeFaceDetector(cv::CascadeClassifier cascade) : cascade_(std::move(cascade)) {}

  std::vector<FaceObservation> detect(const gfx::BitmapView& picture) override {
    if (!usableBGRA(picture)) return {};
    try {
      const cv::Mat pixels(picture.height, picture.width, CV_8UC4, picture.data, size_t(picture.rowBytes));
      cv::cvtColor(pixels, grey_, cv::COLOR_BGRA2GRAY);
      cv::equalizeHist(grey_, grey_);
      // Faces below 6% of the short side are not searched for, with a floor of 12 pixels: 1280 ×
      // 720 gives 43, a short side of 100 gives 12.
      const int minSide = std::max(12, int(0.06 * std::min(picture.width, picture.height)));
      std::vector<cv::Rect> rects;
      std::vector<int> votes;
      cascade_.detectMultiScale(grey_, rects, votes, 1.1, 3, 0, cv::Size(minSide, minSide));
      std::vector<FaceObservation> out;
      const double w = picture.width, h = picture.height;
      for (size_t i = 0; i < rects.size(); ++i) {
        const cv::Rect& r = rects[i];
        FaceObservation o;
        // Pixel rows count downward but the box is measured from the bottom edge: in a picture 400
        // high, a rectangle at y 100 and 200 high starts at 1 - 300/400 = 0.25.
        o.box = {r.x / w, 1 - (r.y + r.height) / h, r.width / w, r.height / h};
        // More neighbouring hits, more certain: three (the least kept) read 0.6.
        const double n = i < votes.size() ? votes[i] : 3;
        // Eight votes give 0.8; the value approaches 1 without reaching it.
        o.confidence = n / (n + 2);
        out.push_back(o);
      }
      return out;
    } catch (const cv::Exception&) {
      // An OpenCV failure looks to the caller like a picture without faces.
      return {};
    }
  }

 private:
  cv::CascadeClassifier cascade_;
  cv::Mat grey_;
};

class NoFaceDetector final : public FaceDetector {
 public:
  std::vector<FaceObservation> detect(const gfx::BitmapView&) override { return {}; }
};

}  // namespace

std::filesystem::path frontalFaceCascadePath() {
  return "/usr/share/opencv4/haarcascades/haarcascade_frontalface_default.xml";
}

std::unique_ptr<FaceDetector> makeCascadeFaceDetector(const std::filesystem::path& cascade) {
  try {
    cv::CascadeClassifier c;
    if (!c.load(cascade.string()) || c.empty()) return nullptr;
    return std::make_unique<CascadeFaceDetector>(std::move(c));
  } catch (const cv::Exception&) {
    return nullptr;
  }
}

std::unique_ptr<FaceDetector> makeFaceDetector(const Console& console) {
  const std::string model = std::filesystem::path(kFaceModelResource).filename().string();
  if (auto path = base::resourcePath(kFaceModelResource)) {
    // A model that is present but does not load falls through to the cascade as well.
    if (auto detector = makeNetworkFaceDetector(*path)) return detector;
  }
  if (auto cascade = makeCascadeFaceDetector(frontalFaceCascadePath())) {
    if (console) console("tavelin: caras · falta el modelo " + model + ": detecta la cascada frontal de OpenCV");
    return cascade;
  }
  if (console) console("tavelin: caras · falta el modelo " + model + " y la cascada frontal de OpenCV: sin detección de caras");
  return std::make_unique<NoFaceDetector>();
}

}  // namespace tavelin::vision
