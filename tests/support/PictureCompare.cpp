// The expected-picture comparison: rendering, reading and writing the PNGs, the diff image.
#include "tests/support/PictureCompare.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "platform/gfx/Context.h"

namespace tavelin::test {

namespace {

namespace fs = std::filesystem;

// RGBA bytes, top row first.
struct Picture {
  int width = 0, height = 0;
  std::vector<uint8_t> rgba;
};

// Unset, empty and "0" all mean no; any other value, even "false", turns rewriting on.
bool regenerating() {
  const char* v = std::getenv("TAVELIN_REGEN_EXPECTED");
  return v && *v && std::string_view(v) != "0";
}

// Yields nothing for a file that is missing or unreadable, or whose channels are not 8 bits deep,
// so the caller reports each of these as no expected picture. Grey and three-channel files are
// widened to RGBA with alpha 255, which lets `compare` step four bytes at a time whatever the file
// stored.
std::optional<Picture> readPNG(const fs::path& path) {
  cv::Mat m = cv::imread(path.string(), cv::IMREAD_UNCHANGED);
  if (m.empty() || m.depth() != CV_8U) return std::nullopt;
  cv::Mat rgba;
  if (m.channels() == 4) cv::cvtColor(m, rgba, cv::COLOR_BGRA2RGBA);
  else if (m.channels() == 3) cv::cvtColor(m, rgba, cv::COLOR_BGR2RGBA);
  else if (m.channels() == 1) cv::cvtColor(m, rgba, cv::COLOR_GRAY2RGBA);
  else return std::nullopt;
  Picture p{rgba.cols, rgba.rows, {}};
  // `cvtColor` allocated this matrix itself, so its rows lie end to end and one copy takes them
  // all.
  p.rgba.assign(rgba.data, rgba.data + size_t(rgba.cols) * size_t(rgba.rows) * 4);
  return p;
}

bool writePNG(const fs::path& path, const Picture& p) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  // The matrix borrows the picture's bytes without copying them; the const_cast holds because
  // `cvtColor` only reads its source. The swap to BGRA is needed since `imwrite` expects that
  // order.
  cv::Mat rgba(p.height, p.width, CV_8UC4, const_cast<uint8_t*>(p.rgba.data()));
  cv::Mat bgra;
  cv::cvtColor(rgba, bgra, cv::COLOR_RGBA2BGRA);
  return cv::imwrite(path.string(), bgra, {cv::IMWRITE_PNG_COMPRESSION, 9});
}

struct Comparison {
  size_t outliers = 0;  // pixels with a channel beyond the tolerance
  int maxLevels = 0;
  int firstX = -1, firstY = -1;
  Picture diff;  // each channel's difference, times 8, on opaque black
};

// Both pictures must have the same size: the loop runs over the actual bytes and indexes the
// expected ones with the same offset. A pixel counts once, by its worst channel: differences of 1,
// 3, 0, 0 at a tolerance of 2 make one outlier.
Comparison compare(const Picture& actual, const Picture& expected, int levels) {
  Comparison c;
  c.diff = {actual.width, actual.height, std::vector<uint8_t>(actual.rgba.size())};
  for (size_t i = 0; i < actual.rgba.size(); i += 4) {
    int worst = 0;
    for (size_t k = 0; k < 4; ++k) {
      int d = std::abs(int(actual.rgba[i + k]) - int(expected.rgba[i + k]));
      worst = std::max(worst, d);
      // Alpha counts towards the worst difference but is not drawn, so an alpha-only outlier stays
      // black in the diff. A difference of 2 shows as 16, and 32 or more saturates at 255.
      if (k < 3) c.diff.rgba[i + k] = uint8_t(std::min(255, d * 8));
    }
    c.diff.rgba[i + 3] = 255;
    c.maxLevels = std::max(c.maxLevels, worst);
    if (worst > levels) {
      // The count is tested before it rises, so only the first outlier in row order sets the
      // position. At width 64, byte offset 280 is pixel 70: column 6, row 1.
      if (c.outliers++ == 0) {
        c.firstX = int(i / 4) % actual.width;
        c.firstY = int(i / 4) / actual.width;
      }
    }
  }
  return c;
}

}  // namespace

::testing::AssertionResult matchesExpectedPicture(const gfx::Image& picture, const gfx::Rect& rect,
                                                  std::string_view area, std::string_view name,
                                                  PictureTolerance tolerance) {
  const std::string file = std::string(name) + ".png";
  const fs::path expectedPath = fs::path(TAVELIN_FIXTURES) / "expected" / std::string(area) / file;
  const fs::path outDir = fs::path(TAVELIN_TEST_OUTPUT) / std::string(area);
  const fs::path actualPath = outDir / (std::string(name) + "-actual.png");
  const fs::path diffPath = outDir / (std::string(name) + "-diff.png");

  const gfx::Rect r = rect.integral();
  auto bytes = gfx::Context::shared().renderToBytes(picture, r, gfx::PixelFormat::RGBA8);
  if (!bytes || r.isEmpty()) return ::testing::AssertionFailure() << name << ": the picture did not render";
  const Picture actual{int(r.width), int(r.height), std::move(*bytes)};

  const std::optional<Picture> expected = readPNG(expectedPath);
  // Guards `compare`, which needs equal sizes. Otherwise `c` stays empty and `matches` is false,
  // so a regeneration also writes pictures that are new or have changed size.
  const bool sameSize = expected && expected->width == actual.width && expected->height == actual.height;
  std::optional<Comparison> c;
  if (sameSize) c = compare(actual, *expected, tolerance.levels);
  // The cast rounds down: at the default fraction, 64×36 gives 2.304 and allows 2 outliers, while
  // 20×20 allows none.
  const size_t allowed = size_t(tolerance.outlierFraction * double(actual.width) * double(actual.height));
  const bool matches = c && c->outliers <= allowed;

  if (regenerating()) {
    // Only a picture that no longer matches is rewritten, so a regeneration changes no file for
    // the noise of a level.
    if (matches) return ::testing::AssertionSuccess();
    if (!writePNG(expectedPath, actual))
      return ::testing::AssertionFailure() << "could not write " << expectedPath.string();
    std::printf("wrote expected picture %s: look at it before committing it\n", expectedPath.string().c_str());
    return ::testing::AssertionSuccess();
  }
  if (matches) return ::testing::AssertionSuccess();

  // The result is not checked; the comparison fails with its message either way.
  writePNG(actualPath, actual);
  auto failure = ::testing::AssertionFailure();
  if (!expected) {
    failure << name << ": no expected picture at " << expectedPath.string();
  } else if (!sameSize) {
    failure << name << ": " << actual.width << "×" << actual.height << " against the expected "
            << expected->width << "×" << expected->height;
  } else {
    // A diff exists only when the sizes agree, so the other two failures leave just the actual
    // picture.
    writePNG(diffPath, c->diff);
    failure << name << ": " << c->outliers << " of " << actual.width * actual.height
            << " pixels differ by more than " << tolerance.levels << " levels (up to " << c->maxLevels
            << "; the first at column " << c->firstX << ", row " << c->firstY << " from the top); diff "
            << diffPath.string();
  }
  return failure << "; actual " << actualPath.string()
                 << " (scripts/regen-expected.sh rewrites the expected pictures after a deliberate change)";
}

}  // namespace tavelin::test
