// Kernel library loading, lookup by name, kind and signature, and a missing library.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <dlfcn.h>
#include <unistd.h>

#include "platform/base/Resources.h"
#include "platform/gfx/KernelLibrary.h"

namespace tavelin::gfx {
namespace {

namespace fs = std::filesystem;

std::shared_ptr<const KernelLibrary> testLibrary() {
  static const std::shared_ptr<const KernelLibrary> lib = KernelLibrary::open(TAVELIN_TEST_KERNELS);
  return lib;
}

fs::path scratchDir(const std::string& name) {
  fs::path dir = fs::path(TAVELIN_TEST_OUTPUT) / (name + "-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

TEST(KernelLibrary, OpensALibraryAndFindsItsKernelsByName) {
  auto lib = testLibrary();
  ASSERT_TRUE(lib);
  const KernelEntry* scale = lib->find("test_scale");
  ASSERT_NE(scale, nullptr);
  EXPECT_EQ(scale->kind, kColorKernel);
  EXPECT_STREQ(scale->signature, "if");
  ASSERT_NE(lib->find("test_shift"), nullptr);
  EXPECT_EQ(lib->find("test_shift")->kind, kGeneralKernel);
  EXPECT_EQ(lib->find("test_scal"), nullptr);
  EXPECT_EQ(lib->find(""), nullptr);
  EXPECT_EQ(lib->find("test_scale_more"), nullptr);

  // The body found is the library's own code.
  float in[8] = {1, 2, 3, 4, -1, 0.5f, 0, 1};
  const float* rows[] = {in};
  double args[] = {2.0};
  float out[8] = {};
  ColorSpan span{0, 0, 2, rows, args, out, nullptr};
  reinterpret_cast<ColorKernelBody>(scale->body)(span);
  for (int i = 0; i < 8; ++i) EXPECT_FLOAT_EQ(out[i], 2 * in[i]);
}

TEST(KernelLibrary, RefusesWhatIsNotAKernelLibrary) {
  fs::path dir = scratchDir("kernlib-open");
  fs::path text = dir / "text.metallib";
  std::ofstream(text) << "not a shared object\n";
  fs::path empty = dir / "empty.metallib";
  std::ofstream{empty};
  for (const fs::path& p : {dir / "missing.metallib", text, empty, dir, fs::path(), fs::path(TAVELIN_NO_TABLE_LIBRARY)}) {
    EXPECT_FALSE(KernelLibrary::open(p)) << p;
  }
  fs::remove_all(dir);
}

// A kernel is found by its name, kind and signature together: a library built from another list
// gives nothing rather than a body that reads its arguments wrongly.
TEST(KernelLibrary, MakesKernelsOfTheNamedKindAndSignatureOnly) {
  auto lib = testLibrary();
  ASSERT_TRUE(lib);
  EXPECT_EQ(lib->size(), 2u);
  const ColorKernel* color = lib->kernel(ColorKernelName{"test_scale", "if"});
  ASSERT_NE(color, nullptr);
  EXPECT_EQ(color->name, "test_scale");
  EXPECT_EQ(color->signature, "if");
  EXPECT_EQ(reinterpret_cast<const void*>(color->body), lib->find("test_scale")->body);
  EXPECT_EQ(lib->kernel(ColorKernelName{"test_scale", "if"}), color);  // made once, kept

  const GeneralKernel* general = lib->kernel(GeneralKernelName{"test_shift", "i"});
  ASSERT_NE(general, nullptr);
  EXPECT_EQ(general->name, "test_shift");

  EXPECT_EQ(lib->kernel(GeneralKernelName{"test_scale", "if"}), nullptr);  // a colour kernel
  EXPECT_EQ(lib->kernel(ColorKernelName{"test_shift", "i"}), nullptr);     // a general kernel
  EXPECT_EQ(lib->kernel(ColorKernelName{"test_scale", "iv"}), nullptr);    // another signature
  EXPECT_EQ(lib->kernel(ColorKernelName{"test_scale", ""}), nullptr);
  EXPECT_EQ(lib->kernel(ColorKernelName{"absent", "i"}), nullptr);
  EXPECT_EQ(lib->kernel(ColorKernelName{nullptr, "i"}), nullptr);
}

TEST(KernelLibrary, ConcurrentFirstLookupsAgree) {
  std::atomic<int> ready{0};
  std::vector<const ColorKernel*> found(8, nullptr);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < found.size(); ++i) {
    threads.emplace_back([&, i] {
      ready.fetch_add(1);
      while (ready.load() < int(found.size())) std::this_thread::yield();
      found[i] = kernel(ColorKernelName{"identity", "i"});
    });
  }
  for (auto& t : threads) t.join();
  ASSERT_NE(found[0], nullptr);
  for (const ColorKernel* k : found) EXPECT_EQ(k, found[0]);
}

TEST(KernelLibrary, BundleLibraryServesTheLookups) {
  ASSERT_TRUE(kernelLibrary());
  EXPECT_EQ(kernelLibrary(), kernelLibrary());
  const ColorKernel* identity = kernel(ColorKernelName{"identity", "i"});
  ASSERT_NE(identity, nullptr);
  EXPECT_EQ(identity->signature, "i");
  EXPECT_EQ(kernel(GeneralKernelName{"identity", "i"}), nullptr);  // wrong kind
  EXPECT_EQ(kernel(ColorKernelName{"no_such_kernel", "i"}), nullptr);
}

// Every entry of the bundle's table is well formed and no name is listed twice (a second entry
// of one name could never be found).
TEST(KernelLibrary, BundleTableIsWellFormed) {
  auto path = base::resourcePath("default.metallib");
  ASSERT_TRUE(path);
  void* handle = dlopen(path->c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr);
  auto fn = reinterpret_cast<KernelTableFn>(dlsym(handle, kKernelTableSymbol));
  ASSERT_NE(fn, nullptr);
  int count = -1;
  const KernelEntry* table = fn(&count);
  ASSERT_NE(table, nullptr);
  ASSERT_GT(count, 0);
  std::set<std::string> names;
  for (int i = 0; i < count; ++i) {
    const KernelEntry& e = table[i];
    ASSERT_NE(e.name, nullptr) << i;
    EXPECT_TRUE(names.insert(e.name).second) << "listed twice: " << e.name;
    EXPECT_NE(e.body, nullptr) << e.name;
    EXPECT_TRUE(e.kind == kColorKernel || e.kind == kGeneralKernel) << e.name;
    ASSERT_NE(e.signature, nullptr) << e.name;
    EXPECT_EQ(std::string(e.signature).find_first_not_of("ifv"), std::string::npos) << e.name;
    if (e.kind == kColorKernel) {
      EXPECT_TRUE(kernel(ColorKernelName{e.name, e.signature})) << e.name;
    } else {
      EXPECT_TRUE(kernel(GeneralKernelName{e.name, e.signature})) << e.name;
    }
  }
  EXPECT_EQ(kernelLibrary()->size(), size_t(count));
  dlclose(handle);
}

// The holders read the library once per process, so this runs in a fresh child process.
TEST(KernelLibraryDeathTest, MissingLibraryMakesEveryLookupEmpty) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // One name for the parent and the re-run child, so the parent's clean-up removes both.
  fs::path empty = fs::path(TAVELIN_TEST_OUTPUT) / "kernlib-noresources";
  fs::create_directories(empty);
  const char* old = std::getenv("TAVELIN_RESOURCES");
  std::string saved = old ? old : "";
  setenv("TAVELIN_RESOURCES", empty.c_str(), 1);
  EXPECT_EXIT(
      {
        bool none = !kernelLibrary() && !kernel(ColorKernelName{"identity", "i"}) &&
                    !kernel(GeneralKernelName{"identity", "i"});
        std::exit(none ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  if (old) {
    setenv("TAVELIN_RESOURCES", saved.c_str(), 1);
  } else {
    unsetenv("TAVELIN_RESOURCES");
  }
  fs::remove_all(empty);
}

}  // namespace
}  // namespace tavelin::gfx
