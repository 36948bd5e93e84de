// The schedule of one render: the region each node is asked for, which nodes are made whole into
// buffers and which stream through their consumers' fused row passes, and the order passes run.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "platform/gfx/Context.h"
#include "platform/gfx/detail/Node.h"

namespace tavelin::gfx::detail {

class Schedule {
 public:
  Schedule(const Node* root, const IRect& out, Device& device);
  ~Schedule();
  Schedule(const Schedule&) = delete;
  Schedule& operator=(const Schedule&) = delete;

  // Makes every materialised node in turn, then runs body(lane, root, y0, y1) over row bands of
  // the rendered rect, the root's pixels read through `root`.
  void run(const std::function<void(Lane& lane, const Stream& root, int64_t y0, int64_t y1)>& body);
  void report(RenderStats& stats) const;

 private:
  struct Entry;
  class NodeRun;

  void collect(const Node* n);
  IRect allowedFor(const Node* n) const;
  void plan();
  Stream* compile(uint32_t e, bool passRoot, std::vector<uint32_t>& reads);
  void order();
  void make(uint32_t e);
  void release(const std::vector<uint32_t>& reads);
  void bands(const IRect& r, const std::function<void(int64_t y0, int64_t y1)>& body, int64_t minRows = 1) const;

  Device& device_;
  std::vector<Entry> entries_;            // leaves first
  std::unordered_map<const Node*, uint32_t> index_;
  std::unique_ptr<NodeWork[]> works_;     // one per entry, same order
  std::deque<Stream> streams_;
  IRect out_;
  std::shared_ptr<BufferBudget> budget_;
  IRect universe_;
  uint32_t root_ = 0;
  const Stream* rootStream_ = nullptr;
  std::vector<uint32_t> exportReads_;
  std::vector<uint32_t> order_;           // made entries, in the order they run
};

}  // namespace tavelin::gfx::detail
