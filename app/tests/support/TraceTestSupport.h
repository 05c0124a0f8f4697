#pragma once

#include <cstdint>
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

// Sweeps as the QM40's library lays them out for the program's settings: length, bin size and the first
// point's distance from Start as qmQueryTraceInfo reported them on the simulated analyzer. The first point
// lies below Start in most of them.
struct DeviceGeometry {
  const char* what;
  double start, stop, binSize, startOffset;
  uint32_t length;
};

inline const DeviceGeometry kDeviceGeometries[] = {
    {"9 kHz to 6 GHz, RBW 300 kHz", 9e3, 6e9, 78125, -9000, 76800},
    {"900 kHz to 2 GHz, RBW 300 kHz", 900e3, 2e9, 78125, 37500, 25588},
    {"900 kHz to 2 GHz, RBW 100 kHz", 900e3, 2e9, 19531.25, -1562.5, 102354},
    {"999.95 MHz to 6 GHz, RBW 300 kHz", 999.95e6, 6e9, 78125, -28125, 64001},
    {"999.95 to 1001 MHz, RBW 1 kHz", 999.95e6, 1001e6, 305.17578125, -48.828125, 3441},
    {"999.95 to 1000.05 MHz, RBW 100 Hz", 999.95e6, 1000.05e6, 19.073486328125, 8.392333984375, 5243},
    {"real-time, 20 MHz around 990.004321 MHz", 980004321, 1000004321, 156250, -4321, 128},
};

// A trace of `geometry` whose min and max both hold `value(point)`.
template <class Value>
void Fill(Trace& t, const DeviceGeometry& geometry, Value value) {
  std::vector<double> values(geometry.length);
  for (uint32_t i = 0; i < geometry.length; ++i) values[i] = value(i);
  Fill(t, values, geometry.start, geometry.binSize);
  t.settings->Stop = geometry.stop;
  t.settings->Span = geometry.stop - geometry.start;
  t.settings->Center = geometry.start + t.settings->Span / 2;
  t.startOffset = geometry.startOffset;
}

}  // namespace test
