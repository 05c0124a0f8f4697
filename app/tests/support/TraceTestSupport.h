#pragma once

#include <vector>

#include "model/traces/Trace.h"

namespace test {

// A trace whose min and max both hold `values`, starting at `start` with the given bin size.
inline void Fill(Trace& t, const std::vector<double>& values, double start = 1e6, double binSize = 1e3,
                 int unit = AmplitudeUnit::dBm) {
  t.Resize(static_cast<uint32_t>(values.size()));
  for (size_t i = 0; i < values.size(); ++i) t.min[i] = t.max[i] = values[i];
  t.binSize = binSize;
  t.settings->Start = start;
  t.settings->Stop = start + binSize * (values.size() ? values.size() - 1 : 0);
  t.settings->Span = t.settings->Stop - start;
  t.settings->Center = start + t.settings->Span / 2;
  t.settings->AmpUnits = unit;
}

}  // namespace test
