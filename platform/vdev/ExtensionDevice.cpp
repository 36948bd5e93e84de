// Publishing the two nodes and counting the links of the registry that end at them.
#include "platform/vdev/ExtensionDevice.h"

#include <charconv>
#include <vector>

#include <pipewire/pipewire.h>

namespace tavelin::vdev {

namespace {

// Publishes the camera's source and sink nodes and turns the registry's links into reader and
// feeder events. Registry callbacks keep links_ up to date, and recount compares the links at the
// two nodes with the last known sets and reports the differences. Links between other nodes are
// stored too, because a link can only be matched once a node's id is known. The callbacks hold a
// plain pointer to the device, so teardown happens under the connection's lock.
uint32_t idOf(const pipewire::Properties& p, const char* key) {
  auto it = p.find(key);
  uint32_t v = SPA_ID_INVALID;
  // "42" gives 42; a missing key or text that does not start with a number leaves SPA_ID_INVALID.
  if (it != p.end()) std::from_chars(it->second.data(), it->second.data() + it->second.size(), v);
  return v;
}

}  // namespace

std::unique_ptr<ExtensionDevice> ExtensionDevice::publish(Events events, Failure& failure,
                                                          double timeoutSeconds) {
  std::unique_ptr<ExtensionDevice> d(new ExtensionDevice());
  d->events_ = std::move(events);
  std::string error;
  d->connection_ = pipewire::Connection::open("tavelin.pw", timeoutSeconds, error);
  if (!d->connection_) {
    failure = {Step::Device, error};
    return nullptr;
  }
  ExtensionDevice* self = d.get();
  // Declared after d, so on an early return it is released before the device's destructor takes
  // the lock itself.
  pipewire::Lock lock(*d->connection_);
  d->connection_->setLostHandler([self](const std::string& message) {
    if (self->events_.lost) self->events_.lost(message);
  });
  d->registry_ = std::make_unique<pipewire::Registry>(
      d->connection_,
      pipewire::Registry::Events{
          [self](const pipewire::Global& g) {
            if (g.type != PW_TYPE_INTERFACE_Link) return;
            self->links_[g.id] = Link{idOf(g.props, PW_KEY_LINK_OUTPUT_NODE), idOf(g.props, PW_KEY_LINK_INPUT_NODE)};
            self->recount();
          },
          [self](uint32_t id) {
            // Removals arrive for all kinds of objects; erase returns 0 for an id that was not a
            // link.
            if (self->links_.erase(id)) self->recount();
          }});
  if (!d->registry_->get()) {
    failure = {Step::Device, "no registry"};
    return nullptr;
  }
  d->source_ = SourceNode::create(d->connection_, [self] { self->recount(); }, error);
  // Tried only once the source exists, so the source's error text is not overwritten.
  if (d->source_) d->sink_ = SinkNode::create(d->connection_, [self] { self->recount(); }, error);
  if (!d->source_ || !d->sink_) {
    failure = {Step::Stream, error};
    return nullptr;
  }
  if (!d->connection_->roundTrip(timeoutSeconds)) {
    failure = {Step::Stream, "the daemon did not take the nodes"};
    return nullptr;
  }
  return d;
}

ExtensionDevice::~ExtensionDevice() {
  if (!connection_) return;
  pipewire::Lock lock(*connection_);
  // Set first, so that a recount set off by the resets below reports nothing.
  closing_ = true;
  connection_->setLostHandler(nullptr);
  // Reset here and not left to the members' own destruction, which would come after the lock is
  // released.
  registry_.reset();
  sink_.reset();
  source_.reset();
}

void ExtensionDevice::recount() {
  if (closing_) return;
  const uint32_t source = source_ ? source_->nodeId() : SPA_ID_INVALID;
  const uint32_t sink = sink_ ? sink_->nodeId() : SPA_ID_INVALID;
  std::set<uint32_t> readers;
  std::map<uint32_t, uint32_t> feeders;
  for (const auto& [id, link] : links_) {
    // A link without a node property holds SPA_ID_INVALID as well, so without the first test it
    // would match a node that has no id yet.
    if (source != SPA_ID_INVALID && link.output == source) readers.insert(id);
    if (sink != SPA_ID_INVALID && link.input == sink) feeders[id] = link.output;
  }
  // Stops first, in id order, then starts: a count never jumps past what is really linked.
  std::vector<uint32_t> gone, came;
  // With readers_ {5, 7} and readers {7, 9}, 5 is reported as stopped, 9 as started, and 7 not at
  // all.
  for (uint32_t id : readers_)
    if (!readers.count(id)) gone.push_back(id);
  for (uint32_t id : readers)
    if (!readers_.count(id)) came.push_back(id);
  std::vector<std::pair<uint32_t, uint32_t>> feedersGone, feedersCame;
  for (const auto& f : feeders_)
    if (!feeders.count(f.first)) feedersGone.push_back(f);
  for (const auto& f : feeders)
    if (!feeders_.count(f.first)) feedersCame.push_back(f);
  // Stored before the events go out, so a recount from inside a handler compares with the new
  // state and does not report the same change twice.
  readers_ = std::move(readers);
  feeders_ = std::move(feeders);
  for (uint32_t id : gone)
    if (events_.readerStopped) events_.readerStopped(id);
  for (uint32_t id : came)
    if (events_.readerStarted) events_.readerStarted(id);
  for (auto [link, node] : feedersGone)
    if (events_.feederStopped) events_.feederStopped(link, node);
  for (auto [link, node] : feedersCame)
    if (events_.feederStarted) events_.feederStarted(link, node);
}

}  // namespace tavelin::vdev
