#pragma once
// The library's own initiate path for the tests that drive an engine by hand: a first-model device
// without a USB link, holding the calibration of simulated analyzer 0 as Open would leave it, so a
// test calls its real initiate (planner, operating point, command builder, correction table, engine)
// and then feeds the engine from the simulator itself, instead of re-spelling those steps.

#include <memory>

#include "device/Device40.h"
#include "support/SimToneHarness.h"

namespace qm::test {

// Null when the simulator's calibration image does not load (the failure is reported). The device's
// settings are the model's defaults; change them through device->settings before the initiate.
// Initiates that post a command (the streams) need a link and fail here with qmDeviceNotOpenErr.
std::unique_ptr<Device40> LinklessDevice40(double temperature = kSimTemperature);

}  // namespace qm::test
