// Kernel library loading, lookup by name and class, the kernel cache, and a missing library.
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

KernelLibraryData testLibrary() {
  static const KernelLibraryData lib = KernelLibrary::open(TAVELIN_TEST_KERNELS);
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

TEST(KernelLibrary, MakesKernelsOfTheAskedClassOnly) {
  auto lib = testLibrary();
  ASSERT_TRUE(lib);
  auto color = makeKernelFromLibrary("test_scale", lib, KernelClass::color);
  ASSERT_TRUE(color.color);
  EXPECT_FALSE(color.general);
  EXPECT_TRUE(color.error.empty());
  EXPECT_EQ(color.color->name, "test_scale");
  EXPECT_EQ(color.color->signature, "if");
  EXPECT_EQ(reinterpret_cast<const void*>(color.color->body), lib->find("test_scale")->body);

  auto general = makeKernelFromLibrary("test_shift", lib, KernelClass::general);
  ASSERT_TRUE(general.general);
  EXPECT_EQ(general.general->name, "test_shift");
  EXPECT_EQ(general.general->signature, "i");

  struct Case {
    const char* name;
    KernelClass cls;
    bool withLibrary;
  };
  for (const Case& c : {Case{"test_scale", KernelClass::general, true}, Case{"test_shift", KernelClass::color, true},
                        Case{"absent", KernelClass::color, true}, Case{"absent", KernelClass::general, true},
                        Case{"test_scale", KernelClass::color, false}}) {
    auto r = makeKernelFromLibrary(c.name, c.withLibrary ? lib : nullptr, c.cls);
    EXPECT_FALSE(r.color) << c.name;
    EXPECT_FALSE(r.general) << c.name;
    EXPECT_FALSE(r.error.empty()) << c.name;
  }
}

TEST(KernelCache, KeepsOnlySuccessesAndTriesAFailedNameAgain) {
  KernelCache cache(testLibrary());
  EXPECT_FALSE(cache.get("absent"));
  EXPECT_FALSE(cache.get("test_scale"));  // a colour kernel is no general kernel
  EXPECT_EQ(cache.size(), 0u);
  EXPECT_FALSE(cache.get("absent"));
  EXPECT_EQ(cache.creations(), 0);

  auto first = cache.get("test_shift");
  auto again = cache.get("test_shift");
  ASSERT_TRUE(first && again);
  EXPECT_EQ(first->body, again->body);
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_EQ(cache.creations(), 1);

  KernelCache none(nullptr);
  EXPECT_FALSE(none.get("test_shift"));
  EXPECT_EQ(none.size(), 0u);
}

TEST(KernelCache, ConcurrentFirstRequestsCreateOnce) {
  for (int round = 0; round < 20; ++round) {
    KernelCache cache(testLibrary());
    std::atomic<int> ready{0}, found{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
      threads.emplace_back([&] {
        ready.fetch_add(1);
        while (ready.load() < 8) std::this_thread::yield();
        if (auto k = cache.get("test_shift"); k && k->body) found.fetch_add(1);
      });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(found.load(), 8);
    EXPECT_EQ(cache.creations(), 1);
    EXPECT_EQ(cache.size(), 1u);
  }
}

TEST(KernelLibrary, BundleLibraryServesTheLoaders) {
  ASSERT_TRUE(metalLibraryData());
  ASSERT_TRUE(fxMetalLibraryData());
  auto identity = loadColorKernel("identity");
  ASSERT_TRUE(identity);
  EXPECT_EQ(identity->signature, "i");
  EXPECT_FALSE(loadKernel("identity"));  // wrong class
  EXPECT_FALSE(loadColorKernel("no_such_kernel"));
  EXPECT_FALSE(kernelCache("no_such_kernel"));
  EXPECT_FALSE(kernelCache("identity"));
}

// Every family's entries are well formed and no name is listed twice (a second entry of one
// name could never be found).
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
      EXPECT_TRUE(loadColorKernel(e.name)) << e.name;
    } else {
      EXPECT_TRUE(loadKernel(e.name)) << e.name;
      EXPECT_TRUE(kernelCache(e.name)) << e.name;
    }
  }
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
        bool none = !metalLibraryData() && !fxMetalLibraryData() && !loadColorKernel("identity") &&
                    !loadKernel("identity") && !kernelCache("identity") && !kernelCache("identity");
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
