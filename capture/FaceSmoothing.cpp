// One-Euro filtering, spring steps, the principal and union faces, the focus zone and the
// chiaroscuro vector.
#include "capture/FaceSmoothing.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string_view>

#include "model/FXTables.h"

namespace tavelin {

namespace {

// The roll is the one channel that wraps around, so feed unwraps it before filtering.
constexpr size_t kAngle = 4;  // channel of the roll
constexpr double kDCutoff = 1.2;

// Weight of a new sample in a first-order low-pass. At a cutoff of 0.8 Hz with samples 1/15 s
// apart it is about 0.25, so a quarter of the gap closes per sample.
double alpha(double cutoff, double dt) { return 1 / (1 + 1 / (2 * std::numbers::pi * cutoff * dt)); }

bool isFinite(const FaceGeom& g) {
  for (double v : g.values())
    if (!std::isfinite(v)) return false;
  return true;
}

}  // namespace

FaceGeom FaceGeom::fromValues(const std::array<double, 6>& v, int count) {
  return FaceGeom{v[0], v[1], v[2], v[3], v[4], v[5], count};
}

FaceChannelTrack::FaceChannelTrack(const FaceTuning& tu) {
  const std::array<std::pair<double, double>, 6> rows = {{{tu.posCutoff, tu.posBeta},
                                                          {tu.posCutoff, tu.posBeta},
                                                          {tu.sizeCutoff, tu.sizeBeta},
                                                          {tu.sizeCutoff, tu.sizeBeta},
                                                          {tu.angleCutoff, tu.angleBeta},
                                                          {tu.sizeCutoff, tu.sizeBeta}}};
  for (size_t i = 0; i < 6; ++i) filters[i] = OneEuro{rows[i].first, rows[i].second, kDCutoff, std::nullopt, 0, 0};
}

void FaceChannelTrack::feed(const FaceGeom& m, bool reset, double t) {
  // A broken measurement would poison the filters for good.
  if (!isFinite(m) || !std::isfinite(t)) return;
  std::array<double, 6> v = m.values();
  // Shifts the new roll by whole turns to within 180 degrees of the filtered one: after 179, a
  // measured -179 is filtered as 181, a step of 2 instead of 358. Stored angles can thus leave the
  // range of ±180.
  if (primed && filters[kAngle].x) {
    const double a = *filters[kAngle].x;
    v[kAngle] = a + std::remainder(v[kAngle] - a, 360.0);
  }
  count = m.count;
  if (primed && !reset) {
    for (size_t i = 0; i < 6; ++i) {
      OneEuro& f = filters[i];
      const double s = v[i];
      if (!f.x) {
        f.x = s;
        f.dx = 0;
      } else {
        // The floor keeps a repeated or earlier time stamp from dividing by zero or reversing the
        // rate.
        const double dt = std::max(t - f.t, 0.001);
        // The rate is taken against the old filtered value, so it must be updated before x. It
        // then raises the cutoff: with a beta of 24, a rate of 0.1 lifts 0.8 Hz to 3.2 Hz.
        f.dx += alpha(f.dCutoff, dt) * ((s - *f.x) / dt - f.dx);
        const double cutoff = f.minCutoff + f.beta * std::abs(f.dx);
        *f.x += alpha(cutoff, dt) * (s - *f.x);
      }
      f.t = t;
    }
    return;
  }
  // Filters and springs land on the measurement at rest, so a new face does not glide in from the
  // old place.
  for (size_t i = 0; i < 6; ++i) {
    filters[i].x = v[i];
    filters[i].dx = 0;
    filters[i].t = t;
    springs[i] = Spring{v[i], 0};
  }
  primed = true;
}

void FaceChannelTrack::advance(double dt, double lead, double omega) {
  if (!primed || !(dt > 0)) return;
  // Closed-form step of a critically damped spring, so a long dt cannot make it diverge. From
  // rest, with omega 30 and dt 1/60, the distance shrinks to about 0.91 of itself.
  const double e = std::exp(-omega * dt);
  for (size_t i = 0; i < 6; ++i) {
    const OneEuro& f = filters[i];
    Spring& s = springs[i];
    const double goal = f.x.value_or(0) + f.dx * lead;
    const double d = s.x - goal;
    const double k = omega * d + s.v;
    s.x = goal + (d + k * dt) * e;
    s.v = (s.v - k * omega * dt) * e;
  }
}

FaceGeom FaceChannelTrack::filtered() const {
  std::array<double, 6> v{};
  for (size_t i = 0; i < 6; ++i) v[i] = filters[i].x.value_or(0);
  return FaceGeom::fromValues(v, count);
}

FaceGeom FaceChannelTrack::current() const {
  std::array<double, 6> v{};
  for (size_t i = 0; i < 6; ++i) v[i] = springs[i].x;
  return FaceGeom::fromValues(v, count);
}

FaceGeom pickPrincipal(std::span<const FaceGeom> faces, const std::optional<FaceGeom>& previous,
                       double width, double height) {
  if (faces.empty()) return FaceGeom{};
  if (faces.size() == 1) return faces[0];
  const double m = std::min(width, height);
  if (!(m > 0)) return faces[0];
  const double cx = 0.5 * width / m, cy = 0.5 * height / m;
  // Half the diagonal in short-side units, about 1.02 for 1920×1080. The factor on a face's area
  // thus runs from 1.25 at the centre to 0.65 in a corner.
  const double reachD = std::max(std::hypot(cx, cy), 1e-6);
  auto score = [&](const FaceGeom& f) {
    double s = (1.25 - 0.6 * std::hypot(f.cx - cx, f.cy - cy) / reachD) * f.w * f.h;
    if (previous) {
      const double d = std::hypot(f.cx - previous->cx, f.cy - previous->cy);
      // A face this close to the previous one has its score raised by 1.8, which keeps the pick
      // from flipping between similar faces. Both branches meet at 0.03 for a height of 0.05.
      const double reach = previous->h <= 0.05 ? 0.03 : 0.6 * previous->h;
      if (d < reach) s *= 1.8;
    }
    return s;
  };
  size_t best = 0;
  double bestScore = score(faces[0]);
  for (size_t i = 1; i < faces.size(); ++i) {
    const double s = score(faces[i]);
    if (s > bestScore) best = i, bestScore = s;
  }
  return faces[best];
}

FaceGeom unionGeom(std::span<const FaceGeom> faces) {
  if (faces.empty()) return FaceGeom{};
  if (faces.size() == 1) return faces[0];
  double left = INFINITY, right = -INFINITY, top = INFINITY, bottom = -INFINITY, heights = 0;
  for (const FaceGeom& f : faces) {
    left = std::min(left, f.cx - f.w / 2);
    right = std::max(right, f.cx + f.w / 2);
    top = std::min(top, f.cy - f.h / 2);
    bottom = std::max(bottom, f.cy + f.h / 2);
    heights += f.h;
  }
  // The mean height goes into fh, so offsets scaled by it do not grow with the distance between
  // the faces.
  return FaceGeom{(left + right) / 2, (top + bottom) / 2, right - left, bottom - top, 0,
                  heights / double(faces.size()), int(faces.size())};
}

ParamValues zoneToFace(const ParamValues& P, const FaceEvaluation& r, double width, double height) {
  if (!(r.weight > 0.001) || !(width > 0) || !(height > 0)) return P;
  auto param = [&](std::string_view key) { return desenfoqueParam(key, P); };
  const double m = std::min(width, height);
  const FaceGeom& g = param("faces") > 0.5 ? r.unionFace : r.principal;
  const double a = param("roll") > 0.5 ? g.angle : 0;
  const double sn = std::sin(a * std::numbers::pi / 180), cs = std::cos(a * std::numbers::pi / 180);

  struct Write {
    std::string_view key;
    std::optional<double> value;
  };
  std::array<Write, 5> writes = {{{"x", {}}, {"y", {}}, {"size", {}}, {"aspect", {}}, {"angle", {}}}};
  if (param("shape") > 0.5) {
    const double A = g.count >= 2 ? 1.2 : 1.0;
    const double M = std::max(param("margin"), 0.0) + 1;
    // Moves the centre along the face's own up direction by a tenth of its height, then turns
    // short-side units into picture fractions: at 1920×1080 a cx of 0.889 is divided by 1.778 and
    // gives 0.5.
    writes[0].value = (g.cx + sn * 0.1 * g.fh) / (width / m);
    writes[1].value = (g.cy - cs * 0.1 * g.fh) / (height / m);
    const double size = (0.1 * g.fh + 0.5 * g.h * M) * A;
    writes[2].value = size;
    writes[3].value = std::clamp(param("aspect") * (0.5 * g.w * M * A) / std::max(size, 0.0001), 0.3, 4.0);
  } else {
    writes[0].value = (g.cx + sn * 0.22 * g.fh) / (width / m);
    writes[1].value = (g.cy - cs * 0.22 * g.fh) / (height / m);
    // Adds half of what the group's box has over one face: h 0.7 and fh 0.3 add 0.2. The aspect
    // stays unset in this branch, so the blend below keeps its value.
    writes[2].value = param("size") + (g.count >= 2 ? 0.5 * std::max(g.h - g.fh, 0.0) : 0.0);
  }
  writes[4].value = param("angle") + a;

  ParamValues out = P;
  for (const Write& w : writes) {
    const double o = param(w.key);
    const double f = w.value.value_or(o);
    out.insert_or_assign(std::string(w.key), o + (f - o) * r.weight);
  }
  return out;
}

std::optional<ChiaroFace> makeChiaroFace(const FaceEvaluation& r, double width, double height) {
  if (!(r.weight > 0.001) || !(width > 0) || !(height > 0)) return std::nullopt;
  const double m = std::min(width, height);
  const FaceGeom& g = r.principal;
  // The y axis flips to count from the bottom, and the centre rises by 5 % of the face height. At
  // 1920×1080 an fh of 0.1 gives a radius of 0.075, clamped to 0.14.
  return ChiaroFace{g.cx * m / width, 1 - (g.cy - 0.05 * g.fh) * m / height,
                    std::clamp(0.75 * g.fh * m / height, 0.14, 0.36), r.weight};
}

}  // namespace tavelin
