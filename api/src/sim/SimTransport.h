#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sim/SimDevice.h"
#include "usb/UsbTransport.h"

// The simulated analyzers as a UsbTransport: selected by QM_SIMULATOR ("qm40", "qm90" or a comma
// list), with the scene of QM_SIM_SCENE and the pace of QM_SIM_PACE.
namespace qm::sim {

// The process's simulated devices. They live as long as the process (a flash written through one
// open survives a close and the next open), and are rebuilt only when the selecting variables
// change. Tests reach a device here to inject faults or to set it up before it is opened.
class SimRegistry {
 public:
  static SimRegistry& Instance();

  // The devices the environment selects, built on first use; empty when QM_SIMULATOR is unset or
  // the scene file is bad (LastError then says why).
  std::vector<std::shared_ptr<SimDevice>> Devices();
  std::shared_ptr<SimDevice> Device(std::size_t index);
  std::string LastError() const;

  // Tests: a fixed set of devices instead of the environment's, each with its own configuration
  // and scene (null: the default scene). UseEnvironment goes back to the variables.
  void UseDevices(const std::vector<SimConfig>& configs, std::shared_ptr<const Scene> scene = nullptr);
  void UseEnvironment();

 private:
  SimRegistry() = default;
  mutable std::mutex mutex_;
  bool fixed_ = false;
  std::string environmentKey_;
  bool built_ = false;
  std::vector<std::shared_ptr<SimDevice>> devices_;
  std::string lastError_;
};

// The UsbTransport over the registry's devices. Paths are "sim:<index>".
std::unique_ptr<UsbTransport> MakeSimTransport();

// Parses a QM_SIMULATOR value into models; unknown names are reported in `error` and skipped.
std::vector<SimModel> ParseSimulatorList(const std::string& text, std::string& error);

}  // namespace qm::sim
