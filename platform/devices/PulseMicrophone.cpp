// The microphone through the PulseAudio client API: a mono float record stream.
#include <pulse/pulseaudio.h>

#include <cstring>

#include "platform/base/Runtime.h"
#include "platform/devices/Microphone.h"

namespace tavelin::devices {

namespace {

// Records 48 kHz mono float audio from a PulseAudio server on a threaded main loop and hands it to
// a sink in timestamped buffers. open() blocks its caller until the context, then the stream, is
// ready; the state callbacks wake it through the loop's signal. Once a loop is being set up, a
// failure goes through fail(), which tears down whatever exists. After that onRead feeds the sink
// and brokeIfSo reports a lost server, both on the loop's thread, so neither callback may call
// close(), which stops that thread.
constexpr int kRate = 48000;

class PulseMicrophone final : public Microphone {
 public:
  ~PulseMicrophone() override { close(); }

  bool open(std::function<void(media::AudioBuffer)> sink, std::function<void(std::string)> failed,
            std::string& error) override {
    // Returns directly, since fail() would close the stream that is already running.
    if (stream_) {
      error = "el micrófono ya está abierto";
      return false;
    }
    sink_ = std::move(sink);
    failed_ = std::move(failed);
    // While ready_ is false brokeIfSo stays silent, so a failure during open() reaches the caller
    // only through `error`.
    ready_ = reported_ = false;
    loop_ = pa_threaded_mainloop_new();
    if (!loop_) return fail(error, "sin bucle de sonido");
    pa_threaded_mainloop_set_name(loop_, "tavelin.audio");
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Tavelin");
    if (!context_) return fail(error, "sin contexto de sonido");
    pa_context_set_state_callback(context_, &PulseMicrophone::onContextState, this);
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
      return fail(error, pa_strerror(pa_context_errno(context_)));
    // Locked before the thread starts, so no state change can slip in between a state check and
    // the wait below. The wait gives up the lock while it sleeps.
    pa_threaded_mainloop_lock(loop_);
    if (pa_threaded_mainloop_start(loop_) < 0) {
      pa_threaded_mainloop_unlock(loop_);
      return fail(error, "sin hilo de sonido");
    }
    pa_context_state_t cs;
    while ((cs = pa_context_get_state(context_)) != PA_CONTEXT_READY && PA_CONTEXT_IS_GOOD(cs))
      pa_threaded_mainloop_wait(loop_);
    if (cs != PA_CONTEXT_READY) {
      // The text is copied while the context still exists; fail() releases it. The lock is dropped
      // first because stopping the loop waits for its thread, which needs that lock.
      std::string why = pa_strerror(pa_context_errno(context_));
      pa_threaded_mainloop_unlock(loop_);
      return fail(error, why);
    }
    pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, kRate, 1};
    stream_ = pa_stream_new(context_, "Tavelin micrófono", &spec, nullptr);
    if (!stream_) {
      std::string why = pa_strerror(pa_context_errno(context_));
      pa_threaded_mainloop_unlock(loop_);
      return fail(error, why);
    }
    pa_stream_set_state_callback(stream_, &PulseMicrophone::onStreamState, this);
    pa_stream_set_read_callback(stream_, &PulseMicrophone::onRead, this);
    pa_buffer_attr attr;
    std::memset(&attr, 0xff, sizeof attr);  // (uint32_t)-1: the server's choice
    // At 48000 samples of 4 bytes a second, 20000 µs come to 3840 bytes, or 960 samples.
    attr.fragsize = uint32_t(pa_usec_to_bytes(20000, &spec));  // 20 ms buffers
    auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE |
                                   PA_STREAM_INTERPOLATE_TIMING);
    if (pa_stream_connect_record(stream_, nullptr, &attr, flags) < 0) {
      std::string why = pa_strerror(pa_context_errno(context_));
      pa_threaded_mainloop_unlock(loop_);
      return fail(error, why);
    }
    pa_stream_state_t ss;
    while ((ss = pa_stream_get_state(stream_)) != PA_STREAM_READY && PA_STREAM_IS_GOOD(ss))
      pa_threaded_mainloop_wait(loop_);
    bool ok = ss == PA_STREAM_READY;
    std::string why = ok ? "" : pa_strerror(pa_context_errno(context_));
    // Set under the lock, so a break that comes right after is reported by brokeIfSo.
    ready_ = ok;
    pa_threaded_mainloop_unlock(loop_);
    if (!ok) return fail(error, why);
    return true;
  }

  // Tears everything down, so that a failed open leaves nothing behind and may be tried again.
  void close() override {
    if (!loop_) return;
    pa_threaded_mainloop_lock(loop_);
    if (stream_) {
      // The callbacks go first, so that our own disconnect is not reported as a lost server.
      pa_stream_set_read_callback(stream_, nullptr, nullptr);
      pa_stream_set_state_callback(stream_, nullptr, nullptr);
      pa_stream_disconnect(stream_);
      pa_stream_unref(stream_);
      stream_ = nullptr;
    }
    if (context_) {
      pa_context_set_state_callback(context_, nullptr, nullptr);
      pa_context_disconnect(context_);
      pa_context_unref(context_);
      context_ = nullptr;
    }
    pa_threaded_mainloop_unlock(loop_);
    // Must run without the lock: it joins the loop's thread.
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
    loop_ = nullptr;
    ready_ = false;
  }

 private:
  bool fail(std::string& error, std::string why) {
    error = std::move(why);
    close();
    return false;
  }

  // After the stream was ready, a context or stream that fails or ends is reported once.
  void brokeIfSo(bool broken) {
    // A lost context takes its stream down too, so both state callbacks may arrive here; reported_
    // lets only the first one through.
    if (!broken || !ready_ || reported_) return;
    reported_ = true;
    const int e = pa_context_errno(context_);
    if (failed_) failed_(e ? pa_strerror(e) : "el servidor de sonido cerró la entrada");
  }
  static void onContextState(pa_context* c, void* data) {
    auto* self = static_cast<PulseMicrophone*>(data);
    self->brokeIfSo(!PA_CONTEXT_IS_GOOD(pa_context_get_state(c)));
    pa_threaded_mainloop_signal(self->loop_, 0);
  }
  static void onStreamState(pa_stream* s, void* data) {
    auto* self = static_cast<PulseMicrophone*>(data);
    self->brokeIfSo(!PA_STREAM_IS_GOOD(pa_stream_get_state(s)));
    pa_threaded_mainloop_signal(self->loop_, 0);
  }

  static void onRead(pa_stream* s, size_t, void* data) {
    auto* self = static_cast<PulseMicrophone*>(data);
    const void* bytes = nullptr;
    size_t n = 0;
    while (pa_stream_readable_size(s) > 0) {
      // A null pointer with zero length means an empty queue, where nothing may be dropped. A null
      // pointer with a length is a hole, which still has to be dropped below.
      if (pa_stream_peek(s, &bytes, &n) < 0 || n == 0) return;
      if (bytes) {  // a hole (no data) is dropped
        media::AudioBuffer b;
        b.sampleRate = kRate;
        b.samples.resize(n / sizeof(float));
        std::memcpy(b.samples.data(), bytes, b.samples.size() * sizeof(float));
        // The first sample was captured the stream's latency plus this buffer's length ago.
        pa_usec_t latency = 0;
        int negative = 0;
        double lag = 0;
        // Until timing data has arrived the call fails and lag stays 0.
        if (pa_stream_get_latency(s, &latency, &negative) == 0 && !negative) lag = double(latency) * 1e-6;
        // With the clock at 10.0 s, a latency of 0.03 s and 960 samples (0.02 s), the buffer is
        // stamped 9.95.
        b.captureTime = base::mediaTime() - lag - double(b.samples.size()) / kRate;
        if (self->sink_) self->sink_(std::move(b));
      }
      // Only now, as dropping invalidates the memory that peek returned.
      pa_stream_drop(s);
    }
  }

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  pa_stream* stream_ = nullptr;
  std::function<void(media::AudioBuffer)> sink_;
  std::function<void(std::string)> failed_;
  bool ready_ = false, reported_ = false;
};

}  // namespace

std::unique_ptr<Microphone> makePulseMicrophone() { return std::make_unique<PulseMicrophone>(); }

}  // namespace tavelin::devices
