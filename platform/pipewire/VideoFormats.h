// Video formats on the wire: the EnumFormat params a stream offers, the Format it negotiated, and
// the Buffers param it asks for.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <spa/param/video/raw.h>
#include <spa/buffer/buffer.h>
#include <spa/utils/defs.h>

#include "platform/media/RawFrame.h"
#include "platform/pipewire/Pods.h"

namespace tavelin::pipewire {

// The SPA format of one of ours, and back; nothing for MJPEG (a subtype of its own) or a format
// we do not take.
std::optional<spa_video_format> spaFormat(media::FrameFormat f);
std::optional<media::FrameFormat> frameFormat(spa_video_format f);

// What a stream offers (a producer) or accepts (a consumer).
struct VideoOffer {
  std::vector<media::FrameFormat> formats;  // in order of preference, MJPEG among them if taken
  spa_rectangle size{1280, 720};            // the preferred size
  spa_rectangle minSize{1, 1};              // a producer gives minSize == maxSize == size
  spa_rectangle maxSize{8192, 8192};
  spa_fraction rate{30, 1};
  spa_fraction minRate{0, 1};
  spa_fraction maxRate{1000, 1};
  // Said by producers whose Y'CbCr is not BT.601 at limited range.
  std::optional<media::ColorMatrix> matrix;
  std::optional<media::ColorRange> range;
};

// The EnumFormat params of an offer: one for the raw formats, one for MJPEG when offered.
std::vector<const spa_pod*> enumFormats(PodBuilder& b, const VideoOffer& offer);

// A negotiated Format param as a video format, colour matrix and range included (BT.601 at limited
// range where it says nothing, as cameras do); nothing for a format we do not take.
std::optional<media::VideoFormat> parseVideoFormat(const spa_pod* format);

// Whether one of a peer's EnumFormat params can meet one of ours, as negotiation would find.
bool formatsMeet(const std::vector<Pod>& theirs, const std::vector<const spa_pod*>& ours);

struct BufferRequest {
  int buffers = 8, minBuffers = 2, maxBuffers = 32;
  int blocks = 0;  // data blocks a buffer holds (planes); 0: left to the peer
  int size = 0;    // bytes of each block; 0: left to the peer
  int stride = 0;
  uint32_t dataTypes = (1u << SPA_DATA_MemFd) | (1u << SPA_DATA_MemPtr);
};
const spa_pod* bufferParam(PodBuilder& b, const BufferRequest& request);

}  // namespace tavelin::pipewire
