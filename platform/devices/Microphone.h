// The microphone: the default sound input, delivered as mono float buffers.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/media/AudioBuffer.h"

namespace tavelin::devices {

class Microphone {
 public:
  virtual ~Microphone() = default;
  // Opens the default input and starts delivering buffers (on a backend thread). False, with
  // `error` set, when there is no input or it cannot be opened. `failed` runs once, on a backend
  // thread, when the input breaks later (the stream failed, the sound server went away); close()
  // then lets it go, and it may be opened again.
  virtual bool open(std::function<void(media::AudioBuffer)> sink,
                    std::function<void(std::string why)> failed, std::string& error) = 0;
  virtual void close() = 0;
};

// The PulseAudio client (PipeWire desktops serve it through pipewire-pulse).
std::unique_ptr<Microphone> makePulseMicrophone();

}  // namespace tavelin::devices
