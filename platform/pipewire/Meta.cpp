// Header metadata read and written through the buffer's own meta area, its size checked.
#include "platform/pipewire/Meta.h"

#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/param.h>

namespace tavelin::pipewire {

namespace {

// Null when the buffer has no header area or one smaller than the struct, so both callers need
// only this one test before touching its fields.
spa_meta_header* headerOf(pw_buffer* b) {
  if (!b || !b->buffer) return nullptr;
  return static_cast<spa_meta_header*>(
      spa_buffer_find_meta_data(b->buffer, SPA_META_Header, sizeof(spa_meta_header)));
}

}  // namespace

const spa_pod* headerMetaParam(PodBuilder& pods) {
  spa_pod_builder* b = pods.get();
  auto* pod = static_cast<const spa_pod*>(spa_pod_builder_add_object(
      b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
      SPA_PARAM_META_size, SPA_POD_Int(int(sizeof(spa_meta_header)))));
  // An object that did not fit in the builder is incomplete and must not be handed on.
  return pods.overflowed() ? nullptr : pod;
}

std::optional<FrameHeader> readHeader(pw_buffer* buffer) {
  const spa_meta_header* h = headerOf(buffer);
  // A header marked corrupted counts as none, so its time and sequence are not used.
  if (!h || (h->flags & SPA_META_HEADER_FLAG_CORRUPTED)) return std::nullopt;
  return FrameHeader{h->pts, h->seq};
}

bool writeHeader(pw_buffer* buffer, const FrameHeader& header) {
  spa_meta_header* h = headerOf(buffer);
  if (!h) return false;
  // Every field is written, since the area still holds the values of the buffer's previous use.
  h->flags = 0;
  h->offset = 0;
  h->pts = header.ptsNs;
  h->dts_offset = 0;
  h->seq = header.sequence;
  return true;
}

}  // namespace tavelin::pipewire
