#pragma once

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <complex>
#include <memory>
#include <vector>

#include "base/AnalyzerConstants.h"
#include "sim/SimTransport.h"
#include "usb/ByteOrder.h"
#include "usb/CommandBlock.h"
#include "usb/DataPacket.h"

// A minimal host for the simulator's tests: opens a simulated device through the transport, sends
// hand-built CommandBlocks and reads transfers from both IN endpoints.
namespace qm::sim::test {

inline constexpr std::chrono::milliseconds kGenerous{10000};

struct Pair {
  std::vector<uint8_t> a = std::vector<uint8_t>(kTransferBytes);
  std::vector<uint8_t> b = std::vector<uint8_t>(kTransferBytes);
  std::size_t bytesA = 0, bytesB = 0;
  UsbStatus statusA = UsbStatus::Error, statusB = UsbStatus::Error;

  const uint8_t* PacketInTimeOrder(int j) const {
    return ((j & 1) ? b.data() : a.data()) + static_cast<std::size_t>(j >> 1) * kDataPacketBytes;
  }
  std::vector<int16_t> Samples() const {
    std::vector<int16_t> s(kPairSamples);
    for (int j = 0; j < 16; ++j)
      UnpackPacket(DataPacket::Samples(PacketInTimeOrder(j)), s.data() + j * kPacketSamples);
    return s;
  }
};

class SimHost {
 public:
  explicit SimHost(std::size_t index = 0) : transport_(MakeSimTransport()) {
    const auto found = transport_->Enumerate(UsbVendorId());
    if (index < found.size()) device_ = transport_->Open(found[index]);
    if (device_) {
      inA_ = device_->CreateTransfer(kEndpointAddressInA);
      inB_ = device_->CreateTransfer(kEndpointAddressInB);
    }
  }
  ~SimHost() {
    if (device_) {
      device_->AbortEndpoint(kEndpointAddressInA);
      device_->AbortEndpoint(kEndpointAddressInB);
    }
    inA_.reset();
    inB_.reset();
  }

  bool Open() const { return device_ != nullptr; }
  UsbDevice& Device() { return *device_; }

  bool Send(const CommandBlock& block) {
    return device_->WriteBulk(kEndpointAddressOut, block.Data(), CommandBlock::kSize, kGenerous).status ==
           UsbStatus::Ok;
  }

  // Reads one pair; false when either read did not end within `timeout` (both are then cancelled
  // and reaped, so nothing stays pending on the pair's buffers).
  bool ReadPair(Pair& pair, std::chrono::milliseconds timeout = kGenerous) {
    if (!inA_->Submit(pair.a.data(), pair.a.size())) return false;
    if (!inB_->Submit(pair.b.data(), pair.b.size())) {
      Reap();
      return false;
    }
    if (!inA_->Wait(timeout) || !inB_->Wait(timeout)) {
      Reap();
      return false;
    }
    const UsbCompletion ca = inA_->Finish();
    const UsbCompletion cb = inB_->Finish();
    pair.bytesA = ca.bytes;
    pair.bytesB = cb.bytes;
    pair.statusA = ca.status;
    pair.statusB = cb.status;
    return true;
  }

  // Reads the two halves of a flash reply.
  bool ReadReply(std::vector<uint8_t>& reply, std::chrono::milliseconds timeout = kGenerous) {
    reply.assign(kFlashReplyBytes, 0);
    std::vector<uint8_t> a(kFlashReplyHalfBytes), b(kFlashReplyHalfBytes);
    if (!inA_->Submit(a.data(), a.size()) || !inB_->Submit(b.data(), b.size())) return false;
    const bool ended = inA_->Wait(timeout) && inB_->Wait(timeout);
    if (!ended) {
      Reap();
      return false;
    }
    const UsbCompletion ca = inA_->Finish();
    const UsbCompletion cb = inB_->Finish();
    if (ca.bytes != kFlashReplyHalfBytes || cb.bytes != kFlashReplyHalfBytes) return false;
    std::copy(a.begin(), a.end(), reply.begin());
    std::copy(b.begin(), b.end(), reply.begin() + kFlashReplyHalfBytes);
    return true;
  }

  // Cancels and reaps whatever is pending.
  void Reap() {
    Abort();
    inA_->Wait(kGenerous);
    inB_->Wait(kGenerous);
    inA_->Finish();
    inB_->Finish();
  }

  void Abort() {
    device_->AbortEndpoint(kEndpointAddressInA);
    device_->AbortEndpoint(kEndpointAddressInB);
  }
  UsbTransfer& InA() { return *inA_; }
  UsbTransfer& InB() { return *inB_; }

 private:
  std::unique_ptr<UsbTransport> transport_;
  std::unique_ptr<UsbDevice> device_;
  std::unique_ptr<UsbTransfer> inA_, inB_;
};

// A record as the host's builders write it (layout of the step record).
inline void PutRecord(CommandBlock& block, int i, uint8_t control, uint8_t packetsCode, uint8_t bandCode,
                      uint8_t levelCode, uint16_t lo2, uint16_t lo1, uint16_t width, uint16_t packets,
                      uint16_t steps) {
  uint8_t* r = block.Record(i);
  r[0] = control;
  r[1] = packetsCode;
  r[2] = bandCode;
  r[3] = levelCode;
  StoreU16(r + 4, lo2);
  StoreU16(r + 6, lo1);
  StoreU16(r + 8, width);
  StoreU16(r + 10, packets);
  StoreU16(r + 12, steps);
  StoreU16(r + 14, 0);
}

// A first-model record of band row 0/1 (code 0) tuned to f with the given gain and attenuation.
inline void PutBand0Record(CommandBlock& block, int i, double f, int gain, int attDb, uint16_t packets,
                           uint16_t steps, uint8_t control = 1, uint16_t width = 200) {
  uint8_t band = 0x89;
  if (gain > 1) band ^= 0x08;
  if (gain == 0) band += 0x20;
  const uint8_t level = static_cast<uint8_t>((gain > 2 ? 0x80 : 0) + 0x40 + 2 * attDb);
  const uint16_t lo1 = static_cast<uint16_t>(std::floor((2.44e9 + f) / 100e3 + 0.5));
  PutRecord(block, i, control, 0x20, band, level, 23000, lo1, width, packets, steps);
}

inline CommandBlock FiniteSweep(int records) {
  CommandBlock b;
  b.SetOpcode(kOpcodeAcquire);
  b.SetArgument1(kAcquireFinite);
  b.SetArgument2(static_cast<uint16_t>(records));
  return b;
}

// Amplitude of the component at `frequency` (Hz, digital) over n samples from `first`: a single
// DFT bin with a Hann window, scaled so a sine of amplitude A gives A.
inline double ToneAmplitude(const std::vector<int16_t>& s, std::size_t first, std::size_t n,
                            double frequency) {
  std::complex<double> acc;
  double windowSum = 0.0;
  const double w = 2.0 * M_PI * frequency / 80e6;
  for (std::size_t i = 0; i < n; ++i) {
    const double hann = 0.5 - 0.5 * std::cos(2.0 * M_PI * static_cast<double>(i) / static_cast<double>(n));
    acc += hann * (s[first + i] / 32768.0) * std::polar(1.0, -w * static_cast<double>(i));
    windowSum += hann;
  }
  return 2.0 * std::abs(acc) / windowSum;
}

}  // namespace qm::sim::test
