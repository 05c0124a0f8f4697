#include "usb/CommandBlock.h"

#include <algorithm>

namespace qm {

int64_t CommandBlock::FinitePairCount() const {
  // argument2 comes from the builders but is still bounded here: a count beyond the block would
  // read past its end.
  const int records = std::min<int>(Argument2(), kMaxStepRecords);
  int64_t packets = 0;
  for (int i = 0; i < records; ++i) {
    packets += static_cast<int64_t>(RecordPacketsPerStep(i)) * RecordSteps(i);
  }
  return packets / static_cast<int64_t>(kPairPackets);
}

}  // namespace qm
