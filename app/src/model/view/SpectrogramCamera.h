#pragma once
// The 3D spectrogram's camera: where the eye is, and the mouse steps that move it within its limits.

#include <atomic>

struct CameraPosition {
  float x = 0;
  float y = 0;
  float z = 0;
};

inline constexpr float kInitialCameraDistance = 1.0f;
inline constexpr float kInitialCameraAzimuth = -1.5707964f;
inline constexpr float kInitialCameraElevation = 1.5707964f;
inline constexpr float kMinCameraDistance = 0.5f, kMaxCameraDistance = 4.0f;
inline constexpr float kMinCameraAzimuth = -2.3561945f, kMaxCameraAzimuth = -0.7853982f;
inline constexpr float kMinCameraElevation = 0.31415927f, kMaxCameraElevation = 1.5707964f;

// The camera relative to the point it looks at: distance, azimuth about the vertical axis and elevation
// from the vertical, in radians. Written by the GUI thread (mouse), read by the render thread; a frame
// may mix a value from before the last mouse step with one from after it.
struct SpectrogramCamera {
  std::atomic<float> distance{kInitialCameraDistance};
  std::atomic<float> azimuth{kInitialCameraAzimuth};
  std::atomic<float> elevation{kInitialCameraElevation};
};

// The mouse's camera drag: the left button went down outside the graticule in 3D and is still down;
// the last drag position in client pixels (origin top left). GUI thread only.
struct CameraDrag {
  bool active = false;
  int lastX = 0;
  int lastY = 0;
};

// GetCameraPosition: the eye relative to the point the camera looks at. At the initial values it lies
// 1 in front of that point along -y, level with it.
CameraPosition GetCameraPosition(const SpectrogramCamera& camera);

// A drag by (dx, dy) client pixels (origin top left): right turns the camera clockwise seen from above,
// down raises it toward the vertical; both stop at their limits.
void DragCamera(SpectrogramCamera& camera, int dx, int dy);
// A wheel notch: a negative delta moves the camera 0.1 away, a positive one 0.1 closer, whatever its
// size; the distance stays within 0.5 .. 4.
void WheelCamera(SpectrogramCamera& camera, int delta);
