// Area-averaged downscaling through OpenCV.
#include "platform/vision/PictureScale.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace tavelin::vision {

namespace {
thread_local cv::Mat halved, previous;
}  // namespace

bool scaleDown(const gfx::BitmapView& from, const gfx::BitmapView& to) {
  if (!usableBGRA(from) || !usableBGRA(to) || to.width > from.width || to.height > from.height) return false;
  try {
    cv::Mat src(from.height, from.width, CV_8UC4, from.data, size_t(from.rowBytes));
    cv::Mat dst(to.height, to.width, CV_8UC4, to.data, size_t(to.rowBytes));
    // Halvings average exactly and fast; OpenCV's area average at other ratios is ten times slower.
    // The last step, less than a halving, is bilinear.
    while (src.cols >= 2 * dst.cols && src.rows >= 2 * dst.rows) {
      cv::resize(src, halved, {src.cols / 2, src.rows / 2}, 0, 0, cv::INTER_AREA);
      std::swap(halved, previous);
      src = previous;
    }
    cv::resize(src, dst, dst.size(), 0, 0, src.size() == dst.size() ? cv::INTER_NEAREST : cv::INTER_LINEAR);
    return true;
  } catch (const cv::Exception&) {
    return false;
  }
}

}  // namespace tavelin::vision
