// The connection's loop thread, its round trips and its end when the daemon goes away.
#include "platform/pipewire/Connection.h"

#include <cerrno>
#include <cmath>
#include <cstdint>

#include <pipewire/pipewire.h>

namespace tavelin::pipewire {

namespace {

// The static's initialiser runs once even when several threads open connections together.
void initOnce() {
  static const bool done = [] {
    pw_init(nullptr, nullptr);
    return true;
  }();
  (void)done;
}

// Splits seconds into whole seconds and nanoseconds: 1.25 gives 1 s and 250,000,000 ns. Negative
// input counts as 0 and so becomes 1 ns.
timespec asTimespec(double seconds) {
  seconds = std::max(0.0, seconds);
  timespec t{};
  t.tv_sec = time_t(seconds);
  t.tv_nsec = long((seconds - double(t.tv_sec)) * 1e9);
  if (t.tv_sec == 0 && t.tv_nsec == 0) t.tv_nsec = 1;  // zero would disarm
  return t;
}

}  // namespace

// Copies the strings, so the result does not depend on `dict`. Entries without key or value are
// skipped, and the last of a repeated key wins.
Properties toProperties(const spa_dict* dict) {
  Properties out;
  if (!dict) return out;
  const spa_dict_item* item;
  spa_dict_for_each(item, dict) {
    if (item->key && item->value) out[item->key] = item->value;
  }
  return out;
}

// The order of `keys` is the order of preference; a key present with an empty value is passed
// over.
std::string firstOf(const Properties& p, std::initializer_list<const char*> keys) {
  for (const char* k : keys)
    if (auto it = p.find(k); it != p.end() && !it->second.empty()) return it->second;
  return {};
}

struct Connection::Listener {
  spa_hook hook{};
  Connection* owner = nullptr;

  static void onDone(void* data, uint32_t id, int seq) {
    auto* self = static_cast<Listener*>(data)->owner;
    if (id != PW_ID_CORE) return;
    self->lastDone_ = seq;
    self->anyDone_ = true;
    // Round trips end in the order they were asked for.
    while (!self->afterRoundTrip_.empty()) {
      auto it = self->afterRoundTrip_.begin();
      // The signed difference puts every request up to `seq` among the finished ones: with 5, 7
      // and 9 pending, a `seq` of 7 runs 5 and 7 and leaves 9.
      if (int32_t(uint32_t(seq) - uint32_t(it->first)) < 0) break;
      auto then = std::move(it->second);
      // Erased before it is called, since the callback may itself ask for a round trip and change
      // the map.
      self->afterRoundTrip_.erase(it);
      if (then) then();
    }
    pw_thread_loop_signal(self->threadLoop_, false);
  }

  static void onError(void* data, uint32_t id, int /*seq*/, int res, const char* message) {
    auto* self = static_cast<Listener*>(data)->owner;
    // Only a broken pipe on the core ends the connection; other errors are ignored here, and
    // `lost_` keeps the handler from running twice.
    if (id != PW_ID_CORE || res != -EPIPE || self->lost_) return;
    self->lost_ = true;
    if (self->lostHandler_) self->lostHandler_(message ? message : "");
    pw_thread_loop_signal(self->threadLoop_, false);
  }
};

std::shared_ptr<Connection> Connection::open(const std::string& threadName, double timeoutSeconds,
                                             std::string& error) {
  initOnce();
  std::shared_ptr<Connection> c(new Connection());
  c->threadLoop_ = pw_thread_loop_new(threadName.substr(0, 15).c_str(), nullptr);
  if (!c->threadLoop_) {
    error = "sin bucle de pipewire";
    return nullptr;
  }
  c->context_ = pw_context_new(pw_thread_loop_get_loop(c->threadLoop_), nullptr, 0);
  if (!c->context_ || pw_thread_loop_start(c->threadLoop_) < 0) {
    error = "sin contexto de pipewire";
    return nullptr;
  }
  // Declared after `c`, so on an early return the lock is released before the destructor stops the
  // loop thread, which needs the lock to finish.
  Lock lock(*c);
  c->core_ = pw_context_connect(c->context_, nullptr, 0);
  if (!c->core_) {
    error = "pipewire no responde";
    return nullptr;
  }
  // Static because PipeWire keeps the pointer to the table, not a copy, for as long as the
  // listener is attached.
  static const pw_core_events events = [] {
    pw_core_events e{};
    e.version = PW_VERSION_CORE_EVENTS;
    e.done = &Listener::onDone;
    e.error = &Listener::onError;
    return e;
  }();
  c->listener_ = std::make_unique<Listener>();
  c->listener_->owner = c.get();
  pw_core_add_listener(c->core_, &c->listener_->hook, &events, c->listener_.get());
  // Having a core does not yet mean that the daemon answers; a completed round trip does.
  if (!c->roundTrip(timeoutSeconds)) {
    error = "pipewire no responde";
    return nullptr;
  }
  return c;
}

Connection::~Connection() {
  // The loop stops first: nothing runs on it while the rest is taken down.
  if (threadLoop_) pw_thread_loop_stop(threadLoop_);
  // Each step is tested because open() can fail half way. The hook comes out before the core goes
  // and before `listener_`, which contains it, is freed.
  if (listener_) spa_hook_remove(&listener_->hook);
  if (core_) pw_core_disconnect(core_);
  if (context_) pw_context_destroy(context_);
  if (threadLoop_) pw_thread_loop_destroy(threadLoop_);
}

void Connection::lock() { pw_thread_loop_lock(threadLoop_); }
void Connection::unlock() { pw_thread_loop_unlock(threadLoop_); }
bool Connection::inLoopThread() const { return pw_thread_loop_in_thread(threadLoop_); }
void Connection::signal() { pw_thread_loop_signal(threadLoop_, false); }
pw_loop* Connection::loop() const { return pw_thread_loop_get_loop(threadLoop_); }
bool Connection::lost() const { return lost_; }

void Connection::setLostHandler(std::function<void(const std::string&)> handler) {
  lostHandler_ = std::move(handler);
}

bool Connection::wait(const std::function<bool()>& done, double seconds) {
  timespec until{};
  // One absolute deadline for the whole wait, so wake-ups meant for others do not lengthen it.
  pw_thread_loop_get_time(threadLoop_, &until, int64_t(std::max(0.0, seconds) * 1e9));
  while (!done()) {
    if (lost_) return false;
    // Gives up the lock while asleep, which lets the loop thread handle events. After a timeout
    // the condition gets one last look.
    if (pw_thread_loop_timed_wait_full(threadLoop_, &until) < 0) return done();
  }
  return true;
}

bool Connection::roundTrip(double timeoutSeconds) {
  if (lost_) return false;
  bool finished = false;
  const int seq = sync([&finished] { finished = true; });
  if (wait([&] { return finished; }, timeoutSeconds)) return true;
  // The callback refers to the local `finished`, so it must not remain in the map after this
  // returns.
  afterRoundTrip_.erase(seq);  // nobody waits for it any more
  return false;
}

void Connection::afterRoundTrip(std::function<void()> then) { sync(std::move(then)); }

int Connection::sync(std::function<void()> then) {
  int seq = pw_core_sync(core_, PW_ID_CORE, 0);
  // The reply cannot arrive before this entry exists, because the caller holds the lock that the
  // loop thread needs to handle it.
  afterRoundTrip_[seq] = std::move(then);
  return seq;
}

LoopTimer::LoopTimer(std::shared_ptr<Connection> connection, std::function<void()> fire)
    : connection_(std::move(connection)), fire_(std::move(fire)) {
  Lock lock(*connection_);
  source_ = pw_loop_add_timer(connection_->loop(), &LoopTimer::onFire, this);
}

LoopTimer::~LoopTimer() {
  Lock lock(*connection_);
  // Once the source is gone under the lock, no further firing can reach this object; `connection_`
  // keeps the loop alive until then.
  if (source_) pw_loop_destroy_source(connection_->loop(), source_);
}

void LoopTimer::arm(double firstSeconds, double intervalSeconds) {
  Lock lock(*connection_);
  if (!source_) return;
  timespec first = asTimespec(firstSeconds);
  timespec every{0, 0};
  // An interval left at zero makes the timer fire once. arm(0, 0.5) fires almost at once and then
  // every 500 ms.
  if (intervalSeconds > 0) every = asTimespec(intervalSeconds);
  pw_loop_update_timer(connection_->loop(), source_, &first, &every, false);
}

void LoopTimer::disarm() {
  Lock lock(*connection_);
  if (!source_) return;
  timespec zero{0, 0};
  // A zero time disarms the timer, so it is passed directly and not through asTimespec(), which
  // would turn it into 1 ns.
  pw_loop_update_timer(connection_->loop(), source_, &zero, nullptr, false);
}

// The number of expirations is ignored: several that passed unhandled lead to one call.
void LoopTimer::onFire(void* data, uint64_t) {
  auto* self = static_cast<LoopTimer*>(data);
  if (self->fire_) self->fire_();
}

}  // namespace tavelin::pipewire
