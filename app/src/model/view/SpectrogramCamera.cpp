/*
 * Converts the camera's three atomic values into an eye position, and applies mouse drags and
 * wheel notches by loading, stepping, clamping and storing each value.
 */
#include "model/view/SpectrogramCamera.h"

#include <algorithm>
#include <cmath>

CameraPosition GetCameraPosition(const SpectrogramCamera& camera) {
  const double elevation = camera.elevation.load();
  const double azimuth = camera.azimuth.load();
  const double distance = camera.distance.load();
  const double r = std::sin(elevation) * distance;
  return {static_cast<float>(std::cos(azimuth) * r), static_cast<float>(std::sin(azimuth) * r),
          static_cast<float>(std::cos(elevation) * distance)};
}

void DragCamera(SpectrogramCamera& camera, int dx, int dy) {
  // 0.01 radians per pixel: a 100-pixel drag to the right lowers the azimuth by 1 before the
  // clamp.
  const float azimuth = camera.azimuth.load() - static_cast<float>(dx) * 0.01f;
  const float elevation = camera.elevation.load() - static_cast<float>(dy) * 0.01f;
  camera.elevation = std::clamp(elevation, kMinCameraElevation, kMaxCameraElevation);
  camera.azimuth = std::clamp(azimuth, kMinCameraAzimuth, kMaxCameraAzimuth);
}

void WheelCamera(SpectrogramCamera& camera, int delta) {
  float distance = camera.distance.load();
  if (delta < 0) distance += 0.1f;
  if (delta > 0) distance -= 0.1f;
  camera.distance = std::clamp(distance, kMinCameraDistance, kMaxCameraDistance);
}
