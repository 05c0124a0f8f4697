#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The USB layer under UsbLink. Two implementations exist: LibusbTransport (real analyzers through
// libusb-1.0) and the simulated analyzer. The link's logic is written against this interface only.
//
// Threading: a UsbTransport and the UsbDevices it opens are used by one link's USB thread, except
// UsbDevice::AbortEndpoint, which any thread may call. Implementations may run threads of their own
// (event handling, simulated hardware) behind it.
namespace qm {

// Outcome of a transfer or a call.
enum class UsbStatus : int {
  Ok = 0,
  Pending,    // the transfer has not completed yet
  Timeout,    // a synchronous transfer did not complete in time
  Cancelled,  // ended by AbortEndpoint (bytes may still have arrived before)
  Stall,      // the endpoint answered with a stall
  Overflow,   // the device sent more than the buffer holds
  NoDevice,   // the device was disconnected
  NoMemory,   // refused for lack of memory, e.g. the kernel's cap on in-flight USB memory
  Busy,       // the device or interface is held by someone else
  Access,     // no permission to open the device
  Invalid,    // a call with invalid arguments or in the wrong state
  Error,      // any other failure
};

const char* UsbStatusText(UsbStatus status);

struct UsbCompletion {
  UsbStatus status = UsbStatus::Error;
  std::size_t bytes = 0;  // bytes actually moved, also for a failed or cancelled transfer
};

// One device found by UsbTransport::Enumerate.
struct UsbDeviceInfo {
  uint16_t vendorId = 0;
  uint16_t productId = 0;
  // Identity of the physical device while it stays attached, unique across every transport of the
  // process ("usb:<bus>-<port path>", "sim:<n>"); the links' OpenDeviceRegistry holds these.
  std::string path;
};

struct UsbEndpointInfo {
  uint8_t address = 0;  // bit 7 set: IN
  bool bulk = false;
  bool In() const { return (address & 0x80) != 0; }
};

// One reusable asynchronous bulk IN read, bound to one endpoint. The link creates one per slot when
// it opens the device and submits it again and again; nothing is allocated per transfer.
//
// Life of a transfer: Submit → (Wait until true) → Finish → Submit again. A transfer whose Wait
// timed out stays pending; AbortEndpoint cancels it and Wait then returns true promptly.
class UsbTransfer {
 public:
  virtual ~UsbTransfer() = default;

  // Starts reading up to `length` bytes into `buffer`. The caller keeps the buffer valid and
  // untouched until Finish has reported a status other than Pending (or the device is destroyed).
  // Returns false when the read could not be started (nothing is then pending; the status says why,
  // e.g. NoMemory for the kernel's in-flight cap, NoDevice after a disconnect).
  virtual bool Submit(uint8_t* buffer, std::size_t length) = 0;
  virtual UsbStatus SubmitError() const = 0;  // why the last Submit returned false

  // Waits up to `timeout` for the submitted read to end (complete, fail or be cancelled). True when
  // it has ended (or nothing is submitted), false when it is still pending.
  virtual bool Wait(std::chrono::milliseconds timeout) = 0;

  // Reaps an ended read: its status and the bytes actually received; the transfer can then be
  // submitted again. On a read that is still pending it changes nothing and reports Pending.
  virtual UsbCompletion Finish() = 0;

  // True between a successful Submit and the Finish that reaped it.
  virtual bool Submitted() const = 0;
};

// An opened and claimed analyzer. Destroying it cancels whatever is still pending, waits until the
// system has given back every buffer of its transfers, releases the interface and closes the device.
// Destroy the transfers it created before destroying it.
class UsbDevice {
 public:
  virtual ~UsbDevice() = default;

  virtual const UsbDeviceInfo& Info() const = 0;

  // The endpoint list: position 0 is the control endpoint, then the endpoints of the claimed
  // interface's alternate setting in descriptor order (an analyzer: OUT, IN A, IN B).
  virtual int EndpointCount() const = 0;
  virtual UsbEndpointInfo Endpoint(int position) const = 0;

  // Synchronous bulk write; returns when all bytes went out, on failure, or after `timeout`.
  virtual UsbCompletion WriteBulk(uint8_t endpointAddress, const uint8_t* data, std::size_t length,
                                  std::chrono::milliseconds timeout) = 0;

  // A reusable asynchronous read on a bulk IN endpoint; null when the endpoint is not one.
  virtual std::unique_ptr<UsbTransfer> CreateTransfer(uint8_t endpointAddress) = 0;

  // Cancels every pending read of the endpoint; each one's Wait then returns true promptly and its
  // Finish reports Cancelled (or its real outcome, if it ended first). Safe from any thread.
  virtual void AbortEndpoint(uint8_t endpointAddress) = 0;

  // The shortest time the link should wait for one IN transfer before it counts it as timed out.
  // A real analyzer delivers a pair every 3.7 ms, so the link's designed 250 ms applies (0 here); a
  // simulated analyzer that computes its samples on a loaded host may ask for longer.
  virtual std::chrono::milliseconds MinimumTransferWait() const { return std::chrono::milliseconds{0}; }

  // The last failure on this device (a transfer, write or abort) and its system error code
  // (errno-style, 0 when none), for reports.
  virtual UsbStatus LastError() const = 0;
  virtual int LastSystemError() const = 0;
};

// Finds and opens devices.
class UsbTransport {
 public:
  virtual ~UsbTransport() = default;

  // Every attached device of the vendor, in a stable order (real buses in bus/port order,
  // simulated analyzers in the order they were configured), with their product ids. No device, or a
  // USB subsystem that cannot be reached, gives an empty list.
  virtual std::vector<UsbDeviceInfo> Enumerate(uint16_t vendorId) = 0;

  // Opens one device of the last enumeration, selects alternate setting 0 of interface 0 and claims
  // it. Null when it cannot (gone, held by another program, no permission); LastError says why.
  virtual std::unique_ptr<UsbDevice> Open(const UsbDeviceInfo& device) = 0;

  virtual UsbStatus LastError() const = 0;
};

}  // namespace qm
