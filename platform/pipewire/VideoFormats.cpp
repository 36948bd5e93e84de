// Building and reading the video format params: one table of the raw formats we know.
#include "platform/pipewire/VideoFormats.h"

#include <spa/param/buffers.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/filter.h>

namespace tavelin::pipewire {

namespace {

// Translates between the app's frame formats and SPA's, in both directions, on the way into and
// out of negotiation. enumFormats writes an offer as pods, formatsMeet checks such pods against a
// peer's, parseVideoFormat reads the format that was agreed, and bufferParam then describes the
// buffers wanted. The builders write into the caller's PodBuilder and return pointers into its
// memory, so that builder must outlive their use. Two tables hold the known formats and matrices,
// and both directions search the same rows.
struct RawFormat {
  spa_video_format spa;
  media::FrameFormat ours;
};
// A row added here makes a format both offerable and readable. Each value appears once per column,
// so the first match is the only one. MJPEG has no row because SPA treats it as a media subtype,
// not a raw format.
constexpr RawFormat kRawFormats[] = {
    {SPA_VIDEO_FORMAT_BGRA, media::FrameFormat::BGRA}, {SPA_VIDEO_FORMAT_BGRx, media::FrameFormat::BGRx},
    {SPA_VIDEO_FORMAT_RGBA, media::FrameFormat::RGBA}, {SPA_VIDEO_FORMAT_RGBx, media::FrameFormat::RGBx},
    {SPA_VIDEO_FORMAT_BGR, media::FrameFormat::BGR24}, {SPA_VIDEO_FORMAT_YUY2, media::FrameFormat::YUY2},
    {SPA_VIDEO_FORMAT_NV12, media::FrameFormat::NV12}, {SPA_VIDEO_FORMAT_I420, media::FrameFormat::I420},
};

struct MatrixName {
  spa_video_color_matrix spa;
  media::ColorMatrix ours;
};
// A matrix without a row is left out of an offer, and when parsing leaves the default of
// VideoFormat in place.
constexpr MatrixName kMatrices[] = {
    {SPA_VIDEO_COLOR_MATRIX_BT601, media::ColorMatrix::BT601},
    {SPA_VIDEO_COLOR_MATRIX_BT709, media::ColorMatrix::BT709},
    {SPA_VIDEO_COLOR_MATRIX_BT2020, media::ColorMatrix::BT2020},
    {SPA_VIDEO_COLOR_MATRIX_SMPTE240M, media::ColorMatrix::SMPTE240M},
    {SPA_VIDEO_COLOR_MATRIX_FCC, media::ColorMatrix::FCC},
};

// Adds to the object currently open in the builder, so it must be called between its push and pop.
// The defaults of VideoOffer give 1280x720 within 1x1 to 8192x8192, and 30/1 within 0/1 to 1000/1.
void addRanges(spa_pod_builder* b, const VideoOffer& o) {
  // Equal limits only select the form; the value written is o.size, which therefore has to equal
  // them.
  const bool fixedSize = o.minSize.width == o.maxSize.width && o.minSize.height == o.maxSize.height;
  if (fixedSize)
    spa_pod_builder_add(b, SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&o.size), 0);
  else
    spa_pod_builder_add(b, SPA_FORMAT_VIDEO_size,
                        SPA_POD_CHOICE_RANGE_Rectangle(&o.size, &o.minSize, &o.maxSize), 0);
  // Compared term by term, not by value: 30/1 and 60/2 count as different and produce a range.
  const bool fixedRate = o.minRate.num == o.maxRate.num && o.minRate.denom == o.maxRate.denom;
  if (fixedRate)
    spa_pod_builder_add(b, SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&o.rate), 0);
  else
    spa_pod_builder_add(b, SPA_FORMAT_VIDEO_framerate,
                        SPA_POD_CHOICE_RANGE_Fraction(&o.rate, &o.minRate, &o.maxRate), 0);
}

}  // namespace

std::optional<spa_video_format> spaFormat(media::FrameFormat f) {
  for (const auto& r : kRawFormats)
    if (r.ours == f) return r.spa;
  return std::nullopt;
}

std::optional<media::FrameFormat> frameFormat(spa_video_format f) {
  for (const auto& r : kRawFormats)
    if (r.spa == f) return r.ours;
  return std::nullopt;
}

// Formats BGRx, MJPEG, NV12 give two pods: a raw one listing BGRx and NV12, then one for MJPEG.
// The raw pod comes first wherever MJPEG stood in the list.
std::vector<const spa_pod*> enumFormats(PodBuilder& pods, const VideoOffer& offer) {
  spa_pod_builder* b = pods.get();
  std::vector<const spa_pod*> out;
  std::vector<spa_video_format> raw;
  bool mjpeg = false;
  for (auto f : offer.formats) {
    if (f == media::FrameFormat::MJPEG) mjpeg = true;
    else if (auto s = spaFormat(f)) raw.push_back(*s);
  }
  if (!raw.empty()) {
    spa_pod_frame f;
    spa_pod_builder_push_object(b, &f, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
    spa_pod_builder_add(b, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
                        SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), 0);
    if (raw.size() == 1) {
      spa_pod_builder_add(b, SPA_FORMAT_VIDEO_format, SPA_POD_Id(raw[0]), 0);
    } else {
      // Writes just the property's key; the choice pushed next becomes its value.
      spa_pod_builder_prop(b, SPA_FORMAT_VIDEO_format, 0);
      spa_pod_frame choice;
      spa_pod_builder_push_choice(b, &choice, SPA_CHOICE_Enum, 0);
      spa_pod_builder_id(b, raw[0]);  // the default
      // The first value of an Enum choice is only the default, so the preferred format is repeated
      // as an alternative: BGRx and NV12 are written as BGRx, BGRx, NV12.
      for (auto r : raw) spa_pod_builder_id(b, r);
      spa_pod_builder_pop(b, &choice);
    }
    addRanges(b, offer);
    // Written as a single value, so a peer that names another matrix does not match, while one
    // that names none still can.
    if (offer.matrix)
      for (const auto& m : kMatrices)
        if (m.ours == *offer.matrix) spa_pod_builder_add(b, SPA_FORMAT_VIDEO_colorMatrix, SPA_POD_Id(m.spa), 0);
    if (offer.range)
      spa_pod_builder_add(b, SPA_FORMAT_VIDEO_colorRange,
                          SPA_POD_Id(*offer.range == media::ColorRange::Full ? SPA_VIDEO_COLOR_RANGE_0_255
                                                                             : SPA_VIDEO_COLOR_RANGE_16_235),
                          0);
    out.push_back(static_cast<const spa_pod*>(spa_pod_builder_pop(b, &f)));
  }
  if (mjpeg) {
    spa_pod_frame f;
    spa_pod_builder_push_object(b, &f, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
    spa_pod_builder_add(b, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
                        SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_mjpg), 0);
    addRanges(b, offer);
    out.push_back(static_cast<const spa_pod*>(spa_pod_builder_pop(b, &f)));
  }
  // An offer is all or nothing. An empty result means either that the builder was too small or
  // that no known format was asked for.
  if (pods.overflowed()) out.clear();
  return out;
}

std::optional<media::VideoFormat> parseVideoFormat(const spa_pod* param) {
  uint32_t mediaType = 0, subtype = 0;
  if (!param || spa_format_parse(param, &mediaType, &subtype) < 0 || mediaType != SPA_MEDIA_TYPE_video)
    return std::nullopt;
  media::VideoFormat out;
  if (subtype == SPA_MEDIA_SUBTYPE_raw) {
    // Zeroed so that a colour property the param omits reads as unknown and matches no row below.
    spa_video_info_raw raw{};
    if (spa_format_video_raw_parse(param, &raw) < 0) return std::nullopt;
    auto ours = frameFormat(raw.format);
    if (!ours) return std::nullopt;
    out.format = *ours;
    out.width = int(raw.size.width);
    out.height = int(raw.size.height);
    for (const auto& m : kMatrices)
      if (m.spa == raw.color_matrix) out.matrix = m.ours;
    if (raw.color_range == SPA_VIDEO_COLOR_RANGE_0_255) out.range = media::ColorRange::Full;
  } else if (subtype == SPA_MEDIA_SUBTYPE_mjpg) {
    spa_video_info_mjpg mj{};
    if (spa_format_video_mjpg_parse(param, &mj) < 0) return std::nullopt;
    out.format = media::FrameFormat::MJPEG;
    out.width = int(mj.size.width);
    out.height = int(mj.size.height);
    // JPEG pictures carry full-range BT.601 by definition; the decoder knows.
    out.range = media::ColorRange::Full;
  } else {
    return std::nullopt;
  }
  // Also catches sizes too large for int: a width of 4294967295 has become -1 by the cast above.
  if (out.width <= 0 || out.height <= 0 || out.width > media::kMaxFrameSide ||
      out.height > media::kMaxFrameSide)
    return std::nullopt;
  return out;
}

// Tries each pair until one has a common subset; an empty list on either side gives false.
bool formatsMeet(const std::vector<Pod>& theirs, const std::vector<const spa_pod*>& ours) {
  for (const auto& t : theirs)
    for (const spa_pod* o : ours) {
      if (!t.get() || !o) continue;
      // Filtering writes the common format somewhere, but only its return code matters here, so
      // each pair starts over in the same kind of throwaway memory.
      uint8_t scratch[4096];
      spa_pod_builder b = SPA_POD_BUILDER_INIT(scratch, sizeof scratch);
      spa_pod* result = nullptr;
      if (spa_pod_filter(&b, &result, t.get(), o) >= 0) return true;
    }
  return false;
}

const spa_pod* bufferParam(PodBuilder& pods, const BufferRequest& r) {
  spa_pod_builder* b = pods.get();
  spa_pod_frame f;
  spa_pod_builder_push_object(b, &f, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers);
  // The first number is the preferred count, the other two its limits: by default 8 buffers,
  // within 2 to 32.
  spa_pod_builder_add(b, SPA_PARAM_BUFFERS_buffers,
                      SPA_POD_CHOICE_RANGE_Int(r.buffers, r.minBuffers, r.maxBuffers), 0);
  if (r.blocks > 0) spa_pod_builder_add(b, SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(r.blocks), 0);
  if (r.size > 0) spa_pod_builder_add(b, SPA_PARAM_BUFFERS_size, SPA_POD_Int(r.size), 0);
  if (r.stride > 0) spa_pod_builder_add(b, SPA_PARAM_BUFFERS_stride, SPA_POD_Int(r.stride), 0);
  // One bit per memory type, of which negotiation keeps those both sides have. The default sets
  // bits 1 and 2, MemPtr and MemFd, making 6.
  spa_pod_builder_add(b, SPA_PARAM_BUFFERS_dataType, SPA_POD_CHOICE_FLAGS_Int(int(r.dataTypes)), 0);
  const spa_pod* pod = static_cast<const spa_pod*>(spa_pod_builder_pop(b, &f));
  // Null when the builder was too small, so the caller has to test before passing it on.
  return pods.overflowed() ? nullptr : pod;
}

}  // namespace tavelin::pipewire
