#!/usr/bin/env bash
# Makes demo.jpg, the bundle's test photo: a public-domain portrait laid out 16:9 at 1920×1080,
# the person upright in the middle at full height over a blurred, darkened fill of the same
# photo, so that the face tracker, the focus and the relighting have a face to work on.
#
# The portrait is the official US Navy photograph of Commodore Grace M. Hopper (1984, by James
# S. Davis), a work of the US federal government in the public domain, as Debian ships it in
# python-matplotlib-data (mpl-data/sample_data/grace_hopper.jpg). See demo-photo-credit.txt.
#
# Needs g++, pkg-config and libopencv-dev; fetches the Debian package when it is not installed.
# Run it again after changing the layout and look at the result before committing.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

src=/usr/share/matplotlib/mpl-data/sample_data/grace_hopper.jpg
if [[ ! -f "$src" ]]; then
  (cd "$work" && apt-get download python-matplotlib-data >/dev/null && dpkg -x python-matplotlib-data_*.deb pkg)
  src="$work/pkg/usr/share/matplotlib/mpl-data/sample_data/grace_hopper.jpg"
fi

cat > "$work/layout.cpp" <<'EOF'
// Lays a portrait out on a 1920×1080 canvas: sharp at full height in the middle, feathered at its
// sides into a blurred, darkened cover of itself.
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <algorithm>
#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  cv::Mat photo = cv::imread(argv[1], cv::IMREAD_COLOR);
  if (photo.empty()) return 1;
  const int W = 1920, H = 1080;
  photo.convertTo(photo, CV_32FC3, 1 / 255.0);

  // The fill: the photo scaled to cover the width, its upper part (where the face is), blurred.
  const double cover = double(W) / photo.cols;
  cv::Mat big;
  cv::resize(photo, big, cv::Size(), cover, cover, cv::INTER_CUBIC);
  const int top = std::min(std::max(0, int(big.rows * 0.12)), big.rows - H);
  cv::Mat fill = big(cv::Rect(0, top, W, H)).clone();
  cv::GaussianBlur(fill, fill, cv::Size(0, 0), 38);
  fill *= 0.62;

  // The portrait at full height, centred, its sides faded over 60 pixels.
  const double fit = double(H) / photo.rows;
  cv::Mat sharp;
  cv::resize(photo, sharp, cv::Size(), fit, fit, cv::INTER_LANCZOS4);
  sharp = sharp(cv::Rect(0, 0, std::min(sharp.cols, W), H)).clone();
  const int x0 = (W - sharp.cols) / 2, feather = 60;
  cv::Mat out = fill.clone();
  for (int y = 0; y < H; ++y) {
    const cv::Vec3f* s = sharp.ptr<cv::Vec3f>(y);
    cv::Vec3f* o = out.ptr<cv::Vec3f>(y) + x0;
    for (int x = 0; x < sharp.cols; ++x) {
      const int edge = std::min(x, sharp.cols - 1 - x);
      const float t = std::min(1.0f, float(edge) / feather);
      const float a = t * t * (3 - 2 * t);
      o[x] = s[x] * a + o[x] * (1 - a);
    }
  }
  out.convertTo(out, CV_8UC3, 255.0);
  return cv::imwrite(argv[2], out, {cv::IMWRITE_JPEG_QUALITY, 92}) ? 0 : 1;
}
EOF
g++ -std=c++17 -O2 "$work/layout.cpp" -o "$work/layout" $(pkg-config --cflags --libs opencv4)
"$work/layout" "$src" "$here/demo.jpg"
echo "wrote $here/demo.jpg"
