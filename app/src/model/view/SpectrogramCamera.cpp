#include "model/view/SpectrogramCamera.h"

#include <algorithm>
#include <cmath>

#include "model/document/ProgramState.h"

CameraPosition GetCameraPosition() {
  const double elevation = CameraElevation.load();
  const double azimuth = CameraAzimuth.load();
  const double distance = CameraDistance.load();
  const double r = std::sin(elevation) * distance;
  return {static_cast<float>(std::cos(azimuth) * r), static_cast<float>(std::sin(azimuth) * r),
          static_cast<float>(std::cos(elevation) * distance)};
}

void DragCamera(int dx, int dy) {
  const float azimuth = CameraAzimuth.load() - static_cast<float>(dx) * 0.01f;
  const float elevation = CameraElevation.load() - static_cast<float>(dy) * 0.01f;
  CameraElevation = std::clamp(elevation, kMinCameraElevation, kMaxCameraElevation);
  CameraAzimuth = std::clamp(azimuth, kMinCameraAzimuth, kMaxCameraAzimuth);
}

void WheelCamera(int delta) {
  float distance = CameraDistance.load();
  if (delta < 0) distance += 0.1f;
  if (delta > 0) distance -= 0.1f;
  CameraDistance = std::clamp(distance, kMinCameraDistance, kMaxCameraDistance);
}
