/*
 * Presents the simulated analyzers as a USB transport. SimRegistry builds one shared SimDevice per
 * model named in QM_SIMULATOR, using the scene and pace variables, and rebuilds only when those
 * variables change; UseDevices can replace the list with a fixed one until UseEnvironment is
 * called. SimUsbTransport lists the connected registry devices under "sim:<index>" paths and opens
 * a device by parsing that index and claiming it. The opened SimUsbDevice attaches on
 * construction, sends OUT-endpoint writes to the device as commands, and makes SimUsbTransfer
 * reads for endpoints A and B. On destruction it aborts both endpoints, then releases the device.
 */
#include "sim/SimTransport.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "base/AnalyzerConstants.h"

namespace qm::sim {

namespace {

// Strips surrounding whitespace and lowercases the result, so " QM40 " becomes "qm40". The
// unsigned char casts keep isspace and tolower defined for bytes above 127.
std::string Trim(const std::string& s) {
  std::size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  std::string out = s.substr(a, b - a);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// An unset variable reads as "", so unset and set-but-empty give the same registry key.
std::string Environment(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : "";
}

// One read on one simulated IN endpoint. Each call passes this transfer's own SimRead to the
// shared device, and the destructor hands that SimRead to Forget.
class SimUsbTransfer final : public UsbTransfer {
 public:
  SimUsbTransfer(std::shared_ptr<SimDevice> device, SimEndpoint endpoint) : device_(std::move(device)) {
    read_.endpoint = endpoint;
  }
  ~SimUsbTransfer() override { device_->Forget(read_); }

  bool Submit(uint8_t* buffer, std::size_t length) override {
    if (device_->Submit(read_, buffer, length)) return true;
    // A refused submit is reported as NoDevice once the device is disconnected, and as Invalid
    // otherwise.
    submitError_ = device_->Connected() ? UsbStatus::Invalid : UsbStatus::NoDevice;
    return false;
  }
  UsbStatus SubmitError() const override { return submitError_; }
  bool Wait(std::chrono::milliseconds timeout) override { return device_->WaitFor(read_, timeout); }
  UsbCompletion Finish() override { return device_->Finish(read_); }
  bool Submitted() const override { return device_->Submitted(read_); }

 private:
  std::shared_ptr<SimDevice> device_;
  SimRead read_;
  UsbStatus submitError_ = UsbStatus::Ok;
};

class SimUsbDevice final : public UsbDevice {
 public:
  SimUsbDevice(std::shared_ptr<SimDevice> device, UsbDeviceInfo info)
      : device_(std::move(device)), info_(std::move(info)) {
    device_->Attach();
  }
  // Both endpoints are aborted before Release, so no read of this open is still pending when the
  // device is released.
  ~SimUsbDevice() override {
    device_->Abort(SimEndpoint::A);
    device_->Abort(SimEndpoint::B);
    device_->Release();
  }

  const UsbDeviceInfo& Info() const override { return info_; }
  int EndpointCount() const override { return kAnalyzerEndpointCount; }
  // A pair whose 16 steps each need a fresh step buffer takes the host far longer than the
  // hardware's 3.7 ms (hundreds of ms on a loaded machine, more under sanitizers).
  std::chrono::milliseconds MinimumTransferWait() const override { return std::chrono::seconds(2); }
  // Positions 0 to 3 are control, OUT, IN A and IN B. Any other position gives a
  // default-constructed info.
  UsbEndpointInfo Endpoint(int position) const override {
    switch (position) {
      case 0:
        return UsbEndpointInfo{kEndpointAddressControl, false};
      case 1:
        return UsbEndpointInfo{kEndpointAddressOut, true};
      case 2:
        return UsbEndpointInfo{kEndpointAddressInA, true};
      case 3:
        return UsbEndpointInfo{kEndpointAddressInB, true};
      default:
        return UsbEndpointInfo{};
    }
  }

  // Only the OUT endpoint with non-null data is accepted, and the timeout is ignored. A command
  // the device refuses is reported as NoDevice, and success reports the whole length as written.
  UsbCompletion WriteBulk(uint8_t endpointAddress, const uint8_t* data, std::size_t length,
                          std::chrono::milliseconds) override {
    if (endpointAddress != kEndpointAddressOut || data == nullptr) return Fail(UsbStatus::Invalid);
    if (!device_->ReceiveCommand(data, length)) return Fail(UsbStatus::NoDevice);
    return UsbCompletion{UsbStatus::Ok, length};
  }

  // Addresses other than IN A and IN B return null without touching lastError_.
  std::unique_ptr<UsbTransfer> CreateTransfer(uint8_t endpointAddress) override {
    if (endpointAddress == kEndpointAddressInA)
      return std::make_unique<SimUsbTransfer>(device_, SimEndpoint::A);
    if (endpointAddress == kEndpointAddressInB)
      return std::make_unique<SimUsbTransfer>(device_, SimEndpoint::B);
    return nullptr;
  }

  void AbortEndpoint(uint8_t endpointAddress) override {
    if (endpointAddress == kEndpointAddressInA) device_->Abort(SimEndpoint::A);
    if (endpointAddress == kEndpointAddressInB) device_->Abort(SimEndpoint::B);
  }

  UsbStatus LastError() const override { return lastError_.load(); }
  // The simulator has no operating-system error, so this is always 0.
  int LastSystemError() const override { return 0; }

 private:
  // Records the status for LastError and returns a completion with no bytes transferred.
  UsbCompletion Fail(UsbStatus status) {
    lastError_ = status;
    return UsbCompletion{status, 0};
  }

  std::shared_ptr<SimDevice> device_;
  UsbDeviceInfo info_;
  std::atomic<UsbStatus> lastError_{UsbStatus::Ok};
};

class SimUsbTransport final : public UsbTransport {
 public:
  std::vector<UsbDeviceInfo> Enumerate(uint16_t vendorId) override {
    std::vector<UsbDeviceInfo> found;
    // Any other vendor id gets an empty list.
    if (vendorId != UsbVendorId()) return found;
    const auto devices = SimRegistry::Instance().Devices();
    for (std::size_t i = 0; i < devices.size(); ++i) {
      if (!devices[i]->Connected()) continue;
      // The index is the position in the full registry list, counting devices skipped here. With
      // device 1 disconnected, "sim:2" still names the third device.
      found.push_back(UsbDeviceInfo{vendorId, devices[i]->ProductId(), "sim:" + std::to_string(i)});
    }
    return found;
  }

  std::unique_ptr<UsbDevice> Open(const UsbDeviceInfo& info) override {
    // rfind from position 0 is a prefix test. A path such as "sim:x" makes stoul throw, and that
    // maps to Invalid.
    if (info.path.rfind("sim:", 0) != 0) return Fail(UsbStatus::Invalid);
    std::size_t index = 0;
    try {
      index = std::stoul(info.path.substr(4));
    } catch (...) {
      return Fail(UsbStatus::Invalid);
    }
    // Device returns null past the end of the current list. A listed but disconnected device is
    // NoDevice, and a failed Claim is Busy.
    auto device = SimRegistry::Instance().Device(index);
    if (!device || !device->Connected()) return Fail(UsbStatus::NoDevice);
    if (!device->Claim()) return Fail(UsbStatus::Busy);
    // Vendor and product come from the device itself; only the caller's path is kept.
    UsbDeviceInfo actual{UsbVendorId(), device->ProductId(), info.path};
    lastError_ = UsbStatus::Ok;
    return std::make_unique<SimUsbDevice>(std::move(device), std::move(actual));
  }

  UsbStatus LastError() const override { return lastError_; }

 private:
  std::unique_ptr<UsbDevice> Fail(UsbStatus status) {
    lastError_ = status;
    return nullptr;
  }
  UsbStatus lastError_ = UsbStatus::Ok;
};

}  // namespace

// The loop runs while pos <= size, so the piece after the last comma is visited too. For "qm40,,x"
// it visits "qm40" (kept), "" (skipped) and "x" (error), then stops at pos 8. Duplicates are kept,
// and a later unknown name overwrites the error from an earlier one.
std::vector<SimModel> ParseSimulatorList(const std::string& text, std::string& error) {
  std::vector<SimModel> models;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t comma = text.find(',', pos);
    if (comma == std::string::npos) comma = text.size();
    const std::string name = Trim(text.substr(pos, comma - pos));
    if (name == "qm40") {
      models.push_back(SimModel::QM40);
    } else if (name == "qm90") {
      models.push_back(SimModel::QM90);
    } else if (!name.empty()) {
      error = "QM_SIMULATOR: unknown model \"" + name + "\" (expected qm40 or qm90)";
    }
    pos = comma + 1;
  }
  return models;
}

// A function-local static, constructed on the first call; C++11 makes that construction
// thread-safe.
SimRegistry& SimRegistry::Instance() {
  static SimRegistry registry;
  return registry;
}

std::vector<std::shared_ptr<SimDevice>> SimRegistry::Devices() {
  std::lock_guard lock(mutex_);
  // A fixed list from UseDevices ignores the variables entirely.
  if (fixed_) return devices_;
  const std::string list = Environment("QM_SIMULATOR");
  // Joining the three values with newlines means a change to any of them rebuilds the list.
  // Callers already holding a device keep their shared_ptr.
  const std::string key = list + '\n' + Environment("QM_SIM_SCENE") + '\n' + Environment("QM_SIM_PACE");
  if (built_ && key == environmentKey_) return devices_;
  environmentKey_ = key;
  built_ = true;
  devices_.clear();
  // Cleared so an error from an earlier build does not outlive a rebuild.
  lastError_.clear();
  std::string error;
  const std::vector<SimModel> models = ParseSimulatorList(list, error);
  if (!error.empty()) {
    lastError_ = error;
    std::fprintf(stderr, "qm_api: %s\n", error.c_str());
  }
  // No models means no scene is loaded and the list stays empty.
  if (models.empty()) return devices_;
  SceneParseResult scene = LoadSceneFromEnvironment();
  if (!scene.scene) {
    // A bad scene opens no simulated device at all: better no analyzer than a wrong one.
    lastError_ = scene.error;
    std::fprintf(stderr, "qm_api: %s\n", scene.error.c_str());
    return devices_;
  }
  // One scene object is shared by every device of this build.
  auto shared = std::make_shared<const Scene>(std::move(*scene.scene));
  int qm40 = 0, qm90 = 0;
  for (SimModel m : models) {
    SimConfig config;
    config.model = m;
    config.pace = PaceFromEnvironment();
    // Serials count per model in list order: "qm40,qm90,qm40" gives 40000001, 90000001, 40000002.
    config.calibration.serialNumber = m == SimModel::QM40 ? 40000001 + qm40++ : 90000001 + qm90++;
    devices_.push_back(std::make_shared<SimDevice>(config, shared));
  }
  return devices_;
}

std::shared_ptr<SimDevice> SimRegistry::Device(std::size_t index) {
  // Goes through Devices, which takes the lock itself and may rebuild the list.
  const auto devices = Devices();
  return index < devices.size() ? devices[index] : nullptr;
}

std::string SimRegistry::LastError() const {
  std::lock_guard lock(mutex_);
  return lastError_;
}

// Devices are built before the lock is taken. A null scene becomes the default scene, shared by
// all configs.
void SimRegistry::UseDevices(const std::vector<SimConfig>& configs, std::shared_ptr<const Scene> scene) {
  if (!scene) scene = std::make_shared<const Scene>(DefaultScene());
  std::vector<std::shared_ptr<SimDevice>> devices;
  for (const SimConfig& c : configs) devices.push_back(std::make_shared<SimDevice>(c, scene));
  std::lock_guard lock(mutex_);
  fixed_ = true;
  devices_ = std::move(devices);
  lastError_.clear();
}

// Clearing built_ forces the next Devices call to rebuild even when the variables are unchanged.
void SimRegistry::UseEnvironment() {
  std::lock_guard lock(mutex_);
  fixed_ = false;
  built_ = false;
  devices_.clear();
}

std::unique_ptr<UsbTransport> MakeSimTransport() {
  return std::make_unique<SimUsbTransport>();
}

}  // namespace qm::sim
