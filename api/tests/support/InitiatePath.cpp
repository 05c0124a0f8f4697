/*
 * Builds a first-model device without a USB link, loaded with the simulator's calibration, for
 * driving the real initiate path by hand.
 */
#include "support/InitiatePath.h"

#include <gtest/gtest.h>

#include "corrections/Corrections40.h"

namespace qm::test {

std::unique_ptr<Device40> LinklessDevice40(double temperature) {
  auto device = std::make_unique<Device40>(nullptr);
  device->ResetState();
  auto corrections = std::make_unique<Corrections40>();
  const ::testing::AssertionResult loaded = LoadSimCalibration(*corrections);
  if (!loaded) {
    ADD_FAILURE() << loaded.message();
    return nullptr;
  }
  // Reads the factor before the move, which leaves `corrections` empty.
  device->referenceFactor = corrections->GetReferenceFactor();
  device->corrections = std::move(corrections);
  device->temperature.store(static_cast<float>(temperature));
  return device;
}

}  // namespace qm::test
