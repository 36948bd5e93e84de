// The camera extension program: publishes the virtual camera "Tavelin" and serves it until it is
// told to end. It writes to the system log only ("--log-stderr" mirrors that log on standard error).
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "extension/CameraProvider.h"
#include "platform/vdev/DeviceContract.h"
#include "platform/vdev/LoopbackOutput.h"

namespace {
// Keeps the provider for the life of the process.
std::unique_ptr<tavelin::ProviderSource> providerSourceHolder;
}  // namespace

int main(int argc, char** argv) {
  using namespace tavelin;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--log-stderr") == 0) vdev::SystemLog::alsoToStandardError(true);
  }
  // Blocked before any thread starts, so that only the wait below takes them.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  DeviceOptions options;
  options.lost = [](const std::string& message) {
    // Nothing can be served without the daemon; the service manager starts us again.
    logger().fault("tavelin: pipewire went away " + message);
    _exit(EXIT_FAILURE);
  };
  if (auto device = vdev::findLoopbackDevice(vdev::kDeviceName)) {
    std::string error;
    options.loopback = vdev::V4L2LoopbackOutput::open(*device, vdev::kDeviceName, error);
    if (!options.loopback) logger().error("loopback " + error);
  }

  std::string fatal;
  providerSourceHolder = ProviderSource::create(std::move(options), fatal);
  if (!providerSourceHolder) {
    logger().fault(fatal);
    return EXIT_FAILURE;
  }
  int signal = 0;
  sigwait(&stop, &signal);
  // Nothing is taken down: the daemon drops our nodes with the connection.
  _exit(EXIT_SUCCESS);
}
