// A connection to the PipeWire daemon on a loop thread of its own, its lock and its timers.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

struct pw_thread_loop;
struct pw_loop;
struct pw_context;
struct pw_core;
struct spa_dict;
struct spa_source;

namespace tavelin::pipewire {

using Properties = std::map<std::string, std::string>;
Properties toProperties(const spa_dict* dict);
// The first of `keys` with a value that is not empty; empty when none has one.
std::string firstOf(const Properties& p, std::initializer_list<const char*> keys);

// One connection: a loop thread, a context and a core. Everything of PipeWire made on it
// (streams, proxies, timers) is touched only on its loop thread or under its lock; every event
// runs on the loop thread with the lock held. The lock is recursive.
class Connection {
 public:
  // Connects on a new loop thread named `threadName` (Linux keeps 15 characters); nothing, with
  // `error`, when no daemon answers within `timeoutSeconds`.
  static std::shared_ptr<Connection> open(const std::string& threadName, double timeoutSeconds,
                                          std::string& error);
  ~Connection();  // never on the loop thread itself
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void lock();
  void unlock();
  bool inLoopThread() const;
  // Wakes the threads waiting in wait().
  void signal();
  // Under the lock, taken once: waits until `done` holds or the connection is lost, at most
  // `seconds`. True when `done` holds.
  bool wait(const std::function<bool()>& done, double seconds);
  // Under the lock, taken once: waits until everything the daemon sent before now has been handled.
  bool roundTrip(double timeoutSeconds);
  // Under the lock: `then` runs on the loop thread once everything sent before now is handled.
  void afterRoundTrip(std::function<void()> then);

  // The daemon closed the connection (it stopped or restarted); nothing on it works any more.
  bool lost() const;
  // Runs once, on the loop thread, when the daemon goes away, with its message. Set under the lock.
  void setLostHandler(std::function<void(const std::string&)> handler);

  pw_thread_loop* threadLoop() const { return threadLoop_; }
  pw_loop* loop() const;
  pw_context* context() const { return context_; }
  pw_core* core() const { return core_; }

 private:
  Connection() = default;
  int sync(std::function<void()> then);
  struct Listener;
  pw_thread_loop* threadLoop_ = nullptr;
  pw_context* context_ = nullptr;
  pw_core* core_ = nullptr;
  std::unique_ptr<Listener> listener_;
  bool lost_ = false;
  int lastDone_ = 0;
  bool anyDone_ = false;
  std::map<int, std::function<void()>> afterRoundTrip_;
  std::function<void(const std::string&)> lostHandler_;
};

// Holds a connection's lock for a scope.
class Lock {
 public:
  explicit Lock(Connection& c) : c_(c) { c_.lock(); }
  ~Lock() { c_.unlock(); }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

 private:
  Connection& c_;
};

// A timer on a connection's loop; `fire` runs on the loop thread. Every call takes the lock.
class LoopTimer {
 public:
  LoopTimer(std::shared_ptr<Connection> connection, std::function<void()> fire);
  ~LoopTimer();
  LoopTimer(const LoopTimer&) = delete;
  LoopTimer& operator=(const LoopTimer&) = delete;

  // First after `firstSeconds`, then every `intervalSeconds` (once when 0).
  void arm(double firstSeconds, double intervalSeconds = 0);
  void disarm();

 private:
  static void onFire(void* data, uint64_t expirations);
  std::shared_ptr<Connection> connection_;
  std::function<void()> fire_;
  spa_source* source_ = nullptr;
};

}  // namespace tavelin::pipewire
