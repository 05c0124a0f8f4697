/*
 * Wraps libusb to find, open and read analyzers. The transport owns a shared context whose own
 * thread runs libusb's event loop, so every transfer completion callback runs on that thread. Open
 * matches a device by vendor, product and port path, claims interface 0 and records its endpoints;
 * each device keeps the context alive and a registry of its live transfer states. A transfer
 * submits a caller-owned buffer, the callback marks its state done under that state's mutex and
 * wakes waiters, and Finish consumes the result so the transfer can be submitted again. On
 * teardown pending reads are cancelled and waited for within a bound; a read that never comes back
 * leaves its transfer, state, device handle and context allocated rather than freeing them under
 * the system.
 */
#include "usb/LibusbTransport.h"

#include <libusb.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <string>
#include <thread>
#include <vector>

namespace qm {

// For libusb's synchronous return codes: NOT_FOUND counts as a missing device, like NO_DEVICE, and
// any code without a case becomes Error.
UsbStatus UsbStatusFromLibusb(int libusbError) {
  switch (libusbError) {
    case LIBUSB_SUCCESS:
      return UsbStatus::Ok;
    case LIBUSB_ERROR_TIMEOUT:
      return UsbStatus::Timeout;
    case LIBUSB_ERROR_PIPE:
      return UsbStatus::Stall;
    case LIBUSB_ERROR_OVERFLOW:
      return UsbStatus::Overflow;
    case LIBUSB_ERROR_NO_DEVICE:
    case LIBUSB_ERROR_NOT_FOUND:
      return UsbStatus::NoDevice;
    case LIBUSB_ERROR_NO_MEM:
      return UsbStatus::NoMemory;
    case LIBUSB_ERROR_BUSY:
      return UsbStatus::Busy;
    case LIBUSB_ERROR_ACCESS:
      return UsbStatus::Access;
    case LIBUSB_ERROR_INVALID_PARAM:
      return UsbStatus::Invalid;
    default:
      return UsbStatus::Error;
  }
}

namespace {

// For the status a completion callback sees; any status without a case, such as
// LIBUSB_TRANSFER_ERROR, becomes Error.
UsbStatus StatusFromTransfer(libusb_transfer_status status) {
  switch (status) {
    case LIBUSB_TRANSFER_COMPLETED:
      return UsbStatus::Ok;
    case LIBUSB_TRANSFER_TIMED_OUT:
      return UsbStatus::Timeout;
    case LIBUSB_TRANSFER_CANCELLED:
      return UsbStatus::Cancelled;
    case LIBUSB_TRANSFER_STALL:
      return UsbStatus::Stall;
    case LIBUSB_TRANSFER_NO_DEVICE:
      return UsbStatus::NoDevice;
    case LIBUSB_TRANSFER_OVERFLOW:
      return UsbStatus::Overflow;
    default:
      return UsbStatus::Error;
  }
}

// libusb hides errno; the nearest system error code of each outcome, for reports.
int SystemErrorOf(UsbStatus status) {
  switch (status) {
    case UsbStatus::Ok:
      return 0;
    case UsbStatus::Timeout:
      return ETIMEDOUT;
    case UsbStatus::Cancelled:
      return ECANCELED;
    case UsbStatus::Stall:
      return EPIPE;
    case UsbStatus::Overflow:
      return EOVERFLOW;
    case UsbStatus::NoDevice:
      return ENODEV;
    case UsbStatus::NoMemory:
      return ENOMEM;
    case UsbStatus::Busy:
      return EBUSY;
    case UsbStatus::Access:
      return EACCES;
    case UsbStatus::Invalid:
      return EINVAL;
    case UsbStatus::Pending:
      return EINPROGRESS;
    case UsbStatus::Error:
      return EIO;
  }
  // Fallback for a status value that has no case in the switch.
  return EIO;
}

// Bound on waiting for the system to give back a cancelled transfer when tearing down. The kernel
// returns cancelled reads at once; the bound only keeps a broken system from hanging a close.
constexpr std::chrono::milliseconds kTeardownWait{2000};

// Bus number then the port chain: bus 2, ports 1 and 4 give "usb:2-1.4". When no port chain is
// reported (depth 0, or a negative error such as a chain longer than the 8-entry array), the
// device address is used instead, for example "usb:2-a7".
std::string PathOf(libusb_device* device) {
  uint8_t ports[8];
  const int depth = libusb_get_port_numbers(device, ports, sizeof ports);
  std::string path = "usb:" + std::to_string(libusb_get_bus_number(device)) + "-";
  if (depth <= 0) return path + "a" + std::to_string(libusb_get_device_address(device));
  for (int i = 0; i < depth; ++i) {
    if (i > 0) path += '.';
    path += std::to_string(ports[i]);
  }
  return path;
}

}  // namespace

// One libusb context with its event-handling thread. Devices keep it alive.
class LibusbContext {
 public:
  // When libusb_init fails, context_ stays null and no thread starts; Available() then reports
  // false and the destructor does nothing.
  LibusbContext() {
    if (libusb_init(&context_) != LIBUSB_SUCCESS) {
      context_ = nullptr;
      return;
    }
    // Started only after context_ is set, because the loop uses it at once.
    events_ = std::thread([this] { HandleEvents(); });
  }

  // Order matters: stop_ is set before the interrupt so the woken loop sees it and ends, and the
  // join comes before libusb_exit so no event handling runs on a context being torn down.
  ~LibusbContext() {
    if (context_ == nullptr) return;
    stop_.store(true);
    libusb_interrupt_event_handler(context_);
    events_.join();
    libusb_exit(context_);
  }

  libusb_context* Get() const { return context_; }

 private:
  void HandleEvents() {
    while (!stop_.load()) {
      // With this 100 ms bound the loop rechecks stop_ at least that often, even if an interrupt
      // arrives while it is not waiting.
      timeval limit{0, 100000};
      // OnTransferDone runs inside this call, on this thread.
      libusb_handle_events_timeout_completed(context_, &limit, nullptr);
    }
  }

  libusb_context* context_ = nullptr;
  std::atomic<bool> stop_{false};
  std::thread events_;
};

namespace {

class LibusbDevice;

// The part of a transfer that libusb's callback touches. It outlives the transfer object when the
// system never gives a cancelled read back (then both are deliberately leaked rather than freed
// under a pending read).
struct TransferState {
  std::mutex mutex;
  std::condition_variable ended;
  // True from a successful Submit until Finish consumes the completion; submitted && !done means a
  // read is in flight.
  bool submitted = false;
  bool done = false;
  UsbStatus status = UsbStatus::Ok;
  std::size_t bytes = 0;
  // Stays null when libusb_alloc_transfer fails; the transfer is then never registered.
  libusb_transfer* transfer = nullptr;
};

// Records the result under the state mutex and notifies after releasing it; a negative
// actual_length is clamped to 0 before becoming a size_t.
void LIBUSB_CALL OnTransferDone(libusb_transfer* transfer) {
  auto* state = static_cast<TransferState*>(transfer->user_data);
  {
    std::lock_guard lock(state->mutex);
    state->done = true;
    state->status = StatusFromTransfer(transfer->status);
    state->bytes = static_cast<std::size_t>(std::max(0, transfer->actual_length));
  }
  state->ended.notify_all();
}

class LibusbDevice final : public UsbDevice {
 public:
  LibusbDevice(std::shared_ptr<LibusbContext> context, libusb_device_handle* handle, UsbDeviceInfo info,
               std::vector<UsbEndpointInfo> endpoints)
      : context_(std::move(context)),
        handle_(handle),
        info_(std::move(info)),
        endpoints_(std::move(endpoints)) {}

  ~LibusbDevice() override;

  const UsbDeviceInfo& Info() const override { return info_; }
  int EndpointCount() const override { return static_cast<int>(endpoints_.size()); }
  // A position outside 0 … EndpointCount() - 1 gives a default-constructed UsbEndpointInfo.
  UsbEndpointInfo Endpoint(int position) const override {
    if (position < 0 || position >= EndpointCount()) return {};
    return endpoints_[static_cast<std::size_t>(position)];
  }

  // Blocks the caller for up to timeout. The byte count is returned with a failed status too, so a
  // timeout can report a partial write.
  UsbCompletion WriteBulk(uint8_t endpointAddress, const uint8_t* data, std::size_t length,
                          std::chrono::milliseconds timeout) override {
    int moved = 0;
    const int r =
        libusb_bulk_transfer(handle_, endpointAddress, const_cast<uint8_t*>(data), static_cast<int>(length),
                             &moved, static_cast<unsigned>(timeout.count()));
    const UsbStatus status = UsbStatusFromLibusb(r);
    if (status != UsbStatus::Ok) NoteError(status, r);
    return {status, static_cast<std::size_t>(std::max(0, moved))};
  }

  std::unique_ptr<UsbTransfer> CreateTransfer(uint8_t endpointAddress) override;

  // Holding registryMutex_ keeps transfer destructors from unregistering states during the scan.
  // Cancellation is asynchronous: each cancelled read completes later on the event thread,
  // normally with status Cancelled.
  void AbortEndpoint(uint8_t endpointAddress) override {
    std::lock_guard lock(registryMutex_);
    for (TransferState* state : live_) {
      if (state->transfer->endpoint != endpointAddress) continue;
      bool pending;
      {
        std::lock_guard stateLock(state->mutex);
        pending = state->submitted && !state->done;
      }
      if (pending) libusb_cancel_transfer(state->transfer);
    }
  }

  UsbStatus LastError() const override { return lastError_.load(); }
  int LastSystemError() const override { return lastSystemError_.load(); }

  void NoteError(UsbStatus status, int) {
    lastError_.store(status);
    lastSystemError_.store(SystemErrorOf(status));
  }

  void Register(TransferState* state) {
    std::lock_guard lock(registryMutex_);
    live_.push_back(state);
  }
  // leaked is set by a transfer whose cancelled read never came back; the device destructor then
  // keeps the handle open.
  void Unregister(TransferState* state, bool leaked) {
    std::lock_guard lock(registryMutex_);
    live_.erase(std::remove(live_.begin(), live_.end(), state), live_.end());
    if (leaked) leaked_ = true;
  }

  libusb_device_handle* Handle() const { return handle_; }

 private:
  std::shared_ptr<LibusbContext> context_;
  libusb_device_handle* handle_;
  UsbDeviceInfo info_;
  std::vector<UsbEndpointInfo> endpoints_;
  // Guards live_ and leaked_.
  std::mutex registryMutex_;
  std::vector<TransferState*> live_;
  bool leaked_ = false;
  std::atomic<UsbStatus> lastError_{UsbStatus::Ok};
  std::atomic<int> lastSystemError_{0};
};

class LibusbTransfer final : public UsbTransfer {
 public:
  // The transfer starts without a buffer (Submit supplies buffer and length) and with timeout 0,
  // which libusb treats as no timeout. It is registered only if allocation succeeded, which
  // Valid() reports.
  LibusbTransfer(LibusbDevice& device, uint8_t endpoint) : device_(device) {
    state_ = new TransferState;
    state_->transfer = libusb_alloc_transfer(0);
    if (state_->transfer != nullptr) {
      libusb_fill_bulk_transfer(state_->transfer, device.Handle(), endpoint, nullptr, 0, OnTransferDone,
                                state_, 0);
      device_.Register(state_);
    }
  }

  ~LibusbTransfer() override {
    if (state_->transfer == nullptr) {
      delete state_;
      return;
    }
    bool pending;
    {
      std::lock_guard lock(state_->mutex);
      pending = state_->submitted && !state_->done;
    }
    if (pending) {
      libusb_cancel_transfer(state_->transfer);
      std::unique_lock lock(state_->mutex);
      // False only when the callback has still not marked the read done after kTeardownWait.
      pending = !state_->ended.wait_for(lock, kTeardownWait, [this] { return state_->done; });
    }
    device_.Unregister(state_, pending);
    if (pending) return;  // never free what the system may still write into
    libusb_free_transfer(state_->transfer);
    delete state_;
  }

  bool Valid() const { return state_->transfer != nullptr; }

  // The buffer must stay valid until Finish has consumed the completion or the destructor has
  // returned. A second Submit before Finish is refused with Invalid. The state mutex is held
  // across libusb_submit_transfer, so a completion arriving at once waits in OnTransferDone until
  // submitted is set.
  bool Submit(uint8_t* buffer, std::size_t length) override {
    std::lock_guard lock(state_->mutex);
    if (state_->submitted) {
      submitError_ = UsbStatus::Invalid;
      return false;
    }
    state_->transfer->buffer = buffer;
    state_->transfer->length = static_cast<int>(length);
    state_->done = false;
    state_->bytes = 0;
    const int r = libusb_submit_transfer(state_->transfer);
    if (r != LIBUSB_SUCCESS) {
      submitError_ = UsbStatusFromLibusb(r);
      device_.NoteError(submitError_, r);
      return false;
    }
    state_->submitted = true;
    return true;
  }

  UsbStatus SubmitError() const override { return submitError_; }

  // True at once when nothing is submitted; false only when the timeout passes with the read still
  // in flight.
  bool Wait(std::chrono::milliseconds timeout) override {
    std::unique_lock lock(state_->mutex);
    return state_->ended.wait_for(lock, timeout, [this] { return !state_->submitted || state_->done; });
  }

  // Clears both flags so the same transfer can be submitted again; Cancelled, which AbortEndpoint
  // and teardown produce, is not recorded as a device error.
  UsbCompletion Finish() override {
    std::lock_guard lock(state_->mutex);
    if (!state_->submitted) return {UsbStatus::Invalid, 0};
    if (!state_->done) return {UsbStatus::Pending, 0};
    state_->submitted = false;
    state_->done = false;
    if (state_->status != UsbStatus::Ok && state_->status != UsbStatus::Cancelled) {
      device_.NoteError(state_->status, 0);
    }
    return {state_->status, state_->bytes};
  }

  bool Submitted() const override {
    std::lock_guard lock(state_->mutex);
    return state_->submitted;
  }

 private:
  LibusbDevice& device_;
  TransferState* state_;
  UsbStatus submitError_ = UsbStatus::Ok;
};

// Transfers are made only for bulk IN endpoints read from the device's descriptor; any other
// address, or a failed allocation, gives nullptr.
std::unique_ptr<UsbTransfer> LibusbDevice::CreateTransfer(uint8_t endpointAddress) {
  const bool isBulkIn = std::any_of(endpoints_.begin(), endpoints_.end(), [&](const UsbEndpointInfo& e) {
    return e.address == endpointAddress && e.bulk && e.In();
  });
  if (!isBulkIn) return nullptr;
  auto transfer = std::make_unique<LibusbTransfer>(*this, endpointAddress);
  if (!transfer->Valid()) return nullptr;
  return transfer;
}

// If any transfer is still registered or one was ever leaked, the handle is neither released nor
// closed.
LibusbDevice::~LibusbDevice() {
  bool leaked;
  {
    std::lock_guard lock(registryMutex_);
    for (TransferState* state : live_) libusb_cancel_transfer(state->transfer);
    leaked = leaked_ || !live_.empty();
  }
  if (leaked) {
    // A read the system never gave back: closing the handle under it is not allowed, so the handle
    // and its context stay open for the life of the process.
    new std::shared_ptr<LibusbContext>(context_);
    return;
  }
  // Releases interface 0, claimed in Open, before the handle closes.
  libusb_release_interface(handle_, 0);
  libusb_close(handle_);
}

}  // namespace

// The context object exists even when libusb_init failed, so Available() can always query it.
LibusbTransport::LibusbTransport() : context_(std::make_shared<LibusbContext>()) {
  if (context_->Get() == nullptr) lastError_ = UsbStatus::Error;
}

LibusbTransport::~LibusbTransport() = default;

bool LibusbTransport::Available() const {
  return context_->Get() != nullptr;
}

UsbStatus LibusbTransport::LastError() const {
  std::lock_guard lock(mutex_);
  return lastError_;
}

// Results are sorted by path so repeated calls list devices in the same order; a device whose
// descriptor cannot be read is skipped, and a successful call leaves lastError_ unchanged.
std::vector<UsbDeviceInfo> LibusbTransport::Enumerate(uint16_t vendorId) {
  std::vector<UsbDeviceInfo> found;
  if (!Available()) return found;
  libusb_device** list = nullptr;
  const ssize_t count = libusb_get_device_list(context_->Get(), &list);
  if (count < 0) {
    std::lock_guard lock(mutex_);
    lastError_ = UsbStatusFromLibusb(static_cast<int>(count));
    return found;
  }
  for (ssize_t i = 0; i < count; ++i) {
    libusb_device_descriptor descriptor{};
    if (libusb_get_device_descriptor(list[i], &descriptor) != LIBUSB_SUCCESS) continue;
    if (descriptor.idVendor != vendorId) continue;
    found.push_back({descriptor.idVendor, descriptor.idProduct, PathOf(list[i])});
  }
  // The 1 also drops the references the list held; PathOf has already read each device.
  libusb_free_device_list(list, 1);
  std::sort(found.begin(), found.end(),
            [](const UsbDeviceInfo& a, const UsbDeviceInfo& b) { return a.path < b.path; });
  return found;
}

std::unique_ptr<UsbDevice> LibusbTransport::Open(const UsbDeviceInfo& wanted) {
  auto fail = [this](UsbStatus status) -> std::unique_ptr<UsbDevice> {
    std::lock_guard lock(mutex_);
    lastError_ = status;
    return nullptr;
  };
  if (!Available()) return fail(UsbStatus::Error);

  libusb_device** list = nullptr;
  const ssize_t count = libusb_get_device_list(context_->Get(), &list);
  if (count < 0) return fail(UsbStatusFromLibusb(static_cast<int>(count)));
  libusb_device* device = nullptr;
  // All three of vendor, product and path must match; the first match ends the loop.
  for (ssize_t i = 0; i < count && device == nullptr; ++i) {
    libusb_device_descriptor descriptor{};
    if (libusb_get_device_descriptor(list[i], &descriptor) != LIBUSB_SUCCESS) continue;
    if (descriptor.idVendor == wanted.vendorId && descriptor.idProduct == wanted.productId &&
        PathOf(list[i]) == wanted.path) {
      // This extra reference keeps the device valid after the list is freed two steps below.
      device = libusb_ref_device(list[i]);
    }
  }
  libusb_free_device_list(list, 1);
  if (device == nullptr) return fail(UsbStatus::NoDevice);

  libusb_device_handle* handle = nullptr;
  int r = libusb_open(device, &handle);
  // The list always begins with control endpoint 0x00, marked not bulk, so endpoints from the
  // descriptor start at position 1.
  std::vector<UsbEndpointInfo> endpoints{{0x00, false}};
  libusb_config_descriptor* config = nullptr;
  if (r == LIBUSB_SUCCESS) r = libusb_get_active_config_descriptor(device, &config);
  // Dropped after open and the descriptor read; an open handle holds its own reference to the
  // device.
  libusb_unref_device(device);
  if (r == LIBUSB_SUCCESS) {
    // Only interface 0, alternate setting 0, contributes endpoints.
    if (config->bNumInterfaces > 0 && config->interface[0].num_altsetting > 0) {
      const libusb_interface_descriptor& alt = config->interface[0].altsetting[0];
      for (int e = 0; e < alt.bNumEndpoints; ++e) {
        const libusb_endpoint_descriptor& ep = alt.endpoint[e];
        const bool bulk = (ep.bmAttributes & LIBUSB_TRANSFER_TYPE_MASK) == LIBUSB_TRANSFER_TYPE_BULK;
        endpoints.push_back({ep.bEndpointAddress, bulk});
      }
    }
    libusb_free_config_descriptor(config);
    // Its result is not checked, so opening continues where the system cannot detach a kernel
    // driver.
    libusb_set_auto_detach_kernel_driver(handle, 1);
    r = libusb_claim_interface(handle, 0);
    if (r == LIBUSB_SUCCESS) {
      r = libusb_set_interface_alt_setting(handle, 0, 0);
      // Releasing here means the close below leaves no claimed interface behind.
      if (r != LIBUSB_SUCCESS) libusb_release_interface(handle, 0);
    }
  }
  // Any failure after libusb_open closes the handle; the handle stays null when libusb_open itself
  // failed.
  if (r != LIBUSB_SUCCESS) {
    if (handle != nullptr) libusb_close(handle);
    return fail(UsbStatusFromLibusb(r));
  }
  {
    std::lock_guard lock(mutex_);
    // A successful open clears any error left by an earlier call.
    lastError_ = UsbStatus::Ok;
  }
  return std::make_unique<LibusbDevice>(context_, handle, wanted, std::move(endpoints));
}

}  // namespace qm
