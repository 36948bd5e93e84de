// The kernel library: every custom kernel, compiled into one loadable library among the bundle
// resources ("default.metallib"), looked up by the names of render/kernels/KernelList.h. Also
// the shared rendering context and the dissolve blend that the crossfade, grading and layer
// opacity share.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "platform/gfx/Context.h"
#include "platform/gfx/Kernel.h"

namespace tavelin::gfx {

// A loaded kernel library. Its kernels are made once, when it is opened, and kept as long as it
// lives: it is the one kernel cache.
class KernelLibrary {
 public:
  // Nothing when the file is missing or is not a kernel library.
  static std::shared_ptr<const KernelLibrary> open(const std::filesystem::path& path);
  ~KernelLibrary();

  // The kernel of that name; null when the library has none of that kind and signature (a
  // library built from another list).
  const ColorKernel* kernel(const ColorKernelName& name) const;
  const GeneralKernel* kernel(const GeneralKernelName& name) const;
  // The raw table entry of that name, or null.
  const KernelEntry* find(std::string_view name) const;
  size_t size() const { return colorKernels_.size() + generalKernels_.size(); }

 private:
  KernelLibrary() = default;
  void* handle_ = nullptr;
  const KernelEntry* table_ = nullptr;
  int count_ = 0;
  std::map<std::string, ColorKernel, std::less<>> colorKernels_;
  std::map<std::string, GeneralKernel, std::less<>> generalKernels_;
};

// The bundle's library, read once on first use; null when "default.metallib" is missing or
// unreadable, and never retried after a failed read.
const std::shared_ptr<const KernelLibrary>& kernelLibrary();

// The bundle library's kernel of that name, or null: the caller then leaves its stage out.
// Thread-safe and lock-free; the kernels never change once the library is read.
const ColorKernel* kernel(const ColorKernelName& name);
const GeneralKernel* kernel(const GeneralKernelName& name);

Device& sharedMetalDevice();
Context& sharedCIContext();

// The one dissolve of the product code (the built-in dissolveTransition underneath takes the
// filter's input and target instead): t = 0 shows `from`, t = 1 `toward`; the toward picture
// when the blend yields nothing.
Image dissolve(const Image& toward, const Image& from, double t);

}  // namespace tavelin::gfx
