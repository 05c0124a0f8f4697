// The factory calibration image read from the analyzer's flash: the input, repeated to the image's
// length so that every table sees it, goes through every check and the parser.
#include <cstdint>
#include <vector>

#include "corrections/CalibrationImage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::vector<uint8_t> image(qm::kCalibrationImageBytes, 0);
  if (size > 0) {
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = data[i % size];
  }
  (void)qm::IsBlankCalibrationImage(image);
  (void)qm::CalibrationImageHasNoTables(image);
  (void)qm::CalibrationChecksum(image);
  (void)qm::CalibrationSerialNumber(image);
  qm::CalibrationData parsed;
  (void)qm::ParseCalibrationImage(image, parsed);
  // A short image (a flash read cut off) must be refused, not read past its end.
  const std::size_t shortBytes = size < image.size() ? size : image.size();
  (void)qm::ParseCalibrationImage(std::span<const uint8_t>(image.data(), shortBytes), parsed);
  (void)qm::IsBlankCalibrationImage(std::span<const uint8_t>(image.data(), shortBytes));
  (void)qm::CalibrationImageHasNoTables(std::span<const uint8_t>(image.data(), shortBytes));
  return 0;
}
