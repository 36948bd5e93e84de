// The pure parts of the camera backends and the microphone's failure path.
#include <linux/videodev2.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "platform/devices/Microphone.h"
#include "platform/devices/PipeWireCameraBackend.h"
#include "platform/devices/V4L2CameraBackend.h"

using namespace tavelin::devices;
using tavelin::media::FrameFormat;

TEST(V4L2CameraBackend, MapsFormatsAndChoosesTheOptionNearestTheHighPreset) {
  EXPECT_EQ(V4L2CameraBackend::frameFormatFor(V4L2_PIX_FMT_YUYV), FrameFormat::YUY2);
  EXPECT_EQ(V4L2CameraBackend::frameFormatFor(V4L2_PIX_FMT_MJPEG), FrameFormat::MJPEG);
  EXPECT_EQ(V4L2CameraBackend::frameFormatFor(V4L2_PIX_FMT_YUV420), FrameFormat::I420);
  EXPECT_FALSE(V4L2CameraBackend::frameFormatFor(V4L2_PIX_FMT_SGRBG8));  // left to libv4lconvert

  EXPECT_FALSE(V4L2CameraBackend::chooseFormat({}));
  auto pick = V4L2CameraBackend::chooseFormat({{V4L2_PIX_FMT_YUYV, 640, 480},
                                               {V4L2_PIX_FMT_SGRBG8, 1280, 720},
                                               {V4L2_PIX_FMT_MJPEG, 1280, 720},
                                               {V4L2_PIX_FMT_MJPEG, 1920, 1080}});
  ASSERT_TRUE(pick);
  EXPECT_EQ(pick->fourcc, uint32_t(V4L2_PIX_FMT_MJPEG));  // same size: our own format wins
  EXPECT_EQ(pick->width, 1280);
  auto bayerOnly = V4L2CameraBackend::chooseFormat({{V4L2_PIX_FMT_SGRBG8, 640, 480}, {V4L2_PIX_FMT_SGRBG8, 0, 0}});
  ASSERT_TRUE(bayerOnly);
  EXPECT_EQ(bayerOnly->width, 640);
}

TEST(V4L2CameraBackend, NamesNodesAndKeepsOnlyCaptureNodes) {
  V4L2NodeInfo n{"/dev/video2", "HD Webcam", "usb-0000:00:14.0-1", V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING,
                 "Acme_HD_Webcam_123", "pci-0000:00:14.0-usb-0:1:1.0", "Acme", "HD Webcam C1"};
  auto d = V4L2CameraBackend::cameraFromNode(n);
  EXPECT_EQ(d.uniqueID, "v4l2:Acme_HD_Webcam_123");
  EXPECT_EQ(d.localizedName, "HD Webcam");
  EXPECT_EQ(d.manufacturer, "Acme");
  EXPECT_EQ(d.modelID, "HD Webcam C1");
  n.idSerial.clear();
  EXPECT_EQ(V4L2CameraBackend::cameraFromNode(n).uniqueID, "v4l2:pci-0000:00:14.0-usb-0:1:1.0");
  n.idPath.clear();
  n.card.clear();
  n.model.clear();
  EXPECT_EQ(V4L2CameraBackend::cameraFromNode(n).uniqueID, "v4l2:/dev/video2");
  EXPECT_EQ(V4L2CameraBackend::cameraFromNode(n).localizedName, "/dev/video2");

  EXPECT_TRUE(V4L2CameraBackend::isCaptureNode(V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING));
  EXPECT_FALSE(V4L2CameraBackend::isCaptureNode(V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING));
  EXPECT_FALSE(V4L2CameraBackend::isCaptureNode(V4L2_CAP_VIDEO_OUTPUT | V4L2_CAP_STREAMING));
}

TEST(PipeWireCameraBackend, CamerasAreVideoSourcesWithTheCameraRole) {
  EXPECT_TRUE(PipeWireCameraBackend::isCameraNode({{"media.class", "Video/Source"}, {"media.role", "Camera"}}));
  EXPECT_FALSE(PipeWireCameraBackend::isCameraNode({{"media.class", "Video/Source"}}));  // screen casts
  EXPECT_FALSE(PipeWireCameraBackend::isCameraNode({{"media.class", "Video/Source"}, {"media.role", "Screen"}}));
  EXPECT_FALSE(PipeWireCameraBackend::isCameraNode({{"media.class", "Audio/Source"}, {"media.role", "Camera"}}));

  auto d = PipeWireCameraBackend::cameraFromProperties(
      {{"node.name", "v4l2_input.pci-1"}, {"node.nick", "Nick"}, {"node.description", "Integrated Camera"}},
      {{"device.vendor.name", "Acme"}, {"device.product.name", "IC 2"}});
  EXPECT_EQ(d.uniqueID, "v4l2_input.pci-1");
  EXPECT_EQ(d.localizedName, "Integrated Camera");
  EXPECT_EQ(d.manufacturer, "Acme");
  EXPECT_EQ(d.modelID, "IC 2");
  auto bare = PipeWireCameraBackend::cameraFromProperties({{"node.name", "cam"}}, {});
  EXPECT_EQ(bare.localizedName, "cam");
}

TEST(PulseMicrophone, WithoutASoundServerOpeningFailsCleanlyAndCanBeTriedAgain) {
  setenv("PULSE_SERVER", "unix:/nonexistent/tavelin/native", 1);
  auto mic = makePulseMicrophone();
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::string error;
    EXPECT_FALSE(mic->open([](tavelin::media::AudioBuffer) {}, error));
    EXPECT_FALSE(error.empty());
  }
  unsetenv("PULSE_SERVER");
}
