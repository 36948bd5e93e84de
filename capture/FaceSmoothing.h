// Face geometry and its smoothing: One-Euro filters on each measurement, critically damped springs
// at each render, the principal face and the union of all faces, and the face-driven parameters
// of the focus zone and of the chiaroscuro stage.
#pragma once

#include <array>
#include <optional>
#include <span>

#include "model/Param.h"
#include "platform/gfx/Geometry.h"

namespace tavelin {

// One face, or the box around several, in units of the measured picture's short side: `cx` from
// the left edge, `cy` from the top edge (growing downward); `angle` is the roll in degrees.
struct FaceGeom {
  double cx = 0, cy = 0, w = 0, h = 0, angle = 0;
  double fh = 0;  // height of one face (the mean face height for a union)
  int count = 1;  // faces the value stands for

  // The six channels, in the order cx, cy, w, h, angle, fh.
  static FaceGeom fromValues(const std::array<double, 6>& values, int count);
  std::array<double, 6> values() const { return {cx, cy, w, h, angle, fh}; }
  bool operator==(const FaceGeom&) const = default;
};

struct PictureSize {
  double width = 0, height = 0;
  bool operator==(const PictureSize&) const = default;
};

// (centre x from the left, centre y from the bottom, both as fractions of the picture; radius as
// a fraction of the height; weight 0...1), read by the chiaroscuro grading stage.
using ChiaroFace = gfx::Vec4;

// The smoothing and weight constants every tracker starts with.
struct FaceTuning {
  double posCutoff = 0.8;    // Hz, One-Euro minimum cutoff of cx and cy
  double posBeta = 24;       // their speed coefficient
  double sizeCutoff = 0.5;   // w, h and fh
  double sizeBeta = 6;
  double angleCutoff = 0.6;
  double angleBeta = 0.02;
  double omega = 30;         // 1/s, natural frequency of the output springs
  double maxLead = 0.09;     // s, upper bound of the prediction lead
  double hold = 1;           // s after the last sighting while the weight still aims at 1
  double rise = 0.15;        // s, time constant of the rising weight
  double fall = 0.4;         // s, time constant of the falling weight
};

// An adaptive low-pass filter: smooth when still, quick when moving.
struct OneEuro {
  double minCutoff = 1, beta = 0, dCutoff = 1.2;
  std::optional<double> x;  // the filtered value, none before the first sample
  double dx = 0;            // filtered rate of change per second
  double t = 0;             // media time of the last sample
};

struct Spring {
  double x = 0, v = 0;
};

// One smoothed face: a filter and a spring for each of the six channels.
struct FaceChannelTrack {
  std::array<OneEuro, 6> filters;
  std::array<Spring, 6> springs;
  int count = 1;
  bool primed = false;

  explicit FaceChannelTrack(const FaceTuning& tuning = {});
  // Filters one measurement; the first one, or one with `reset`, primes filters and springs on it.
  void feed(const FaceGeom& measurement, bool reset, double t);
  // Moves the springs over `dt` toward the filtered values pushed ahead by `lead` seconds.
  void advance(double dt, double lead, double omega);
  FaceGeom filtered() const;
  FaceGeom current() const;
};

struct FaceEvaluation {
  double weight = 0;
  FaceGeom principal;
  FaceGeom unionFace;
  PictureSize frameSize;
  int faceCount = 0;
};

// The face the effects follow: the largest, favouring the centre and the previous principal face.
// The first wins ties. A default face for an empty list.
FaceGeom pickPrincipal(std::span<const FaceGeom> faces, const std::optional<FaceGeom>& previous,
                       double width, double height);
// The box around all faces (a single face unchanged); a default face for an empty list.
FaceGeom unionGeom(std::span<const FaceGeom> faces);
// A focus layer's parameters with its zone leaned onto the face by the evaluation's weight.
ParamValues zoneToFace(const ParamValues& params, const FaceEvaluation& evaluation, double width, double height);
// The chiaroscuro face vector, none without weight or size.
std::optional<ChiaroFace> makeChiaroFace(const FaceEvaluation& evaluation, double width, double height);

}  // namespace tavelin
