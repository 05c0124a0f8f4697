// The packets the device delivers, as the USB thread hands them to the device in every mode: the
// headers and trailers of all sixteen packets of a pair, the status word, the sample groups of the
// first packet, the transfers' lengths and the mode come from the input.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "qm_api.h"
#include "support/DeviceTestSupport.h"

namespace {

constexpr int kModes[] = {qmSweeping, qmRealTime, qmZeroSpan, qmTimeGate, qmRawStreaming, qmAudioDemod};
constexpr std::size_t kEdgeBytes = 32;  // each end of a packet: header and trailer

class Input {
 public:
  Input(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  void Fill(uint8_t* out, std::size_t n) {
    const std::size_t take = std::min(n, size_ - at_);
    std::memcpy(out, data_ + at_, take);
    at_ += take;
  }

 private:
  const uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace qm;
  Input in(data, size);
  const int mode = kModes[in.Byte() % std::size(kModes)];
  const uint8_t shape = in.Byte();
  const int packetsPerStep = shape & 0x0F;
  const bool intact = (shape & 0x10) == 0;
  const bool trigger = (shape & 0x20) != 0;
  const bool shortA = (shape & 0x40) != 0;
  const bool shortB = (shape & 0x80) != 0;
  const std::size_t cut = std::size_t{in.Byte()} * 1031;

  static test::PairBuilder pair;  // 512 KiB: built once, the edges rewritten every run
  for (int j = 0; j < 16; ++j) {
    uint8_t* packet = pair.InTimeSlot(j);
    std::memset(packet, 0, kEdgeBytes);
    std::memset(packet + kDataPacketBytes - kEdgeBytes, 0, kEdgeBytes);
    in.Fill(packet, kEdgeBytes);
    in.Fill(packet + kDataPacketBytes - kEdgeBytes, kEdgeBytes);
  }
  in.Fill(pair.PacketA(0) + kEdgeBytes, kDataPacketBytes - 2 * kEdgeBytes);

  test::TestDevice device;
  if (trigger) device.ioByte.store(qmPortTwoTrigInRising);
  Settings40 pending;
  if (device.Initiate(pending, mode, 0) != qmNoError) return 0;
  TransferPair p = pair.Pair(intact);
  if (shortA) p.bytesA = std::min(p.bytesA, cut);
  if (shortB) p.bytesB = std::min(p.bytesB, cut);
  if (packetsPerStep > 0) device.PacketsPerStep();
  (void)device.OnTransferComplete(p, packetsPerStep, 0);
  (void)device.OnTransferComplete(p, packetsPerStep, 1);
  return 0;
}
