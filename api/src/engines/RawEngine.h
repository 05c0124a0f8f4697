#pragma once
// Common base of the raw-streaming engines: blocks of samples pass from the USB thread (PushTransfer)
// to the caller (FetchRaw) through a ring, each with its trigger positions and time stamp.
//
// A caller that falls behind by a whole ring does not get torn or stale-mixed blocks: the engine
// skips the reader ahead to the oldest intact block and that fetch answers qmPacketFramingErr (the
// stream is no longer gap-free). A block being copied by a fetch is never overwritten.

#include "engines/Engine.h"

namespace qm {

class RawEngine : public Engine {
 public:
  // Floats of one fetched block (real samples at 20 MHz, or interleaved complex pairs at 7 MHz).
  static constexpr int kBlockFloats = kPairSamples;

  // 20 or 7.
  virtual int BandwidthMHz() const = 0;
  int RawBandwidthMHz() const override { return BandwidthMHz(); }
};

}  // namespace qm
