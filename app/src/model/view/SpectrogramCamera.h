#pragma once
// The 3D spectrogram's camera (CameraDistance, CameraAzimuth, CameraElevation of ProgramState): where
// the eye is, and the mouse steps that move it within its limits.

struct CameraPosition {
  float x = 0;
  float y = 0;
  float z = 0;
};

inline constexpr float kMinCameraDistance = 0.5f, kMaxCameraDistance = 4.0f;
inline constexpr float kMinCameraAzimuth = -2.3561945f, kMaxCameraAzimuth = -0.7853982f;
inline constexpr float kMinCameraElevation = 0.31415927f, kMaxCameraElevation = 1.5707964f;

// GetCameraPosition: the eye relative to the point the camera looks at. At the initial values it lies
// 1 in front of that point along -y, level with it.
CameraPosition GetCameraPosition();

// A drag by (dx, dy) client pixels (origin top left): right turns the camera clockwise seen from above,
// down raises it toward the vertical; both stop at their limits.
void DragCamera(int dx, int dy);
// A wheel notch: a negative delta moves the camera 0.1 away, a positive one 0.1 closer, whatever its
// size; the distance stays within 0.5 .. 4.
void WheelCamera(int delta);
