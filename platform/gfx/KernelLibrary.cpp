// Kernel library loading, the kernels made from it, and the shared device, context and dissolve.
#include "platform/gfx/KernelLibrary.h"

#include <system_error>

#include <dlfcn.h>

#include "platform/base/Resources.h"
#include "platform/gfx/Filters.h"

namespace tavelin::gfx {

namespace {

constexpr const char* kLibraryName = "default.metallib";

template <class Kernel, KernelKind Kind>
const Kernel* findKernel(const std::map<std::string, Kernel, std::less<>>& kernels, const KernelName<Kind>& name) {
  if (!name.name) return nullptr;
  auto it = kernels.find(std::string_view(name.name));
  if (it == kernels.end()) return nullptr;
  if (it->second.signature != std::string_view(name.signature ? name.signature : "")) return nullptr;
  return &it->second;
}

}  // namespace

std::shared_ptr<const KernelLibrary> KernelLibrary::open(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return nullptr;
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) return nullptr;
  auto fn = reinterpret_cast<KernelTableFn>(dlsym(handle, kKernelTableSymbol));
  int count = 0;
  const KernelEntry* table = fn ? fn(&count) : nullptr;
  if (!table || count < 0) {
    dlclose(handle);
    return nullptr;
  }
  std::shared_ptr<KernelLibrary> lib(new KernelLibrary());
  lib->handle_ = handle;
  lib->table_ = table;
  lib->count_ = count;
  // The first entry of a name is the one found; entries without a name or body are left out.
  for (int i = 0; i < count; ++i) {
    const KernelEntry& e = table[i];
    if (!e.name || !e.body || lib->colorKernels_.count(e.name) || lib->generalKernels_.count(e.name)) continue;
    const std::string signature = e.signature ? e.signature : "";
    if (e.kind == kColorKernel) {
      lib->colorKernels_.emplace(e.name, ColorKernel{e.name, reinterpret_cast<ColorKernelBody>(e.body), signature});
    } else if (e.kind == kGeneralKernel) {
      lib->generalKernels_.emplace(e.name,
                                   GeneralKernel{e.name, reinterpret_cast<GeneralKernelBody>(e.body), signature});
    }
  }
  return lib;
}

// The library stays mapped: kernels made from it hold bare function pointers into it and may
// outlive this handle (a later open of the same file shares the mapping).
KernelLibrary::~KernelLibrary() = default;

const ColorKernel* KernelLibrary::kernel(const ColorKernelName& name) const {
  return findKernel(colorKernels_, name);
}

const GeneralKernel* KernelLibrary::kernel(const GeneralKernelName& name) const {
  return findKernel(generalKernels_, name);
}

const KernelEntry* KernelLibrary::find(std::string_view name) const {
  for (int i = 0; i < count_; ++i) {
    const KernelEntry& e = table_[i];
    if (e.name && e.body && name == e.name) return &e;
  }
  return nullptr;
}

const std::shared_ptr<const KernelLibrary>& kernelLibrary() {
  static const std::shared_ptr<const KernelLibrary> library = [] {
    auto path = base::resourcePath(kLibraryName);
    return path ? KernelLibrary::open(*path) : nullptr;
  }();
  return library;
}

const ColorKernel* kernel(const ColorKernelName& name) {
  const auto& lib = kernelLibrary();
  return lib ? lib->kernel(name) : nullptr;
}

const GeneralKernel* kernel(const GeneralKernelName& name) {
  const auto& lib = kernelLibrary();
  return lib ? lib->kernel(name) : nullptr;
}

Device& sharedMetalDevice() { return Device::shared(); }

Context& sharedCIContext() { return Context::shared(); }

Image dissolve(const Image& toward, const Image& from, double t) {
  auto blended = dissolveTransition(from, toward, float(t));
  return blended ? *blended : toward;
}

}  // namespace tavelin::gfx
