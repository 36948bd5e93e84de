// memfd buffers and checked mappings: every size from a peer is compared with the file first.
#include "platform/media/SharedMemory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tavelin::media {

namespace {
// Asked of the system once, on the first call; the static keeps the answer for later ones.
size_t pageSize() {
  static const size_t page = size_t(sysconf(_SC_PAGESIZE));
  return page;
}
// Reads errno, so it must run right after the call that failed, before anything else can change
// it.
std::string why(const char* what) { return std::string(what) + ": " + std::strerror(errno); }
}  // namespace

// `base` and `length` describe the whole page-aligned mapping, which munmap needs back; `offset`
// and `size` pick out the bytes the caller asked for.
SharedMapping::SharedMapping(void* base, size_t length, size_t offset, size_t size)
    : base_(base), length_(length), data_(static_cast<uint8_t*>(base) + offset), size_(size) {}

SharedMapping::~SharedMapping() {
  if (base_) munmap(base_, length_);
}

std::shared_ptr<SharedMapping> SharedMapping::map(int fd, uint64_t offset, size_t length,
                                                  bool writable, std::string& error) {
  struct stat st{};
  if (fd < 0 || length == 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    error = "memoria compartida inválida";
    return nullptr;
  }
  const uint64_t fileSize = uint64_t(st.st_size);
  // Compared by subtraction because offset + length could wrap around and pass. With a file of
  // 4096 bytes and offset 4000, at most 96 bytes are granted.
  if (offset > fileSize || length > fileSize - offset) {
    error = "la memoria compartida es más pequeña de lo que dice el búfer";
    return nullptr;
  }
  // mmap takes only page-aligned offsets, so the mapping starts earlier and data() skips the
  // difference. With 4096-byte pages, offset 5000 maps from 4096 and `extra` is 904.
  const uint64_t aligned = offset / pageSize() * pageSize();
  const size_t extra = size_t(offset - aligned);
  if (length > SIZE_MAX - extra) {
    error = "búfer de tamaño imposible";
    return nullptr;
  }
  void* p = mmap(nullptr, extra + length, writable ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED,
                 fd, off_t(aligned));
  if (p == MAP_FAILED) {
    error = why("mmap");
    return nullptr;
  }
  return std::shared_ptr<SharedMapping>(new SharedMapping(p, extra + length, extra, length));
}

std::shared_ptr<SharedMapping> SharedMapping::duplicate(const void* address, size_t length,
                                                        std::string& error) {
  if (!address || length == 0) {
    error = "sin memoria que duplicar";
    return nullptr;
  }
  const uintptr_t at = reinterpret_cast<uintptr_t>(address);
  // The address is rounded down to its page as in map, since mremap also refuses an unaligned
  // start.
  const uintptr_t start = at / pageSize() * pageSize();
  const size_t extra = size_t(at - start);
  if (length > SIZE_MAX - extra) {
    error = "búfer de tamaño imposible";
    return nullptr;
  }
  // Old size 0: a new mapping of the same shared pages; the kernel refuses private memory.
  void* p = mremap(reinterpret_cast<void*>(start), 0, extra + length, MREMAP_MAYMOVE);
  if (p == MAP_FAILED) {
    error = why("mremap");
    return nullptr;
  }
  mprotect(p, extra + length, PROT_READ);
  return std::shared_ptr<SharedMapping>(new SharedMapping(p, extra + length, extra, length));
}

MemfdBuffer::MemfdBuffer(int fd, std::shared_ptr<SharedMapping> mapping)
    : fd_(fd), mapping_(std::move(mapping)) {}

// Closes only the descriptor; the pages stay mapped while `mapping_` or another holder keeps the
// SharedMapping.
MemfdBuffer::~MemfdBuffer() {
  if (fd_ >= 0) ::close(fd_);
}

std::shared_ptr<MemfdBuffer> MemfdBuffer::create(const std::string& name, size_t size,
                                                 std::string& error) {
  if (size == 0) {
    error = "búfer vacío";
    return nullptr;
  }
  int fd = memfd_create(name.c_str(), MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) {
    error = why("memfd_create");
    return nullptr;
  }
  // The size is set first, since the grow seal would refuse it afterwards. F_SEAL_SEAL then bars
  // further seals; writing is left unsealed, so the read-write mapping below can be made.
  if (ftruncate(fd, off_t(size)) != 0 ||
      fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) {
    error = why("memfd");
    ::close(fd);
    return nullptr;
  }
  auto mapping = SharedMapping::map(fd, 0, size, true, error);
  // No MemfdBuffer owns the descriptor yet, so a failure here has to close it by hand.
  if (!mapping) {
    ::close(fd);
    return nullptr;
  }
  return std::shared_ptr<MemfdBuffer>(new MemfdBuffer(fd, std::move(mapping)));
}

}  // namespace tavelin::media
