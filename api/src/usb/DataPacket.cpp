#include "usb/DataPacket.h"

#include <bit>
#include <cstring>

#include "thread/ThreadChecker.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

namespace {

inline void UnpackGroup(const uint8_t* in, int16_t* out) {
  uint32_t s0 = 0;
  for (int i = 0; i < 7; ++i) {
    const uint16_t w = Word(in + 2 * i);
    s0 |= static_cast<uint32_t>(w & 3u) << (14 - 2 * i);
    out[i + 1] = static_cast<int16_t>(w & 0xFFFCu);
  }
  out[0] = static_cast<int16_t>(s0);
}

template <bool kVectors>
QM_UNCHECKED_KERNEL void UnpackGroups(const uint8_t* source, int16_t* destination) {
  std::size_t g = 0;
#if defined(__SSE2__)
  if constexpr (kVectors) {
    // One group per step: the seven words shift up one lane to become samples 1 … 7, and their two-bit
    // fields, moved to their places by a multiply, OR together into sample 0. A 16-byte load reads two
    // bytes past its 14-byte group, so the last group is left to the plain loop.
    const __m128i high = _mm_set1_epi16(static_cast<short>(0xFFFC));
    const __m128i low = _mm_set1_epi16(3);
    const __m128i place = _mm_setr_epi16(1 << 14, 1 << 12, 1 << 10, 1 << 8, 1 << 6, 1 << 4, 1 << 2, 0);
    const __m128i lane0 = _mm_setr_epi16(-1, 0, 0, 0, 0, 0, 0, 0);
    for (; g + 1 < DataPacket::kGroups; ++g) {
      const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + g * 14));
      __m128i s0 = _mm_mullo_epi16(_mm_and_si128(w, low), place);
      s0 = _mm_or_si128(s0, _mm_srli_si128(s0, 8));
      s0 = _mm_or_si128(s0, _mm_srli_si128(s0, 4));
      s0 = _mm_or_si128(s0, _mm_srli_si128(s0, 2));
      const __m128i rest = _mm_and_si128(_mm_slli_si128(w, 2), high);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + g * 8),
                       _mm_or_si128(rest, _mm_and_si128(s0, lane0)));
    }
  }
#endif
  for (; g < DataPacket::kGroups; ++g) UnpackGroup(source + g * 14, destination + g * 8);
}

inline void PackGroup(const int16_t* in, uint8_t* out) {
  const uint16_t s0 = static_cast<uint16_t>(in[0]);
  for (int i = 0; i < 7; ++i) {
    const uint16_t high = static_cast<uint16_t>(in[i + 1]) & 0xFFFCu;
    const uint16_t low = (s0 >> (14 - 2 * i)) & 3u;
    StoreU16(out + 2 * i, static_cast<uint16_t>(high | low));
  }
}

template <bool kVectors>
QM_UNCHECKED_KERNEL void PackGroups(const int16_t* source, uint8_t* destination) {
  std::size_t g = 0;
  if constexpr (kVectors && std::endian::native == std::endian::little) {
#if defined(__SSE2__)
    // The simulated analyzer packs every sample it streams, so this is the unpacking run backwards:
    // samples 1 … 7 shift down one lane, and sample 0's two-bit fields reach the low bits of each lane
    // by a high multiply (a right shift by 14 - 2i in lane i). A 16-byte store writes two bytes past its
    // 14-byte group, which the next group overwrites; the last group is left to the plain loop.
    const __m128i high = _mm_set1_epi16(static_cast<short>(0xFFFC));
    const __m128i low = _mm_set1_epi16(3);
    const __m128i shift = _mm_setr_epi16(1 << 2, 1 << 4, 1 << 6, 1 << 8, 1 << 10, 1 << 12, 1 << 14, 0);
    for (; g + 1 < DataPacket::kGroups; ++g) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + g * 8));
      const __m128i s0 = _mm_shuffle_epi32(_mm_shufflelo_epi16(v, 0), 0);
      const __m128i fields = _mm_and_si128(_mm_mulhi_epu16(s0, shift), low);
      const __m128i rest = _mm_and_si128(_mm_srli_si128(v, 2), high);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + g * 14), _mm_or_si128(rest, fields));
    }
#endif
  }
  for (; g < DataPacket::kGroups; ++g) PackGroup(source + g * 8, destination + g * 14);
}

}  // namespace

void UnpackPacket(const uint8_t* source, int16_t* destination) {
  CheckedRead(source, DataPacket::kSampleBytes);
  CheckedWrite(destination, std::size_t{kPacketSamples} * sizeof(int16_t));
  UnpackGroups<true>(source, destination);
}

void PackPacket(const int16_t* source, uint8_t* destination) {
  CheckedRead(source, std::size_t{kPacketSamples} * sizeof(int16_t));
  CheckedWrite(destination, DataPacket::kSampleBytes);
  PackGroups<true>(source, destination);
}

namespace detail {

bool CanRun(PackBuild build) {
#if defined(__SSE2__)
  (void)build;
  return true;
#else
  return build == PackBuild::Scalar;
#endif
}

void UnpackPacket(PackBuild build, const uint8_t* source, int16_t* destination) {
  if (build == PackBuild::Sse2) {
    UnpackGroups<true>(source, destination);
  } else {
    UnpackGroups<false>(source, destination);
  }
}

void PackPacket(PackBuild build, const int16_t* source, uint8_t* destination) {
  if (build == PackBuild::Sse2) {
    PackGroups<true>(source, destination);
  } else {
    PackGroups<false>(source, destination);
  }
}

}  // namespace detail

void UnpackTransferPair(const TransferPair& pair, int16_t* samples) {
  for (int k = 0; k < static_cast<int>(kPacketsPerTransfer); ++k) {
    int16_t* slot = samples + static_cast<std::size_t>(k) * 2 * kPacketSamples;
    UnpackPacket(DataPacket::Samples(pair.PacketA(k)), slot);
    UnpackPacket(DataPacket::Samples(pair.PacketB(k)), slot + kPacketSamples);
  }
}

}  // namespace qm
