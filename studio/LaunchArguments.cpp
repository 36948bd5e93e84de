// Launch argument values in the forms the start-up applies them.
#include "studio/LaunchArguments.h"

#include "platform/base/Runtime.h"
#include "platform/base/Text.h"

namespace tavelin {

namespace fs = std::filesystem;

// Answers questions about the launch arguments by searching the stored list again on each call;
// nothing is parsed ahead or cached. The typed getters go through value() and give nullopt when
// their flag has no value. Those whose value has several parts cut it with splitAll(), which keeps
// empty pieces, so each getter settles for itself what an empty or surplus piece means.
LaunchArguments::LaunchArguments(std::vector<std::string> list) : list_(std::move(list)) {}

bool LaunchArguments::has(std::string_view flag) const { return base::hasArgument(flag, list_); }

std::optional<std::string> LaunchArguments::value(std::string_view flag) const {
  return base::argumentValue(flag, list_);
}

// The result has at least one piece: empty text gives one empty string, and "a,,b" gives "a", ""
// and "b". A separator at the very end adds a last empty piece.
std::vector<std::string> splitAll(std::string_view text, char separator) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find(separator, start);
    out.emplace_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return out;
    start = end + 1;
  }
}

std::optional<std::vector<fs::path>> LaunchArguments::importLUT() const {
  const std::optional<std::string> v = value("-importLUT");
  if (!v) return std::nullopt;
  std::vector<fs::path> paths;
  for (const std::string& piece : splitAll(*v, ',')) {
    std::error_code ec;
    fs::path p(piece);
    if (p.is_relative()) {
      const fs::path absolute = fs::absolute(p, ec);
      // If the path cannot be made absolute it stays as written, so the result still has one path
      // per piece, in order.
      if (!ec) p = absolute;
    }
    paths.push_back(std::move(p));
  }
  return paths;
}

std::optional<std::pair<std::string, std::string>> LaunchArguments::renameLUT() const {
  const std::optional<std::string> v = value("-renameLUT");
  if (!v) return std::nullopt;
  std::vector<std::string> pieces = splitAll(*v, '=');
  // "a" gives one piece and "a=b=c" three, so both are refused; "=b" gives two and passes with an
  // empty old name.
  if (pieces.size() != 2) return std::nullopt;
  return std::make_pair(std::move(pieces[0]), std::move(pieces[1]));
}

std::optional<std::vector<std::string>> LaunchArguments::stackLooks() const {
  const std::optional<std::string> v = value("-stackLooks");
  if (!v) return std::nullopt;
  return splitAll(*v, ',');
}

std::optional<std::pair<double, double>> LaunchArguments::focus() const {
  const std::optional<std::string> v = value("-focus");
  if (!v) return std::nullopt;
  std::vector<double> numbers;
  for (const std::string& piece : splitAll(*v, ':')) {
    if (piece.empty()) continue;
    // Decimal text only: "nan", "inf" and numbers beyond the double range do not read.
    if (const std::optional<double> d = base::parseDecimal(piece)) numbers.push_back(*d);
  }
  // Counted after empty and unreadable pieces were skipped, so "0.5::0.25" still gives 0.5 and
  // 0.25, while "0.5" alone gives nothing.
  if (numbers.size() != 2) return std::nullopt;
  return std::make_pair(numbers[0], numbers[1]);
}

std::optional<double> LaunchArguments::track() const {
  const std::optional<std::string> v = value("-track");
  if (!v) return std::nullopt;
  // The match is exact: "no" in lower case gives 1.
  return *v == "NO" ? 0.0 : 1.0;
}

std::optional<double> LaunchArguments::faces() const {
  const std::optional<std::string> v = value("-faces");
  if (!v) return std::nullopt;
  return *v == "todas" ? 1.0 : 0.0;
}

bool LaunchArguments::wantsTestSource(bool cameraAuthorized) const {
  if (has("-testSource") || has("-testVideo")) return true;
  // In snapshot mode a granted camera is used only with "-snapshotLive"; without that flag the
  // test source feeds the picture even when the camera is authorized.
  if (has("-snapshot")) return !has("-snapshotLive") || !cameraAuthorized;
  return !cameraAuthorized;
}

}  // namespace tavelin
