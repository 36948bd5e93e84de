// The buffers of a stream as we keep them: our own checked mappings of a consumer's buffers,
// memfd memory for a producer's, the frame a buffer holds, and lending buffers out as pictures.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/media/RawFrame.h"
#include "platform/media/SharedMemory.h"
#include "platform/pipewire/Stream.h"

struct pw_buffer;

namespace tavelin::pipewire {

// What we keep of one buffer of a stream, held by its pw_buffer's user_data from addBuffer to
// removeBuffer. All calls on the loop thread (stream events) or under the lock.
class BufferRecord {
 public:
  // A consumer's new buffer: each memfd block mapped by us once its mapoffset and maxsize are
  // checked against the file, each memory-pointer block's shared pages mapped a second time, so
  // that a frame lent out stays readable after the stream lets the buffer go. A block that cannot
  // be mapped safely stays unmapped and its frames are refused; `why` then says why.
  static BufferRecord* adopt(pw_buffer* buffer, std::string& why);
  // A producer's new buffer on a stream made with PW_STREAM_FLAG_ALLOC_BUFFERS: a sealed memfd of
  // `blockBytes` for each block. False, with `why`, when memory runs out.
  static bool allocate(pw_buffer* buffer, size_t blockBytes, std::string& why);
  static BufferRecord* of(pw_buffer* buffer);
  // removeBuffer: the record goes; a frame still lent out keeps the memory it reads.
  static void release(pw_buffer* buffer);

  // The frame a dequeued buffer holds now, every chunk's offset, size and stride checked against
  // its block. Nothing, with `why`, when they disagree or a block cannot be read.
  std::optional<media::RawFrame> frame(const media::VideoFormat& format, std::string& why) const;

  // Producers: where block `i` is written and how many bytes it holds (null when none), and what
  // it holds once written.
  uint8_t* writable(uint32_t block, size_t* bytes) const;
  void setChunk(uint32_t block, uint32_t offset, uint32_t size, int32_t stride);

  // Our own read-only mapping of block `i`, when we have one.
  std::shared_ptr<media::SharedMapping> mapping(uint32_t block) const;
  pw_buffer* buffer() const { return buffer_; }

 private:
  friend class BufferLender;
  explicit BufferRecord(pw_buffer* b) : buffer_(b) {}
  pw_buffer* buffer_;
  std::vector<std::shared_ptr<media::SharedMapping>> blocks_;
  std::vector<std::shared_ptr<media::MemfdBuffer>> owned_;
  std::string refusal_;  // why a block could not be mapped
  bool alive_ = true;    // false once the stream let the buffer go
  bool lent_ = false;
};

// Lends dequeued buffers out as the memory of pictures: a buffer goes back to its stream, under
// the loop lock, when the last picture made from it goes away, unless the stream let it go
// meanwhile. At most half the buffers, and never the last `reserve`, are out at once, so the
// stream keeps flowing however long pictures are held.
class BufferLender {
 public:
  explicit BufferLender(Stream& stream, int reserve = 2);
  ~BufferLender();
  // Before the stream goes: buffers still out are not queued back from now on.
  void close();
  BufferLender(const BufferLender&) = delete;
  BufferLender& operator=(const BufferLender&) = delete;

  // Stream events, loop thread.
  void added(pw_buffer* buffer);
  void removed(pw_buffer* buffer);
  // What keeps a dequeued buffer's block 0 alive and brings the buffer back, aliasing that block's
  // memory; null when it cannot be lent (no mapping of ours, or too many out), and the caller
  // still owns the buffer. On success the lease owns it: do not queue it.
  std::shared_ptr<const void> lend(pw_buffer* buffer);
  int lentOut() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace tavelin::pipewire
