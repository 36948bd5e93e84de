// Buffer metadata of a stream: the header that carries a frame's presentation time and sequence.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/pipewire/Pods.h"

struct pw_buffer;
struct spa_pod;

namespace tavelin::pipewire {

// The Meta param that asks for a header on every buffer; both ends of a link list it.
const spa_pod* headerMetaParam(PodBuilder& b);

struct FrameHeader {
  int64_t ptsNs = 0;  // CLOCK_MONOTONIC nanoseconds, as PipeWire stamps its own
  uint64_t sequence = 0;
};

// The header of a buffer, when it carries one and its peer filled it in.
std::optional<FrameHeader> readHeader(pw_buffer* buffer);
// Producers: fills in the header; false when the buffer has none.
bool writeHeader(pw_buffer* buffer, const FrameHeader& header);

}  // namespace tavelin::pipewire
