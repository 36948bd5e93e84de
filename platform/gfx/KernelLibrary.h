// The kernel library: every custom kernel, compiled into one loadable library among the bundle
// resources ("default.metallib"), looked up by function name. Also the shared rendering context
// and the dissolve blend that the crossfade, grading and layer opacity share.
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/gfx/Context.h"
#include "platform/gfx/Kernel.h"

namespace tavelin::gfx {

// A loaded kernel library (the stand-in for the library's bytes).
class KernelLibrary {
 public:
  // Nothing when the file is missing or is not a kernel library.
  static std::shared_ptr<const KernelLibrary> open(const std::filesystem::path& path);
  ~KernelLibrary();
  const KernelEntry* find(std::string_view name) const;

 private:
  KernelLibrary() = default;
  void* handle_ = nullptr;
  const KernelEntry* table_ = nullptr;
  int count_ = 0;
};
using KernelLibraryData = std::shared_ptr<const KernelLibrary>;

enum class KernelClass { color, general };

// The kernel of that name and class, or an error text.
struct KernelResult {
  std::optional<ColorKernel> color;
  std::optional<GeneralKernel> general;
  std::string error;  // set when neither is
};
KernelResult makeKernelFromLibrary(std::string_view name, const KernelLibraryData& data, KernelClass cls);

// The library read once on first use (null when "default.metallib" is missing or unreadable);
// never retried after a failed read.
const KernelLibraryData& metalLibraryData();
const KernelLibraryData& fxMetalLibraryData();

std::optional<ColorKernel> loadColorKernel(std::string_view name);
std::optional<GeneralKernel> loadKernel(std::string_view name);

// Thread-safe cache of general kernels from fxMetalLibraryData; only successes are kept, so a
// failed name is tried again on the next call.
std::optional<GeneralKernel> kernelCache(std::string_view name);
// The same cache mechanism over a given library (what kernelCache uses; tests use it directly).
class KernelCache {
 public:
  explicit KernelCache(KernelLibraryData data) : data_(std::move(data)) {}
  std::optional<GeneralKernel> get(std::string_view name);
  size_t size() const;
  int creations() const;  // successful creations so far

 private:
  KernelLibraryData data_;
  mutable std::mutex mutex_;
  std::map<std::string, GeneralKernel, std::less<>> kernels_;
  int creations_ = 0;
};

Device& sharedMetalDevice();
Context& sharedCIContext();

// t = 0 shows `from`, t = 1 `toward`; the toward picture when the blend yields nothing.
Image dissolve(const Image& toward, const Image& from, double t);

}  // namespace tavelin::gfx
