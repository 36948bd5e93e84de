// The virtual camera's pieces that need no daemon: the contract, the sink's checks of a frame,
// finding and opening the loopback device, and where the extension program lies.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <pipewire/keys.h>

#include "platform/vdev/DeviceContract.h"
#include "platform/vdev/ExtensionProgram.h"
#include "platform/vdev/LoopbackOutput.h"
#include "platform/vdev/SinkNode.h"

using namespace tavelin;
using namespace tavelin::vdev;
namespace fs = std::filesystem;

// Pins down the values and rules that the virtual camera's parts agree on, without a PipeWire
// daemon. The first two tests compare property maps and frame descriptions with literal values, so
// a changed constant shows up here. The loopback tests build a small imitation of /sys and /dev in
// a temporary directory and pass its paths to the lookup and to the output's open. The last test
// steers the program path through an environment variable and puts the earlier setting back.
TEST(DeviceContract, NodesSayWhoTheyAreAndAreToldApart) {
  const auto source = asProperties(sourceNodeProperties()), sink = asProperties(sinkNodeProperties());
  EXPECT_TRUE(isSourceNode(source));
  EXPECT_FALSE(isSinkNode(source));
  EXPECT_TRUE(isSinkNode(sink));
  EXPECT_FALSE(isSourceNode(sink));
  EXPECT_EQ(source.at(PW_KEY_NODE_NAME), "Tavelin");
  EXPECT_EQ(sink.at(PW_KEY_NODE_NAME), "Tavelin.Sink");
  EXPECT_EQ(source.at(PW_KEY_MEDIA_CLASS), "Video/Source");
  EXPECT_EQ(source.at(PW_KEY_MEDIA_ROLE), "Camera");
  // Both carry the device's identifier, upper case as the app compares it.
  EXPECT_EQ(source.at(kDeviceIDKey), "6E1C2C4A-3B0B-4C55-9C0E-A5D9B7000001");
  EXPECT_EQ(sink.at(kDeviceIDKey), source.at(kDeviceIDKey));
  EXPECT_EQ(kFrameBytes, 1280u * 720u * 4u);
  EXPECT_EQ(kPixelFormatCode, uint32_t('B') << 24 | uint32_t('G') << 16 | uint32_t('R') << 8 | uint32_t('A'));
  auto other = source;
  other[kDeviceIDKey] = "6e1c2c4a-3b0b-4c55-9c0e-a5d9b7000001";
  EXPECT_FALSE(isSourceNode(other)) << "the identifier is matched exactly";
}

TEST(SinkChecks, FramesThatBreakTheFormatAreToldWhy) {
  static std::vector<uint8_t> memory(kFrameBytes + 4096);
  struct Case {
    media::VideoFormat format;
    size_t size;
    int stride;
    std::string why;
  };
  // An empty reason means the frame is accepted. The last row needs no padding: with a stride of
  // 5120 + 64 = 5184, a frame takes 719 * 5184 + 5120 = 3732416 bytes. So 3686400 + 4096 = 3690496
  // bytes are too few, though they would hold a packed frame.
  const Case cases[] = {
      {kVideoFormat, kFrameBytes, kStride, ""},
      {kVideoFormat, kFrameBytes, 0, ""},  // a feeder that leaves the stride unsaid: packed
      {kVideoFormat, kFrameBytes + 4096, kStride + 64, "3690496 bytes, a frame takes 3732416"},
      {kVideoFormat, size_t(kStride + 64) * 719 + kStride, kStride + 64, ""},
      {kVideoFormat, kFrameBytes - 1, kStride, "3686399 bytes, a frame takes 3686400"},
      {kVideoFormat, kFrameBytes, 4000, "rows of 4000 bytes, a BGRA row of 1280 pixels takes 5120"},
      {{media::FrameFormat::RGBA, 1280, 720}, kFrameBytes, kStride,
       "format RGBA 1280x720, the device takes BGRA 1280x720"},
      {{media::FrameFormat::BGRA, 1920, 1080}, kFrameBytes, kStride,
       "format BGRA 1920x1080, the device takes BGRA 1280x720"},
  };
  for (const Case& c : cases) {
    media::RawFrame f;
    f.format = c.format;
    f.planes[0] = media::Plane{memory.data(), c.size, c.stride};
    EXPECT_EQ(sinkFrameProblem(f), c.why) << c.size << " " << c.stride;
  }
}

class LoopbackLookup : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char templ[] = "/tmp/tavelin-vdev-XXXXXX";
    ASSERT_TRUE(mkdtemp(templ));
    root_ = templ;
  }
  void TearDown() override { fs::remove_all(root_); }
  // Makes one device as the lookup sees it: a sysfs directory whose name file ends in a newline,
  // and an empty file in place of the device node. The stream does not create directories, so the
  // test must make root_/dev first.
  void videoDevice(const std::string& node, const std::string& name) {
    fs::create_directories(root_ / "sys/class/video4linux" / node);
    std::ofstream(root_ / "sys/class/video4linux" / node / "name") << name << "\n";
    std::ofstream(root_ / "dev" / node);
  }
  fs::path root_;
};

// The devices exist before the module directory does, so the first lookup shows that a matching
// label is not enough. Of the two nodes labelled Tavelin, video3 is expected rather than video7.
// The last lookup shows that a label which merely begins with "Tavelin" does not match.
TEST_F(LoopbackLookup, TheDeviceLabelledTavelinIsFoundOnlyWhileTheModuleIsLoaded) {
  fs::create_directories(root_ / "dev");
  videoDevice("video0", "Integrated Camera");
  videoDevice("video3", "Tavelin");
  videoDevice("video7", "Tavelin");
  EXPECT_FALSE(findLoopbackDevice("Tavelin", root_ / "sys", root_ / "dev")) << "no module, no device";
  fs::create_directories(root_ / "sys/module/v4l2loopback");
  EXPECT_EQ(findLoopbackDevice("Tavelin", root_ / "sys", root_ / "dev"), root_ / "dev/video3");
  EXPECT_FALSE(findLoopbackDevice("Tavelin Pro", root_ / "sys", root_ / "dev"));
}

// An ordinary file exists and can be opened, so it has to be refused for what it is. For the
// absent path the message must contain "missing", which is the path's own file name.
TEST_F(LoopbackLookup, AFileThatIsNoVideoOutputIsRefusedWithAReason) {
  std::ofstream(root_ / "video9") << "x";
  std::string error;
  EXPECT_FALSE(V4L2LoopbackOutput::open(root_ / "video9", "Tavelin", error));
  EXPECT_NE(error.find("not a video device"), std::string::npos) << error;
  EXPECT_FALSE(V4L2LoopbackOutput::open(root_ / "missing", "Tavelin", error));
  EXPECT_NE(error.find("missing"), std::string::npos) << error;
}

TEST(ExtensionProgram, IsTheBuildTreesFromTheBuildTreeAndCanBeNamed) {
  const char* old = std::getenv("TAVELIN_EXTENSION");
  // A value inherited from the environment would otherwise decide the first check, which is about
  // the default path.
  unsetenv("TAVELIN_EXTENSION");
  const fs::path p = extensionProgram();
  EXPECT_EQ(p.filename(), "tavelin-camera-extension");
  EXPECT_EQ(p.parent_path().filename(), "extension") << p;
  setenv("TAVELIN_EXTENSION", "/opt/x/tavelin-camera-extension", 1);
  EXPECT_EQ(extensionProgram(), fs::path("/opt/x/tavelin-camera-extension"));
  if (old) setenv("TAVELIN_EXTENSION", old, 1);
  else unsetenv("TAVELIN_EXTENSION");
}
