#include "usb/DataPacket.h"

#include <bit>
#include <cstring>

namespace qm {

namespace {

inline uint16_t Word(const uint8_t* p) {
  if constexpr (std::endian::native == std::endian::little) {
    uint16_t w;
    std::memcpy(&w, p, sizeof w);  // a plain load on little-endian hosts; the byte order is the wire's
    return w;
  } else {
    return LoadU16(p);
  }
}

}  // namespace

void UnpackPacket(const uint8_t* source, int16_t* destination) {
  for (std::size_t g = 0; g < DataPacket::kGroups; ++g) {
    const uint8_t* in = source + g * 14;
    int16_t* out = destination + g * 8;
    uint32_t s0 = 0;
    for (int i = 0; i < 7; ++i) {
      const uint16_t w = Word(in + 2 * i);
      s0 |= static_cast<uint32_t>(w & 3u) << (14 - 2 * i);
      out[i + 1] = static_cast<int16_t>(w & 0xFFFCu);
    }
    out[0] = static_cast<int16_t>(s0);
  }
}

void PackPacket(const int16_t* source, uint8_t* destination) {
  for (std::size_t g = 0; g < DataPacket::kGroups; ++g) {
    const int16_t* in = source + g * 8;
    uint8_t* out = destination + g * 14;
    const uint16_t s0 = static_cast<uint16_t>(in[0]);
    for (int i = 0; i < 7; ++i) {
      const uint16_t high = static_cast<uint16_t>(in[i + 1]) & 0xFFFCu;
      const uint16_t low = (s0 >> (14 - 2 * i)) & 3u;
      StoreU16(out + 2 * i, static_cast<uint16_t>(high | low));
    }
  }
}

void UnpackTransferPair(const TransferPair& pair, int16_t* samples) {
  for (int k = 0; k < static_cast<int>(kPacketsPerTransfer); ++k) {
    int16_t* slot = samples + static_cast<std::size_t>(k) * 2 * kSamplesPerPacket;
    UnpackPacket(DataPacket::Samples(pair.PacketA(k)), slot);
    UnpackPacket(DataPacket::Samples(pair.PacketB(k)), slot + kSamplesPerPacket);
  }
}

}  // namespace qm
