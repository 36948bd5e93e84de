// Shared memory between processes: the memfd buffers frames cross in, and checked mappings of the
// memory a peer hands us.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace tavelin::media {

// A mapping that unmaps itself when the last holder lets go; pictures made from it hold it.
class SharedMapping {
 public:
  ~SharedMapping();
  SharedMapping(const SharedMapping&) = delete;
  SharedMapping& operator=(const SharedMapping&) = delete;

  // `length` bytes of `fd` from `offset`, once the file is known to hold them: a peer's numbers are
  // not trusted, since reading past a file's end kills the process. Nothing, with `error`, otherwise.
  static std::shared_ptr<SharedMapping> map(int fd, uint64_t offset, size_t length, bool writable,
                                            std::string& error);
  // A read-only second mapping of the pages of a shared mapping of this process (one a library
  // made), still valid after that one is unmapped. Nothing for private memory.
  static std::shared_ptr<SharedMapping> duplicate(const void* address, size_t length,
                                                  std::string& error);

  uint8_t* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  SharedMapping(void* base, size_t length, size_t offset, size_t size);
  void* base_;
  size_t length_;
  uint8_t* data_;
  size_t size_;
};

// A sealed memfd of a fixed size, mapped read-write: the memory a frame crosses to another
// process in. The seals keep a reader's mapping whole whatever the writer does later.
class MemfdBuffer {
 public:
  static std::shared_ptr<MemfdBuffer> create(const std::string& name, size_t size, std::string& error);
  ~MemfdBuffer();  // closes the fd; mappings held elsewhere stay valid
  MemfdBuffer(const MemfdBuffer&) = delete;
  MemfdBuffer& operator=(const MemfdBuffer&) = delete;

  int fd() const { return fd_; }
  uint8_t* data() const { return mapping_->data(); }
  size_t size() const { return mapping_->size(); }
  const std::shared_ptr<SharedMapping>& mapping() const { return mapping_; }

 private:
  MemfdBuffer(int fd, std::shared_ptr<SharedMapping> mapping);
  int fd_;
  std::shared_ptr<SharedMapping> mapping_;
};

}  // namespace tavelin::media
