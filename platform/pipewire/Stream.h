// A PipeWire stream of a connection, consumer or producer, with its events as functions.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <pipewire/stream.h>

#include "platform/pipewire/Connection.h"

namespace tavelin::pipewire {

// Every call takes the connection's lock (it is recursive, so events may call back in); every
// event runs on the loop thread. The stream keeps its connection alive.
class Stream {
 public:
  struct Events {
    std::function<void(pw_stream_state old, pw_stream_state state, const char* error)> stateChanged;
    std::function<void(uint32_t id, const spa_pod* param)> paramChanged;
    std::function<void(pw_buffer*)> addBuffer;
    std::function<void(pw_buffer*)> removeBuffer;
    std::function<void()> process;
  };

  // A stream named `name` with these node properties; nothing, with `error`, when refused.
  static std::unique_ptr<Stream> create(std::shared_ptr<Connection> connection,
                                        const std::string& name, const Properties& props,
                                        Events events, std::string& error);
  ~Stream();
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  // Links to `target` (PW_ID_ANY: what target.object names, or the session's choice). A producer
  // that owns its graph passes PW_STREAM_FLAG_DRIVER and calls trigger() once a frame is ready;
  // one that allocates its memory passes PW_STREAM_FLAG_ALLOC_BUFFERS (see BufferRecord).
  int connect(pw_direction direction, const std::vector<const spa_pod*>& params,
              pw_stream_flags flags, uint32_t target = PW_ID_ANY);
  int disconnect();
  int updateParams(const std::vector<const spa_pod*>& params);
  void setError(int res, const std::string& message);
  int setActive(bool active);

  pw_buffer* dequeue();
  int queue(pw_buffer* buffer);
  // A driving producer: run one graph cycle now.
  int trigger();

  pw_stream_state state(std::string* error = nullptr) const;
  uint32_t nodeId() const;  // SPA_ID_INVALID until the daemon has made the node
  pw_stream* raw() const { return stream_; }
  const std::shared_ptr<Connection>& connection() const { return connection_; }

 private:
  Stream(std::shared_ptr<Connection> connection, Events events);
  struct Trampolines;
  std::shared_ptr<Connection> connection_;
  Events events_;
  pw_stream* stream_ = nullptr;
  spa_hook hook_{};
};

}  // namespace tavelin::pipewire
