#pragma once
// What the engine-level tests against the simulated analyzer share: one simulated QM40 (unpaced, at
// a fixed temperature) whose scene is a single CW tone, and the calibration it holds in flash, loaded
// as the library would read it.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "corrections/CalibrationImage.h"
#include "corrections/Corrections40.h"
#include "sim/SimScene.h"
#include "sim/SimTransport.h"

namespace qm::test {

constexpr double kSimTemperature = 35.0;

// Selects one simulated QM40 whose scene is `level` dBm at `tone` Hz.
inline void UseOneToneSimulator(double tone, double level) {
  sim::SimConfig config;
  config.pace = 0.0;
  config.temperature = kSimTemperature;
  auto scene = std::make_shared<sim::Scene>();
  scene->components.push_back({sim::ComponentKind::Cw, tone, level});
  sim::SimRegistry::Instance().UseDevices({config}, scene);
}

// Loads the calibration image of simulated device 0 into `corrections`.
inline ::testing::AssertionResult LoadSimCalibration(Corrections40& corrections) {
  const std::vector<uint8_t> flash = sim::SimRegistry::Instance().Device(0)->FlashContents();
  const std::size_t imageStart = std::size_t{kCalibrationFirstPage} * 65536;
  if (!corrections.LoadCalibrationImage(
          std::span<const uint8_t>(flash.data() + imageStart, std::size_t{kCalibrationPages} * 65536), 0)) {
    return ::testing::AssertionFailure() << "the simulator's calibration image does not load";
  }
  return ::testing::AssertionSuccess();
}

}  // namespace qm::test
