// Kernel library loading, kernel lookup by name and class, the kernel cache, and the shared
// device, context and dissolve blend.
#include "platform/gfx/KernelLibrary.h"

#include <system_error>

#include <dlfcn.h>

#include "platform/base/Resources.h"
#include "platform/gfx/Filters.h"

namespace tavelin::gfx {

namespace {

constexpr const char* kLibraryName = "default.metallib";

KernelLibraryData readBundleLibrary() {
  auto path = base::resourcePath(kLibraryName);
  return path ? KernelLibrary::open(*path) : nullptr;
}

const char* className(KernelClass cls) { return cls == KernelClass::color ? "colour" : "general"; }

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
  return lib;
}

// The library stays mapped: kernels made from it hold bare function pointers into it and may
// outlive this handle (a later open of the same file shares the mapping).
KernelLibrary::~KernelLibrary() = default;

const KernelEntry* KernelLibrary::find(std::string_view name) const {
  for (int i = 0; i < count_; ++i) {
    const KernelEntry& e = table_[i];
    if (e.name && e.body && name == e.name) return &e;
  }
  return nullptr;
}

KernelResult makeKernelFromLibrary(std::string_view name, const KernelLibraryData& data, KernelClass cls) {
  KernelResult r;
  if (!data) {
    r.error = "no kernel library";
    return r;
  }
  const KernelEntry* e = data->find(name);
  if (!e) {
    r.error = "no function named \"" + std::string(name) + "\" in the kernel library";
    return r;
  }
  KernelClass found = e->kind == kColorKernel ? KernelClass::color : KernelClass::general;
  if ((e->kind != kColorKernel && e->kind != kGeneralKernel) || found != cls) {
    r.error = "function \"" + std::string(name) + "\" is not a " + className(cls) + " kernel";
    return r;
  }
  std::string signature = e->signature ? e->signature : "";
  if (cls == KernelClass::color) {
    r.color = ColorKernel{std::string(name), reinterpret_cast<ColorKernelBody>(e->body), signature};
  } else {
    r.general = GeneralKernel{std::string(name), reinterpret_cast<GeneralKernelBody>(e->body), signature};
  }
  return r;
}

const KernelLibraryData& metalLibraryData() {
  static const KernelLibraryData data = readBundleLibrary();
  return data;
}

const KernelLibraryData& fxMetalLibraryData() {
  static const KernelLibraryData data = readBundleLibrary();
  return data;
}

std::optional<ColorKernel> loadColorKernel(std::string_view name) {
  return makeKernelFromLibrary(name, metalLibraryData(), KernelClass::color).color;
}

std::optional<GeneralKernel> loadKernel(std::string_view name) {
  return makeKernelFromLibrary(name, metalLibraryData(), KernelClass::general).general;
}

std::optional<GeneralKernel> KernelCache::get(std::string_view name) {
  // Held through creation, so two first requests for one name create it once.
  std::lock_guard lock(mutex_);
  if (auto it = kernels_.find(name); it != kernels_.end()) return it->second;
  if (!data_) return std::nullopt;
  auto made = makeKernelFromLibrary(name, data_, KernelClass::general);
  if (!made.general) return std::nullopt;
  ++creations_;
  return kernels_.emplace(std::string(name), std::move(*made.general)).first->second;
}

size_t KernelCache::size() const {
  std::lock_guard lock(mutex_);
  return kernels_.size();
}

int KernelCache::creations() const {
  std::lock_guard lock(mutex_);
  return creations_;
}

std::optional<GeneralKernel> kernelCache(std::string_view name) {
  static KernelCache cache(fxMetalLibraryData());
  return cache.get(name);
}

Device& sharedMetalDevice() { return Device::shared(); }

Context& sharedCIContext() { return Context::shared(); }

Image dissolve(const Image& toward, const Image& from, double t) {
  auto blended = dissolveTransition(from, toward, float(t));
  return blended ? *blended : toward;
}

}  // namespace tavelin::gfx
